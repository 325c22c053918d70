#pragma once
// Fixture helpers shared by the cleaning tests: fake trees and locked entries (the general set-up
// of testenv.h comes with them).

#include "asrunner.h"
#include "testenv.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cleantest {

using namespace testenv;

inline void writeFile(const QString &path, qint64 size, char fill = 'x')
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    f.write(QByteArray(size, fill));
}

inline bool makeLink(const QString &target, const QString &link)
{
    QDir().mkpath(QFileInfo(link).path());
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// Own size of a link (the length of the path it holds).
inline qint64 linkSize(const QString &link)
{
    struct stat st;
    return ::lstat(QFile::encodeName(link).constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

inline bool setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Entries that refuse deletion for the length of a test; released on destruction so the
// temporary folders can go.
class Locks {
public:
    ~Locks() { releaseAll(); }
    bool lock(const QString &path)
    {
        if (!setImmutable(path, true))
            return false;
        paths_ << path;
        return true;
    }
    void releaseAll()
    {
        for (const QString &p : std::as_const(paths_))
            setImmutable(p, false);
        paths_.clear();
    }

private:
    QStringList paths_;
};

// Sum of the own sizes of every file and link below `path` (not following links), names taken
// as stored.
inline qint64 treeBytesRaw(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode))
        return qint64(st.st_size);
    qint64 sum = 0;
    if (DIR *d = ::opendir(path.constData())) {
        while (dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                sum += treeBytesRaw(path + '/' + e->d_name);
        ::closedir(d);
    }
    return sum;
}
inline qint64 treeBytes(const QString &path) { return treeBytesRaw(QFile::encodeName(path)); }

// When the variable `var` names a file, shows `w` at `size` and saves a picture of it there, to
// look at; false when that failed.
inline bool saveShotIfAsked(QWidget *w, const char *var, const QSize &size)
{
    const QByteArray shot = qgetenv(var);
    if (shot.isEmpty())
        return true;
    w->resize(size);
    w->show();
    return QTest::qWaitForWindowExposed(w) && w->grab().save(QString::fromLocal8Bit(shot));
}

// The real platform with the mounted volumes a test names, so the machine's own volumes (and
// their Trash) are never touched.
class VolumePlatform : public LinuxPlatform {
public:
    QStringList volumes;

protected:
    QStringList mountPoints() const override { return volumes; }
};

// The user a cleaner runs as, handing a tree to that user, and running a cleaner as that user
// (asrunner.h): "nobody" when the tests run as root, since root reads every folder and
// unreadable folders would prove nothing.
using asrunner::chownTree;
using asrunner::runAsRunner;
using asrunner::runnerGid;
using asrunner::runnerUid;

inline bool entryExistsRaw(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// Creates a folder (its parent must exist) or a file whose name is given as raw bytes, for
// names that are not UTF-8.
inline void mkdirRaw(const QByteArray &path, mode_t mode = 0755)
{
    ::mkdir(path.constData(), mode);
    ::chmod(path.constData(), mode);
}
inline void writeRaw(const QByteArray &path, qint64 size)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        qFatal("cannot write %s", path.constData());
    const QByteArray data(size, 'x');
    (void)!::write(fd, data.constData(), size_t(size));
    ::close(fd);
}

inline bool entryExists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace cleantest
