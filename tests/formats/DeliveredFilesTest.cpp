/*
 * Checks the two files the program delivers: the format profile and the settings derived from it.
 * `installDeliveredFiles` installs both into the test home. `IniFile` then reads them back, and
 * the profile's lists are parsed through `profileListAbsent` and `splitProfileList` and checked
 * against the encoder, channel and volume tables. The format code alone decides what a format must
 * offer. Codes 200 to 299 are audio only; 300 and 305 copy the streams; 301 to 304 use a quality
 * in place of a video bit rate. The `ProfileDefaults` fixture writes its own profiles and calls
 * `writeProfileDefaults` directly, for rules the delivered profile does not exercise.
 */
#include "formats/DeliveredFiles.h"

#include "formats/IniFile.h"
#include "formats/NumericText.h"
#include "formats/ParamTables.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace vorlin::formats {
namespace {

// Both delivered files sit in the same data/Vorlin folder below the test home.
// `UnwritableFolderIsReported` relies on this when it blocks that folder by putting a plain file
// at "data".
QString settingsPath() {
    return test::testHome() + QStringLiteral("/data/Vorlin/vorlinmovmp4converter.ini");
}

QString profilePath() {
    return test::testHome() + QStringLiteral("/data/Vorlin/vorlinmovmp4format.ini");
}

// A file that cannot be opened reads as an empty array. Tests that compare bytes first make sure
// the expected content is not empty, so a missing file cannot pass as a match.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Creates the parent folders first so a test can write into a home that has no data folder yet. An
// ASSERT in this void helper only returns from the helper; the failure is still recorded for the
// calling test.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Installs both files into the test's home and returns the installed profile.
IniFile installedProfile() {
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value. On failure the error text is printed, and the profile path is still opened and
    // returned.
    QString error;
    EXPECT_TRUE(installDeliveredFiles(settingsPath(), profilePath(), &error))
        << error.toStdString();
    return IniFile(profilePath());
}

// Only codes 200 to 299 are audio. For example, 204 gives false, while 0, 109 and 305 give true.
bool isVideoFormat(int code) {
    return code < 200 || code >= 300;
}

// The formats that copy the streams offer no sizes or rates; the constant-quality ones a
// quality in place of the bit rate.
bool copiesStreams(int code) {
    // Only 300 and 305 copy the streams. 301, 302, 303 and 304 are the quality formats, and 300
    // itself is not one of them.
    return code == 300 || code == 305;
}
bool hasQuality(int code) {
    return code > 300 && code < 305;
}

// The profile keys that hold lists of choices. Each has an index key, the name prefixed with 'i',
// that gives the default entry's position.
const char* const kListKeys[] = {"VideoSize",    "VideoBitRate", "FrameRate",    "VideoEncoder",
                                 "AudioBitRate", "SampleRate",   "AudioEncoder", "Channel",
                                 "Volume",       "Quality"};

// For example, "VideoSize" becomes "iVideoSize".
QString indexKeyOf(const QString& listKey) {
    return QLatin1Char('i') + listKey;
}

// The list's entries, or nothing when the profile marks the field unavailable.
std::optional<QStringList> listOf(const IniFile& profile, int code, const QString& key) {
    // The fallback "null" makes a missing key go through `profileListAbsent` exactly like a key
    // written as "null".
    const QString value = profile.readString(formatSection(code), key, QStringLiteral("null"));
    if (profileListAbsent(key, value))
        return std::nullopt;
    return splitProfileList(value);
}

// "640x480" passes. "641x480" fails on the odd width, "0x480" fails on the zero, and "as source"
// or "1x2x3" fail because they do not split into exactly two parts.
bool isEvenSize(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return false;
    const std::optional<int64_t> w = integerValue(parts[0]);
    const std::optional<int64_t> h = integerValue(parts[1]);
    return w && h && *w > 0 && *h > 0 && *w % 2 == 0 && *h % 2 == 0;
}

// Zero and negative values fail, as does any text `integerValue` rejects.
bool isPositiveInteger(const QString& text) {
    const std::optional<int64_t> n = integerValue(text);
    return n && *n > 0;
}

// Accepts numbers `numberValue` can read, so a frame rate such as "29.97" passes here when it
// might not as an integer.
bool isPositiveNumber(const QString& text) {
    const std::optional<double> n = numberValue(text);
    return n && *n > 0;
}

// Each delivered code must have a section, the extension from this map, and a format keyword that
// is neither empty nor missing.
TEST(DeliveredProfile, HasEveryFormatWithItsExtensionAndKeyword) {
    const IniFile profile = installedProfile();
    // The extension each catalogue row names.
    const std::map<int, const char*> extension{
        {0, "mp4"},   {1, "mp4"},   {100, "mpg"},  {101, "mpg"},  {102, "mp4"},
        {103, "mp4"}, {104, "avi"}, {105, "wmv"},  {106, "avi"},  {107, "avi"},
        {108, "dv"},  {109, "dv"},  {200, "mp3"},  {201, "aac"},  {202, "m4a"},
        {203, "wma"}, {204, "wav"}, {205, "ogg"},  {206, "ac3"},  {300, "mp4"},
        {301, "mp4"}, {302, "mp4"}, {303, "webm"}, {304, "webm"}, {305, "mkv"}};
    // The size check, together with `extension.at` throwing for an unknown code, makes the map and
    // `kDeliveredFormatCodes` cover the same codes.
    ASSERT_EQ(extension.size(), kDeliveredFormatCodes.size());
    for (int code : kDeliveredFormatCodes) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(profile.sectionExists(formatSection(code)));
        EXPECT_EQ(profile.readString(formatSection(code), QStringLiteral("FileExt"), {}),
                  QString::fromLatin1(extension.at(code)));
        const QString keyword = profile.readString(formatSection(code), QStringLiteral("Format"),
                                                   QStringLiteral("null"));
        EXPECT_FALSE(keyword.isEmpty());
        // The keyword was read with the fallback "null", so a missing Format key fails here.
        EXPECT_NE(keyword, QStringLiteral("null"));
    }
}

