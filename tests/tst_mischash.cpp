// Checksums: published vectors, agreement with one-shot library calls at piece boundaries,
// the one-pass multi-algorithm run, and the failure forms.

#include "modules/core/log.h"
#include "modules/files/misc.h"
#include "tst_mischelpers.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>
#include <xxhash.h>
#include <zlib.h>

#include <thread>
#include <vector>

namespace {

using misctest::randomData;
using misctest::writeFile;

// The same digests computed in one call over the whole buffer.
QString oneShot(const QString &algo, const QByteArray &data)
{
    // Both non-cryptographic sums are padded with zeros to full width, 8 hex digits for CRC32 and
    // 16 for XXH64, and start from 0. The library under test has to follow the same form, or
    // values with leading zeros would differ.
    if (algo == QLatin1String("crc32"))
        return QStringLiteral("%1").arg(quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()))),
                                        8, 16, QLatin1Char('0'));
    if (algo == QLatin1String("xxh64"))
        return QStringLiteral("%1").arg(quint64(XXH64(data.constData(), size_t(data.size()), 0)), 16, 16, QLatin1Char('0'));
    // OpenSSL lists this digest as BLAKE2B-512; the other names are passed on as they are. len
    // receives the real digest length, which limits the hex text to the bytes written.
    const QByteArray name = algo == QLatin1String("blake2b") ? QByteArray("BLAKE2B-512") : algo.toLatin1();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.constData(), size_t(data.size()), out, &len, EVP_get_digestbyname(name.constData()), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), int(len)).toHex());
}

// Sends each name to the function that handles it alone, so the tests can compare these results
// with the combined run of fileChecksums.
QString single(const QString &algo, const QString &path)
{
    if (algo == QLatin1String("crc32"))
        return fileCRC32(path);
    if (algo == QLatin1String("xxh64"))
        return fileXXH64(path);
    return hashFile(path, algo);
}

// The order matters: pieceBoundaries builds its expected list in this order and picks md5 as entry
// 0 and xxh64 as entry 6.
const QStringList ALL = {"md5", "sha1", "sha256", "sha512", "blake2b", "crc32", "xxh64"};

} // namespace

