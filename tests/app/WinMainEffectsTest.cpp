// The effect and watermark editor opened from the main window, its items placed with the mouse,
// the row converted with Start, and the output decoded by the ffmpeg command.
#include "app/MainEdit.h"
#include "app/MainJobs.h"
#include "app/WinMain.h"
#include "media/player/MediaPlayer.h"
#include "platform/GlobalUnit.h"

#include "app/RunToEnd.h"
#include "effects/FrameCompositing.h"
#include "effects/windows/EffectPage.h"
#include "effects/windows/WatermarkPage.h"
#include "effects/windows/WinWaterMark.h"
#include "formats/IniFile.h"
#include "jobs/windows/JobListView.h"
#include "jobs/windows/WinProgress.h"
#include "platform/Shell.h"
#include "support/Fixtures.h"
#include "support/Patience.h"
#include "support/TestEnv.h"
#include "widgets/Dialogs.h"
#include "widgets/LayeredView.h"
#include "widgets/ThemeManager.h"
#include "widgets/TrackBar2.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using vorlin::formats::IniFile;
using vorlin::widgets::LayeredView;

constexpr int kW = 160, kH = 120, kFps = 10, kSeconds = 4;
constexpr const char* kFormat = "103"; // H.264 in MP4
using vorlin::test::kPatienceMs;

// A still, smooth picture: lossy coding keeps it within a level or two, so what the hook drew
// is all that tells output from source.
QString gradientClip() {
    return vorlin::test::fixture(
        "wm-e2e-gradient.mov",
        {"-f", "lavfi", "-i",
         QString("nullsrc=s=%1x%2:r=%3:d=%4,geq=lum='60+X/2+Y/4':cb='110+Y/6':cr='150-X/8'")
             .arg(kW)
             .arg(kH)
             .arg(kFps)
             .arg(kSeconds),
         "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p"});
}

// Every stored frame of a file in the given raw layout, converted by the ffmpeg command with
// `swsFlags` where the layout differs from the file's.
QByteArray decodeRaw(const QString& path, const char* pixelFormat, const char* swsFlags) {
    QByteArray raw;
    EXPECT_EQ(vorlin::test::runProgram("ffmpeg",
                                       {"-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode",
                                        "passthrough", "-sws_flags", swsFlags, "-f", "rawvideo",
                                        "-pix_fmt", pixelFormat, "-"},
                                       &raw),
              0)
        << path.toStdString();
    return raw;
}

// The gradient for one second, stored as it is and tagged to be shown turned by `rotate`
// degrees (the tag phones write). What players show is ffmpeg's own reading of the tag.
QString turnedClip(int rotate) {
    const QString stored = vorlin::test::fixture(
        "wm-e2e-short.mov",
        {"-f", "lavfi", "-i",
         QString("nullsrc=s=%1x%2:r=%3:d=1,geq=lum='60+X/2+Y/4':cb='110+Y/6':cr='150-X/8'")
             .arg(kW)
             .arg(kH)
             .arg(kFps),
         "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p"});
    return vorlin::test::fixture(QString("wm-e2e-turned-%1.mov").arg(rotate),
                                 {"-i", stored, "-c", "copy", "-metadata:s:v:0",
                                  QString("rotate=%1").arg(rotate), "-f", "mov"});
}

// The frames as RGB. Exact BT.601 (rounded, each colour sample interpolated): swscale's
// default shortcut comes out one or two levels dark, which would hide the blend's own error.
// A source with a turn tag comes out turned, as the ffmpeg command shows it.
std::vector<QImage> decodeFrames(const QString& path, QSize picture = QSize(kW, kH)) {
    const QByteArray raw = decodeRaw(path, "rgb24", "bicubic+accurate_rnd+full_chroma_int");
    std::vector<QImage> frames;
    const int w = picture.width(), h = picture.height();
    const qsizetype size = qsizetype(w) * h * 3;
    for (qsizetype at = 0; at + size <= raw.size(); at += size) {
        QImage frame(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y)
            std::memcpy(frame.scanLine(y), raw.constData() + at + y * w * 3, size_t(w) * 3);
        frames.push_back(frame);
    }
    return frames;
}

// The frames' stored 4:2:0 samples, untouched by any conversion.
struct Yuv420Frame {
    QByteArray y, cb, cr; // w x h, then two planes of (w/2) x (h/2)
};

std::vector<Yuv420Frame> decodeSamples(const QString& path, QSize picture = QSize(kW, kH)) {
    const QByteArray raw = decodeRaw(path, "yuv420p", "bicubic");
    std::vector<Yuv420Frame> frames;
    const qsizetype luma = qsizetype(picture.width()) * picture.height(), chroma = luma / 4;
    for (qsizetype at = 0; at + luma + 2 * chroma <= raw.size(); at += luma + 2 * chroma)
        frames.push_back(
            {raw.mid(at, luma), raw.mid(at + luma, chroma), raw.mid(at + luma + chroma, chroma)});
    return frames;
}

