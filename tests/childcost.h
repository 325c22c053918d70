#pragma once
// What a piece of work costs, measured apart from the test program: the test program runs it
// again as a child ("<program> --child <work> <arguments>", which its main hands to the work),
// and the kernel's count of the child alone gives its peak memory. A child that runs away is
// killed after a bound, so no measurement holds the run up.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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

// A valid TIFF of two pages in a few kilobytes: 16 x 16 grey pixels, then `width` x `height`
// black RGB pixels in tiles of 1024 x 1024 that all point at one packed tile, which a decoder
// must still unpack into every pixel.
inline QByteArray tiffWithLaterPage(quint32 width, quint32 height)
{
    constexpr quint32 tile = 1024;
    const QByteArray packed = qCompress(QByteArray(qsizetype(tile) * tile * 3, '\0'), 9).mid(4);   // a zlib stream
    const quint32 tiles = ((width + tile - 1) / tile) * ((height + tile - 1) / tile);
    struct Entry {
        quint16 tag, type;   // type 3: 16 bits, 4: 32 bits
        quint32 count, value;
    };
    QByteArray out;
    const auto le16 = [&out](quint32 v) { out.append(char(v & 0xff)).append(char(v >> 8 & 0xff)); };
    const auto le32 = [&le16](quint32 v) { le16(v & 0xffff); le16(v >> 16); };
    const auto directory = [&](const std::vector<Entry> &entries, quint32 next) {
        le16(quint32(entries.size()));
        for (const Entry &e : entries) {
            le16(e.tag);
            le16(e.type);
            le32(e.count);
            if (e.type == 3 && e.count == 1)
                le32(e.value & 0xffff);   // held in the entry, left-justified
            else
                le32(e.value);
        }
        le32(next);
    };
    const auto size = [](qsizetype entries) { return quint32(2 + 12 * entries + 4); };
    const quint32 firstPixels = 8, first = firstPixels + 16 * 16, later = first + size(9);
    const quint32 bits = later + size(11), offsets = bits + 6, counts = offsets + 4 * tiles, data = counts + 4 * tiles;
    out.append("II");
    le16(42);
    le32(first);
    out.append(QByteArray(16 * 16, char(0x80)));
    directory({{256, 4, 1, 16}, {257, 4, 1, 16}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
               {273, 4, 1, firstPixels}, {277, 3, 1, 1}, {278, 4, 1, 16}, {279, 4, 1, 16 * 16}},
              later);
    directory({{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 3, bits}, {259, 3, 1, 8}, {262, 3, 1, 2},
               {277, 3, 1, 3}, {284, 3, 1, 1}, {322, 4, 1, tile}, {323, 4, 1, tile}, {324, 4, tiles, offsets},
               {325, 4, tiles, counts}},
              0);
    for (int i = 0; i < 3; ++i)
        le16(8);
    for (quint32 i = 0; i < tiles; ++i)
        le32(data);
    for (quint32 i = 0; i < tiles; ++i)
        le32(quint32(packed.size()));
    return out + packed;
}

// Writes `bytes` (by default a few bytes of WebP declaring 16383 x 16383 pixels) to `picture`
// and has the child run `work` on it (the child's log in `logFile`, its output at `output`): it
// must fail with one error naming the pixel bound, having decoded nothing. Decoding those
// pixels takes hundreds of megabytes, so the child's peak memory must stay near that of the
// same work done on a picture of a few pixels: that measure holds however slowly the machine
// runs, and under the address sanitizer too, whose shadow memory the small picture's run has
// as well. Empty when so, else what went otherwise.
inline QString vastPictureRefused(const QString &work, const QString &picture, const QString &logFile,
                                  const QString &output, const QByteArray &bytes = webpDeclaring(16383, 16383))
{
    // A child that runs away is stopped long after a sanitizer's build on a busy machine is done.
    constexpr int boundSeconds = 120;
#if defined(__SANITIZE_THREAD__)
    // The image library takes (and leaves untouched) the memory of a WebP's whole frame when it
    // reads the header; the thread sanitizer fills every block it hands out, so there the peak
    // tells nothing of decoding. The refusal and its message still do.
    constexpr bool judgeMemory = false;
#else
    constexpr bool judgeMemory = true;
#endif
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer poisons the shadow of that untouched frame: an eighth of it, about
    // 128 MB, comes on top. Decoding the frame would still take over a gigabyte.
    constexpr qint64 marginKb = 400 * 1024;
#else
    constexpr qint64 marginKb = 100 * 1024;
#endif
    Cost base;
    if (judgeMemory) {
        const QString small = picture + QStringLiteral(".small.webp");
        const QString smallOutput = picture + QStringLiteral(".small.") + QFileInfo(output).suffix();
        QFile s(small);
        if (!s.open(QIODevice::WriteOnly) || s.write(webpDeclaring(16, 16)) <= 0)
            return QStringLiteral("cannot write ") + small;
        s.close();
        base = run(work, {logFile, small, smallOutput}, boundSeconds);
        if (!base.exited || base.exitCode != 0 || !QFileInfo::exists(smallOutput))
            return QStringLiteral("the work on a small picture ended with %1").arg(base.exitCode);
    }

    QFile f(picture);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) <= 0)
        return QStringLiteral("cannot write ") + picture;
    f.close();
    testenv::LogTail log;
    const Cost cost = run(work, {logFile, picture, output}, boundSeconds);
    if (!cost.exited || cost.exitCode != 1)
        return QStringLiteral("the child ended with %1 after %2 ms, %3 kB at its peak").arg(cost.exitCode).arg(cost.ms).arg(cost.peakKb);
    if (judgeMemory && cost.peakKb >= base.peakKb + marginKb)
        return QStringLiteral("%1 kB at its peak, against %2 kB for a small picture").arg(cost.peakKb).arg(base.peakKb);
    const QStringList errors = testenv::LogTail::errors(log.lines());
    if (errors.size() != 1
        || !errors.first().contains(QStringLiteral("the image of 16383 x 16383 pixels is larger than the 200000000 pixels allowed")))
        return QStringLiteral("errors logged: ") + errors.join(QStringLiteral(" | "));
    return {};
}

} // namespace childcost
