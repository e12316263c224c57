// A run reads the settings once, when it starts: every row takes the values as they were then,
// even when the files change while the run is being prepared.
#include "jobs/ConversionRun.h"

#include "formats/IniFile.h"
#include "formats/OutputName.h"
#include "model/JobRecord.h"
#include "support/Fixtures.h"
#include "support/TestEnv.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace vorlin;

TEST(RunSettings, EveryRowTakesTheSettingsAsTheyWereAtStart) {
    const QString clip = test::movFixture("run-settings-160x120.mov", 160, 120, 0.4, 10);
    ASSERT_FALSE(clip.isEmpty());
    const QString home = test::testHome();
    const jobs::RunFiles files{home + "/run-settings.ini", home + "/run-format.ini"};
    formats::IniFile settings(files.settingsFile);
    const QString section = formats::formatSection(1);
    ASSERT_TRUE(settings.writeInteger("settings", "FormatCode", 1));
    ASSERT_TRUE(settings.writeString("settings", "OutPutDir", home + "/at-start"));
    ASSERT_TRUE(settings.writeString(section, "paraVideoEncoder", "libx264"));
    // Malformed: the frame-size question comes up for every row.
    ASSERT_TRUE(settings.writeString(section, "paraVideoSize", "320-240"));
    formats::IniFile format(files.formatFile);
    ASSERT_TRUE(format.writeString(section, "FileExt", "mp4"));
    ASSERT_TRUE(format.writeString(section, "Format", "mp4"));

    std::vector<TlvFilesRecord> records(3);
    std::vector<jobs::RunJob> rows;
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].SourceFile = clip;
        rows.push_back({int(i), &records[i]});
    }
    // While the first row's question is open, the settings are edited (as another program or
    // a second window could): a good size and another folder.
    int asked = 0;
    formats::FrameSizePolicy frameSize;
    frameSize.question = formats::FrameSizeQuestion::Ask;
    frameSize.ask = [&] {
        if (++asked == 1) {
            formats::IniFile edit(files.settingsFile);
            edit.writeString("settings", "OutPutDir", home + "/edited");
            edit.writeString(section, "paraVideoSize", "640x480");
        }
        return true;
    };
    MediaConverter converter;
    const jobs::PreparedRun run = jobs::PrepareTasks(converter, rows, files, frameSize);
    ASSERT_EQ(run.taskRows, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(asked, 3) << "the later rows read the edited frame size";
    ASSERT_EQ(run.frameSizeAnswers.size(), 3u);
    for (const QString& output : run.outputs) {
        EXPECT_EQ(QFileInfo(output).absolutePath(), home + "/at-start") << output.toStdString();
        EXPECT_TRUE(output.endsWith(".mp4")) << output.toStdString();
    }
    for (const QString& output : run.outputs)
        formats::ReleaseOutputName(output);
    // The next run takes the settings as they are then.
    const jobs::PreparedRun next = jobs::PrepareTasks(converter, rows, files, frameSize);
    ASSERT_EQ(next.outputs.size(), 3u);
    EXPECT_EQ(QFileInfo(next.outputs[0]).absolutePath(), home + "/edited");
    EXPECT_TRUE(next.frameSizeAnswers.empty());
    for (const QString& output : next.outputs)
        formats::ReleaseOutputName(output);
}

} // namespace
