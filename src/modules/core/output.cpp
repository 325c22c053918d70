#include "modules/core/output.h"

#include "modules/core/functions.h"
#include "modules/core/temporaries.h"
#include "modules/core/treeRemove.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int writeFully(int fd, const void *data, qint64 length)
{
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, size_t(length));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        length -= n;
    }
    return 0;
}

namespace {

// A fresh name of the program's own form in `folder`.
QString freshNameIn(const QString &folder, const QString &ending)
{
    const QString name = QStringLiteral(".quillo-") + temporaryToken() + ending;
    return folder.isEmpty() ? name
        : folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The same, written down before anyone can create it, so a crash leaves nothing the next
// start misses; the owners below cross it off themselves.
QString recordedNameIn(const QString &folder, const QString &ending)
{
    const QString path = freshNameIn(folder, ending);
    recordTemporary(path);
    return path;
}

QString recordedNameFor(const QString &finalPath)
{
    return recordedNameIn(pathParent(normPath(finalPath)), QStringLiteral(".tmp"));
}

} // namespace

TempPath::TempPath(const QString &path) : path_(path)
{
    recordTemporary(path_);
}

TempPath::~TempPath()
{
    if (path_.isEmpty() || kept_)
        return;
    fsops::RemoveOptions o;
    o.mode = fsops::OnError::Continue;
    if (fsops::removeEntry(path_, o).complete)
        forgetTemporary(path_);
}

TempPath tempPathIn(const QString &folder, const QString &ending)
{
    return TempPath(freshNameIn(folder, ending));
}

TempPath tempPathFor(const QString &finalPath)
{
    return tempPathIn(pathParent(normPath(finalPath)));
}

TempFolder::TempFolder(const QString &parent)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = recordedNameIn(parent, QString());
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) {
            path_ = path;
            return;
        }
        const int err = errno;
        forgetTemporary(path);
        errno = err;
        if (errno != EEXIST) {
            error_ = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
    }
    error_ = QString::fromLocal8Bit(std::strerror(EEXIST));
}

TempFolder::~TempFolder()
{
    remove();
}

bool TempFolder::remove()
{
    if (path_.isEmpty())
        return true;
    const bool gone = fsops::removeTree(path_);
    if (gone)
        forgetTemporary(path_);
    path_.clear();
    return gone;
}

QString TempFolder::filePath(const QString &name) const
{
    return path_ + QLatin1Char('/') + name;
}

bool publishFile(const QString &tempPath, const QString &finalPath)
{
    const QByteArray from = QFile::encodeName(tempPath);
    const QByteArray to = QFile::encodeName(finalPath);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace rename: link() refuses an existing target too.
    struct stat st;
    if (::lstat(from.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

TempOutput::TempOutput(const QString &finalPath) : final_(finalPath), temp_(recordedNameFor(finalPath)) {}

TempOutput::~TempOutput()
{
    if (!published_)
        discard();
    // Published or removed: either way nothing is left under the temporary name. What could
    // not be removed stays listed for the next start.
    if (published_ || (!QFileInfo::exists(temp_) && !QFileInfo(temp_).isSymLink()))
        forgetTemporary(temp_);
}

bool TempOutput::publish()
{
    if (published_)
        return true;
    published_ = publishFile(temp_, final_);
    return published_;
}

void TempOutput::discard()
{
    if (published_)
        return;
    const QFileInfo fi(temp_);
    if (fi.isDir() && !fi.isSymLink())
        rmDir(temp_);
    else if (fi.exists() || fi.isSymLink())
        QFile::remove(temp_);
}

// ---- In-process outputs ----

OutputFile::OutputFile(const QString &finalPath) : final_(finalPath)
{
    // The name as given: "out/." or "out/.." would otherwise name the folder or its parent.
    const QString name = finalPath.mid(finalPath.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        error_ = EINVAL;
        return;
    }
    const QString dir = pathParent(normPath(finalPath));
    const QByteArray folder = QFile::encodeName(dir.isEmpty() ? QStringLiteral(".") : dir);
    fd_ = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        unnamed_ = true;
        return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error_ = errno;
        return;
    }
    // No unnamed files here: a fresh short name, never an existing entry or a link.
    for (int attempt = 0; attempt < 8; ++attempt) {
        temp_ = recordedNameFor(finalPath);
        fd_ = ::open(QFile::encodeName(temp_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            return;
        error_ = errno;
        forgetTemporary(temp_);
        if (error_ != EEXIST)
            break;
    }
    temp_.clear();
}

OutputFile::~OutputFile()
{
    if (!published_)
        discard();
}

void OutputFile::discard()
{
    if (published_)
        return;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.isEmpty()) {
        ::unlink(QFile::encodeName(temp_).constData());
        forgetTemporary(temp_);
        temp_.clear();
    }
}

bool OutputFile::publish()
{
    if (published_)
        return true;
    if (fd_ < 0) {
        if (error_ == 0)
            error_ = EBADF;
        return false;
    }
    const QByteArray target = QFile::encodeName(final_);
    if (unnamed_) {
        // linkat refuses an existing name, so nothing is ever replaced. Through /proc it needs no
        // special right; AT_EMPTY_PATH is the way when /proc is not mounted.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
        int rc = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW);
        if (rc != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
            rc = ::linkat(fd_, "", AT_FDCWD, target.constData(), AT_EMPTY_PATH);
        if (rc != 0) {
            error_ = errno;
            discard();
            return false;
        }
        // close() can report a late write error: the file is named now, so take it back.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            error_ = errno;
            ::unlink(target.constData());
            return false;
        }
        published_ = true;
        return true;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        error_ = errno;
        discard();
        return false;
    }
    errno = 0;
    if (!publishFile(temp_, final_)) {
        error_ = errno != 0 ? errno : EEXIST;
        discard();
        return false;
    }
    forgetTemporary(temp_);
    temp_.clear();
    published_ = true;
    return true;
}
