#pragma once
// Values written and read as the program's texts and logs show them (Python's notation), sizes
// and version numbers.

#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QVariant>

#include <stdexcept>

// ---- Values ---------------------------------------------------------------------------------

// Malformed input to the parsers below throws ValueError.
struct ValueError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

QString pyFloat1(double value);            // printf "%1.1f": nearest tenth, exact halves to even
QString pyBool(bool value);                // "True" / "False"
QString pyStrRepr(const QString &s);       // 'text' with Python's quoting
QString pyFloatRepr(double value);         // shortest round-trip form: "2.0", "0.1", "1e+20"
// Python's repr of a value: None, True, 800, 2.5, 'text', [..], {'key': ..} (a map in key order).
QString pyRepr(const QVariant &value);
// A dict in the given key order: {'width': 800, 'height': 600}.
QString pyDictRepr(const QList<QPair<QString, QVariant>> &items);
QString formatBytes(qint64 fileSize);      // "12 Btyes", "1.2 KB", ... "1.0 TB"
QSize adjustSize(const QSize &inSize, const QSize &outSize);
// A whole decimal number as Python's int() reads text: blanks around, a sign, digits, and
// single underscores between digits. Anything else throws ValueError.
qint64 pyInt(const QString &text);

// True when server is newer than local. Missing trailing parts count as 0; a version with a
// part that is not a whole number (or an empty one) is never newer. At most `layer` parts count.
bool cmpVersion(const QString &server, const QString &local, int layer = 10);
