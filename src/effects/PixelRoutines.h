#pragma once

#include <QImage>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Pixel routines of the picture effects and the watermark blend. They work in place on 24-bit
// images (QImage::Format_BGR888 or Format_RGB888) through their scan lines; an image of any
// other format is first converted to Format_BGR888 (which detaches it from shared data). The
// image stays owned by the caller. The colour routines treat the three bytes of a pixel
// alike, so their byte order does not matter; the blend takes the overlay's colours by name.

namespace vorlin::effects {

// Colour adjustment: brightness (gain in 256ths), contrast (slope of the tone curve around
// level 170, -100..100) and saturation (distance from the pixel's grey level, in 256ths).
// 256, 0, 256 leave every pixel unchanged; so does the neutral triple 255, 0, 255 only because
// callers skip the pass for it.
void AdjustColors(QImage& bitmap, int32_t brightness, int32_t contrast, int32_t saturation);

// Exponential lift (exposure > 0) or darkening (< 0) of every level; level 255 never moves.
void AdjustExposure(QImage& bitmap, float exposure);

// Blends overlay into frame with the overlay's top-left corner at frame pixel (x, y):
// component = ((256 - alpha) * frame + alpha * overlay) >> 8. Only the part of the overlay
// that lies inside the frame is drawn, at any position including negative ones; alpha is
// limited to 0..255. The overlay may have any format (it is read as opaque RGB).
void BlendBitmap(QImage& frame, const QImage& overlay, int32_t x, int32_t y, int32_t alpha);

// --- building blocks, for callers that run the passes on many frames ---

// Tone curve of the contrast value (index: level, value: level).
std::array<uint8_t, 256> ToneCurve(int32_t contrast);
// Per-level table of the exposure pass.
std::array<uint8_t, 256> ExposureTable(float exposure);

// A colour pass and/or an exposure pass precomputed into one lookup: the new value of a byte
// depends only on the byte and on the sum of its pixel's three bytes. Applying it gives
// exactly AdjustColors followed by AdjustExposure. Build once, apply to many frames.
class ColorTransform {
public:
    // The identity (apply() does nothing).
    ColorTransform() = default;
    static ColorTransform Colors(int32_t brightness, int32_t contrast, int32_t saturation);
    static ColorTransform Exposure(float exposure);
    static ColorTransform ColorsThenExposure(int32_t brightness, int32_t contrast,
                                             int32_t saturation, float exposure);

    bool isIdentity() const { return kind_ == Kind::Identity; }
    // The lookup itself, shared and never changed: 256 entries (a byte's new value) or
    // 766 * 256 (row: the sum of the pixel's three bytes); null for the identity.
    std::shared_ptr<const std::vector<uint8_t>> table() const { return table_; }
    // The formula the table comes from: byte v of a pixel whose bytes sum to n becomes
    // levels[clamp(n / 3 - S(n / 3) + S(v), 0, 255)], S(m) = ((m + 1) * saturation) >> 8
    // (255 or 256 for a table of 256 entries). Null levels for the identity.
    std::shared_ptr<const std::array<uint8_t, 256>> levels() const { return levels_; }
    int32_t saturation() const { return saturation_; }
    void apply(QImage& bitmap) const;
    // The same pass into a new image, leaving `source` alone: one pass over the pixels where
    // changing a shared or read-only picture in place would first copy it whole.
    QImage applied(const QImage& source) const;

private:
    void run(const QImage& from, QImage& to) const;

    enum class Kind { Identity, PerByte, PerPixel };
    Kind kind_ = Kind::Identity;
    // PerByte: 256 entries. PerPixel: 766 rows of 256 entries, row = sum of the pixel's bytes.
    std::shared_ptr<std::vector<uint8_t>> table_;
    std::shared_ptr<const std::array<uint8_t, 256>> levels_;
    int32_t saturation_ = 256;
};

// Rounds to the nearest integer, halves to the even neighbour.
double RoundHalfEven(double value);

} // namespace vorlin::effects
