#pragma once

// Turning decoded pictures upright in their own pixel format: every sample is moved, none is
// converted, so a picture turned and left alone is the picture a player shows, exactly.

#include "media/FFmpegPtr.h"

namespace vorlin::media {

// Whether pictures of fmt can be turned sample for sample: every plane made of whole samples
// of one size, colour subsampled alike across and down (4:2:0, 4:4:4, grey, packed RGB...).
bool canTurnSamples(AVPixelFormat fmt);

// f turned clockwise by `clockwise` degrees (90, 180 or 270), with f's timestamps and
// properties (owned by the caller; f stays the caller's). Null when canTurnSamples() says no
// or memory runs out.
FramePtr turnedFrame(const AVFrame* f, int clockwise);

} // namespace vorlin::media