// With VORLIN_SHOT_DIR set, a picture of the window to look at.
void keepShot(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("VORLIN_SHOT_DIR");
    if (!dir.isEmpty())
        w->grab().save(dir + "/" + name + ".png");
}

void dragTo(QWidget* w, const QPoint& pos) {
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), w->mapToGlobal(QPointF(pos)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

// Drags the selected layer so that its top-left corner lands on a picture pixel.
void dragLayerTo(LayeredView& view, int layer, const QPoint& target) {
    const QPointF grip = view.layerViewRect(layer).center();
    const QPointF offset = grip - view.toView(view.layer(layer)->topLeft);
    const QPoint to = (view.toView(QPointF(target)) + offset).toPoint();
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, grip.toPoint());
    dragTo(&view, (grip.toPoint() + to) / 2);
    dragTo(&view, to);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, to);
}

struct Placed {
    QRect rect;   // in source pixels
    QImage layer; // what the editor shows: premultiplied ARGB
    int opacity;
    int startSec, endSec;
};

// Where and how the editor shows the item of a row, with the time range on the bar now.
Placed placedItem(TfrmWaterMark& w, int row) {
    const auto& item = w.watermarkPage->Items()[size_t(row)];
    const auto* layer = w.ImgView->layer(item.Layer);
    return {QRect(layer->topLeft.toPoint(), layer->image.size()), layer->image, layer->opacity,
            w.watermarkPage->trcRange->PositionL(), w.watermarkPage->trcRange->PositionU()};
}

// The pixel the compositing blend gives for a layer pixel over a source pixel.
QColor expected(const QColor& src, QRgb layerPx, int alpha) {
    const int cover = qAlpha(layerPx);
    const auto over = [cover](int glyph, int back) {
        return glyph + (back * (255 - cover) + 127) / 255;
    };
    const auto blend = [alpha](int back, int top) {
        return ((256 - alpha) * back + alpha * top) >> 8;
    };
    return QColor(blend(src.red(), over(qRed(layerPx), src.red())),
                  blend(src.green(), over(qGreen(layerPx), src.green())),
                  blend(src.blue(), over(qBlue(layerPx), src.blue())));
}

int channelDistance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

class EditorThroughMainWindow : public testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<TfrmMain>();
        window->show();
        outDir = vorlin::test::testHome() + "/out";
        IniFile settings(GlobalObj->SettingsFile());
        settings.writeString("settings", "OutPutDir", outDir);
        settings.writeString(QString("formatInfo") + kFormat, "paraVideoSize", "as source");
        settings.writeString(QString("formatInfo") + kFormat, "paraFrameRate", "as source");
        settings.writeString(QString("formatInfo") + kFormat, "paraVideoBitRate", "8000");
        settings.writeString("settings", "FormatCode", kFormat);
    }
    void TearDown() override {
        if (GlobalObj) {
            dialogs->answers.push_back(true);
            window->close();
        }
        window.reset();
        GlobalObj.reset();
    }
    // AVI with raw pictures (an encoder the Settings dialog offers): the file stores the
    // pictures the converter made, sample for sample.
    void useLosslessOutput() {
        IniFile settings(GlobalObj->SettingsFile());
        settings.writeString("formatInfo104", "paraVideoEncoder", "rawvideo");
        settings.writeString("formatInfo104", "paraVideoSize", "as source");
        settings.writeString("formatInfo104", "paraFrameRate", "as source");
        settings.writeString("settings", "FormatCode", "104");
    }
    // The clip as row 0; with `plainCopy`, the same clip again as row 1, left without effects,
    // whose output is what row 0's output looks like wherever nothing was drawn.
    void addClip(bool plainCopy = false, const QString& source = gradientClip()) {
        QStringList files;
        for (const char* name : {"clip.mov", "plain.mov"}) {
            const QString path = vorlin::test::testHome() + "/src/" + name;
            QDir().mkpath(QFileInfo(path).path());
            QFile::copy(source, path);
            files << path;
            if (!plainCopy)
                break;
        }
        dialogs->files.push_back(files);
        window->jobs().btnAddClick();
        vorlin::test::waitForProbes(*window);
        window->lvFiles->selectRow(0);
    }
    TfrmWaterMark& openEditor() {
        window->jobs().Edit2Click();
        EXPECT_TRUE(window->effectsAction->isEnabled());
        window->effectsAction->trigger();
        TfrmWaterMark* editor = window->edit().frmWaterMark;
        EXPECT_NE(editor, nullptr);
        EXPECT_TRUE(editor->isModal());
        EXPECT_TRUE(QTest::qWaitFor([editor] { return !editor->LastFrame.isNull(); }, kPatienceMs));
        return *editor;
    }
    void start() { vorlin::test::startAndWaitForTheEnd(*window); }

    vorlin::widgets::ScopedDialogRecorder dialogs;
    vorlin::platform::ScopedShellRecorder shell;
    std::unique_ptr<TfrmMain> window;
    QString outDir;
};

