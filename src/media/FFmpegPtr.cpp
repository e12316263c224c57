/*
 * Routes FFmpeg's log lines through logCallback. Error-level lines are trimmed and kept per
 * thread, so that error texts can quote what the library complained about. Every line is also
 * passed on to the default logger while echo is on. installLogCapture sets this up once per
 * process, and setLibraryLogEcho relies on it.
 */
#include "media/FFmpegPtr.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace vorlin::media {

namespace {

// Per thread, so that a complaint logged by one conversion's thread does not show up in another
// thread's error text.
thread_local std::string t_lastError;
std::atomic<bool> g_echo{true};

void logCallback(void* avcl, int level, const char* fmt, va_list args) {
    // Lower levels are more severe, so this also catches fatal and panic lines.
    if (level <= AV_LOG_ERROR) {
        char line[1024];
        int prefix = 1;
        va_list copy;
        // The argument list is copied because formatting consumes it, and the original is still
        // needed for the default callback below.
        va_copy(copy, args);
        av_log_format_line(avcl, level, fmt, copy, line, sizeof line, &prefix);
        va_end(copy);
        std::string text(line);
        // Trims trailing newlines and spaces, then drops the bracketed prefix: "[h264 @ ptr] no
        // frame!\n" becomes "no frame!".
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        // Drop the "[component @ 0x...] " prefix: the reader wants the complaint.
        if (!text.empty() && text.front() == '[') {
            const auto end = text.find("] ");
            if (end != std::string::npos)
                text.erase(0, end + 2);
        }
        // A line that is empty after trimming leaves the previous error in place.
        if (!text.empty())
            t_lastError = text;
    }
    if (g_echo.load(std::memory_order_relaxed))
        av_log_default_callback(avcl, level, fmt, args);
}

} // namespace

QString avErrorText(int errnum) {
    // Zero-filled so the buffer holds a terminated string even if av_strerror writes nothing.
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(errnum, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

QString lastLogError() {
    return QString::fromStdString(t_lastError);
}

void clearLastLogError() {
    t_lastError.clear();
}

void setLibraryLogEcho(bool on) {
    // Installs the callback first, so that turning echo off takes effect even when nothing had
    // installed it yet.
    installLogCapture();
    g_echo.store(on);
}

void installLogCapture() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Only errors reach the terminal; the converter reports them in its own texts.
        if (av_log_get_level() > AV_LOG_ERROR)
            av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(logCallback);
    });
}

} // namespace vorlin::media
