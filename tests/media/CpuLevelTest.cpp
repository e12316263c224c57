// The cap on the vector kernels' instruction sets: it lowers the level, never raises it above
// what the machine has, and every kernel's dispatch follows it at once.
#include "media/frames/CpuLevel.h"
#include "media/CpuLevelTestSupport.h"
#include "media/frames/HookColorFormula.h"
#include "media/frames/HookColorRows.h"
#include "media/frames/HookWriteBackRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

using namespace vorlin::media;
using vorlin::media::cputest::ScopedCpuLevelCap;

TEST(CpuLevel, TheCapLowersTheLevelAndNeverRaisesIt) {
    const CpuLevel available = availableCpuLevel();
    EXPECT_LE(available, processorCpuLevel());
    struct Case {
        std::optional<CpuLevel> cap;
        CpuLevel want;
    };
    // Each cap in turn, lifted again after each.
    const Case cases[] = {
        {std::nullopt, available},
        {CpuLevel::Scalar, CpuLevel::Scalar},
        {CpuLevel::Avx512, available},
        {CpuLevel::Avx2, std::min(CpuLevel::Avx2, available)},
        {std::nullopt, available},
        {CpuLevel::Avx2, std::min(CpuLevel::Avx2, available)},
        {CpuLevel::Scalar, CpuLevel::Scalar},
    };
    for (const Case& c : cases) {
        const ScopedCpuLevelCap cap(c.cap);
        EXPECT_EQ(cpuLevel(), c.want) << "cap " << (c.cap ? cpuLevelName(*c.cap) : "none");
    }
    EXPECT_EQ(cpuLevel(), available) << "after the last cap is lifted";
}

TEST(CpuLevel, SettingACapGivesBackTheOneBefore) {
    EXPECT_EQ(setCpuLevelCapForTests(CpuLevel::Avx2), std::nullopt);
    EXPECT_EQ(setCpuLevelCapForTests(CpuLevel::Scalar), CpuLevel::Avx2);
    EXPECT_EQ(setCpuLevelCapForTests(std::nullopt), CpuLevel::Scalar);
    EXPECT_EQ(setCpuLevelCapForTests(std::nullopt), std::nullopt);
}

TEST(CpuLevel, LevelsAreNamedAsTheEnvironmentGivesThem) {
    struct Case {
        const char* name;
        std::optional<CpuLevel> level;
    };
    const Case cases[] = {{"scalar", CpuLevel::Scalar}, {"avx2", CpuLevel::Avx2},
                          {"avx512", CpuLevel::Avx512}, {"", std::nullopt},
                          {"avx", std::nullopt},        {"avx512f", std::nullopt},
                          {"avx2 ", std::nullopt}};
    for (const Case& c : cases) {
        EXPECT_EQ(cpuLevelNamed(c.name), c.level) << '"' << c.name << '"';
        if (c.level) {
            EXPECT_STREQ(cpuLevelName(*c.level), c.name);
        }
    }
}

// The environment is read once, at the first use: each value is tried in a fresh process of
// this program, which reports the level in force by its exit code.
TEST(CpuLevel, TheEnvironmentCapsTheLevel) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* was = std::getenv("VORLIN_CPU_LEVEL");
    const std::optional<std::string> old = was ? std::optional<std::string>(was) : std::nullopt;
    const CpuLevel processor = processorCpuLevel();
    struct Case {
        const char* value;
        CpuLevel want;
    };
    // Names that are no level (an unknown one, an empty one) leave the processor's.
    const Case cases[] = {{"scalar", CpuLevel::Scalar},
                          {"avx2", std::min(CpuLevel::Avx2, processor)},
                          {"avx512", processor},
                          {"fastest", processor},
                          {"", processor}};
    for (const Case& c : cases) {
        ::setenv("VORLIN_CPU_LEVEL", c.value, 1);
        EXPECT_EXIT(std::_Exit(int(cpuLevel())), ::testing::ExitedWithCode(int(c.want)), "")
            << "VORLIN_CPU_LEVEL=" << c.value;
    }
    if (old)
        ::setenv("VORLIN_CPU_LEVEL", old->c_str(), 1);
    else
        ::unsetenv("VORLIN_CPU_LEVEL");
}

namespace {

// The level each kernel's dispatch takes now.
struct Dispatch {
    CpuLevel colorRows, writeBack, formula;
    bool operator==(const Dispatch&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Dispatch& d) {
    return out << "rows " << cpuLevelName(d.colorRows) << ", write-back "
               << cpuLevelName(d.writeBack) << ", formula " << cpuLevelName(d.formula);
}

Dispatch dispatchNow() {
    std::vector<uint8_t> levels(256);
    std::iota(levels.begin(), levels.end(), 0);
    return {colorrows::useAvx2() ? CpuLevel::Avx2 : CpuLevel::Scalar,
            writeback::vectorKernelLevel(),
            canRunFormulaKernel({levels.data(), 180}) ? CpuLevel::Avx512 : CpuLevel::Scalar};
}

} // namespace

// No kernel runs above the cap, and each takes its widest code again once the cap is lifted:
// a dispatch that kept its first answer would fail one or the other.
TEST(CpuLevel, EveryKernelFollowsTheCap) {
    const Dispatch widest = dispatchNow();
    const CpuLevel available = availableCpuLevel();
    // The AVX2 kernels need nothing beyond their level.
    EXPECT_EQ(widest.colorRows, std::min(CpuLevel::Avx2, available));
    EXPECT_EQ(widest.writeBack >= CpuLevel::Avx2, available >= CpuLevel::Avx2);
    for (const std::optional<CpuLevel> cap :
         {std::optional<CpuLevel>(CpuLevel::Scalar), std::optional<CpuLevel>(),
          std::optional<CpuLevel>(CpuLevel::Avx2), std::optional<CpuLevel>(CpuLevel::Scalar),
          std::optional<CpuLevel>(CpuLevel::Avx512), std::optional<CpuLevel>(CpuLevel::Avx2),
          std::optional<CpuLevel>()}) {
        const ScopedCpuLevelCap scoped(cap);
        const Dispatch now = dispatchNow();
        const std::string name = cap ? cpuLevelName(*cap) : "none";
        if (!cap || *cap >= available) {
            EXPECT_EQ(now, widest) << "cap " << name;
            continue;
        }
        for (const CpuLevel kernel : {now.colorRows, now.writeBack, now.formula})
            EXPECT_LE(kernel, *cap) << "cap " << name;
        // Below the cap every kernel still takes what the cap leaves it.
        EXPECT_EQ(now.colorRows, std::min(*cap, widest.colorRows)) << "cap " << name;
        EXPECT_EQ(now.writeBack, std::min(*cap, widest.writeBack)) << "cap " << name;
    }
}