TEST_F(EditorThroughMainWindow, ItemsPlacedInTheEditorAreWhereAndWhenTheOutputShowsThem) {
    useLosslessOutput();
    addClip(true);
    TfrmWaterMark& w = openEditor();
    w.spdBtnPauseClick();
    LayeredView& view = *w.ImgView;
    std::vector<Placed> placed;
    const auto remember = [&](int row) {
        placed.push_back(placedItem(w, row));
    };

    // A filled text box, red letters on navy, seconds 0..1.
    QTest::mouseClick(w.watermarkPage->btnAddText, Qt::LeftButton);
    w.watermarkPage->edt1->clear();
    QTest::keyClicks(w.watermarkPage->edt1, "Mark");
    w.watermarkPage->suiColorBoxcmb->setCurrentIndex(9);        // red
    w.watermarkPage->suiColorBoxbackground->setCurrentIndex(4); // navy
    w.watermarkPage->trcTextTran->setValue(200);
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(w.watermarkPage->btnStartUpEndDown, Qt::LeftButton);
    dragLayerTo(view, w.watermarkPage->SelectedLayer, {6, 8});
    remember(0);
    // Transparent white letters, opaque, seconds 2..3.
    QTest::mouseClick(w.watermarkPage->btnAddText, Qt::LeftButton);
    w.watermarkPage->edt1->clear();
    QTest::keyClicks(w.watermarkPage->edt1, "Two");
    w.watermarkPage->suiColorBoxcmb->setCurrentIndex(15); // white
    QTest::mouseClick(w.watermarkPage->rb2, Qt::LeftButton, Qt::NoModifier,
                      QPoint(6, w.watermarkPage->rb2->height() / 2));
    w.watermarkPage->trcTextTran->setValue(255);
    QTest::mouseClick(w.watermarkPage->btnStartUp1, Qt::LeftButton);
    QTest::mouseClick(w.watermarkPage->btnStartUp1, Qt::LeftButton);
    QTest::mouseClick(w.watermarkPage->btnStartUpEndDown, Qt::LeftButton);
    dragLayerTo(view, w.watermarkPage->SelectedLayer, {30, 70});
    remember(1);
    // A picture at half opacity, seconds 1..2.
    QImage logo(40, 30, QImage::Format_RGB888);
    logo.fill(QColor(20, 220, 60));
    const QString logoPath = vorlin::test::testHome() + "/logo.bmp";
    ASSERT_TRUE(logo.save(logoPath, "BMP"));
    dialogs->files.push_back({logoPath});
    QTest::mouseClick(w.watermarkPage->btnAddImage, Qt::LeftButton);
    w.watermarkPage->trcTextTran->setValue(128);
    QTest::mouseClick(w.watermarkPage->btnStartUp1, Qt::LeftButton);
    QTest::mouseClick(w.watermarkPage->btnStartUpEndDown, Qt::LeftButton);
    QTest::mouseClick(w.watermarkPage->btnStartUpEndDown, Qt::LeftButton);
    dragLayerTo(view, w.watermarkPage->SelectedLayer, {110, 82});
    remember(2);
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].rect.topLeft(), QPoint(6, 8));
    EXPECT_EQ(placed[1].rect.topLeft(), QPoint(30, 70));
    EXPECT_EQ(placed[2].rect.topLeft(), QPoint(110, 82));
    EXPECT_EQ(std::make_pair(placed[0].startSec, placed[0].endSec), std::make_pair(0, 1));
    EXPECT_EQ(std::make_pair(placed[1].startSec, placed[1].endSec), std::make_pair(2, 3));
    EXPECT_EQ(std::make_pair(placed[2].startSec, placed[2].endSec), std::make_pair(1, 2));
    QTest::mouseClick(w.btnOk, Qt::LeftButton);
    ASSERT_EQ(window->lvFiles->row(0)->Record.WmItems.size(), 3u);

    start();
    const QString output = outDir + "/clip_(new).avi";
    const auto probe = vorlin::test::ffprobeStream(vorlin::test::ffprobe(output), "video");
    ASSERT_EQ(probe.value("width").toInt(), kW);
    ASSERT_EQ(probe.value("height").toInt(), kH);
    ASSERT_EQ(probe.value("pix_fmt").toString(), "yuv420p");
    // The plain row, made by the same run, is the picture the hook received.
    const QString plainOutput = outDir + "/plain_(new).avi";
    const std::vector<QImage> source = decodeFrames(plainOutput);
    const std::vector<QImage> out = decodeFrames(output);
    ASSERT_GE(source.size(), size_t(kFps * kSeconds));
    ASSERT_EQ(out.size(), source.size());
    const auto due = [&](const Placed& p, size_t frame) {
        const int sec = int(frame) / kFps;
        return sec >= p.startSec && sec <= p.endSec;
    };

    // Every stored sample that no due item touches is the source's, exactly: a luma sample
    // outside the items, a colour sample none of whose four pixels is inside one.
    const std::vector<Yuv420Frame> plainSamples = decodeSamples(plainOutput);
    const std::vector<Yuv420Frame> outSamples = decodeSamples(output);
    ASSERT_EQ(outSamples.size(), plainSamples.size());
    int changedOutside = 0;
    for (size_t f = 0; f < outSamples.size(); ++f) {
        const auto touched = [&](const QRect& area) {
            for (const Placed& p : placed)
                if (due(p, f) && p.rect.intersects(area))
                    return true;
            return false;
        };
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const qsizetype at = qsizetype(y) * kW + x;
                if (!touched(QRect(x, y, 1, 1)) && outSamples[f].y[at] != plainSamples[f].y[at] &&
                    ++changedOutside <= 10)
                    ADD_FAILURE() << "frame " << f << ": luma (" << x << "," << y << ") changed";
            }
        for (int cy = 0; cy < kH / 2; ++cy)
            for (int cx = 0; cx < kW / 2; ++cx) {
                const qsizetype at = qsizetype(cy) * (kW / 2) + cx;
                if (!touched(QRect(2 * cx, 2 * cy, 2, 2)) &&
                    (outSamples[f].cb[at] != plainSamples[f].cb[at] ||
                     outSamples[f].cr[at] != plainSamples[f].cr[at]) &&
                    ++changedOutside <= 10)
                    ADD_FAILURE() << "frame " << f << ": colour of (" << 2 * cx << "," << 2 * cy
                                  << ") changed";
            }
    }
    EXPECT_EQ(changedOutside, 0);

    // Inside an item, where the layer is flat around the pixel: colour is stored once per
    // two by two pixels and interpolated on decoding, so pixels near a letter's or an item's
    // edge take in some of their neighbours' colour and tell nothing of the blend.
    constexpr int kEdge = 4;
    constexpr int kTolerance = 2;
    int worstInside = 0, checkedInside = 0, reported = 0;
    std::vector<int> checkedPerItem(placed.size());
    for (size_t f = 0; f < out.size(); ++f) {
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                QColor want = source[f].pixelColor(x, y);
                bool inside = false, flat = true;
                for (size_t i = 0; i < placed.size(); ++i) {
                    const Placed& p = placed[i];
                    if (!due(p, f))
                        continue;
                    if (p.rect.adjusted(-kEdge, -kEdge, kEdge, kEdge).contains(x, y) &&
                        !p.rect.adjusted(kEdge, kEdge, -kEdge, -kEdge).contains(x, y))
                        flat = false;
                    if (!p.rect.contains(x, y))
                        continue;
                    inside = true;
                    const QPoint at(x - p.rect.left(), y - p.rect.top());
                    for (int dy = -kEdge; dy <= kEdge && flat; ++dy)
                        for (int dx = -kEdge; dx <= kEdge && flat; ++dx) {
                            const QPoint n = at + QPoint(dx, dy);
                            flat =
                                p.layer.rect().contains(n) && p.layer.pixel(n) == p.layer.pixel(at);
                        }
                    want = expected(want, p.layer.pixel(at), p.opacity);
                    if (flat)
                        ++checkedPerItem[i];
                }
                if (!inside || !flat)
                    continue;
                ++checkedInside;
                const QColor got = out[f].pixelColor(x, y);
                const int d = channelDistance(want, got);
                worstInside = std::max(worstInside, d);
                if (d > kTolerance && ++reported <= 10)
                    ADD_FAILURE() << "frame " << f << " (" << x << "," << y << ") want "
                                  << want.name().toStdString() << " got "
                                  << got.name().toStdString();
            }
        }
    }
    EXPECT_LE(worstInside, kTolerance);
    // Every item's flat parts were seen in its own seconds.
    for (size_t i = 0; i < placed.size(); ++i)
        EXPECT_GT(checkedPerItem[i], 200) << "item " << i;
    std::cout << "worst inside " << worstInside << " over " << checkedInside << " item pixels\n";
}

