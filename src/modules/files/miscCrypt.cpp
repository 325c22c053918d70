// ENCA: 72-byte header, AES-256-GCM ciphertext of the whole plaintext, 16-byte tag.

#include "modules/files/misc.h"
#include "modules/files/miscStream.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <QtEndian>

#include <memory>
#include <thread>
#include <vector>

using miscio::throwInvalid;

namespace {

// Takes the oldest entry of the calling thread's OpenSSL error queue and empties the queue, so a
// later failure cannot pick up text left by this one. Call it on the thread where the OpenSSL call
// failed, because the queue is per thread. With no entry the bare label is returned.
QString opensslError(const char *what)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QString::fromLatin1(what);
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLatin1(buf));
}

// Lets unique_ptr free the context when an exception unwinds past its owner.
struct CipherCtxFree { void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); } };
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The order of the three steps matters: the cipher, then the nonce length, then key and nonce,
// because the nonce is read with the length in force at that moment. The && chain stops at the
// first step that fails.
CipherCtx newGcm(bool encrypt, const QByteArray &key, const QByteArray &nonce)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw MiscError(MiscError::Kind::Io, opensslError("cipher context"));
    const EVP_CIPHER *aes = EVP_aes_256_gcm();
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(nonce.constData());
    const int ok = encrypt
        ? (EVP_EncryptInit_ex(ctx.get(), aes, nullptr, nullptr, nullptr)
           && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr)
           && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k, iv))
        : (EVP_DecryptInit_ex(ctx.get(), aes, nullptr, nullptr, nullptr)
           && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr)
           && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, k, iv));
    if (!ok)
        throw MiscError(MiscError::Kind::Value, opensslError("AES-256-GCM set-up"));
    return ctx;
}

// Works in place, since GCM gives one output byte per input byte; another outLen counts as a
// failure. Pieces must arrive in file order because the context carries the counter and the
// running tag from call to call. The length must fit an int, which the callers' limit of 262144
// bytes ensures.
void gcmUpdate(EVP_CIPHER_CTX *ctx, bool encrypt, char *buf, qint64 len)
{
    auto *p = reinterpret_cast<unsigned char *>(buf);
    int outLen = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(ctx, p, &outLen, p, int(len))
                           : EVP_DecryptUpdate(ctx, p, &outLen, p, int(len));
    if (!ok || outLen != int(len))
        throw MiscError(MiscError::Kind::Io, opensslError("AES-256-GCM update"));
}

