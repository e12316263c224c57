/*
 * Works out which vector level the kernels may use. The processor's features are asked for once
 * and cached as bits in VORLIN_CPU_FEATURES order. The processor's level is derived from those
 * bits, and the environment cap is read once. cpuLevel combines both with an atomic test cap on
 * every call. Levels compare in enum order, so each cap is applied with std::min and can only
 * lower the level.
 */
#include "media/frames/CpuLevel.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace vorlin::media {

namespace {

// What each level needs of the processor.
constexpr uint32_t kAvx2Bits = cpuFeatureBits("avx2");
// The AVX-512 level also needs every AVX2 bit.
constexpr uint32_t kAvx512Bits = kAvx2Bits | cpuFeatureBits("avx512f,avx512bw,avx512vl");

// The tests' cap: -1 for none, else a CpuLevel.
std::atomic<int> g_testCap{-1};

} // namespace

const char* cpuLevelName(CpuLevel level) {
    switch (level) {
    case CpuLevel::Scalar:
        return "scalar";
    case CpuLevel::Avx2:
        return "avx2";
    case CpuLevel::Avx512:
        return "avx512";
    }
    // This covers values outside the enum.
    return "scalar";
}

// The match is exact and case-sensitive: "AVX2" gives nothing.
std::optional<CpuLevel> cpuLevelNamed(std::string_view name) {
    for (const CpuLevel level : {CpuLevel::Scalar, CpuLevel::Avx2, CpuLevel::Avx512})
        if (name == cpuLevelName(level))
            return level;
    return std::nullopt;
}

uint32_t processorFeatureBits() {
    // The static is set up once, on the first call; other targets or compilers find no features
    // and stay at Scalar.
    static const uint32_t bits = [] {
        uint32_t found = 0;
#if defined(__x86_64__) && defined(__GNUC__)
        // __builtin_cpu_supports takes only string literals: one call per entry of the list.
        uint32_t bit = 1;
// The bit moves on for every entry, supported or not, so bit i matches kCpuFeatureNames[i], as in
// cpuFeatureBits.
#define VORLIN_ASK_PROCESSOR(feature)                                                              \
    if (__builtin_cpu_supports(#feature))                                                          \
        found |= bit;                                                                              \
    bit <<= 1;
        VORLIN_CPU_FEATURES(VORLIN_ASK_PROCESSOR)
#undef VORLIN_ASK_PROCESSOR
#endif
        return found;
    }();
    return bits;
}

CpuLevel processorCpuLevel() {
    static const CpuLevel level = [] {
        const uint32_t bits = processorFeatureBits();
        // Avx512 is checked first, because its bits include Avx2's.
        if ((bits & kAvx512Bits) == kAvx512Bits)
            return CpuLevel::Avx512;
        if ((bits & kAvx2Bits) == kAvx2Bits)
            return CpuLevel::Avx2;
        return CpuLevel::Scalar;
    }();
    return level;
}

std::optional<CpuLevel> environmentCpuLevelCap() {
    static const std::optional<CpuLevel> cap = []() -> std::optional<CpuLevel> {
        const char* value = std::getenv("VORLIN_CPU_LEVEL");
        // An empty value counts as unset; an unknown name is reported and gives nothing.
        if (!value || !*value)
            return std::nullopt;
        const std::optional<CpuLevel> level = cpuLevelNamed(value);
        if (!level)
            qWarning("VORLIN_CPU_LEVEL=%s is not one of scalar, avx2, avx512; ignored", value);
        return level;
    }();
    return cap;
}

CpuLevel availableCpuLevel() {
    const CpuLevel processor = processorCpuLevel();
    const std::optional<CpuLevel> cap = environmentCpuLevelCap();
    return cap ? std::min(processor, *cap) : processor;
}

CpuLevel cpuLevel() {
    const CpuLevel available = availableCpuLevel();
    // Relaxed order is enough, since only the cap's value is read.
    const int cap = g_testCap.load(std::memory_order_relaxed);
    return cap < 0 ? available : std::min(available, CpuLevel(cap));
}

std::optional<CpuLevel> setCpuLevelCapForTests(std::optional<CpuLevel> cap) {
    // A cap of -1 stands for none; the exchange hands back the previous cap in the same form.
    const int old = g_testCap.exchange(cap ? int(*cap) : -1);
    return old < 0 ? std::nullopt : std::optional<CpuLevel>(CpuLevel(old));
}

} // namespace vorlin::media
