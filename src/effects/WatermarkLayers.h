#pragma once

#include "model/JobRecord.h"

#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

// What the watermark editor needs besides its widgets: the texts of its time fields and
// caption, and the pictures of its item layers, drawn exactly as the conversion draws them.

namespace vorlin::effects {

// Whole seconds as h:mm:ss ("0:00:00", "1:02:05", "10:00:00"); negative values count as 0.
QString FormatSeconds(int32_t seconds);

// Microseconds as "hh:mm:ss.zzz" (3 723 456 789 gives "01:02:03.456"), truncating.
QString LongTimeText(int64_t us);

// The editor's title for a source path: "Water Mark  " + the path, or for a path of 56
// characters or more its first 50 characters + ".." + its extension + "  ".
QString WaterMarkCaption(const QString& sourcePath);

// Size of the box a text item needs for its one line in its font: the advance width and the
// line height, in source pixels. Empty for an empty text.
QSize TextBoxSize(const QString& text, const TWmFont& font);

// The layer of a text item: its box (TextWidth x TextHeight) with the letters drawn as the
// conversion draws them, premultiplied ARGB. A filled box is opaque in BackColor; otherwise
// only the letters cover it. The item's opacity is not applied (the layer carries it).
// A null image for an empty text or an empty box.
QImage TextLayerImage(const TWmRec& item);

// The pictures the editor accepts and the conversion draws: BMP, PNG and JPEG files, read by
// their content. A null image (and the reader's reason in *error) otherwise.
QImage ReadWatermarkPicture(const QString& path, QString* error = nullptr);

// Why a watermark picture's path cannot be read as a picture file ("file not found", the
// system's reason for a link loop or a folder we may not enter, "not a regular file" for a
// device or pipe); empty for a regular file.
QString PictureFileProblem(const QString& path);

// The typeface of a text watermark: the item's family, size in points (at 96 dots per inch,
// the size the editor places boxes in), style and nothing else. A family that is not installed
// is replaced by the system's default font; *replaced (if given) then says so.
QFont WatermarkFont(const TWmFont& font, bool* replaced = nullptr);

} // namespace vorlin::effects
