/*
 * Checks that the FFmpeg libraries found at run time have the major versions this program was
 * compiled with. LoadFFmpegLibraries walks a fixed list of six libraries and stops at the first
 * mismatch, keeping its reason. A success is remembered, so later calls return at once. The three
 * state globals are read and written only under g_mutex.
 */
#include "media/FFmpegLibraryCheck.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QStringList>

#include <mutex>

namespace {

std::mutex g_mutex;
bool g_loaded = false;
QString g_lastError;

// runtime is the library's packed version number; builtMajor is the major version of the header it
// was compiled against.
struct Library {
    const char* name;
    unsigned runtime;
    unsigned builtMajor;
};

std::vector<Library> libraries() {
    return {{"libavutil", avutil_version(), LIBAVUTIL_VERSION_MAJOR},
            {"libavcodec", avcodec_version(), LIBAVCODEC_VERSION_MAJOR},
            {"libavformat", avformat_version(), LIBAVFORMAT_VERSION_MAJOR},
            {"libavfilter", avfilter_version(), LIBAVFILTER_VERSION_MAJOR},
            {"libswscale", swscale_version(), LIBSWSCALE_VERSION_MAJOR},
            {"libswresample", swresample_version(), LIBSWRESAMPLE_VERSION_MAJOR}};
}

} // namespace

bool FFmpegLibraryCheck::LoadFFmpegLibraries(const QString& folder) {
    // The libraries are linked directly, so there is no folder to load from.
    Q_UNUSED(folder);
    std::lock_guard lock(g_mutex);
    if (g_loaded)
        return true;
    for (const Library& lib : libraries()) {
        // Versions are packed as major << 16 | minor << 8 | micro. For example, 59 << 16 | 37 << 8
        // | 100 gives major 59, and the lines below also give minor 37 and micro 100.
        const unsigned major = lib.runtime >> 16;
        if (major != lib.builtMajor) {
            g_lastError = QString("%1 version %2 found, %3 expected")
                              .arg(lib.name)
                              .arg(major)
                              .arg(lib.builtMajor);
            return false;
        }
    }
    g_lastError.clear();
    g_loaded = true;
    return true;
}

bool FFmpegLibraryCheck::FFmpegLibrariesLoaded() {
    std::lock_guard lock(g_mutex);
    return g_loaded;
}

QString FFmpegLibraryCheck::LoaderLastError() {
    std::lock_guard lock(g_mutex);
    return g_lastError;
}

// Takes no lock and does not require a successful check; it reports whatever is linked.
QString FFmpegLibraryCheck::LibraryVersions() {
    QStringList lines;
    for (const Library& lib : libraries())
        lines << QString("%1 %2.%3.%4")
                     .arg(lib.name)
                     .arg(lib.runtime >> 16)
                     .arg((lib.runtime >> 8) & 0xff)
                     .arg(lib.runtime & 0xff);
    return lines.join('\n');
}
