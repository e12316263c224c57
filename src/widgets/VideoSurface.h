#pragma once

#include "media/player/RenderSink.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <mutex>

namespace vorlin::widgets {

// The panel a player renders into: keeps the latest picture the player hands over (on the
// player's thread) and paints it on the GUI thread, scaled to fit the panel with its aspect
// kept and centred on the background colour. Stop the player (or open another sink) before
// destroying the surface.
class VideoSurface : public QWidget, public vorlin::media::RenderSink {
    Q_OBJECT
public:
    explicit VideoSurface(QWidget* parent = nullptr);

    // A copy of the picture shown; null when none.
    QImage currentPicture() const;
    QColor backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor& color);

    // RenderSink, called on the player's thread.
    void presentPicture(const QImage& picture, int64_t ptsUs) override;
    void clearPicture() override;

    // Where the picture lands inside the panel (empty when there is none).
    QRect pictureRect() const;

    // The size a layout gives the panel when it has the room (its minimum stays as set).
    void setPreferredSize(QSize size);
    QSize sizeHint() const override;

signals:
    // The panel's new size, for a player that renders at the panel's size.
    void resized(QSize size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    // GUI thread: repaints with the latest picture.
    void repaintLatest();

private:
    void scheduleUpdate();

    mutable std::mutex mutex_;
    QImage picture_;
    QColor background_{Qt::black};
    std::atomic<bool> updateQueued_{false};
    QSize preferred_; // GUI thread; empty: QWidget's own hint
};

} // namespace vorlin::widgets
