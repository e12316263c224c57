// The effect and watermark editor, driven like a user drives it: its buttons, its list, real
// mouse events on its picture, and its answers written into a job record.
#include "effects/windows/WinWaterMark.h"
#include "effects/WatermarkLayers.h"
#include "effects/windows/EffectPage.h"
#include "effects/windows/WatermarkPage.h"

#include "platform/Shell.h"
#include "support/Fixtures.h"
#include "support/Patience.h"
#include "support/TestEnv.h"
#include "widgets/Dialogs.h"
#include "widgets/LayeredView.h"
#include "widgets/ThemeManager.h"
#include "widgets/TrackBar2.h"
#include "widgets/VideoSurface.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <memory>
#include <thread>

namespace {

using vorlin::widgets::LayeredView;

using vorlin::test::kPatienceMs;

QString clip() {
    // 3 s at 10 fps, 160x120, no sound.
    return vorlin::test::movFixture("wmeditor-160x120.mov", 160, 120, 3.0, 10, false);
}

QString writePicture(const QString& name, const QSize& size, QColor color,
                     const char* format = "BMP") {
    QImage image(size, QImage::Format_RGB888);
    image.fill(color);
    const QString path = vorlin::test::testHome() + "/" + name;
    EXPECT_TRUE(image.save(path, format));
    return path;
}

TWmRec textItem(const QString& text, int left, int top) {
    TWmRec r;
    r.Kind = TWmRec::KindText;
    r.Text = text;
    r.Font.Name = "DejaVu Sans";
    r.Font.Size = 14;
    r.Font.Bold = true;
    r.Font.Color = QColor(255, 255, 0);
    r.BackColor = QColor(0, 0, 128);
    r.HasBackColor = true;
    r.TextLeft = left;
    r.TextTop = top;
    const QSize box = vorlin::effects::TextBoxSize(text, r.Font);
    r.TextWidth = box.width();
    r.TextHeight = box.height();
    r.TextAlpha = 200;
    r.StartSec = 0;
    r.EndSec = 1;
    return r;
}

TWmRec pictureItem(const QString& path, int left, int top) {
    TWmRec r;
    r.Kind = TWmRec::KindImage;
    r.ImagePath = path;
    r.ImageLeft = left;
    r.ImageTop = top;
    const QImage image(path);
    r.ImageWidth = image.width();
    r.ImageHeight = image.height();
    r.ImageAlpha = 180;
    r.StartSec = 1;
    r.EndSec = 2;
    return r;
}

void dragTo(QWidget* w, const QPoint& pos) {
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), w->mapToGlobal(QPointF(pos)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

void drag(QWidget* w, const QPoint& from, const QPoint& to) {
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    dragTo(w, (from + to) / 2);
    dragTo(w, to);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
}

class WaterMarkEditorTest : public testing::Test {
protected:
    void SetUp() override { record.SourceFile = clip(); }
    void TearDown() override {
        if (editor)
            editor->close();
        editor.reset();
    }
    // Opens a fresh editor on the record and waits for its first picture.
    TfrmWaterMark& open() {
        if (editor)
            editor->close();
        editor = std::make_unique<TfrmWaterMark>(record);
        editor->show();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !editor->LastFrame.isNull(); }, kPatienceMs));
        return *editor;
    }
    void pause() {
        editor->spdBtnPauseClick();
        EXPECT_TRUE(editor->FFPlayer->PlayerPaused());
    }
    LayeredView& view() { return *editor->ImgView; }
    const LayeredView::Layer& layerOfRow(int row) {
        return *view().layer(editor->watermarkPage->Items()[size_t(row)].Layer);
    }
    QPoint viewCentreOf(int row) {
        return view()
            .layerViewRect(editor->watermarkPage->Items()[size_t(row)].Layer)
            .center()
            .toPoint();
    }

    vorlin::widgets::ScopedDialogRecorder dialogs;
    vorlin::platform::ScopedShellRecorder shell;
    TlvFilesRecord record;
    std::unique_ptr<TfrmWaterMark> editor;
};

