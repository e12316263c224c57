// The crop dialog on real files: where the frame lies over the drawn picture, the frame driven
// by mouse drags on its handles and by the spin edits, and what Ok stores.
#include "EditDialogTest.h"
#include "EditFixtures.h"

#include "jobs/windows/JobListView.h"
#include "preview/windows/WinCrop.h"
#include "support/Fixtures.h"
#include "support/Patience.h"
#include "support/TestEnv.h"
#include "widgets/RectTracker.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>

namespace {

using vorlin::test::kPatienceMs;

using vorlin::preview::CropMargins;
using vorlin::widgets::TRectTracker;

bool near(QColor a, QColor b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class CropDialogTest : public vorlin::test::EditDialogTest<TfrmCrop> {
protected:
    TlvFilesRecord& addRow(const QString& path) {
        TJobItem& row = appendRow(path);
        list->selectRow(list->rowCount() - 1);
        return row.Record;
    }
    // The regions clip with a frame stored 10, 20, 15 and 5 preview pixels in from its sides.
    TlvFilesRecord& addRowWithStoredFrame() {
        TlvFilesRecord& record = addRow(vorlin::test::regionsClip());
        record.PreviewCropTop = 10;
        record.PreviewCropBottom = 20;
        record.PreviewCropLeft = 15;
        record.PreviewCropRight = 5;
        return record;
    }
    // A new dialog for every showing; the frame is placed on its first picture.
    TfrmCrop& show() {
        dialog = std::make_unique<TfrmCrop>(list.get());
        showDialog();
        if (dialog->FFPlayer->IsOpen() && dialog->FFPlayer->PlayerProbe().VideoStreamCount() > 0) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->framePlaced(); }, kPatienceMs));
        }
        return *dialog;
    }
    // The frame over the picture, in picture coordinates.
    QRect frame() const {
        return dialog->RectTracker->geometry().translated(-dialog->CropOriginX,
                                                          -dialog->CropOriginY);
    }
    QRect picture() const { return QRect(0, 0, dialog->PictureWidth, dialog->PictureHeight); }
    CropMargins spins() const { return dialog->margins(); }
    // Presses on a handle (or inside, for no edges), moves the pointer by `delta` in steps and
    // releases: real mouse events, each sent where the pointer is over the tracker by then.
    void drag(Qt::Edges handle, QPoint delta, int steps = 6) {
        TRectTracker* t = dialog->RectTracker;
        QPoint from = t->rect().center();
        for (const auto& h : t->handles())
            if (h.edges == handle && handle)
                from = h.rect.center();
        const QPoint startGlobal = t->mapToGlobal(from);
        QTest::mousePress(t, Qt::LeftButton, {}, from);
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(t, t->mapFromGlobal(startGlobal + delta * i / steps));
        QTest::mouseRelease(t, Qt::LeftButton, {}, t->mapFromGlobal(startGlobal + delta));
    }
    // The preview as drawn, at a point of the picture (picture coordinates).
    QColor previewAt(int x, int y) const {
        const QImage shown = dialog->imgPreview->pixmap().toImage();
        return shown.pixelColor(dialog->CropOriginX - dialog->imgPreview->x() + x,
                                dialog->CropOriginY - dialog->imgPreview->y() + y);
    }
};

