/*
 * Writes the hook's changed pixels back into 8-bit planar YUV with SIMD. It has AVX-512 kernels
 * for chroma halved across and AVX2 kernels for every 0-or-1 subsampling; other builds get stubs
 * that report Scalar and write nothing. Each kernel walks chroma rows in runs of 8 or 16 pixels.
 * It compares after and before BGR bytes per pixel, computes Y, Cb and Cr from Planar8's
 * pair-packed 16-bit weights, and keeps the old Y of unchanged pixels. It sums chroma over each
 * block (new for changed pixels, old for the rest) before a rounded divide. writeRowsVector picks
 * the kernel, and vectorKernelLevel reports which one the processor runs.
 */
#include "media/frames/HookWriteBackRows.h"

#include "media/frames/CpuLevel.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12 takes the intrinsics headers' undefined-register idiom for a read of an uninitialised
// value once they are inlined at -O3. Only those headers' lines are exempt; our own code keeps
// the warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
// Set only for x86-64 builds by GCC-compatible compilers; without it the file compiles to the
// Scalar-only stubs at its end.
#define VORLIN_WRITEBACK_AVX2 1
#endif

namespace vorlin::media::writeback {

#ifdef VORLIN_WRITEBACK_AVX2

namespace {

// The extensions of each kernel, for its target attribute and the runtime check.
#define VORLIN_WRITEBACK_AVX2_FEATURES "avx2"
// Each string feeds both its kernels' target attribute and cpuFeatureBits, so the runtime check
// asks for exactly the extensions the kernel was compiled with.
#define VORLIN_WRITEBACK_AVX512_FEATURES "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni"
constexpr CpuKernel kAvx2Kernel{CpuLevel::Avx2, cpuFeatureBits(VORLIN_WRITEBACK_AVX2_FEATURES)};
constexpr CpuKernel kAvx512Kernel{CpuLevel::Avx512,
                                  cpuFeatureBits(VORLIN_WRITEBACK_AVX512_FEATURES)};

// The AVX2 helpers below may use the intrinsics without the whole file being built for AVX2, so
// they must run only where kAvx2Kernel's features exist.
#define AVX2 __attribute__((target(VORLIN_WRITEBACK_AVX2_FEATURES)))

// Byte positions inside 16 loaded bytes: lane 0 holds pixels 0-3 loaded from byte 0, lane 1
// pixels 4-7 loaded from byte 8 (so that nothing past pixel 7 is read).
constexpr int kLaneBase[2] = {0, 4};

// Builds a byte-shuffle control from pick, which maps pixel byte p (the pixel's first byte inside
// its lane) and dword byte k to a source byte, or to -1 to zero it. Example: pickRedGreen at pixel
// 1 of lane 0 (p = 3) gives bytes 5, -1, 4, -1, so the dword is red | green << 16 of that BGR
// pixel.
AVX2 __m256i control(int (*pick)(int pixelByte, int dwordByte)) {
    alignas(32) int8_t bytes[32];
    for (int lane = 0; lane < 2; ++lane)
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k)
                bytes[lane * 16 + i * 4 + k] = int8_t(pick(kLaneBase[lane] + 3 * i, k));
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
}

// BGR order: byte p+2 is red and p+1 green, each put into the low byte of one of the dword's two
// words.
int pickRedGreen(int p, int k) {
    return k == 0 ? p + 2 : k == 2 ? p + 1 : -1;
}
int pickBlue(int p, int k) {
    return k == 0 ? p : -1;
}
// The three equality flags land in bytes 0..2 and byte 3 stays zero, which is the shape allSame
// compares against.
int pickSame(int p, int k) {
    return k < 3 ? p + k : -1;
}

struct Controls {
    __m256i redGreen, blue, same;
};

AVX2 Controls makeControls() {
    // Dwords of red | green << 16, of blue (256 is or-ed in above it), and of the three
    // bytes' equality flags.
    return {control(pickRedGreen), control(pickBlue), control(pickSame)};
}

// Two 16-byte loads at p and p + 8 cover bytes 0..23, exactly pixels 0-7; lane 1's first pixel,
// pixel 4, sits at its byte 4, as kLaneBase records.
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
    int32_t word = 0;
    std::memcpy(&word, p, 4);
    const __m128i doubled =
        _mm_shuffle_epi8(_mm_cvtsi32_si128(word),
                         _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, -1, -1, -1, -1, -1, -1, -1, -1));
    return _mm256_cvtepu8_epi32(doubled);
}

