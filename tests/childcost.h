#pragma once
// What a piece of work costs, measured apart from the test program: the test program runs it
// again as a child ("<program> --child <work> <arguments>", which its main hands to the work),
// and the kernel's count of the child alone gives its peak memory. A child that runs away is
// killed after a bound, so no measurement holds the run up.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include "testenv.h"

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace childcost {

struct Cost {
    bool exited = false;   // false: killed, by the bound or otherwise
    int exitCode = -1;
    qint64 ms = 0;
    qint64 peakKb = 0;     // the child's largest resident size
};

// Runs this test program as a child on `work` and `args`; kills it after `boundSeconds`.
inline Cost run(const QString &work, const QStringList &args, int boundSeconds = 60)
{
    std::vector<std::string> strings{QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString(), "--child",
                                     work.toStdString()};
    for (const QString &a : args)
        strings.push_back(QFile::encodeName(a).toStdString());
    std::vector<char *> argv;
    for (std::string &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Cost cost;
    if (pid < 0)
        return cost;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid || done < 0)
            break;
        if (clock.elapsed() > qint64(boundSeconds) * 1000) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        ::usleep(5000);
    }
    cost.ms = clock.elapsed();
    cost.exited = WIFEXITED(status);
    cost.exitCode = cost.exited ? WEXITSTATUS(status) : -1;
    cost.peakKb = usage.ru_maxrss;
    return cost;
}

// A valid lossless WebP of a few dozen bytes that declares width x height (at most 16384 each)
// of one colour: every prefix code holds a single symbol, so each pixel takes no bits, and a
// decoder must still make and fill every pixel.
inline QByteArray webpDeclaring(int width, int height)
{
    QByteArray bits;
    int used = 0;
    const auto put = [&](quint32 value, int count) {
        for (int i = 0; i < count; ++i, ++used) {
            if (used % 8 == 0)
                bits.append('\0');
            if (value >> i & 1)
                bits[bits.size() - 1] = char(quint8(bits.back()) | (1u << (used % 8)));
        }
    };
    put(0x2f, 8);                 // signature
    put(quint32(width - 1), 14);
    put(quint32(height - 1), 14);
    put(0, 1);                    // no alpha
    put(0, 3);                    // version
    put(0, 1);                    // no transform
    put(0, 1);                    // no colour cache
    put(0, 1);                    // one group of prefix codes
    for (int code = 0; code < 5; ++code) {
        put(1, 1);                // simple code
        put(0, 1);                // one symbol
        put(0, 1);                // of one bit
        put(0, 1);                // symbol 0
    }
    if (bits.size() % 2)
        bits.append('\0');
    const auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = char(v >> (8 * i) & 0xff);
        return b;
    };
    const QByteArray chunk = "VP8L" + le32(quint32(bits.size())) + bits;
    return "RIFF" + le32(quint32(4 + chunk.size())) + "WEBP" + chunk;
}

// Writes a few bytes of WebP declaring 16383 x 16383 pixels to `picture` and has the child run
// `work` on it (the child's log in `logFile`, its output at `output`): it must fail at once,
// small, with one error naming the pixel bound. Empty when so, else what went otherwise.
inline QString vastPictureRefused(const QString &work, const QString &picture, const QString &logFile,
                                  const QString &output)
{
    QFile f(picture);
    if (!f.open(QIODevice::WriteOnly) || f.write(webpDeclaring(16383, 16383)) <= 0)
        return QStringLiteral("cannot write ") + picture;
    f.close();
    testenv::LogTail log;
    const Cost cost = run(work, {logFile, picture, output});
    if (!cost.exited || cost.exitCode != 1)
        return QStringLiteral("the child ended with %1").arg(cost.exitCode);
    // A sanitizer's build runs many times slower and keeps shadow memory of its own: there the
    // time allows for it, and the memory is not the program's to judge.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr qint64 boundMs = 15000;
    constexpr qint64 boundKb = 0;
#else
    constexpr qint64 boundMs = 1000;
    constexpr qint64 boundKb = 200 * 1024;
#endif
    if (cost.ms >= boundMs)
        return QStringLiteral("%1 ms").arg(cost.ms);
    if (boundKb > 0 && cost.peakKb >= boundKb)
        return QStringLiteral("%1 kB").arg(cost.peakKb);
    const QStringList errors = testenv::LogTail::errors(log.lines());
    if (errors.size() != 1
        || !errors.first().contains(QStringLiteral("the image of 16383 x 16383 pixels is larger than the 200000000 pixels allowed")))
        return QStringLiteral("errors logged: ") + errors.join(QStringLiteral(" | "));
    return {};
}

} // namespace childcost