TEST_F(WaterMarkEditorTest, ReopeningShowsEveryStoredItemAndOkWritesThemBackExactly) {
    const QString picture = writePicture("logo.bmp", {24, 16}, QColor(200, 30, 30));
    TWmRec plain = textItem("Second", 70, 90);
    plain.HasBackColor = false;
    plain.Font = {"DejaVu Serif", 20, false, true, true, true, QColor(0, 128, 0)};
    plain.TextWidth = vorlin::effects::TextBoxSize("Second", plain.Font).width();
    plain.TextHeight = vorlin::effects::TextBoxSize("Second", plain.Font).height();
    plain.TextAlpha = 90;
    plain.StartSec = 2;
    plain.EndSec = 9; // beyond this 3 s file: kept as stored
    TWmRec logo = pictureItem(picture, -5, 100);
    logo.Text = "left over from a text"; // fields of the other kind keep what they held
    record.WmItems = {textItem("First", 10, 12), logo, plain};
    record.Brightness = 300;
    record.Contrast = -20;
    record.Saturation = 100;
    record.Exposure = 40;
    record.ProcessText = true;
    const TlvFilesRecord stored = record;

    TfrmWaterMark& w = open();
    // The caption's shortening of long paths has a test of its own; the fixture's path is as
    // long as the build folder makes it.
    EXPECT_EQ(w.windowTitle(), vorlin::effects::WaterMarkCaption(record.SourceFile));
    ASSERT_EQ(w.watermarkPage->lsbox->count(), 3);
    EXPECT_EQ(w.watermarkPage->lsbox->item(0)->text(), "First");
    EXPECT_EQ(w.watermarkPage->lsbox->item(1)->text(), picture);
    EXPECT_EQ(w.watermarkPage->lsbox->item(2)->text(), "Second");
    // Layers in list order at the stored places, sizes and opacities.
    const std::vector<int> order = view().layerOrder();
    ASSERT_EQ(order.size(), 3u);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(order[size_t(row)], w.watermarkPage->Items()[size_t(row)].Layer);
    EXPECT_EQ(layerOfRow(0).topLeft, QPointF(10, 12));
    EXPECT_EQ(layerOfRow(0).image.size(),
              QSize(stored.WmItems[0].TextWidth, stored.WmItems[0].TextHeight));
    EXPECT_EQ(layerOfRow(0).opacity, 200);
    EXPECT_EQ(layerOfRow(1).topLeft, QPointF(-5, 100));
    EXPECT_EQ(layerOfRow(1).image.size(), QSize(24, 16));
    EXPECT_EQ(layerOfRow(1).opacity, 180);
    EXPECT_EQ(layerOfRow(2).opacity, 90);
    // The last row is selected and its values are in the controls.
    EXPECT_EQ(w.watermarkPage->lsbox->currentRow(), 2);
    EXPECT_EQ(w.watermarkPage->SelectedLayer, w.watermarkPage->Items()[2].Layer);
    EXPECT_EQ(w.watermarkPage->trcTextHoriz->value(), 70);
    EXPECT_EQ(w.watermarkPage->trcTextVert->value(), 90);
    EXPECT_EQ(w.watermarkPage->trcTextTran->value(), 90);
    EXPECT_EQ(w.watermarkPage->suiFontCmb->currentFont().family(), "DejaVu Serif");
    EXPECT_EQ(w.watermarkPage->suiFontSizeCmb->currentText(), "20");
    EXPECT_FALSE(w.watermarkPage->suiChkBold->isChecked());
    EXPECT_TRUE(w.watermarkPage->suiChkItalic->isChecked());
    EXPECT_TRUE(w.watermarkPage->suiChkUnderline->isChecked());
    EXPECT_TRUE(w.watermarkPage->suiChkStrikeOut->isChecked());
    EXPECT_TRUE(w.watermarkPage->rb2->isChecked());
    EXPECT_FALSE(w.watermarkPage->suiColorBoxbackground->isEnabled());
    EXPECT_EQ(w.watermarkPage->suiColorBoxcmb->currentData().value<QColor>(), QColor(0, 128, 0));
    EXPECT_EQ(w.watermarkPage->trcRange->Max(), 3);
    EXPECT_EQ(w.watermarkPage->edtStart->text(), "0:00:02");
    EXPECT_EQ(w.watermarkPage->edtEnd->text(), "0:00:09");
    // The Effect page shows the job's values.
    EXPECT_EQ(w.effectPage->trcBrightness->value(), 300);
    EXPECT_EQ(w.effectPage->spedtBrightness->value(), 300);
    EXPECT_EQ(w.effectPage->trcContrast->value(), -20);
    EXPECT_EQ(w.effectPage->trcSaturation->value(), 100);
    EXPECT_EQ(w.effectPage->spedtExposure->value(), 40);
    EXPECT_TRUE(w.effectPage->chkProcessText->isChecked());
    EXPECT_FALSE(w.effectPage->chkProcessImage->isChecked());
    // Clicking the rows loads each item without changing any of them.
    for (int row : {0, 2, 1}) {
        QTest::mouseClick(
            w.watermarkPage->lsbox->viewport(), Qt::LeftButton, Qt::NoModifier,
            w.watermarkPage->lsbox->visualItemRect(w.watermarkPage->lsbox->item(row)).center());
        EXPECT_EQ(w.watermarkPage->lsbox->currentRow(), row);
    }
    EXPECT_FALSE(w.watermarkPage->suiFontCmb->isEnabled()); // a picture has no font
    QTest::mouseClick(w.btnOk, Qt::LeftButton);
    EXPECT_EQ(record.WmItems, stored.WmItems);
    EXPECT_EQ(record.Brightness, 300);
    EXPECT_EQ(record.Contrast, -20);
    EXPECT_EQ(record.Saturation, 100);
    EXPECT_EQ(record.Exposure, 40);
    EXPECT_TRUE(record.ProcessText);
    EXPECT_FALSE(record.ProcessImage);
    EXPECT_TRUE(dialogs->messages().isEmpty());
}

