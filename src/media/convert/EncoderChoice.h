#pragma once

// What the encoders are given: pixel format, frame-rate mode, sample format, sample rate and
// channel layout, chosen from what the source offers, what the user asked for and what the
// encoder supports. Pure functions.

#include "media/FFmpegPtr.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace vorlin::media {

// Whether an encoder's bit stream can carry a variable frame rate; the others carry a fixed
// frame clock and get a constant rate.
bool encoderTakesVariableRate(AVCodecID id);

// The pixel format for encoder: libx264 always gets 8-bit 4:2:0, which every player and the
// device profiles decode, and so do MPEG-1/2 for a disc target; other encoders take the
// source's format when they can, else the nearest one they support.
AVPixelFormat encoderPixelFormat(const AVCodec* encoder, AVPixelFormat source, bool discTarget);

// DV25 fixes its sampling by the norm: 4:1:1 for 525-line (NTSC) pictures, 4:2:0 for 625-line
// (PAL) ones; 4:2:2 is DV50 and fits both. outputLines: the lines the filters deliver.
AVPixelFormat dvPixelFormat(AVPixelFormat chosen, int outputLines);

struct FrameRateChoice {
    bool constant = false;
    AVRational rate{0, 0}; // {0, 0} when the rate is variable
};

// Constant rate when the user asked for a rate, when the muxer needs one (no
// AVFMT_VARIABLE_FPS/AVFMT_NOTIMESTAMPS in muxerFlags) or when the encoder does; the rate is
// the asked one, else the source's base rate (sourceRate; 25 when unknown or absurd), moved to
// the nearest the encoder supports.
FrameRateChoice chooseFrameRate(AVRational asked, int muxerFlags, const AVCodec* encoder,
                                AVRational sourceRate);

// The source's sample format when the encoder takes it, else the encoder's first.
AVSampleFormat chooseSampleFormat(const AVCodec* encoder, AVSampleFormat source);

// The asked rate (else the source's, else 44100), moved to the nearest the encoder supports.
int chooseSampleRate(const AVCodec* encoder, int asked, int source);

// The asked number of channels in its default layout (else the source's layout), replaced by
// the encoder's nearest layout when it does not support it. *out is the caller's to uninit.
void chooseChannelLayout(const AVCodec* encoder, int askedChannels, const AVChannelLayout& source,
                         AVChannelLayout* out);

} // namespace vorlin::media
