#include "modules/core/editInPlace.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Folder of an absolute path as the system reads it: a backslash is part of a name.
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Closes a descriptor when it goes, unless taken back.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // close() itself can report a late write error.
    int close()
    {
        const int f = fd;
        fd = -1;
        return ::close(f);
    }
};

} // namespace

EditInPlace::EditInPlace(const QString &path) : path_(path)
{
    const QByteArray given = QFile::encodeName(path);
    char resolved[PATH_MAX];
    if (path.isEmpty() || ::realpath(given.constData(), resolved) == nullptr) {
        fail(QStringLiteral("%1: %2").arg(path, errnoText(path.isEmpty() ? ENOENT : errno)));
        return;
    }
    target_ = QFile::decodeName(resolved);
    struct stat st;
    if (::stat(resolved, &st) != 0) {
        fail(QStringLiteral("%1: %2").arg(path, errnoText(errno)));
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        fail(QStringLiteral("%1: not a file").arg(path));
        return;
    }
    // The rename below would replace a file its owner protected, and the super-user may write
    // anything: the owner's write bit is what decides, for everybody.
    if ((st.st_mode & S_IWUSR) == 0) {
        fail(QStringLiteral("cannot change %1: the file is write-protected").arg(path));
        return;
    }
    // Someone else's file in a folder we may write: renaming over it is possible, but it is
    // not ours to change.
    if (::geteuid() != 0 && ::access(resolved, W_OK) != 0) {
        fail(QStringLiteral("cannot change %1: no permission to write the file").arg(path));
        return;
    }
    mode_ = st.st_mode & 07777;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    work_ = std::make_unique<TempFolder>(folderOf(target_));
    if (!work_->ok()) {
        fail(QStringLiteral("cannot change %1: cannot write in its folder (%2)").arg(path, work_->errorString()));
        return;
    }
    // The target's own name: programs that fall back on the name (a book without a title) see
    // the same one, and the private folder keeps it from any other file.
    newPath_ = work_->filePath(target_.mid(target_.lastIndexOf(QLatin1Char('/')) + 1));
}

EditInPlace::~EditInPlace() = default;

bool EditInPlace::fail(const QString &why)
{
    if (error_.isEmpty())
        error_ = why;
    return false;
}

bool EditInPlace::copyTarget()
{
    if (!ok())
        return false;
    Fd in(::open(QFile::encodeName(target_).constData(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        return fail(QStringLiteral("%1: %2").arg(path_, errnoText(errno)));
    Fd out(::open(QFile::encodeName(newPath_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0)
        return fail(QStringLiteral("cannot copy %1: %2").arg(path_, errnoText(errno)));
    for (;;) {
        const ssize_t n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, size_t(1) << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            return fail(QStringLiteral("cannot copy %1: %2").arg(path_, errnoText(errno)));
        // No copy between descriptors here: by reading and writing.
        char buf[1 << 16];
        for (;;) {
            const ssize_t r = ::read(in.fd, buf, sizeof buf);
            if (r == 0)
                break;
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                return fail(QStringLiteral("cannot copy %1: %2").arg(path_, errnoText(errno)));
            }
            if (const int error = writeFully(out.fd, buf, r))
                return fail(QStringLiteral("cannot copy %1: %2").arg(path_, errnoText(error)));
        }
        break;
    }
    if (out.close() != 0)
        return fail(QStringLiteral("cannot copy %1: %2").arg(path_, errnoText(errno)));
    return true;
}

bool EditInPlace::replace()
{
    if (!ok())
        return false;
    const QByteArray fresh = QFile::encodeName(newPath_);
    Fd fd(::open(fresh.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0)
        return fail(QStringLiteral("cannot change %1: the new file was not written (%2)").arg(path_, errnoText(errno)));
    struct stat st;
    if (::fstat(fd.fd, &st) != 0)
        return fail(QStringLiteral("cannot change %1: %2").arg(path_, errnoText(errno)));
    if (!S_ISREG(st.st_mode) || st.st_size <= 0)
        return fail(QStringLiteral("cannot change %1: the new file is empty").arg(path_));
    // The owner first: changing it clears the set-id bits that the mode then puts back. Only the
    // super-user may give a file away; anyone else keeps the file as the program wrote it.
    if ((st.st_uid != uid_ || st.st_gid != gid_) && ::fchown(fd.fd, uid_, gid_) != 0 && ::geteuid() == 0)
        return fail(QStringLiteral("cannot change %1: cannot keep its owner (%2)").arg(path_, errnoText(errno)));
    if (::fchmod(fd.fd, mode_) != 0)
        return fail(QStringLiteral("cannot change %1: cannot keep its mode (%2)").arg(path_, errnoText(errno)));
    // On disk before it takes the old file's place: a crash after the rename must not leave an
    // empty or partial file under the name.
    if (::fsync(fd.fd) != 0)
        return fail(QStringLiteral("cannot change %1: the new file could not be written to disk (%2)")
                        .arg(path_, errnoText(errno)));
    if (fd.close() != 0)
        return fail(QStringLiteral("cannot change %1: %2").arg(path_, errnoText(errno)));
    const QByteArray target = QFile::encodeName(target_);
    if (::rename(fresh.constData(), target.constData()) != 0)
        return fail(QStringLiteral("cannot change %1: %2").arg(path_, errnoText(errno)));
    newPath_.clear();
    // The private folder goes before the folder is flushed, so both changes reach the disk.
    work_.reset();
    const QByteArray folder = QFile::encodeName(folderOf(target_));
    Fd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0 || ::fsync(dir.fd) != 0)
        return fail(QStringLiteral("%1 was changed, but its folder could not be written to disk (%2)")
                        .arg(path_, errnoText(errno)));
    return true;
}