// Read on one thread, transform in order on the caller's, write on a third at each piece's
// own offset: the slowest stage sets the pace. One writer, because writes to one file are
// serialised by the kernel anyway. Memory stays at `slotCount` buffers of `chunk` bytes.
void runPipeline(qint64 chunk, int slotCount, qint64 firstOffset,
                 const std::function<qint64(char *, qint64)> &readChunk,
                 const std::function<void(char *, qint64)> &transform,
                 const std::function<void(const char *, qint64, qint64)> &writeChunk)
{
    constexpr int WRITERS = 1;
    // A slot is an index into bufs, lens and offsets. It belongs to the stage that popped it last
    // and travels freeQ, readyQ, writeQ and back to freeQ. The arrays have no lock of their own
    // and rely on this hand-over.
    std::vector<std::unique_ptr<char[]>> bufs;
    std::vector<qint64> lens(size_t(slotCount), 0);
    std::vector<qint64> offsets(size_t(slotCount), 0);
    for (int i = 0; i < slotCount; ++i)
        bufs.emplace_back(new char[size_t(chunk)]);

    miscio::SlotQueue freeQ, readyQ, writeQ;
    miscio::ErrorSlot error;
    // All three queues are aborted together, because after a failure each stage may be waiting on
    // a different one, and a stage left waiting would block the joins below.
    auto abortAll = [&] {
        freeQ.abort();
        readyQ.abort();
        writeQ.abort();
    };
    for (int i = 0; i < slotCount; ++i)
        freeQ.push(i);

    std::vector<std::thread> threads;
    try {
        threads.emplace_back([&] {
            try {
                for (;;) {
                    const int s = freeQ.pop();
                    if (s < 0)
                        break;
                    const qint64 n = readChunk(bufs[size_t(s)].get(), chunk);
                    // Zero means the end of the input. The slot just taken is not returned, which
                    // costs nothing because this thread asks for no more.
                    if (n == 0)
                        break;
                    lens[size_t(s)] = n;
                    readyQ.push(s);
                }
                // The end travels down the stages: this lets the transform loop finish, and that
                // loop then closes writeQ for the writer.
                readyQ.close();
            } catch (...) {
                error.set(std::current_exception());
                abortAll();
            }
        });
        for (int w = 0; w < WRITERS; ++w) {
            threads.emplace_back([&] {
                try {
                    for (;;) {
                        const int s = writeQ.pop();
                        if (s < 0)
                            break;
                        writeChunk(bufs[size_t(s)].get(), lens[size_t(s)], offsets[size_t(s)]);
                        freeQ.push(s);
                    }
                } catch (...) {
                    error.set(std::current_exception());
                    abortAll();
                }
            });
        }
        // Offsets are assigned here because this loop sees the pieces in order. Starting at 72
        // with pieces of 262072, 262144 and more bytes, the writes go to 72, 262144 and 524288.
        qint64 offset = firstOffset;
        for (;;) {
            const int s = readyQ.pop();
            if (s < 0)
                break;
            // A stop request is noticed once per piece; the exception lands in the catch below,
            // which releases the other stages.
            miscio::checkStop();
            transform(bufs[size_t(s)].get(), lens[size_t(s)]);
            offsets[size_t(s)] = offset;
            offset += lens[size_t(s)];
            writeQ.push(s);
        }
        writeQ.close();
    } catch (...) {
        error.set(std::current_exception());
        abortAll();
    }
    // Joining comes before the rethrow because the threads use this function's locals by
    // reference, and destroying a joinable std::thread terminates the process.
    for (std::thread &t : threads)
        t.join();
    error.rethrow();
}

} // namespace

namespace enca {

QString bytesLiteral(const QByteArray &bytes)
{
    // Follows Python's choice of quote: double quotes only when the bytes hold a single quote and
    // no double one. The bytes 50 4b 03 04 come out as b'PK\x03\x04'.
    const bool dquote = bytes.contains('\'') && !bytes.contains('"');
    const char quote = dquote ? '"' : '\'';
    QString out = QStringLiteral("b") + QLatin1Char(quote);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == static_cast<unsigned char>(quote)) {
            out += QLatin1Char('\\');
            out += QLatin1Char(char(c));
        } else if (c == '\t') {
            out += QStringLiteral("\\t");
        } else if (c == '\n') {
            out += QStringLiteral("\\n");
        } else if (c == '\r') {
            out += QStringLiteral("\\r");
        } else if (c >= 0x20 && c <= 0x7e) {
            out += QLatin1Char(char(c));
        } else {
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        }
    }
    out += QLatin1Char(quote);
    return out;
}

// Field offsets are magic 0, version 4, KDF 5, N 6, r 10, p 11, salt 12, nonce 44, plaintext size
// 56, chunk size 64 and four zero bytes from 68. Numbers are little-endian on any host, and unpack
// reads the same offsets, so the two must change together.
QByteArray _Header::pack() const
{
    QByteArray raw;
    raw.reserve(HEADER_SIZE);
    raw.append(MAGIC, 4);
    raw.append(char(VERSION));
    raw.append(char(KDF_SCRYPT));
    char n[4];
    qToLittleEndian<quint32>(scrypt_N, n);
    raw.append(n, 4);
    raw.append(char(scrypt_r));
    raw.append(char(scrypt_p));
    raw.append(salt);
    raw.append(nonce);
    char size[8];
    qToLittleEndian<quint64>(orig_size, size);
    raw.append(size, 8);
    char chunk[4];
    qToLittleEndian<quint32>(chunk_size, chunk);
    raw.append(chunk, 4);
    raw.append(4, '\0');
    // Salt and nonce are appended at whatever length they have, so this catches one that is not 32
    // or 12 bytes before it shifts the later fields.
    if (raw.size() != HEADER_SIZE)
        throw MiscError(MiscError::Kind::Value, QStringLiteral("Header size mismatch: %1").arg(raw.size()));
    return raw;
}