// Clips stored on their side or upside down, tagged with the turn that makes them upright: the
// editor shows the picture the way the ffmpeg command does, items placed there land at the same
// place of the output, and the output is upright.
class TurnedClipThroughEditor : public EditorThroughMainWindow,
                                public testing::WithParamInterface<int> {};

TEST_P(TurnedClipThroughEditor, ItemsLandWhereTheEditorShowedThemOnTheUprightPicture) {
    const int rotate = GetParam();
    const QString clip = turnedClip(rotate);
    const auto sourceProbe = vorlin::test::ffprobeStream(vorlin::test::ffprobe(clip), "video");
    ASSERT_EQ(sourceProbe.value("side_data_list").toArray().size(), 1) << "the clip is not turned";
    const QSize upright = rotate == 180 ? QSize(kW, kH) : QSize(kH, kW);
    const std::vector<QImage> reference = decodeFrames(clip, upright);
    ASSERT_EQ(reference.size(), size_t(kFps));

    useLosslessOutput();
    addClip(true, clip);
    TfrmWaterMark& w = openEditor();
    w.spdBtnPauseClick();
    LayeredView& view = *w.ImgView;
    ASSERT_EQ(view.bitmap().size(), upright);
    // The view's picture, the crop outline along its edges aside, is the player's picture:
    // swscale's fast conversion moves levels a little, another way up moves them by a hundred.
    const QImage shown = view.bitmap().convertToFormat(QImage::Format_RGB888);
    int shownWorst = 0;
    for (int y = 2; y < upright.height() - 2; ++y)
        for (int x = 2; x < upright.width() - 2; ++x)
            shownWorst = std::max(
                shownWorst, channelDistance(shown.pixelColor(x, y), reference[0].pixelColor(x, y)));
    EXPECT_LE(shownWorst, 6) << "the editor shows the picture another way up than a player";

    std::vector<Placed> placed;
    const auto remember = [&](int row) {
        placed.push_back(placedItem(w, row));
    };
    // An opaque filled text box at the bottom left of the upright picture, a picture at its top
    // right: places that a turn of the picture moves.
    QTest::mouseClick(w.watermarkPage->btnAddText, Qt::LeftButton);
    w.watermarkPage->edt1->clear();
    QTest::keyClicks(w.watermarkPage->edt1, "Up");
    w.watermarkPage->suiColorBoxcmb->setCurrentIndex(15);       // white
    w.watermarkPage->suiColorBoxbackground->setCurrentIndex(9); // red
    w.watermarkPage->trcTextTran->setValue(255);
    const QSize box = view.layer(w.watermarkPage->SelectedLayer)->image.size();
    const QPoint textAt(8, upright.height() - box.height() - 6);
    dragLayerTo(view, w.watermarkPage->SelectedLayer, textAt);
    remember(0);
    QImage logo(40, 30, QImage::Format_RGB888);
    logo.fill(QColor(20, 220, 60));
    const QString logoPath = vorlin::test::testHome() + "/logo.bmp";
    ASSERT_TRUE(logo.save(logoPath, "BMP"));
    dialogs->files.push_back({logoPath});
    QTest::mouseClick(w.watermarkPage->btnAddImage, Qt::LeftButton);
    w.watermarkPage->trcTextTran->setValue(255);
    const QPoint logoAt(upright.width() - logo.width() - 10, 10);
    dragLayerTo(view, w.watermarkPage->SelectedLayer, logoAt);
    remember(1);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].rect.topLeft(), textAt);
    EXPECT_EQ(placed[1].rect.topLeft(), logoAt);
    // The position bars span the upright picture and tell where the selected item sits on it.
    EXPECT_EQ(
        QSize(w.watermarkPage->trcTextHoriz->maximum(), w.watermarkPage->trcTextVert->maximum()),
        upright);
    EXPECT_EQ(QPoint(w.watermarkPage->trcTextHoriz->value(), w.watermarkPage->trcTextVert->value()),
              logoAt);
    keepShot(&w, QString("editor-turned-%1").arg(rotate));
    QTest::mouseClick(w.btnOk, Qt::LeftButton);

    start();
    const QString output = outDir + "/clip_(new).avi";
    const QString plainOutput = outDir + "/plain_(new).avi";
    for (const QString& file : {output, plainOutput}) {
        const auto probe = vorlin::test::ffprobeStream(vorlin::test::ffprobe(file), "video");
        EXPECT_EQ(QSize(probe.value("width").toInt(), probe.value("height").toInt()), upright);
        EXPECT_TRUE(probe.value("side_data_list").toArray().isEmpty()) << "the output is turned";
    }
    // Without items the picture is turned sample for sample.
    const std::vector<QImage> plain = decodeFrames(plainOutput, upright);
    ASSERT_EQ(plain.size(), reference.size());
    int plainWorst = 0;
    for (size_t f = 0; f < plain.size(); ++f)
        for (int y = 0; y < upright.height(); ++y)
            for (int x = 0; x < upright.width(); ++x)
                plainWorst = std::max(plainWorst, channelDistance(plain[f].pixelColor(x, y),
                                                                  reference[f].pixelColor(x, y)));
    EXPECT_EQ(plainWorst, 0);

    // Every stored sample that no item touches is the plain output's: the picture around the
    // items is not taken through another colour format and back.
    const std::vector<Yuv420Frame> plainSamples = decodeSamples(plainOutput, upright);
    const std::vector<Yuv420Frame> outSamples = decodeSamples(output, upright);
    ASSERT_EQ(outSamples.size(), plainSamples.size());
    const auto touched = [&](const QRect& area) {
        return std::any_of(placed.begin(), placed.end(),
                           [&](const Placed& p) { return p.rect.intersects(area); });
    };
    int changedSamples = 0;
    for (size_t f = 0; f < outSamples.size(); ++f) {
        for (int y = 0; y < upright.height(); ++y)
            for (int x = 0; x < upright.width(); ++x) {
                const qsizetype at = qsizetype(y) * upright.width() + x;
                changedSamples +=
                    !touched(QRect(x, y, 1, 1)) && outSamples[f].y[at] != plainSamples[f].y[at];
            }
        for (int cy = 0; cy < upright.height() / 2; ++cy)
            for (int cx = 0; cx < upright.width() / 2; ++cx) {
                const qsizetype at = qsizetype(cy) * (upright.width() / 2) + cx;
                changedSamples += !touched(QRect(2 * cx, 2 * cy, 2, 2)) &&
                                  (outSamples[f].cb[at] != plainSamples[f].cb[at] ||
                                   outSamples[f].cr[at] != plainSamples[f].cr[at]);
            }
    }
    EXPECT_EQ(changedSamples, 0) << "samples changed away from the items";

    // Inside each item where the layer is flat around the pixel (colour is stored once per two
    // by two pixels), the blend over the upright source, within the blend's own two levels;
    // away from the items, the source.
    const std::vector<QImage> out = decodeFrames(output, upright);
    ASSERT_EQ(out.size(), reference.size());
    constexpr int kEdge = 4;
    constexpr int kTolerance = 2;
    int worstInside = 0, worstOutside = 0;
    std::vector<int> checkedPerItem(placed.size());
    for (size_t f = 0; f < out.size(); ++f) {
        const int sec = int(f) / kFps;
        for (int y = 0; y < upright.height(); ++y)
            for (int x = 0; x < upright.width(); ++x) {
                const QColor got = out[f].pixelColor(x, y);
                const QColor src = reference[f].pixelColor(x, y);
                bool near = false;
                for (size_t i = 0; i < placed.size(); ++i) {
                    const Placed& p = placed[i];
                    if (sec < p.startSec || sec > p.endSec)
                        continue;
                    near = near || p.rect.adjusted(-kEdge, -kEdge, kEdge, kEdge).contains(x, y);
                    const QPoint at(x - p.rect.left(), y - p.rect.top());
                    bool flat = p.rect.adjusted(kEdge, kEdge, -kEdge, -kEdge).contains(x, y);
                    for (int dy = -kEdge; dy <= kEdge && flat; ++dy)
                        for (int dx = -kEdge; dx <= kEdge && flat; ++dx)
                            flat = p.layer.pixel(at + QPoint(dx, dy)) == p.layer.pixel(at);
                    if (!flat)
                        continue;
                    const QColor want = expected(src, p.layer.pixel(at), p.opacity);
                    worstInside = std::max(worstInside, channelDistance(want, got));
                    ASSERT_LE(channelDistance(want, got), kTolerance)
                        << "frame " << f << " (" << x << "," << y << ") inside item " << i
                        << ", want " << want.name().toStdString() << " got "
                        << got.name().toStdString();
                    ++checkedPerItem[i];
                }
                if (near)
                    continue;
                worstOutside = std::max(worstOutside, channelDistance(src, got));
                ASSERT_LE(channelDistance(src, got), kTolerance)
                    << "frame " << f << " (" << x << "," << y << ") outside, was "
                    << src.name().toStdString() << " got " << got.name().toStdString();
            }
    }
    for (size_t i = 0; i < placed.size(); ++i)
        EXPECT_GT(checkedPerItem[i], 200) << "item " << i;
    std::cout << "turned " << rotate << ": shown " << shownWorst << ", worst inside " << worstInside
              << ", outside " << worstOutside << "\n";
}

