#pragma once

#include <QString>

#include <cstdint>

// Texts and arithmetic of the main window's preview: the playback time, the duration and
// where a release on the seek bar goes. Times are microseconds.
namespace vorlin::preview {

// "hh:mm:ss.mmm" of a playback time; hours of 100 or more keep all their digits.
QString LongTimeText(int64_t timeUs);

// "h:mm:ss" of a whole number of seconds (negative counts as 0); hours without leading zeros.
QString ShortTimeText(int64_t seconds);

// A duration in whole seconds, halves to the even neighbour (2.5 s -> 2, 3.5 s -> 4).
int64_t RoundedSeconds(int64_t durationUs);

// The seek target of a seek bar at `position` out of `maximum` for a file of the duration:
// the fraction of the duration, truncated. 0 when the bar has no range.
int64_t SeekTarget(int position, int maximum, int64_t durationUs);

} // namespace vorlin::preview
