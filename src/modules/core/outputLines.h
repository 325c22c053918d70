#pragma once
// How the runner turns what a program prints into lines: split at CR, LF and CRLF (also when
// CRLF straddles two reads), each line decoded as UTF-8, strictly or leniently.

#include <QByteArray>
#include <QString>

#include <functional>

class OutputLines
{
public:
    using Sink = std::function<void(const QString &line)>;
    // strictUtf8: the first line that is not UTF-8 ends the reading (decodeError()), and
    // neither it nor anything after it reaches the sink. Else bad bytes become U+FFFD.
    OutputLines(bool strictUtf8, Sink sink);

    // Bytes as they were read; every line completed by them goes to the sink.
    void feed(const QByteArray &bytes);
    // End of output: a last line without a line end goes to the sink.
    void finish();
    bool decodeError() const { return decodeError_; }

private:
    void emitLine();

    bool strict_;
    Sink sink_;
    QByteArray buf_;
    bool skipLf_ = false;
    bool decodeError_ = false;
};

// Lenient decoding: U+FFFD in place of bad bytes; *bad is set when there were any.
QString decodeOutput(const QByteArray &bytes, bool *bad);
