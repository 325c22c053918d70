#pragma once
// Fixture helpers shared by the cleaning tests: fake trees and locked entries (the general set-up
// of testenv.h comes with them).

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

// The user a test runs a cleaner as: "nobody" when the tests run as root (root reads every
// folder, so unreadable folders would prove nothing), else the test's own user.
inline uid_t runnerUid() { return ::geteuid() == 0 ? uid_t(65534) : ::geteuid(); }
inline gid_t runnerGid() { return ::geteuid() == 0 ? gid_t(65534) : ::getegid(); }

// Hands a tree to the runner user (links themselves, never their targets).
inline void chownTree(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return;
    if (::lchown(path.constData(), runnerUid(), runnerGid()) != 0)
        return;
    if (!S_ISDIR(st.st_mode))
        return;
    if (DIR *d = ::opendir(path.constData())) {
        while (dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                chownTree(path + '/' + e->d_name);
        ::closedir(d);
    }
}

// Runs `op` as the runner user: in a forked child that drops root, or here when the tests do not
// run as root. The child hands its answer back through a pipe. False (with the reason) when the
// user could not be changed.
template <typename Result>
bool runAsRunner(const std::function<Result()> &op, Result *out, QString *why)
{
    if (::geteuid() != 0) {
        *out = op();
        return true;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        *why = QStringLiteral("no pipe");
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        *why = QStringLiteral("no fork");
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        char status = 1;
        Result r{};
        if (::setgroups(0, nullptr) == 0 && ::setgid(runnerGid()) == 0 && ::setuid(runnerUid()) == 0) {
            status = 0;
            r = op();
        }
        (void)!::write(fds[1], &status, 1);
        (void)!::write(fds[1], &r, sizeof r);
        ::_exit(0);
    }
    ::close(fds[1]);
    char status = 1;
    Result r{};
    const bool got = ::read(fds[0], &status, 1) == 1 && ::read(fds[0], &r, sizeof r) == sizeof r;
    ::close(fds[0]);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    if (!got || status != 0) {
        *why = QStringLiteral("cannot run as an unprivileged user here");
        return false;
    }
    *out = r;
    return true;
}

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