// Eight dwords of 0..255 (clamped) stored as eight bytes.
AVX2 inline void store8Bytes(uint8_t* p, __m256i v) {
    // Both packs saturate within each 128-bit lane, so negatives become 0 and values above 255
    // become 255; each lane's first four bytes then hold its four pixels.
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

// Red and green weights share one dword, and blue and offset/256 share another, to be multiplied
// against red | green << 16 and blue | 256 << 16.
AVX2 Weights16 weightsOf(const int16_t w[4]) {
    return {_mm256_set1_epi32(wordPair(w[0], w[1])), _mm256_set1_epi32(wordPair(w[2], w[3]))};
}

// Each dword becomes red·wR + green·wG + blue·wB + 256·(offset/256): the component in 1/2^kShift
// levels, offset included.
AVX2 inline __m256i weigh(__m256i redGreen, __m256i blue256, const Weights16& w) {
    return _mm256_add_epi32(_mm256_madd_epi16(redGreen, w.redGreen),
                            _mm256_madd_epi16(blue256, w.blueOffset));
}

// SW and SH are the log2 chroma subsampling across and down, 0 or 1 each. Each step covers 8
// pixels and 8 >> SW samples, and each chroma row covers 1 << SH pixel rows.
template <int SW, int SH> AVX2 void rows(const Planar8& p, int x0, int x1, int cy0, int cy1) {
    const Controls ctl = makeControls();
    const Weights16 wy = weightsOf(p.weights[0]);
    const Weights16 wcb = weightsOf(p.weights[1]);
    const Weights16 wcr = weightsOf(p.weights[2]);
    const __m256i k256 = _mm256_set1_epi32(256 << 16);
    const __m256i allSame = _mm256_set1_epi32(0x00ffffff);
    constexpr int kBlockShift = SW + SH;
    // This is half the divisor 2^(kShift + kBlockShift), so the final shift rounds the block's
    // mean to nearest with halves up. For a 2×2 block summing to 462 levels: (462·2^15 + 2^16) >>
    // 17 = 116, which is the mean 115.5 rounded up.
    const __m256i chromaHalf = _mm256_set1_epi32(1 << (kShift + kBlockShift - 1));
    for (int cy = cy0; cy < cy1; ++cy) {
        uint8_t* cbRow = p.plane[1] + qsizetype(cy) * p.linesize[1];
        uint8_t* crRow = p.plane[2] + qsizetype(cy) * p.linesize[2];
        for (int x = x0; x < x1; x += 8) {
            const int cx = x >> SW;
            // Old chroma is scaled to the new values' fixed point, so an unchanged pixel adds its
            // sample's old value to the sum.
            const __m256i oldCb = _mm256_slli_epi32(
                SW ? load4BytesDoubled(cbRow + cx) : load8Bytes(cbRow + cx), kShift);
            const __m256i oldCr = _mm256_slli_epi32(
                SW ? load4BytesDoubled(crRow + cx) : load8Bytes(crRow + cx), kShift);
            __m256i sumCb = _mm256_setzero_si256(), sumCr = _mm256_setzero_si256();
            for (int r = 0; r < (1 << SH); ++r) {
                const int y = (cy << SH) + r;
                const __m256i a = load8Pixels(p.after + y * p.afterStride + x * 3);
                const __m256i b = load8Pixels(p.before + y * p.beforeStride + x * 3);
                // Bytewise equality flags are moved into bytes 0..2 of each pixel's dword; the
                // compare is all ones only when blue, green and red all match.
                const __m256i same = _mm256_cmpeq_epi32(
                    _mm256_shuffle_epi8(_mm256_cmpeq_epi8(a, b), ctl.same), allSame);
                const __m256i rg = _mm256_shuffle_epi8(a, ctl.redGreen);
                const __m256i bk = _mm256_or_si256(_mm256_shuffle_epi8(a, ctl.blue), k256);
                uint8_t* yRow = p.plane[0] + qsizetype(y) * p.linesize[0] + x;
                // srai floors, but Y's offset already holds its rounding half, so this gives the
                // nearest level; store8Bytes clamps it.
                const __m256i newY = _mm256_srai_epi32(weigh(rg, bk, wy), kShift);
                // blendv selects by each byte's top bit; the mask is whole dwords, so an unchanged
                // pixel keeps its stored byte exactly.
                store8Bytes(yRow, _mm256_blendv_epi8(newY, load8Bytes(yRow), same));
                // Changed pixels add their new value and unchanged ones the old sample, so a
                // sample none of whose pixels changed divides back to its own value.
                sumCb =
                    _mm256_add_epi32(sumCb, _mm256_blendv_epi8(weigh(rg, bk, wcb), oldCb, same));
                sumCr =
                    _mm256_add_epi32(sumCr, _mm256_blendv_epi8(weigh(rg, bk, wcr), oldCr, same));
            }
            // hadd adds neighbouring dwords within each lane, giving Cb pairs then Cr pairs; the
            // permute gathers cb0..cb3 into lane 0 and cr0..cr3 into lane 1.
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
                // Without halving across, each pixel column is its own sample, so the sum spans
                // only the 1 << SH rows.
                store8Bytes(cbRow + cx, _mm256_srai_epi32(_mm256_add_epi32(sumCb, chromaHalf),
                                                          kShift + kBlockShift));
                store8Bytes(crRow + cx, _mm256_srai_epi32(_mm256_add_epi32(sumCr, chromaHalf),
                                                          kShift + kBlockShift));
            }
        }
    }
}

