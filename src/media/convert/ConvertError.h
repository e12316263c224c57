#pragma once

#include "media/FFmpegPtr.h"

#include <QString>

namespace vorlin::media {

// Failure of a conversion step; its text is what the user reads. Thrown by the stages and
// caught by the conversion's run, never across a thread (the hook stage hands it over).
struct ConvertError {
    QString text;
};

[[noreturn]] inline void fail(const QString& text) {
    throw ConvertError{text};
}

// The library's complaint, when it logged one (since clearLastLogError), else the error
// code's text.
inline QString withLog(int rc) {
    const QString logged = lastLogError();
    return logged.isEmpty() ? avErrorText(rc) : logged;
}

} // namespace vorlin::media
