#pragma once

// Running the vector kernels' tests once per instruction-set level, each level's results held
// against the portable code's.

#include "media/frames/CpuLevel.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace vorlin::media {

// Levels by name in the tests' messages.
inline void PrintTo(CpuLevel level, std::ostream* out) {
    *out << cpuLevelName(level);
}

} // namespace vorlin::media

namespace vorlin::media::cputest {

// Caps the kernels' level for a scope; the cap before comes back at its end.
class ScopedCpuLevelCap {
public:
    explicit ScopedCpuLevelCap(std::optional<CpuLevel> cap)
        : previous_(setCpuLevelCapForTests(cap)) {}
    ~ScopedCpuLevelCap() { setCpuLevelCapForTests(previous_); }
    ScopedCpuLevelCap(const ScopedCpuLevelCap&) = delete;
    ScopedCpuLevelCap& operator=(const ScopedCpuLevelCap&) = delete;

private:
    std::optional<CpuLevel> previous_;
};

// What f gives with the kernels capped at level; at CpuLevel::Scalar, the portable code's.
template <typename F> auto atCpuLevel(CpuLevel level, F&& f) {
    const ScopedCpuLevelCap cap(level);
    return f();
}

// Why a level cannot be tested here, or nothing when it can.
inline std::optional<std::string> whyNotAt(CpuLevel level) {
    if (availableCpuLevel() >= level)
        return std::nullopt;
    if (processorCpuLevel() >= level)
        return std::string("VORLIN_CPU_LEVEL caps the level at ") +
               cpuLevelName(availableCpuLevel());
    return std::string("this processor runs up to ") + cpuLevelName(processorCpuLevel()) +
           ", not " + cpuLevelName(level);
}

// A test run once per level (VORLIN_AT_EVERY_CPU_LEVEL), its body with the kernels capped at
// that level; skipped where the machine lacks it.
class AtEveryCpuLevel : public ::testing::TestWithParam<CpuLevel> {
protected:
    void SetUp() override {
        if (const std::optional<std::string> why = whyNotAt(GetParam()))
            GTEST_SKIP() << *why;
        cap_.emplace(GetParam());
    }
    void TearDown() override { cap_.reset(); }

private:
    std::optional<ScopedCpuLevelCap> cap_;
};

inline std::string cpuLevelTestName(const ::testing::TestParamInfo<CpuLevel>& info) {
    return cpuLevelName(info.param);
}

} // namespace vorlin::media::cputest

// Instantiates the tests of a fixture derived from AtEveryCpuLevel at every level.
#define VORLIN_AT_EVERY_CPU_LEVEL(fixture)                                                         \
    INSTANTIATE_TEST_SUITE_P(EveryCpuLevel, fixture,                                               \
                             ::testing::Values(::vorlin::media::CpuLevel::Scalar,                  \
                                               ::vorlin::media::CpuLevel::Avx2,                    \
                                               ::vorlin::media::CpuLevel::Avx512),                 \
                             ::vorlin::media::cputest::cpuLevelTestName)
