/*
 * Checks the pure trimming rules: TrimOk turns a start and an end, measured against the file's
 * duration, into a stored start, length and shown seconds. TrimTitle and ShortenedPath shorten
 * long paths, and SliderPositionOf places a time on the seek bar.
 */
#include "preview/TrimRules.h"

#include <gtest/gtest.h>

namespace vorlin::preview {
namespace {

// Times count millionths of a second, so 500 is half a millisecond and 1000 is one.
constexpr int64_t kSecond = 1000000;

TEST(TrimOk, StoresStartAndLengthOrWholeFileByTheRules) {
    const int64_t D = 60 * kSecond;
    // A kept start with length 0 stands for an end at, within 1 ms of, or past the file's end, or
    // for an end before the start. A range shorter than 1 ms gives both length and seconds 0.
    struct {
        const char* what;
        int64_t start, end;
        TrimDecision expected;
    } const cases[] = {
        {"untouched range", 0, D, {0, 0, 60}},
        {"10 s to 25 s", 10 * kSecond, 25 * kSecond, {10 * kSecond, 15 * kSecond, 15}},
        {"10 s to the end", 10 * kSecond, D, {10 * kSecond, 50 * kSecond, 50}},
        {"0.5 ms to the end is the whole file", 500, D, {500, 0, 59}},
        {"end before start keeps the start", 25 * kSecond, 10 * kSecond, {25 * kSecond, 0, 60}},
        {"a range of 0.5 ms", 10 * kSecond, 10 * kSecond + 500, {10 * kSecond, 0, 0}},
        {"a range of exactly 1 ms", 10 * kSecond, 10 * kSecond + 1000, {10 * kSecond, 1000, 0}},
        {"end 0.999 ms short of the end", 0, D - 999, {0, 0, 59}},
        {"end past the file", 10 * kSecond, D + 1, {10 * kSecond, 0, 60}},
        {"negative start", -1, 25 * kSecond, {0, 0, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TrimDecision d = TrimOk(c.start, c.end, D);
        EXPECT_EQ(d.TrimStart, c.expected.TrimStart);
        EXPECT_EQ(d.TrimLength, c.expected.TrimLength);
        EXPECT_EQ(d.TrimmedSeconds, c.expected.TrimmedSeconds);
    }
}

TEST(TrimOk, AFileWithoutDurationStoresZerosAndLeavesTheCell) {
    // With duration 0 every start stores zeros and leaves the seconds empty.
    EXPECT_EQ(TrimOk(0, 0, 0), (TrimDecision{0, 0, std::nullopt}));
    EXPECT_EQ(TrimOk(5 * kSecond, 0, 0), (TrimDecision{0, 0, std::nullopt}));
}

TEST(TrimTitle, PathsUpTo50CharactersShowWhole) {
    const QString fifty = "/home/user/clips/" + QString(29, 'a') + ".mov";
    ASSERT_EQ(fifty.size(), 50);
    EXPECT_EQ(TrimTitle(fifty), fifty);
    const QString fiftyOne = "/home/user/clips/" + QString(30, 'b') + ".mov";
    // At 51 characters the title gets the Trim prefix, the first 50 characters, three dots and the
    // extension with two trailing spaces.
    EXPECT_EQ(TrimTitle(fiftyOne), "Trim   " + fiftyOne.left(50) + "..." + "mov  ");
    // The 60-character path keeps its first 44 characters, then two dots and two spaces.
    EXPECT_EQ(ShortenedPath("/x/" + QString(57, 'c'), 44), "/x/" + QString(41, 'c') + "..  ");
}

TEST(SliderMapping, PositionOfATimeOnTheSeekBar) {
    // 94 is 568 × 10 / 60 = 94.67 with the fraction dropped; a zero duration puts every time at 0.
    EXPECT_EQ(SliderPositionOf(10 * kSecond, 60 * kSecond, 568), 94);
    EXPECT_EQ(SliderPositionOf(60 * kSecond, 60 * kSecond, 568), 568);
    EXPECT_EQ(SliderPositionOf(5 * kSecond, 0, 568), 0);
}

} // namespace
} // namespace vorlin::preview