TEST_F(CropDialogTest, FrameLiesOverTheDrawnPictureWithTheStoredMargins) {
    TlvFilesRecord& record = addRowWithStoredFrame();
    record.ZoomMode = "pan";
    TfrmCrop& d = show();
    // Its designed size, or larger where the controls need it in the running font.
    EXPECT_GE(d.width(), 615);
    EXPECT_GE(d.height(), 435);
    ASSERT_TRUE(d.framePlaced());
    EXPECT_EQ(d.CropOriginX, d.imgPreview->x() + 17);
    EXPECT_EQ(d.CropOriginY, d.imgPreview->y() + 1);
    EXPECT_EQ(QSize(d.PictureWidth, d.PictureHeight), QSize(336, 251));
    EXPECT_EQ(QSize(d.SourceWidth, d.SourceHeight), QSize(672, 502));
    EXPECT_EQ(spins(), (CropMargins{10, 20, 15, 5}));
    EXPECT_EQ(frame(), QRect(15, 10, 316, 221));
    EXPECT_TRUE(d.RectTracker->isVisible());
    EXPECT_EQ(d.cmbZoom->currentIndex(), 0);
    EXPECT_FALSE(d.cmbZoom->isVisible());
    EXPECT_EQ(d.lblSourceName->text(),
              vorlin::preview::CropSourceLabel(record.SourceFile, d.lblSourceName->fontMetrics(),
                                               d.lblSourceName->contentsRect().width()));
    EXPECT_TRUE(d.lblLength->text().startsWith("4.0")) << d.lblLength->text().toStdString();
    EXPECT_TRUE(d.lblLength->text().endsWith(" Second"));

    // The timer draws the playing picture exactly under the frame's picture area: the red
    // margins of the source (60/40/50/30 pixels, half that here) and the four quadrants.
    ASSERT_TRUE(QTest::qWaitFor([&] { return near(previewAt(150, 100), Qt::blue); }, kPatienceMs));
    EXPECT_TRUE(near(previewAt(2, 2), Qt::red));
    EXPECT_TRUE(near(previewAt(27, 22), Qt::red)) << "left margin is 30 preview pixels";
    EXPECT_TRUE(near(previewAt(33, 28), Qt::blue));
    EXPECT_TRUE(near(previewAt(300, 50), QColor(0, 255, 0)));
    EXPECT_TRUE(near(previewAt(333, 248), Qt::red));
    EXPECT_TRUE(near(previewAt(300, 230), Qt::magenta));
    EXPECT_TRUE(near(previewAt(50, 230), Qt::yellow));
    // Outside the picture the sky-blue background stays.
    const QImage shown = d.imgPreview->pixmap().toImage();
    EXPECT_EQ(shown.pixelColor(5, 100), QColor::fromRgb(TfrmCrop::kSkyBlue));
}

TEST_F(CropDialogTest, ALargerWindowShowsTheFrameOnALargerPictureInTheSamePlace) {
    TlvFilesRecord& record = addRowWithStoredFrame();
    TfrmCrop& d = show();
    ASSERT_TRUE(d.framePlaced());
    const QSize before = d.imgPreview->size();
    EXPECT_EQ(before, QSize(370, 253));

    d.resize(d.size() + QSize(336, 251));
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.imgPreview->size() == before + QSize(336, 251); },
                                kPatienceMs))
        << d.imgPreview->width() << "x" << d.imgPreview->height();
    // The picture is shown twice as large (672x502 source fitted, less its one-pixel rim) and
    // the frame lies over the same part of it; the margins keep their meaning.
    EXPECT_EQ(QSize(d.PictureWidth, d.PictureHeight), QSize(336, 251));
    EXPECT_EQ(spins(), (CropMargins{10, 20, 15, 5}));
    EXPECT_NEAR(d.RectTracker->x(), d.CropOriginX + 30, 1);
    EXPECT_NEAR(d.RectTracker->y(), d.CropOriginY + 20, 1);
    EXPECT_NEAR(d.RectTracker->width(), 632, 2);
    EXPECT_NEAR(d.RectTracker->height(), 442, 2);
    // The timer draws the picture at the new size: the red rim and the blue quadrant where
    // the larger picture has them.
    const auto shownAt = [&](int x, int y) {
        const QImage image = d.imgPreview->pixmap().toImage();
        return image.pixelColor(d.CropOriginX - d.imgPreview->x() + x,
                                d.CropOriginY - d.imgPreview->y() + y);
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return d.imgPreview->pixmap().size() == d.imgPreview->size(); }, kPatienceMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return near(shownAt(300, 200), Qt::blue); }, kPatienceMs));
    EXPECT_TRUE(near(shownAt(4, 4), Qt::red));
    EXPECT_TRUE(near(shownAt(600, 100), QColor(0, 255, 0)));

    // Dragging the right edge 40 pixels in on the larger picture cuts 20 picture pixels more.
    drag(Qt::RightEdge, QPoint(-40, 0));
    EXPECT_EQ(spins(), (CropMargins{10, 20, 15, 25}));
    // Back at the designed size the frame lies exactly where its margins say.
    d.resize(d.size() - QSize(336, 251));
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.imgPreview->size() == before; }, kPatienceMs));
    EXPECT_EQ(frame(), QRect(15, 10, 296, 221));
    QTest::mouseClick(d.btnOk, Qt::LeftButton);
    EXPECT_EQ(record.PreviewCropRight, 25);
    EXPECT_EQ(record.CropRight, 50);
}

