// Encrypted files: header layout and errors, round trips, tampering, truncation, and
// interoperability with an independent writer/reader built here from OpenSSL calls.

#include "modules/files/misc.h"
#include "modules/files/miscStream.h"
#include "tst_mischelpers.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QtEndian>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

using misctest::randomData;
using misctest::readFile;
using misctest::writeFile;

// The dash is spelled as its UTF-8 bytes E2 80 94. Tests compare this text exactly: a wrong
// password, a bad tag, a shortened file and refused scrypt costs must all end in the same message,
// so a caller cannot tell them apart.
const QString FAILED = QString::fromUtf8("Decryption failed \xE2\x80\x94 wrong password or file has been tampered with");

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// ---- a second implementation of the format, straight from its description --------------

QByteArray refKey(const QByteArray &password, const QByteArray &salt, quint64 n, quint32 r, quint32 p)
{
    // Returns an empty array when scrypt refuses its parameters, which refDecrypt treats as a file
    // that does not verify. The 0 after p is the memory limit and selects OpenSSL's default.
    // scrypt needs about 128 * n * r bytes, so 16384 with r 8 takes 16 MiB.
    QByteArray key(32, '\0');
    if (EVP_PBE_scrypt(password.constData(), size_t(password.size()),
                       reinterpret_cast<const unsigned char *>(salt.constData()), size_t(salt.size()), n, r, p, 0,
                       reinterpret_cast<unsigned char *>(key.data()), 32) != 1)
        return QByteArray();
    return key;
}

// Builds the whole file in memory: a 72-byte header, the ciphertext, then the 16-byte tag,
// plain.size() + 88 bytes in total. The chunk value is just recorded in the header. Encryption
// runs in one pass, because the piece size has no influence on GCM output.
QByteArray refEncrypt(const QByteArray &plain, const QByteArray &password, quint32 chunk)
{
    QByteArray salt(32, '\0'), nonce(12, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), 32);
    RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), 12);
    const QByteArray key = refKey(password, salt, 16384, 8, 1);

    QByteArray out("ENCA\x01\x01", 6);
    char b4[4], b8[8];
    qToLittleEndian<quint32>(16384, b4);
    out.append(b4, 4);
    // r lands at offset 10 and p at 11, followed by the salt at 12 to 43 and the nonce at 44 to
    // 55. The plaintext size then starts at 56, the chunk size at 64 and the reserved bytes at 68.
    // Tests that patch encrypted files use these offsets as bare numbers.
    out.append(char(8)).append(char(1)).append(salt).append(nonce);
    qToLittleEndian<quint64>(quint64(plain.size()), b8);
    out.append(b8, 8);
    qToLittleEndian<quint32>(chunk, b4);
    out.append(b4, 4);
    out.append(4, '\0');

    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // No IV length is set because 12 bytes is the GCM default. No additional data is passed
    // either, so the tag is computed over the ciphertext alone, and the header matters through the
    // key, the nonce and the length it supplies.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(nonce.constData()));
    // GCM returns as many bytes as it is given. The 16 spare bytes are cut off again by the resize
    // after the final call.
    QByteArray cipher(plain.size() + 16, '\0');
    int len = 0, fin = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(cipher.data()), &len,
                      reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(cipher.data()) + len, &fin);
    cipher.resize(len + fin);
    unsigned char tag[16];
    // The tag exists once EncryptFinal has run, and it is read from the context, so this must stay
    // between that call and the free.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(ctx);
    return out + cipher + QByteArray(reinterpret_cast<const char *>(tag), 16);
}

