// The trim dialog on real files: its own player, the seek bar driven by mouse clicks, and what
// Ok leaves in the row's record and cells.
#include "EditDialogTest.h"
#include "EditFixtures.h"

#include "jobs/windows/JobListView.h"
#include "preview/PreviewTime.h"
#include "preview/TrimRules.h"
#include "preview/windows/WinTrim.h"
#include "support/Fixtures.h"
#include "support/Patience.h"
#include "support/TestEnv.h"
#include "widgets/SelectionTrackBar.h"
#include "widgets/VideoSurface.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

using vorlin::test::kPatienceMs;

using vorlin::preview::LongTimeText;

// Builds on EditDialogTest, which provides the list, the dialog and appendRow and showDialog; each
// test adds rows, selects one, shows the dialog through show() and drives its player with
// seekByClick.
class TrimDialogTest : public vorlin::test::EditDialogTest<TfrmTrim> {
protected:
    TJobItem& addRow(const QString& path) {
        TJobItem& row = appendRow(path);
        // Cells 1 and 2 start at "4"; later checks of cell 2 rely on this starting value to tell
        // whether Ok rewrote it.
        row.setText(1, "4");
        row.setText(2, "4");
        return row;
    }
    // The dialog kept from an earlier showing is shown again. With the open come the range
    // and the first picture.
    TfrmTrim& show() {
        showDialog();
        // A file that does not open never gets a picture, so the wait is skipped instead of
        // running out the whole patience.
        if (dialog->FFPlayer->IsOpen()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->FFPlayer->PlayerPicture().isNull(); },
                                        kPatienceMs));
        }
        return *dialog;
    }
    // Clicks the seek bar where it means `fraction` of the file and waits until the player
    // shows the picture there; returns the player's position.
    int64_t seekByClick(double fraction) {
        auto* bar = dialog->trcPreview;
        int x = 0;
        // Scans columns left to right for the first one whose value reaches fraction × maximum;
        // with maximum 568 and fraction 0.25 that is the first column worth 142. x stays 0 for
        // fraction 0 or when no column reaches it.
        for (int px = 0; px < bar->width(); ++px) {
            if (bar->valueAt(px) >= fraction * bar->maximum()) {
                x = px;
                break;
            }
        }
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, bar->height() / 2));
        // The expected position comes from the bar's value after the click, scaled by SeekTarget
        // against the dialog's SliderDuration.
        const int64_t target =
            vorlin::preview::SeekTarget(bar->value(), bar->maximum(), dialog->SliderDuration);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const int64_t p = dialog->FFPlayer->PlayerPosition();
                // Positions are in microseconds (1000000 shows as "00:00:01.000"), so the player
                // may land up to 0.1 s before the target but never after it, and only once
                // dragging has ended.
                return !dialog->SliderDragging && p >= target - 100000 && p <= target;
            },
            kPatienceMs))
            << "target " << target << " position " << dialog->FFPlayer->PlayerPosition();
        // The player's real position is returned, not the target, so later checks compare against
        // what the player stopped on.
        return dialog->FFPlayer->PlayerPosition();
    }
};

