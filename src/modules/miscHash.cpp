// Checksums: OpenSSL digests by name, CRC-32 from zlib, XXH64 from libxxhash.

#include "modules/log.h"
#include "modules/misc.h"
#include "modules/miscStream.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <xxhash.h>
#include <zlib.h>

#include <QFileInfo>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Computes one or several checksums of a file in a single pass over its bytes. The calling thread
// reads blocks into a fixed ring of buffers, and one worker thread per digest consumes every
// block. Slot numbers travel from a free queue to the work queue of each digest and return once
// the last digest is done with the block. A failure on either side stops all the threads, is kept,
// and is rethrown after they are joined. Digests are right only if blocks are hashed in file
// order, so the queues must hand slots out as they were pushed.
constexpr qint64 CHUNK = 1048576;
// Bounds the buffers of a run at 8 x 1048576 bytes (8 MiB), whatever the file size or the number
// of digests.
constexpr int SLOTS = 8;

QString hexOf(const unsigned char *p, size_t n)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(p), qsizetype(n)).toHex());
}

// Calls to update must follow the order of the data, and hex comes last and once: an OpenSSL
// context takes no more data after its final step.
class Digest
{
public:
    virtual ~Digest() = default;
    virtual void update(const char *data, size_t len) = 0;
    virtual QString hex() = 0;
};

class EvpDigest final : public Digest
{
public:
    EvpDigest(const QString &algo)
    {
        // OpenSSL names BLAKE2b with its digest length.
        const QByteArray name = algo == QLatin1String("blake2b") ? QByteArray("BLAKE2B-512") : algo.toLatin1();
        m_md = EVP_MD_fetch(nullptr, name.constData(), nullptr);
        m_ctx = EVP_MD_CTX_new();
        if (!m_md || !m_ctx || !EVP_DigestInit_ex(m_ctx, m_md, nullptr)) {
            ERR_clear_error();
            // A constructor that throws gets no destructor call, so whatever was allocated is
            // freed here; OpenSSL's free functions accept null.
            release();
            throw MiscError(MiscError::Kind::Value, QStringLiteral("Unsupported hash algorithm: %1").arg(algo));
        }
    }
    ~EvpDigest() override { release(); }
    void update(const char *data, size_t len) override
    {
        if (!EVP_DigestUpdate(m_ctx, data, len))
            throw MiscError(MiscError::Kind::Io, QStringLiteral("Digest update failed"));
    }
    QString hex() override
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!EVP_DigestFinal_ex(m_ctx, out, &len))
            throw MiscError(MiscError::Kind::Io, QStringLiteral("Digest final failed"));
        return hexOf(out, len);
    }

private:
    void release()
    {
        EVP_MD_CTX_free(m_ctx);
        EVP_MD_free(m_md);
        m_ctx = nullptr;
        m_md = nullptr;
    }
    EVP_MD *m_md = nullptr;
    EVP_MD_CTX *m_ctx = nullptr;
};

class Crc32Digest final : public Digest
{
public:
    void update(const char *data, size_t len) override
    {
        // The _z variant takes a size_t length, where plain crc32 takes a 32-bit one.
        m_crc = crc32_z(m_crc, reinterpret_cast<const Bytef *>(data), len);
    }
    // Padded to eight lower-case digits, so 0x1a2b gives "00001a2b" and an empty file "00000000".
    // The mask matters where uLong has 64 bits.
    QString hex() override { return QStringLiteral("%1").arg(quint32(m_crc & 0xffffffffu), 8, 16, QLatin1Char('0')); }

private:
    uLong m_crc = 0;
};

class Xxh64Digest final : public Digest
{
public:
    Xxh64Digest()
    {
        m_state = XXH64_createState();
        if (!m_state || XXH64_reset(m_state, 0) != XXH_OK)
            throw MiscError(MiscError::Kind::Io, QStringLiteral("XXH64 state"));
    }
    ~Xxh64Digest() override { XXH64_freeState(m_state); }
    void update(const char *data, size_t len) override { XXH64_update(m_state, data, len); }
    QString hex() override
    {
        XXH64_canonical_t c;
        // The canonical form is big-endian, which makes the text the same on every machine.
        XXH64_canonicalFromHash(&c, XXH64_digest(m_state));
        return hexOf(c.digest, sizeof c.digest);
    }

private:
    XXH64_state_t *m_state = nullptr;
};

// Names are compared with their case; whatever is not exactly "crc32" or "xxh64" goes to OpenSSL,
// and a name it does not know throws.
std::unique_ptr<Digest> makeDigest(const QString &algo)
{
    if (algo == QLatin1String("crc32"))
        return std::make_unique<Crc32Digest>();
    if (algo == QLatin1String("xxh64"))
        return std::make_unique<Xxh64Digest>();
    return std::make_unique<EvpDigest>(algo);
}