// Empty optional when the file does not verify.
std::optional<QByteArray> refDecrypt(const QByteArray &file, const QByteArray &password)
{
    // The length test comes first so that the index reads here and the fixed header offsets below
    // stay inside the array.
    if (file.size() < 72 || !file.startsWith("ENCA") || file[4] != 1 || file[5] != 1)
        return std::nullopt;
    const auto *p = reinterpret_cast<const uchar *>(file.constData());
    const quint64 size = qFromLittleEndian<quint64>(p + 56);
    // Asks for at least the header, ciphertext and tag, not for an exact length, so bytes after
    // the tag are accepted, as harmlessChanges also expects of decryptFile.
    if (quint64(file.size()) < 72 + size + 16)
        return std::nullopt;
    const QByteArray key = refKey(password, file.mid(12, 32), qFromLittleEndian<quint32>(p + 6), p[10], p[11]);
    if (key.isEmpty())
        return std::nullopt;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                       p + 44);
    QByteArray plain(qsizetype(size) + 16, '\0');
    int len = 0, fin = 0;
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &len, p + 72, int(size));
    // The tag sits directly behind the ciphertext, so its position depends on the size field. It
    // must be handed over before DecryptFinal, which does the comparison.
    QByteArray tag = file.mid(72 + qsizetype(size), 16);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    // Until this call accepts the tag, plain holds unverified bytes. The result is kept in ok so
    // that the context is freed before either return.
    const int ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(plain.data()) + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    if (ok <= 0)
        return std::nullopt;
    plain.resize(len + fin);
    return plain;
}

} // namespace

// Qt Test calls init and cleanup around each test function and each of its data rows, so a row
// starts in an empty folder of its own. The usual course is to write a plain file, encrypt it,
// alter bytes of the result, decrypt it, and then check both the outcome and the names left in the
// folder.
class TestMiscCrypt : public QObject
{
    Q_OBJECT

private:
    // Owned by this object and replaced for each row. Destroying a QTemporaryDir also removes the
    // folder with its contents.
    QTemporaryDir *m_dir = nullptr;
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // Every entry of the work folder, hidden ones included: proves no temporary stays behind.
    QStringList entries() const
    {
        // Sorted by name, so the literal lists the tests compare with have to be in that order
        // too.
        return QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Gives an empty string when no MiscError is thrown, so comparing the result with an expected
    // message also fails if decryption succeeds. Exceptions of other types pass through to the
    // test runner.
    QString decryptMessage(const QString &src, const QString &dst, const QString &pw)
    {
        try {
            decryptFile(src, dst, pw);
        } catch (const MiscError &e) {
            return e.message();
        }
        return QString();
    }

private Q_SLOTS:
    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
    }
    void cleanup()
    {
        delete m_dir;
        m_dir = nullptr;
    }

    void packKnownHeader()
    {
        const enca::_Header h{16384, 8, 1, QByteArray(32, '\0'), QByteArray(12, '\0'), 0, 4194304};
        // The bytes in order: "ENCA", version 1, KDF 1, then N as 00 40 00 00, which is 0x4000 =
        // 16384 in little-endian order. r and p follow, then 44 zeros for salt and nonce, 8 for
        // the size, the chunk size 00 00 40 00 = 4194304, and 4 reserved bytes.
        QByteArray expected = hex("454E4341010100400000") + hex("0801") + QByteArray(44, '\0') + QByteArray(8, '\0')
            + hex("00004000") + QByteArray(4, '\0');
        QCOMPARE(expected.size(), 72);
        QCOMPARE(h.pack(), expected);
    }

    void packUnpackRoundTrip()
    {
        // The size has eight different bytes and r differs from p, so swapped bytes, a cut to 32
        // bits or exchanged fields would show up as a difference.
        const enca::_Header h{1u << 20, 3, 2, randomData(32, 1), randomData(12, 2), 0x0102030405060708ull, 77};
        const enca::_Header back = enca::_Header::unpack(h.pack());
        QVERIFY(back == h);
    }

    void packRefusesWrongLengths()
    {
        // A salt of 31 bytes makes the packed header 71 bytes long, the number quoted in the
        // message.
        const enca::_Header h{16384, 8, 1, QByteArray(31, '\0'), QByteArray(12, '\0'), 0, 4194304};
        try {
            h.pack();
            QFAIL("no error");
        } catch (const MiscError &e) {
            QCOMPARE(e.message(), QStringLiteral("Header size mismatch: 71"));
        }
    }

