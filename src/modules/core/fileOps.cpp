#include "modules/core/fileOps.h"
#include "modules/core/treeRemove.h"

#include "modules/core/log.h"
#include "modules/core/pyText.h"
#include "modules/core/stop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <openssl/evp.h>
#include <xxhash.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

// ---- Files ----------------------------------------------------------------------------------

namespace {
// The error text as Python words it: "[Errno 2] No such file or directory: 'x'".
QString osError(int err, const QString &path)
{
    return QStringLiteral("[Errno %1] %2: %3").arg(err).arg(QString::fromLocal8Bit(std::strerror(err)), pyStrRepr(path));
}
} // namespace

QString notRegularFileText(const QString &path)
{
    return path + QStringLiteral(" is not a regular file");
}

QString openErrorText(int error, const QString &path)
{
    return error == NotRegularFile ? notRegularFileText(path) : osError(error, path);
}

int openRegularFile(const QString &path, int *error)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (!S_ISREG(st.st_mode))
        err = NotRegularFile;
    // Reads of a regular file never wait anyway; the flag goes so that no reader sees EAGAIN.
    else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        err = errno;
    if (err) {
        ::close(fd);
        *error = err;
        return -1;
    }
    *error = 0;
    return fd;
}

bool isSpecialFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        const int rc = ::fstat(fd, &st);
        ::close(fd);
        if (rc != 0)
            return false;
    } else if (::stat(name.constData(), &st) != 0) {
        // A socket cannot be opened at all, a device perhaps not by us: its type still says.
        return false;
    }
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

QString valid_filename(QString filepath)
{
    static const QString forbidden = QStringLiteral("/:*?<>|\\\"'");
    filepath.removeIf([](QChar c) { return c.unicode() < 32 || forbidden.contains(c); });
    return filepath;
}

QString fileHash(const QString &path, qint64 bufferSize)
{
    int err = 0;
    const int fd = openRegularFile(path, &err);
    if (fd < 0) {
        logError(QStringLiteral("ERR - calculate file hash: ") + openErrorText(err, path));
        return QString();
    }
    QString result;
    bool stopped = false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else {
        XXH32_state_t *state = XXH32_createState();
        XXH32_reset(state, 0);
        // Small files in one read, others in blocks; the digest is the same either way.
        const qint64 block = st.st_size < 4096 ? qMax<qint64>(st.st_size, 1) : qMax<qint64>(bufferSize, 1);
        QByteArray buf(qMin<qint64>(block, qint64(64) << 20), Qt::Uninitialized);
        for (;;) {
            // Quitting or closing the tool: a large file must not keep the close waiting.
            if (stopRequested()) {
                stopped = true;
                break;
            }
            const ssize_t n = ::read(fd, buf.data(), size_t(buf.size()));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                break;
            }
            if (n == 0)
                break;
            XXH32_update(state, buf.constData(), size_t(n));
        }
        if (!err && !stopped)
            result = QStringLiteral("%1").arg(XXH32_digest(state), 8, 16, QLatin1Char('0'));
        XXH32_freeState(state);
    }
    ::close(fd);
    if (err) {
        logError(QStringLiteral("ERR - calculate file hash: ") + osError(err, path));
        return QString();
    }
    return result;
}

bool nameNotUtf8(const QString &path)
{
    // Names read from the file system are decoded leniently: bytes that are not UTF-8 become
    // U+FFFD, and the text no longer leads back to them.
    if (path.isEmpty() || !path.contains(QChar(0xFFFD)))
        return false;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        return false;
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QByteArray reached = "/";
    for (const QString &part : parts) {
        const QByteArray next = (reached == "/" ? reached : reached + '/') + QFile::encodeName(part);
        if (::lstat(next.constData(), &st) == 0) {
            reached = next;
            continue;
        }
        if (!part.contains(QChar(0xFFFD)))
            return false;
        // The first part not found as written: is it there under bytes that are not UTF-8?
        DIR *d = ::opendir(reached.constData());
        if (!d)
            return false;
        bool found = false;
        while (dirent *e = ::readdir(d)) {
            QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QByteArray raw(e->d_name);
            const QString lenient = strict.decode(raw);
            if (strict.hasError() && lenient == part) {
                found = true;
                break;
            }
        }
        ::closedir(d);
        return found;
    }
    return false;
}

