/*
 * Turns values into Python-style text, and reads whole numbers and versions back from text.
 * pyRepr() picks a formatter by the QVariant's type and calls itself for list items; maps go
 * through pyDictRepr(), which calls pyRepr() again for each value, so nesting can be of any depth.
 * formatBytes() rests on pyFloat1(), and cmpVersion() on pyInt(), whose ValueError it turns into a
 * plain "not newer". The functions share no state.
 */
#include "modules/core/pyText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// ---- Values ---------------------------------------------------------------------------------

QString pyFloat1(double value)
{
    // printf rounds the exact binary value to nearest, ties to even, as Python's "%" does.
    char buf[512];
    // The largest double has 309 digits before the point, so with sign, fraction and end mark it
    // fits the buffer easily.
    std::snprintf(buf, sizeof buf, "%1.1f", value);
    return QString::fromLatin1(buf);
}

QString pyBool(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

QString pyStrRepr(const QString &s)
{
    // Double quotes are used just when the text has a single quote and no double one: it's becomes
    // "it's". With both kinds present, single quotes enclose the text and the inner single ones
    // are escaped.
    const bool useDouble = s.contains(QLatin1Char('\'')) && !s.contains(QLatin1Char('"'));
    const QChar quote = useDouble ? QLatin1Char('"') : QLatin1Char('\'');
    QString out(quote);
    // Going through UCS-4 makes a surrogate pair one character, so it is tested and escaped as a
    // whole.
    const QList<uint> ucs = s.toUcs4();
    for (uint c : ucs) {
        if (c == '\\')
            out += QStringLiteral("\\\\");
        else if (c == quote.unicode())
            out += QStringLiteral("\\") + quote;
        else if (c == '\n')
            out += QStringLiteral("\\n");
        else if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c == '\t')
            out += QStringLiteral("\\t");
        else if (c < 0x20 || c == 0x7f)
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        else if (c >= 0x80 && !QChar::isPrint(char32_t(c))) {
            // The escape's width follows the code point: two hex digits up to 0xff, four up to
            // 0xffff, eight above.
            if (c <= 0xff)
                out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
            else if (c <= 0xffff)
                out += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
            else
                out += QStringLiteral("\\U%1").arg(c, 8, 16, QLatin1Char('0'));
        } else
            out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
    }
    out += quote;
    return out;
}

QString pyFloatRepr(double value)
{
    // NaN and the infinities must leave first: they print without an exponent, which the parsing
    // below relies on.
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Python's repr: shortest digits; positional for exponents -4..15, else "1e+20".
    char buf[64];
    // Takes the first precision whose text reads back as the same double. 17 significant digits
    // are enough for every finite double, so the last round is exact at the latest.
    for (int prec = 1; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*e", prec - 1, value);
        if (std::strtod(buf, nullptr) == value)
            break;
    }
    // buf holds d.ddde[+-]XX with the shortest digits.
    QString mant = QString::fromLatin1(buf);
    const qsizetype e = mant.indexOf(QLatin1Char('e'));
    // The point's place is now held by exp alone: 1234.5 was printed as "1.2345e+03" and gives
    // digits "12345" with exp 3.
    const int exp = mant.mid(e + 1).toInt();
    QString digits = mant.left(e);
    const bool neg = digits.startsWith(QLatin1Char('-'));
    if (neg)
        digits.remove(0, 1);
    digits.remove(QLatin1Char('.'));
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    QString out;
    if (exp >= -4 && exp < 16) {
        if (exp < 0) {
            // 0.05 has digits "5" and exp -2, so one zero goes between the point and the digits.
            out = QStringLiteral("0.") + QString(-exp - 1, QLatin1Char('0')) + digits;
        } else if (digits.size() > exp + 1) {
            // Splits after exp + 1 digits: "12345" with exp 3 becomes "1234.5".
            out = digits.left(exp + 1) + QLatin1Char('.') + digits.mid(exp + 1);
        } else {
            // No digits are left for a fraction: "12" with exp 3 gets two zeros and ".0", giving
            // "1200.0", so it still reads as a float.
            out = digits + QString(exp + 1 - digits.size(), QLatin1Char('0')) + QStringLiteral(".0");
        }
    } else {
        out = digits.left(1);
        if (digits.size() > 1)
            out += QLatin1Char('.') + digits.mid(1);
        out += QStringLiteral("e%1%2").arg(exp < 0 ? QLatin1Char('-') : QLatin1Char('+')).arg(std::abs(exp), 2, 10, QLatin1Char('0'));
    }
    // The sign was set aside as text, so negative zero keeps it and gives "-0.0".
    return neg ? QLatin1Char('-') + out : out;
}

