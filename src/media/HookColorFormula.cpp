#include "media/HookColorFormula.h"

#include "media/HookWriteBackRows.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12 takes the headers' undefined-register idiom for a read of an uninitialised value once
// the intrinsics are inlined at -O3.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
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

int64_t saturated(int64_t m, int64_t saturation) {
    return ((m + 1) * saturation) >> 8;
}

} // namespace

bool formulaGivesTable(const ColorFormula& formula, const uint8_t* table, bool perPixel) {
    if (!formula.levels || !table)
        return false;
    const int64_t s = formula.saturation;
    if (!perPixel) {
        // Each byte on its own: S(v) = v + 1 and the grey term -1 leave the index at v.
        return s == 256 && std::equal(table, table + 256, formula.levels);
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

#define K512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

using writeback::kShift;

K512 inline __m512i pair16(int16_t lo, int16_t hi) {
    return _mm512_set1_epi32(int32_t(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16));
}

struct Constants {
    __m512i wy, base, rV, gU, gV, bU;
    __m512i third, sat16, sat;
    __m512i levels[4];
    __m512i yRG, yB, cbRG, cbB, crRG, crB;
    __m512i k256, k128, k255, zero;
    // Byte moves: the low bytes of two registers of dwords into bytes 0-31 of one, of a third
    // into bytes 32-47; and back, bytes 0-15 and 16-31 into bytes 0 and 2 of each dword
    // (red | green << 16), bytes 32-47 into byte 0 (blue).
    __m512i packTwo, packThird, unpackRedGreen, unpackBlue;
    // Bytes 0-15 (red), 16-31 (green), 32-47 (blue) as 16 BGR24 pixels.
    __m512i toBgr;
};

K512 Constants constantsOf(const FormulaPass& p) {
    Constants c;
    c.wy = _mm512_set1_epi32(p.wy);
    c.base = _mm512_set1_epi32(p.base);
    c.rV = _mm512_set1_epi32(p.rV);
    c.gU = _mm512_set1_epi32(p.gU);
    c.gV = _mm512_set1_epi32(p.gV);
    c.bU = _mm512_set1_epi32(p.bU);
    c.third = _mm512_set1_epi32(21846);
    c.sat16 = pair16(int16_t(p.formula.saturation), 0);
    c.sat = _mm512_set1_epi32(p.formula.saturation);
    for (int i = 0; i < 4; ++i)
        c.levels[i] = _mm512_loadu_si512(p.formula.levels + 64 * i);
    c.yRG = pair16(p.y[0], p.y[1]);
    c.yB = pair16(p.y[2], p.y[3]);
    c.cbRG = pair16(p.cb[0], p.cb[1]);
    c.cbB = pair16(p.cb[2], p.cb[3]);
    c.crRG = pair16(p.cr[0], p.cr[1]);
    c.crB = pair16(p.cr[2], p.cr[3]);
    c.k256 = _mm512_set1_epi32(256 << 16);
    c.k128 = _mm512_set1_epi32(128);
    c.k255 = _mm512_set1_epi32(255);
    c.zero = _mm512_setzero_si512();
    alignas(64) uint8_t two[64], third[64], redGreen[64], blue[64], bgr[64];
    for (int j = 0; j < 64; ++j) {
        const int channel = j % 3;
        bgr[j] = uint8_t(j < 48 ? (channel == 0 ? 32 : channel == 1 ? 16 : 0) + j / 3 : 0);
        two[j] = uint8_t(j < 16 ? 4 * j : 64 + 4 * (j - 16));
        third[j] = uint8_t(j < 32 ? j : 64 + 4 * (j - 32));
        const int pixel = j / 4, at = j % 4;
        redGreen[j] = uint8_t(at == 0 ? pixel : 16 + pixel);
        blue[j] = uint8_t(32 + pixel);
    }
    c.packTwo = _mm512_load_si512(two);
    c.packThird = _mm512_load_si512(third);
    c.unpackRedGreen = _mm512_load_si512(redGreen);
    c.unpackBlue = _mm512_load_si512(blue);
    c.toBgr = _mm512_load_si512(bgr);
    return c;
}

// S(m) of 16 levels: (m * s + s) >> 8, m in the low word of each dword.
K512 inline __m512i saturation(__m512i m, const Constants& c) {
    return _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(m, c.sat16), c.sat), 8);
}

