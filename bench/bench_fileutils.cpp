// Throughput of the file utilities beside their references, in one run:
//   encrypt/decrypt vs `openssl speed -evp aes-256-gcm` (16 KiB blocks),
//   each checksum vs its library routine over an in-memory buffer and vs its command-line tool,
//   all seven checksums at once vs the slowest single one,
//   split/merge vs `split -b` and `cat`.
// Usage: bench_fileutils [work folder] [size in MiB] [sections]
//   defaults: /dev/shm/fileutils-bench (memory-backed, so the disk does not set the pace), 2048,
//   "crypt,hash,split"

#include "modules/files/misc.h"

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
#include <algorithm>
#include <functional>
#include <memory>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock time on a clock that never jumps back. It covers waiting as well as work, so a child
// process started and awaited inside `work` is counted in full.
double seconds(const std::function<void()> &work)
{
    const auto t0 = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Peak resident memory since the last reset, in MiB.
void resetPeak()
{
    // On Linux, writing 5 to clear_refs sets VmHWM back to the current resident size, so the next
    // peak reading covers only what runs from here on.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Reads VmHWM, the kernel's high-water mark of resident memory. The kernel gives it in kB, so a
// line with 20480 kB returns 20.0; -1 means that the file or the line could not be read.
double peakMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QString s = QString::fromLatin1(f.readAll());
    const auto m = QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB")).match(s);
    return m.hasMatch() ? m.captured(1).toDouble() / 1024.0 : -1;
}

// Memory resident right now. The encryption section takes it just after resetPeak() as the
// baseline to subtract from peakMiB().
double rssMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const auto m = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toDouble() / 1024.0 : -1;
}

// Output goes straight to a file or the null device, so passing it through this process adds
// nothing to the measured time. A non-zero exit code is only reported on stderr; the caller still
// gets its timing.
void run(const QString &program, const QStringList &args, const QString &stdoutFile = QString())
{
    QProcess p;
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    else
        p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    // -1 lifts QProcess's default limit of 30 seconds, which a large input could exceed.
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
}

void makeInput(const QString &path, qint64 size)
{
    QFile f(path);
    // A file of the right size is reused without looking at its content.
    if (f.exists() && f.size() == size)
        return;
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The fixed seed gives the same bytes in every run, so results of different runs rest on the
    // same data.
    std::mt19937_64 gen(12345);
    std::vector<quint64> buf(1 << 17);   // 1 MiB
    for (qint64 done = 0; done < size;) {
        for (auto &w : buf)
            w = gen();
        // Cuts the last block when the size is no whole number of MiB: for 1.5 MiB the second
        // write takes 524288 bytes.
        const qint64 n = std::min<qint64>(size - done, qint64(buf.size() * 8));
        f.write(reinterpret_cast<const char *>(buf.data()), n);
        done += n;
    }
}

// Reads the file once and drops the data, which leaves it in the page cache as far as memory
// allows. Otherwise the first candidate timed would pay for the disk and the later ones would not.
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
    p.start(QStringLiteral("openssl"), {"speed", "-evp", "aes-256-gcm", "-bytes", "16384", "-seconds", "2"});
    p.waitForFinished(-1);
    const QString out = QString::fromLatin1(p.readAllStandardOutput());
    // Last line: "AES-256-GCM    4050452.48k" (thousands of bytes per second).
    const auto m = QRegularExpression(QStringLiteral("AES-256-GCM\\s+([0-9.]+)k")).match(out);
    // Thousands of bytes to decimal megabytes: 4050452.48k becomes 4050.45 MB/s. The -1 for output
    // without a match loses to the 0 that main starts its maximum from.
    return m.hasMatch() ? m.captured(1).toDouble() * 1000.0 / 1e6 : -1;
}

