// Settings that heal at start: damaged files are set aside or completed, valid values stay.
#include "formats/DeliveredFiles.h"
#include "formats/IniFile.h"

#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <random>

namespace vorlin::formats {
namespace {

// A file that cannot be opened reads as an empty array, so a missing file compares equal to an
// empty one.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Parent folders are created first because tests remove the data folder before writing. The
// ASSERTs end only this helper on failure.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Both paths are the same each time a Files is built, so every case reuses and overwrites the same
// two files under data.
struct Files {
    QString settings = test::testHome() + "/data/vorlinmovmp4converter.ini";
    QString profile = test::testHome() + "/data/vorlinmovmp4format.ini";
};

// The settings a first start installs.
QByteArray installedSettings() {
    // The delivered files are installed into a separate pristine folder, and the settings bytes
    // are returned. A file that is set aside must be replaced with exactly these bytes.
    Files f;
    const QString folder = test::testHome() + "/pristine/";
    EXPECT_TRUE(installDeliveredFiles(folder + "s.ini", folder + "p.ini"));
    return readBytes(folder + "s.ini");
}

QByteArray randomBytes(std::size_t size) {
    // The fixed seed 12 makes the bytes identical on every run, so a failure reproduces; each draw
    // keeps only its low 8 bits.
    std::mt19937 random(12);
    QByteArray bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes += char(random() & 0xFF);
    return bytes;
}

// Each delivered format code must have its section in the settings file, whether that file was
// replaced or completed.
void expectEverySection(const QString& settings) {
    const IniFile ini(settings);
    for (int code : kDeliveredFormatCodes)
        EXPECT_TRUE(ini.sectionExists(formatSection(code))) << "format " << code;
}

// Random bytes, NULs and invalid UTF-8 are moved to settings.damaged and replaced by the installed
// settings. Readable text is kept and extended: an empty file, plain words, or a file cut in half.
// Either way there is exactly one warning naming the settings path, and a second start gives none.
TEST(SettingsHeal, DamagedFilesAreSetAsideOrCompletedWithOneWarning) {
    const QByteArray good = installedSettings();
    ASSERT_FALSE(good.isEmpty());
    enum Expect { SetAside, Completed };
    struct Case {
        const char* name;
        QByteArray bytes;
        Expect expect;
    };
    // "half" cuts the installed settings at the midpoint, so every section after the cut is
    // missing and must be added back.
    const Case cases[] = {
        {"random", randomBytes(5500), SetAside},
        {"NULs", QByteArray(5500, '\0'), SetAside},
        {"invalid UTF-8 text", "[settings]\nOutPutDir=/home/\xE9t\xE9\n", SetAside},
        {"empty", QByteArray(), Completed},
        {"not an INI file", "just some words\nand more\n", Completed},
        {"half", good.left(good.size() / 2), Completed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Files f;
        // Removing the data folder gives each case a clean start, with no .damaged copy or profile
        // left from the previous one.
        QDir(test::testHome() + "/data").removeRecursively();
        writeBytes(f.settings, c.bytes);

        const SettingsCheck check = prepareSettingsFiles(f.settings, f.profile);
        // Healing counts as success: ok stays true even though a warning is issued.
        EXPECT_TRUE(check.ok) << check.error.toStdString();
        ASSERT_EQ(check.warnings.size(), 1) << check.warnings.join('\n').toStdString();
        const QString warning = check.warnings.first();
        EXPECT_TRUE(warning.contains(f.settings)) << warning.toStdString();
        expectEverySection(f.settings);
        if (c.expect == SetAside) {
            EXPECT_TRUE(warning.contains(f.settings + ".damaged")) << warning.toStdString();
            EXPECT_EQ(readBytes(f.settings + ".damaged"), c.bytes);
            EXPECT_EQ(readBytes(f.settings), good);
        } else {
            // A completed file is never set aside.
            EXPECT_FALSE(QFileInfo::exists(f.settings + ".damaged"));
            // What was there stays, byte for byte, at the start of the file.
            EXPECT_TRUE(readBytes(f.settings).startsWith(c.bytes));
        }
        // Healed once, the next start has nothing to say.
        const SettingsCheck again = prepareSettingsFiles(f.settings, f.profile);
        EXPECT_TRUE(again.ok);
        EXPECT_TRUE(again.warnings.isEmpty()) << again.warnings.join('\n').toStdString();
    }
}

TEST(SettingsHeal, ValidValuesAndOlderDamagedCopiesStay) {
    const Files f;
    writeBytes(f.settings + ".damaged", "older");
    // Only section 105 exists with one user value. Sections absent before, such as 104, are added
    // from the delivered values, and one warning is expected.
    writeBytes(f.settings, "[settings]\nFormatCode=105\n[formatInfo105]\nparaVideoSize=320x240\n");
    const SettingsCheck check = prepareSettingsFiles(f.settings, f.profile);
    ASSERT_TRUE(check.ok);
    EXPECT_EQ(check.warnings.size(), 1);
    const IniFile ini(f.settings);
    EXPECT_EQ(ini.readString("settings", "FormatCode", ""), "105");
    EXPECT_EQ(ini.readString(formatSection(105), "paraVideoSize", ""), "320x240");
    // The section that was there is not filled in key by key: the run repairs a missing
    // encoder (see StreamRepairs) without touching the user's file.
    EXPECT_FALSE(ini.valueExists(formatSection(105), "paraVideoEncoder"));
    EXPECT_EQ(ini.readString(formatSection(104), "paraAudioEncoder", ""), "libmp3lame");

    // A hundred NULs counts as damage, as in the first test. Because settings.damaged already
    // holds "older", the new copy goes to settings.damaged.1 and the older copy is kept.
    writeBytes(f.settings, QByteArray(100, '\0'));
    const SettingsCheck damaged = prepareSettingsFiles(f.settings, f.profile);
    ASSERT_TRUE(damaged.ok);
    EXPECT_EQ(readBytes(f.settings + ".damaged"), "older");
    EXPECT_EQ(readBytes(f.settings + ".damaged.1"), QByteArray(100, '\0'));
}

// repairDroppedStreams supplies values for missing encoder keys for one run only, with one warning
// per supplied key, and never writes to the file. This is checked by comparing its bytes before
// and after all the calls.
TEST(SettingsHeal, MissingEncodersAreRepairedForTheRunOnly) {
    const Files f;
    writeBytes(f.settings, "[formatInfo105]\nparaVideoEncoder=wmv2\n"
                           "[formatInfo106]\nparaAudioEncoder=libmp3lame\nparaVideoEncoder=\n"
                           "[formatInfo204]\nparaSampleRate=44100\n"
                           "[formatInfo1]\nparaVideoEncoder=libx264\nparaAudioEncoder=aac\n");
    // The snapshot is taken after prepareSettingsFiles, so sections added by that step are not
    // mistaken for writes made by the repair.
    ASSERT_TRUE(prepareSettingsFiles(f.settings, f.profile).ok);
    const QByteArray before = readBytes(f.settings);
    struct Case {
        int code;
        QHash<QString, QString> values;
    };
    // An empty value, as in 106, counts as missing. Section 1 names both encoders, so nothing is
    // supplied and no warning is given.
    const Case cases[] = {
        {105, {{"paraAudioEncoder", "wmav2"}}},
        {106, {{"paraVideoEncoder", "mpeg4"}}},
        {204, {{"paraAudioEncoder", "pcm_s16le"}}},
        {1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const StreamRepairs repairs = repairDroppedStreams(f.settings, f.profile, c.code);
        EXPECT_EQ(repairs.values, c.values);
        EXPECT_EQ(repairs.warnings.size(), c.values.size());
    }
    EXPECT_EQ(readBytes(f.settings), before);
}

// Files written before the added formats existed: every byte they hold stays, they gain the
// new formats' sections without a word, and those formats then read their own profile.
TEST(SettingsHeal, FilesFromBeforeTheAddedFormatsGainThemSilently) {
    // Fresh delivered files are installed first and then cut back, so both files start from known
    // content.
    const Files f;
    QDir(test::testHome() + "/data").removeRecursively();
    ASSERT_TRUE(installDeliveredFiles(f.settings, f.profile));
    // Cut both files back to what the first release wrote: its sections only.
    const auto firstRelease = [](const QString& path) {
        QByteArray bytes = readBytes(path);
        const qsizetype added = bytes.indexOf("[" + formatSection(kFirstAddedFormat).toLatin1());
        EXPECT_GT(added, 0) << path.toStdString();
        bytes.truncate(added);
        const qsizetype comment = bytes.lastIndexOf("\n;");
        if (path.endsWith("format.ini") && comment > 0)
            bytes.truncate(comment + 1);
        return bytes;
    };
    QByteArray oldSettings = firstRelease(f.settings);
    // A value changed by hand proves the upgrade only appends and never rewrites existing keys.
    oldSettings.replace("paraVideoBitRate=1500", "paraVideoBitRate=1234"); // a user's own value
    const QByteArray oldProfile = firstRelease(f.profile);
    writeBytes(f.settings, oldSettings);
    writeBytes(f.profile, oldProfile);
    // This precondition confirms the cut really removed section 303 from the profile.
    ASSERT_FALSE(IniFile(f.profile).sectionExists(formatSection(303)));

    const SettingsCheck check = prepareSettingsFiles(f.settings, f.profile);
    EXPECT_TRUE(check.ok) << check.error.toStdString();
    // Unlike damage, gaining the sections of added formats produces no warning.
    EXPECT_TRUE(check.warnings.isEmpty()) << check.warnings.join("\n").toStdString();
    EXPECT_TRUE(readBytes(f.settings).startsWith(oldSettings));
    EXPECT_TRUE(readBytes(f.profile).startsWith(oldProfile));
    expectEverySection(f.settings);
    const IniFile profile(f.profile);
    // The added sections carry the delivered values; for example, section 303 of the profile reads
    // FileExt webm.
    EXPECT_EQ(profile.readString(formatSection(303), "FileExt", ""), "webm");
    EXPECT_EQ(profile.readString(formatSection(305), "VideoEncoder", ""), "Copy");
    const IniFile settings(f.settings);
    EXPECT_EQ(settings.readString(formatSection(300), "paraVideoEncoder", ""), "copy");
    EXPECT_EQ(settings.readString(formatSection(302), "paraVideoEncoder", ""), "libx265");
    EXPECT_EQ(settings.readString(formatSection(301), "paraQuality", ""), "20");
    // A second start finds nothing to add.
    const QByteArray once = readBytes(f.profile);
    EXPECT_TRUE(prepareSettingsFiles(f.settings, f.profile).warnings.isEmpty());
    EXPECT_EQ(readBytes(f.profile), once);
}

} // namespace
} // namespace vorlin::formats
