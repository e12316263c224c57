#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace vorlin::formats {

// One INI file with the Windows profile semantics the settings and profile files rely on:
// section and key names compare case-insensitively, values are trimmed, a missing file,
// section or key gives the caller's default, integers are decimal (other text gives the
// default), Booleans are written "1"/"0" and any non-zero integer reads true.
//
// Nothing is cached: every read parses the file as it is on disk now, every write rewrites
// it at once (through a synced temporary file and a rename, so the file on disk is always
// either the old or the new complete text, also on a full disk or after a crash) and keeps
// all other lines, comments and order.
// Writers in one process are serialised per file, so no key is lost between two threads.
class IniFile {
public:
    // A scratch file (one run's private copy) is written with every write checked but not
    // synced to the disk.
    enum class Kind { Stored, Scratch };

    explicit IniFile(QString path, Kind kind = Kind::Stored)
        : path_(std::move(path)), kind_(kind) {}

    const QString& path() const { return path_; }

    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    int readInteger(const QString& section, const QString& key, int defaultValue) const;
    bool readBool(const QString& section, const QString& key, bool defaultValue) const;
    bool sectionExists(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;

    // Each returns false when the file could not be written (the old file is left intact);
    // errorString() then says why.
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInteger(const QString& section, const QString& key, int value);
    bool writeBool(const QString& section, const QString& key, bool value);

    // Why the last write failed; empty after a write that succeeded.
    const QString& errorString() const { return error_; }

private:
    QString path_;
    Kind kind_ = Kind::Stored;
    QString error_;
};

// An INI text read once and kept in memory, with the reading rules of IniFile (names without
// case, trimmed values, the first section and the first key of a name count). For files
// read as a whole, such as job files, where re-reading the file for every key would cost
// time in proportion to its size for each key.
class IniSnapshot {
public:
    IniSnapshot() = default;
    explicit IniSnapshot(const QByteArray& bytes);
    // Nothing when the file cannot be read.
    static std::optional<IniSnapshot> load(const QString& path);

    std::optional<QString> value(const QString& section, const QString& key) const;
    // The value as IniFile::readInteger reads it.
    int integer(const QString& section, const QString& key, int defaultValue) const;
    bool sectionExists(const QString& section) const;
    // Every section header's name as written, in file order, repeats included.
    const QStringList& sectionHeaders() const { return headers_; }

private:
    // Case-folded section name -> case-folded key name -> value.
    QHash<QString, QHash<QString, QString>> sections_;
    QStringList headers_;
};

// "formatInfo" + the decimal format code.
QString formatSection(int formatCode);

// Splits a profile list at every ",": blanks belong to the entries, ",," gives an empty
// entry, a trailing "," gives a last empty entry, an empty text gives no entries.
QStringList splitProfileList(const QString& text);

// Whether a profile list value marks its field unavailable. For the size, video bit-rate
// and frame-rate lists only "null" does; for the others "null" and an empty value do.
bool profileListAbsent(const QString& key, const QString& value);

} // namespace vorlin::formats
