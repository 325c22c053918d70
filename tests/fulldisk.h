#pragma once
// A folder that is full after a few kilobytes, for the tests of writers that must not publish a
// cut file. As root a small tmpfs is mounted on it, and writes beyond its size fail with
// ENOSPC ("No space left on device"). Where mounting is refused, the process's file-size limit
// (RLIMIT_FSIZE) stands in while a Hold is alive: a write past `room` bytes of any one file
// fails with EFBIG ("File too large"). That limit counts for every file the process and its
// children write, the log included, so keep `room` above what else a test writes meanwhile.
//
//   fulldisk::FullDisk disk(tmp.filePath("full"), 8 * 1024);
//   if (!disk.ok())
//       QSKIP(qPrintable(disk.reason()));
//   {
//       const fulldisk::Hold hold(disk);
//       QVERIFY(!writeSomething(disk.filePath("out.pdf")));
//   }
//   QVERIFY(disk.entries().isEmpty());

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fulldisk {

class FullDisk {
public:
    enum class Kind { None, Tmpfs, FileSizeLimit };

    // Makes `folder` (it must not be a mount point yet) with `room` bytes free in it.
    FullDisk(const QString &folder, qint64 room) : path_(folder), room_(room)
    {
        if (!QDir().mkpath(folder)) {
            reason_ = QStringLiteral("cannot make the folder ") + folder;
            return;
        }
        if (::geteuid() == 0) {
            const QByteArray options = "size=" + QByteArray::number(room) + ",mode=0777";
            if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                        options.constData())
                == 0) {
                kind_ = Kind::Tmpfs;
                return;
            }
            reason_ = QStringLiteral("mounting a tmpfs failed: ") + QString::fromLocal8Bit(std::strerror(errno));
        } else {
            reason_ = QStringLiteral("not root, so no tmpfs");
        }
        struct rlimit now {};
        if (::getrlimit(RLIMIT_FSIZE, &now) == 0 && (now.rlim_max == RLIM_INFINITY || rlim_t(room) <= now.rlim_max)) {
            kind_ = Kind::FileSizeLimit;
            return;
        }
        reason_ += QStringLiteral("; the file-size limit cannot be lowered either");
    }
    ~FullDisk()
    {
        if (kind_ == Kind::Tmpfs)
            ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool ok() const { return kind_ != Kind::None; }
    Kind kind() const { return kind_; }
    // Why neither way is open (for QSKIP).
    QString reason() const { return reason_; }
    QString path() const { return path_; }
    QString filePath(const QString &name) const { return QDir(path_).filePath(name); }
    qint64 room() const { return room_; }
    // The system's words for the failed write, as a writer should pass them on.
    QString errorText() const
    {
        return QString::fromLocal8Bit(std::strerror(kind_ == Kind::FileSizeLimit ? EFBIG : ENOSPC));
    }
    // Everything in the folder, hidden entries too.
    QStringList entries() const
    {
        return QDir(path_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

private:
    QString path_;
    qint64 room_ = 0;
    Kind kind_ = Kind::None;
    QString reason_;
};

// Makes the folder full for its lifetime: nothing more to do on a tmpfs; otherwise the file-size
// limit is lowered to the room, or to `fileBytes` when given (and SIGXFSZ ignored, so a write
// fails instead of ending the process) and put back at the end.
class Hold {
public:
    explicit Hold(const FullDisk &disk, qint64 fileBytes = -1)
    {
        if (disk.kind() != FullDisk::Kind::FileSizeLimit || ::getrlimit(RLIMIT_FSIZE, &old_) != 0)
            return;
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_;
        small.rlim_cur = rlim_t(fileBytes >= 0 ? fileBytes : disk.room());
        active_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
        if (!active_)
            std::signal(SIGXFSZ, oldHandler_);
    }
    ~Hold()
    {
        if (!active_)
            return;
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    struct rlimit old_ {};
    void (*oldHandler_)(int) = SIG_DFL;
    bool active_ = false;
};

} // namespace fulldisk
