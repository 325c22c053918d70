#pragma once
// Times of day and durations as text ("hh:mm:ss").

#include "modules/core/pyText.h"

#include <QString>

struct Hms {
    qint64 hour = 0;
    qint64 minute = 0;
    double second = 0;
    bool operator==(const Hms &o) const { return hour == o.hour && minute == o.minute && second == o.second; }
};
qint64 hms2second(qint64 hour, qint64 minute, qint64 second);
qint64 time2second(const QString &val);              // "hh:mm:ss" (fields unlimited); "" -> 0
Hms second2time(double seconds);                     // floor division, hours not wrapped
QString calcTimeRange(const QString &start, const QString &end);   // "3:10:01", "-1 day, 23:59:55"
