// The readers of Python-style texts: whole numbers, version numbers, times of day and
// durations. The input is cut at its first newline into two texts for the two-text readers.

#include "modules/core/pyText.h"
#include "modules/core/timeText.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in = fuzz::bytes(data, size);
    const QString all = QString::fromUtf8(in);
    const auto [a, b] = fuzz::cut(in, '\n');
    const QString first = QString::fromUtf8(a);
    const QString second = QString::fromUtf8(b);

    try {
        const qint64 v = pyInt(all);
        (void)formatBytes(v);
    } catch (const ValueError &) {
    }
    try {
        (void)time2second(first);
    } catch (const ValueError &) {
    }
    try {
        (void)calcTimeRange(first, second);
    } catch (const ValueError &) {
    }
    (void)cmpVersion(first, second);
    (void)cmpVersion(second, first, 3);
    (void)pyStrRepr(all);
    return 0;
}