TEST_F(CropDialogTest, DraggingPastEveryEdgeKeepsTheFrameOnThePicture) {
    addRowWithStoredFrame();
    TfrmCrop& d = show();
    ASSERT_TRUE(d.framePlaced());
    struct {
        const char* what;
        Qt::Edges handle;
        QPoint delta;
        QRect expected;
    } const cases[] = {
        {"right edge far past the right: the right margin stays", Qt::RightEdge, QPoint(200, 0),
         QRect(15, 10, 316, 221)},
        {"left edge far past the left: the left margin stays", Qt::LeftEdge, QPoint(-200, 0),
         QRect(15, 10, 316, 221)},
        {"top edge past the top: stops there", Qt::TopEdge, QPoint(0, -200),
         QRect(15, 0, 316, 231)},
        {"bottom edge past the bottom: stops there", Qt::BottomEdge, QPoint(0, 200),
         QRect(15, 0, 316, 251)},
        {"bottom-right corner out and back in", Qt::RightEdge | Qt::BottomEdge, QPoint(-40, -30),
         QRect(15, 0, 276, 221)},
        {"moved far right and down", {}, QPoint(400, 300), QRect(60, 30, 276, 221)},
        {"moved far left and up", {}, QPoint(-400, -300), QRect(0, 0, 276, 221)},
        {"top-left corner past both edges", Qt::LeftEdge | Qt::TopEdge, QPoint(-50, -50),
         QRect(0, 0, 276, 221)},
        {"left edge across the right edge", Qt::LeftEdge, QPoint(500, 0), QRect(266, 0, 10, 221)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        drag(c.handle, c.delta);
        EXPECT_EQ(frame(), c.expected);
        EXPECT_TRUE(picture().contains(frame()));
        // The spin edits follow the frame.
        EXPECT_EQ(spins(), vorlin::preview::MarginsOfFrame(picture().size(), frame()));
        EXPECT_EQ(d.LastUp, spins().Up);
        EXPECT_EQ(d.LastRight, spins().Right);
    }
}

TEST_F(CropDialogTest, SpinEditsMoveTheFrameAndNeverLeaveLessThanTenPixels) {
    addRow(vorlin::test::regionsClip());
    TfrmCrop& d = show();
    ASSERT_TRUE(d.framePlaced());
    EXPECT_EQ(frame(), picture());
    d.spedLeft->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(d.spedLeft, Qt::Key_Up);
    QTest::keyClick(d.spedDown, Qt::Key_Up);
    EXPECT_EQ(spins(), (CropMargins{0, 1, 3, 0}));
    EXPECT_EQ(frame(), QRect(3, 0, 333, 250));
    // Below 0 goes back to 0.
    QTest::keyClick(d.spedUp, Qt::Key_Down);
    EXPECT_EQ(d.spedUp->value(), 0);
    // Typed values move the frame like the arrows do.
    const auto type = [](QSpinBox* spin, const QString& text) {
        QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(spin, text);
    };
    type(d.spedRight, "77");
    EXPECT_EQ(d.spedRight->value(), 77);
    EXPECT_EQ(frame(), QRect(3, 0, 333 - 77, 250));
    type(d.spedRight, "0");
    EXPECT_EQ(frame(), QRect(3, 0, 333, 250));
    // A margin that would leave less than ten pixels is cut back, typed or not.
    type(d.spedUp, "400");
    EXPECT_EQ(d.spedUp->value(), 251 - 1 - 10);
    EXPECT_EQ(frame(), QRect(3, 240, 333, 10));
    QTest::keyClick(d.spedUp, Qt::Key_Up);
    EXPECT_EQ(d.spedUp->value(), 240);
    EXPECT_EQ(frame().height(), 10);
}

TEST_F(CropDialogTest, EnterKeepsTheMarginsAndEscapeLeavesThemAlone) {
    TlvFilesRecord& record = addRow(vorlin::test::regionsClip());
    // One step more on the left each time: Enter keeps it (1), Escape drops it (still 1).
    const std::pair<Qt::Key, QDialog::DialogCode> presses[] = {{Qt::Key_Return, QDialog::Accepted},
                                                               {Qt::Key_Escape, QDialog::Rejected}};
    for (const auto& [key, result] : presses) {
        TfrmCrop& d = show();
        ASSERT_TRUE(d.framePlaced());
        QTest::keyClick(d.spedLeft, Qt::Key_Up);
        QTest::keyClick(d.spedLeft, key);
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.result(), result);
        EXPECT_EQ(record.PreviewCropLeft, 1);
    }
}