INSTANTIATE_TEST_SUITE_P(Turns, TurnedClipThroughEditor, testing::Values(90, 180, 270),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Turned" + std::to_string(info.param);
                         });

TEST_F(EditorThroughMainWindow, TheEffectPageSetsTheColoursTheOutputShows) {
    useLosslessOutput();
    addClip();
    TfrmWaterMark& w = openEditor();
    QTabBar* tabs = w.suiPageControl1->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    ASSERT_EQ(w.suiPageControl1->currentWidget(), static_cast<QWidget*>(w.effectPage));
    ASSERT_TRUE(w.effectPage->spedtBrightness->isEnabled());
    w.spdBtnPauseClick();
    const QImage before = w.ImgView->bitmap();

    // Typed into the spin box, and the contrast bar moved by its keys.
    const auto typeBrightness = [&] {
        QTest::mouseClick(w.effectPage->spedtBrightness, Qt::LeftButton);
        QTest::keyClick(w.effectPage->spedtBrightness, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w.effectPage->spedtBrightness, "330");
        QTest::keyClick(w.effectPage->spedtBrightness, Qt::Key_Tab);
        for (int i = 0; i < 10; ++i)
            QTest::keyClick(w.effectPage->trcContrast, Qt::Key_PageUp);
    };
    typeBrightness();
    EXPECT_EQ(w.effectPage->trcBrightness->value(), 330);
    EXPECT_EQ(w.effectPage->spedtContrast->value(), TlvFilesRecord::kNeutralContrast + 20);
    // The paused picture shows the new colours at once.
    EXPECT_NE(w.ImgView->bitmap(), before);
    // Reset goes back to neutral, and the picture with it.
    QTest::mouseClick(w.effectPage->btnReset, Qt::LeftButton);
    EXPECT_EQ(w.effectPage->spedtBrightness->value(), TlvFilesRecord::kNeutralBrightness);
    EXPECT_EQ(w.effectPage->trcContrast->value(), TlvFilesRecord::kNeutralContrast);
    EXPECT_EQ(w.ImgView->bitmap(), before);
    typeBrightness();
    QTest::mouseClick(w.btnOk, Qt::LeftButton);
    const TlvFilesRecord record = window->lvFiles->row(0)->Record;
    EXPECT_EQ(record.Brightness, 330);
    EXPECT_EQ(record.Contrast, TlvFilesRecord::kNeutralContrast + 20);
    EXPECT_EQ(record.Saturation, TlvFilesRecord::kNeutralSaturation);

    // Every output frame is the conversion's compositor on the source frame.
    start();
    const std::vector<QImage> source = decodeFrames(gradientClip());
    const std::vector<QImage> out = decodeFrames(outDir + "/clip_(new).avi");
    ASSERT_EQ(out.size(), source.size());
    vorlin::effects::FrameCompositor conversion([&](int) { return &record; });
    for (size_t i = 0; i < out.size(); i += kFps) {
        QImage expectedFrame = source[i].copy();
        ASSERT_TRUE(conversion.Composite(expectedFrame, 0, int64_t(i) * 1000000 / kFps));
        expectedFrame = expectedFrame.convertToFormat(QImage::Format_RGB888);
        double sum = 0, plainSum = 0;
        int worst = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int d =
                    channelDistance(out[i].pixelColor(x, y), expectedFrame.pixelColor(x, y));
                worst = std::max(worst, d);
                sum += d;
                plainSum += channelDistance(out[i].pixelColor(x, y), source[i].pixelColor(x, y));
            }
        // Only the round trips between colour models part the two.
        EXPECT_LT(sum / (kW * kH), 2.0) << "frame " << i;
        EXPECT_LE(worst, 6) << "frame " << i;
        EXPECT_GT(plainSum / (kW * kH), 10) << "frame " << i;
    }
}

