// Throughput of the file utilities beside their references, in one run:
//   encrypt/decrypt vs `openssl speed -evp aes-256-gcm` (16 KiB blocks),
//   each checksum vs its library routine over an in-memory buffer and vs its command-line tool,
//   all seven checksums at once vs the slowest single one,
//   split/merge vs `split -b` and `cat`.
// Usage: bench_fileutils [work folder] [size in MiB] [sections]
//   defaults: /dev/shm/fileutils-bench (memory-backed, so the disk does not set the pace), 2048,
//   "crypt,hash,split"

#include "modules/misc.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <openssl/evp.h>
#include <xxhash.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()> &work)
{
    const auto t0 = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Best of n runs: the page cache and the allocator settle after the first.
double best(int n, const std::function<void()> &work, const std::function<void()> &after = {})
{
    double b = 1e99;
    for (int i = 0; i < n; ++i) {
        b = std::min(b, seconds(work));
        if (after)
            after();
    }
    return b;
}

// Peak resident memory since the last reset, in MiB.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double peakMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QString s = QString::fromLatin1(f.readAll());
    const auto m = QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB")).match(s);
    return m.hasMatch() ? m.captured(1).toDouble() / 1024.0 : -1;
}

double rssMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const auto m = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toDouble() / 1024.0 : -1;
}

void run(const QString &program, const QStringList &args, const QString &stdoutFile = QString())
{
    QProcess p;
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    else
        p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
}

void makeInput(const QString &path, qint64 size)
{
    QFile f(path);
    if (f.exists() && f.size() == size)
        return;
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    std::mt19937_64 gen(12345);
    std::vector<quint64> buf(1 << 17);   // 1 MiB
    for (qint64 done = 0; done < size;) {
        for (auto &w : buf)
            w = gen();
        const qint64 n = std::min<qint64>(size - done, qint64(buf.size() * 8));
        f.write(reinterpret_cast<const char *>(buf.data()), n);
        done += n;
    }
}

void warm(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QByteArray buf(4 << 20, Qt::Uninitialized);
    while (f.read(buf.data(), buf.size()) > 0) {
    }
}

double opensslGcmMBps()
{
    QProcess p;
    p.start(QStringLiteral("openssl"), {"speed", "-evp", "aes-256-gcm", "-bytes", "16384", "-seconds", "3"});
    p.waitForFinished(-1);
    const QString out = QString::fromLatin1(p.readAllStandardOutput());
    // Last line: "AES-256-GCM    4050452.48k" (thousands of bytes per second).
    const auto m = QRegularExpression(QStringLiteral("AES-256-GCM\\s+([0-9.]+)k")).match(out);
    return m.hasMatch() ? m.captured(1).toDouble() * 1000.0 / 1e6 : -1;
}

