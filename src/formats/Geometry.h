#pragma once

#include <QString>

#include <cstdint>

namespace vorlin::formats {

// Integer helpers of the option builder: div truncates toward zero, even(x) = x div 2 * 2.
constexpr int even(int x) {
    return x / 2 * 2;
}

// Letterbox bars that fit a w x h source into a W x H frame: top = bottom = top, left = right
// = left. Each bar is even.
struct Bars {
    int top = 0;
    int left = 0;
    bool operator==(const Bars&) const = default;
};
Bars LetterboxBars(int w, int h, int W, int H);

// A pixel or picture shape as a fraction width:height (1:1 for square pixels).
struct Ratio {
    int num = 1;
    int den = 1;
    bool square() const { return num == den; }
    double value() const { return double(num) / den; }
    bool operator==(const Ratio&) const = default;
};
// The fraction in lowest terms; 1:1 when either part is not positive.
Ratio reduced(int64_t num, int64_t den);

// The pixel shape of a W x H frame shown at display aspect `frame`.
Ratio framePixelAspect(Ratio frame, int W, int H);

// Letterbox bars in display geometry: a w x h source of pixel shape `sourcePixel` fitted into
// a W x H frame of pixel shape `framePixel`, so that the picture keeps its shape on the
// display. With square pixels on both sides it is LetterboxBars(w, h, W, H) exactly.
Bars DisplayLetterboxBars(int w, int h, Ratio sourcePixel, int W, int H, Ratio framePixel);

// Pan and scan: the bands that cut the user's crop (cropTop ... cropRight of a w x h source)
// down to a picture of shape `shape` (in the source's own pixels; 4:3 unless told) around its
// middle. The longer axis loses the same amount on both sides (even where it can); the other
// axis keeps the user's bands.
struct PanBands {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
    bool operator==(const PanBands&) const = default;
};
PanBands PanScanBands(int w, int h, int cropTop, int cropBottom, int cropLeft, int cropRight,
                      Ratio shape = {4, 3});

// The frame size that an H.263 encoder accepts for a requested width: up to 176 stays,
// up to 352 becomes 352 x 288, above becomes 704 x 576. Sizes already in the H.263 list
// are kept by the caller.
void H263Size(int& W, int& H);

} // namespace vorlin::formats
