#pragma once

// Which instruction sets the vector kernels may use: the widest this processor runs, capped by
// the environment variable VORLIN_CPU_LEVEL ("scalar", "avx2" or "avx512", read once) and by
// the tests, which run every kernel at every level the machine has. Every dispatch point asks
// on every call, so a cap set later takes effect at once. Internal to src/media.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlin::media {

enum class CpuLevel { Scalar, Avx2, Avx512 };

// "scalar", "avx2", "avx512".
const char* cpuLevelName(CpuLevel level);
// The level of one of those names; nothing for any other text.
std::optional<CpuLevel> cpuLevelNamed(std::string_view name);

// The widest level this processor runs: Avx2 with AVX2, Avx512 with AVX-512 F, BW and VL as
// well. A kernel of a level may need more extensions than that; it checks its own.
CpuLevel processorCpuLevel();
// VORLIN_CPU_LEVEL as read at the first call; nothing when unset (or not a level's name, which
// is reported once).
std::optional<CpuLevel> environmentCpuLevelCap();
// What the machine offers the kernels: the processor's level, capped by the environment.
CpuLevel availableCpuLevel();
// The level in force: the available level, capped by the tests' cap when one is set.
CpuLevel cpuLevel();

// Sets the tests' cap (nothing: none) and returns the one it replaces. A cap never raises the
// level above availableCpuLevel().
std::optional<CpuLevel> setCpuLevelCapForTests(std::optional<CpuLevel> cap);

// Every processor extension a kernel may be built for, in one list: the runtime check asks the
// processor for each of them by name, and the kernels' feature strings may name only these.
#define VORLIN_CPU_FEATURES(X)                                                                     \
    X(avx2) X(avx512f) X(avx512bw) X(avx512vl) X(avx512vbmi) X(avx512vbmi2) X(avx512vnni)

#define VORLIN_CPU_FEATURE_NAME(feature) #feature,
inline constexpr std::string_view kCpuFeatureNames[] = {
    VORLIN_CPU_FEATURES(VORLIN_CPU_FEATURE_NAME)};
#undef VORLIN_CPU_FEATURE_NAME

// The bits (one per entry of kCpuFeatureNames) of a comma-separated list of extensions, as
// GCC's target attribute takes it. A name outside the list stops the build.
consteval uint32_t cpuFeatureBits(std::string_view list) {
    uint32_t bits = 0;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        size_t i = 0;
        while (i < std::size(kCpuFeatureNames) && kCpuFeatureNames[i] != name)
            ++i;
        if (i == std::size(kCpuFeatureNames))
            throw "an extension missing from VORLIN_CPU_FEATURES";
        bits |= uint32_t(1) << i;
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return bits;
}

// A vector kernel: its level and the extensions it is built for. A kernel's file names its
// extensions once, in a macro that both its target attribute and its CpuKernel take:
//   #define MY_FEATURES "avx512f,avx512bw"
//   #define MY_TARGET __attribute__((target(MY_FEATURES)))
//   constexpr CpuKernel kMine{CpuLevel::Avx512, cpuFeatureBits(MY_FEATURES)};
struct CpuKernel {
    CpuLevel level;
    uint32_t features;
};

// The extensions of kCpuFeatureNames this processor runs, as cpuFeatureBits gives them.
uint32_t processorFeatureBits();

// Whether the kernel may run now: the level in force reaches its level and the processor has
// every extension it is built for.
inline bool kernelRuns(const CpuKernel& kernel) {
    return cpuLevel() >= kernel.level &&
           (processorFeatureBits() & kernel.features) == kernel.features;
}

} // namespace vorlin::media