TEST_F(TrimDialogTest, ShowsTheStoredRangeOfTheFirstRowWhenNoneIsSelected) {
    const QString clip = vorlin::test::trimClip();
    TJobItem& row = addRow(clip);
    row.Record.TrimStart = 1000000;
    row.Record.TrimLength = 2000000;
    addRow(clip + ".other");
    list->clearSelection();
    // No current or selected row, so showing must pick row 0 itself.
    list->setCurrentItem(nullptr);

    TfrmTrim& d = show();
    EXPECT_EQ(list->selectedIndex(), 0);
    EXPECT_EQ(d.size(), QSize(598, 460));
    // Only paths longer than 50 characters go through TrimTitle for the title.
    EXPECT_EQ(d.windowTitle(), clip.size() <= 50 ? clip : vorlin::preview::TrimTitle(clip));
    EXPECT_TRUE(d.FFPlayer->IsOpen());
    // Play disabled and pause enabled: playback has started by itself on show.
    EXPECT_FALSE(d.imgbtnPlay->isEnabled());
    EXPECT_TRUE(d.imgbtnpause->isEnabled());
    ASSERT_GE(d.TrimDuration, 4000000);
    ASSERT_LT(d.TrimDuration, 4200000);
    EXPECT_EQ(d.lblLength->text(), "Duration:    " + LongTimeText(d.TrimDuration));
    // The second edit shows the end point, start plus length: 1 s + 2 s = "00:00:03.000".
    EXPECT_EQ(d.edtStart->text(), "00:00:01.000");
    EXPECT_EQ(d.edtTrimLength->text(), "00:00:03.000");
    EXPECT_EQ(d.trcPreview->maximum(), 568);
    // The bar has 568 steps whatever the duration; with TrimDuration 4000000 the selection runs
    // from 568 × 1000000 / 4000000 = 142 to 426.
    EXPECT_EQ(d.trcPreview->SelStart(), int(568LL * 1000000 / d.TrimDuration));
    EXPECT_EQ(d.trcPreview->SelEnd(), int(568LL * 3000000 / d.TrimDuration));
    // The band is drawn where the range lies on the bar.
    const QRect band = d.trcPreview->selectionRect();
    // About a quarter and three quarters of the bar, within 12 px.
    EXPECT_NEAR(band.left(), 568 / 4, 12);
    EXPECT_NEAR(band.right(), 568 * 3 / 4, 12);
    // Playback runs and the label follows it.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return d.lblPTS->text().startsWith("Time:    "); }, kPatienceMs));
}

TEST_F(TrimDialogTest, PointsPickedWithTheSeekBarAreStoredOnOk) {
    TJobItem& row = addRow(vorlin::test::trimClip());
    list->selectRow(0);
    TfrmTrim& d = show();
    // Pausing first keeps the position still between a seek and the Set button.
    QTest::mouseClick(d.imgbtnpause, Qt::LeftButton);
    EXPECT_TRUE(d.imgbtnPlay->isEnabled());
    EXPECT_FALSE(d.imgbtnpause->isEnabled());

    const int64_t from = seekByClick(0.25);
    QTest::mouseClick(d.btnSetStart, Qt::LeftButton);
    const int64_t to = seekByClick(0.75);
    QTest::mouseClick(d.btnSetEnd, Qt::LeftButton);
    ASSERT_GT(from, 800000);
    ASSERT_GT(to, from + 1500000);
    EXPECT_EQ(d.edtStart->text(), LongTimeText(from));
    // The second edit holds the end point, while the record stores a length.
    EXPECT_EQ(d.edtTrimLength->text(), LongTimeText(to));
    // 142 and 426 are a quarter and three quarters of 568, within 3 steps.
    EXPECT_NEAR(d.trcPreview->SelStart(), 142, 3);
    EXPECT_NEAR(d.trcPreview->SelEnd(), 426, 3);

    QTest::mouseClick(d.btnOk, Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());
    // Ok closes the player as well as the dialog.
    EXPECT_FALSE(d.FFPlayer->IsOpen());
    EXPECT_EQ(row.Record.TrimStart, from);
    EXPECT_EQ(row.Record.TrimLength, to - from);
    // Cell 2 is the length in whole seconds, truncated by integer division.
    EXPECT_EQ(row.text(2), QString::number((to - from) / 1000000));
}

