#include "widgets/VideoSurface.h"

#include <QCoreApplication>
#include <QImage>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using vorlin::widgets::VideoSurface;

// A player hands pictures over on its own thread while the GUI thread paints: the panel ends
// up painting the last one, and the repaint requests it queued meanwhile cross to the GUI
// thread in a way race checkers can follow.
TEST(VideoSurface, PicturesFromAnotherThreadWhileTheGuiPaintsEndWithTheLastOne) {
    VideoSurface surface;
    surface.resize(40, 30);
    surface.show();
    constexpr int kPictures = 3000;
    std::atomic<bool> done{false};
    std::thread player([&] {
        QImage picture(8, 6, QImage::Format_RGB32);
        for (int i = 0; i < kPictures; ++i) {
            picture.fill(i + 1 == kPictures ? Qt::green : QColor(i % 200, 0, 0));
            surface.presentPicture(picture, i);
        }
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents();
    player.join();
    QCoreApplication::processEvents();
    const QImage painted = surface.grab().toImage();
    EXPECT_EQ(QColor(painted.pixel(20, 15)), QColor(Qt::green));
    EXPECT_EQ(QColor(surface.currentPicture().pixel(0, 0)), QColor(Qt::green));
}