// Lowercasing first means "DVD" or "Vcd" endings are caught too.
TEST(DeliveredProfile, DiscTargetKeywordsAreNotUsedByGeneralFormats) {
    // A disc keyword would force DVD/VCD settings onto formats that are not discs.
    const IniFile profile = installedProfile();
    for (int code : kDeliveredFormatCodes) {
        const QString keyword =
            profile.readString(formatSection(code), QStringLiteral("Format"), {}).toLower();
        EXPECT_FALSE(keyword.endsWith(QLatin1String("dvd")) ||
                     keyword.endsWith(QLatin1String("vcd")))
            << code << " " << keyword.toStdString();
    }
}

// Every entry of every list that is present must be trimmed, non-empty and valid for its key.
TEST(DeliveredProfile, EveryListEntryIsUsable) {
    const IniFile profile = installedProfile();
    for (int code : kDeliveredFormatCodes) {
        for (const char* key : kListKeys) {
            const QString listKey = QString::fromLatin1(key);
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(code).arg(listKey).toStdString());
            const std::optional<QStringList> entries = listOf(profile, code, listKey);
            if (!entries)
                continue;
            // A list that is present must hold at least one entry.
            ASSERT_FALSE(entries->isEmpty());
            for (const QString& entry : *entries) {
                SCOPED_TRACE(entry.toStdString());
                // No blanks around an entry: the tables compare whole texts.
                EXPECT_EQ(entry, entry.trimmed());
                EXPECT_FALSE(entry.isEmpty());
                // The order of the branches matters. Encoder, channel and volume entries must be
                // found in their tables, so "as source" is accepted only in the numeric lists.
                // There, video sizes must be even, frame rates and audio bit rates positive
                // numbers, and sample rates, video bit rates and qualities positive integers.
                if (listKey == QLatin1String("VideoEncoder"))
                    EXPECT_TRUE(videoEncoderParam(entry).has_value());
                else if (listKey == QLatin1String("AudioEncoder"))
                    EXPECT_TRUE(audioEncoderParam(entry).has_value());
                else if (listKey == QLatin1String("Channel"))
                    EXPECT_TRUE(channelParam(entry).has_value());
                else if (listKey == QLatin1String("Volume"))
                    EXPECT_TRUE(volumeParam(entry).has_value());
                else if (entry == QLatin1String("as source"))
                    continue;
                else if (listKey == QLatin1String("VideoSize"))
                    EXPECT_TRUE(isEvenSize(entry));
                else if (listKey == QLatin1String("FrameRate") ||
                         listKey == QLatin1String("AudioBitRate"))
                    EXPECT_TRUE(isPositiveNumber(entry));
                else
                    EXPECT_TRUE(isPositiveInteger(entry));
            }
        }
    }
}