TEST_F(WaterMarkEditorTest, ItemsMadeInTheEditorComeBackExactlyAfterReopening) {
    const QString picture = writePicture("mark.png", {20, 10}, QColor(10, 200, 10), "PNG");
    TfrmWaterMark& w = open();
    // A text with its own font, style, colours and opacity.
    QTest::mouseClick(w.watermarkPage->btnAddText, Qt::LeftButton);
    ASSERT_EQ(w.watermarkPage->lsbox->count(), 1);
    EXPECT_TRUE(w.watermarkPage->edt1->isVisible());
    w.watermarkPage->edt1->clear();
    QTest::keyClicks(w.watermarkPage->edt1, "Hello");
    EXPECT_EQ(w.watermarkPage->lsbox->item(0)->text(), "Hello");
    // Enter ends the edit and nothing else: no second item, no button, the editor stays.
    QTest::keyClick(w.watermarkPage->edt1, Qt::Key_Return);
    EXPECT_EQ(w.watermarkPage->lsbox->count(), 1);
    EXPECT_FALSE(w.watermarkPage->edt1->isVisible());
    EXPECT_TRUE(w.isVisible());
    w.watermarkPage->suiFontSizeCmb->setCurrentText("18");
    QTest::mouseClick(w.watermarkPage->suiChkItalic, Qt::LeftButton);
    w.watermarkPage->suiColorBoxcmb->setCurrentIndex(9); // red
    QTest::mouseClick(w.watermarkPage->rb2, Qt::LeftButton, Qt::NoModifier,
                      QPoint(6, w.watermarkPage->rb2->height() / 2));
    w.watermarkPage->trcTextTran->setValue(210);
    w.watermarkPage->btnStartUp1Click();
    // A picture.
    dialogs->files.push_back({picture});
    QTest::mouseClick(w.watermarkPage->btnAddImage, Qt::LeftButton);
    ASSERT_EQ(w.watermarkPage->lsbox->count(), 2);
    w.watermarkPage->trcTextTran->setValue(77);
    w.watermarkPage->btnStartUpEndDownClick();
    QTest::mouseClick(w.btnOk, Qt::LeftButton);

    ASSERT_EQ(record.WmItems.size(), 2u);
    const TWmRec text = record.WmItems[0];
    EXPECT_EQ(text.Kind, TWmRec::KindText);
    EXPECT_EQ(text.Text, "Hello");
    EXPECT_EQ(text.Font.Size, 18);
    EXPECT_TRUE(text.Font.Italic);
    EXPECT_EQ(text.Font.Color, QColor(255, 0, 0));
    EXPECT_FALSE(text.HasBackColor);
    EXPECT_EQ(text.TextAlpha, 210);
    EXPECT_EQ(QSize(text.TextWidth, text.TextHeight),
              vorlin::effects::TextBoxSize("Hello", text.Font));
    EXPECT_EQ(text.StartSec, 1);
    EXPECT_EQ(text.EndSec, 3);
    const TWmRec image = record.WmItems[1];
    EXPECT_EQ(image.Kind, TWmRec::KindImage);
    EXPECT_EQ(image.ImagePath, picture);
    EXPECT_EQ(QSize(image.ImageWidth, image.ImageHeight), QSize(20, 10));
    // Centred in the view, which shows the whole 160x120 picture.
    EXPECT_EQ(QPoint(image.ImageLeft, image.ImageTop), QPoint(70, 55));
    EXPECT_EQ(image.ImageAlpha, 77);
    EXPECT_EQ(image.StartSec, 0);
    EXPECT_EQ(image.EndSec, 2);

    const std::vector<TWmRec> first = record.WmItems;
    TfrmWaterMark& again = open();
    ASSERT_EQ(again.watermarkPage->lsbox->count(), 2);
    QTest::mouseClick(
        again.watermarkPage->lsbox->viewport(), Qt::LeftButton, Qt::NoModifier,
        again.watermarkPage->lsbox->visualItemRect(again.watermarkPage->lsbox->item(0)).center());
    EXPECT_EQ(again.watermarkPage->suiFontSizeCmb->currentText(), "18");
    EXPECT_TRUE(again.watermarkPage->suiChkItalic->isChecked());
    EXPECT_TRUE(again.watermarkPage->rb2->isChecked());
    EXPECT_EQ(again.watermarkPage->trcTextTran->value(), 210);
    EXPECT_EQ(again.watermarkPage->edtStart->text(), "0:00:01");
    QTest::mouseClick(again.btnOk, Qt::LeftButton);
    EXPECT_EQ(record.WmItems, first);
}

