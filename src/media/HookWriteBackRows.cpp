/*
 * Writes an edited picture of packed 3-byte pixels back into 8-bit planar Y, Cb and Cr planes with
 * AVX2, eight pixels at a time. writeRowsVector picks a rows<SW,SH> instantiation from the chroma
 * subsampling. For each chroma row and each run of eight pixels, rows reads the after and before
 * pictures of every luma row sharing that chroma row and recomputes Y from p.weights[0], keeping
 * the old Y where all three bytes match. It then averages each chroma block, with unchanged pixels
 * contributing their old sample. Builds without AVX2 get stubs, and haveVectorKernel says whether
 * the vector path can run.
 */
#include "media/HookWriteBackRows.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Only for x86-64 with GCC-compatible compilers; each kernel is compiled for AVX2 through the
// target attribute, and the CPU is checked at run time.
#define VORLIN_WRITEBACK_AVX2 1
#endif

namespace vorlin::media::writeback {

#ifdef VORLIN_WRITEBACK_AVX2

namespace {

#define AVX2 __attribute__((target("avx2")))

// Byte positions inside 16 loaded bytes: lane 0 holds pixels 0-3 loaded from byte 0, lane 1
// pixels 4-7 loaded from byte 8 (so that nothing past pixel 7 is read).
constexpr int kLaneBase[2] = {0, 4};

// Builds a _mm256_shuffle_epi8 mask: for pixel i of a lane and byte k of its dword, pick names the
// source byte within that lane, or -1 to zero it. For example, pixel 5 (lane 1, i = 1) starts at
// byte 4 + 3 = 7 of the load from p + 8, which is byte 15 of the row.
AVX2 __m256i control(int (*pick)(int pixelByte, int dwordByte)) {
    alignas(32) int8_t bytes[32];
    for (int lane = 0; lane < 2; ++lane)
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k)
                bytes[lane * 16 + i * 4 + k] = int8_t(pick(kLaneBase[lane] + 3 * i, k));
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
}

int pickRedGreen(int p, int k) {
    // Low word takes byte p + 2 and high word byte p + 1, ready for madd against (weights[0],
    // weights[1]).
    return k == 0 ? p + 2 : k == 2 ? p + 1 : -1;
}
int pickBlue(int p, int k) {
    return k == 0 ? p : -1;
}
int pickSame(int p, int k) {
    // Byte 3 is zeroed, so the shuffled flags equal 0x00ffffff exactly when all three bytes match.
    return k < 3 ? p + k : -1;
}

struct Controls {
    __m256i redGreen, blue, same;
};

AVX2 Controls makeControls() {
    Controls c;
    // Dwords of red | green << 16, of blue (256 is or-ed in above it), and of the three
    // bytes' equality flags.
    c.redGreen = control(pickRedGreen);
    c.blue = control(pickBlue);
    c.same = control(pickSame);
    return c;
}

AVX2 inline __m256i load8Pixels(const uint8_t* p) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
}

AVX2 inline __m256i load8Bytes(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Chroma bytes c0..c3 as the eight pixels' dwords c0 c0 c1 c1 c2 c2 c3 c3.
AVX2 inline __m256i load4BytesDoubled(const uint8_t* p) {
    int32_t word;
    std::memcpy(&word, p, 4);
    const __m128i doubled =
        _mm_shuffle_epi8(_mm_cvtsi32_si128(word),
                         _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, -1, -1, -1, -1, -1, -1, -1, -1));
    return _mm256_cvtepu8_epi32(doubled);
}

// Eight dwords of 0..255 (clamped) stored as eight bytes.
AVX2 inline void store8Bytes(uint8_t* p, __m256i v) {
    // Packing works per 128-bit lane, so the low four bytes of each lane hold pixels 0-3 and 4-7
    // respectively.
    const __m256i words = _mm256_packus_epi32(v, v);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const int32_t lo = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
    const int32_t hi = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
    std::memcpy(p, &lo, 4);
    std::memcpy(p + 4, &hi, 4);
}

struct Weights16 {
    __m256i redGreen, blueOffset;
};

AVX2 inline __m256i wordPair(int16_t lo, int16_t hi) {
    return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16));
}

AVX2 Weights16 weightsOf(const int16_t w[4]) {
    return {wordPair(w[0], w[1]), wordPair(w[2], w[3])};
}

// Per pixel: w[0]·byte(p+2) + w[1]·byte(p+1) + w[2]·byte(p) + w[3]·256, with kShift fractional
// bits that the callers shift away.
AVX2 inline __m256i weigh(__m256i redGreen, __m256i blue256, const Weights16& w) {
    return _mm256_add_epi32(_mm256_madd_epi16(redGreen, w.redGreen),
                            _mm256_madd_epi16(blue256, w.blueOffset));
}