_Header _Header::unpack(const QByteArray &raw)
{
    // The length is tested first because everything below indexes up to byte 67 without another
    // check.
    if (raw.size() < HEADER_SIZE)
        throwInvalid(QStringLiteral("File too short to contain a valid header"));
    if (raw.left(4) != QByteArray(MAGIC, 4))
        throwInvalid(QString::fromUtf8("Not an ENCA file \xE2\x80\x94 bad magic bytes: ") + bytesLiteral(raw.left(4)));
    const auto *p = reinterpret_cast<const uchar *>(raw.constData());
    if (p[4] != VERSION)
        throwInvalid(QStringLiteral("Unsupported file version: 0x%1").arg(uint(p[4]), 2, 16, QLatin1Char('0')));
    if (p[5] != KDF_SCRYPT)
        throwInvalid(QStringLiteral("Unsupported KDF ID: 0x%1").arg(uint(p[5]), 2, 16, QLatin1Char('0')));
    // The four bytes from 68 on are not looked at. Cost parameters and sizes are passed on
    // unjudged; _derive_key and decryptFile apply the limits.
    return _Header{qFromLittleEndian<quint32>(p + 6), p[10], p[11], raw.mid(12, 32), raw.mid(44, 12),
                   qFromLittleEndian<quint64>(p + 56), qFromLittleEndian<quint32>(p + 64)};
}

QByteArray _derive_key(const QString &password, const QByteArray &salt, uint64_t N, uint32_t r, uint32_t p)
{
    // The header is not authenticated: its cost parameters are bounded here, before any memory
    // is taken, so a crafted file cannot ask for gigabytes or an hour of work.
    const double memory = double(N) * double(r) * 128.0;
    // Doubles cannot wrap round as an integer product could. N=16384 and r=8 give 16 MiB, so p=4
    // just reaches the 64 MiB work limit and p=5 is refused.
    if (N == 0 || r == 0 || p == 0 || memory > double(MAX_SCRYPT_MEMORY) || memory * p > double(MAX_SCRYPT_WORK))
        throw MiscError(MiscError::Kind::Value,
                        QStringLiteral("scrypt parameters above the limit: N=%1, r=%2, p=%3").arg(N).arg(r).arg(p));
    QByteArray pw = password.toUtf8();
    // The parameter list takes non-const pointers; data() on this copy detaches it, so the
    // caller's salt is never exposed to a write.
    QByteArray saltCopy = salt;
    QByteArray key(KEY_LEN, '\0');
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
    if (!kdf)
        throw MiscError(MiscError::Kind::Value, opensslError("scrypt"));
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so this one can be dropped at once, on
    // success and on failure alike.
    EVP_KDF_free(kdf);
    if (!ctx)
        throw MiscError(MiscError::Kind::Value, opensslError("scrypt"));
    // OpenSSL's own limit is set just above ours (its count includes a few blocks more).
    uint64_t maxMem = MAX_SCRYPT_MEMORY + 128 * uint64_t(r) * (2 + uint64_t(p)) + 65536;
    // The entries point at maxMem, pw, saltCopy, N, r and p rather than copying them, so those
    // must stay alive until EVP_KDF_derive returns.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxMem),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, pw.data(), size_t(pw.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltCopy.data(), size_t(saltCopy.size())),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &N),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_end(),
    };
    const int ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char *>(key.data()), size_t(KEY_LEN), params);
    EVP_KDF_CTX_free(ctx);
    // Runs before the result is tested, so the UTF-8 password is wiped whether the derivation
    // worked or not.
    OPENSSL_cleanse(pw.data(), size_t(pw.size()));
    if (ok <= 0)
        throw MiscError(MiscError::Kind::Value, opensslError("scrypt"));
    return key;
}

} // namespace enca