TEST_F(WaterMarkEditorTest, DraggingALayerMovesTheItemAndThePositionBarsTogether) {
    record.WmItems = {textItem("Drag", 20, 30)};
    TfrmWaterMark& w = open();
    const double scale = view().scale();
    ASSERT_GT(scale, 1.0);
    const QPoint from = viewCentreOf(0);
    // 11 source pixels right and 7 up, in view pixels.
    const QPoint to = from + QPoint(int(11 * scale), int(-7 * scale));
    drag(&view(), from, to);
    EXPECT_EQ(layerOfRow(0).topLeft, QPointF(31, 23));
    EXPECT_EQ(w.watermarkPage->trcTextHoriz->value(), 31);
    EXPECT_EQ(w.watermarkPage->trcTextVert->value(), 23);
    EXPECT_EQ(w.watermarkPage->edtTextHoriz->text(), "31");
    EXPECT_EQ(w.watermarkPage->edtTextVert->text(), "23");
    // The bars move the layer too.
    w.watermarkPage->trcTextHoriz->setValue(40);
    EXPECT_EQ(layerOfRow(0).topLeft, QPointF(40, 23));
    // Dragged out of the picture on the left: the bar shows 0 and moving the other bar leaves
    // the layer where the user put it.
    const QPoint start = viewCentreOf(0);
    drag(&view(), start, start - QPoint(int(60 * scale), 0));
    EXPECT_EQ(layerOfRow(0).topLeft.x(), -20.0)
        << std::setprecision(17) << layerOfRow(0).topLeft.x();
    EXPECT_EQ(w.watermarkPage->trcTextHoriz->value(), 0);
    w.watermarkPage->trcTextVert->setValue(50);
    EXPECT_EQ(layerOfRow(0).topLeft, QPointF(-20, 50));
    // A click beside every layer clears the selection; a click on the layer selects its row.
    QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, view().toView({150, 110}).toPoint());
    EXPECT_EQ(w.watermarkPage->SelectedLayer, -1);
    QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, viewCentreOf(0));
    EXPECT_EQ(w.watermarkPage->SelectedLayer, w.watermarkPage->Items()[0].Layer);
    EXPECT_EQ(w.watermarkPage->lsbox->currentRow(), 0);
    QTest::mouseClick(w.btnOk, Qt::LeftButton);
    ASSERT_EQ(record.WmItems.size(), 1u);
    EXPECT_EQ(record.WmItems[0].TextLeft, -20);
    EXPECT_EQ(record.WmItems[0].TextTop, 50);
}

// A window made larger gives the room to the picture: the items keep their places on it, a
// drag on the larger picture moves them in the source's pixels, and the player's row below it
// stays whole. Made small again, everything is as it was.
TEST_F(WaterMarkEditorTest, ALargerWindowShowsALargerPictureWithItsItemsInPlace) {
    record.WmItems = {textItem("Grow", 20, 30)};
    TfrmWaterMark& w = open();
    pause();
    EXPECT_LT(w.minimumWidth(), w.maximumWidth()) << "the window cannot be resized";
    const QSize designed = w.size();
    const QSize viewBefore = view().size();
    const int barBefore = w.trcPreview->width();
    const int rangeBefore = w.trcPreview->maximum();
    const double scaleBefore = view().scale();

    w.resize(designed + QSize(300, 240));
    // The picture asks for the room once the window has it: a second pass of the layout.
    (void)QTest::qWaitFor([&] { return view().height() >= viewBefore.height() + 200; },
                          kPatienceMs);
    EXPECT_GE(view().width(), viewBefore.width() + 250);
    EXPECT_GE(view().height(), viewBefore.height() + 200);
    EXPECT_EQ(w.imgPreview->geometry(), view().geometry());
    EXPECT_GT(view().scale(), scaleBefore * 1.5);
    EXPECT_GE(w.trcPreview->width(), barBefore + 250);
    EXPECT_EQ(w.trcPreview->maximum(), rangeBefore);
    // The player's row and the page column stay inside the window and apart.
    for (QWidget* c : {static_cast<QWidget*>(w.trcPreview), static_cast<QWidget*>(w.spdBtnPlay),
                       static_cast<QWidget*>(w.lblPTS), static_cast<QWidget*>(w.lblLength)}) {
        EXPECT_TRUE(w.suiGroupBox1->rect().contains(c->geometry()))
            << c->objectName().toStdString();
        EXPECT_FALSE(c->geometry().intersects(view().geometry())) << c->objectName().toStdString();
    }
    EXPECT_FALSE(w.suiGroupBox1->geometry().intersects(w.suiPageControl1->geometry()));
    EXPECT_TRUE(w.rect().contains(w.btnOk->geometry()));
    EXPECT_EQ(w.lblLength->text(), "Duration:    " + vorlin::effects::LongTimeText(3000000));

    // The item is drawn where it was on the picture, larger, and a drag moves it in source pixels.
    EXPECT_EQ(view().layerViewRect(w.watermarkPage->Items()[0].Layer).topLeft().toPoint(),
              view().toView({20, 30}).toPoint());
    const double scale = view().scale();
    const QPoint from = viewCentreOf(0);
    drag(&view(), from, from + QPoint(int(std::ceil(11 * scale)), int(std::ceil(5 * scale))));
    EXPECT_EQ(layerOfRow(0).topLeft, QPointF(31, 35));
    EXPECT_EQ(w.watermarkPage->trcTextHoriz->value(), 31);

    w.resize(designed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view().size() == viewBefore; }, kPatienceMs))
        << view().width() << "x" << view().height();
    QTest::mouseClick(w.btnOk, Qt::LeftButton);
    ASSERT_EQ(record.WmItems.size(), 1u);
    EXPECT_EQ(record.WmItems[0].TextLeft, 31);
    EXPECT_EQ(record.WmItems[0].TextTop, 35);
}

