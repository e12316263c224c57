#pragma once

#include <QString>

#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace vorlin::formats {

class IniFile;

// Codes of the formats the delivered profile describes, in catalogue order.
inline constexpr std::array<int, 25> kDeliveredFormatCodes{
    0,   1,   100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 200,
    201, 202, 203, 204, 205, 206, 300, 301, 302, 303, 304, 305};

// Formats from this code on came after the first release: files written before them lack
// their sections, which are added without a word (they are new, not repaired).
inline constexpr int kFirstAddedFormat = 300;

// The format-profile file built into the program.
inline constexpr char kDeliveredProfileResource[] = ":/data/vorlinmovmp4format.ini";

// The zoom mode a freshly installed settings file holds: letterbox keeps the source's
// picture undistorted whatever frame size the format's default asks for.
inline constexpr char kInstalledZoom[] = "lbox";

// First-start installation of the two INI files. Neither file is ever replaced:
// - formatFile, when missing, becomes a copy of the built-in profile;
// - settingsFile, when missing, is created with one "formatInfo" section per delivered
//   format holding what the Settings dialog would store for the profile's default entries
//   (see writeProfileDefaults), so every video format converts with video from the start.
// The profile on disk (or the built-in one when it could not be copied) supplies the
// defaults. Missing folders are created. Each file appears complete or not at all.
// Returns false, with a message in *error when given, when either file is still missing.
bool installDeliveredFiles(const QString& settingsFile, const QString& formatFile,
                           QString* error = nullptr);

// What preparing the settings at start found.
struct SettingsCheck {
    bool ok = true;       // both files are there and readable
    QString error;        // why not
    QStringList warnings; // what was repaired, one line each
};

// Start of the window and of the batch command: installs what is missing (as
// installDeliveredFiles) and heals a settings file that cannot serve:
// - one that cannot be read at all (not text: NUL bytes, invalid UTF-8, or unreadable) is
//   kept beside as "<name>.damaged" and a new one installed, with one warning naming both;
// - one lacking the section of a delivered format (empty, not an INI file, cut short) gets
//   the missing sections from the profile's defaults, with one warning; every section that
//   is there stays as it is.
SettingsCheck prepareSettingsFiles(const QString& settingsFile, const QString& formatFile);

// Stored values that would drop a stream the profile gives a format: the encoder key of a
// side the profile offers is missing or empty. `values` holds the profile's default value
// for each such key, `warnings` one line per key; both empty when nothing is dropped.
struct StreamRepairs {
    QHash<QString, QString> values;
    QStringList warnings;
};
StreamRepairs repairDroppedStreams(const QString& settingsFile, const QString& formatFile,
                                   int formatCode);

// Writes into the settings file's section of one format the stored values of the profile's
// default entries (the entry at each list's i-key): paraVideoSize, paraVideoBitRate,
// paraFrameRate, paraSampleRate, paraAudioBitRate as shown; paraVideoEncoder,
// paraAudioEncoder, paraChannel, paraVolume through the panel's tables (with the GSM
// override); paraZoom = kInstalledZoom; the H.264 tuning values for an H.264 default; and
// the nine i-keys (-1 for a field that shows nothing). A format without a video encoder
// list gets no video keys, so it converts as audio only; one without an audio encoder list
// gets no audio keys. Returns false when a write failed.
bool writeProfileDefaults(const IniFile& profile, IniFile& settings, int formatCode);

// The settings text writeProfileDefaults gives the listed formats, from the profile file (the
// built-in one when that file is missing). Nothing, with the reason, when it cannot be built.
std::optional<QByteArray> profileDefaultsText(const QString& formatFile,
                                              const std::vector<int>& formatCodes,
                                              QString* error = nullptr);

} // namespace vorlin::formats
