/*
 * Tests MakeOutputName, which reads the output folder from the "settings" section of the settings
 * file and builds a name from the source's base name, a "_(new)" mark and the given suffix. When
 * that name exists on disk, or is already in the optional taken set, it tries "_(new_1)",
 * "_(new_2)" and so on. A missing folder is created. When the folder is blank or cannot be
 * created, the name goes to the videoconverter folder under home, that folder is stored back, and
 * the message goes out through the optional warning pointer rather than a dialog.
 */
#include "formats/OutputName.h"
#include "formats/IniFile.h"

#include "support/TestEnv.h"
#include "widgets/Dialogs.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using vorlin::formats::IniFile;
using vorlin::formats::MakeOutputName;

class OutputNameTest : public testing::Test {
protected:
    // The output folder name contains a space, so names are checked with it kept intact.
    void SetUp() override {
        home = vorlin::test::testHome();
        settingsFile = home + "/settings.ini";
        out = home + "/out put";
        QDir().mkpath(out);
        IniFile(settingsFile).writeString("settings", "OutPutDir", out);
    }
    void touch(const QString& name) {
        QFile f(out + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QString home, settingsFile, out;
    vorlin::widgets::ScopedDialogRecorder dialogs;
};

TEST_F(OutputNameTest, FirstFreeNumberedNameIsChosen) {
    // Only the last extension is dropped, so "My.Clip" keeps its inner dot.
    EXPECT_EQ(MakeOutputName(settingsFile, "/src/My.Clip.mov", ".mp4"), out + "/My.Clip_(new).mp4");
    touch("My.Clip_(new).mp4");
    touch("My.Clip_(new_1).mp4");
    // "(new)" and "(new_1)" exist, so the first free number is 2.
    EXPECT_EQ(MakeOutputName(settingsFile, "/src/My.Clip.mov", ".mp4"),
              out + "/My.Clip_(new_2).mp4");
    // Another suffix is its own series.
    EXPECT_EQ(MakeOutputName(settingsFile, "/src/My.Clip.mov", ".avi"), out + "/My.Clip_(new).avi");
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(OutputNameTest, NamesHandedOutInTheSameRunCountAsTaken) {
    QSet<QString> taken;
    const QString first = MakeOutputName(settingsFile, "/a/clip.mov", ".mp4", &taken);
    taken.insert(first);
    // A different source folder and an upper-case extension still give the base "clip", so the
    // taken set forces "_1".
    const QString second = MakeOutputName(settingsFile, "/b/clip.MOV", ".mp4", &taken);
    EXPECT_EQ(first, out + "/clip_(new).mp4");
    EXPECT_EQ(second, out + "/clip_(new_1).mp4");
}

TEST_F(OutputNameTest, MissingFoldersAreCreated) {
    const QString nested = home + "/a/b/c";
    IniFile(settingsFile).writeString("settings", "OutPutDir", nested + "/");
    // The stored trailing slash does not double in the result.
    EXPECT_EQ(MakeOutputName(settingsFile, "/x/clip.qt", ".dv"), nested + "/clip_(new).dv");
    EXPECT_TRUE(QDir(nested).exists());
}

TEST_F(OutputNameTest, UncreatableFolderFallsBackToTheDefaultAndIsStored) {
    // A path below a regular file can never be created, not even by root.
    touch("plainfile");
    const QString bad = out + "/plainfile/sub";
    IniFile(settingsFile).writeString("settings", "OutPutDir", bad);
    QString warning;
    const QString name = MakeOutputName(settingsFile, "/x/clip.mov", ".mp4", nullptr, &warning);
    const QString fallback = home + "/videoconverter";
    EXPECT_EQ(name, fallback + "/clip_(new).mp4");
    EXPECT_TRUE(QDir(fallback).exists());
    EXPECT_EQ(IniFile(settingsFile).readString("settings", "OutPutDir", ""), fallback);
    // The naming rule shows nothing itself: it hands the message to the caller.
    EXPECT_TRUE(dialogs->shown.empty());
    // The message text has no space after the colon or the period, and the test matches it
    // exactly.
    EXPECT_EQ(warning, "Cannot create output directory:" + bad +
                           ".It will create default directory " + fallback + "!");

    // The stored default folder exists now: no second warning.
    warning.clear();
    MakeOutputName(settingsFile, "/x/clip.mov", ".mp4", nullptr, &warning);
    EXPECT_TRUE(warning.isEmpty());
}

TEST_F(OutputNameTest, EmptyOrBlankFolderTakesTheFallbackLikeAnUncreatableOne) {
    const QString fallback = home + "/videoconverter";
    // Empty, spaces and a tab all count as no folder.
    for (const QString& stored : {QString(), QString("   "), QString("\t")}) {
        SCOPED_TRACE("OutPutDir=\"" + stored.toStdString() + "\"");
        QDir(fallback).removeRecursively();
        IniFile(settingsFile).writeString("settings", "OutPutDir", stored);
        QString warning;
        const QString name = MakeOutputName(settingsFile, "/x/clip.mov", ".mp4", nullptr, &warning);
        EXPECT_EQ(name.toStdString(), (fallback + "/clip_(new).mp4").toStdString());
        EXPECT_TRUE(QDir(fallback).exists());
        EXPECT_EQ(IniFile(settingsFile).readString("settings", "OutPutDir", ""), fallback);
        // The settings file keeps no blanks around a value.
        EXPECT_EQ(warning, "Cannot create output directory:" + stored.trimmed() +
                               ".It will create default directory " + fallback + "!");
    }
}

} // namespace