// All tests share one folder and one log, set up once in initTestCase. They stay apart by using
// different file names, and the name "missing" must not be created by any of them, since failures
// relies on its absence.
class TestMiscHash : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(path("log")));
        // The log has to be opened before the tests run, because failures reads its lines back.
        initLog(path("log"));
    }

    void vectors_data()
    {
        QTest::addColumn<QString>("algo");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("digest");
        QTest::newRow("md5 empty") << "md5" << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("md5 abc") << "md5" << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72";
        QTest::newRow("sha1 abc") << "sha1" << QByteArray("abc") << "a9993e364706816aba3e25717850c26c9cd0d89d";
        QTest::newRow("sha256 abc") << "sha256" << QByteArray("abc")
                                    << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        QTest::newRow("sha256 empty") << "sha256" << QByteArray()
                                      << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("sha512 abc") << "sha512" << QByteArray("abc")
                                    << "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
        QTest::newRow("blake2b abc") << "blake2b" << QByteArray("abc")
                                     << "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                                        "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923";
        QTest::newRow("crc32 empty") << "crc32" << QByteArray() << "00000000";
        QTest::newRow("crc32 abc") << "crc32" << QByteArray("abc") << "352441c2";
        QTest::newRow("crc32 check") << "crc32" << QByteArray("123456789") << "cbf43926";
        QTest::newRow("xxh64 empty") << "xxh64" << QByteArray() << "ef46db3751d8e999";
        QTest::newRow("xxh64 abc") << "xxh64" << QByteArray("abc") << "44bc2cf5ad770999";
    }

    void vectors()
    {
        QFETCH(QString, algo);
        QFETCH(QByteArray, input);
        QFETCH(QString, digest);
        writeFile(path("v"), input);
        // The same file goes through the single function and through the combined run with one
        // algorithm, so a mistake in either path shows up against the published digest.
        QCOMPARE(single(algo, path("v")), digest);
        QCOMPARE(fileChecksums(path("v"), {algo}), QStringList{digest});
    }

    void pieceBoundaries_data()
    {
        QTest::addColumn<qint64>("size");
        // The sizes surround multiples of 1 MiB. The last row ends in a piece of just 5 bytes,
        // which must be neither lost nor padded.
        QTest::newRow("1 MiB - 1") << qint64(1048575);
        QTest::newRow("1 MiB") << qint64(1048576);
        QTest::newRow("2 MiB") << qint64(2 * 1048576);
        QTest::newRow("9 MiB + 5") << qint64(9 * 1048576 + 5);
    }

    void pieceBoundaries()
    {
        QFETCH(qint64, size);
        const QByteArray data = randomData(size, quint32(size));
        writeFile(path("b"), data);
        QStringList expected;
        for (const QString &a : ALL) {
            expected << oneShot(a, data);
            QCOMPARE(single(a, path("b")), expected.last());
        }
        // fileChecksums returns its results in the order of the requested names, so the whole
        // lists can be compared.
        QCOMPARE(fileChecksums(path("b"), ALL), expected);
        // Any subset and order: each result stays with its algorithm.
        QCOMPARE(fileChecksums(path("b"), {"xxh64", "md5"}), QStringList({expected[6], expected[0]}));
    }

    void concurrentCalls()
    {
        // Pieces are read out of order by several threads; the digests must still see file order.
        const QByteArray data = randomData(20 * 1048576 + 333, 77);
        writeFile(path("c"), data);
        QStringList expected;
        for (const QString &a : ALL)
            expected << oneShot(a, data);
        // The four slots exist before the threads start and each thread writes to its own, so no
        // lock is needed. i is captured by value because the loop goes on changing it.
        QList<QStringList> results(4);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] { results[i] = fileChecksums(path("c"), ALL); });
        // All threads are joined before the first comparison. A failing QCOMPARE leaves the
        // function at once, and destroying a thread that is still joinable would end the whole
        // program.
        for (std::thread &t : threads)
            t.join();
        for (const QStringList &r : results)
            QCOMPARE(r, expected);
    }

    void crcKeepsLeadingZeros()
    {
        QByteArray data;
        quint32 i = 0;
        // Tries "0", "1", "2" and so on until the CRC is below 0x10000000, which means its first
        // hex digit is 0. About one value in sixteen qualifies, so the search is short.
        do {
            data = QByteArray::number(i++);
        } while (crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())) >= 0x10000000u);
        writeFile(path("z"), data);
        const QString crc = fileCRC32(path("z"));
        QCOMPARE(crc.size(), 8);
        QVERIFY(crc.startsWith(QLatin1Char('0')));
        QCOMPARE(crc, oneShot("crc32", data));
    }

    void failures()
    {
        const QString missing = path("missing");
        // The marker text cannot be confused with an empty message, so a call that wrongly
        // succeeds fails the comparison.
        auto messageOf = [](auto &&call) -> QString {
            try {
                call();
            } catch (const MiscError &e) {
                return e.message();
            }
            return QStringLiteral("<no error>");
        };
        QCOMPARE(messageOf([&] { hashFile(missing, "md5"); }), missing + " not found");
        // With both a missing file and an unknown algorithm, the missing file is reported.
        // hashFile also calls a folder "not found", whereas fileCRC32 below passes on the system's
        // message for it.
        QCOMPARE(messageOf([&] { hashFile(missing, "nonsense"); }), missing + " not found");
        QCOMPARE(messageOf([&] { hashFile(m_dir.path(), "md5"); }), m_dir.path() + " not found");
        writeFile(path("f"), "x");
        QCOMPARE(messageOf([&] { hashFile(path("f"), "nonsense"); }), QStringLiteral("Unsupported hash algorithm: nonsense"));
        // One unknown name fails the whole request, even though md5 before it is valid.
        QCOMPARE(messageOf([&] { fileChecksums(path("f"), {"md5", "nonsense"}); }),
                 QStringLiteral("Unsupported hash algorithm: nonsense"));
        QVERIFY(messageOf([&] { fileCRC32(m_dir.path()); }).contains(QStringLiteral("Is a directory")));
        QVERIFY(messageOf([&] { fileChecksums(missing, ALL); }).contains(QStringLiteral("No such file")));
        // Other names the provider knows are accepted.
        QCOMPARE(hashFile(path("f"), "sha384").size(), 96);

        // XXH64 never raises: empty text and one log line.
        QCOMPARE(fileXXH64(missing), QString());
        QCOMPARE(fileXXH64(m_dir.path()), QString());
        QFile log(logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        // One line for the missing file and one for the folder. The log is shared by the class, so
        // an XXH64 failure in an earlier test would raise this count.
        QCOMPARE(text.count(QStringLiteral(" - ERROR - ERR - calculate file hash: ")), 2);
        QVERIFY(text.contains(missing));
    }
};

QTEST_GUILESS_MAIN(TestMiscHash)
#include "tst_mischash.moc"