// Each present list's index key must name one of its entries. For a three-entry list the position
// must be 0, 1 or 2, and the fallback -1 makes a missing index key fail.
TEST(DeliveredProfile, DefaultPositionsPointIntoTheirLists) {
    const IniFile profile = installedProfile();
    for (int code : kDeliveredFormatCodes) {
        for (const char* key : kListKeys) {
            const QString listKey = QString::fromLatin1(key);
            const std::optional<QStringList> entries = listOf(profile, code, listKey);
            if (!entries)
                continue;
            // Only lists that are present are checked; absent lists need no index key.
            const int position = profile.readInteger(formatSection(code), indexKeyOf(listKey), -1);
            EXPECT_GE(position, 0) << code << " " << key;
            EXPECT_LT(position, entries->size()) << code << " " << key;
        }
    }
}

// For example, code 0 must offer everything except Quality. 302 offers size, rate and Quality but
// no video bit rate. 300 offers encoders only. 204 offers no video list at all. Every format
// offers an audio encoder list.
TEST(DeliveredProfile, VideoFormatsHaveBothSidesAudioFormatsNoVideo) {
    const IniFile profile = installedProfile();
    for (int code : kDeliveredFormatCodes) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(listOf(profile, code, QStringLiteral("AudioEncoder")).has_value());
        EXPECT_EQ(listOf(profile, code, QStringLiteral("VideoEncoder")).has_value(),
                  isVideoFormat(code));
        for (const char* key : {"VideoSize", "FrameRate"}) {
            EXPECT_EQ(listOf(profile, code, QString::fromLatin1(key)).has_value(),
                      isVideoFormat(code) && !copiesStreams(code))
                << key;
        }
        EXPECT_EQ(listOf(profile, code, QStringLiteral("VideoBitRate")).has_value(),
                  isVideoFormat(code) && !copiesStreams(code) && !hasQuality(code));
        EXPECT_EQ(listOf(profile, code, QStringLiteral("Quality")).has_value(), hasQuality(code));
    }
}

// The two DV codes must offer exactly one fixed value for each field. `value_or` turns a missing
// list into an empty one, so the test fails on the comparison instead of throwing.
TEST(DeliveredProfile, DigitalVideoFormatsOfferOnlyTheirStandardValues) {
    const IniFile profile = installedProfile();
    struct Case {
        int code;
        const char* size;
        const char* rate;
    };
    for (const Case& c : {Case{108, "720x480", "29.97"}, Case{109, "720x576", "25"}}) {
        SCOPED_TRACE(c.code);
        // Reads the named list of the current case's format.
        const auto list = [&](const char* key) {
            return listOf(profile, c.code, QString::fromLatin1(key)).value_or(QStringList{});
        };
        EXPECT_EQ(list("VideoSize"), QStringList{QString::fromLatin1(c.size)});
        EXPECT_EQ(list("FrameRate"), QStringList{QString::fromLatin1(c.rate)});
        EXPECT_EQ(list("VideoEncoder"), QStringList{QStringLiteral("dvvideo")});
        EXPECT_EQ(list("SampleRate"), QStringList{QStringLiteral("48000")});
        EXPECT_EQ(list("AudioEncoder"), QStringList{QStringLiteral("pcm_s16")});
        EXPECT_EQ(list("Channel"), QStringList{QStringLiteral("stereo 2 channels")});
    }
}