#undef AVX2

#define K512 __attribute__((target(VORLIN_WRITEBACK_AVX512_FEATURES)))

// The same for chroma halved across, 16 pixels at a time: each pixel's bytes moved into its
// dword by one byte permute.
struct Controls512 {
    __m512i redGreen, blue, bytes; // byte moves, with the masks below
    __m512i doubled;               // dword moves: samples c0..c7 as c0 c0 c1 c1 .. c7 c7
    __m512i evens, odds;           // dword moves: pixel pairs of Cb, then of Cr
};
// These per-dword masks repeat over all 16 dwords: 0x5 keeps bytes 0 and 2, 0x1 keeps byte 0, and
// 0x7 keeps bytes 0 to 2.
constexpr __mmask64 kRedGreenBytes = 0x5555555555555555ull; // bytes 0 and 2 of each dword
constexpr __mmask64 kBlueBytes = 0x1111111111111111ull;     // byte 0
constexpr __mmask64 kPixelBytes = 0x7777777777777777ull;    // bytes 0 to 2

// Pixel i's BGR bytes start at byte 3i of the load, and its dword is bytes 4i..4i+3. evens takes
// Cb dwords 0, 2, ..., 14, then the same from Cr, since indices from 16 select the second source;
// odds takes the dwords after them.
K512 Controls512 makeControls512() {
    alignas(64) uint8_t rg[64] = {}, b[64] = {}, px[64] = {};
    alignas(64) int32_t doubled[16], evens[16], odds[16];
    for (int i = 0; i < 16; ++i) {
        rg[4 * i] = uint8_t(3 * i + 2);
        rg[4 * i + 2] = uint8_t(3 * i + 1);
        b[4 * i] = uint8_t(3 * i);
        for (int k = 0; k < 3; ++k)
            px[4 * i + k] = uint8_t(3 * i + k);
        doubled[i] = i / 2;
        evens[i] = (i < 8 ? 0 : 16) + 2 * (i % 8);
        odds[i] = evens[i] + 1;
    }
    return {_mm512_load_si512(rg),      _mm512_load_si512(b),     _mm512_load_si512(px),
            _mm512_load_si512(doubled), _mm512_load_si512(evens), _mm512_load_si512(odds)};
}