double rawMBps(const QString &algo, const QByteArray &buf, int passes)
{
    const double t = seconds([&] {
        for (int i = 0; i < passes; ++i) {
            if (algo == QLatin1String("crc32")) {
                // The volatile result keeps the compiler from dropping a checksum nobody reads.
                // crc32_z takes a size_t length, where plain crc32 takes a 32-bit one.
                volatile uLong c = crc32_z(0, reinterpret_cast<const Bytef *>(buf.constData()), size_t(buf.size()));
                (void)c;
            } else if (algo == QLatin1String("xxh64")) {
                volatile XXH64_hash_t h = XXH64(buf.constData(), size_t(buf.size()), 0);
                (void)h;
            } else {
                // OpenSSL knows this digest as BLAKE2B-512; the other names are passed on as they
                // are.
                const QByteArray name = algo == QLatin1String("blake2b") ? QByteArray("BLAKE2B-512") : algo.toLatin1();
                EVP_MD *md = EVP_MD_fetch(nullptr, name.constData(), nullptr);
                unsigned char out[EVP_MAX_MD_SIZE];
                unsigned int len = 0;
                EVP_Digest(buf.constData(), size_t(buf.size()), out, &len, md, nullptr);
                EVP_MD_free(md);
            }
        }
    });
    // Decimal megabytes, like the file rates: four passes over 268435456 bytes in one second give
    // 1073.7 MB/s.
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
    // Sizes are given in MiB but rates are in units of 1e6 bytes, to match openssl's figures: 2048
    // MiB counts as 2147.5 MB.
    const double mb = double(size) / 1e6;
    std::printf("input: %lld MiB in %s\n", mib, qPrintable(dir));
    makeInput(input, size);
    warm(input);
    auto rm = [&](const QString &name) { QFile::remove(d.filePath(name)); };

    // Every comparison runs its candidates in turn, round after round, and keeps the best
    // time of each: on a shared machine both sides then see the same moments of load.
    constexpr int ROUNDS = 3;

    // ---- encryption ----
    if (sections.contains(QStringLiteral("crypt"))) {
        double gcm = 0, tEnc = 1e99, tDec = 1e99, tKdf = 1e99, peakEnc = 0, peakDec = 0;
        for (int r = 0; r < ROUNDS; ++r) {
            gcm = std::max(gcm, opensslGcmMBps());
            // scrypt is a fixed cost per file (16 MiB, memory-hard), shown apart from the streaming.
            tKdf = std::min(tKdf, seconds([] { enca::_derive_key(QStringLiteral("pw"), QByteArray(32, 's')); }));
            // The reset comes before the baseline, and again before decryption; without the second
            // one the peak of encryption would be charged to decryption too.
            resetPeak();
            double rss0 = rssMiB();
            tEnc = std::min(tEnc, seconds([&] { encryptFile(input, d.filePath("enc.enca"), QStringLiteral("pw")); }));
            peakEnc = std::max(peakEnc, peakMiB() - rss0);
            resetPeak();
            rss0 = rssMiB();
            // Needs the enc.enca written just above, so the two steps cannot be swapped.
            tDec = std::min(tDec, seconds([&] { decryptFile(d.filePath("enc.enca"), d.filePath("dec.bin"), QStringLiteral("pw")); }));
            peakDec = std::max(peakDec, peakMiB() - rss0);
            rm("enc.enca");
            rm("dec.bin");
        }
        std::printf("\n== AES-256-GCM (openssl speed -evp aes-256-gcm, 16 KiB blocks: %.0f MB/s)\n", gcm);
        std::printf("key derivation %.0f ms per file\n", tKdf * 1000);
        // Streaming alone takes the key derivation off the total: 2147.5 MB in 0.60 s is 3579
        // MB/s, and with 0.05 s of derivation removed 3904 MB/s. The two best times may come from
        // different rounds.
        std::printf("encrypt  %6.0f MB/s %5.1f%% of openssl; streaming alone %6.0f MB/s %5.1f%%; peak extra memory %.0f MiB\n",
                    mb / tEnc, 100 * mb / tEnc / gcm, mb / (tEnc - tKdf), 100 * mb / (tEnc - tKdf) / gcm, peakEnc);
        std::printf("decrypt  %6.0f MB/s %5.1f%% of openssl; streaming alone %6.0f MB/s %5.1f%%; peak extra memory %.0f MiB\n",
                    mb / tDec, 100 * mb / tDec / gcm, mb / (tDec - tKdf), 100 * mb / (tDec - tKdf) / gcm, peakDec);
    }

    // ---- checksums ----
    if (sections.contains(QStringLiteral("hash"))) {
        const QStringList algos = {"md5", "sha1", "sha256", "sha512", "blake2b", "crc32", "xxh64"};
        // crc32 has no entry, so its tool columns show a dash.
        const QMap<QString, QStringList> tools = {
            {"md5", {"md5sum"}}, {"sha1", {"sha1sum"}}, {"sha256", {"sha256sum"}}, {"sha512", {"sha512sum"}},
            {"blake2b", {"b2sum"}}, {"xxh64", {"xxhsum", "-H1"}}};
        QByteArray buf(256 << 20, Qt::Uninitialized);
        // Touches one byte in each 4096 so that the pages are really backed by memory before the
        // timing starts.
        for (qsizetype i = 0; i < buf.size(); i += 4096)
            buf[i] = char(i);
        // 2048 MiB would give 8 passes and is held at 4; an input below 256 MiB gives 0 and is
        // raised to 1.
        const int passes = int(std::clamp<qint64>(size / buf.size(), 1, 4));
        std::printf("\n== checksums of the file (MB/s); raw = library routine over a 256 MiB buffer in memory\n");
        std::printf("%-8s %9s %9s %7s %9s %7s\n", "algo", "ours", "raw", "%raw", "tool", "x tool");
        QMap<QString, double> single;
        for (const QString &a : algos) {
            double t = 1e99, raw = 0, toolT = 1e99;
            for (int r = 0; r < ROUNDS; ++r) {
                t = std::min(t, seconds([&] { fileChecksums(input, {a}); }));
                raw = std::max(raw, rawMBps(a, buf, passes));
                if (tools.contains(a)) {
                    QStringList cmd = tools[a];
                    const QString prog = cmd.takeFirst();
                    cmd << input;
                    toolT = std::min(toolT, seconds([&] { run(prog, cmd); }));
                }
            }
            single[a] = t;
            // The last column is tool time over our time, so above 1 means ours is faster: 4 s
            // against 2 s prints 2.00x.
            if (tools.contains(a))
                std::printf("%-8s %9.0f %9.0f %6.1f%% %9.0f %6.2fx\n", qPrintable(a), mb / t, raw, 100 * mb / t / raw,
                            mb / toolT, toolT / t);
            else
                std::printf("%-8s %9.0f %9.0f %6.1f%% %9s %7s\n", qPrintable(a), mb / t, raw, 100 * mb / t / raw, "-", "-");
        }
        buf = QByteArray();
        QString slowestAlgo = algos.first();
        for (const QString &a : algos)
            if (single[a] > single[slowestAlgo])
                slowestAlgo = a;
        // The slowest algorithm is timed again, in turn with the combined run, so the ratio does
        // not rest on a time taken earlier under another load. A ratio near 1 means the other six
        // add almost nothing.
        double tAll = 1e99, tSlow = 1e99;
        for (int r = 0; r < ROUNDS; ++r) {
            tAll = std::min(tAll, seconds([&] { fileChecksums(input, algos); }));
            tSlow = std::min(tSlow, seconds([&] { fileChecksums(input, {slowestAlgo}); }));
        }
        std::printf("all seven at once: %.2f s; slowest single (%s) %.2f s; ratio %.2f\n", tAll, qPrintable(slowestAlgo),
                    tSlow, tAll / tSlow);
    }

    // ---- split and merge ----
    if (sections.contains(QStringLiteral("split"))) {
        // The default 2048 MiB makes 20 full parts and a last one of 48 MiB.
        const qint64 part = 100LL * 1024 * 1024;
        const QString ours = d.filePath("parts-ours"), theirs = d.filePath("parts-split");
        auto clearDir = [](const QString &p) { QDir(p).removeRecursively(); };
        double tSplit = 1e99, tSplitRef = 1e99, tMerge = 1e99, tCat = 1e99;
        for (int r = 0; r < ROUNDS; ++r) {
            tSplit = std::min(tSplit, seconds([&] { splitFile(input, ours, part); }));
            QStringList parts;
            for (const QString &n : QDir(ours).entryList(QDir::Files, QDir::Name))
                parts << QDir(ours).filePath(n);
            // `split` does not create its target folder, so making it is part of the timed work.
            tSplitRef = std::min(tSplitRef, seconds([&] {
                QDir().mkpath(theirs);
                run("split", {"-b", QString::number(part), input, theirs + "/input.bin.part"});
            }));
            // Each result is deleted once timed, because in a memory-backed folder every copy
            // takes up RAM. Our parts stay until the end of the round, since both the merge and
            // `cat` read them.
            clearDir(theirs);
            tMerge = std::min(tMerge, seconds([&] { mergeFile(sortForMerge(parts), d.filePath("merged.bin")); }));
            rm("merged.bin");
            tCat = std::min(tCat, seconds([&] { run("cat", parts, d.filePath("cat.bin")); }));
            rm("cat.bin");
            clearDir(ours);
        }
        std::printf("\n== split into 100 MiB parts and merge (MB/s)\n");
        // Here the ratio is our time over the reference, the reverse of the checksum table: below
        // 1 means ours is faster.
        std::printf("split    %8.0f   split -b %8.0f   time ratio %.2f\n", mb / tSplit, mb / tSplitRef, tSplit / tSplitRef);
        std::printf("merge    %8.0f   cat      %8.0f   time ratio %.2f\n", mb / tMerge, mb / tCat, tMerge / tCat);
    }
    // The input goes too, so makeInput finds one to reuse only after a run that did not get this
    // far.
    rm("input.bin");
    return 0;
}
