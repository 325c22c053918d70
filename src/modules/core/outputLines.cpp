/*
 * Splits a program's output into lines byte by byte, holding the unfinished line in a buffer
 * between reads and decoding it only when whole, so a UTF-8 character cut by a read survives.
 */
#include "modules/core/outputLines.h"

#include <QStringDecoder>

QString decodeOutput(const QByteArray &bytes, bool *bad)
{
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = dec.decode(bytes);
    // Only ever set here, so the caller must start it at false.
    if (dec.hasError())
        *bad = true;
    return s;
}

OutputLines::OutputLines(bool strictUtf8, Sink sink) : strict_(strictUtf8), sink_(std::move(sink)) {}

void OutputLines::emitLine()
{
    const QByteArray bytes = buf_;
    buf_.clear();
    if (decodeError_)
        return;
    bool bad = false;
    const QString line = decodeOutput(bytes, &bad);
    if (bad && strict_) {
        decodeError_ = true;
        return;
    }
    if (sink_)
        sink_(line);
}

void OutputLines::feed(const QByteArray &bytes)
{
    for (const char c : bytes) {
        // The CR already ended the line, so an LF right after it is dropped: CR LF LF ends two
        // lines, not three.
        if (skipLf_) {
            skipLf_ = false;
            if (c == '\n')
                continue;
        }
        if (c == '\r' || c == '\n') {
            emitLine();
            skipLf_ = (c == '\r');
        } else {
            buf_ += c;
        }
    }
}

void OutputLines::finish()
{
    if (!buf_.isEmpty())
        emitLine();
    buf_.clear();
}