TEST_F(WaterMarkEditorTest, DeleteUpDownAndCancel) {
    const QString picture = writePicture("p.bmp", {8, 8}, Qt::white);
    record.WmItems = {textItem("A", 0, 0), textItem("B", 10, 10), pictureItem(picture, 20, 20),
                      textItem("D", 30, 30)};
    const TlvFilesRecord stored = record;
    {
        TfrmWaterMark& w = open();
        QTest::mouseClick(w.watermarkPage->btnDelete, Qt::LeftButton);
        QTest::mouseClick(w.watermarkPage->btnAddText, Qt::LeftButton);
        w.effectPage->trcBrightness->setValue(400);
        QTest::mouseClick(w.btnCancel, Qt::LeftButton);
        EXPECT_EQ(record.WmItems, stored.WmItems);
        EXPECT_EQ(record.Brightness, stored.Brightness);
    }
    TfrmWaterMark& w = open();
    // Row 3 ("D") is current: up twice puts it under "B"'s old place, and its layer too.
    const int layerD = w.watermarkPage->Items()[3].Layer;
    QTest::mouseClick(w.watermarkPage->btnUp, Qt::LeftButton);
    QTest::mouseClick(w.watermarkPage->btnUp, Qt::LeftButton);
    EXPECT_EQ(w.watermarkPage->lsbox->currentRow(), 1);
    EXPECT_EQ(w.watermarkPage->lsbox->item(1)->text(), "D");
    EXPECT_EQ(view().layerOrder()[1], layerD);
    QTest::mouseClick(w.watermarkPage->btnDown, Qt::LeftButton);
    EXPECT_EQ(w.watermarkPage->lsbox->item(2)->text(), "D");
    EXPECT_EQ(view().layerOrder()[2], layerD);
    // Delete the current row (2) and then the first.
    QTest::mouseClick(w.watermarkPage->btnDelete, Qt::LeftButton);
    EXPECT_EQ(w.watermarkPage->lsbox->currentRow(), 1);
    w.watermarkPage->lsbox->setCurrentRow(0);
    QTest::mouseClick(w.watermarkPage->btnDelete, Qt::LeftButton);
    EXPECT_EQ(w.watermarkPage->lsbox->count(), 2);
    EXPECT_EQ(w.watermarkPage->lsbox->currentRow(), 0);
    QTest::mouseClick(w.btnOk, Qt::LeftButton);
    ASSERT_EQ(record.WmItems.size(), 2u);
    EXPECT_EQ(record.WmItems[0], stored.WmItems[1]);
    EXPECT_EQ(record.WmItems[1], stored.WmItems[2]);
    // Emptying the list: Up, Down and Delete then do nothing.
    TfrmWaterMark& last = open();
    QTest::mouseClick(last.watermarkPage->btnDelete, Qt::LeftButton);
    QTest::mouseClick(last.watermarkPage->btnDelete, Qt::LeftButton);
    QTest::mouseClick(last.watermarkPage->btnDelete, Qt::LeftButton);
    QTest::mouseClick(last.watermarkPage->btnUp, Qt::LeftButton);
    QTest::mouseClick(last.watermarkPage->btnDown, Qt::LeftButton);
    QTest::mouseClick(last.watermarkPage->suiChkBold, Qt::LeftButton);
    EXPECT_EQ(last.watermarkPage->lsbox->count(), 0);
    EXPECT_EQ(last.watermarkPage->SelectedLayer, -1);
    QTest::mouseClick(last.btnOk, Qt::LeftButton);
    EXPECT_TRUE(record.WmItems.empty());
}