template <int SW, int SH> AVX2 void rows(const Planar8& p, int x0, int x1, int cy0, int cy1) {
    const Controls ctl = makeControls();
    const Weights16 wy = weightsOf(p.weights[0]);
    const Weights16 wcb = weightsOf(p.weights[1]);
    const Weights16 wcr = weightsOf(p.weights[2]);
    // 256 in each high word lets w[3] act as a constant offset in weigh.
    const __m256i k256 = _mm256_set1_epi32(256 << 16);
    const __m256i allSame = _mm256_set1_epi32(0x00ffffff);
    constexpr int kBlockShift = SW + SH;
    // Half the divisor 2^(kShift + kBlockShift), added before the shift so the block mean rounds
    // to nearest. For example, a 2x2 block of unchanged pixels with Cb 100 sums to 400·2^kShift,
    // and (400·2^kShift + 2^(kShift+1)) >> (kShift + 2) gives 100 again.
    const __m256i chromaHalf = _mm256_set1_epi32(1 << (kShift + kBlockShift - 1));
    for (int cy = cy0; cy < cy1; ++cy) {
        uint8_t* cbRow = p.plane[1] + qsizetype(cy) * p.linesize[1];
        uint8_t* crRow = p.plane[2] + qsizetype(cy) * p.linesize[2];
        for (int x = x0; x < x1; x += 8) {
            const int cx = x >> SW;
            // Old samples are scaled by 2^kShift so an unchanged pixel adds exactly its old value
            // to the block sum.
            const __m256i oldCb = _mm256_slli_epi32(
                SW ? load4BytesDoubled(cbRow + cx) : load8Bytes(cbRow + cx), kShift);
            const __m256i oldCr = _mm256_slli_epi32(
                SW ? load4BytesDoubled(crRow + cx) : load8Bytes(crRow + cx), kShift);
            __m256i sumCb = _mm256_setzero_si256(), sumCr = _mm256_setzero_si256();
            for (int r = 0; r < (1 << SH); ++r) {
                const int y = (cy << SH) + r;
                const __m256i a = load8Pixels(p.after + y * p.afterStride + x * 3);
                const __m256i b = load8Pixels(p.before + y * p.beforeStride + x * 3);
                // All ones for a pixel whose three bytes are equal in both pictures; blendv then
                // keeps its old Y and old chroma, so untouched pixels are not recomputed.
                const __m256i same = _mm256_cmpeq_epi32(
                    _mm256_shuffle_epi8(_mm256_cmpeq_epi8(a, b), ctl.same), allSame);
                const __m256i rg = _mm256_shuffle_epi8(a, ctl.redGreen);
                const __m256i bk = _mm256_or_si256(_mm256_shuffle_epi8(a, ctl.blue), k256);
                uint8_t* yRow = p.plane[0] + qsizetype(y) * p.linesize[0] + x;
                const __m256i newY = _mm256_srai_epi32(weigh(rg, bk, wy), kShift);
                store8Bytes(yRow, _mm256_blendv_epi8(newY, load8Bytes(yRow), same));
                sumCb =
                    _mm256_add_epi32(sumCb, _mm256_blendv_epi8(weigh(rg, bk, wcb), oldCb, same));
                sumCr =
                    _mm256_add_epi32(sumCr, _mm256_blendv_epi8(weigh(rg, bk, wcr), oldCr, same));
            }
            // hadd adds neighbouring pixels within each lane (Cb pairs, then Cr pairs), and the
            // permute gathers the four Cb sums into dwords 0-3 and the four Cr sums into dwords
            // 4-7.
            if constexpr (SW == 1) {
                // Pairs of pixels into their samples: cb0..cb3 | cr0..cr3.
                const __m256i pairs = _mm256_permutevar8x32_epi32(
                    _mm256_hadd_epi32(sumCb, sumCr), _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
                const __m256i v =
                    _mm256_srai_epi32(_mm256_add_epi32(pairs, chromaHalf), kShift + kBlockShift);
                const __m256i words = _mm256_packus_epi32(v, v);
                const __m256i bytes = _mm256_packus_epi16(words, words);
                const int32_t cb = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
                const int32_t cr = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
                std::memcpy(cbRow + cx, &cb, 4);
                std::memcpy(crRow + cx, &cr, 4);
            } else {
                store8Bytes(cbRow + cx, _mm256_srai_epi32(_mm256_add_epi32(sumCb, chromaHalf),
                                                          kShift + kBlockShift));
                store8Bytes(crRow + cx, _mm256_srai_epi32(_mm256_add_epi32(sumCr, chromaHalf),
                                                          kShift + kBlockShift));
            }
        }
    }
}

#undef AVX2

} // namespace

bool haveVectorKernel() {
    // Checked on the first call only; later calls return the stored answer.
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

void writeRowsVector(const Planar8& p, int x0, int x1, int cy0, int cy1) {
    // Key = 2·log2ChromaW + log2ChromaH: 0 means no subsampling, 1 vertical only, 2 horizontal
    // only; any other value runs the 2x2 kernel.
    switch (p.log2ChromaW * 2 + p.log2ChromaH) {
    case 0:
        rows<0, 0>(p, x0, x1, cy0, cy1);
        break;
    case 1:
        rows<0, 1>(p, x0, x1, cy0, cy1);
        break;
    case 2:
        rows<1, 0>(p, x0, x1, cy0, cy1);
        break;
    default:
        rows<1, 1>(p, x0, x1, cy0, cy1);
        break;
    }
}

#else

bool haveVectorKernel() {
    return false;
}

// Writes nothing; haveVectorKernel is false in this build.
void writeRowsVector(const Planar8&, int, int, int, int) {}

#endif

} // namespace vorlin::media::writeback