// Codes 1 and 103 are the formats whose only video encoder is H264; only they carry the para
// tuning keys.
TEST(DeliveredProfile, H264FormatsCarryValidTuningValues) {
    const IniFile profile = installedProfile();
    for (int code : {1, 103}) {
        SCOPED_TRACE(code);
        const QString section = formatSection(code);
        const QString bitExact = profile.readString(section, QStringLiteral("paraBitExact"), {});
        // Only the exact lowercase words are accepted here.
        EXPECT_TRUE(bitExact == QLatin1String("true") || bitExact == QLatin1String("false"));
        for (const char* key :
             {"paraMaxBitrate", "paraBufferSize", "paraLevel", "paraQscale", "paraGop"})
            EXPECT_TRUE(isPositiveInteger(profile.readString(section, QLatin1String(key), {})))
                << key;
        // Unlike the other tuning values, paraCoder may be zero, so it only has to be a
        // non-negative integer.
        const std::optional<int64_t> coder =
            integerValue(profile.readString(section, QStringLiteral("paraCoder"), {}));
        ASSERT_TRUE(coder.has_value());
        EXPECT_GE(*coder, 0);
        EXPECT_EQ(listOf(profile, code, QStringLiteral("VideoEncoder")),
                  QStringList{QStringLiteral("H264")});
    }
}

