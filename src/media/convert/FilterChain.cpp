/*
 * Builds the shared ends of a filter graph, links the user's chain between them, writes the trim
 * filter that opens a chain, and ends a graph's input. Setup and closing failures go through
 * fail(), which throws ConvertError. Parsing returns FFmpeg's code to the caller instead.
 * openGraphEnds must run before parseChain, because the chain is joined to the two filters it
 * creates.
 */
#include "media/convert/FilterChain.h"

#include "media/FFmpegPtr.h"
#include "media/convert/ConvertError.h"

extern "C" {
#include <libavfilter/buffersrc.h>
#include <libavutil/mem.h>
}

#include <QDebug>

namespace vorlin::media {

void openGraphEnds(AVFilterGraph* graph, const char* sourceName, const QString& sourceArgs,
                   const char* sinkName, const char* what, AVFilterContext** source,
                   AVFilterContext** sink) {
    int rc = avfilter_graph_create_filter(source, avfilter_get_by_name(sourceName), "in",
                                          sourceArgs.toUtf8().constData(), nullptr, graph);
    // The sink is made only when the source was, so one message covers either failure. Filters
    // already created stay in the graph.
    if (rc >= 0)
        rc = avfilter_graph_create_filter(sink, avfilter_get_by_name(sinkName), "out", nullptr,
                                          nullptr, graph);
    if (rc < 0)
        fail(QString("Cannot set up the %1 filters: %2").arg(what).arg(withLog(rc)));
}

int parseChain(AVFilterGraph* graph, AVFilterContext* source, AVFilterContext* sink,
               const QString& chain) {
    FilterInOutPtr outputs(avfilter_inout_alloc());
    FilterInOutPtr inputs(avfilter_inout_alloc());
    if (!outputs || !inputs)
        return AVERROR(ENOMEM);
    // Seen from the chain, the source is an open output named "in" and the sink an open input
    // named "out". The parser joins the chain's unconnected first and last pads to these.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    // The parser takes the lists by pointer and may consume or replace them. They leave the smart
    // pointers here, and whatever it leaves behind is freed just after.
    AVFilterInOut* ins = inputs.release();
    AVFilterInOut* outs = outputs.release();
    // Cleared so that a log error present after the parse belongs to this call and not to an
    // earlier one.
    clearLastLogError();
    const int rc =
        avfilter_graph_parse_ptr(graph, chain.toUtf8().constData(), &ins, &outs, nullptr);
    avfilter_inout_free(&ins);
    avfilter_inout_free(&outs);
    return rc;
}

QString trimFilter(const char* name, int64_t endUs) {
    // Example: name "trim" and endUs 2500000 give "trim=start=0:end=2.500000". An end of 0 or less
    // leaves the end open.
    QString trim = QString("%1=start=0").arg(name);
    if (endUs > 0)
        trim += QString(":end=%1").arg(QString::asprintf("%.6f", endUs / 1e6));
    return trim;
}

void closeSource(AVFilterContext* src, int64_t endPts) {
    // The frames still in the graph would be lost: the task fails rather than end short.
    if (const int rc = av_buffersrc_close(src, endPts, AV_BUFFERSRC_FLAG_PUSH); rc < 0)
        fail(QString("Cannot end the filters' input: %1").arg(withLog(rc)));
}

} // namespace vorlin::media