TEST_F(CropDialogTest, OkStoresPreviewAndEvenSourceMarginsAndResetClearsThem) {
    struct {
        const char* what;
        QString clip;
        CropMargins preview;
        CropMargins source;
    } const cases[] = {
        {"640x480",
         vorlin::test::movFixture("crop-640x480.mov", 640, 480, 0.5, 10),
         {10, 20, 15, 5},
         {18, 38, 28, 10}},
        {"672x502", vorlin::test::regionsClip(), {25, 15, 30, 20}, {50, 30, 60, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        list->clear();
        TlvFilesRecord& record = addRow(c.clip);
        record.ZoomMode = "orig";
        TfrmCrop& d = show();
        ASSERT_TRUE(d.framePlaced());
        d.spedUp->setValue(c.preview.Up);
        d.spedDown->setValue(c.preview.Down);
        d.spedLeft->setValue(c.preview.Left);
        d.spedRight->setValue(c.preview.Right);
        QTest::mouseClick(d.btnOk, Qt::LeftButton);
        EXPECT_FALSE(d.isVisible());
        EXPECT_FALSE(d.FFPlayer->IsOpen());
        EXPECT_EQ((CropMargins{record.PreviewCropTop, record.PreviewCropBottom,
                               record.PreviewCropLeft, record.PreviewCropRight}),
                  c.preview);
        EXPECT_EQ(
            (CropMargins{record.CropTop, record.CropBottom, record.CropLeft, record.CropRight}),
            c.source);
        EXPECT_EQ(record.ZoomMode, "orig"); // no selection in the chooser: unchanged

        // Reset and Default put the frame over the whole picture; Ok then stores zeros.
        TfrmCrop& again = show();
        EXPECT_EQ(spins(), c.preview);
        QTest::mouseClick(again.btnReset, Qt::LeftButton);
        EXPECT_EQ(spins(), CropMargins{});
        EXPECT_EQ(frame(), picture());
        again.spedUp->setValue(7);
        QTest::mouseClick(again.btnDefault, Qt::LeftButton);
        EXPECT_EQ(frame(), picture());
        again.cmbZoom->setCurrentIndex(1);
        QTest::mouseClick(again.btnOk, Qt::LeftButton);
        EXPECT_EQ(
            (CropMargins{record.CropTop, record.CropBottom, record.CropLeft, record.CropRight}),
            CropMargins{});
        EXPECT_EQ(record.PreviewCropTop + record.PreviewCropBottom + record.PreviewCropLeft +
                      record.PreviewCropRight,
                  0);
        EXPECT_EQ(record.ZoomMode, "lbox");
    }
}

TEST_F(CropDialogTest, WithoutAPictureOkStoresZeros) {
    const QString junk = vorlin::test::testHome() + "/broken.mov";
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a movie");
    }
    const QString audio = vorlin::test::fixture(
        "crop-audio-only.mov",
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac", "-f", "mov"});
    for (const QString& path : {junk, audio}) {
        SCOPED_TRACE(path.toStdString());
        list->clear();
        TlvFilesRecord& record = addRow(path);
        record.CropTop = record.CropLeft = 8;
        record.PreviewCropTop = record.PreviewCropLeft = 4;
        TfrmCrop& d = show();
        EXPECT_FALSE(d.framePlaced());
        EXPECT_FALSE(d.RectTracker->isVisible());
        EXPECT_FALSE(d.spedUp->isEnabled());
        EXPECT_EQ(d.imgbtnPlay->isEnabled(), false);
        QTest::mouseClick(d.btnOk, Qt::LeftButton);
        EXPECT_FALSE(record.hasCrop());
        EXPECT_EQ(record.PreviewCropTop, 0);
        EXPECT_EQ(record.PreviewCropLeft, 0);
    }
}

TEST_F(CropDialogTest, RotatedClipIsFramedUpright) {
    addRow(vorlin::test::regionsClip(true));
    TfrmCrop& d = show();
    ASSERT_TRUE(d.framePlaced());
    EXPECT_EQ(QSize(d.SourceWidth, d.SourceHeight), QSize(672, 502));
    EXPECT_EQ(QSize(d.PictureWidth, d.PictureHeight), QSize(336, 251));
    ASSERT_TRUE(QTest::qWaitFor([&] { return near(previewAt(50, 50), Qt::blue); }, kPatienceMs));
    EXPECT_TRUE(near(previewAt(300, 50), QColor(0, 255, 0)));
    EXPECT_TRUE(near(previewAt(50, 230), Qt::yellow));
    EXPECT_TRUE(near(previewAt(2, 120), Qt::red));
}

// A name past 50 characters is shortened: what the label shows fits its width whole, with
// the extension at its end, in the dialog's own font.
TEST_F(CropDialogTest, LongSourceNameShowsWholeInItsLabel) {
    const QString path = vorlin::test::testHome() + "/holiday films from the summer by the sea/" +
                         "Wednesday afternoon at the harbour.mov";
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(QFile::copy(vorlin::test::regionsClip(), path));
    addRow(path);
    TfrmCrop& d = show();
    const QLabel* label = d.lblSourceName;
    const QString shown = label->text();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width())
        << shown.toStdString();
    ASSERT_TRUE(shown.endsWith("...mov  ")) << shown.toStdString();
    const QString kept = shown.chopped(QString("...mov  ").size());
    EXPECT_TRUE(path.startsWith(kept)) << shown.toStdString();
    EXPECT_GE(kept.size(), 20) << "as much of the name as fits";
    EXPECT_TRUE(d.rect().contains(label->geometry()));
}

TEST_F(CropDialogTest, PausedDialogStopsCopyingPicturesAndPlayResumes) {
    addRow(vorlin::test::regionsClip());
    TfrmCrop& d = show();
    ASSERT_TRUE(d.framePlaced());
    ASSERT_FALSE(d.frameCopy().isNull());
    QTest::mouseClick(d.imgbtnpause, Qt::LeftButton);
    EXPECT_TRUE(d.CropPaused);
    EXPECT_TRUE(d.imgbtnPlay->isEnabled());
    EXPECT_FALSE(d.imgbtnpause->isEnabled());
    // Only a hook call already past its look at the pause may still copy its picture,
    // whenever it does; then the copy holds.
    std::set<qint64> copies{d.frameCopy().cacheKey()};
    for (int waited = 0; waited < 550; waited += 10) {
        QTest::qWait(10);
        copies.insert(d.frameCopy().cacheKey());
    }
    EXPECT_LE(copies.size(), 2u) << "pictures are still copied while paused";
    const qint64 paused = d.frameCopy().cacheKey();
    QTest::mouseClick(d.imgbtnPlay, Qt::LeftButton);
    EXPECT_FALSE(d.CropPaused);
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.frameCopy().cacheKey() != paused; }, kPatienceMs));
    // Closing stops the player and lets go of the copy.
    QTest::mouseClick(d.btnCancel, Qt::LeftButton);
    EXPECT_FALSE(d.FFPlayer->IsOpen());
    EXPECT_TRUE(d.frameCopy().isNull());
}

} // namespace
