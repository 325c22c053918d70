#pragma once
// A folder that runs out of room after a few kilobytes, for tests of writing on a full disk: a
// small tmpfs mounted there when the tests run as root (as CI does); otherwise, while a
// SmallDisk::Full lives, a limit on the size of every file this process and its children write
// (RLIMIT_FSIZE, its signal ignored, so such writes fail with EFBIG). A test skips only when
// neither can be had.

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

class SmallDisk
{
public:
    // `path` is made when missing; a tmpfs of `bytes` (whole pages of 4 KiB) is mounted on it.
    SmallDisk(const QString &path, qint64 bytes) : path_(path)
    {
        QDir().mkpath(path);
        if (::geteuid() == 0) {
            const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
            if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                        options.constData()) == 0) {
                mounted_ = true;
                return;
            }
            why_ = QStringLiteral("no tmpfs (") + QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral("); ");
        }
        struct rlimit limit;
        limitable_ = ::getrlimit(RLIMIT_FSIZE, &limit) == 0;
        if (!limitable_)
            why_ += QStringLiteral("no file-size limit either");
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool ok() const { return mounted_ || limitable_; }
    // False: the disk is an ordinary folder and only a Full makes writes fail.
    bool tmpfs() const { return mounted_; }
    QString why() const { return QStringLiteral("cannot make a full disk here: ") + why_; }
    const QString &path() const { return path_; }
    QString filePath(const QString &name) const { return QDir(path_).filePath(name); }

    // While it lives, no file may grow beyond `fileBytes` when the disk is no tmpfs.
    class Full
    {
    public:
        Full(const SmallDisk &disk, qint64 fileBytes)
        {
            if (disk.tmpfs() || ::getrlimit(RLIMIT_FSIZE, &old_) != 0)
                return;
            struct rlimit limit = old_;
            limit.rlim_cur = rlim_t(fileBytes);
            oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
            active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
            if (!active_)
                std::signal(SIGXFSZ, oldSignal_);
        }
        ~Full()
        {
            if (!active_)
                return;
            ::setrlimit(RLIMIT_FSIZE, &old_);
            std::signal(SIGXFSZ, oldSignal_);
        }
        Full(const Full &) = delete;
        Full &operator=(const Full &) = delete;

    private:
        struct rlimit old_ {};
        void (*oldSignal_)(int) = SIG_DFL;
        bool active_ = false;
    };

private:
    QString path_;
    QString why_;
    bool mounted_ = false;
    bool limitable_ = false;
};
