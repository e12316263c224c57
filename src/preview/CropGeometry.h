#pragma once

#include <QFontMetrics>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace vorlin::preview {

// The four margins of a crop frame: pixels cut from the top (Up), bottom (Down), left and
// right of a picture.
struct CropMargins {
    int Up = 0;
    int Down = 0;
    int Left = 0;
    int Right = 0;

    bool operator==(const CropMargins&) const = default;
};

// Smallest width and height the crop frame may have, in preview pixels.
inline constexpr int kMinFrameSize = 10;

// Where a source picture of `source` size is drawn inside a preview of `preview` size (fitted
// with its aspect kept and centred), less one pixel on every side: the area the crop frame
// may cover. Empty when either size has no area.
QRect PictureRectIn(QSize source, QSize preview);

// The frame of given margins over a picture, in picture coordinates.
QRect FrameOfMargins(QSize picture, const CropMargins& m);
// The margins a frame (picture coordinates) leaves; negative values count as 0.
CropMargins MarginsOfFrame(QSize picture, const QRect& frame);

// A margin stepped to `requested`: never negative, and never so large that the frame would
// become narrower than kMinFrameSize with the opposite margin `opposite` on an axis of
// `extent` pixels.
int AcceptedMargin(int requested, int opposite, int extent);

// How a drag of the tracker is kept on the picture. `proposed` is the frame as the tracker
// moved or resized it (picture coordinates), `dragged` the edges its handle moves (none for
// a move of the whole frame), `last` the margins accepted before this step.
// - A moved frame stops at the picture's edges and keeps its size.
// - A left or right edge dragged past the picture keeps its margin from before; a top or
//   bottom edge stops at the picture's edge.
// The result always lies inside the picture and is at least kMinFrameSize each way (unless
// the picture itself is smaller).
QRect KeepFrameOnPicture(const QRect& proposed, Qt::Edges dragged, QSize picture,
                         const CropMargins& last);

// The margins and the frame are counted in pixels of the picture as fitted into the preview at
// its designed size (`picture`); a larger window shows the same picture larger (`shown`, dialog
// coordinates). The frame as shown: each edge scaled on its axis and rounded.
QRect ShownFrame(const QRect& frame, QSize picture, const QRect& shown);
// A frame as the tracker shows it, back in picture pixels. Dragged edges are scaled back each
// on its own; a frame moved whole (no edges) keeps the size it had (`before`) and only its
// corner is scaled back, so moving never changes its size.
QRect FrameOfShown(const QRect& shownFrame, Qt::Edges dragged, const QRect& before, QSize picture,
                   const QRect& shown);

// The margins in source pixels for Ok: preview margins scaled by source / picture size on
// their axis (when the two differ), rounded (halves to even), then rounded down to even.
// All zero when the picture or the source has no area.
CropMargins SourceMargins(const CropMargins& preview, QSize picture, QSize source);

// Index of the zoom chooser for a stored zoom mode ("full" 0, "lbox" 1); "orig" and "cent"
// give no selection (-1) and anything else 0.
int ZoomIndexOfMode(const QString& mode);
// The zoom mode Ok stores for a chooser index; none (keep the stored one) for no selection.
std::optional<QString> ZoomModeOfIndex(int index);

// The source path as the crop dialog shows it: whole up to 50 characters, otherwise 44
// characters, "..", the extension and two spaces.
QString CropSourceLabel(const QString& path);
// The same, kept within `width` pixels of `metrics`: a shortened path keeps fewer leading
// characters until it fits, so its extension stays in sight; a whole path too wide for the
// room is shortened the same way.
QString CropSourceLabel(const QString& path, const QFontMetrics& metrics, int width);

} // namespace vorlin::preview