TEST_F(EditorThroughMainWindow, PreviewOfTheEffectsIsTheConversionsPicture) {
    addClip();
    TlvFilesRecord& record = window->lvFiles->row(0)->Record;
    record.Brightness = 300;
    record.Contrast = 30;
    record.Saturation = 150;
    record.Exposure = 60;
    TfrmWaterMark& w = openEditor();
    w.spdBtnPauseClick();
    w.FFPlayer->PlayerSeek(MediaPlayer::SeekAnyFrame, 2000000);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.FFPlayer->PlayerPosition() == 2000000 && !w.LastFrame.isNull(); },
        kPatienceMs));
    // The hook painted the picture before the player showed it, and its hand-over to the
    // window is queued by now: delivered here.
    QCoreApplication::processEvents();
    const QImage decoded = w.LastFrame.convertToFormat(QImage::Format_RGB888);
    const QImage preview = w.ImgView->bitmap().convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(preview.size(), QSize(kW, kH));
    // The conversion's own compositor on the same frame.
    vorlin::effects::FrameCompositor conversion([&](int) { return &record; });
    QImage converted = decoded.copy();
    ASSERT_TRUE(conversion.Composite(converted, 0, 2000000));
    converted = converted.convertToFormat(QImage::Format_RGB888);
    int differing = 0;
    // The crop outline runs along the edges; everything inside it is the effects alone.
    for (int y = 2; y < kH - 2; ++y)
        for (int x = 2; x < kW - 2; ++x)
            differing += preview.pixel(x, y) != converted.pixel(x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_NE(preview.pixel(kW / 2, kH / 2), decoded.pixel(kW / 2, kH / 2));
    QTest::mouseClick(w.btnCancel, Qt::LeftButton);

    // And the output of Start shows the same picture, within what lossy coding changes.
    start();
    const std::vector<QImage> out = decodeFrames(outDir + "/clip_(new).mp4");
    ASSERT_GT(out.size(), size_t(2 * kFps));
    const QImage frame = out[size_t(2 * kFps)];
    int worst = 0;
    double sum = 0, plainSum = 0;
    int count = 0;
    for (int y = 4; y < kH - 4; ++y)
        for (int x = 4; x < kW - 4; ++x) {
            const int d = channelDistance(frame.pixelColor(x, y), preview.pixelColor(x, y));
            worst = std::max(worst, d);
            sum += d;
            plainSum += channelDistance(frame.pixelColor(x, y), decoded.pixelColor(x, y));
            ++count;
        }
    std::cout << "output against preview: mean " << sum / count << ", worst " << worst
              << "; against the unadjusted picture: mean " << plainSum / count << "\n";
    // Lossy coding and the conversion back to the source format move single levels a little;
    // the picture as a whole is the preview's, far from the unadjusted one.
    EXPECT_LT(sum / count, 4.0);
    EXPECT_LE(worst, 8);
    EXPECT_GT(plainSum / count, 10);
}

} // namespace

