/*
 * Maps the option panel's fields to the keys of a format's section in the profile and the user's
 * settings. ReadOptionLists takes each field's list of choices from the profile. RestoreOnSwitch
 * and RestoreOnShow rebuild the panel from the settings' stored indexes, and RestoreOnShow also
 * uses stored text. ProfileDefaults uses the profile's own indexes. StoredValues and
 * WriteFormatSettings turn the shown values back into key/value pairs for the settings. When the
 * profile has a Quality list, the bit-rate field uses it, along with the iQuality/paraQuality
 * keys. The key and text checks at the end decide what the editable fields accept.
 */
#include "formats/OutputOptions.h"

#include "formats/IniFile.h"
#include "formats/NumericText.h"
#include "formats/ParamTables.h"

namespace vorlin::formats {

namespace {

// Per field: the profile key holding its list of choices, the settings key holding the chosen
// index, and whether the user may type a value that is not in the list (which RestoreOnShow then
// keeps as typed).
struct FieldKeys {
    const char* list;
    const char* index;
    bool editable;
};

// In PanelField order.
constexpr FieldKeys kFieldKeys[kPanelFieldCount] = {
    {"VideoSize", "iVideoSize", true},
    {"VideoEncoder", "iVideoEncoder", false},
    {"VideoBitRate", "iVideoBitRate", true},
    {"FrameRate", "iFrameRate", false},
    {"SampleRate", "iSampleRate", true},
    {"AudioEncoder", "iAudioEncoder", false},
    {"AudioBitRate", "iAudioBitRate", true},
    {"Channel", "iChannel", false},
    {"Volume", "iVolume", false},
};

// The fields whose typed value is stored as text, with the text the panel shows when the
// settings hold none.
struct TextField {
    PanelField field;
    const char* key;
    const char* shownDefault;
};
// Only these fields are restored from stored text, and only when their stored index is negative;
// the default applies when the text key is missing.
constexpr TextField kTextFields[] = {
    {PanelField::VideoSize, "paraVideoSize", "320x240"},
    {PanelField::VideoBitRate, "paraVideoBitRate", "800"},
    {PanelField::FrameRate, "paraFrameRate", "25"},
    {PanelField::SampleRate, "paraSampleRate", "44100"},
    {PanelField::AudioBitRate, "paraAudioBitRate", "96"},
};

// Indexes by the enum's value, so kFieldKeys must stay in PanelField order or a field reads
// another field's keys.
const FieldKeys& keysOf(PanelField field) {
    return kFieldKeys[static_cast<int>(field)];
}

constexpr PanelField kAllFields[kPanelFieldCount] = {
    PanelField::VideoSize,    PanelField::VideoEncoder, PanelField::VideoBitRate,
    PanelField::FrameRate,    PanelField::SampleRate,   PanelField::AudioEncoder,
    PanelField::AudioBitRate, PanelField::Channel,      PanelField::Volume,
};

// Its values map to panel positions in ZoomPositionOf: "full" 0, "lbox" 1, "pan" 2.
const QString kSettingsZoomKey = QStringLiteral("paraZoom");

// Where the settings and the profile keep a format's values.
QString formatInfoSection(const QString& formatCode) {
    // For example, format code "12" gives the section "formatInfo12".
    return QStringLiteral("formatInfo") + formatCode;
}

// A missing key reads as "full", so the panel shows position 0.
int storedZoom(const IniFile& settings, const QString& section) {
    return ZoomPositionOf(settings.readString(section, kSettingsZoomKey, QStringLiteral("full")));
}

// The keys of a field, with the bit-rate field's quality keys for a constant-quality format.
QString indexKeyOf(PanelField field, bool quality) {
    // Only the bit-rate field changes keys; every other field keeps its own whatever the format.
    return quality && field == PanelField::VideoBitRate ? QStringLiteral("iQuality")
                                                        : indexKey(field);
}
QString textKeyOf(const TextField& text, bool quality) {
    return quality && text.field == PanelField::VideoBitRate ? QStringLiteral("paraQuality")
                                                             : QString::fromLatin1(text.key);
}

// Each field's entry at the index the section stores for it (the first entry when none is
// stored).
PanelValues entriesAtStoredIndexes(const OptionLists& lists, const IniFile& ini,
                                   const QString& section) {
    // A missing index reads as 0 and picks the first entry; a negative or too large one gives an
    // empty entry through EntryAt.
    PanelValues values;
    values.quality = lists.quality;
    for (PanelField field : kAllFields)
        values[field] =
            EntryAt(lists[field], ini.readInteger(section, indexKeyOf(field, lists.quality), 0));
    return values;
}

// Matches keys without regard to case and replaces in place, so a later put overrides an earlier
// one, as the GSM values do below, without making a duplicate pair.
void put(KeyValues& values, const QString& key, const QString& value) {
    for (auto& pair : values) {
        if (pair.first.compare(key, Qt::CaseInsensitive) == 0) {
            pair.second = value;
            return;
        }
    }
    values.append({key, value});
}

bool isDigit(QChar key) {
    return key >= QLatin1Char('0') && key <= QLatin1Char('9');
}

} // namespace

QString listKey(PanelField field) {
    return QString::fromLatin1(keysOf(field).list);
}

QString indexKey(PanelField field) {
    return QString::fromLatin1(keysOf(field).index);
}

bool isEditableField(PanelField field) {
    return keysOf(field).editable;
}

// A key whose value profileListAbsent rejects (the "null" default included) leaves that field's
// list empty.
OptionLists ReadOptionLists(const IniFile& profile, const QString& formatCode) {
    OptionLists lists;
    const QString section = formatInfoSection(formatCode);
    for (PanelField field : kAllFields) {
        const QString key = listKey(field);
        const QString value = profile.readString(section, key, QStringLiteral("null"));
        if (!profileListAbsent(key, value))
            lists.entries[static_cast<std::size_t>(field)] = splitProfileList(value);
    }
    const QString quality = profile.readString(section, QStringLiteral("Quality"), {});
    // A non-empty Quality list takes the bit-rate field's place and marks the format as
    // constant-quality.
    if (!quality.isEmpty() && !profileListAbsent(QStringLiteral("Quality"), quality)) {
        lists.quality = true;
        lists.entries[static_cast<std::size_t>(PanelField::VideoBitRate)] =
            splitProfileList(quality);
    }
    // A format without video encoders has its video fields off; the audio bit rate also needs
    // audio to be on.
    lists.videoEnabled = !lists[PanelField::VideoEncoder].isEmpty();
    lists.audioEnabled = !lists[PanelField::AudioEncoder].isEmpty();
    lists.audioBitRateEnabled = lists.audioEnabled && !lists[PanelField::AudioBitRate].isEmpty();
    return lists;
}

// Out-of-range indexes give an empty entry; for example, a list {"a","b"} at index 2 or -1 shows
// nothing.
FieldShown EntryAt(const QStringList& list, int index) {
    if (index < 0 || index >= list.size())
        return {};
    return {index, list.at(index)};
}

// Text with no entry gives kZoomKeep.
int ZoomPositionOf(const QString& paraZoom) {
    if (paraZoom == QLatin1String("full"))
        return 0;
    if (paraZoom == QLatin1String("lbox"))
        return 1;
    if (paraZoom == QLatin1String("pan"))
        return 2;
    // "center" has no entry of its own; the field then shows nothing.
    if (paraZoom == QLatin1String("center"))
        return kZoomNothing;
    return kZoomKeep;
}

// Starts from the indexes, then for each text field stored at a negative index reads its stored
// text instead.
PanelValues RestoreOnShow(const OptionLists& lists, const IniFile& settings,
                          const QString& formatCode) {
    PanelValues values = RestoreOnSwitch(lists, settings, formatCode);
    const QString section = formatInfoSection(formatCode);
    for (const TextField& text : kTextFields) {
        // A missing index reads as 0, so the list entry RestoreOnSwitch chose stands.
        if (settings.readInteger(section, indexKeyOf(text.field, lists.quality), 0) >= 0)
            continue;
        const QString stored = settings.readString(section, textKeyOf(text, lists.quality),
                                                   QString::fromLatin1(text.shownDefault));
        const QStringList& list = lists[text.field];
        // An editable field shows the typed text even when it is not in the list (index -1); any
        // other field shows only a matching list entry, or nothing.
        if (isEditableField(text.field))
            values[text.field] = {static_cast<int>(list.indexOf(stored)), stored};
        else
            values[text.field] = EntryAt(list, static_cast<int>(list.indexOf(stored)));
    }
    return values;
}

PanelValues RestoreOnSwitch(const OptionLists& lists, const IniFile& settings,
                            const QString& formatCode) {
    const QString section = formatInfoSection(formatCode);
    PanelValues values = entriesAtStoredIndexes(lists, settings, section);
    values.zoom = storedZoom(settings, section);
    return values;
}

// The profile's own indexes, with zoom reset to full.
PanelValues ProfileDefaults(const OptionLists& lists, const IniFile& profile,
                            const QString& formatCode) {
    PanelValues values = entriesAtStoredIndexes(lists, profile, formatInfoSection(formatCode));
    values.zoom = 0;
    return values;
}

KeyValues StoredValues(const PanelValues& shown) {
    KeyValues values;
    // Index keys in the order the dialog has always written them.
    for (PanelField field :
         {PanelField::VideoSize, PanelField::VideoBitRate, PanelField::VideoEncoder,
          PanelField::FrameRate, PanelField::SampleRate, PanelField::AudioBitRate,
          PanelField::Channel, PanelField::Volume, PanelField::AudioEncoder})
        put(values, indexKeyOf(field, shown.quality), QString::number(shown[field].index));
    put(values, QStringLiteral("paraVideoSize"), shown[PanelField::VideoSize].text);
    put(values, shown.quality ? QStringLiteral("paraQuality") : QStringLiteral("paraVideoBitRate"),
        shown[PanelField::VideoBitRate].text);
    put(values, QStringLiteral("paraFrameRate"), shown[PanelField::FrameRate].text);
    // Keys whose mapping yields nothing are left out, so WriteFormatSettings leaves their stored
    // values unchanged.
    if (const auto zoom = zoomParam(shown.zoom))
        put(values, kSettingsZoomKey, *zoom);
    if (const auto encoder = videoEncoderParam(shown[PanelField::VideoEncoder].text))
        put(values, QStringLiteral("paraVideoEncoder"), *encoder);
    put(values, QStringLiteral("paraSampleRate"), shown[PanelField::SampleRate].text);
    put(values, QStringLiteral("paraAudioBitRate"), shown[PanelField::AudioBitRate].text);
    if (const auto channel = channelParam(shown[PanelField::Channel].text))
        put(values, QStringLiteral("paraChannel"), *channel);
    if (const auto volume = volumeParam(shown[PanelField::Volume].text))
        put(values, QStringLiteral("paraVolume"), *volume);
    const QString audioEntry = shown[PanelField::AudioEncoder].text;
    if (const auto encoder = audioEncoderParam(audioEntry)) {
        put(values, QStringLiteral("paraAudioEncoder"), *encoder);
        // A GSM entry forces its own sample rate and channel over the panel's, replacing the pairs
        // written above.
        if (isGsmEntry(audioEntry)) {
            put(values, QStringLiteral("paraSampleRate"), kGsmSampleRate);
            put(values, QStringLiteral("paraChannel"), kGsmChannel);
        }
    }
    return values;
}

// Copies only usable profile values, as the profile wrote them: bit-exact when "true" in any case,
// the five sizes when a positive integer, coder when zero or more.
KeyValues H264Values(const IniFile& profile, const QString& formatCode) {
    KeyValues values;
    const QString section = formatInfoSection(formatCode);
    const QString bitExact = profile.readString(section, QStringLiteral("paraBitExact"), {});
    if (bitExact.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        values.append({QStringLiteral("paraBitExact"), bitExact});
    for (const char* key :
         {"paraMaxBitrate", "paraBufferSize", "paraLevel", "paraQscale", "paraGop"}) {
        const QString text = profile.readString(section, QString::fromLatin1(key), {});
        if (const auto value = integerValue(text); value && *value > 0)
            values.append({QString::fromLatin1(key), text});
    }
    const QString coder = profile.readString(section, QStringLiteral("paraCoder"), {});
    if (const auto value = integerValue(coder); value && *value >= 0)
        values.append({QStringLiteral("paraCoder"), coder});
    return values;
}

// Writes Description first, then the panel's keys, then the H.264 extras when an H.264 encoder is
// shown. Writes made before a refused one stay in the settings.
bool WriteFormatSettings(IniFile& settings, const IniFile& profile, const QString& formatCode,
                         const QString& formatName, const PanelValues& shown) {
    const QString section = formatInfoSection(formatCode);
    KeyValues values{{QStringLiteral("Description"), formatName}};
    values += StoredValues(shown);
    if (isH264Entry(shown[PanelField::VideoEncoder].text))
        values += H264Values(profile, formatCode);
    // Stops at the first refused write, whose reason settings.errorString() then gives.
    for (const auto& [key, value] : values)
        if (!settings.writeString(section, key, value))
            return false;
    return true;
}

// Takes the first match regardless of case; a missing key and an empty value both give empty text,
// which hasKey tells apart.
QString valueOf(const KeyValues& values, const QString& key) {
    for (const auto& pair : values) {
        if (pair.first.compare(key, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return {};
}

bool hasKey(const KeyValues& values, const QString& key) {
    for (const auto& pair : values) {
        if (pair.first.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Only a lowercase 'x' counts, and only once: for example, with "320x" in the field another 'x'
// beeps.
KeyVerdict FrameSizeKey(QChar key, const QString& fieldText) {
    if (isDigit(key) || key == kBackspace)
        return KeyVerdict::Accept;
    if (key == QLatin1Char('x') && !fieldText.contains(QLatin1Char('x')))
        return KeyVerdict::Accept;
    return KeyVerdict::Beep;
}

KeyVerdict NumericKey(QChar key) {
    if (isDigit(key) || key == kBackspace)
        return KeyVerdict::Accept;
    return KeyVerdict::NotNumerical;
}

// "as source" anywhere in the text, in any case, passes unchanged; otherwise the text is split at
// the last 'x'.
FrameSizeCheck CheckFrameSize(const QString& text) {
    if (text.toLower().contains(QLatin1String("as source")))
        return {};
    const qsizetype x = text.lastIndexOf(QLatin1Char('x'));
    if (x < 0)
        return {FrameSizeCheck::Invalid, {}};
    const auto left = integerValue(text.left(x));
    const auto right = integerValue(text.mid(x + 1));
    if (!left || !right)
        return {FrameSizeCheck::Invalid, {}};
    const auto isEvenNonZero = [](int64_t v) {
        return v != 0 && v % 2 == 0;
    };
    if (isEvenNonZero(*left) && isEvenNonZero(*right))
        return {};
    // Toward zero, and a side of 0 becomes 2.
    const auto even = [](int64_t v) {
        const int64_t e = v - v % 2;
        return e == 0 ? int64_t{2} : e;
    };
    return {FrameSizeCheck::Corrected,
            QString::number(even(*left)) + QLatin1Char('x') + QString::number(even(*right))};
}

// Both checks must agree; the accepted range is 0 to 63 inclusive.
bool IsValidQuality(const QString& text) {
    const auto v = integerValue(text);
    return IsIntegerText(text) && v && *v >= 0 && *v <= 63;
}

// Unlike CheckFrameSize, "as source" must match exactly, in lower case.
bool IsValidVideoBitRate(const QString& text) {
    return IsIntegerText(text) || text == QLatin1String("as source");
}

// Also takes what IsNumberText accepts, which the video and sample-rate checks refuse.
bool IsValidAudioBitRate(const QString& text) {
    return IsIntegerText(text) || IsNumberText(text) || text == QLatin1String("as source");
}

bool IsValidSampleRate(const QString& text) {
    return IsIntegerText(text) || text == QLatin1String("as source");
}

} // namespace vorlin::formats
