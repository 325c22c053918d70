// Checksums: OpenSSL digests by name, CRC-32 from zlib, XXH64 from libxxhash.

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/files/misc.h"
#include "modules/files/miscStream.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <xxhash.h>
#include <zlib.h>

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Eight slots of 1 MiB bound the memory of a pass, however large the file is.
constexpr qint64 CHUNK = 1048576;
constexpr int SLOTS = 8;
constexpr int READERS = 3;

QString hexOf(const unsigned char *p, size_t n)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(p), qsizetype(n)).toHex());
}

// One running checksum: update is called with the pieces in file order, then hex once. Instances
// have no locking, so a single thread may use one at a time.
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
            // A constructor that throws gets no destructor call, so whatever was already obtained
            // has to be freed here.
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
    // Finalises the context, so neither update nor a second hex call may follow.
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
        m_crc = crc32_z(m_crc, reinterpret_cast<const Bytef *>(data), len);
    }
    // uLong may be 64 bits wide, so the value is cut to 32 and padded to eight digits: a CRC of
    // 0x1a2b prints as "00001a2b".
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
        // The canonical form is big-endian, so the text reads the same on every host; the raw
        // integer's bytes would appear reversed on a little-endian one.
        XXH64_canonical_t c;
        XXH64_canonicalFromHash(&c, XXH64_digest(m_state));
        return hexOf(c.digest, sizeof c.digest);
    }

private:
    XXH64_state_t *m_state = nullptr;
};

// Names other than these two go to OpenSSL, and one it does not know throws from the EvpDigest
// constructor before any file is opened.
std::unique_ptr<Digest> makeDigest(const QString &algo)
{
    if (algo == QLatin1String("crc32"))
        return std::make_unique<Crc32Digest>();
    if (algo == QLatin1String("xxh64"))
        return std::make_unique<Xxh64Digest>();
    return std::make_unique<EvpDigest>(algo);
}

// One read of the file feeds every digest. Pieces are read by several threads at their own
// offsets (one copying thread cannot keep up with the fastest digests) and handed to the
// digests in file order; each digest runs on its own thread, so the slowest algorithm, not
// the sum of all, sets the time.
QStringList runDigests(const QString &path, std::vector<std::unique_ptr<Digest>> &digests)
{
    miscio::InFile in(path);
    const int k = int(digests.size());
    enum class State { Free, Filling, Ready };
    // Piece p always uses slot p % SLOTS. The slot goes from Free to Filling to Ready and back to
    // Free, and its fields change only under the mutex. The buffer itself is used without it: a
    // Filling slot belongs to one reader, and a Ready slot is only read.
    struct Slot
    {
        std::unique_ptr<char[]> buf;
        qint64 len = 0;
        qint64 seq = -1;      // the piece it holds
        qint64 expect = 0;    // the next piece it may take
        State state = State::Free;
        int pending = 0;      // digests still to read it
    };
    std::vector<Slot> ring(SLOTS);
    for (int i = 0; i < SLOTS; ++i) {
        ring[size_t(i)].buf.reset(new char[CHUNK]);
        ring[size_t(i)].expect = i;
    }
    std::mutex mutex;
    std::condition_variable cv;
    qint64 nextPiece = 0;
    qint64 endPiece = std::numeric_limits<qint64>::max();   // first piece past the end of the file
    bool stop = false;
    miscio::ErrorSlot error;
    // Records the error first, then sets stop under the mutex, so a thread about to wait cannot
    // miss the wake-up. Readers and digesters test stop in their wait conditions.
    auto fail = [&](std::exception_ptr e) {
        error.set(e);
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        cv.notify_all();
    };

    auto reader = [&] {
        try {
            for (;;) {
                miscio::checkStop();
                qint64 p = 0;
                Slot *s = nullptr;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    if (stop || nextPiece >= endPiece)
                        return;
                    // Numbers are handed out under the lock, so no two readers get the same piece,
                    // though the reads may finish in any order.
                    p = nextPiece++;
                    s = &ring[size_t(p % SLOTS)];
                    // Being free is not enough. Pieces 3 and 11 share slot 3, and `expect` keeps
                    // 11 out until every digest is done with 3. The endPiece test releases a
                    // reader waiting for a piece past the end.
                    cv.wait(lock, [&] { return stop || p >= endPiece || (s->state == State::Free && s->expect == p); });
                    if (stop || p >= endPiece)
                        return;
                    s->state = State::Filling;
                    s->seq = p;
                }
                const qint64 n = in.preadFull(s->buf.get(), CHUNK, p * CHUNK);
                std::lock_guard<std::mutex> lock(mutex);
                s->len = n;
                // A short piece is the last one and an empty one lies past the end. With 2.5 MiB,
                // piece 2 is half full and endPiece becomes 3; with exactly 2 MiB, piece 2 reads
                // nothing and it becomes 2. Taking the minimum matters because a reader further on
                // may report first.
                if (n < CHUNK)
                    endPiece = std::min(endPiece, n == 0 ? p : p + 1);
                if (n > 0) {
                    s->state = State::Ready;
                    // Set in the same locked section as Ready, so no digest can count down before
                    // the count exists.
                    s->pending = k;
                } else {
                    s->state = State::Free;
                }
                cv.notify_all();
            }
        } catch (...) {
            fail(std::current_exception());
        }
    };
    auto digester = [&](int d) {
        try {
            for (qint64 p = 0;; ++p) {
                Slot &s = ring[size_t(p % SLOTS)];
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    // The seq test stops a digest from taking whatever piece happens to be in the
                    // slot. For an empty file endPiece becomes 0, so update is never called and
                    // the result is the checksum of no data.
                    cv.wait(lock, [&] { return stop || p >= endPiece || (s.state == State::Ready && s.seq == p); });
                    if (stop || p >= endPiece)
                        return;
                }
                // The slot stays Ready until every digest has read it.
                digests[size_t(d)]->update(s.buf.get(), size_t(s.len));
                std::lock_guard<std::mutex> lock(mutex);
                // The last digest to finish frees the slot and reserves it for the piece SLOTS
                // further on. The slowest algorithm thus holds back the readers, and no piece is
                // overwritten while still needed.
                if (--s.pending == 0) {
                    s.state = State::Free;
                    s.expect = p + SLOTS;
                    cv.notify_all();
                }
            }
        } catch (...) {
            fail(std::current_exception());
        }
    };

    std::vector<std::thread> threads;
    try {
        for (int d = 0; d < k; ++d)
            threads.emplace_back(digester, d);
        for (int r = 0; r < READERS; ++r)
            threads.emplace_back(reader);
    } catch (...) {
        // If a thread cannot be started, those already running are told to stop so that the joins
        // below return.
        fail(std::current_exception());
    }
    for (std::thread &t : threads)
        t.join();
    // Comes before the results are collected, so a digest that saw only part of the file is never
    // turned into text.
    error.rethrow();

    QStringList out;
    for (auto &d : digests)
        out.append(d->hex());
    return out;
}

} // namespace

