#include "formats/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>

namespace vorlin::formats {

Bars LetterboxBars(int w, int h, int W, int H) {
    Bars bars;
    if (W <= 0 || H <= 0 || w <= 0 || h <= 0)
        return bars;
    const double rw = double(w) / W;
    const double rh = double(h) / H;
    if (rw > rh) {
        const int M = even(int(std::trunc(h / rw)));
        bars.top = 2 * ((H - M) / 4);
    } else if (rw < rh) {
        const int M = even(int(std::trunc(w / rh)));
        bars.left = 2 * ((W - M) / 4);
    }
    return bars;
}

Ratio reduced(int64_t num, int64_t den) {
    if (num <= 0 || den <= 0)
        return {};
    const int64_t g = std::gcd(num, den);
    num /= g;
    den /= g;
    // Keep within int: shapes this far apart from simple fractions are shown the same.
    while (num > 1000000 || den > 1000000) {
        num = (num + 1) / 2;
        den = (den + 1) / 2;
    }
    return {int(num), int(den)};
}

Ratio framePixelAspect(Ratio frame, int W, int H) {
    return reduced(int64_t(frame.num) * H, int64_t(frame.den) * W);
}

Bars DisplayLetterboxBars(int w, int h, Ratio sourcePixel, int W, int H, Ratio framePixel) {
    if (sourcePixel == framePixel)
        return LetterboxBars(w, h, W, H);
    // The source's size in the frame's pixels: its shape as the frame's pixels show it.
    const Ratio shape = reduced(int64_t(w) * sourcePixel.num * framePixel.den,
                                int64_t(h) * sourcePixel.den * framePixel.num);
    return LetterboxBars(shape.num, shape.den, W, H);
}

PanBands PanScanBands(int w, int h, int cropTop, int cropBottom, int cropLeft, int cropRight,
                      Ratio shape) {
    PanBands bands{cropTop, cropBottom, cropLeft, cropRight};
    const int64_t cw = w - cropLeft - cropRight;
    const int64_t ch = h - cropTop - cropBottom;
    const int64_t sw = shape.num, sh = shape.den;
    if (cw <= 0 || ch <= 0 || sw <= 0 || sh <= 0)
        return bands;
    if (cw * sh > ch * sw) {
        const int64_t cut = cw - std::max<int64_t>(1, ch * sw / sh);
        bands.left += even(int(cut / 2));
        bands.right += int(cut - even(int(cut / 2)));
    } else if (cw * sh < ch * sw) {
        const int64_t cut = ch - std::max<int64_t>(1, cw * sh / sw);
        bands.top += even(int(cut / 2));
        bands.bottom += int(cut - even(int(cut / 2)));
    }
    return bands;
}

void H263Size(int& W, int& H) {
    if (W > 176 && W <= 352) {
        W = 352;
        H = 288;
    } else if (W > 352) {
        W = 704;
        H = 576;
    }
}

} // namespace vorlin::formats