double rawMBps(const QString &algo, const QByteArray &buf, int passes)
{
    const double t = seconds([&] {
        for (int i = 0; i < passes; ++i) {
            if (algo == QLatin1String("crc32")) {
                volatile uLong c = crc32_z(0, reinterpret_cast<const Bytef *>(buf.constData()), size_t(buf.size()));
                (void)c;
            } else if (algo == QLatin1String("xxh64")) {
                volatile XXH64_hash_t h = XXH64(buf.constData(), size_t(buf.size()), 0);
                (void)h;
            } else {
                const QByteArray name = algo == QLatin1String("blake2b") ? QByteArray("BLAKE2B-512") : algo.toLatin1();
                EVP_MD *md = EVP_MD_fetch(nullptr, name.constData(), nullptr);
                unsigned char out[EVP_MAX_MD_SIZE];
                unsigned int len = 0;
                EVP_Digest(buf.constData(), size_t(buf.size()), out, &len, md, nullptr);
                EVP_MD_free(md);
            }
        }
    });
    return double(buf.size()) * passes / t / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString dir = args.size() > 1 ? args[1] : QStringLiteral("/dev/shm/fileutils-bench");
    const qint64 mib = args.size() > 2 ? args[2].toLongLong() : 2048;
    const QStringList sections = (args.size() > 3 ? args[3] : QStringLiteral("crypt,hash,split")).split(QLatin1Char(','));
    const qint64 size = mib * 1024 * 1024;
    QDir().mkpath(dir);
    QDir d(dir);
    const QString input = d.filePath(QStringLiteral("input.bin"));
    const double mb = double(size) / 1e6;
    std::printf("input: %lld MiB in %s\n", mib, qPrintable(dir));
    makeInput(input, size);
    warm(input);
    auto rm = [&](const QString &name) { QFile::remove(d.filePath(name)); };

    // ---- encryption ----
    if (sections.contains(QStringLiteral("crypt"))) {
    const double gcm = std::max(opensslGcmMBps(), opensslGcmMBps());
    // scrypt is a fixed cost per file (16 MiB, memory-hard), shown apart from the streaming.
    const double tKdf = best(5, [] { enca::_derive_key(QStringLiteral("pw"), QByteArray(32, 's')); });
    resetPeak();
    const double rss0 = rssMiB();
    const double tEnc = best(3, [&] { encryptFile(input, d.filePath("enc.enca"), QStringLiteral("pw")); },
                             [&] { rm("enc.enca.keep"); QFile::rename(d.filePath("enc.enca"), d.filePath("enc.enca.keep")); });
    const double peakEnc = peakMiB() - rss0;
    QFile::rename(d.filePath("enc.enca.keep"), d.filePath("enc.enca"));
    warm(d.filePath("enc.enca"));
    resetPeak();
    const double tDec = best(3, [&] { decryptFile(d.filePath("enc.enca"), d.filePath("dec.bin"), QStringLiteral("pw")); },
                             [&] { rm("dec.bin"); });
    const double peakDec = peakMiB() - rss0;
    rm("enc.enca");
    std::printf("\n== AES-256-GCM (openssl speed -evp aes-256-gcm, 16 KiB blocks: %.0f MB/s)\n", gcm);
    std::printf("key derivation %.0f ms per file\n", tKdf * 1000);
    std::printf("encrypt  %6.0f MB/s %5.1f%% of openssl; streaming alone %6.0f MB/s %5.1f%%; peak extra memory %.0f MiB\n",
                mb / tEnc, 100 * mb / tEnc / gcm, mb / (tEnc - tKdf), 100 * mb / (tEnc - tKdf) / gcm, peakEnc);
    std::printf("decrypt  %6.0f MB/s %5.1f%% of openssl; streaming alone %6.0f MB/s %5.1f%%; peak extra memory %.0f MiB\n",
                mb / tDec, 100 * mb / tDec / gcm, mb / (tDec - tKdf), 100 * mb / (tDec - tKdf) / gcm, peakDec);
    }

    // ---- checksums ----
    if (sections.contains(QStringLiteral("hash"))) {
    const QStringList algos = {"md5", "sha1", "sha256", "sha512", "blake2b", "crc32", "xxh64"};
    const QMap<QString, QStringList> tools = {
        {"md5", {"md5sum"}}, {"sha1", {"sha1sum"}}, {"sha256", {"sha256sum"}}, {"sha512", {"sha512sum"}},
        {"blake2b", {"b2sum"}}, {"xxh64", {"xxhsum", "-H1"}}};
    QByteArray buf(256 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < buf.size(); i += 4096)
        buf[i] = char(i);
    const int passes = int(std::max<qint64>(1, size / buf.size()));
    std::printf("\n== checksums of the file (MB/s); raw = library routine over a 256 MiB buffer in memory\n");
    std::printf("%-8s %9s %9s %7s %9s %7s\n", "algo", "ours", "raw", "%raw", "tool", "x tool");
    double slowest = 0;
    for (const QString &a : algos) {
        const double t = best(2, [&] { fileChecksums(input, {a}); });
        slowest = std::max(slowest, t);
        const double raw = rawMBps(a, buf, passes);
        double toolMBps = 0;
        if (tools.contains(a)) {
            QStringList cmd = tools[a];
            const QString prog = cmd.takeFirst();
            cmd << input;
            toolMBps = mb / best(2, [&] { run(prog, cmd); });
        }
        if (toolMBps > 0)
            std::printf("%-8s %9.0f %9.0f %6.1f%% %9.0f %6.2fx\n", qPrintable(a), mb / t, raw, 100 * mb / t / raw, toolMBps,
                        mb / t / toolMBps);
        else
            std::printf("%-8s %9.0f %9.0f %6.1f%% %9s %7s\n", qPrintable(a), mb / t, raw, 100 * mb / t / raw, "-", "-");
    }
    buf = QByteArray();
    const double tAll = best(2, [&] { fileChecksums(input, algos); });
    std::printf("all seven at once: %.2f s, slowest single %.2f s, ratio %.2f\n", tAll, slowest, tAll / slowest);
    }

    // ---- split and merge ----
    if (sections.contains(QStringLiteral("split"))) {
    const qint64 part = 100LL * 1024 * 1024;
    const QString ours = d.filePath("parts-ours"), theirs = d.filePath("parts-split");
    auto clearDir = [](const QString &p) { QDir(p).removeRecursively(); };
    const double tSplit = best(3, [&] { splitFile(input, ours, part); }, [&] { clearDir(ours); });
    const double tSplitRef = best(3, [&] {
        QDir().mkpath(theirs);
        run("split", {"-b", QString::number(part), input, theirs + "/input.bin.part"});
    }, [&] { clearDir(theirs); });
    splitFile(input, ours, part);
    QStringList parts;
    for (const QString &n : QDir(ours).entryList(QDir::Files, QDir::Name))
        parts << QDir(ours).filePath(n);
    const double tMerge = best(3, [&] { mergeFile(sortForMerge(parts), d.filePath("merged.bin")); }, [&] { rm("merged.bin"); });
    const double tCat = best(3, [&] { run("cat", parts, d.filePath("cat.bin")); }, [&] { rm("cat.bin"); });
    clearDir(ours);
    std::printf("\n== split into 100 MiB parts and merge (MB/s)\n");
    std::printf("split    %8.0f   split -b %8.0f   ratio %.2f\n", mb / tSplit, mb / tSplitRef, tSplit / tSplitRef);
    std::printf("merge    %8.0f   cat      %8.0f   ratio %.2f\n", mb / tMerge, mb / tCat, tMerge / tCat);
    }
    return 0;
}