QString hashFile(const QString &filePath, const QString &algo)
{
    // These checks give hashFile its own messages for special and missing files; the other
    // checksum functions rely on the error InFile raises.
    if (isSpecialFile(filePath))
        throw MiscError(MiscError::Kind::NotFound, notRegularFileText(filePath));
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

// Callers tell failure from success by the empty text, as a real result has 16 digits. The last
// catch also takes exceptions that do not derive from std::exception.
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

QStringList fileChecksums(const QString &filePath, const QStringList &algos)
{
    // Returns before the file is opened, so an empty list succeeds even for a missing path.
    // runDigests needs at least one digest, because only digests free slots.
    if (algos.isEmpty())
        return {};
    std::vector<std::unique_ptr<Digest>> digests;
    // Results come back in the order of algos, and a name listed twice gets two independent
    // digests.
    for (const QString &a : algos)
        digests.push_back(makeDigest(a));
    return runDigests(filePath, digests);
}

ChecksumReport writeChecksumReport(const QString &filePath, const QString &folder,
                                   const QList<QPair<QString, QString>> &labelledAlgos)
{
    if (labelledAlgos.isEmpty())
        throw std::runtime_error("no checksum chosen");
    QStringList algos;
    for (const auto &la : labelledAlgos)
        algos << la.second;
    // One pass over the file for all of them; any digest that fails fails the report.
    const QStringList sums = fileChecksums(filePath, algos);
    ChecksumReport report;
    // Labels and sums are paired by index, which holds because algos was built in the same order.
    for (qsizetype i = 0; i < labelledAlgos.size(); ++i)
        report.lines << labelledAlgos[i].first + QStringLiteral(": ") + sums.value(i);
    const QString eol = WIN ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString text = filePath + eol + eol;
    for (const QString &line : std::as_const(report.lines))
        text += line + eol;
    // The free name is looked up only after the hashing, which can take long, so that little time
    // passes before it is used. An input "a.tar.gz" asks for "a.tar.txt".
    report.path = genUniqueFileName(QDir(folder).filePath(miscStem(filePath) + QStringLiteral(".txt")));
    writeNewFile(report.path, text.toUtf8());
    return report;
}
