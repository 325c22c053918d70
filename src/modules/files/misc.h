#pragma once
// File utilities: the ENCA encrypted format, streaming encryption and decryption,
// splitting and merging, and checksums. No widgets here; every function raises
// MiscError with a message the pages log or show.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <stdexcept>

class MiscError : public std::runtime_error
{
public:
    // InvalidData: the content is wrong (bad header, failed tag); Io: the file system refused;
    // NotFound: a path names no regular file; Value: an argument is unusable.
    enum class Kind { InvalidData, Io, NotFound, Value };

    MiscError(Kind kind, const QString &message);
    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }

private:
    Kind m_kind;
    QString m_message;
};

// Whole-percentage progress; the page binds its item, so the back end passes the value only.
using ProgressCallback = std::function<void(int)>;

// ---- ENCA format ------------------------------------------------------------------------

namespace enca {

inline constexpr char MAGIC[4] = {'E', 'N', 'C', 'A'};
inline constexpr uint8_t VERSION = 1;
inline constexpr uint8_t KDF_SCRYPT = 1;
inline constexpr int HEADER_SIZE = 72;
inline constexpr int TAG_SIZE = 16;
inline constexpr uint32_t DEFAULT_CHUNK = 4194304;
inline constexpr uint32_t _N = 16384;
inline constexpr uint8_t _r = 8;
inline constexpr uint8_t _p = 1;
inline constexpr int KEY_LEN = 32;
inline constexpr int SALT_LEN = 32;
inline constexpr int NONCE_LEN = 12;
// Largest scrypt cost a header may ask for: 128 x r x N bytes of memory (files written here
// need 16 MiB), and that memory times p as the measure of work (p is 1 here, so at most 4 at
// the default memory). A header above either fails to decrypt.
inline constexpr uint64_t MAX_SCRYPT_MEMORY = 32ull * 1024 * 1024;
inline constexpr uint64_t MAX_SCRYPT_WORK = 64ull * 1024 * 1024;
// Largest read per step when decrypting, whatever the header's chunk size says.
inline constexpr uint32_t MAX_READ_CHUNK = 4194304;

struct _Header
{
    uint32_t scrypt_N;
    uint8_t scrypt_r;
    uint8_t scrypt_p;
    QByteArray salt;
    QByteArray nonce;
    uint64_t orig_size;
    uint32_t chunk_size;

    QByteArray pack() const;
    static _Header unpack(const QByteArray &raw);
    bool operator==(const _Header &) const = default;
};

// scrypt (RFC 7914) over the UTF-8 password; OpenSSL's errors come back as MiscError(Value).
QByteArray _derive_key(const QString &password, const QByteArray &salt,
                       uint64_t N = _N, uint32_t r = _r, uint32_t p = _p);

// Python's repr() of a bytes value, as the bad-magic message shows it.
QString bytesLiteral(const QByteArray &bytes);

} // namespace enca

inline const QString DECRYPT_FAILED_MESSAGE =
    QString::fromUtf8("Decryption failed \xE2\x80\x94 wrong password or file has been tampered with");

// Both write a hidden temporary beside dst and rename it to dst only when complete (and, for
// decryption, after the tag verified); on any failure nothing is left under either name.
// dst must not exist. Progress at most once a second, none before the first chunk.
bool encryptFile(const QString &src, const QString &dst, const QString &password,
                 const ProgressCallback &progress = {});
bool decryptFile(const QString &src, const QString &dst, const QString &password,
                 const ProgressCallback &progress = {});

// ---- Splitting and merging --------------------------------------------------------------

// "<name>.partNN" parts of partSize bytes in outPath (created when missing). Parts are
// published one by one; a failure removes the parts of this call and a folder it created.
bool splitFile(const QString &inFile, const QString &outPath, qint64 partSize,
               const ProgressCallback &func = {});
// Joins inFiles in the given order into outFile (temporary first, published when complete).
bool mergeFile(const QStringList &inFiles, const QString &outFile, const ProgressCallback &func = {});

// Name of part partNum: the input's file name, ".part", the number zero-padded to the digits
// of the expected part count.
QString partName(const QString &fileName, qint64 partNum, qint64 fileSize, qint64 partSize);

// The extension rule of these tools: from the last dot to the end, unless that dot is the
// first or the last character of the file name.
QString miscSuffix(const QString &fileName);
QString miscStem(const QString &fileName);

// Stable order of merge inputs by lower-cased extension; runs of digits compare as numbers,
// so ".part2" precedes ".part10".
QStringList sortForMerge(const QStringList &paths);
// Negative, zero or positive as a orders before, with or after b.
int compareNatural(const QString &a, const QString &b);

// Writes data to a new file at path (temporary first, published only when complete).
void writeNewFile(const QString &path, const QByteArray &data);

// ---- Checksums ----------------------------------------------------------------------------

// Lower-case hex digest by OpenSSL name ("md5", "sha1", "sha256", "sha512", "blake2b", ...).
QString hashFile(const QString &filePath, const QString &algo = QStringLiteral("sha256"));
QString fileCRC32(const QString &filePath);
// Never raises: logs "ERR - calculate file hash: ..." and returns empty text on failure.
QString fileXXH64(const QString &filePath);

// Several checksums with one pass over the file, each algorithm on its own thread.
// algos: "md5", "sha1", "sha256", "sha512", "blake2b", "crc32", "xxh64". Raises on any failure.
QStringList fileChecksums(const QString &filePath, const QStringList &algos);

// The checksum report of one file: "<label>: <digest>" for each (label, algorithm) pair, in
// that order, after the input's path and an empty line, written to a new file
// "<stem>.txt" in `folder` under a free name. Raises on any failure (nothing is left behind).
struct ChecksumReport {
    QString path;        // the report written
    QStringList lines;   // its "<label>: <digest>" lines
};
ChecksumReport writeChecksumReport(const QString &filePath, const QString &folder,
                                   const QList<QPair<QString, QString>> &labelledAlgos);