// One read of the file feeds every digest; each digest runs on its own thread, so the
// slowest algorithm, not the sum of all, sets the time.
QStringList runDigests(const QString &path, std::vector<std::unique_ptr<Digest>> &digests)
{
    miscio::InFile in(path);
    const size_t k = digests.size();
    // A filled buffer must not change until pending, the number of digests still to read it, has
    // dropped to 0.
    struct Slot
    {
        std::unique_ptr<char[]> buf;
        qint64 len = 0;
        std::atomic<int> pending{0};
    };
    std::vector<Slot> ring(SLOTS);
    for (Slot &s : ring)
        s.buf.reset(new char[CHUNK]);
    miscio::SlotQueue freeQ;
    std::unique_ptr<miscio::SlotQueue[]> work(new miscio::SlotQueue[k]);
    miscio::ErrorSlot error;
    auto abortAll = [&] {
        freeQ.abort();
        for (size_t i = 0; i < k; ++i)
            work[i].abort();
    };
    for (int i = 0; i < SLOTS; ++i)
        freeQ.push(i);

    std::vector<std::thread> threads;
    try {
        for (size_t d = 0; d < k; ++d) {
            threads.emplace_back([&, d] {
                try {
                    for (;;) {
                        const int s = work[d].pop();
                        if (s < 0)
                            break;
                        Slot &slot = ring[size_t(s)];
                        digests[d]->update(slot.buf.get(), size_t(slot.len));
                        // fetch_sub answers the value before the subtraction: with three digests
                        // they see 3, 2 and 1, and the one that sees 1 gives the buffer back.
                        if (slot.pending.fetch_sub(1) == 1)
                            freeQ.push(s);
                    }
                } catch (...) {
                    // An exception leaving a thread function would end the program, so it is
                    // carried to the calling thread instead.
                    error.set(std::current_exception());
                    abortAll();
                }
            });
        }
        for (;;) {
            const int s = freeQ.pop();
            if (s < 0)
                break;
            Slot &slot = ring[size_t(s)];
            const qint64 n = in.readFull(slot.buf.get(), CHUNK);
            if (n == 0)
                break;
            slot.len = n;
            // Set before the first push, because a worker may finish the block while it is still
            // being handed to the others.
            slot.pending.store(int(k));
            for (size_t d = 0; d < k; ++d)
                work[d].push(s);
        }
        for (size_t d = 0; d < k; ++d)
            work[d].close();
    } catch (...) {
        // Also reached when a thread cannot be started; those already running must be stopped, or
        // the join below would wait for ever.
        error.set(std::current_exception());
        abortAll();
    }
    for (std::thread &t : threads)
        t.join();
    // Only after the joins, since the workers use the local variables of this function by
    // reference.
    error.rethrow();

    QStringList out;
    for (auto &d : digests)
        out.append(d->hex());
    return out;
}

} // namespace

QString hashFile(const QString &filePath, const QString &algo)
{
    if (!QFileInfo(filePath).isFile())
        throw MiscError(MiscError::Kind::NotFound, filePath + QStringLiteral(" not found"));
    std::vector<std::unique_ptr<Digest>> digests;
    digests.push_back(makeDigest(algo));
    return runDigests(filePath, digests).constFirst();
}

QString fileCRC32(const QString &filePath)
{
    std::vector<std::unique_ptr<Digest>> digests;
    digests.push_back(makeDigest(QStringLiteral("crc32")));
    return runDigests(filePath, digests).constFirst();
}

// Unlike the other entry points, lets no exception out: a failure is logged and answered with an
// empty string.
QString fileXXH64(const QString &filePath)
{
    try {
        std::vector<std::unique_ptr<Digest>> digests;
        digests.push_back(makeDigest(QStringLiteral("xxh64")));
        return runDigests(filePath, digests).constFirst();
    } catch (const MiscError &e) {
        logError(QStringLiteral("ERR - calculate file hash: ") + e.message());
    } catch (const std::exception &e) {
        logError(QStringLiteral("ERR - calculate file hash: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        logError(QStringLiteral("ERR - calculate file hash: unknown error"));
    }
    return QString();
}

// Results come in the order of algos. The digests are made before the file is opened, so an
// unknown name throws without any reading.
QStringList fileChecksums(const QString &filePath, const QStringList &algos)
{
    if (algos.isEmpty())
        return {};
    std::vector<std::unique_ptr<Digest>> digests;
    for (const QString &a : algos)
        digests.push_back(makeDigest(a));
    return runDigests(filePath, digests);
}