TEST_F(WaterMarkEditorTest, MissingAndUnreadablePicturesAndEmptiedTexts) {
    const QString gone = vorlin::test::testHome() + "/gone.bmp";
    TWmRec lost;
    lost.Kind = TWmRec::KindImage;
    lost.ImagePath = gone;
    lost.ImageLeft = 5;
    lost.ImageTop = 6;
    lost.ImageWidth = 30;
    lost.ImageHeight = 20;
    lost.ImageAlpha = 100;
    lost.EndSec = 2;
    record.WmItems = {lost, lost, textItem("Keep", 40, 40)};
    TfrmWaterMark& w = open();
    // Told once, by name, however many rows use it.
    ASSERT_EQ(dialogs->messages().size(), 1);
    EXPECT_TRUE(dialogs->messages()[0].contains(gone));
    EXPECT_EQ(w.watermarkPage->lsbox->count(), 3);
    EXPECT_TRUE(w.watermarkPage->Items()[0].Missing);
    // A file that is not a picture is refused and adds no row.
    const QString junk = vorlin::test::testHome() + "/junk.bmp";
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("BM this is no bitmap");
    }
    dialogs->files.push_back({junk});
    QTest::mouseClick(w.watermarkPage->btnAddImage, Qt::LeftButton);
    EXPECT_EQ(w.watermarkPage->lsbox->count(), 3);
    ASSERT_EQ(dialogs->messages().size(), 2);
    EXPECT_TRUE(dialogs->messages()[1].contains("junk.bmp"));
    // Cancelling the file choice adds nothing either.
    QTest::mouseClick(w.watermarkPage->btnAddImage, Qt::LeftButton);
    EXPECT_EQ(w.watermarkPage->lsbox->count(), 3);
    // Retype the text to nothing: the row stays, with an empty layer.
    w.watermarkPage->lsbox->setCurrentRow(2);
    w.watermarkPage->lsboxDblClick();
    ASSERT_TRUE(w.watermarkPage->edt1->isVisible());
    w.watermarkPage->edt1->selectAll();
    QTest::keyClick(w.watermarkPage->edt1, Qt::Key_Delete);
    EXPECT_EQ(w.watermarkPage->lsbox->item(2)->text(), "");
    EXPECT_TRUE(layerOfRow(2).image.isNull());
    QTest::mouseClick(w.btnOk, Qt::LeftButton);
    ASSERT_EQ(record.WmItems.size(), 3u);
    EXPECT_EQ(record.WmItems[0], lost);
    EXPECT_EQ(record.WmItems[1], lost);
    EXPECT_EQ(record.WmItems[2].Text, "");
    EXPECT_EQ(record.WmItems[2].TextLeft, 40);
    // Reopened: the emptied row is back as a row.
    TfrmWaterMark& again = open();
    EXPECT_EQ(again.watermarkPage->lsbox->count(), 3);
    EXPECT_EQ(again.watermarkPage->lsbox->item(2)->text(), "");
}

TEST_F(WaterMarkEditorTest, OkAfterAPreviewThatFailedToOpenKeepsTheItems) {
    record.SourceFile = vorlin::test::testHome() + "/no-such-file.mov";
    record.WmItems = {textItem("Stays", 1, 2)};
    const auto stored = record.WmItems;
    editor = std::make_unique<TfrmWaterMark>(record);
    editor->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->FFPlayer->IsOpening(); }, kPatienceMs));
    EXPECT_FALSE(editor->PreviewOpened());
    EXPECT_FALSE(editor->spdBtnPlay->isEnabled());
    EXPECT_FALSE(editor->spdBtnPause->isEnabled());
    EXPECT_EQ(editor->watermarkPage->lsbox->count(), 0);
    QTest::mouseClick(editor->btnOk, Qt::LeftButton);
    EXPECT_EQ(record.WmItems, stored);
}

TEST_F(WaterMarkEditorTest, TimeRangeFollowsTheBarAndItsArrows) {
    record.WmItems = {textItem("T", 1, 1)};
    record.WmItems[0].StartSec = 0;
    record.WmItems[0].EndSec = 3;
    TfrmWaterMark& w = open();
    EXPECT_EQ(w.watermarkPage->trcRange->Max(), 3);
    w.watermarkPage->btnStartUp1Click();
    w.watermarkPage->btnStartUp1Click();
    w.watermarkPage->btnStartUp1Click(); // held one below the end
    EXPECT_EQ(w.watermarkPage->edtStart->text(), "0:00:02");
    w.watermarkPage->btnStartUpEndDownClick(); // end 2 would meet the start: held at 3
    EXPECT_EQ(w.watermarkPage->edtEnd->text(), "0:00:03");
    w.watermarkPage->btnStartUpStartDownClick();
    w.watermarkPage->btnStartUpEndDownClick();
    EXPECT_EQ(w.watermarkPage->edtStart->text(), "0:00:01");
    EXPECT_EQ(w.watermarkPage->edtEnd->text(), "0:00:02");
    QTest::mouseClick(w.btnOk, Qt::LeftButton);
    EXPECT_EQ(record.WmItems[0].StartSec, 1);
    EXPECT_EQ(record.WmItems[0].EndSec, 2);
}

