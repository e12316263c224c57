/*
 * Installs the format profile and the settings file when they are absent, deriving each format's
 * settings section from the same section of the profile through SectionWriter and a scratch INI
 * file. prepareSettingsFiles runs the whole check under a folder lock: it removes dead scratch
 * files, moves an unreadable settings file aside, installs what is missing, appends newly added
 * format sections to an older profile and fills in missing settings sections. Problems that leave
 * the files usable become warnings, while failures set the error and clear ok.
 * repairDroppedStreams writes nothing: it returns the profile's default encoder values for blank
 * encoder keys, and the caller uses them.
 */
#include "formats/DeliveredFiles.h"

#include "formats/IniFile.h"
#include "formats/NumericText.h"
#include "formats/ParamTables.h"
#include "platform/Leftovers.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

// The resource lives in a static library: registering it by name keeps the linker from
// dropping it, and must happen outside any namespace.
static void registerDeliveredResource() {
    static std::once_flag once;
    // call_once makes the registration run once, even when several entry points or threads reach
    // it.
    std::call_once(once, [] { Q_INIT_RESOURCE(data); });
}

namespace vorlin::formats {

namespace {

// Owner read and write; group and others read only.
constexpr QFileDevice::Permissions kFilePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
    QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// Adds a line to the error text; a line already there (the settings and the profile share
// their folder) is said once.
void setError(QString* error, const QString& message) {
    // With no error target nothing is recorded, and a whole line already present is skipped. For
    // example, "A" then "B" gives "A\nB", and adding "A" again leaves it unchanged.
    if (error == nullptr || error->split(QLatin1Char('\n')).contains(message))
        return;
    if (!error->isEmpty())
        error->append(QLatin1Char('\n'));
    error->append(message);
}

// A dangling link counts as present too: we never write through or over it.
bool pathTaken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool makeParentFolder(const QString& path, QString* error) {
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also returns true when the folder already exists.
    if (QDir().mkpath(folder))
        return true;
    setError(error,
             QStringLiteral("Cannot create folder %1").arg(QDir::toNativeSeparators(folder)));
    return false;
}

// The entry a list field shows by default and its position; nothing when the list is absent
// or its i-key points outside it.
struct Shown {
    QString entry;
    int position = -1;
};

std::optional<Shown> defaultEntry(const IniFile& profile, const QString& section,
                                  const QString& listKey, const QString& indexKey) {
    // The "null" default lets profileListAbsent tell a missing list key apart from one that is
    // present. A missing index key counts as 0, so the first entry is shown; with three entries,
    // an index of 3 or -1 shows nothing.
    const QString value = profile.readString(section, listKey, QStringLiteral("null"));
    if (profileListAbsent(listKey, value))
        return std::nullopt;
    const QStringList entries = splitProfileList(value);
    const int position = profile.readInteger(section, indexKey, 0);
    if (position < 0 || position >= entries.size())
        return std::nullopt;
    return Shown{entries.at(position), position};
}

bool hasEntries(const IniFile& profile, const QString& section, const QString& listKey) {
    const QString value = profile.readString(section, listKey, QStringLiteral("null"));
    // True only when the list key is present and splits into at least one entry.
    return !profileListAbsent(listKey, value) && !splitProfileList(value).isEmpty();
}

using Table = std::function<std::optional<QString>(const QString&)>;

// Writes one format's section of the settings from that format's section of the profile. Once any
// write fails, ok_ stays false, but the remaining writes are still made.
class SectionWriter {
public:
    SectionWriter(const IniFile& profile, IniFile& settings, int formatCode)
        : profile_(profile), settings_(settings), section_(formatSection(formatCode)) {}

    // A field whose shown text is stored as it is: empty when nothing is shown.
    void text(const char* listKey, const char* indexKey, const char* paraKey) {
        const std::optional<Shown> shown = entry(listKey, indexKey);
        write(paraKey, shown ? shown->entry : QString());
    }

    // A field stored through a table; an entry the table lacks stores nothing.
    std::optional<QString> mapped(const char* listKey, const char* indexKey, const char* paraKey,
                                  const Table& table) {
        const std::optional<Shown> shown = entry(listKey, indexKey);
        if (!shown)
            return std::nullopt;
        // The shown entry is returned even when the table has no value for it, so the caller can
        // still check which encoder it is.
        const std::optional<QString> value = table(shown->entry);
        if (value)
            write(paraKey, *value);
        return shown->entry;
    }

