/*
 * Turns clock text into seconds, seconds into hours, minutes and seconds, and two times of day
 * into the text of their difference. The parsers throw ValueError on text they refuse; only an
 * empty string given to time2second counts as 0.
 */
#include "modules/core/timeText.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

qint64 hms2second(qint64 hour, qint64 minute, qint64 second) { return hour * 60 * 60 + minute * 60 + second; }

namespace {
double pyMod(double a, double b)
{
    // fmod takes the sign of a, so a result whose sign differs from b is shifted by b: pyMod(-1,
    // 60) is 59.
    double r = std::fmod(a, b);
    if (r != 0 && ((r < 0) != (b < 0)))
        r += b;
    return r;
}
} // namespace

qint64 time2second(const QString &val)
{
    if (val.isEmpty())
        return 0;
    const QStringList parts = val.split(QLatin1Char(':'));
    if (parts.size() != 3)
        throw ValueError("time text needs three fields: " + pyStrRepr(val).toStdString());
    // Fields are unlimited, but the seconds they add up to must fit the result.
    qint64 hours = 0, minutes = 0, total = 0;
    if (__builtin_mul_overflow(pyInt(parts[0]), qint64(3600), &hours)
        || __builtin_mul_overflow(pyInt(parts[1]), qint64(60), &minutes)
        || __builtin_add_overflow(hours, minutes, &total)
        || __builtin_add_overflow(total, pyInt(parts[2]), &total))
        throw ValueError("time text out of range: " + pyStrRepr(val).toStdString());
    return total;
}

Hms second2time(double seconds)
{
    // Rounding is down here too, so -5 seconds become hour -1, minute 59, second 55.
    const double minutes = std::floor(seconds / 60);
    return Hms{qint64(std::floor(minutes / 60)), qint64(pyMod(minutes, 60)), pyMod(seconds, 60)};
}

QString calcTimeRange(const QString &start, const QString &end)
{
    // Seconds 60 and 61 match here but are refused below with their own message. The $ also
    // matches before a final newline, hence the extra endsWith test.
    static const QRegularExpression re(QStringLiteral("^(2[0-3]|[0-1]\\d|\\d):([0-5]\\d|\\d):(6[0-1]|[0-5]\\d|\\d)$"));
    auto parse = [](const QString &t) {
        const QRegularExpressionMatch m = re.match(t);
        if (!m.hasMatch() || t.endsWith(QLatin1Char('\n')))
            throw ValueError("time data " + pyStrRepr(t).toStdString() + " does not match format '%H:%M:%S'");
        const int s = m.captured(3).toInt();
        if (s > 59)
            throw ValueError("second must be in 0..59");
        return m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + s;
    };
    int diff = parse(end) - parse(start);
    QString prefix;
    // From 0:00:05 to 0:00:00 the difference is -5, which becomes 86395 and prints as "-1 day,
    // 23:59:55".
    if (diff < 0) {
        prefix = QStringLiteral("-1 day, ");
        diff += 86400;
    }
    return prefix + QStringLiteral("%1:%2:%3").arg(diff / 3600).arg(diff / 60 % 60, 2, 10, QLatin1Char('0')).arg(diff % 60, 2, 10, QLatin1Char('0'));
}
