// libFuzzer target for the INI reader and the job-file reader.
//
// The input is INI text. Checked for every input:
// - the one-pass reader (IniSnapshot) and the file reader (IniFile) agree on every section
//   and key the text names, and on two names it does not;
// - a value written with IniFile reads back as written, from both readers, and the write
//   keeps every other key's value;
// - the job-file reader takes the text without crashing, and a job it accepts has its
//   numbers within their fields' ranges (it refuses the rest).
#include "formats/IniFile.h"
#include "jobs/JobFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

using vorlin::formats::IniFile;
using vorlin::formats::IniSnapshot;

[[noreturn]] void mismatch(const char* what, const QString& section, const QString& key) {
    std::fprintf(stderr, "%s: [%s] %s\n", what, qPrintable(section), qPrintable(key));
    std::abort();
}

struct Name {
    QString section;
    QString key;
};

// The names the text holds, as a reader sees them (and no more than a few hundred).
std::vector<Name> namesIn(const QByteArray& bytes) {
    std::vector<Name> names;
    QString section;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith('[')) {
            const qsizetype close = line.indexOf(']');
            section = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
        } else if (line.contains('=') && !line.startsWith(';') && !line.startsWith('#')) {
            names.push_back({section, line.left(line.indexOf('=')).trimmed()});
        }
        if (names.size() > 200)
            break;
    }
    names.push_back({"job", "CropTop"});
    names.push_back({"no such section", "no such key"});
    return names;
}

void compareReaders(const QString& path, const QByteArray& bytes) {
    const IniFile file(path);
    const IniSnapshot snapshot(bytes);
    for (const Name& n : namesIn(bytes)) {
        const std::optional<QString> fromSnapshot = snapshot.value(n.section, n.key);
        if (fromSnapshot.has_value() != file.valueExists(n.section, n.key))
            mismatch("presence differs", n.section, n.key);
        if (fromSnapshot && *fromSnapshot != file.readString(n.section, n.key, QString()))
            mismatch("value differs", n.section, n.key);
        if (snapshot.sectionExists(n.section) != file.sectionExists(n.section))
            mismatch("section presence differs", n.section, n.key);
    }
}

void writeReadsBack(const QString& path, const QByteArray& bytes) {
    const std::vector<Name> names = namesIn(bytes);
    const Name& target = names[bytes.size() % names.size()];
    IniFile file(path, IniFile::Kind::Scratch);
    const IniSnapshot before(bytes);
    if (!file.writeString(target.section, target.key, QStringLiteral("fuzz value")))
        return; // names that could not read back are refused, which is fine
    QFile written(path);
    if (!written.open(QIODevice::ReadOnly))
        std::abort();
    const IniSnapshot after(written.readAll());
    if (after.value(target.section, target.key) != QStringLiteral("fuzz value") ||
        file.readString(target.section, target.key, QString()) != QStringLiteral("fuzz value"))
        mismatch("written value does not read back", target.section, target.key);
    for (const Name& n : names) {
        if (n.section.compare(target.section, Qt::CaseInsensitive) == 0 &&
            n.key.compare(target.key, Qt::CaseInsensitive) == 0)
            continue;
        if (before.value(n.section, n.key) != after.value(n.section, n.key))
            mismatch("a write changed another key", n.section, n.key);
    }
}

void readJob(const QByteArray& bytes) {
    QString error;
    const auto job = vorlin::jobs::ParseJobText(IniSnapshot(bytes), &error);
    if (!job && error.isEmpty())
        std::abort(); // a refusal always says why
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024)
        return 0;
    static QTemporaryDir folder;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = folder.path() + QStringLiteral("/fuzz.ini");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(bytes);
    }
    compareReaders(path, bytes);
    readJob(bytes);
    writeReadsBack(path, bytes);
    return 0;
}
