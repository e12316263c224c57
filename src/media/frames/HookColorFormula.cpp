#include "media/frames/HookColorFormula.h"

#include "media/frames/CpuLevel.h"
#include "media/frames/HookWriteBackRows.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12 takes the intrinsics headers' undefined-register idiom for a read of an uninitialised
// value once they are inlined at -O3. Only those headers' lines are exempt; our own code keeps
// the warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#define VORLIN_FORMULA_AVX512 1
#endif

namespace vorlin::media {
namespace {

// n / 3 for every sum of three bytes, as the kernel computes it: (n * 21846) >> 16.
constexpr bool thirdsAreExact() {
    for (int n = 0; n < 766; ++n)
        if ((n * 21846) >> 16 != n / 3)
            return false;
    return true;
}
static_assert(thirdsAreExact());

// Beyond this, either way, the kernel's 16-bit words could overflow (the grey term of -32768
// at n / 3 = 255 is 33023).
constexpr int32_t kLargestSaturation = 32000;

int64_t saturated(int64_t m, int64_t saturation) {
    return ((m + 1) * saturation) >> 8;
}

} // namespace

bool formulaGivesTable(const ColorFormula& formula, const uint8_t* table, bool perPixel) {
    if (!formula.levels || !table)
        return false;
    const int64_t s = formula.saturation;
    if (!perPixel) {
        // Each byte on its own: the formula must leave every byte's index at the byte, whatever
        // its pixel's sum (as it does for saturations 255 and 256).
        for (int n = 0; n < 766; ++n) {
            const int64_t grey = n / 3 - saturated(n / 3, s);
            for (int v = 0; v < 256; ++v)
                if (std::clamp<int64_t>(grey + saturated(v, s), 0, 255) != v)
                    return false;
        }
        return std::equal(table, table + 256, formula.levels);
    }
    for (int n = 0; n < 766; ++n) {
        const int64_t grey = n / 3 - saturated(n / 3, s);
        const uint8_t* row = table + size_t(n) * 256;
        for (int v = 0; v < 256; ++v)
            if (row[v] != formula.levels[std::clamp<int64_t>(grey + saturated(v, s), 0, 255)])
                return false;
    }
    return true;
}

#ifdef VORLIN_FORMULA_AVX512

namespace {

// The kernel's extensions, for its target attribute and the runtime check: it shifts across
// word pairs (VBMI2) and adds its products with VNNI.
#define VORLIN_FORMULA_FEATURES "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512vnni"
constexpr CpuKernel kFormulaKernel{CpuLevel::Avx512, cpuFeatureBits(VORLIN_FORMULA_FEATURES)};

#define K512 __attribute__((target(VORLIN_FORMULA_FEATURES)))

using writeback::kShift;
using writeback::wordPair;

// Pixels are worked 32 at a time in 16-bit words; the sums that need more bits in pairs of
// words multiplied into dwords (madd), as the write-back does.

struct Constants {
    __m512i wyFraction;           // words: wy - 65536
    __m512i base, rV, gU, gV, bU; // dwords
    __m512i third, sat, one;      // words
    __m512i satHigh;              // words: s << 8 (Narrow) or s << 1 (Wide)
    __m512i levels[4];
    __m512i yRG, yB, cbRG, cbB, crRG, crB; // pairs of words
    __m512i k256, k255, k128, zero;        // k256, k255: words; k128: dwords
    // Word moves: each pixel's share of its chroma sample's dword (low word, high word).
    __m512i spreadLow, spreadHigh;
    // Byte moves from the red | green and blue registers of 32 pixels (as packed by
    // _mm512_packus_epi16) into BGR24: bytes 0-63 and 64-95.
    __m512i bgrFirst, bgrSecond;
};

K512 Constants constantsOf(const FormulaPass& p) {
    Constants c{};
    c.wyFraction = _mm512_set1_epi16(int16_t(uint16_t(p.wy - 65536)));
    c.base = _mm512_set1_epi32(p.base);
    c.rV = _mm512_set1_epi32(p.rV);
    c.gU = _mm512_set1_epi32(p.gU);
    c.gV = _mm512_set1_epi32(p.gV);
    c.bU = _mm512_set1_epi32(p.bU);
    c.third = _mm512_set1_epi16(21846);
    c.sat = _mm512_set1_epi16(int16_t(p.formula.saturation));
    const int32_t s = p.formula.saturation;
    c.satHigh = _mm512_set1_epi16(int16_t(uint16_t(s >= 0 && s < 256 ? s << 8 : s << 1)));
    c.one = _mm512_set1_epi16(1);
    for (int i = 0; i < 4; ++i)
        c.levels[i] = _mm512_loadu_si512(p.formula.levels + 64 * i);
    c.yRG = _mm512_set1_epi32(wordPair(p.y[0], p.y[1]));
    c.yB = _mm512_set1_epi32(wordPair(p.y[2], p.y[3]));
    c.cbRG = _mm512_set1_epi32(wordPair(p.cb[0], p.cb[1]));
    c.cbB = _mm512_set1_epi32(wordPair(p.cb[2], p.cb[3]));
    c.crRG = _mm512_set1_epi32(wordPair(p.cr[0], p.cr[1]));
    c.crB = _mm512_set1_epi32(wordPair(p.cr[2], p.cr[3]));
    c.k256 = _mm512_set1_epi16(256);
    c.k255 = _mm512_set1_epi16(255);
    c.k128 = _mm512_set1_epi32(128);
    c.zero = _mm512_setzero_si512();
    alignas(64) int16_t low[32], high[32];
    for (int j = 0; j < 32; ++j) {
        low[j] = int16_t(j / 2 * 2);
        high[j] = int16_t(j / 2 * 2 + 1);
    }
    c.spreadLow = _mm512_load_si512(low);
    c.spreadHigh = _mm512_load_si512(high);
    alignas(64) uint8_t bgr[128];
    for (int k = 0; k < 96; ++k) {
        const int pixel = k / 3, lane = pixel / 8, at = pixel % 8;
        const int channel = k % 3; // blue, green, red
        bgr[k] =
            uint8_t(channel == 0 ? 64 + 16 * lane + at : 16 * lane + at + (channel == 1 ? 8 : 0));
    }
    for (int k = 96; k < 128; ++k)
        bgr[k] = 0;
    c.bgrFirst = _mm512_load_si512(bgr);
    c.bgrSecond = _mm512_load_si512(bgr + 64);
    return c;
}

// How S(m) = ((m + 1) * s) >> 8 is computed for the pass's saturation s (m + 1 <= 256).
enum class Saturating {
    Identity, // s = 255 or 256: every index is the level itself
    Narrow,   // 0 <= s < 256: the high word of (m + 1) * (s << 8)
    Wide,     // 256 < s: the high word of ((m + 1) << 7) * (s << 1)
    Signed,   // s < 0: both words of the signed product
};

Saturating saturatingOf(int32_t s) {
    if (s == 255 || s == 256)
        return Saturating::Identity;
    if (s >= 0 && s < 256)
        return Saturating::Narrow;
    if (s > 256)
        return Saturating::Wide;
    return Saturating::Signed;
}

// S(m) of 32 levels.
template <Saturating kS> K512 inline __m512i saturation(__m512i m, const Constants& c) {
    const __m512i m1 = _mm512_add_epi16(m, c.one);
    if constexpr (kS == Saturating::Narrow)
        return _mm512_mulhi_epu16(m1, c.satHigh);
    else if constexpr (kS == Saturating::Wide)
        return _mm512_mulhi_epu16(_mm512_slli_epi16(m1, 7), c.satHigh);
    else
        return _mm512_shldi_epi16(_mm512_mulhi_epi16(m1, c.sat), _mm512_mullo_epi16(m1, c.sat), 8);
}

// The levels of 64 indices: 0..127 from the first two registers, 128..255 from the other two.
K512 inline __m512i lookUp(__m512i index, const Constants& c) {
    const __m512i low = _mm512_permutex2var_epi8(c.levels[0], index, c.levels[1]);
    const __m512i high = _mm512_permutex2var_epi8(c.levels[2], index, c.levels[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

// 16 chroma samples and what they add to the levels of their 32 pixels: a level is
// (wy * luma + term) >> 16, each pixel's term split into its high word and the complement of
// its low word (the low words' sum carries into the high word when luma's low word is above
// that complement).
struct Block {
    __m512i high[3], notLow[3]; // red, green, blue
    __m512i cb, cr;             // dwords
};

K512 inline Block blockOf(const uint8_t* cbIn, const uint8_t* crIn, __mmask16 samples,
                          const Constants& c) {
    Block b{};
    b.cb = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(samples, cbIn));
    b.cr = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(samples, crIn));
    const __m512i u = _mm512_sub_epi32(b.cb, c.k128), v = _mm512_sub_epi32(b.cr, c.k128);
    const __m512i terms[3] = {
        _mm512_add_epi32(c.base, _mm512_mullo_epi32(c.rV, v)),
        _mm512_add_epi32(
            c.base, _mm512_add_epi32(_mm512_mullo_epi32(c.gU, u), _mm512_mullo_epi32(c.gV, v))),
        _mm512_add_epi32(c.base, _mm512_mullo_epi32(c.bU, u))};
    const __m512i ones = _mm512_set1_epi32(-1);
    for (int k = 0; k < 3; ++k) {
        b.high[k] = _mm512_permutexvar_epi16(c.spreadHigh, terms[k]);
        b.notLow[k] = _mm512_xor_si512(_mm512_permutexvar_epi16(c.spreadLow, terms[k]), ones);
    }
    return b;
}

// Per pixel pair (words): the sums of the levels of the pixels the formula changed, and how
// many it changed; at most 2 rows * 255 in a word.
struct Sums {
    __m512i r, g, b, n;
};

// Where 32 pixels go as BGR24 before and after the formula; null: nowhere.
struct BgrOut {
    uint8_t* before = nullptr;
    uint8_t* after = nullptr;
};

K512 inline void storeBgr(uint8_t* to, __m512i redGreen, __m512i blue, int pixels,
                          const Constants& c) {
    const int bytes = 3 * pixels;
    _mm512_mask_storeu_epi8(to, bytes >= 64 ? ~0ull : (1ull << bytes) - 1,
                            _mm512_permutex2var_epi8(redGreen, c.bgrFirst, blue));
    if (bytes > 64)
        _mm512_mask_storeu_epi8(to + 64, (1ull << (bytes - 64)) - 1,
                                _mm512_permutex2var_epi8(redGreen, c.bgrSecond, blue));
}

// 32 pixels of a row up to their indices into the levels.
struct Row32 {
    __m512i luma, level[3]; // words
    __m512i indexRG;        // bytes, red | green as packed by _mm512_packus_epi16
    __m512i indexB;         // words, clamped to 0..255 when packed
};

template <Saturating kS>
K512 inline Row32 indicesOf(const uint8_t* lumaIn, __mmask32 valid, const Block& b,
                            const Constants& c) {
    Row32 row{};
    row.luma = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(valid, lumaIn));
    const __m512i lumaHigh = _mm512_add_epi16(row.luma, _mm512_mulhi_epu16(row.luma, c.wyFraction));
    const __m512i lumaLow = _mm512_mullo_epi16(row.luma, c.wyFraction);
    for (int k = 0; k < 3; ++k) {
        __m512i v = _mm512_add_epi16(lumaHigh, b.high[k]);
        v = _mm512_mask_add_epi16(v, _mm512_cmpgt_epu16_mask(lumaLow, b.notLow[k]), v, c.one);
        row.level[k] = _mm512_min_epi16(_mm512_max_epi16(v, c.zero), c.k255);
    }
    if constexpr (kS == Saturating::Identity) {
        row.indexRG = _mm512_packus_epi16(row.level[0], row.level[1]);
        row.indexB = row.level[2];
    } else {
        // grey = n / 3 - S(n / 3); each index grey + S(level).
        const __m512i n =
            _mm512_add_epi16(_mm512_add_epi16(row.level[0], row.level[1]), row.level[2]);
        const __m512i third = _mm512_mulhi_epu16(n, c.third);
        const __m512i grey = _mm512_sub_epi16(third, saturation<kS>(third, c));
        row.indexRG = _mm512_packus_epi16(_mm512_adds_epi16(grey, saturation<kS>(row.level[0], c)),
                                          _mm512_adds_epi16(grey, saturation<kS>(row.level[1], c)));
        row.indexB = _mm512_adds_epi16(grey, saturation<kS>(row.level[2], c));
    }
    return row;
}

// The rest of 32 pixels of a row (valid: which), given their looked-up levels (blue in words):
// the new luma stored, the changed pixels' levels added to the sums.
K512 inline void finishRow(const Row32& row, __m512i lookedRG, __m512i b2, uint8_t* lumaOut,
                           __mmask32 valid, int pixels, const Constants& c, Sums& sums,
                           BgrOut bgr) {
    const __m512i r2 = _mm512_unpacklo_epi8(lookedRG, c.zero);
    const __m512i g2 = _mm512_unpackhi_epi8(lookedRG, c.zero);
    const __mmask32 changed = _mm512_cmpneq_epi16_mask(r2, row.level[0]) |
                              _mm512_cmpneq_epi16_mask(g2, row.level[1]) |
                              _mm512_cmpneq_epi16_mask(b2, row.level[2]);
    if (bgr.before) {
        storeBgr(bgr.before, _mm512_packus_epi16(row.level[0], row.level[1]),
                 _mm512_packus_epi16(row.level[2], row.level[2]), pixels, c);
        storeBgr(bgr.after, lookedRG, _mm512_packus_epi16(b2, b2), pixels, c);
    }

    // Luma of the changed pixels as the write-back weighs it: red | green << 16 and
    // blue | 256 << 16 against pairs of weights.
    const __m512i rgLow = _mm512_unpacklo_epi16(r2, g2), rgHigh = _mm512_unpackhi_epi16(r2, g2);
    const __m512i bLow = _mm512_unpacklo_epi16(b2, c.k256);
    const __m512i bHigh = _mm512_unpackhi_epi16(b2, c.k256);
    const __m512i yLow =
        _mm512_srai_epi32(_mm512_dpwssd_epi32(_mm512_madd_epi16(rgLow, c.yRG), bLow, c.yB), kShift);
    const __m512i yHigh = _mm512_srai_epi32(
        _mm512_dpwssd_epi32(_mm512_madd_epi16(rgHigh, c.yRG), bHigh, c.yB), kShift);
    const __m512i newLuma =
        _mm512_mask_mov_epi16(row.luma, changed, _mm512_packs_epi32(yLow, yHigh));
    _mm256_mask_storeu_epi8(lumaOut, valid, _mm512_cvtusepi16_epi8(newLuma));

    sums.r = _mm512_mask_add_epi16(sums.r, changed, sums.r, r2);
    sums.g = _mm512_mask_add_epi16(sums.g, changed, sums.g, g2);
    sums.b = _mm512_mask_add_epi16(sums.b, changed, sums.b, b2);
    sums.n = _mm512_mask_add_epi16(sums.n, changed, sums.n, c.one);
}

// 16 new chroma samples: the changed pixels' shares by their summed levels, the others' by
// the old sample, and the mean rounded as the write-back does.
K512 inline __m128i samplesOf(__m512i old, __m512i unchanged, __m512i pairRG, __m512i pairB,
                              __m512i weightsRG, __m512i weightsB, __m512i half, int shift) {
    const __m512i sum =
        _mm512_add_epi32(_mm512_dpwssd_epi32(_mm512_madd_epi16(pairRG, weightsRG), pairB, weightsB),
                         _mm512_slli_epi32(_mm512_madd_epi16(unchanged, old), kShift));
    return _mm512_cvtusepi32_epi8(_mm512_srai_epi32(
        _mm512_add_epi32(_mm512_max_epi32(sum, _mm512_setzero_si512()), half), shift));
}

template <Saturating kS> K512 void rows(const FormulaPass& p, int cy0, int cy1) {
    const Constants c = constantsOf(p);
    for (int cy = cy0; cy < cy1; ++cy) {
        const int yFrom = cy << p.log2ChromaH;
        const int count = std::min(p.height, (cy + 1) << p.log2ChromaH) - yFrom;
        // Each sample is the mean of 2 * count shares, rounded as the write-back does.
        const int shift = kShift + (count == 2 ? 2 : 1);
        const __m512i half = _mm512_set1_epi32(1 << (shift - 1));
        const __m512i shares = _mm512_set1_epi32(2 * count);
        const uint8_t* cbIn = p.in[1] + qsizetype(cy) * p.inStride[1];
        const uint8_t* crIn = p.in[2] + qsizetype(cy) * p.inStride[2];
        uint8_t* cbOut = p.out[1] + qsizetype(cy) * p.outStride[1];
        uint8_t* crOut = p.out[2] + qsizetype(cy) * p.outStride[2];
        for (int x = 0; x < p.width; x += 32) {
            // The width is a multiple of 16: the last run may be 16 pixels.
            const int pixels = std::min(32, p.width - x);
            const __mmask32 valid = pixels == 32 ? ~0u : 0xffffu;
            const __mmask16 samples = pixels == 32 ? 0xffff : 0xff;
            if (cy + 1 < cy1) {
                // The next chroma row's pixels, a row ahead.
                const int next = (cy + 1) << p.log2ChromaH;
                for (int r = 0; r < count && next + r < p.height; ++r)
                    _mm_prefetch(reinterpret_cast<const char*>(
                                     p.in[0] + qsizetype(next + r) * p.inStride[0] + x),
                                 _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(cbIn + p.inStride[1] + x / 2),
                             _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(crIn + p.inStride[2] + x / 2),
                             _MM_HINT_T0);
            }
            const Block b = blockOf(cbIn + x / 2, crIn + x / 2, samples, c);
            Sums sums{c.zero, c.zero, c.zero, c.zero};
            const auto bgrOf = [&](int y) {
                BgrOut bgr;
                if (p.bgrColumns && x < p.bgrColumns[y].second &&
                    x + pixels > p.bgrColumns[y].first) {
                    bgr.before = p.bgrBefore + qsizetype(y) * p.bgrStride + qsizetype(x) * 3;
                    bgr.after = p.bgrAfter + qsizetype(y) * p.bgrStride + qsizetype(x) * 3;
                }
                return bgr;
            };
            const uint8_t* lumaIn = p.in[0] + qsizetype(yFrom) * p.inStride[0] + x;
            uint8_t* lumaOut = p.out[0] + qsizetype(yFrom) * p.outStride[0] + x;
            const Row32 first = indicesOf<kS>(lumaIn, valid, b, c);
            if (count == 2) {
                // Both rows' blue levels in one look-up.
                const Row32 second = indicesOf<kS>(lumaIn + p.inStride[0], valid, b, c);
                const __m512i blue = lookUp(_mm512_packus_epi16(first.indexB, second.indexB), c);
                finishRow(first, lookUp(first.indexRG, c), _mm512_unpacklo_epi8(blue, c.zero),
                          lumaOut, valid, pixels, c, sums, bgrOf(yFrom));
                finishRow(second, lookUp(second.indexRG, c), _mm512_unpackhi_epi8(blue, c.zero),
                          lumaOut + p.outStride[0], valid, pixels, c, sums, bgrOf(yFrom + 1));
            } else {
                const __m512i blue = lookUp(_mm512_packus_epi16(first.indexB, first.indexB), c);
                finishRow(first, lookUp(first.indexRG, c), _mm512_unpacklo_epi8(blue, c.zero),
                          lumaOut, valid, pixels, c, sums, bgrOf(yFrom));
            }
            // Pixel pairs summed into their sample's dword.
            sums.r = _mm512_madd_epi16(sums.r, c.one);
            sums.g = _mm512_madd_epi16(sums.g, c.one);
            sums.b = _mm512_madd_epi16(sums.b, c.one);
            sums.n = _mm512_madd_epi16(sums.n, c.one);
            // red | green << 16, and blue | (changed * 256) << 16: the offsets' share.
            const __m512i pairRG = _mm512_or_si512(sums.r, _mm512_slli_epi32(sums.g, 16));
            const __m512i pairB = _mm512_or_si512(sums.b, _mm512_slli_epi32(sums.n, 24));
            const __m512i unchanged = _mm512_sub_epi32(shares, sums.n);
            _mm_mask_storeu_epi8(
                cbOut + x / 2, samples,
                samplesOf(b.cb, unchanged, pairRG, pairB, c.cbRG, c.cbB, half, shift));
            _mm_mask_storeu_epi8(
                crOut + x / 2, samples,
                samplesOf(b.cr, unchanged, pairRG, pairB, c.crRG, c.crB, half, shift));
        }
    }
}

#undef K512

} // namespace

bool canRunFormulaKernel(const ColorFormula& formula) {
    // Past kLargestSaturation the grey term n / 3 - S(n / 3) no longer fits a 16-bit word.
    return kernelRuns(kFormulaKernel) && formula.levels &&
           formula.saturation >= -kLargestSaturation && formula.saturation <= kLargestSaturation;
}

void runFormulaKernel(const FormulaPass& pass, int cy0, int cy1) {
    switch (saturatingOf(pass.formula.saturation)) {
    case Saturating::Identity:
        rows<Saturating::Identity>(pass, cy0, cy1);
        break;
    case Saturating::Narrow:
        rows<Saturating::Narrow>(pass, cy0, cy1);
        break;
    case Saturating::Wide:
        rows<Saturating::Wide>(pass, cy0, cy1);
        break;
    case Saturating::Signed:
        rows<Saturating::Signed>(pass, cy0, cy1);
        break;
    }
}

#else

bool canRunFormulaKernel(const ColorFormula&) {
    return false;
}

void runFormulaKernel(const FormulaPass&, int, int) {}

#endif

} // namespace vorlin::media