namespace {

TEST_F(EditorThroughMainWindow, LayersAreDrawnOverThePlayingPictureInTheMainWindowsSkin) {
    addClip();
    QImage logo(30, 20, QImage::Format_RGB888);
    logo.fill(QColor(250, 40, 40));
    const QString logoPath = vorlin::test::testHome() + "/logo.bmp";
    ASSERT_TRUE(logo.save(logoPath, "BMP"));
    TlvFilesRecord& record = window->lvFiles->row(0)->Record;
    TWmRec title;
    title.Text = "Vorlin";
    title.Font = {"DejaVu Sans", 16, true, false, false, false, QColor(255, 255, 0)};
    title.BackColor = QColor(0, 0, 128);
    title.HasBackColor = true;
    title.TextLeft = 4;
    title.TextTop = 4;
    title.TextWidth = vorlin::effects::TextBoxSize(title.Text, title.Font).width();
    title.TextHeight = vorlin::effects::TextBoxSize(title.Text, title.Font).height();
    title.TextAlpha = 220;
    title.EndSec = 4;
    TWmRec note = title;
    note.Text = "preview";
    note.Font = {"DejaVu Serif", 12, false, true, false, false, QColor(255, 255, 255)};
    note.HasBackColor = false;
    note.TextLeft = 60;
    note.TextTop = 96;
    note.TextWidth = vorlin::effects::TextBoxSize(note.Text, note.Font).width();
    note.TextHeight = vorlin::effects::TextBoxSize(note.Text, note.Font).height();
    note.TextAlpha = 255;
    TWmRec picture;
    picture.Kind = TWmRec::KindImage;
    picture.ImagePath = logoPath;
    picture.ImageLeft = 120;
    picture.ImageTop = 10;
    picture.ImageWidth = 30;
    picture.ImageHeight = 20;
    picture.ImageAlpha = 255;
    picture.EndSec = 4;
    record.WmItems = {title, note, picture};
    for (int skin : {0, 3}) {
        window->SkinClick(skin);
        TfrmWaterMark& w = openEditor();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return w.FFPlayer->PlayerPosition() >= 500000; }, kPatienceMs))
            << "playing";
        QCoreApplication::processEvents(); // the hand-over of the picture shown
        EXPECT_FALSE(w.FFPlayer->PlayerPaused());
        EXPECT_EQ(w.property("vorlinTheme").toInt(), skin);
        const QImage shown = w.ImgView->grabImage();
        const QPoint logoCentre = w.ImgView->toView({135, 20}).toPoint();
        EXPECT_EQ(QColor(shown.pixel(logoCentre)), QColor(250, 40, 40));
        keepShot(&w, QString("wmeditor-skin%1").arg(skin));
        QTest::mouseClick(w.btnCancel, Qt::LeftButton);
    }
}

} // namespace