QString pyRepr(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("None");
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return pyBool(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return QString::number(value.toLongLong());
    // Kept apart from the signed types because the upper half of the unsigned 64-bit range does
    // not fit toLongLong().
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return pyFloatRepr(value.toDouble());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QStringList parts;
        for (const QVariant &v : value.toList())
            parts << pyRepr(v);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QMetaType::QVariantMap: {
        QList<QPair<QString, QVariant>> items;
        const QVariantMap m = value.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            items << qMakePair(it.key(), it.value());
        return pyDictRepr(items);
    }
    default:
        return pyStrRepr(value.toString());
    }
}

QString pyDictRepr(const QList<QPair<QString, QVariant>> &items)
{
    QStringList parts;
    for (const auto &[k, v] : items)
        parts << pyStrRepr(k) + QStringLiteral(": ") + pyRepr(v);
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString formatBytes(qint64 fileSize)
{
    const double kb = 1024.0, mb = kb * 1024, gb = mb * 1024, tb = gb * 1024;
    if (fileSize < 1024)
        return QString::number(fileSize) + QStringLiteral(" Btyes");
    const double v = double(fileSize);
    if (v < mb)
        return pyFloat1(v / kb) + QStringLiteral(" KB");
    if (v < gb)
        return pyFloat1(v / mb) + QStringLiteral(" MB");
    if (v < tb)
        return pyFloat1(v / gb) + QStringLiteral(" GB");
    return pyFloat1(v / tb) + QStringLiteral(" TB");
}

// Fits inSize into outSize with its proportions kept, and never enlarges it. A zero side in either
// size gives outSize, which also keeps the divisions below from dividing by zero.
QSize adjustSize(const QSize &inSize, const QSize &outSize)
{
    if (inSize.width() == 0 || inSize.height() == 0 || outSize.width() == 0 || outSize.height() == 0)
        return outSize;
    if (inSize.width() < outSize.width() && inSize.height() < outSize.height())
        return inSize;
    // The smaller ratio makes both sides fit: 100x400 into 200x200 has ratios 2 and 0.5, so the
    // result is 50x200. Fractions are cut off, not rounded.
    const double ratio = std::min(double(outSize.width()) / inSize.width(), double(outSize.height()) / inSize.height());
    return QSize(int(inSize.width() * ratio), int(inSize.height() * ratio));
}

qint64 pyInt(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        negative = t[i++] == QLatin1Char('-');
    // Empty text, blanks alone and a lone sign all end here.
    if (i >= t.size())
        throw ValueError("invalid literal for int() with base 10: " + pyStrRepr(text).toStdString());
    qint64 value = 0;
    bool lastDigit = false;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        // An underscore needs a digit on both sides: "1_000" passes, while "_1", "1_" and "1__0"
        // fall through to the digit test and throw.
        if (c == QLatin1Char('_') && lastDigit && i + 1 < t.size() && t[i + 1].isDigit()) {
            lastDigit = false;
            continue;
        }
        const int d = c.digitValue();
        if (!c.isDigit() || d < 0)
            throw ValueError("invalid literal for int() with base 10: " + pyStrRepr(text).toStdString());
        // Tested before multiplying, because signed overflow is undefined. With value
        // 922337203685477580 a next digit of 7 still fits and 8 throws.
        if (value > (std::numeric_limits<qint64>::max() - d) / 10)
            throw ValueError("number too large: " + pyStrRepr(text).toStdString());
        value = value * 10 + d;
        lastDigit = true;
    }
    return negative ? -value : value;
}

bool cmpVersion(const QString &server, const QString &local, int layer)
{
    if (layer <= 0)
        return false;
    // Both versions are parsed in full before any comparison, so a malformed part makes the answer
    // false even when it lies beyond layer.
    auto parts = [](const QString &v, QList<qint64> &out) {
        try {
            for (const QString &p : v.split(QLatin1Char('.')))
                out << pyInt(p);
            return true;
        } catch (const ValueError &) {
            return false;
        }
    };
    QList<qint64> s, l;
    if (!parts(server, s) || !parts(local, l))
        return false;
    // Runs to the longer version's end, capped by layer: "1.2" equals "1.2.0", and with layer 2
    // "1.2.5" is not newer than "1.2.3".
    const qsizetype n = std::min<qsizetype>(std::max(s.size(), l.size()), layer);
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 a = i < s.size() ? s[i] : 0;
        const qint64 b = i < l.size() ? l[i] : 0;
        // The first difference decides, by number and not by text: "1.10" is newer than "1.9".
        if (a != b)
            return a > b;
    }
    return false;
}