namespace {

QByteArray randomBytes(int n)
{
    QByteArray out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), n) != 1)
        throw MiscError(MiscError::Kind::Io, opensslError("random bytes"));
    return out;
}

// Clears the key on scope exit, also when an exception passes. It holds a reference, so declare it
// after the key. The key must not be shared with another QByteArray: data() would then detach and
// wipe a fresh copy instead.
struct KeyWipe
{
    QByteArray &key;
    ~KeyWipe() { OPENSSL_cleanse(key.data(), size_t(key.size())); }
};

// Pieces small enough to stay in cache between the three stages; the format's chunk size
// only bounds how much is read at once, so smaller steps give the same bytes.
constexpr qint64 PIECE = 262144;
// Twelve pieces of 262144 bytes bound the buffers at 3 MiB, whatever the file size.
constexpr int PIPELINE_SLOTS = 12;

} // namespace

// Writes header, ciphertext and tag, so the output is the source size plus 88 bytes. Salt and
// nonce are drawn anew for each call, which gives the same password a different key each time;
// reusing a key with the same nonce would break GCM.
bool encryptFile(const QString &src, const QString &dst, const QString &password, const ProgressCallback &progress)
{
    using namespace enca;
    miscio::InFile in(src);
    const qint64 origSize = in.size();
    const QByteArray salt = randomBytes(SALT_LEN);
    const QByteArray nonce = randomBytes(NONCE_LEN);
    QByteArray key = _derive_key(password, salt);
    KeyWipe wipe{key};
    const _Header header{_N, _r, _p, salt, nonce, quint64(origSize), DEFAULT_CHUNK};
    CipherCtx ctx = newGcm(true, key, nonce);
    miscio::Throttle throttle(progress, std::chrono::milliseconds(1000));

    // Created after the key and cipher are ready, so a failure in those steps leaves no temporary
    // to remove.
    miscio::TempFile out(dst);
    const QByteArray raw = header.pack();
    out.write(raw.constData(), raw.size());

    // Exactly the size the header announces: a source that changes while it is read fails.
    qint64 toRead = origSize;
    auto changed = [&] {
        throw MiscError(MiscError::Kind::Io, QStringLiteral("File changed while it was read: %1").arg(src));
    };
    qint64 processed = 0;
    runPipeline(
        PIECE, PIPELINE_SLOTS, HEADER_SIZE,
        [&](char *buf, qint64 cap) -> qint64 {
            if (toRead == 0) {
                // Asks for one byte past the announced size, which reveals a source that grew. For
                // an empty source this is the first and only read.
                char probe;
                if (in.readFull(&probe, 1) != 0)
                    changed();
                return 0;
            }
            // The first piece is short by the header, so every later write is page-aligned.
            const qint64 room = toRead == origSize && cap > HEADER_SIZE ? cap - HEADER_SIZE : cap;
            const qint64 want = std::min(room, toRead);
            const qint64 n = in.readFull(buf, want);
            // A short read means the source shrank. Going on would leave the header announcing
            // more bytes than the file holds.
            if (n != want)
                changed();
            toRead -= n;
            return n;
        },
        [&](char *buf, qint64 len) {
            gcmUpdate(ctx.get(), true, buf, len);
            processed += len;
            throttle.tick(processed, origSize);
        },
        [&](const char *buf, qint64 len, qint64 at) { out.writeAt(buf, len, at); });

    // GCM has no padding, so the final call produces no bytes and tail only satisfies the
    // signature. The tag can be fetched only after that call.
    unsigned char tail[16];
    int tailLen = 0;
    unsigned char tag[TAG_SIZE];
    if (!EVP_EncryptFinal_ex(ctx.get(), tail, &tailLen)
        || !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, tag))
        throw MiscError(MiscError::Kind::Io, opensslError("AES-256-GCM tag"));
    out.writeAt(reinterpret_cast<const char *>(tag), TAG_SIZE, HEADER_SIZE + origSize);
    out.publish();
    return true;
}