K512 inline __m512i level(__m512i v) {
    return _mm512_min_epi32(_mm512_max_epi32(_mm512_srai_epi32(v, 16), _mm512_setzero_si512()),
                            _mm512_set1_epi32(255));
}

// The formula's index of 16 levels, clamped to 0..255.
K512 inline __m512i indexOf(__m512i grey, __m512i v, const Constants& c) {
    const __m512i t = _mm512_add_epi32(grey, saturation(v, c));
    return _mm512_min_epi32(_mm512_max_epi32(t, c.zero), c.k255);
}

// One chroma block row of 16 pixels per pixel row: the chroma terms of its levels and its old
// chroma samples are shared by the pixel rows.
struct Block {
    __m512i tr, tg, tb, oldCb, oldCr;
};

K512 inline Block blockOf(const uint8_t* cb8, const uint8_t* cr8, const Constants& c) {
    const __m128i cbBytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb8));
    const __m128i crBytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr8));
    const __m512i cb = _mm512_cvtepu8_epi32(_mm_unpacklo_epi8(cbBytes, cbBytes));
    const __m512i cr = _mm512_cvtepu8_epi32(_mm_unpacklo_epi8(crBytes, crBytes));
    const __m512i u = _mm512_sub_epi32(cb, c.k128), v = _mm512_sub_epi32(cr, c.k128);
    Block b;
    b.tr = _mm512_add_epi32(c.base, _mm512_mullo_epi32(c.rV, v));
    b.tg = _mm512_add_epi32(
        c.base, _mm512_add_epi32(_mm512_mullo_epi32(c.gU, u), _mm512_mullo_epi32(c.gV, v)));
    b.tb = _mm512_add_epi32(c.base, _mm512_mullo_epi32(c.bU, u));
    b.oldCb = _mm512_slli_epi32(cb, kShift);
    b.oldCr = _mm512_slli_epi32(cr, kShift);
    return b;
}

// 16 pixels of a row: the new luma stored, each pixel's share of its chroma added to the sums.
// Where 16 pixels go as BGR24 before and after the formula; null: nowhere.
struct BgrOut {
    uint8_t* before = nullptr;
    uint8_t* after = nullptr;
};

K512 inline void pixels16(const uint8_t* lumaIn, uint8_t* lumaOut, const Block& b,
                          const Constants& c, __m512i& sumCb, __m512i& sumCr, BgrOut bgr) {
    const __m512i luma =
        _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lumaIn)));
    const __m512i yv = _mm512_mullo_epi32(c.wy, luma);
    const __m512i r = level(_mm512_add_epi32(yv, b.tr));
    const __m512i g = level(_mm512_add_epi32(yv, b.tg));
    const __m512i bl = level(_mm512_add_epi32(yv, b.tb));

    // grey = n / 3 - S(n / 3)
    const __m512i n = _mm512_add_epi32(_mm512_add_epi32(r, g), bl);
    const __m512i third = _mm512_srli_epi32(_mm512_madd_epi16(n, c.third), 16);
    const __m512i grey = _mm512_sub_epi32(third, saturation(third, c));
    const __m512i index = _mm512_permutex2var_epi8(
        _mm512_permutex2var_epi8(indexOf(grey, r, c), c.packTwo, indexOf(grey, g, c)), c.packThird,
        indexOf(grey, bl, c));
    // Levels 0..127 from the first two registers, 128..255 from the other two.
    const __m512i low = _mm512_permutex2var_epi8(c.levels[0], index, c.levels[1]);
    const __m512i high = _mm512_permutex2var_epi8(c.levels[2], index, c.levels[3]);
    const __m512i looked = _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
    if (bgr.before) {
        constexpr __mmask64 k48 = (1ull << 48) - 1;
        const __m512i levels =
            _mm512_permutex2var_epi8(_mm512_permutex2var_epi8(r, c.packTwo, g), c.packThird, bl);
        _mm512_mask_storeu_epi8(bgr.before, k48, _mm512_permutexvar_epi8(c.toBgr, levels));
        _mm512_mask_storeu_epi8(bgr.after, k48, _mm512_permutexvar_epi8(c.toBgr, looked));
    }
    // As the write-back weighs them: red | green << 16, and blue | 256 << 16.
    const __m512i rg =
        _mm512_maskz_permutexvar_epi8(0x5555555555555555ull, c.unpackRedGreen, looked);
    const __m512i b256 =
        _mm512_mask_permutexvar_epi8(c.k256, 0x1111111111111111ull, c.unpackBlue, looked);
    const __mmask16 changed =
        _mm512_cmpneq_epi32_mask(rg, _mm512_or_si512(r, _mm512_slli_epi32(g, 16))) |
        _mm512_cmpneq_epi32_mask(b256, _mm512_or_si512(bl, c.k256));
    const __m512i newY = _mm512_srai_epi32(
        _mm512_add_epi32(_mm512_madd_epi16(rg, c.yRG), _mm512_madd_epi16(b256, c.yB)), kShift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaOut),
                     _mm512_cvtusepi32_epi8(_mm512_mask_mov_epi32(luma, changed, newY)));
    const __m512i newCb =
        _mm512_add_epi32(_mm512_madd_epi16(rg, c.cbRG), _mm512_madd_epi16(b256, c.cbB));
    const __m512i newCr =
        _mm512_add_epi32(_mm512_madd_epi16(rg, c.crRG), _mm512_madd_epi16(b256, c.crB));
    sumCb = _mm512_add_epi32(sumCb, _mm512_mask_mov_epi32(b.oldCb, changed, newCb));
    sumCr = _mm512_add_epi32(sumCr, _mm512_mask_mov_epi32(b.oldCr, changed, newCr));
}