TEST_F(TrimDialogTest, EnterKeepsTheRangeAndEscapeLeavesItAlone) {
    TJobItem& row = addRow(vorlin::test::trimClip());
    list->selectRow(0);
    // A start picked at the middle and kept with Enter; one at a quarter dropped with Escape.
    const struct {
        double at;
        Qt::Key key;
        QDialog::DialogCode result;
    } presses[] = {{0.5, Qt::Key_Return, QDialog::Accepted},
                   {0.25, Qt::Key_Escape, QDialog::Rejected}};
    // Each round shows the same dialog again; after Escape the record must still hold the start
    // kept by Enter.
    int64_t kept = -1;
    for (const auto& p : presses) {
        TfrmTrim& d = show();
        QTest::mouseClick(d.imgbtnpause, Qt::LeftButton);
        const int64_t picked = seekByClick(p.at);
        QTest::mouseClick(d.btnSetStart, Qt::LeftButton);
        // The key goes to the start edit, so Return there accepts the dialog and Escape rejects
        // it.
        QTest::keyClick(d.edtStart, p.key);
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.result(), p.result);
        if (p.result == QDialog::Accepted)
            kept = picked;
        EXPECT_EQ(row.Record.TrimStart, kept);
    }
}

TEST_F(TrimDialogTest, ALargerWindowShowsALargerPictureAndKeepsTheRange) {
    TJobItem& row = addRow(vorlin::test::trimClip());
    row.Record.TrimStart = 1000000;
    row.Record.TrimLength = 2000000;
    TfrmTrim& d = show();
    const QSize picture = d.imgPreview->size();
    const int barWidth = d.trcPreview->width();
    // Picture width at the default size of 598×460.
    EXPECT_EQ(picture.width(), 564);
    EXPECT_GE(picture.height(), 275);
    const int selStart = d.trcPreview->SelStart();

    // The picture and the bar take all the room a larger window gives.
    d.resize(d.size() + QSize(300, 200));
    // The picture grows by exactly what the window grows, both ways.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.imgPreview->size() == picture + QSize(300, 200); },
                                kPatienceMs))
        << d.imgPreview->width() << "x" << d.imgPreview->height();
    EXPECT_EQ(d.trcPreview->width(), barWidth + 300);
    // The playing player draws its pictures at the new size, the shape kept (4:3 source).
    const int height = picture.height() + 200;
    // The drawn picture fills the new height and its width follows the 4:3 shape, within 2 px.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.imgPreview->currentPicture().height() == height; },
                                kPatienceMs))
        << d.imgPreview->currentPicture().width() << "x" << d.imgPreview->currentPicture().height();
    EXPECT_NEAR(d.imgPreview->currentPicture().width(), height * 4 / 3, 2);
    // The bar keeps its scale: the stored range is where it was.
    EXPECT_EQ(d.trcPreview->maximum(), 568);
    EXPECT_EQ(d.trcPreview->SelStart(), selStart);
    QTest::mouseClick(d.btnOk, Qt::LeftButton);
    // Ok after only a resize leaves the stored range as it was.
    EXPECT_EQ(row.Record.TrimStart, 1000000);
    EXPECT_EQ(row.Record.TrimLength, 2000000);
}

TEST_F(TrimDialogTest, SetStartAtTheBeginningDoesNothingAndResetSelectsTheWholeFile) {
    TJobItem& row = addRow(vorlin::test::trimClip());
    row.Record.TrimStart = 2000000;
    row.Record.TrimLength = 1000000;
    TfrmTrim& d = show();
    QTest::mouseClick(d.imgbtnpause, Qt::LeftButton);
    // A click at fraction 0 lands on column 0, which must bring the player to position 0.
    EXPECT_EQ(seekByClick(0.0), 0);
    QTest::mouseClick(d.btnSetStart, Qt::LeftButton);
    // Set Start at position 0 leaves the stored start of 2 s in place.
    EXPECT_EQ(d.edtStart->text(), "00:00:02.000");
    EXPECT_EQ(d.TrimFrom, 2000000);

    QTest::mouseClick(d.btnDefault, Qt::LeftButton);
    // After the reset the start shows in the short form without milliseconds.
    EXPECT_EQ(d.edtStart->text(), "00:00:00");
    EXPECT_EQ(d.edtTrimLength->text(), LongTimeText(d.TrimDuration));
    EXPECT_EQ(d.trcPreview->SelStart(), 0);
    EXPECT_EQ(d.trcPreview->SelEnd(), 568);
    QTest::mouseClick(d.btnOk, Qt::LeftButton);
    // After the reset Ok stores 0 and 0, while cell 2 shows the full duration in seconds: a length
    // of 0 stands for the whole file here.
    EXPECT_EQ(row.Record.TrimStart, 0);
    EXPECT_EQ(row.Record.TrimLength, 0);
    EXPECT_EQ(row.text(2), QString::number(d.TrimDuration / 1000000));
}

