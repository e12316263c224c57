/*
 * Formats preview times and turns a seek-bar position into a time in microseconds.
 */
#include "preview/PreviewTime.h"

#include <cmath>

namespace vorlin::preview {

QString LongTimeText(int64_t timeUs) {
    const int64_t seconds = timeUs / 1000000;
    const int64_t h = seconds / 60 / 60;
    const int64_t m = (seconds / 60) % 60;
    const int64_t s = seconds % 60;
    // 3 723 456 789 µs is 3723 s, so 1 h, 2 min, 3 s and 456 ms: "01:02:03.456".
    const int64_t ms = (timeUs % 1000000) * 1000 / 1000000;
    return QString::asprintf("%.2lld:%.2lld:%.2lld.%.3lld", static_cast<long long>(h),
                             static_cast<long long>(m), static_cast<long long>(s),
                             static_cast<long long>(ms));
}

QString ShortTimeText(int64_t seconds) {
    const int64_t n = seconds < 0 ? 0 : seconds;
    // 3725 s gives "1:02:05".
    return QString::asprintf("%lld:%.2lld:%.2lld", static_cast<long long>(n / 3600),
                             static_cast<long long>((n / 60) % 60), static_cast<long long>(n % 60));
}

int64_t RoundedSeconds(int64_t durationUs) {
    // nearbyint rounds halves to even in the default rounding mode.
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(durationUs) / 1000000.0));
}

int64_t SeekTarget(int position, int maximum, int64_t durationUs) {
    if (maximum <= 0)
        return 0;
    // Worked in double so position × duration cannot overflow: 250 of 1000 on 60 000 000 µs gives
    // 15 000 000 µs.
    return static_cast<int64_t>(static_cast<double>(position) / static_cast<double>(maximum) *
                                static_cast<double>(durationUs));
}

} // namespace vorlin::preview
