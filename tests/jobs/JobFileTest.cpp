/*
 * Tests ReadJobFile, which turns an INI job file into a record with optional out-parameters for an
 * error text, whether a zoom was named and a list of warnings. The tests also cover the record's
 * needsFrameHook. Each test writes its text through writeJob to one shared job.ini and reads it
 * straight back, so every read sees only the latest text. The texts use a [job] section for trim,
 * crop, zoom and picture adjustments, and numbered [wmN] sections for overlay items.
 */
#include "jobs/JobFile.h"

#include "support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

using vorlin::jobs::ReadJobFile;

// Every call truncates and rewrites the same file. The QFile closes when it leaves scope, before
// the path is returned, so the bytes are on disk before the read. A failed open is not checked
// here; it shows up later as a read failure.
QString writeJob(const QByteArray& text) {
    const QString path = vorlin::test::testHome() + "/job.ini";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

TEST(JobFile, FieldsAndItemsAreRead) {
    const auto job =
        ReadJobFile(writeJob("[job]\n"
                             "TrimStart=1000000\nTrimLength=2500000\n"
                             "CropTop=8\nCropBottom=8\nZoomMode=full\n"
                             "Brightness=300\nExposure=-20\n"
                             "[wm0]\nKind=0\nText=Hello\nFontName=DejaVu Sans\n"
                             "FontSize=20\nFontStyle=bi\nFontColor=#ff8000\n"
                             "TextLeft=10\nTextTop=20\nTextWidth=200\nTextHeight=40\n"
                             "HasBackColor=1\nBackColor=#000080\nStartSec=1\nEndSec=2\n"
                             "[wm1]\nKind=1\nImagePath=/tmp/logo.bmp\nImageAlpha=128\n"
                             "[wm3]\nText=read after a warning: wm2 is missing\n"));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->TrimStart, 1'000'000);
    EXPECT_EQ(job->TrimLength, 2'500'000);
    EXPECT_EQ(job->CropTop, 8);
    // Keys left out of the file keep their defaults: CropLeft is 0 here because only CropTop and
    // CropBottom were written.
    EXPECT_EQ(job->CropLeft, 0);
    EXPECT_EQ(job->ZoomMode, "full");
    EXPECT_EQ(job->Brightness, 300);
    EXPECT_EQ(job->Contrast, 0);
    // Saturation defaults to 255 while Contrast defaults to 0. That is why the hook test below
    // treats 256, not 1, as a changed saturation.
    EXPECT_EQ(job->Saturation, 255);
    EXPECT_EQ(job->Exposure, -20);
    // Three items come from [wm0], [wm1] and [wm3]. The missing [wm2] does not stop the read, and
    // [wm3] lands at index 2, not 3.
    ASSERT_EQ(job->WmItems.size(), 3u);
    EXPECT_EQ(job->WmItems[2].Text, "read after a warning: wm2 is missing");
    const TWmRec& text = job->WmItems[0];
    EXPECT_EQ(text.Text, "Hello");
    EXPECT_EQ(text.Font.Size, 20);
    // FontStyle letters combine: "bi" sets bold and italic and leaves underline off.
    EXPECT_TRUE(text.Font.Bold);
    EXPECT_TRUE(text.Font.Italic);
    EXPECT_FALSE(text.Font.Underline);
    // The colour is written as hex: ff, 80 and 00 give red 255, green 128 and blue 0.
    EXPECT_EQ(text.Font.Color, QColor(255, 128, 0));
    EXPECT_TRUE(text.HasBackColor);
    EXPECT_EQ(text.BackColor, QColor(0, 0, 128));
    EXPECT_EQ(text.StartSec, 1);
    EXPECT_EQ(text.EndSec, 2);
    EXPECT_EQ(job->WmItems[1].Kind, 1);
    EXPECT_EQ(job->WmItems[1].ImagePath, "/tmp/logo.bmp");
    EXPECT_EQ(job->WmItems[1].ImageAlpha, 128);
    EXPECT_TRUE(job->needsFrameHook());
}

TEST(JobFile, TellsWhetherItNamesAZoom) {
    bool given = true;
    // given starts true, so the false that follows proves the reader writes the flag even when the
    // file has no ZoomMode key.
    ASSERT_TRUE(ReadJobFile(writeJob("[job]\nCropTop=8\n"), nullptr, &given));
    EXPECT_FALSE(given);
    ASSERT_TRUE(ReadJobFile(writeJob("[job]\nZoomMode=center\n"), nullptr, &given));
    EXPECT_TRUE(given);
}