TEST_F(WaterMarkEditorTest, LayersShowOnlyInsideTheirSecondsWhilePlaying) {
    record.WmItems = {textItem("Early", 1, 1), textItem("Late", 1, 60)};
    record.WmItems[0].StartSec = 0;
    record.WmItems[0].EndSec = 0;
    record.WmItems[1].StartSec = 2;
    record.WmItems[1].EndSec = 2;
    TfrmWaterMark& w = open();
    const int early = w.watermarkPage->Items()[0].Layer, late = w.watermarkPage->Items()[1].Layer;
    EXPECT_TRUE(QTest::qWaitFor([&] { return view().layer(early)->visible; }, kPatienceMs));
    EXPECT_FALSE(view().layer(late)->visible);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return view().layer(late)->visible && !view().layer(early)->visible; }, kPatienceMs));
    // At the end the preview goes back to the start and pauses.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.spdBtnPlay->isEnabled(); }, kPatienceMs));
    EXPECT_FALSE(w.trcPreview->isEnabled());
    EXPECT_TRUE(w.FFPlayer->PlayerPaused());
}

TEST_F(WaterMarkEditorTest, HelpOpensTheWatermarkPageThroughTheShell) {
    TfrmWaterMark& w = open();
    QTest::mouseClick(w.btnHelp, Qt::LeftButton);
    ASSERT_EQ(shell->calls.size(), 1u);
    EXPECT_EQ(shell->calls[0].target, TfrmWaterMark::HelpURL());
}

// Closing clears the hook and stops the player whenever it comes: while the file opens, and
// when the hook has handed the window a picture it has not taken yet. That picture reaches a
// closed window, which shows it nowhere.
TEST_F(WaterMarkEditorTest, ClosingWhilePicturesAreInFlightNeverHangs) {
    for (const bool pictureInFlight : {false, true}) {
        SCOPED_TRACE(pictureInFlight ? "a picture in flight" : "while the file opens");
        auto w = std::make_unique<TfrmWaterMark>(record);
        w->show();
        if (pictureInFlight) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !w->LastFrame.isNull(); }, kPatienceMs));
            // No events from here: the hook paints the next picture before the player shows
            // it, and hands it to the window's event queue, where it stays.
            const int64_t taken = w->FFPlayer->PlayerPosition();
            QElapsedTimer waited;
            waited.start();
            while (w->FFPlayer->PlayerPosition() == taken && waited.elapsed() < kPatienceMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_NE(w->FFPlayer->PlayerPosition(), taken) << "no newer picture was hooked";
        } else {
            EXPECT_TRUE(w->FFPlayer->IsOpening());
        }
        w->close();
        EXPECT_FALSE(static_cast<bool>(w->FFPlayer->OnHook));
        EXPECT_FALSE(w->FFPlayer->Hook());
        EXPECT_FALSE(w->FFPlayer->IsOpen());
        EXPECT_FALSE(w->FFPlayer->IsOpening());
        EXPECT_TRUE(w->LastFrame.isNull());
        const qint64 shown = w->ImgView->bitmap().cacheKey();
        QCoreApplication::processEvents(); // delivers what was handed over
        EXPECT_TRUE(w->LastFrame.isNull()) << "a picture reached the closed window";
        EXPECT_EQ(w->ImgView->bitmap().cacheKey(), shown) << "the closed window showed a picture";
    }
}

