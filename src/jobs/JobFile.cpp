/*
 * Turns a batch job file's INI snapshot into one TlvFilesRecord. jobSections first checks the
 * headers for duplicates, stray names and gaps in item numbers; then a FieldReader over [job]
 * fills the trim, crop, zoom and picture fields, and one FieldReader per [wm<n>] section fills a
 * TWmRec through readItem. A reader leaves a field unchanged when its key is absent and keeps only
 * its first malformed value as error text; ParseJobText returns nothing once any reader has one.
 */
#include "jobs/JobFile.h"

#include "formats/IniFile.h"
#include "formats/NumericText.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include <limits>

namespace vorlin::jobs {
namespace {

using formats::IniSnapshot;

// Reads optional integer fields; the first malformed one is reported.
class FieldReader {
public:
    FieldReader(const IniSnapshot& ini, QString section)
        : ini_(ini), section_(std::move(section)) {}

    // A number the field cannot hold is refused, never wrapped.
    template <typename T> void integer(const char* key, T& field) {
        const std::optional<QString> text = ini_.value(section_, key);
        if (!text)
            return;
        bool ok = false;
        const qlonglong v = text->toLongLong(&ok);
        // The range is checked in qlonglong before narrowing: for an int field, "3000000000"
        // parses but exceeds 2147483647, so it fails and the field keeps its value. The upper test
        // compares as qulonglong so that a T whose maximum is above qlonglong's still compares
        // correctly.
        if (!ok || v < qlonglong(std::numeric_limits<T>::min()) ||
            (v > 0 && qulonglong(v) > qulonglong(std::numeric_limits<T>::max()))) {
            fail(key, *text);
            return;
        }
        field = static_cast<T>(v);
    }
    void text(const char* key, QString& field) {
        if (const std::optional<QString> text = ini_.value(section_, key))
            field = *text;
    }
    void color(const char* key, QColor& field) {
        const std::optional<QString> value = ini_.value(section_, key);
        if (!value)
            return;
        const QString text = *value;
        const QColor c = QColor::fromString(text);
        // QColor::fromString also accepts colour names, so the '#' test limits the stored form to
        // hex: "red" is refused while "#ff0000" is taken.
        if (!text.startsWith('#') || !c.isValid()) {
            fail(key, text);
            return;
        }
        field = c;
    }
    void fail(const char* key, const QString& text) {
        if (error.isEmpty())
            error = QString("[%1] %2: invalid value \"%3\"")
                        .arg(section_, key, formats::quotedValue(text));
    }

