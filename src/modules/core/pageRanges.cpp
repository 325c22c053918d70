/*
 * Turns typed page ranges into a list of numbers, and checks their syntax separately. getRangeList
 * keeps the typed order and any duplicates, drops numbers above maxValue and throws ValueError for
 * a part with more than one hyphen.
 */
#include "modules/core/pageRanges.h"

#include <QRegularExpression>
#include <QStringList>

#include <limits>

QList<int> getRangeList(const QString &text, int maxValue)
{
    QList<int> out;
    auto toInt = [](const QString &t) {
        // Compared at 64 bits, before narrowing to int could change the number.
        const qint64 v = pyInt(t);
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            throw ValueError("number out of range: " + t.toStdString());
        return int(v);
    };
    for (const QString &raw : text.split(QLatin1Char(','))) {
        const QString part = raw.trimmed();
        if (part.contains(QLatin1Char('-'))) {
            const QStringList ends = part.split(QLatin1Char('-'));
            if (ends.size() != 2)
                throw ValueError("bad page range: " + pyStrRepr(part).toStdString());
            const int a = toInt(ends[0]), b = toInt(ends[1]);
            // Only numbers up to maxValue are kept, so skip the rest without walking them.
            if (a <= b) {
                // The 64-bit counter can step past the largest int without overflow. With maxValue
                // 4, "2-9" gives 2, 3, 4.
                for (qint64 v = a; v <= qMin<qint64>(b, maxValue); ++v)
                    out << int(v);
            } else {
                // A descending range stays descending: with maxValue 4, "6-3" starts at 4 and
                // gives 4, 3.
                for (qint64 v = qMin<qint64>(a, maxValue); v >= b; --v)
                    out << int(v);
            }
        } else {
            const int v = toInt(part);
            if (v <= maxValue)
                out << v;
        }
    }
    return out;
}

bool isValidPageRange(const QString &rangeText)
{
    static const QRegularExpression re(QStringLiteral("^\\d+(?:-\\d+)?(?:,\\d+(?:-\\d+)?)*$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    // Spaces go before matching, so "1, 3 - 5" passes.
    QString t = rangeText;
    t.remove(QLatin1Char(' '));
    return re.match(t).hasMatch();
}