// What a caption needs in the fonts Qt uses here: a button or box its size hint (text,
// indicator and the skin's padding), a label the advance of its longest line.
QString captionCut(const QWidget* w) {
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
        if (b->text().isEmpty())
            return {};
        const QSize need = b->sizeHint();
        if (need.width() > b->width() || need.height() > b->height())
            return QString("needs %1x%2, has %3x%4")
                .arg(need.width())
                .arg(need.height())
                .arg(b->width())
                .arg(b->height());
        return {};
    }
    if (const auto* box = qobject_cast<const QComboBox*>(w)) {
        // Every entry in the field beside the arrow, after its swatch, with the few pixels
        // either side the skin's drawing keeps (a skinned box's own size hint leaves out the
        // arrow); of a font box only the name it shows.
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = box->isEditable();
        option.frame = box->hasFrame();
        option.subControls = QStyle::SC_All;
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                         QStyle::SC_ComboBoxEditField, box);
        const QFontMetrics fm(box->font());
        const bool fonts = qobject_cast<const QFontComboBox*>(box) != nullptr;
        for (int i = 0; i < box->count(); ++i) {
            if (fonts && i != box->currentIndex())
                continue;
            const int icon = box->itemIcon(i).isNull() ? 0 : box->iconSize().width() + 4;
            const int need = icon + fm.horizontalAdvance(box->itemText(i)) + 8;
            if (need > field.width())
                return QString("\"%1\" needs %2, has %3")
                    .arg(box->itemText(i))
                    .arg(need)
                    .arg(field.width());
        }
        return {};
    }
    if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
        // The title, in the skin's bold.
        const QSize need = g->minimumSizeHint();
        if (need.width() > g->width())
            return QString("needs %1, has %2").arg(need.width()).arg(g->width());
        return {};
    }
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
        const QFontMetrics fm(l->font());
        const QStringList lines = l->text().split('\n');
        int widest = 0;
        for (const QString& line : lines)
            widest = std::max(widest, fm.horizontalAdvance(line));
        const QRect room = l->contentsRect();
        const int high = int(lines.size()) * fm.lineSpacing();
        if (widest > room.width() || high > room.height() + fm.leading())
            return QString("needs %1x%2, has %3x%4")
                .arg(widest)
                .arg(high)
                .arg(room.width())
                .arg(room.height());
    }
    return {};
}

// The page column's controls, the dialog's buttons and the group boxes' contents, each with
// the siblings it must not overlap and the parent it must lie inside.
void expectCaptionsFitAndNothingOverlaps(QWidget* parent, const std::string& where) {
    std::vector<QWidget*> controls;
    for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisibleTo(parent))
            controls.push_back(w);
    for (size_t i = 0; i < controls.size(); ++i) {
        QWidget* w = controls[i];
        const std::string name =
            where + "/" + w->objectName().toStdString() + " \"" +
            (qobject_cast<QLabel*>(w)            ? qobject_cast<QLabel*>(w)->text()
             : qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text()
                                                 : QString())
                .toStdString() +
            "\"";
        const QString cut = captionCut(w);
        EXPECT_TRUE(cut.isEmpty()) << name << " is cut: " << cut.toStdString();
        EXPECT_TRUE(parent->rect().contains(w->geometry())) << name << " sticks out of its parent";
        for (size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(w->geometry().intersects(controls[j]->geometry()))
                << name << " overlaps " << controls[j]->objectName().toStdString();
        if (qobject_cast<QGroupBox*>(w))
            expectCaptionsFitAndNothingOverlaps(w, name);
    }
}

// Captions show whole and controls stay apart in the fonts of this machine, bare and in two
// skins (a skin pads buttons and sets group titles in bold).
TEST_F(WaterMarkEditorTest, EveryCaptionFitsItsControlAndNoControlsOverlap) {
    vorlin::widgets::ThemeManager theme;
    for (int skin : {-1, 0, 3}) {
        SCOPED_TRACE(testing::Message() << "skin " << skin);
        vorlin::widgets::ThemeManager::setMainTheme(skin < 0 ? nullptr : &theme);
        if (skin >= 0) {
            ASSERT_TRUE(theme.setTheme(skin));
        }
        TfrmWaterMark& w = open();
        for (QWidget* page :
             {static_cast<QWidget*>(w.watermarkPage), static_cast<QWidget*>(w.effectPage)}) {
            w.suiPageControl1->setCurrentWidget(page);
            QCoreApplication::processEvents();
            expectCaptionsFitAndNothingOverlaps(page, page->objectName().toStdString());
        }
        // The page column and the dialog's buttons inside the window, apart from each other
        // and from the preview.
        expectCaptionsFitAndNothingOverlaps(&w, "frmWaterMark");
        w.close();
    }
    vorlin::widgets::ThemeManager::setMainTheme(nullptr);
}

TEST(WaterMarkTexts, SecondsTimesAndCaptions) {
    using namespace vorlin::effects;
    const std::pair<int32_t, const char*> seconds[] = {
        {0, "0:00:00"}, {3725, "1:02:05"}, {36000, "10:00:00"}, {-5, "0:00:00"}, {59, "0:00:59"}};
    for (const auto& [s, text] : seconds)
        EXPECT_EQ(FormatSeconds(s), text) << s;
    EXPECT_EQ(LongTimeText(3723456789), "01:02:03.456");
    EXPECT_EQ(LongTimeText(0), "00:00:00.000");
    const QString shortPath = "/videos/" + QString(43, 'a') + ".mov"; // 55 characters
    ASSERT_EQ(shortPath.size(), 55);
    EXPECT_EQ(WaterMarkCaption(shortPath), "Water Mark  " + shortPath);
    const QString longPath = "/videos/" + QString(44, 'b') + ".mov"; // 56 characters
    EXPECT_EQ(WaterMarkCaption(longPath), "Water Mark  " + longPath.left(50) + "...mov  ");
}

} // namespace
