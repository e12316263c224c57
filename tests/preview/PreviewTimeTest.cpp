/*
 * Checks the time texts and the seek position computed from a slider of the preview.
 */
#include "preview/PreviewTime.h"

#include <gtest/gtest.h>

namespace {

using namespace vorlin::preview;

// Microseconds are truncated to milliseconds: 3723456789 is 1 h 2 min 3.456 s.
TEST(PreviewTime, LongFormat) {
    const struct {
        int64_t us;
        const char* text;
    } cases[] = {
        {0, "00:00:00.000"},
        {3723456789, "01:02:03.456"},
        {999, "00:00:00.000"},           // below a millisecond
        {59999999, "00:00:59.999"},      // truncates, never rounds up
        {360000000000, "100:00:00.000"}, // hours keep all their digits
    };
    for (const auto& c : cases)
        EXPECT_EQ(LongTimeText(c.us), c.text) << c.us;
}

TEST(PreviewTime, ShortFormatAndRounding) {
    EXPECT_EQ(ShortTimeText(3723), "1:02:03");
    EXPECT_EQ(ShortTimeText(59), "0:00:59");
    EXPECT_EQ(ShortTimeText(0), "0:00:00");
    EXPECT_EQ(ShortTimeText(-5), "0:00:00");
    EXPECT_EQ(ShortTimeText(360000), "100:00:00");

    // Rounding is half to even: 2.5 s gives 2 and 3.5 s gives 4, but anything over a half rounds
    // up.
    EXPECT_EQ(ShortTimeText(RoundedSeconds(2500000)), "0:00:02");
    EXPECT_EQ(ShortTimeText(RoundedSeconds(3500000)), "0:00:04");
    EXPECT_EQ(RoundedSeconds(2500001), 3);
    EXPECT_EQ(RoundedSeconds(0), 0);
}

TEST(PreviewTime, SeekTargetIsTheTruncatedFraction) {
    // The target is position * duration / maximum, truncated: 1/3 of 1000000 is 333333. A maximum
    // of zero gives 0.
    EXPECT_EQ(SeekTarget(0, 213, 10000000), 0);
    EXPECT_EQ(SeekTarget(213, 213, 10000000), 10000000);
    EXPECT_EQ(SeekTarget(1, 3, 1000000), 333333); // truncated, not rounded
    EXPECT_EQ(SeekTarget(2, 3, 1000000), 666666);
    EXPECT_EQ(SeekTarget(100, 0, 1000000), 0); // a bar without range
}

} // namespace