TEST(JobFile, MalformedOrMissingFilesAreRefusedWithAReason) {
    // Each malformed text must be refused, with the error naming the offending key or section. A
    // repeated [job] and a [WM0] that differs from [wm0] only in case both count as unreadable.
    const std::pair<QByteArray, QString> cases[] = {
        {"[job]\nCropTop=eight\n", "CropTop"},
        {"[wm0]\nFontColor=orange\n", "FontColor"},
        {"[wm0]\nFontStyle=bx\n", "FontStyle"},
        {"[job]\nZoomMode=zoom\n", "ZoomMode"},
        // An item that would draw nothing, and sections whose meaning cannot be told.
        {"[wm0]\nKind=2\nText=hello\n", "Kind"},
        {"[job]\nCropTop=8\n[job]\nCropTop=16\n", "[job]"},
        {"[wm0]\nText=a\n[WM0]\nText=b\n", "[WM0]"},
    };
    for (const auto& [text, field] : cases) {
        QString error;
        EXPECT_FALSE(ReadJobFile(writeJob(text), &error)) << text.constData();
        EXPECT_TRUE(error.contains(field)) << error.toStdString();
    }
    // A value of any length is quoted short.
    QString longError;
    // The value is 100000 nines plus an x, 100001 characters in all. The error must state that
    // length yet stay under 200 characters.
    EXPECT_FALSE(
        ReadJobFile(writeJob("[job]\nCropTop=" + QByteArray(100000, '9') + "x\n"), &longError));
    EXPECT_LT(longError.size(), 200) << longError.size();
    EXPECT_TRUE(longError.contains("100001 characters")) << longError.toStdString();
    QString error;
    EXPECT_FALSE(ReadJobFile(vorlin::test::testHome() + "/none.ini", &error));
    EXPECT_FALSE(error.isEmpty());
    // The same error string is reused; only the refusal of a folder path is checked here.
    EXPECT_FALSE(ReadJobFile(vorlin::test::testHome(), &error)); // a folder
}

TEST(JobFile, ItemsAfterAGapAndForeignSectionsAreReadWithAWarning) {
    QStringList warnings;
    const auto job = ReadJobFile(
        writeJob("[job]\nCropTop=8\n[wm0]\nText=first\n[wm2]\nText=third\n[extra]\nx=1\n"), nullptr,
        nullptr, &warnings);
    ASSERT_TRUE(job);
    ASSERT_EQ(job->WmItems.size(), 2u);
    EXPECT_EQ(job->WmItems[0].Text, "first");
    EXPECT_EQ(job->WmItems[1].Text, "third");
    ASSERT_EQ(warnings.size(), 2) << warnings.join('|').toStdString();
    // Exactly two warnings come back, one of them for [extra]. Since [wm1] and [wm2] each match
    // exactly one warning, both names must sit in the same gap warning.
    EXPECT_TRUE(warnings.filter("[wm2]").size() == 1 && warnings.filter("[wm1]").size() == 1);
    EXPECT_EQ(warnings.filter("[extra]").size(), 1);
    // Items numbered from 0 without gaps say nothing.
    ASSERT_TRUE(
        ReadJobFile(writeJob("[wm0]\nText=a\n[wm1]\nText=b\n"), nullptr, nullptr, &warnings));
    // The list still holds the two earlier warnings when passed in. Finding it empty shows the
    // reader clears it rather than appending.
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('|').toStdString();
}

// A default record needs no hook. Any effect moved off its default, or any item with text or an
// image path, needs one. Blank items do not, wherever they sit in the list.
TEST(JobRecord, HookOnlyForChangedEffectsOrItemsWithContent) {
    TlvFilesRecord job;
    EXPECT_FALSE(job.needsFrameHook());
    job.Exposure = 1;
    EXPECT_TRUE(job.needsFrameHook());
    job.Exposure = 0;
    job.WmItems.resize(2); // a blank first item must not hide the second
    EXPECT_FALSE(job.needsFrameHook());
    job.WmItems[1].ImagePath = "/x.bmp";
    EXPECT_TRUE(job.needsFrameHook());
    job.WmItems[1].ImagePath.clear();
    job.WmItems[0].Text = "t";
    EXPECT_TRUE(job.needsFrameHook());
    job.WmItems.clear();
    // 256 differs from the default 255, so it counts as a change.
    job.Saturation = 256;
    EXPECT_TRUE(job.needsFrameHook());
}

} // namespace