    QString error;

private:
    const IniSnapshot& ini_;
    QString section_;
};

void readItem(FieldReader& r, TWmRec& item) {
    r.text("Text", item.Text);
    r.text("FontName", item.Font.Name);
    r.integer("FontSize", item.Font.Size);
    QString style;
    r.text("FontStyle", style);
    // Letters match case-insensitively and only ever switch a flag on; an empty or absent style
    // leaves the font's flags as they were, and each unknown letter reports the whole style text.
    for (QChar c : style.toLower()) {
        if (c == 'b')
            item.Font.Bold = true;
        else if (c == 'i')
            item.Font.Italic = true;
        else if (c == 'u')
            item.Font.Underline = true;
        else if (c == 's')
            item.Font.StrikeOut = true;
        else
            r.fail("FontStyle", style);
    }
    r.color("FontColor", item.Font.Color);
    r.integer("TextLeft", item.TextLeft);
    r.integer("TextTop", item.TextTop);
    r.integer("TextWidth", item.TextWidth);
    r.integer("TextHeight", item.TextHeight);
    r.integer("TextAlpha", item.TextAlpha);
    r.color("BackColor", item.BackColor);
    // The current flag is the default, so an absent key keeps it; any nonzero number, not only 1,
    // turns it on.
    int hasBack = item.HasBackColor ? 1 : 0;
    r.integer("HasBackColor", hasBack);
    item.HasBackColor = hasBack != 0;
    r.text("ImagePath", item.ImagePath);
    r.integer("ImageLeft", item.ImageLeft);
    r.integer("ImageTop", item.ImageTop);
    r.integer("ImageWidth", item.ImageWidth);
    r.integer("ImageHeight", item.ImageHeight);
    r.integer("ImageAlpha", item.ImageAlpha);
    r.integer("Kind", item.Kind);
    // Checked even when Kind was not given, so the item's default Kind must itself be text or
    // picture.
    if (item.Kind != TWmRec::KindText && item.Kind != TWmRec::KindImage)
        r.fail("Kind", QString::number(item.Kind) + "\" (0 text, 1 picture)");
    r.integer("StartSec", item.StartSec);
    r.integer("EndSec", item.EndSec);
}

// The sections of a job file: [job] once, items [wm<n>] once each, in number order.
struct JobSections {
    std::vector<int> items;
    QStringList warnings;
    QString error;
};

JobSections jobSections(const QStringList& headers) {
    // Accepts wm0 to wm999999 without leading zeros, so "wm01" falls to the warning branch rather
    // than being taken as item 1.
    static const QRegularExpression itemName(QStringLiteral("^wm(0|[1-9][0-9]{0,5})$"),
                                             QRegularExpression::CaseInsensitiveOption);
    JobSections found;
    QSet<QString> seen;
    for (const QString& header : headers) {
        // Case-folding makes "Job" and "job", or "WM1" and "wm1", the same section, so two such
        // headers count as a duplicate.
        const QString name = header.toCaseFolded();
        if (seen.contains(name)) {
            found.error = QStringLiteral("[%1] appears more than once; which one applies "
                                         "cannot be told")
                              .arg(formats::quotedValue(header));
            return found;
        }
        seen.insert(name);
        if (name == QStringLiteral("job"))
            continue;
        if (const QRegularExpressionMatch m = itemName.match(header); m.hasMatch())
            found.items.push_back(m.captured(1).toInt());
        else
            found.warnings << QStringLiteral("[%1] is not a job file section; it is ignored")
                                  .arg(formats::quotedValue(header));
    }
    std::ranges::sort(found.items);
    // Items are unique and sorted, so the first i whose number differs from i marks a gap: with
    // wm0 and wm2, i is 1 and the warning reads "[wm2] follows a missing [wm1]". Only the first
    // gap is reported, and the items are not renumbered.
    for (size_t i = 0; i < found.items.size(); ++i)
        if (found.items[i] != int(i)) {
            found.warnings << QStringLiteral("[wm%1] follows a missing [wm%2]; the items are "
                                             "read in number order")
                                  .arg(found.items[i])
                                  .arg(i);
            break;
        }
    return found;
}

} // namespace

std::optional<TlvFilesRecord> ReadJobFile(const QString& path, QString* error, bool* zoomGiven,
                                          QStringList* warnings) {
    const QFileInfo info(path);
    const std::optional<IniSnapshot> snapshot =
        info.isFile() ? IniSnapshot::load(path) : std::nullopt;
    if (!snapshot) {
        if (error)
            *error = "cannot read job file " + path;
        return std::nullopt;
    }
    return ParseJobText(*snapshot, error, zoomGiven, warnings);
}

std::optional<TlvFilesRecord> ParseJobText(const formats::IniSnapshot& ini, QString* error,
                                           bool* zoomGiven, QStringList* warnings) {
    const JobSections sections = jobSections(ini.sectionHeaders());
    if (!sections.error.isEmpty()) {
        if (error)
            *error = sections.error;
        return std::nullopt;
    }
    // Warnings are handed out before any field is read, so the caller has them even when parsing
    // fails later.
    if (warnings)
        *warnings = sections.warnings;
    TlvFilesRecord job;
    FieldReader r(ini, "job");
    r.integer("TrimStart", job.TrimStart);
    r.integer("TrimLength", job.TrimLength);
    r.integer("CropTop", job.CropTop);
    r.integer("CropBottom", job.CropBottom);
    r.integer("CropLeft", job.CropLeft);
    r.integer("CropRight", job.CropRight);
    r.text("ZoomMode", job.ZoomMode);
    if (!QStringList{"full", "lbox", "pan", "center"}.contains(job.ZoomMode))
        r.fail("ZoomMode", job.ZoomMode);
    // Reports whether the key exists, whether or not its value passed the check above.
    if (zoomGiven)
        *zoomGiven = ini.value("job", "ZoomMode").has_value();
    r.integer("Brightness", job.Brightness);
    r.integer("Contrast", job.Contrast);
    r.integer("Saturation", job.Saturation);
    r.integer("Exposure", job.Exposure);
    QString failure = r.error;
    // An error in [job] stops the item loop before it starts; otherwise the loop ends after the
    // first item with a bad value.
    for (size_t i = 0; failure.isEmpty() && i < sections.items.size(); ++i) {
        FieldReader item(ini, QString("wm%1").arg(sections.items[i]));
        TWmRec rec;
        readItem(item, rec);
        failure = item.error;
        job.WmItems.push_back(rec);
    }
    if (!failure.isEmpty()) {
        if (error)
            *error = failure;
        return std::nullopt;
    }
    return job;
}

} // namespace vorlin::jobs
