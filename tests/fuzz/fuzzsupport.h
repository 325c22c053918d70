#pragma once
// Shared by the fuzz targets: program output fed to the runner's line reader the way it
// arrives from a pipe, and small helpers to cut an input into parts.

#include "modules/core/outputLines.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace fuzz {

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The lines a program printing `out` gives the caller of the runner, each also passed to
// `onLine` as it completes. The bytes arrive in reads of a few bytes each (their size follows
// from the input's length), so a CRLF or a UTF-8 sequence is cut between two reads too.
struct ProgramOutput {
    QStringList lines;
    bool decodeError = false;
    QString output() const { return lines.join(QLatin1Char('\n')); }   // as RunResult::output
};

inline ProgramOutput readOutput(const QByteArray &out, bool strictUtf8,
                                const std::function<void(const QString &)> &onLine = {})
{
    ProgramOutput r;
    OutputLines reader(strictUtf8, [&](const QString &line) {
        r.lines << line;
        if (onLine)
            onLine(line);
    });
    const qsizetype step = 1 + out.size() % 61;
    for (qsizetype at = 0; at < out.size(); at += step)
        reader.feed(out.mid(at, step));
    reader.finish();
    r.decodeError = reader.decodeError();
    return r;
}

// Splits an input into the part before the first byte `sep` and the rest (the whole input and
// an empty rest when there is none).
inline std::pair<QByteArray, QByteArray> cut(const QByteArray &in, char sep)
{
    const qsizetype at = in.indexOf(sep);
    if (at < 0)
        return {in, QByteArray()};
    return {in.left(at), in.mid(at + 1)};
}

} // namespace fuzz
