#pragma once
// JSON text in the common default layout: ", " and ": " separators, keys in their own order,
// everything outside printable ASCII escaped as \uXXXX (surrogate pairs beyond the BMP).
#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

QByteArray jsonText(const nlohmann::ordered_json &value);
// The printed form of a value as the scripting world shows it: 'text', True, None, ['a', 1].
QString jsonRepr(const nlohmann::ordered_json &value, bool topLevelText = false);

// Conversions between Qt values and ordered JSON. toJson throws std::invalid_argument for a type JSON
// cannot hold; fromJson gives QString, qint64/quint64/double, bool, QVariantList, QVariantMap, or
// QVariant::fromValue(nullptr) for null.
nlohmann::ordered_json toJson(const QVariant &v);
nlohmann::ordered_json toJson(const QJsonValue &v);
QVariant fromJson(const nlohmann::ordered_json &v);
