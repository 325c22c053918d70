/*
 * Converts ordered_json values to text in two forms, and to and from Qt values. jsonText writes
 * ASCII-only JSON through appendJson, while jsonRepr builds a display form with None, True and
 * quoted strings; both use floatRepr for finite floats. The toJson overloads turn Qt values into
 * ordered_json, and fromJson goes back to QVariant. Each walk calls itself for nested arrays and
 * objects with no depth limit of its own, so the nesting of the input decides the stack use. No
 * state is kept between calls.
 */
#include "jsontext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <stdexcept>

using nlohmann::ordered_json;

namespace {

// The explicit length keeps embedded NUL characters; malformed UTF-8 turns into replacement
// characters instead of failing.
QString fromStd(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

void appendEscapedText(QByteArray &out, const std::string &utf8)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    const QString text = fromStd(utf8);
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        // Each `continue` goes on to the next character of the loop, so a short escape never
        // reaches the range test below.
        switch (c) {
        case u'"': out += "\\\""; continue;
        case u'\\': out += "\\\\"; continue;
        case u'\n': out += "\\n"; continue;
        case u'\r': out += "\\r"; continue;
        case u'\t': out += "\\t"; continue;
        case u'\b': out += "\\b"; continue;
        case u'\f': out += "\\f"; continue;
        default: break;
        }
        if (c >= 0x20 && c <= 0x7e) {
            out += char(c);
        } else {
            // UTF-16 code units, so characters beyond the BMP come out as their surrogate pair.
            out += "\\u";
            out += hex[(c >> 12) & 0xf];
            out += hex[(c >> 8) & 0xf];
            out += hex[(c >> 4) & 0xf];
            out += hex[c & 0xf];
        }
    }
    out += '"';
}

// Shortest round-trip digits, laid out like the scripting world's float repr:
// exponent form when the decimal exponent is below -4 or at least 16, and always a ".0" otherwise.
std::string floatRepr(double d)
{
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    // Without a precision, to_chars yields the fewest digits that read back as the same double,
    // for example 1.2345e+02 for 123.45.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool neg = false;
    // The sign is set aside so that digits holds digits alone and its length can be compared with
    // decpt; negative zero keeps its sign this way.
    if (!sci.empty() && sci[0] == '-') { neg = true; sci.erase(0, 1); }
    const auto ePos = sci.find('e');
    std::string mant = sci.substr(0, ePos);
    const int exp = std::stoi(sci.substr(ePos + 1));
    std::string digits;
    for (char c : mant) if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int decpt = exp + 1;     // value = 0.digits * 10^decpt
    std::string out;
    // In terms of exp this is below -4 or at least 16: 0.00001 has decpt -4 and gives 1e-05, while
    // 0.0001 has decpt -3 and stays positional.
    if (decpt <= -4 || decpt > 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += 'e';
        out += exp < 0 ? '-' : '+';
        const int a = std::abs(exp);
        // The exponent has at least two digits, as in 1e+16 and 1e-05.
        if (a < 10) out += '0';
        out += std::to_string(a);
    } else if (decpt <= 0) {
        // For 0.0001 the digits are "1" and decpt is -3, so three zeros go in between.
        out = "0." + std::string(size_t(-decpt), '0') + digits;
    } else if (size_t(decpt) >= digits.size()) {
        // Whole numbers are padded up to the decimal point: 1500 has digits "15" and decpt 4,
        // giving 1500.0. Zero comes out as 0.0.
        out = digits + std::string(size_t(decpt) - digits.size(), '0') + ".0";
    } else {
        // The point falls inside the digits: "12345" with decpt 3 gives 123.45.
        out = digits.substr(0, size_t(decpt)) + "." + digits.substr(size_t(decpt));
    }
    return neg ? "-" + out : out;
}

// Appends to one shared buffer, so nested values need no temporary strings. Members come out in
// their stored order, with a space after each comma and colon.
void appendJson(QByteArray &out, const ordered_json &v)
{
    switch (v.type()) {
    case ordered_json::value_t::null: out += "null"; break;
    case ordered_json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case ordered_json::value_t::number_integer: out += QByteArray::number(qint64(v.get<std::int64_t>())); break;
    // Kept apart from the signed case because values above the signed 64-bit maximum would turn
    // negative there.
    case ordered_json::value_t::number_unsigned: out += QByteArray::number(quint64(v.get<std::uint64_t>())); break;
    case ordered_json::value_t::number_float: out += QByteArray::fromStdString(floatRepr(v.get<double>())); break;
    case ordered_json::value_t::string: appendEscapedText(out, v.get_ref<const std::string &>()); break;
    case ordered_json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto &item : v) {
            if (!first) out += ", ";
            first = false;
            appendJson(out, item);
        }
        out += ']';
        break;
    }
    case ordered_json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            appendEscapedText(out, it.key());
            out += ": ";
            appendJson(out, it.value());
        }
        out += '}';
        break;
    }
    // Binary and discarded values land here. The exception also discards what was written so far,
    // since jsonText owns the buffer.
    default:
        throw std::invalid_argument("value is not JSON serializable");
    }
}

// Quotes and escapes text for jsonRepr. Unlike appendEscapedText, it leaves characters beyond
// ASCII as they are.
QString textRepr(const QString &s)
{
    // Double quotes are used only when they spare an escape: it's becomes "it's", but text holding
    // both kinds gets single quotes with its apostrophes escaped.
    const QChar quote = (s.contains(u'\'') && !s.contains(u'"')) ? u'"' : u'\'';
    QString out = quote;
    for (const QChar ch : s) {
        if (ch == u'\\') out += "\\\\";
        else if (ch == quote) { out += u'\\'; out += ch; }
        else if (ch == u'\n') out += "\\n";
        else if (ch == u'\r') out += "\\r";
        else if (ch == u'\t') out += "\\t";
        else if (ch.unicode() < 0x20 || ch.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QChar(u'0'));
        else out += ch;
    }
    out += quote;
    return out;
}

} // namespace

