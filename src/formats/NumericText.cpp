/*
 * Parses stored texts strictly as integers or decimal numbers and shortens values for messages.
 * IsIntegerText and IsNumberText only ask whether integerValue or numberValue gives a value, so
 * each pair accepts the same texts.
 */
#include "formats/NumericText.h"

#include <QLocale>

#include <cmath>

namespace vorlin::formats {

bool IsIntegerText(const QString& text) {
    return integerValue(text).has_value();
}

bool IsNumberText(const QString& text) {
    return numberValue(text).has_value();
}

std::optional<int64_t> integerValue(const QString& text) {
    // Blanks at either end are refused here because toLongLong would otherwise skip them and
    // accept " 7".
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    // Values outside the 32-bit range give nothing even though the result type is 64-bit, so
    // "2147483648" is refused.
    if (!ok || v > INT32_MAX || v < INT32_MIN)
        return std::nullopt;
    return v;
}

std::optional<double> numberValue(const QString& text) {
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    // Only digits, one point, signs and an exponent; the C locale reads "." whatever the
    // user's locale says, and rejects thousands separators.
    for (QChar c : text) {
        if (!(c.isDigit() || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    }
    bool ok = false;
    const double v = QLocale::c().toDouble(text, &ok);
    // The character filter already keeps out "inf" and "nan"; isfinite refuses any infinite result
    // the conversion still gives.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QString quotedValue(const QString& text) {
    QString shown = text.left(kQuotedValueLength);
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    // A 75-character text shows its first 60 characters, then "... (75 characters)".
    if (text.size() > kQuotedValueLength)
        shown += QStringLiteral("... (%1 characters)").arg(text.size());
    return shown;
}

} // namespace vorlin::formats