// Needs a home where the data folder does not exist yet. The preset "stale" text shows that a
// successful install clears the error.
TEST(DeliveredInstall, FirstStartCreatesBothFilesAndTheFolder) {
    ASSERT_FALSE(QFileInfo::exists(QFileInfo(profilePath()).absolutePath()));
    QString error = QStringLiteral("stale");
    ASSERT_TRUE(installDeliveredFiles(settingsPath(), profilePath(), &error));
    EXPECT_TRUE(error.isEmpty());

    // The installed profile is the one in the source tree, byte for byte, and writable by
    // its owner although it came from a read-only resource.
    const QByteArray shipped =
        readBytes(QStringLiteral(VORLIN_SOURCE_DATA_DIR "/vorlinmovmp4format.ini"));
    // An empty shipped file would make the byte comparison below meaningless.
    ASSERT_FALSE(shipped.isEmpty());
    EXPECT_EQ(readBytes(profilePath()), shipped);
    EXPECT_TRUE(QFileInfo(profilePath()).isWritable());

    const IniFile settings(settingsPath());
    // The installed settings get a section for every delivered code.
    for (int code : kDeliveredFormatCodes)
        EXPECT_TRUE(settings.sectionExists(formatSection(code))) << code;

    // Nothing but the two files is left in the folder.
    const QStringList names = QDir(QFileInfo(settingsPath()).absolutePath())
                                  .entryList(QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_EQ(names.size(), 2) << names.join(QLatin1Char(' ')).toStdString();
}

// Whichever of the two files already exists is kept byte for byte, and only the missing one is
// created.
TEST(DeliveredInstall, ExistingFilesAreNeverReplaced) {
    const QByteArray mySettings = "[settings]\nFormatCode=104\n";
    const QByteArray myProfile = "[formatInfo104]\nFileExt=xyz\nAudioEncoder=OGG\n";
    struct Case {
        const char* name;
        bool settingsThere;
        bool profileThere;
    };
    for (const Case& c : {Case{"both", true, true}, Case{"settings only", true, false},
                          Case{"profile only", false, true}}) {
        SCOPED_TRACE(c.name);
        // Both files are removed at the start of each case, because the previous case leaves them
        // behind.
        QFile::remove(settingsPath());
        QFile::remove(profilePath());
        if (c.settingsThere)
            writeBytes(settingsPath(), mySettings);
        if (c.profileThere)
            writeBytes(profilePath(), myProfile);

        // Called without the error argument.
        ASSERT_TRUE(installDeliveredFiles(settingsPath(), profilePath()));
        if (c.settingsThere) {
            // The user's settings survive unchanged.
            EXPECT_EQ(readBytes(settingsPath()), mySettings);
        } else {
            // New settings follow the profile the program will read: the one on disk.
            EXPECT_EQ(IniFile(settingsPath())
                          .readString(QStringLiteral("formatInfo104"),
                                      QStringLiteral("paraAudioEncoder"), {}),
                      QStringLiteral("vorbis"));
        }
        // A kept profile stays byte for byte. A missing one is replaced by the delivered profile,
        // which has a section for code 206; the hand-written profile does not.
        if (c.profileThere)
            EXPECT_EQ(readBytes(profilePath()), myProfile);
        else
            EXPECT_TRUE(IniFile(profilePath()).sectionExists(QStringLiteral("formatInfo206")));
    }
}

// After the user changes a setting, a second install leaves both files exactly as they were.
TEST(DeliveredInstall, SecondStartKeepsTheUsersChanges) {
    ASSERT_TRUE(installDeliveredFiles(settingsPath(), profilePath()));
    IniFile settings(settingsPath());
    ASSERT_TRUE(settings.writeString(QStringLiteral("formatInfo104"),
                                     QStringLiteral("paraVideoSize"), QStringLiteral("320x240")));
    const QByteArray changedSettings = readBytes(settingsPath());
    const QByteArray profileBefore = readBytes(profilePath());

    ASSERT_TRUE(installDeliveredFiles(settingsPath(), profilePath()));
    EXPECT_EQ(readBytes(settingsPath()), changedSettings);
    EXPECT_EQ(readBytes(profilePath()), profileBefore);
}

// The settings path is a symbolic link whose target does not exist. Installing must leave the link
// in place and must not create the target through it. The install's result is not checked.
TEST(DeliveredInstall, DanglingLinkIsNotWrittenThrough) {
    const QString target = test::testHome() + QStringLiteral("/elsewhere.ini");
    QDir().mkpath(QFileInfo(settingsPath()).absolutePath());
    // `QFile::link` takes the target first and the link's name second.
    ASSERT_TRUE(QFile::link(target, settingsPath()));

    installDeliveredFiles(settingsPath(), profilePath());
    EXPECT_TRUE(QFileInfo(settingsPath()).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(DeliveredInstall, UnwritableFolderIsReported) {
    // A plain file where the data folder should be: nothing can be created below it.
    writeBytes(test::testHome() + QStringLiteral("/data"), "not a folder");
    // Failure must come with an error text, and neither file may be created.
    QString error;
    EXPECT_FALSE(installDeliveredFiles(settingsPath(), profilePath(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(settingsPath()));
    EXPECT_FALSE(QFileInfo::exists(profilePath()));
}

// The stored values are the encoder and parameter names derived from the profile's default
// entries, not the entries themselves; H264, for instance, is stored as libx264. A null value
// means the key must be absent, while an empty string means the key is present but empty. Code 108
// has no audio bit rate list, so that field stores an empty text and index -1.
TEST(DeliveredInstall, SettingsHoldTheStoredValuesOfTheDefaults) {
    installedProfile();
    const IniFile settings(settingsPath());
    struct Case {
        int code;
        const char* key;
        const char* value; // nullptr: the key must be absent
    };
    const Case cases[] = {
        {0, "paraVideoEncoder", "mpeg4"},
        {0, "paraVideoSize", "640x480"},
        {0, "paraAudioEncoder", "libfaac"},
        {1, "paraVideoEncoder", "libx264"},
        {1, "paraVideoBitRate", "1500"},
        {1, "paraFrameRate", "29.97"},
        {1, "paraLevel", "30"},
        {1, "paraCoder", "0"},
        {1, "paraBitExact", nullptr}, // "false" is not copied
        {100, "paraVideoEncoder", "mpeg1video"},
        {100, "paraAudioEncoder", "mp2"},
        {101, "paraVideoEncoder", "mpeg2video"},
        {101, "paraSampleRate", "48000"},
        {102, "paraLevel", nullptr}, // not an H.264 format
        {103, "paraVideoSize", "as source"},
        {103, "paraGop", "250"},
        {105, "paraVideoEncoder", "wmv2"},
        {105, "paraAudioEncoder", "wmav2"},
        {107, "paraVideoEncoder", "libxvid"},
        {108, "paraVideoSize", "720x480"},
        {108, "paraFrameRate", "29.97"},
        {108, "paraAudioEncoder", "pcm_s16le"},
        {108, "paraAudioBitRate", ""}, // no list: the field shows nothing
        {108, "iAudioBitRate", "-1"},
        {109, "paraVideoSize", "720x576"},
        {109, "paraFrameRate", "25"},
        {200, "paraAudioEncoder", "libmp3lame"},
        {200, "paraAudioBitRate", "128"},
        {201, "paraAudioEncoder", "libfaac"},
        {203, "paraAudioEncoder", "wmav2"},
        {204, "paraAudioEncoder", "pcm_s16le"},
        {205, "paraAudioEncoder", "vorbis"},
        {206, "paraAudioEncoder", "ac3"},
        {206, "paraSampleRate", "48000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.code).arg(QLatin1String(c.key)).toStdString());
        const bool present = settings.valueExists(formatSection(c.code), QLatin1String(c.key));
        // ASSERT keeps the value comparison from running on a key whose presence is already wrong.
        ASSERT_EQ(present, c.value != nullptr);
        if (present) {
            EXPECT_EQ(settings.readString(formatSection(c.code), QLatin1String(c.key), {}),
                      QString::fromLatin1(c.value));
        }
    }
}

// The default settings of each format must describe a usable conversion.
TEST(DeliveredInstall, EveryFormatConvertsWithItsDefaults) {
    installedProfile();
    const IniFile settings(settingsPath());
    for (int code : kDeliveredFormatCodes) {
        SCOPED_TRACE(code);
        const QString section = formatSection(code);
        const auto read = [&](const char* key) {
            return settings.readString(section, QLatin1String(key), QStringLiteral("<none>"));
        };
        // Video formats keep their video; audio formats stay audio only.
        EXPECT_EQ(settings.valueExists(section, QStringLiteral("paraVideoEncoder")),
                  isVideoFormat(code));
        // The copy formats are checked first and skip every other check, since they offer no sizes
        // or rates.
        if (copiesStreams(code)) {
            EXPECT_EQ(read("paraVideoEncoder"), QLatin1String("copy"));
            EXPECT_EQ(read("paraAudioEncoder"), QLatin1String("copy"));
            continue;
        }
        // The quality formats come next and also skip the general checks below.
        if (hasQuality(code)) {
            // The source's size, rate, sound and channels at a constant quality.
            EXPECT_EQ(read("paraVideoSize"), QLatin1String("as source"));
            EXPECT_EQ(read("paraFrameRate"), QLatin1String("as source"));
            EXPECT_TRUE(isPositiveInteger(read("paraQuality")));
            EXPECT_EQ(read("paraChannel"), QLatin1String("as source"));
            EXPECT_EQ(read("paraSampleRate"), QLatin1String("as source"));
            EXPECT_EQ(read("paraVolume"), QStringLiteral("256"));
            EXPECT_TRUE(isPositiveInteger(read("paraAudioBitRate")));
            continue;
        }
        // Only the remaining video formats must have an even size (or "as source"), a positive bit
        // rate and the installed zoom.
        if (isVideoFormat(code)) {
            EXPECT_TRUE(isEvenSize(read("paraVideoSize")) ||
                        read("paraVideoSize") == QLatin1String("as source"));
            EXPECT_TRUE(isPositiveInteger(read("paraVideoBitRate")));
            EXPECT_EQ(read("paraZoom"), QLatin1String(kInstalledZoom));
        }
        // Every remaining format, audio only or video, needs an audio encoder, two channels,
        // volume 256 and a positive integer sample rate.
        EXPECT_FALSE(read("paraAudioEncoder").trimmed().isEmpty());
        EXPECT_EQ(read("paraChannel"), QStringLiteral("2"));
        EXPECT_EQ(read("paraVolume"), QStringLiteral("256"));
        EXPECT_TRUE(isPositiveInteger(read("paraSampleRate")));
    }
}

// For each list the profile offers, the settings must copy the profile's default position.
TEST(DeliveredInstall, IndexKeysMatchTheProfilesDefaults) {
    const IniFile profile = installedProfile();
    const IniFile settings(settingsPath());
    for (int code : kDeliveredFormatCodes) {
        for (const char* key : kListKeys) {
            const QString listKey = QString::fromLatin1(key);
            if (!listOf(profile, code, listKey))
                continue;
            // The two fallbacks differ, -2 and -3, so a key missing from either file fails the
            // comparison instead of matching.
            EXPECT_EQ(settings.readInteger(formatSection(code), indexKeyOf(listKey), -2),
                      profile.readInteger(formatSection(code), indexKeyOf(listKey), -3))
                << code << " " << key;
        }
    }
}

// A profile written by the test, for the rules the delivered one does not exercise.
class ProfileDefaults : public ::testing::Test {
protected:
    // These paths lie outside data/Vorlin. Every profile written here uses section formatInfo7,
    // matching code 7 in `run`.
    void SetUp() override {
        profilePath_ = test::testHome() + QStringLiteral("/profile.ini");
        settingsPath_ = test::testHome() + QStringLiteral("/settings.ini");
    }

    void writeProfile(const QByteArray& text) { writeBytes(profilePath_, text); }

    QString stored(const char* key) const {
        return IniFile(settingsPath_)
            .readString(QStringLiteral("formatInfo7"), QLatin1String(key),
                        QStringLiteral("<none>"));
    }

    // The profile is reopened from disk on every call. `stored` reopens the settings file too, so
    // whatever `writeProfileDefaults` stores must reach that file to be seen.
    bool run() {
        IniFile settings(settingsPath_);
        return writeProfileDefaults(IniFile(profilePath_), settings, 7);
    }

    QString profilePath_;
    QString settingsPath_;
};

// iAudioEncoder=1 selects GSM, which is stored as libgsm. It then forces 8000 Hz and one channel,
// even though the profile lists 44100 and stereo, and the sample rate's index is stored as 0.
TEST_F(ProfileDefaults, GsmForcesEightKilohertzMono) {
    writeProfile("[formatInfo7]\n"
                 "AudioEncoder=MP3,GSM\niAudioEncoder=1\n"
                 "SampleRate=44100\nChannel=stereo 2 channels\n");
    ASSERT_TRUE(run());
    EXPECT_EQ(stored("paraAudioEncoder"), QStringLiteral("libgsm"));
    EXPECT_EQ(stored("paraSampleRate"), QStringLiteral("8000"));
    EXPECT_EQ(stored("paraChannel"), QStringLiteral("1"));
    EXPECT_EQ(stored("iAudioEncoder"), QStringLiteral("1"));
    EXPECT_EQ(stored("iSampleRate"), QStringLiteral("0"));
}

// Traced: Cinepak is not in the encoder table, so no encoder name is stored, but iVideoEncoder 0
// and zoom "lbox" still are. iVideoSize=5 is past a two-entry list, and VideoBitRate is an empty
// list; both give an empty text and index -1. "110%" is not a known volume and "Stereo" is not a
// known channel, so neither stores a value. iChannel=-4 becomes -1. AAC becomes libfaac.
TEST_F(ProfileDefaults, UnknownEntriesStoreNothingAndBadPositionsShowNothing) {
    writeProfile("[formatInfo7]\n"
                 "VideoEncoder=Cinepak\nVideoSize=640x480,320x240\niVideoSize=5\n"
                 "VideoBitRate=\nFrameRate=25\n"
                 "AudioEncoder=AAC\nVolume=110%\nChannel=Stereo\niChannel=-4\n");
    ASSERT_TRUE(run());
    // The video side is still written, so the format is not taken for audio only...
    EXPECT_EQ(stored("iVideoEncoder"), QStringLiteral("0"));
    EXPECT_EQ(stored("paraVideoEncoder"), QStringLiteral("<none>"));
    EXPECT_EQ(stored("paraZoom"), QStringLiteral("lbox"));
    // ...with empty texts where the list shows nothing.
    EXPECT_EQ(stored("paraVideoSize"), QString());
    EXPECT_EQ(stored("iVideoSize"), QStringLiteral("-1"));
    EXPECT_EQ(stored("paraVideoBitRate"), QString());
    EXPECT_EQ(stored("iVideoBitRate"), QStringLiteral("-1"));
    EXPECT_EQ(stored("paraFrameRate"), QStringLiteral("25"));
    EXPECT_EQ(stored("paraVolume"), QStringLiteral("<none>"));
    EXPECT_EQ(stored("iVolume"), QStringLiteral("0"));
    EXPECT_EQ(stored("paraChannel"), QStringLiteral("<none>"));
    EXPECT_EQ(stored("iChannel"), QStringLiteral("-1"));
    EXPECT_EQ(stored("paraAudioEncoder"), QStringLiteral("libfaac"));
    // No i-key in the profile means its first entry.
    EXPECT_EQ(stored("iAudioEncoder"), QStringLiteral("0"));
}

// A "null" video encoder list and an empty audio one both remove their whole side. The size, rate,
// zoom and sample rate keys are then not written either, although the profile lists them.
TEST_F(ProfileDefaults, FormatWithoutEncoderListsGetsNoKeysForThatSide) {
    writeProfile("[formatInfo7]\n"
                 "VideoEncoder=null\nVideoSize=640x480\nFrameRate=25\n"
                 "AudioEncoder=\nSampleRate=44100\n");
    ASSERT_TRUE(run());
    for (const char* key : {"paraVideoEncoder", "paraVideoSize", "paraFrameRate", "paraZoom",
                            "iVideoSize", "paraAudioEncoder", "paraSampleRate", "iSampleRate"})
        EXPECT_EQ(stored(key), QStringLiteral("<none>")) << key;
}

// Lowercase "h264" still maps to libx264. Each tuning value is checked on its own. "TRUE" is kept
// as written, 4000 and a coder of 0 are copied, and "abc", -1, 2.5 and 0 are dropped.
TEST_F(ProfileDefaults, H264TuningIsCopiedOnlyWhenValid) {
    writeProfile("[formatInfo7]\n"
                 "VideoEncoder=h264\n"
                 "paraBitExact=TRUE\nparaMaxBitrate=4000\nparaBufferSize=abc\n"
                 "paraLevel=-1\nparaQscale=2.5\nparaGop=0\nparaCoder=0\n");
    ASSERT_TRUE(run());
    EXPECT_EQ(stored("paraVideoEncoder"), QStringLiteral("libx264"));
    EXPECT_EQ(stored("paraBitExact"), QStringLiteral("TRUE"));
    EXPECT_EQ(stored("paraMaxBitrate"), QStringLiteral("4000"));
    EXPECT_EQ(stored("paraCoder"), QStringLiteral("0"));
    for (const char* key : {"paraBufferSize", "paraLevel", "paraQscale", "paraGop"})
        EXPECT_EQ(stored(key), QStringLiteral("<none>")) << key;
}

// With no index key the default entry is MPEG-4, stored as mpeg4. The tuning keys are then not
// copied even though H264 is also in the list.
TEST_F(ProfileDefaults, TuningIsNotCopiedForOtherEncoders) {
    writeProfile("[formatInfo7]\n"
                 "VideoEncoder=MPEG-4,H264\n"
                 "paraBitExact=true\nparaGop=250\n");
    ASSERT_TRUE(run());
    EXPECT_EQ(stored("paraVideoEncoder"), QStringLiteral("mpeg4"));
    EXPECT_EQ(stored("paraBitExact"), QStringLiteral("<none>"));
    EXPECT_EQ(stored("paraGop"), QStringLiteral("<none>"));
}

} // namespace
} // namespace vorlin::formats