struct WeightPairs {
    __m512i redGreen, blueOffset;
};

K512 WeightPairs pairsOf(const int16_t w[4]) {
    return {_mm512_set1_epi32(wordPair(w[0], w[1])), _mm512_set1_epi32(wordPair(w[2], w[3]))};
}

K512 inline __m512i weigh512(__m512i redGreen, __m512i blue256, const WeightPairs& w) {
    // dpwssd adds blue·wB + 256·(offset/256) onto the red and green products, the same sum weigh
    // computes.
    return _mm512_dpwssd_epi32(_mm512_madd_epi16(redGreen, w.redGreen), blue256, w.blueOffset);
}

// Used only for chroma halved across: 16 pixels, 48 BGR bytes, fit one 512-bit register, and one
// byte permute per value places them. SH says whether chroma is also halved down.
template <int SH> K512 void rowsHalvedAcross(const Planar8& p, int x0, int x1, int cy0, int cy1) {
    const Controls512 ctl = makeControls512();
    const WeightPairs wy = pairsOf(p.weights[0]);
    const WeightPairs wcb = pairsOf(p.weights[1]);
    const WeightPairs wcr = pairsOf(p.weights[2]);
    const __m512i k256 = _mm512_set1_epi32(256 << 16);
    const __m512i zero = _mm512_setzero_si512();
    constexpr int kBlockShift = 1 + SH;
    const __m512i chromaHalf = _mm512_set1_epi32(1 << (kShift + kBlockShift - 1));
    for (int cy = cy0; cy < cy1; ++cy) {
        uint8_t* cbRow = p.plane[1] + qsizetype(cy) * p.linesize[1];
        uint8_t* crRow = p.plane[2] + qsizetype(cy) * p.linesize[2];
        if (cy + 1 < cy1) {
            // The picture's next rows are fetched ahead: the colour pass over the whole frame
            // has pushed the box's rows out of the nearer caches.
            for (int r = 0; r < (1 << SH); ++r)
                for (int x = x0; x < x1; x += 64)
                    _mm_prefetch(
                        reinterpret_cast<const char*>(
                            p.plane[0] + qsizetype(((cy + 1) << SH) + r) * p.linesize[0] + x),
                        _MM_HINT_T0);
            for (int cx = x0 >> 1; cx < x1 >> 1; cx += 64) {
                _mm_prefetch(reinterpret_cast<const char*>(cbRow + p.linesize[1] + cx),
                             _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(crRow + p.linesize[2] + cx),
                             _MM_HINT_T0);
            }
        }
        for (int x = x0; x < x1; x += 16) {
            // x1 - x0 is a multiple of 8: the last run may be 8 pixels.
            const bool whole = x1 - x >= 16;
            // A whole run is 16 pixels: 48 BGR bytes, 16 Y bytes and 8 samples; a last run of 8
            // halves each. Masked-off bytes load as zero in both pictures, so those pixels count
            // as unchanged and are never stored.
            const __mmask64 bytes = whole ? (1ull << 48) - 1 : (1ull << 24) - 1;
            const __mmask16 pixels = whole ? 0xffff : 0xff;
            const __mmask16 samples = whole ? 0xff : 0xf;
            const int cx = x >> 1;
            const __m512i oldCb = _mm512_slli_epi32(
                _mm512_permutexvar_epi32(
                    ctl.doubled, _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(samples, cbRow + cx))),
                kShift);
            const __m512i oldCr = _mm512_slli_epi32(
                _mm512_permutexvar_epi32(
                    ctl.doubled, _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(samples, crRow + cx))),
                kShift);
            __m512i sumCb = zero, sumCr = zero;
            for (int r = 0; r < (1 << SH); ++r) {
                const int y = (cy << SH) + r;
                const __m512i a =
                    _mm512_maskz_loadu_epi8(bytes, p.after + y * p.afterStride + x * 3);
                const __m512i b =
                    _mm512_maskz_loadu_epi8(bytes, p.before + y * p.beforeStride + x * 3);
                // xor is nonzero where bytes differ; moving each pixel's three bytes into its
                // dword, with byte 3 zeroed, lets one test give one bit per changed pixel.
                const __m512i differ =
                    _mm512_maskz_permutexvar_epi8(kPixelBytes, ctl.bytes, _mm512_xor_si512(a, b));
                const __mmask16 changed = _mm512_test_epi32_mask(differ, differ);
                const __m512i rg = _mm512_maskz_permutexvar_epi8(kRedGreenBytes, ctl.redGreen, a);
                // Bytes outside kBlueBytes are taken from k256, so each dword is blue | 256 << 16.
                const __m512i bk = _mm512_mask_permutexvar_epi8(k256, kBlueBytes, ctl.blue, a);
                uint8_t* yRow = p.plane[0] + qsizetype(y) * p.linesize[0] + x;
                const __m512i oldY = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(pixels, yRow));
                const __m512i newY = _mm512_srai_epi32(weigh512(rg, bk, wy), kShift);
                // The unsigned saturating store would turn a negative value into 255, so the max
                // with zero first makes it 0.
                _mm512_mask_cvtusepi32_storeu_epi8(
                    yRow, pixels,
                    _mm512_max_epi32(_mm512_mask_mov_epi32(oldY, changed, newY), zero));
                sumCb = _mm512_add_epi32(
                    sumCb, _mm512_mask_mov_epi32(oldCb, changed, weigh512(rg, bk, wcb)));
                sumCr = _mm512_add_epi32(
                    sumCr, _mm512_mask_mov_epi32(oldCr, changed, weigh512(rg, bk, wcr)));
            }
            // Pairs of pixels into their samples: cb0..cb7 | cr0..cr7.
            const __m512i pairs =
                _mm512_add_epi32(_mm512_permutex2var_epi32(sumCb, ctl.evens, sumCr),
                                 _mm512_permutex2var_epi32(sumCb, ctl.odds, sumCr));
            // Negatives are clamped the same way as Y. v then holds cb0..cb7 in bytes 0..7 and
            // cr0..cr7 in bytes 8..15.
            const __m128i v = _mm512_cvtusepi32_epi8(_mm512_max_epi32(
                _mm512_srai_epi32(_mm512_add_epi32(pairs, chromaHalf), kShift + kBlockShift),
                zero));
            _mm_mask_storeu_epi8(cbRow + cx, samples, v);
            _mm_mask_storeu_epi8(crRow + cx, samples, _mm_srli_si128(v, 8));
        }
    }
}

#undef K512

} // namespace

CpuLevel vectorKernelLevel() {
    if (kernelRuns(kAvx512Kernel))
        return CpuLevel::Avx512;
    if (kernelRuns(kAvx2Kernel))
        return CpuLevel::Avx2;
    return CpuLevel::Scalar;
}

void writeRowsVector(const Planar8& p, int x0, int x1, int cy0, int cy1) {
    // AVX-512 has only the halved-across kernel; every other layout, and halved across without
    // AVX-512, takes the AVX2 kernels.
    if (p.log2ChromaW == 1 && vectorKernelLevel() == CpuLevel::Avx512) {
        if (p.log2ChromaH)
            rowsHalvedAcross<1>(p, x0, x1, cy0, cy1);
        else
            rowsHalvedAcross<0>(p, x0, x1, cy0, cy1);
        return;
    }
    // Case 0 is full chroma, 1 halved down only, 2 halved across only, and 3 both; default takes
    // case 3.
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

CpuLevel vectorKernelLevel() {
    return CpuLevel::Scalar;
}

// No vector kernel is built here, so this leaves the picture unchanged.
void writeRowsVector(const Planar8&, int, int, int, int) {}

#endif

} // namespace vorlin::media::writeback