bool decryptFile(const QString &src, const QString &dst, const QString &password, const ProgressCallback &progress)
{
    using namespace enca;
    miscio::InFile in(src);
    QByteArray raw(HEADER_SIZE, '\0');
    // A shorter file leaves fewer than 72 bytes here, which unpack rejects. Header errors keep
    // their own messages, as they are raised outside the try blocks below.
    raw.truncate(int(in.readFull(raw.data(), HEADER_SIZE)));
    const _Header header = _Header::unpack(raw);

    QByteArray key;
    try {
        key = _derive_key(password, header.salt, header.scrypt_N, header.scrypt_r, header.scrypt_p);
    } catch (const MiscError &) {
        // Parameters scrypt refuses (or that exceed its memory limit) mean a damaged header.
        throw MiscError(MiscError::Kind::InvalidData, DECRYPT_FAILED_MESSAGE);
    }
    KeyWipe wipe{key};
    CipherCtx ctx = newGcm(false, key, header.nonce);
    miscio::Throttle throttle(progress, std::chrono::milliseconds(1000));

    miscio::TempFile out(dst);
    try {
        // The size field is unsigned and may exceed qint64, so it is clamped. A size larger than
        // the real one makes the reader run out of file and fail.
        const qint64 origSize = qint64(std::min<quint64>(header.orig_size, quint64(INT64_MAX)));
        qint64 remaining = origSize;
        qint64 processed = 0;
        // With the default chunk size of 4194304 the step is 262144; a header that says 1000 gives
        // steps of 1000.
        const qint64 step = std::min<qint64>(std::min(header.chunk_size, MAX_READ_CHUNK), PIECE);
        // A step of 0 could move no byte. An empty plaintext skips the pipeline, so a zero chunk
        // size does not matter there.
        if (remaining > 0 && step == 0)
            throwInvalid(QStringLiteral("Chunk size of 0 in the header"));
        if (remaining > 0) {
            runPipeline(
                step, PIPELINE_SLOTS, 0,
                [&](char *buf, qint64 cap) -> qint64 {
                    if (remaining == 0)
                        return 0;
                    // May return less than asked at the end of the file; the next call then gets 0
                    // with bytes still outstanding and reports the truncation.
                    const qint64 n = in.readFull(buf, std::min(cap, remaining));
                    if (n == 0)
                        throwInvalid(QString::fromUtf8("Unexpected end of file \xE2\x80\x94 file may be truncated"));
                    remaining -= n;
                    return n;
                },
                [&](char *buf, qint64 len) {
                    gcmUpdate(ctx.get(), false, buf, len);
                    processed += len;
                    throttle.tick(processed, origSize);
                },
                [&](const char *buf, qint64 len, qint64 at) { out.writeAt(buf, len, at); });
        }
        unsigned char tag[TAG_SIZE];
        if (in.readFull(reinterpret_cast<char *>(tag), TAG_SIZE) < TAG_SIZE)
            throwInvalid(QString::fromUtf8("GCM tag missing or truncated \xE2\x80\x94 file may be corrupted"));
        unsigned char tail[16];
        int tailLen = 0;
        // The expected tag must be set before the final call, which does the comparison. Until it
        // succeeds, the plaintext in the temporary is unverified and must not be published.
        if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag)
            || EVP_DecryptFinal_ex(ctx.get(), tail, &tailLen) <= 0) {
            ERR_clear_error();
            throwInvalid(QStringLiteral("Tag mismatch"));
        }
    } catch (const MiscError &e) {
        out.discard();
        // Truncation, a bad chunk size and a tag mismatch all reach the caller as one message,
        // while Io errors such as a full disk keep their own.
        if (e.kind() == MiscError::Kind::InvalidData)
            throw MiscError(MiscError::Kind::InvalidData, DECRYPT_FAILED_MESSAGE);
        throw;
    }
    // Only a verified plaintext ever appears under the final name.
    out.publish();
    return true;
}