TEST_F(TrimDialogTest, EndOfFileRewindsPausedAndPlayStartsAgain) {
    // A 0.6 s clip at 10 frames per second, so the end comes within the first moments of playback.
    TJobItem& row = addRow(vorlin::test::movFixture("trim-end-160x120.mov", 160, 120, 0.6, 10));
    row.Record.TrimStart = 100000;
    row.Record.TrimLength = 300000;
    TfrmTrim& d = show();
    // At the end of the file the dialog pauses itself: play enabled again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.imgbtnPlay->isEnabled(); }, kPatienceMs));
    EXPECT_FALSE(d.imgbtnpause->isEnabled());
    // In this state the bar is disabled, its selection reads 0 to 0 and the length label reads
    // "00:00:00".
    EXPECT_FALSE(d.trcPreview->isEnabled());
    EXPECT_EQ(d.trcPreview->SelStart(), 0);
    EXPECT_EQ(d.trcPreview->SelEnd(), 0);
    EXPECT_EQ(d.lblLength->text(), "00:00:00");
    // The player rewinds to the start.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.FFPlayer->PlayerPosition() == 0; }, kPatienceMs));
    EXPECT_EQ(d.TrimFrom, 100000);
    // TrimTo is start plus length: 100000 + 300000.
    EXPECT_EQ(d.TrimTo, 400000);

    // Play enables the bar again and the position moves past 0.1 s.
    QTest::mouseClick(d.imgbtnPlay, Qt::LeftButton);
    EXPECT_TRUE(d.trcPreview->isEnabled());
    EXPECT_FALSE(d.FFPlayer->PlayerPaused());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return d.FFPlayer->PlayerPosition() > 100000; }, kPatienceMs));
}

TEST_F(TrimDialogTest, CancelAndAFileThatCannotOpenLeaveTheRecordAlone) {
    TJobItem& good = addRow(vorlin::test::trimClip());
    const QString junkPath = vorlin::test::testHome() + "/broken.mov";
    {
        // A file that exists but holds no movie, for the open to fail on.
        QFile f(junkPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a movie at all");
    }
    TJobItem& junk = addRow(junkPath);
    junk.Record.TrimStart = 5000000;
    junk.Record.TrimLength = 1000000;
    // Cell 2 is set to "1" so an unchanged value can be told from one recomputed on Ok.
    junk.setText(2, "1");

    // A range chosen and cancelled changes nothing.
    list->selectRow(0);
    TfrmTrim& d = show();
    QTest::mouseClick(d.imgbtnpause, Qt::LeftButton);
    // The position is not needed; only the Set and Cancel that follow matter.
    seekByClick(0.5);
    QTest::mouseClick(d.btnSetStart, Qt::LeftButton);
    QTest::mouseClick(d.btnCancel, Qt::LeftButton);
    EXPECT_FALSE(d.FFPlayer->IsOpen());
    // A row whose range was never set still has start 0 after Cancel.
    EXPECT_EQ(good.Record.TrimStart, 0);
    EXPECT_EQ(good.text(2), "4");

    // The dialog still holds the last file's range; Ok on a file it cannot open keeps the
    // row's own values.
    list->selectRow(1);
    // show() does not wait for a picture here, because the player does not open the file.
    show();
    EXPECT_FALSE(d.FFPlayer->IsOpen());
    // No duration is known, so the length label stays empty.
    EXPECT_TRUE(d.lblLength->text().isEmpty());
    QTest::mouseClick(d.btnOk, Qt::LeftButton);
    EXPECT_EQ(junk.Record.TrimStart, 5000000);
    EXPECT_EQ(junk.Record.TrimLength, 1000000);
    EXPECT_EQ(junk.text(2), "1");
}

} // namespace