    void unpackErrors_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("message");
        const QByteArray good = enca::_Header{16384, 8, 1, QByteArray(32, 'S'), QByteArray(12, 'N'), 5, 4194304}.pack();
        const QString magic = QString::fromUtf8("Not an ENCA file \xE2\x80\x94 bad magic bytes: ");
        // Overwrites bytes of a valid header in place, so the length stays 72 and a row fails for
        // the bytes it names. Values containing a zero byte need an explicit length, because
        // conversion from a plain literal stops there.
        auto with = [&](int at, const QByteArray &bytes) { QByteArray r = good; r.replace(at, bytes.size(), bytes); return r; };
        QTest::newRow("71 bytes") << good.left(71) << "File too short to contain a valid header";
        // Rows with two faults fix the order of the checks: length before magic, magic before
        // version, version before KDF. Here 71 bytes of 'x' must be reported as too short, not as
        // bad magic.
        QTest::newRow("71 bytes, bad magic") << QByteArray(71, 'x') << "File too short to contain a valid header";
        QTest::newRow("empty") << QByteArray() << "File too short to contain a valid header";
        QTest::newRow("ENCB") << with(0, "ENCB") << magic + "b'ENCB'";
        QTest::newRow("zip") << with(0, QByteArray("PK\x03\x04", 4)) << magic + "b'PK\\x03\\x04'";
        QTest::newRow("escapes") << with(0, QByteArray("\t\n\r\\", 4)) << magic + "b'\\t\\n\\r\\\\'";
        QTest::newRow("high bytes") << with(0, hex("ff80007f")) << magic + "b'\\xff\\x80\\x00\\x7f'";
        // The four bytes are shown in the style of a Python bytes literal. Double quotes surround
        // the text when it contains a single quote and no double quote; with both present, single
        // quotes stay and the inner one is escaped.
        QTest::newRow("single quote") << with(0, "a'b\"") << magic + "b'a\\'b\"'";
        QTest::newRow("single quote only") << with(0, "a'bc") << magic + "b\"a'bc\"";
        QTest::newRow("magic before version") << with(0, QByteArray("XNCA\x02\x00", 6)) << magic + "b'XNCA'";
        QTest::newRow("version 2") << with(4, "\x02") << "Unsupported file version: 0x02";
        QTest::newRow("version 0xab") << with(4, "\xab") << "Unsupported file version: 0xab";
        QTest::newRow("version hides kdf") << with(4, QByteArray("\x00\x00", 2)) << "Unsupported file version: 0x00";
        QTest::newRow("kdf 0") << with(5, QByteArray("\x00", 1)) << "Unsupported KDF ID: 0x00";
    }

    void unpackErrors()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, message);
        try {
            enca::_Header::unpack(raw);
            QFAIL("no error");
        } catch (const MiscError &e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(e.kind(), MiscError::Kind::InvalidData);
        }
    }

    void unpackIgnoresReservedAndRanges()
    {
        // N = 1000 is not a power of two and a chunk size of 0 is unusable, yet unpack returns
        // both. Such values are turned down later, during decryption, as the rows of damaged_data
        // with the same values show.
        QByteArray raw = enca::_Header{1000, 8, 1, QByteArray(32, 'S'), QByteArray(12, 'N'), 5, 0}.pack();
        raw.replace(68, 4, "\xde\xad\xbe\xef");
        raw.append("trailing bytes are not examined");
        const enca::_Header h = enca::_Header::unpack(raw);
        QCOMPARE(h.scrypt_N, 1000u);
        QCOMPARE(h.chunk_size, 0u);
        QCOMPARE(h.orig_size, 5ull);
        QCOMPARE(h.salt, QByteArray(32, 'S'));
    }

    void deriveKeyVectors_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<quint64>("n");
        QTest::addColumn<quint32>("r");
        QTest::addColumn<quint32>("p");
        QTest::addColumn<QByteArray>("key");
        // The first 32 bytes of the published scrypt test vectors.
        QTest::newRow("password/NaCl") << "password" << QByteArray("NaCl") << quint64(1024) << 8u << 16u
                                       << hex("fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162");
        QTest::newRow("pleaseletmein") << "pleaseletmein" << QByteArray("SodiumChloride") << quint64(16384) << 8u << 1u
                                       << hex("7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2");
    }

    void deriveKeyVectors()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, salt);
        QFETCH(quint64, n);
        QFETCH(quint32, r);
        QFETCH(quint32, p);
        QFETCH(QByteArray, key);
        QCOMPARE(enca::_derive_key(password, salt, n, r, p), key);
    }

    void deriveKeyUtf8AndEmpty()
    {
        const QByteArray salt = randomData(32, 9);
        // The non-ASCII characters make the result depend on the encoding: the password must enter
        // scrypt as UTF-8. Calling without costs must equal 16384, 8, 1, and a null QString counts
        // as an empty password, not as an error.
        const QString pw = QString::fromUtf8("p\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC");
        QCOMPARE(enca::_derive_key(pw, salt), refKey(pw.toUtf8(), salt, 16384, 8, 1));
        QCOMPARE(enca::_derive_key(pw, salt), enca::_derive_key(pw, salt));
        QCOMPARE(enca::_derive_key(QString(), salt), refKey(QByteArray(), salt, 16384, 8, 1));
        // scrypt requires N to be a power of two. The failure has to surface as an exception, not
        // as an empty key.
        QVERIFY_THROWS_EXCEPTION(MiscError, enca::_derive_key(QStringLiteral("x"), salt, 1000, 8, 1));
    }

    void roundTrip_data()
    {
        QTest::addColumn<qint64>("size");
        // The sizes sit on and next to the 4194304-byte chunk, where a loop could drop a short
        // last piece or add an empty one. The final row is three full chunks and 1234 bytes.
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("chunk - 1") << qint64(4194303);
        QTest::newRow("one chunk") << qint64(4194304);
        QTest::newRow("chunk + 1") << qint64(4194305);
        QTest::newRow("several chunks") << qint64(3 * 4194304 + 1234);
    }

    void roundTrip()
    {
        QFETCH(qint64, size);
        const QByteArray plain = randomData(size, quint32(size) + 7);
        writeFile(path("plain.bin"), plain);
        QList<int> reports;
        QVERIFY(encryptFile(path("plain.bin"), path("plain.bin.enca"), QStringLiteral("s3cret"),
                            [&](int v) { reports.append(v); }));
        const QByteArray enc = readFile(path("plain.bin.enca"));
        // 72 bytes of header plus 16 of tag make 88; an empty file therefore still encrypts to 88
        // bytes.
        QCOMPARE(enc.size(), size + 88);
        const enca::_Header h = enca::_Header::unpack(enc);
        QCOMPARE(h.orig_size, quint64(size));
        QCOMPARE(h.chunk_size, 4194304u);
        QCOMPARE(h.scrypt_N, 16384u);
        QCOMPARE(int(h.scrypt_r), 8);
        QCOMPARE(int(h.scrypt_p), 1);
        QVERIFY(reports.isEmpty());   // a job under a second reports nothing

        QVERIFY(decryptFile(path("plain.bin.enca"), path("back.bin"), QStringLiteral("s3cret")));
        QVERIFY(readFile(path("back.bin")) == plain);
        QCOMPARE(entries(), QStringList({"back.bin", "plain.bin", "plain.bin.enca"}));
    }

    void freshSaltAndNonce()
    {
        writeFile(path("a"), "same content");
        QVERIFY(encryptFile(path("a"), path("a1.enca"), QStringLiteral("pw")));
        QVERIFY(encryptFile(path("a"), path("a2.enca"), QStringLiteral("pw")));
        const QByteArray one = readFile(path("a1.enca")), two = readFile(path("a2.enca"));
        // Bytes 12 to 43 are the salt and 44 to 55 the nonce. GCM must not reuse a nonce under one
        // key, so repeating the same password and content still has to give new values. Decrypting
        // the second file shows that its own header supplies them.
        QVERIFY(one.mid(12, 32) != two.mid(12, 32));
        QVERIFY(one.mid(44, 12) != two.mid(44, 12));
        QVERIFY(decryptFile(path("a2.enca"), path("b"), QStringLiteral("pw")));
        QCOMPARE(readFile(path("b")), QByteArray("same content"));
    }

    void interoperability_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<quint32>("chunk");
        QTest::newRow("empty") << qint64(0) << 4194304u;
        // 10000 bytes are twelve pieces of 777 and a rest of 676. As 777 is no multiple of the
        // 16-byte AES block, a reader working in such pieces has to carry the cipher state on in
        // the middle of a block.
        QTest::newRow("small, odd chunk") << qint64(10000) << 777u;
        QTest::newRow("multi-chunk") << qint64(2 * 4194304 + 99) << 4194304u;
        // The recorded size is close to 4 GiB while the content is 5 MiB, so the header value
        // cannot simply be used as a buffer size.
        QTest::newRow("chunk above the read bound") << qint64(5 * 1024 * 1024) << 0xffffffffu;
    }

    void interoperability()
    {
        QFETCH(qint64, size);
        QFETCH(quint32, chunk);
        const QByteArray plain = randomData(size, 42);
        const QString pw = QString::fromUtf8("h\xC3\xA9llo w\xC3\xB6rld");
        // Theirs -> ours.
        writeFile(path("theirs.enca"), refEncrypt(plain, pw.toUtf8(), chunk));
        QVERIFY(decryptFile(path("theirs.enca"), path("theirs.out"), pw));
        QVERIFY(readFile(path("theirs.out")) == plain);
        // Ours -> theirs.
        writeFile(path("plain"), plain);
        QVERIFY(encryptFile(path("plain"), path("ours.enca"), pw));
        const auto back = refDecrypt(readFile(path("ours.enca")), pw.toUtf8());
        QVERIFY(back.has_value());
        QVERIFY(*back == plain);
        // Guards the check itself: without it, a reference reader that accepted any key would go
        // unnoticed.
        QVERIFY(!refDecrypt(readFile(path("ours.enca")), "other").has_value());
    }

    void damaged_data()
    {
        QTest::addColumn<int>("offset");     // -1: none
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("truncateTo");  // -1: keep
        const int size = 5000;
        QTest::newRow("salt") << 20 << QByteArray("\x01") << -1;
        QTest::newRow("nonce") << 50 << QByteArray("\x01") << -1;
        // These four bytes are 0x8000 = 32768, a valid cost that derives a different key. The next
        // row writes 1000, which scrypt rejects, and the one after it 16777216, which with r 8
        // would need 16 GiB.
        QTest::newRow("scrypt N") << 6 << QByteArray("\x00\x80\x00\x00", 4) << -1;
        QTest::newRow("scrypt N not a power of two") << 6 << QByteArray("\xe8\x03\x00\x00", 4) << -1;
        QTest::newRow("scrypt N over the memory limit") << 6 << QByteArray("\x00\x00\x00\x01", 4) << -1;
        QTest::newRow("scrypt r") << 10 << QByteArray("\x07") << -1;
        QTest::newRow("scrypt p") << 11 << QByteArray("\x02") << -1;
        // The true size 5000 is 0x1388, stored as 88 13. Writing 87 gives 4999, which moves the
        // tag window one byte forward into the ciphertext; 89 gives 5001, for which 5089 bytes
        // would be needed and 5088 are there.
        QTest::newRow("size smaller") << 56 << QByteArray("\x87\x13") << -1;
        QTest::newRow("size larger") << 56 << QByteArray("\x89\x13") << -1;
        // The largest signed 64-bit value: adding header and tag to it overflows a signed sum, and
        // it is far too large to allocate.
        QTest::newRow("size huge") << 56 << QByteArray("\xff\xff\xff\xff\xff\xff\xff\x7f") << -1;
        QTest::newRow("chunk size 0") << 64 << QByteArray("\x00\x00\x00\x00", 4) << -1;
        QTest::newRow("ciphertext first") << 72 << QByteArray("\x55") << -1;
        QTest::newRow("ciphertext last") << 72 + size - 1 << QByteArray("\x55") << -1;
        QTest::newRow("tag") << 72 + size + 15 << QByteArray("\x55") << -1;
        QTest::newRow("cut in ciphertext") << -1 << QByteArray() << 72 + 100;
        QTest::newRow("cut after header") << -1 << QByteArray() << 72;
        // Leaves 8 of the 16 tag bytes, so a partial tag must not pass for a whole one.
        QTest::newRow("cut in tag") << -1 << QByteArray() << 72 + size + 8;
        QTest::newRow("tag missing") << -1 << QByteArray() << 72 + size;
    }

    void damaged()
    {
        QFETCH(int, offset);
        QFETCH(QByteArray, bytes);
        QFETCH(int, truncateTo);
        const QByteArray plain = randomData(5000, 3);
        writeFile(path("p"), plain);
        QVERIFY(encryptFile(path("p"), path("p.enca"), QStringLiteral("pw")));
        QByteArray enc = readFile(path("p.enca"));
        QCOMPARE(enc.size(), 5088);
        if (offset >= 0) {
            // Random fields are flipped, so a byte that happened to hold the value still changes.
            const bool flip = (offset >= 12 && offset < 56) || offset >= 72;
            // Offset 20 with 0x01 flips the lowest bit of a salt byte, whatever it was. Known
            // header fields are overwritten instead, so that a row such as 87 13 at offset 56
            // produces exactly the size it describes.
            for (int i = 0; i < bytes.size(); ++i)
                enc[offset + i] = flip ? char(enc[offset + i] ^ bytes[i]) : bytes[i];
        }
        if (truncateTo >= 0)
            enc.truncate(truncateTo);
        writeFile(path("p.enca"), enc);
        QCOMPARE(decryptMessage(path("p.enca"), path("out"), QStringLiteral("pw")), FAILED);
        // Neither an output file nor a temporary may remain after a failure.
        QCOMPARE(entries(), QStringList({"p", "p.enca"}));
    }

    // A crafted header cannot make decryption take much memory or time: above 32 MiB of scrypt
    // memory, or memory times p above 64 MiB, it fails at once with the usual message.
    void hostileCost_data()
    {
        QTest::addColumn<quint32>("n");
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("p");
        QTest::addColumn<bool>("refused");
        // Memory is 128 * N * r. N = 2^20 with r 8 gives 1 GiB, and 2^16 gives 64 MiB, both above
        // the first limit.
        QTest::newRow("1 GiB, the library's own limit") << quint32(1u << 20) << 8 << 1 << true;
        QTest::newRow("64 MiB") << quint32(1u << 16) << 8 << 1 << true;
        // N * r alone no longer fits in 32 bits here, so a product computed in that width could
        // wrap round to a small value and slip under the limit.
        QTest::newRow("largest N at r 255") << quint32(0x80000000u) << 255 << 1 << true;
        QTest::newRow("p 255 at 16 MiB") << quint32(16384) << 8 << 255 << true;
        // 16 MiB times 5 is 80 MiB and refused, while the last two rows reach exactly 64 MiB, so
        // the upper bound itself is still allowed.
        QTest::newRow("p 5 at 16 MiB") << quint32(16384) << 8 << 5 << true;
        // A p of 0 makes the product 0, which no upper limit catches; it has to be refused
        // separately.
        QTest::newRow("p 0") << quint32(16384) << 8 << 0 << true;
        QTest::newRow("32 MiB, p 2: allowed, wrong key") << quint32(32768) << 8 << 2 << false;
        QTest::newRow("16 MiB, p 4: allowed, wrong key") << quint32(16384) << 8 << 4 << false;
    }
    void hostileCost()
    {
        QFETCH(quint32, n);
        QFETCH(int, r);
        QFETCH(int, p);
        QFETCH(bool, refused);
        writeFile(path("p"), randomData(3000, 4));
        QVERIFY(encryptFile(path("p"), path("p.enca"), QStringLiteral("pw")));
        QByteArray enc = readFile(path("p.enca"));
        qToLittleEndian<quint32>(n, enc.data() + 6);
        enc[10] = char(r);
        enc[11] = char(p);
        writeFile(path("p.enca"), enc);
        // Started after the setup, so the key derivation done by encryptFile is not counted.
        QElapsedTimer t;
        t.start();
        QCOMPARE(decryptMessage(path("p.enca"), path("out"), QStringLiteral("pw")), FAILED);
        // A refused cost must return before scrypt starts, hence the time limit. Allowed rows do
        // the full derivation, are not timed, and reach the same message through the tag mismatch.
        // The direct call shows that _derive_key enforces the limits itself.
        if (refused) {
            QVERIFY2(t.elapsed() < 200, qPrintable(QString::number(t.elapsed())));
            QVERIFY_THROWS_EXCEPTION(MiscError, enca::_derive_key("pw", QByteArray(32, 'a'), n, quint32(r), quint32(p)));
        }
        QCOMPARE(entries(), QStringList({"p", "p.enca"}));
    }

    void harmlessChanges_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("chunk size 1") << 64 << QByteArray("\x01\x00\x00\x00", 4);
        QTest::newRow("chunk size max") << 64 << QByteArray("\xff\xff\xff\xff", 4);
        QTest::newRow("reserved") << 68 << QByteArray("\x01\x02\x03\x04", 4);
        // 3088 is 3000 + 88, the end of the encrypted file, so this row takes the append branch of
        // the test.
        QTest::newRow("extra bytes after the tag") << 3088 << QByteArray(10, 'x');
    }

    void harmlessChanges()
    {
        QFETCH(int, offset);
        QFETCH(QByteArray, bytes);
        const QByteArray plain = randomData(3000, 4);
        writeFile(path("p"), plain);
        QVERIFY(encryptFile(path("p"), path("p.enca"), QStringLiteral("pw")));
        QByteArray enc = readFile(path("p.enca"));
        if (offset >= enc.size())
            enc.append(bytes);
        else
            enc.replace(offset, bytes.size(), bytes);
        writeFile(path("p.enca"), enc);
        QVERIFY(decryptFile(path("p.enca"), path("out"), QStringLiteral("pw")));
        QVERIFY(readFile(path("out")) == plain);
    }

    void wrongPasswordLeavesNothing()
    {
        // 9 MiB spans three chunks, so with a wrong key several pieces can be processed before the
        // tag at the end is compared. The two passwords differ in case and in a leading space,
        // which shows that the text is neither folded nor trimmed.
        writeFile(path("p"), randomData(9 * 1024 * 1024, 5));
        QVERIFY(encryptFile(path("p"), path("p.enca"), QStringLiteral("right")));
        QCOMPARE(decryptMessage(path("p.enca"), path("out"), QStringLiteral("Right")), FAILED);
        QCOMPARE(decryptMessage(path("p.enca"), path("out"), QStringLiteral(" right")), FAILED);
        QCOMPARE(entries(), QStringList({"p", "p.enca"}));
    }

    void notEncaLeavesNothing()
    {
        // 204 bytes are enough for a header, so this file gets as far as the magic check. The
        // second one has the right magic and fails on its length.
        writeFile(path("a.zip"), QByteArray("PK\x03\x04", 4) + QByteArray(200, 'z'));
        QCOMPARE(decryptMessage(path("a.zip"), path("out"), QStringLiteral("pw")),
                 QString::fromUtf8("Not an ENCA file \xE2\x80\x94 bad magic bytes: b'PK\\x03\\x04'"));
        writeFile(path("short"), "ENCA");
        QCOMPARE(decryptMessage(path("short"), path("out"), QStringLiteral("pw")),
                 QStringLiteral("File too short to contain a valid header"));
        QCOMPARE(entries(), QStringList({"a.zip", "short"}));
    }

    void ioErrors()
    {
        // Missing source: the system's message, no output.
        try {
            encryptFile(path("missing"), path("x.enca"), QStringLiteral("pw"));
            QFAIL("no error");
        } catch (const MiscError &e) {
            QCOMPARE(e.kind(), MiscError::Kind::NotFound);
            QVERIFY(e.message().contains(QStringLiteral("No such file or directory")));
        }
        // A target that exists is never replaced.
        writeFile(path("p"), "data");
        writeFile(path("taken"), "keep me");
        // The call must throw and also leave the old content intact, for encryption here and for
        // decryption below.
        QVERIFY_THROWS_EXCEPTION(MiscError, encryptFile(path("p"), path("taken"), QStringLiteral("pw")));
        QCOMPARE(readFile(path("taken")), QByteArray("keep me"));
        QVERIFY(encryptFile(path("p"), path("p.enca"), QStringLiteral("pw")));
        QVERIFY_THROWS_EXCEPTION(MiscError, decryptFile(path("p.enca"), path("taken"), QStringLiteral("pw")));
        QCOMPARE(readFile(path("taken")), QByteArray("keep me"));
        // Target folder missing.
        QVERIFY_THROWS_EXCEPTION(MiscError, decryptFile(path("p.enca"), path("no/such/dir/x"), QStringLiteral("pw")));
        QCOMPARE(entries(), QStringList({"p", "p.enca", "taken"}));
    }

    void sourceOfTheWrongSizeFails_data()
    {
        // Kernel files whose reported size differs from what a read yields: stand-ins for a
        // file that grows or shrinks while it is encrypted.
        QTest::addColumn<QString>("source");
        // procfs reports a size of 0 and still delivers text, while a sysfs attribute reports a
        // whole page and delivers one short line.
        QTest::newRow("yields more than its size") << "/proc/self/status";
        QTest::newRow("yields less than its size") << "/sys/kernel/mm/transparent_hugepage/enabled";
    }

    void sourceOfTheWrongSizeFails()
    {
        QFETCH(QString, source);
        if (!QFileInfo::exists(source))
            QSKIP("not offered by this kernel");
        // The header would lie about the size, so nothing is written.
        QVERIFY_THROWS_EXCEPTION(MiscError, encryptFile(source, path("s.enca"), QStringLiteral("pw")));
        QVERIFY(entries().isEmpty());
    }

    void percentage_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");
        QTest::newRow("1/3") << qint64(1) << qint64(3) << 33;
        // The expected values are those of done / total * 100 in doubles, cut to an integer. 0.29
        // * 100 comes out just below 29 and becomes 28; 57 and 58 behave alike. Integer arithmetic
        // would give 29 and break these rows.
        QTest::newRow("29/100") << qint64(29) << qint64(100) << 28;
        QTest::newRow("57/100") << qint64(57) << qint64(100) << 56;
        QTest::newRow("58/100") << qint64(58) << qint64(100) << 57;
        QTest::newRow("999/1000") << qint64(999) << qint64(1000) << 99;
        QTest::newRow("all") << qint64(7) << qint64(7) << 100;
    }

    void percentage()
    {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(int, percent);
        QCOMPARE(miscio::Throttle::percent(done, total), percent);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include has to follow
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMiscCrypt)
#include "tst_misccrypt.moc"
