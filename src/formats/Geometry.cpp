#include "formats/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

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

PanBands PanScanBands(int w, int h, int cropTop, int cropBottom, int cropLeft, int cropRight) {
    PanBands bands{cropTop, cropBottom, cropLeft, cropRight};
    const int64_t cw = w - cropLeft - cropRight;
    const int64_t ch = h - cropTop - cropBottom;
    if (cw <= 0 || ch <= 0)
        return bands;
    if (cw * 3 > ch * 4) {
        const int64_t cut = cw - std::max<int64_t>(1, ch * 4 / 3);
        bands.left += even(int(cut / 2));
        bands.right += int(cut - even(int(cut / 2)));
    } else if (cw * 3 < ch * 4) {
        const int64_t cut = ch - std::max<int64_t>(1, cw * 3 / 4);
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