K512 void rows(const FormulaPass& p, int cy0, int cy1) {
    const Constants c = constantsOf(p);
    // Lanes 0-7: sums of pixel pairs of Cb; 8-15: of Cr.
    const __m512i evens =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds =
        _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    for (int cy = cy0; cy < cy1; ++cy) {
        const int yFrom = cy << p.log2ChromaH;
        const int count = std::min(p.height, (cy + 1) << p.log2ChromaH) - yFrom;
        // Each sample is the mean of 2 * count shares, rounded as the write-back does.
        const int shift = kShift + (count == 2 ? 2 : 1);
        const __m512i half = _mm512_set1_epi32(1 << (shift - 1));
        const uint8_t* cbIn = p.in[1] + qsizetype(cy) * p.inStride[1];
        const uint8_t* crIn = p.in[2] + qsizetype(cy) * p.inStride[2];
        uint8_t* cbOut = p.out[1] + qsizetype(cy) * p.outStride[1];
        uint8_t* crOut = p.out[2] + qsizetype(cy) * p.outStride[2];
        for (int x = 0; x < p.width; x += 16) {
            const Block b = blockOf(cbIn + x / 2, crIn + x / 2, c);
            __m512i sumCb = c.zero, sumCr = c.zero;
            for (int r = 0; r < count; ++r) {
                const int y = yFrom + r;
                BgrOut bgr;
                if (p.bgrColumns && x < p.bgrColumns[y].second && x + 16 > p.bgrColumns[y].first) {
                    bgr.before = p.bgrBefore + qsizetype(y) * p.bgrStride + qsizetype(x) * 3;
                    bgr.after = p.bgrAfter + qsizetype(y) * p.bgrStride + qsizetype(x) * 3;
                }
                pixels16(p.in[0] + qsizetype(y) * p.inStride[0] + x,
                         p.out[0] + qsizetype(y) * p.outStride[0] + x, b, c, sumCb, sumCr, bgr);
            }
            const __m512i sums = _mm512_add_epi32(_mm512_permutex2var_epi32(sumCb, evens, sumCr),
                                                  _mm512_permutex2var_epi32(sumCb, odds, sumCr));
            const __m128i samples = _mm512_cvtusepi32_epi8(
                _mm512_srai_epi32(_mm512_add_epi32(_mm512_max_epi32(sums, c.zero), half), shift));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cbOut + x / 2), samples);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(crOut + x / 2), _mm_srli_si128(samples, 8));
        }
    }
}

#undef K512

} // namespace

bool canRunFormulaKernel(const ColorFormula& formula) {
    static const bool have =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
    // The saturation is multiplied as a signed 16-bit word.
    return have && formula.levels && formula.saturation >= INT16_MIN &&
           formula.saturation <= INT16_MAX;
}

void runFormulaKernel(const FormulaPass& pass, int cy0, int cy1) {
    rows(pass, cy0, cy1);
}

#else

bool canRunFormulaKernel(const ColorFormula&) {
    return false;
}

void runFormulaKernel(const FormulaPass&, int, int) {}

#endif

} // namespace vorlin::media