QByteArray jsonText(const ordered_json &value)
{
    QByteArray out;
    appendJson(out, value);
    return out;
}

// topLevelText returns a string bare, but only when v itself is one. The nested calls don't pass
// it on, and object keys are always quoted.
QString jsonRepr(const ordered_json &v, bool topLevelText)
{
    switch (v.type()) {
    case ordered_json::value_t::null: return QStringLiteral("None");
    case ordered_json::value_t::boolean: return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    case ordered_json::value_t::number_integer: return QString::number(qint64(v.get<std::int64_t>()));
    case ordered_json::value_t::number_unsigned: return QString::number(quint64(v.get<std::uint64_t>()));
    case ordered_json::value_t::number_float: {
        const double d = v.get<double>();
        // Handled before floatRepr, which spells these values NaN and Infinity for jsonText.
        if (std::isnan(d)) return QStringLiteral("nan");
        if (std::isinf(d)) return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
        return QString::fromStdString(floatRepr(d));
    }
    case ordered_json::value_t::string: {
        const QString s = fromStd(v.get_ref<const std::string &>());
        return topLevelText ? s : textRepr(s);
    }
    case ordered_json::value_t::array: {
        QStringList parts;
        for (const auto &item : v) parts << jsonRepr(item);
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    case ordered_json::value_t::object: {
        QStringList parts;
        for (auto it = v.begin(); it != v.end(); ++it)
            parts << textRepr(fromStd(it.key())) + QStringLiteral(": ") + jsonRepr(it.value());
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    default:
        return QString();
    }
}

// Undefined becomes null like Null does, so a missing value can't be told from an explicit null
// afterwards.
ordered_json toJson(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: return nullptr;
    case QJsonValue::Bool: return v.toBool();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Qt keeps integers as doubles; give whole numbers back as integers.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0)
            return std::int64_t(d);
        return d;
    }
    case QJsonValue::String: return v.toString().toStdString();
    case QJsonValue::Array: {
        ordered_json arr = ordered_json::array();
        for (const auto &item : v.toArray()) arr.push_back(toJson(item));
        return arr;
    }
    case QJsonValue::Object: {
        ordered_json obj = ordered_json::object();
        const QJsonObject o = v.toObject();
        // QJsonObject iterates in key order, so that is the order the result keeps.
        for (auto it = o.begin(); it != o.end(); ++it) obj[it.key().toStdString()] = toJson(it.value());
        return obj;
    }
    }
    return nullptr;
}

// Converts by the stored type, with an invalid variant becoming null. A type without a case
// throws, and one such item deep in a list or map fails the whole conversion.
ordered_json toJson(const QVariant &v)
{
    if (!v.isValid()) return nullptr;
    switch (v.typeId()) {
    case QMetaType::Nullptr: return nullptr;
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong: return std::int64_t(v.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong: return std::uint64_t(v.toULongLong());
    // Stays a float even when whole, so 3.0 is written as 3.0, unlike a number that arrives as a
    // QJsonValue.
    case QMetaType::Double:
    case QMetaType::Float: return v.toDouble();
    case QMetaType::QString: return v.toString().toStdString();
    case QMetaType::QStringList: {
        ordered_json arr = ordered_json::array();
        for (const QString &s : v.toStringList()) arr.push_back(s.toStdString());
        return arr;
    }
    case QMetaType::QVariantList: {
        ordered_json arr = ordered_json::array();
        for (const QVariant &item : v.toList()) arr.push_back(toJson(item));
        return arr;
    }
    case QMetaType::QVariantMap: {
        ordered_json obj = ordered_json::object();
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it) obj[it.key().toStdString()] = toJson(it.value());
        return obj;
    }
    case QMetaType::QJsonValue: return toJson(v.toJsonValue());
    // Wrapping in QJsonValue picks the other overload, so its whole-number rule applies to
    // everything inside.
    case QMetaType::QJsonArray: return toJson(QJsonValue(v.toJsonArray()));
    case QMetaType::QJsonObject: return toJson(QJsonValue(v.toJsonObject()));
    default:
        break;
    }
    throw std::invalid_argument(std::string("Object of type ") + (v.typeName() ? v.typeName() : "?")
                                + " is not JSON serializable");
}

QVariant fromJson(const ordered_json &v)
{
    switch (v.type()) {
    // A valid variant holding nullptr, which toJson turns back into null; the invalid variant is
    // left for kinds with no counterpart.
    case ordered_json::value_t::null: return QVariant::fromValue(nullptr);
    case ordered_json::value_t::boolean: return v.get<bool>();
    case ordered_json::value_t::number_integer: return qint64(v.get<std::int64_t>());
    // The parser stores integers without a minus sign as unsigned, so a parsed 5 arrives as
    // quint64 and -5 as qint64.
    case ordered_json::value_t::number_unsigned: return quint64(v.get<std::uint64_t>());
    case ordered_json::value_t::number_float: return v.get<double>();
    case ordered_json::value_t::string: return fromStd(v.get_ref<const std::string &>());
    case ordered_json::value_t::array: {
        QVariantList list;
        for (const auto &item : v) list << fromJson(item);
        return list;
    }
    case ordered_json::value_t::object: {
        // QVariantMap sorts by key, so the member order of the JSON object is lost here and a
        // round trip returns sorted keys.
        QVariantMap map;
        for (auto it = v.begin(); it != v.end(); ++it) map.insert(fromStd(it.key()), fromJson(it.value()));
        return map;
    }
    default:
        return QVariant();
    }
}
