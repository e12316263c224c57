#pragma once

// What the stages of one conversion share: the task's options and events, the resolved plan and
// the source's times. Owned by the conversion; its stages hold a reference. Written while the
// conversion is set up, read-only once frames flow (so every stage thread may read it).

#include "media/MediaOptions.h"
#include "media/convert/OutputPlan.h"
#include "media/convert/TaskControl.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vorlin::media {

struct TaskContext {
    TaskContext(int taskIndex, const TInputOptions& in, const TOutputOptions& out,
                RunControl& control, const TaskEvents& events)
        : taskIndex(taskIndex), in(in), out(out), control(control), events(events) {}

    int taskIndex;
    const TInputOptions& in;
    const TOutputOptions& out;
    RunControl& control;
    const TaskEvents& events;
    OutputPlan plan;
    // What the user should know about a task that goes on (a stream left out); written by
    // the conversion thread, handed over with the outcome.
    QStringList warnings;

    // Times in microseconds, set when the input is opened.
    int64_t fileStartUs = 0;
    int64_t offsetUs = 0; // added to source timestamps: output time = source + offset
    int64_t startUs = 0;
    int64_t endUs = 0; // recording end in output time; 0 = none
    int64_t totalUs = 0;

    // The trim in a source stream's time base: its first instant, and where it ends
    // (INT64_MAX without an end).
    int64_t trimStartIn(AVRational tb) const {
        return av_rescale_q(fileStartUs + startUs, AV_TIME_BASE_Q, tb);
    }
    int64_t trimEndIn(AVRational tb) const {
        return endUs > 0 ? av_rescale_q(endUs - offsetUs, AV_TIME_BASE_Q, tb) : INT64_MAX;
    }

    // Where a graph's input ends: after its last frame (nextPts, in tb), but not past the
    // recording's end.
    int64_t closingPts(int64_t nextPts, AVRational tb) const {
        if (nextPts == AV_NOPTS_VALUE)
            return 0;
        if (endUs > 0)
            return std::min(nextPts, av_rescale_q(endUs, AV_TIME_BASE_Q, tb));
        return nextPts;
    }
    // DV carries sound only inside pictures: a sound without a picture to ride in is lost,
    // and a picture whose sound has not arrived is rejected.
    bool soundRidesInPictures() const {
        return plan.oformat && std::strcmp(plan.oformat->name, "dv") == 0;
    }
    // us moved to the nearest boundary between pictures.
    int64_t wholePictures(int64_t us) const {
        const AVRational rate = plan.frameRate;
        if (rate.num <= 0 || rate.den <= 0 || us <= 0)
            return us;
        const int64_t pictures =
            av_rescale_rnd(us, rate.num, int64_t(rate.den) * AV_TIME_BASE, AV_ROUND_NEAR_INF);
        return av_rescale(pictures, int64_t(rate.den) * AV_TIME_BASE, rate.num);
    }
};

inline int64_t toOutputUs(int64_t pts, AVRational tb) {
    return av_rescale_q(pts, tb, AV_TIME_BASE_Q);
}

} // namespace vorlin::media