    void write(const char* key, const QString& value) {
        // The write comes before the && so it is never skipped after an earlier failure; its
        // result is only folded into ok_.
        ok_ = settings_.writeString(section_, QLatin1String(key), value) && ok_;
    }

    // The H.264 tuning values of the profile that are present and valid.
    void copyH264Tuning() {
        const QString bitExact = readProfile("paraBitExact");
        // Copied only when it reads "true" in any letter case, such as "TRUE", and it is stored
        // exactly as written.
        if (bitExact.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            write("paraBitExact", bitExact);
        for (const char* key :
             {"paraMaxBitrate", "paraBufferSize", "paraLevel", "paraQscale", "paraGop"}) {
            const QString value = readProfile(key);
            const std::optional<int64_t> n = integerValue(value);
            // Each of these is copied only as an integer above zero, so "0", "-5" or plain text
            // are skipped; paraCoder below also accepts 0.
            if (n && *n > 0)
                write(key, value);
        }
        const QString coder = readProfile("paraCoder");
        const std::optional<int64_t> n = integerValue(coder);
        if (n && *n >= 0)
            write("paraCoder", coder);
    }

    const QString& section() const { return section_; }
    bool ok() const { return ok_; }

private:
    std::optional<Shown> entry(const char* listKey, const char* indexKey) {
        std::optional<Shown> shown =
            defaultEntry(profile_, section_, QLatin1String(listKey), QLatin1String(indexKey));
        // The shown position, or -1 when nothing is shown, is always written as the index key, so
        // the settings record the choice either way.
        ok_ = settings_.writeInteger(section_, QLatin1String(indexKey),
                                     shown ? shown->position : -1) &&
              ok_;
        return shown;
    }

    QString readProfile(const char* key) const {
        return profile_.readString(section_, QLatin1String(key), QString());
    }

    const IniFile& profile_;
    IniFile& settings_;
    QString section_;
    bool ok_ = true;
};

} // namespace

bool writeProfileDefaults(const IniFile& profile, IniFile& settings, int formatCode) {
    SectionWriter out(profile, settings, formatCode);

    // Video fields are written only when the section lists video encoders, and audio fields only
    // when it lists audio encoders. A section with neither writes nothing and still succeeds.
    if (hasEntries(profile, out.section(), QStringLiteral("VideoEncoder"))) {
        out.text("VideoSize", "iVideoSize", "paraVideoSize");
        out.text("VideoBitRate", "iVideoBitRate", "paraVideoBitRate");
        if (hasEntries(profile, out.section(), QStringLiteral("Quality")))
            out.text("Quality", "iQuality", "paraQuality");
        out.text("FrameRate", "iFrameRate", "paraFrameRate");
        const std::optional<QString> encoder =
            out.mapped("VideoEncoder", "iVideoEncoder", "paraVideoEncoder", videoEncoderParam);
        // Whenever the video part is written, paraZoom gets the fixed installed value.
        out.write("paraZoom", QLatin1String(kInstalledZoom));
        if (encoder && isH264Entry(*encoder))
            out.copyH264Tuning();
    }

    if (hasEntries(profile, out.section(), QStringLiteral("AudioEncoder"))) {
        out.text("SampleRate", "iSampleRate", "paraSampleRate");
        out.text("AudioBitRate", "iAudioBitRate", "paraAudioBitRate");
        out.mapped("Channel", "iChannel", "paraChannel", channelParam);
        out.mapped("Volume", "iVolume", "paraVolume", volumeParam);
        const std::optional<QString> encoder =
            out.mapped("AudioEncoder", "iAudioEncoder", "paraAudioEncoder", audioEncoderParam);
        // For GSM, the fixed sample rate and channel are written after the regular values, so they
        // replace them.
        if (encoder && isGsmEntry(*encoder)) {
            out.write("paraSampleRate", kGsmSampleRate);
            out.write("paraChannel", kGsmChannel);
        }
    }
    return out.ok();
}

std::optional<QByteArray> profileDefaultsText(const QString& formatFile,
                                              const std::vector<int>& formatCodes, QString* error) {
    // The built-in profile is used when formatFile is absent. The scratch folder and its file are
    // removed when scratch goes out of scope. Any section that fails stops the run and returns
    // nothing, with the settings' error.
    registerDeliveredResource();
    // Built in a scratch file (the writer keeps the INI rules in one place) and read back;
    // only the caller puts the text where it belongs.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        if (error)
            *error = QStringLiteral("Cannot create a temporary folder: ") + scratch.errorString();
        return std::nullopt;
    }
    const IniFile profile(pathTaken(formatFile) ? formatFile
                                                : QString::fromLatin1(kDeliveredProfileResource));
    IniFile settings(scratch.filePath(QStringLiteral("settings.ini")), IniFile::Kind::Scratch);
    for (int code : formatCodes) {
        if (!writeProfileDefaults(profile, settings, code)) {
            if (error)
                *error = settings.errorString();
            return std::nullopt;
        }
    }
    QFile file(settings.path());
    if (!file.open(QIODevice::ReadOnly)) {
        // With no codes nothing was written, so a missing scratch file means empty text rather
        // than a failure.
        if (formatCodes.empty())
            return QByteArray();
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return file.readAll();
}

namespace {

// Puts `bytes` in place as a new file; an existing file (also one that appeared meanwhile)
// is kept. Nothing, or the complete text, ever appears under the name.
bool installNew(const QString& path, const QByteArray& bytes, const QString& failed,
                QString* error) {
    QString why;
    // Replace::Never: any result other than Failed counts as installed, including the case where a
    // file was already there.
    if (platform::writeFileSafely(path, bytes, platform::Replace::Never, &why) !=
        platform::WriteResult::Failed)
        return true;
    setError(error, failed + QStringLiteral(": ") + why);
    return false;
}

bool installProfile(const QString& formatFile, QString* error) {
    // An existing profile, even a dangling link, is kept untouched.
    if (pathTaken(formatFile))
        return true;
    if (!makeParentFolder(formatFile, error))
        return false;
    QFile resource(QString::fromLatin1(kDeliveredProfileResource));
    const QByteArray bytes = resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
    return installNew(formatFile, bytes,
                      QStringLiteral("Cannot install the format profile %1")
                          .arg(QDir::toNativeSeparators(formatFile)),
                      error);
}

bool installSettings(const QString& settingsFile, const QString& formatFile, QString* error) {
    if (pathTaken(settingsFile))
        return true;
    if (!makeParentFolder(settingsFile, error))
        return false;
    const QString failed = QStringLiteral("Cannot create the settings file %1")
                               .arg(QDir::toNativeSeparators(settingsFile));
    QString why;
    // The settings text covers every delivered format code, taken from formatFile or from the
    // built-in profile.
    const std::optional<QByteArray> text = profileDefaultsText(
        formatFile, {kDeliveredFormatCodes.begin(), kDeliveredFormatCodes.end()}, &why);
    if (!text) {
        setError(error, failed + QStringLiteral(": ") + why);
        return false;
    }
    return installNew(settingsFile, *text, failed, error);
}

} // namespace

bool installDeliveredFiles(const QString& settingsFile, const QString& formatFile, QString* error) {
    registerDeliveredResource();
    // Cleared first, so the text holds only this call's errors.
    if (error != nullptr)
        error->clear();
    // The profile goes first because the settings are derived from it. The settings step runs even
    // when the profile failed; it then reads the built-in profile, and both errors are gathered.
    const bool profileOk = installProfile(formatFile, error);
    const bool settingsOk = installSettings(settingsFile, formatFile, error);
    return profileOk && settingsOk;
}

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Whether the settings can be read as text at all: NUL bytes or invalid UTF-8 mean the
// file holds something else, and nothing in it can be trusted.
bool readableText(const QString& path) {
    QFile file(path);
    // A path that is not a regular file, such as a folder, also counts as unreadable.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || bytes.contains('\0'))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(bytes));
    // The decoded text is thrown away; only the decoder's error state matters.
    return !utf8.hasError();
}

// "<name>.damaged", or "<name>.damaged.N" when that is taken already: older damaged copies
// are kept too.
bool setAside(const QString& path, QString* kept) {
    // Tries at most 100 names: ".damaged", then ".damaged.1" up to ".damaged.99". A taken name
    // (EEXIST) moves on to the next one; any other error stops the search and leaves errno for the
    // caller's message.
    for (int n = 0; n < 100; ++n) {
        const QString name =
            path + QStringLiteral(".damaged") + (n ? QStringLiteral(".%1").arg(n) : QString());
        if (platform::renameWithoutReplacing(path, name)) {
            *kept = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool fillMissingSections(const QString& settingsFile, const QString& formatFile,
                         SettingsCheck& check) {
    const IniFile settings(settingsFile);
    std::vector<int> missing;
    for (int code : kDeliveredFormatCodes) {
        if (!settings.sectionExists(formatSection(code)))
            missing.push_back(code);
    }
    if (missing.empty())
        return true;
    // Only codes below kFirstAddedFormat count toward the warning, so added formats that an older
    // settings file lacks are filled in silently.
    const auto repaired = std::count_if(missing.begin(), missing.end(),
                                        [](int code) { return code < kFirstAddedFormat; });
    QString why;
    const std::optional<QByteArray> added = profileDefaultsText(formatFile, missing, &why);
    QFile file(settingsFile);
    if (!added || !file.open(QIODevice::ReadOnly)) {
        check.error = QStringLiteral("Cannot repair the settings file %1: %2")
                          .arg(native(settingsFile), added ? file.errorString() : why);
        return false;
    }
    QByteArray bytes = file.readAll();
    file.close();
    // If the file does not end with a newline, one is added in its own style, CRLF when it holds
    // any CRLF and LF otherwise, so the appended header starts on its own line.
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        bytes += bytes.contains("\r\n") ? "\r\n" : "\n";
    bytes += *added;
    // Only Written counts as success, because the file must be replaced.
    if (platform::writeFileSafely(settingsFile, bytes, platform::Replace::Existing, &why) !=
        platform::WriteResult::Written) {
        check.error =
            QStringLiteral("Cannot repair the settings file %1: %2").arg(native(settingsFile), why);
        return false;
    }
    if (repaired == 0)
        return true;
    check.warnings << QStringLiteral("The settings file %1 lacked the settings of %2 of the %3 "
                                     "formats; they were filled in from the format profile %4")
                          .arg(native(settingsFile))
                          .arg(repaired)
                          .arg(kDeliveredFormatCodes.size())
                          .arg(native(formatFile));
    return true;
}

// The built-in profile's text of one section, from its header to the next one.
QByteArray builtInSection(const QByteArray& profile, const QString& section) {
    // A plain search for the bracketed header, taking the text up to the next line that starts
    // with '['. The result is trimmed and ends in a single newline; a missing header gives an
    // empty result.
    const QByteArray header = "[" + section.toLatin1() + "]";
    const qsizetype at = profile.indexOf(header);
    if (at < 0)
        return {};
    const qsizetype next = profile.indexOf("\n[", at + header.size());
    return profile.mid(at, next < 0 ? -1 : next - at).trimmed() + "\n";
}

// A profile installed before the added formats existed gains their sections from the built-in
// one; everything it holds stays as it is.
void addNewFormatProfiles(const QString& formatFile, SettingsCheck& check) {
    // Only an existing regular file is extended; a missing profile is handled by installProfile.
    if (!QFileInfo(formatFile).isFile())
        return;
    const IniFile onDisk(formatFile);
    QFile resource(QString::fromLatin1(kDeliveredProfileResource));
    const QByteArray builtIn =
        resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
    QByteArray added;
    for (int code : kDeliveredFormatCodes) {
        // Only added formats missing from the profile are taken; every other section stays as it
        // is.
        if (code < kFirstAddedFormat || onDisk.sectionExists(formatSection(code)))
            continue;
        added += "\n" + builtInSection(builtIn, formatSection(code));
    }
    if (added.isEmpty())
        return;
    QFile file(formatFile);
    QString why;
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
        file.close();
        if (!bytes.isEmpty() && !bytes.endsWith('\n'))
            bytes += '\n';
        if (platform::writeFileSafely(formatFile, bytes + added, platform::Replace::Existing,
                                      &why) == platform::WriteResult::Written)
            return;
    } else {
        why = file.errorString();
    }
    // A failure here is only a warning and leaves check.ok alone.
    check.warnings << QStringLiteral("The format profile %1 could not take the new formats: %2")
                          .arg(native(formatFile), why);
}

} // namespace

// Works in a fixed order: lock, clear dead scratch, set aside an unreadable file, install what is
// missing, extend the profile, then fill missing sections.
SettingsCheck prepareSettingsFiles(const QString& settingsFile, const QString& formatFile) {
    SettingsCheck check;
    registerDeliveredResource();
    // Other processes may start at the same time: the repair is made once, under the lock
    // every settings write takes, and looks at the files again inside it.
    const platform::FolderLock lock(QFileInfo(settingsFile).absolutePath());
    // Half-written copies that killed writers of ours left beside the files.
    platform::removeDeadScratch(QFileInfo(settingsFile).absolutePath(), QStringLiteral(".vorlin-"),
                                QStringLiteral(".tmp"));
    QString kept;
    // A missing file is not moved aside. An unreadable one is moved, which frees the name so
    // installDeliveredFiles puts a new file there.
    if (pathTaken(settingsFile) && !readableText(settingsFile)) {
        if (!setAside(settingsFile, &kept)) {
            check.ok = false;
            check.error = QStringLiteral("The settings file %1 cannot be read and cannot be "
                                         "moved aside: %2")
                              .arg(native(settingsFile), QString::fromLocal8Bit(strerror(errno)));
            return check;
        }
    }
    if (!installDeliveredFiles(settingsFile, formatFile, &check.error)) {
        check.ok = false;
        if (!kept.isEmpty())
            check.error = QStringLiteral("The settings file %1 could not be read; it is kept as "
                                         "%2, and no new one could be installed: %3")
                              .arg(native(settingsFile), native(kept), check.error);
        return check;
    }
    if (!kept.isEmpty())
        check.warnings << QStringLiteral("The settings file %1 could not be read; it is kept as "
                                         "%2 and a new one was installed")
                              .arg(native(settingsFile), native(kept));
    addNewFormatProfiles(formatFile, check);
    // The final ok comes from the fill step; warnings from the earlier steps stay in check.
    check.ok = fillMissingSections(settingsFile, formatFile, check);
    return check;
}

// For one format, finds each encoder key that the settings leave blank while the profile lists
// encoders, and returns the profile's default value for it with a warning. Nothing is written to
// either file.
StreamRepairs repairDroppedStreams(const QString& settingsFile, const QString& formatFile,
                                   int formatCode) {
    registerDeliveredResource();
    StreamRepairs repairs;
    const IniFile profile(pathTaken(formatFile) ? formatFile
                                                : QString::fromLatin1(kDeliveredProfileResource));
    const IniFile settings(settingsFile);
    const QString section = formatSection(formatCode);
    struct Side {
        const char* listKey;
        const char* indexKey;
        const char* paraKey;
        const char* stream;
        Table table;
    };
    const Side sides[] = {
        {"VideoEncoder", "iVideoEncoder", "paraVideoEncoder", "video", videoEncoderParam},
        {"AudioEncoder", "iAudioEncoder", "paraAudioEncoder", "audio", audioEncoderParam},
    };
    for (const Side& side : sides) {
        if (!hasEntries(profile, section, QLatin1String(side.listKey)))
            continue;
        const QString stored = settings.readString(section, QLatin1String(side.paraKey), {});
        // A value holding only whitespace counts as blank; any other stored value is kept.
        if (!stored.trimmed().isEmpty())
            continue;
        const std::optional<Shown> shown = defaultEntry(
            profile, section, QLatin1String(side.listKey), QLatin1String(side.indexKey));
        const std::optional<QString> value = shown ? side.table(shown->entry) : std::nullopt;
        // When the profile shows no default, or the table has no non-empty value for it, there is
        // nothing to offer.
        if (!value || value->isEmpty())
            continue;
        repairs.values.insert(QLatin1String(side.paraKey), *value);
        repairs.warnings << QStringLiteral("The settings of format %1 hold no %2 encoder; the "
                                           "format's default %3 is used")
                                .arg(formatCode)
                                .arg(QLatin1String(side.stream), *value);
    }
    return repairs;
}

} // namespace vorlin::formats