void rmFile(const QString &filePath)
{
    const QFileInfo fi(filePath);
    if (!fi.isFile())
        return;
    const QByteArray name = QFile::encodeName(filePath);
    struct stat st;
    if (!fi.isSymLink() && ::stat(name.constData(), &st) == 0 && ::chmod(name.constData(), st.st_mode | S_IWUSR) != 0) {
        logError(QStringLiteral("Delete file: ") + osError(errno, filePath) + QLatin1Char(' '));
        return;
    }
    if (::unlink(name.constData()) != 0)
        logError(QStringLiteral("Delete file: ") + osError(errno, filePath) + QLatin1Char(' '));
}

void rmDir(const QString &directory)
{
    const QFileInfo fi(directory);
    if (!fi.isDir())
        return;
    if (fi.isSymLink()) {
        logError(QStringLiteral("Delete directory: Cannot call rmtree on a symbolic link"));
        return;
    }
    // The program's one remover: no link inside the tree is followed, and a tree swapped for a
    // link after the test above is refused, not followed.
    QString error;
    if (!fsops::removeTree(directory, &error))
        logError(QStringLiteral("Delete directory: ") + error);
}

bool isDirEmpty(const QString &directory)
{
    DIR *dir = ::opendir(QFile::encodeName(directory).constData());
    if (!dir) {
        logError(QStringLiteral("Check if directory is empty: ") + osError(errno, directory));
        return true;
    }
    bool empty = true;
    while (dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// Copies all of `from` to `to`, both from their start, without moving either's offset; 0 or the
// error. `to` is cut to the copied length.
int copyContent(int from, int to)
{
    off_t in = 0;
    off_t out = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(1) << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            return errno;
        // No copy between descriptors here: by reading and writing.
        char buf[1 << 16];
        for (;;) {
            const ssize_t r = ::pread(from, buf, sizeof buf, in);
            if (r == 0)
                break;
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            for (ssize_t done = 0; done < r;) {
                const ssize_t w = ::pwrite(to, buf + done, size_t(r - done), out + done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return w < 0 ? errno : EIO;
                done += w;
            }
            in += r;
            out += r;
        }
        break;
    }
    return ::ftruncate(to, out) == 0 ? 0 : errno;
}

// The SHA-256 of the open file's content, through OpenSSL: several times Qt's own digest, and
// the write-back of a large file hashes it twice before it may begin.
QByteArray contentHash(int fd, int *err)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!ctx || !EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr)) {
        EVP_MD_CTX_free(ctx);
        *err = ENOMEM;
        return {};
    }
    QByteArray buf(1 << 20, Qt::Uninitialized);
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf.data(), size_t(buf.size()), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *err = errno;
            EVP_MD_CTX_free(ctx);
            return {};
        }
        if (n == 0)
            break;
        if (!EVP_DigestUpdate(ctx, buf.constData(), size_t(n))) {
            *err = EIO;
            EVP_MD_CTX_free(ctx);
            return {};
        }
        at += n;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const bool done = EVP_DigestFinal_ex(ctx, out, &len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!done) {
        *err = EIO;
        return {};
    }
    return QByteArray(reinterpret_cast<const char *>(out), qsizetype(len));
}

namespace {
// The kernel's answer to FS_IOC_GETFSUUID (Linux 6.5), which older system headers lack.
struct FsUuid {
    quint8 len;
    quint8 uuid[16];
};
constexpr unsigned long GetFsUuid = _IOR(0x15, 0, FsUuid);
} // namespace

QByteArray fileSystemIdentity(int fd)
{
    // The UUID the file system keeps in itself, where the kernel tells it (ext4, XFS, Btrfs...).
    // One made without a UUID says all zeros, which names nothing.
    FsUuid u {};
    if (::ioctl(fd, GetFsUuid, &u) == 0 && u.len > 0 && u.len <= sizeof u.uuid) {
        const QByteArray uuid(reinterpret_cast<const char *>(u.uuid), u.len);
        if (uuid.count('\0') != uuid.size())
            return "uuid:" + uuid.toHex();
    }
    // Else the kernel's number for it, which most file systems derive from that UUID too.
    struct statfs s;
    if (::fstatfs(fd, &s) != 0)
        return {};
    quint64 id = 0;
    static_assert(sizeof s.f_fsid <= sizeof id);
    std::memcpy(&id, &s.f_fsid, sizeof s.f_fsid);
    return "fsid:" + QByteArray::number(id, 16);
}
