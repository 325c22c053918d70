#include "modules/core/editInPlace.h"

#include "modules/core/fileOps.h"
#include "modules/core/stop.h"
#include "modules/core/temporaries.h"

#include <QFile>
#include <QList>
#include <QSet>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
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

// The files being edited in this process: a second edit of one waits for the first to end, so
// it starts from the first one's result instead of failing as changed meanwhile.
struct Editing {
    std::mutex mutex;
    std::condition_variable done;
    QSet<QString> files;
};

Editing &editing()
{
    static Editing *e = new Editing;   // never destroyed: threads may edit until the very end
    return *e;
}

std::atomic<EditInPlace::Hook> testHook{nullptr};

void reach(EditInPlace::Step step, const QString &target)
{
    if (const EditInPlace::Hook hook = testHook.load())
        hook(step, target);
}

// The names of the open file's extended attributes; false when they cannot be listed. A file
// system without them has none.
bool attributeNames(int fd, QList<QByteArray> *names)
{
    QByteArray buf;
    for (;;) {
        const ssize_t need = ::flistxattr(fd, nullptr, 0);
        if (need < 0)
            return errno == ENOTSUP;
        buf.resize(need);
        const ssize_t n = need == 0 ? 0 : ::flistxattr(fd, buf.data(), size_t(buf.size()));
        if (n < 0 && errno == ERANGE)
            continue;   // grew in between
        if (n < 0)
            return false;
        buf.truncate(n);
        break;
    }
    for (const QByteArray &name : buf.split('\0'))
        if (!name.isEmpty())
            names->append(name);
    return true;
}

// One attribute's value; false when it is gone or cannot be read.
bool attributeValue(int fd, const QByteArray &name, QByteArray *value)
{
    for (;;) {
        const ssize_t need = ::fgetxattr(fd, name.constData(), nullptr, 0);
        if (need < 0)
            return false;
        value->resize(need);
        const ssize_t n = need == 0 ? 0 : ::fgetxattr(fd, name.constData(), value->data(), size_t(value->size()));
        if (n < 0 && errno == ERANGE)
            continue;
        if (n < 0)
            return false;
        value->truncate(n);
        return true;
    }
}

const QByteArray AccessAcl = "system.posix_acl_access";

// The inode flags (chattr) an edit carries over: no dump, no access time, synchronous writes,
// compression, secure and undeletable removal, no tail merging, no copy on write. Append-only
// and immutable files are never edited: neither a rename over them nor a write-back is allowed.
constexpr int CarriedFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL
    | FS_NOTAIL_FL | FS_NOCOW_FL;

// Gives `to` the carried flags of `from`; false when it cannot take them (a file system that
// keeps some only for files made empty, or a flag it does not know).
bool carryFlags(int from, int to)
{
    int old = 0;
    if (::ioctl(from, FS_IOC_GETFLAGS, &old) != 0)
        return errno == ENOTTY || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;   // no flags here
    old &= CarriedFlags;
    int now = 0;
    if (::ioctl(to, FS_IOC_GETFLAGS, &now) != 0)
        return old == 0;
    int want = (now & ~CarriedFlags) | old;
    if (want == now)
        return true;
    int got = 0;
    return ::ioctl(to, FS_IOC_SETFLAGS, &want) == 0 && ::ioctl(to, FS_IOC_GETFLAGS, &got) == 0
        && (got & CarriedFlags) == old;
}

// Runs `work` on a thread of its own until joined or gone; where no thread can be had, at once
// on this one. Nothing it throws leaves it.
class Beside {
public:
    explicit Beside(const std::function<void()> &work)
    {
        auto guarded = [work] {
            try {
                work();
            } catch (...) {
            }
        };
        try {
            thread_ = std::thread(guarded);
        } catch (...) {
            guarded();
        }
    }
    ~Beside() { join(); }
    Beside(const Beside &) = delete;
    Beside &operator=(const Beside &) = delete;
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

} // namespace

// The old content copied to a name of the program's beside the file, flushed, and hashed, on
// threads of their own: for a file with other names from the edit's start, while the tool still
// writes the new content.
struct EditInPlace::Aside {
    TempPath kept;
    Fd copy;
    int copyError = 0;
    int hashError = 0;
    QByteArray hash;
    std::unique_ptr<Beside> copying;
    std::unique_ptr<Beside> hashing;

    Aside(const QString &folder, int in)
        : kept(tempPathIn(folder, QStringLiteral(".old"))),
          copy(::open(QFile::encodeName(kept.path()).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600))
    {
        if (copy.fd < 0) {
            copyError = errno;
            return;
        }
        copying = std::make_unique<Beside>([this, in] {
            copyError = copyContent(in, copy.fd);
            if (copyError == 0 && ::fsync(copy.fd) != 0)
                copyError = errno;
        });
        hashing = std::make_unique<Beside>([this, in] { hash = contentHash(in, &hashError); });
    }
    ~Aside() { join(); }
    // The first error, once both are done.
    int finish()
    {
        join();
        return copyError ? copyError : hashError ? hashError : hash.isEmpty() ? EIO : 0;
    }
    void join()
    {
        if (copying)
            copying->join();
        if (hashing)
            hashing->join();
    }
};

void EditInPlace::setTestHook(Hook hook)
{
    testHook.store(hook);
}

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
    {
        // The edit before may itself wait for the file a while: a Stop ends this wait too.
        Editing &e = editing();
        std::unique_lock<std::mutex> lock(e.mutex);
        while (!e.done.wait_for(lock, std::chrono::milliseconds(50), [&] { return !e.files.contains(target_); })) {
            if (stopRequested()) {
                fail(QStringLiteral("cannot change %1: stopped while another edit of it ran").arg(path));
                return;
            }
        }
        e.files.insert(target_);
        editing_ = true;
    }
    // A write-back that a run which has ended left unsettled is put right before the edit reads
    // the file, as the next start would: else the edit would start from half of it. The file is
    // opened for the edit only then, in case it was replaced meanwhile.
    {
        const Fd look(::open(resolved, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        const Unsettled u = look.fd < 0 ? Unsettled::None : settleWriteBacksOf(target_, look.fd, -1);
        if (u != Unsettled::None) {
            fail(unsettledText(u));
            return;
        }
    }
    // What the edit starts from: the descriptor it is read through (and kept aside through), and
    // the identity a file changed meanwhile would no longer show.
    in_ = ::open(resolved, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in_ < 0 || ::fstat(in_, &st) != 0) {
        fail(QStringLiteral("%1: %2").arg(path, errnoText(errno)));
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        fail(QStringLiteral("%1: not a file").arg(path));
        return;
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    size_ = st.st_size;
    mtime_ = st.st_mtim;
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
    // Other names: the new content will be written back into the file, and the old content
    // must be safe first. Copied while the tool works, it costs the edit little.
    if (st.st_nlink > 1)
        aside_ = std::make_unique<Aside>(folderOf(target_), in_);
}

EditInPlace::~EditInPlace()
{
    // Its threads read the file through in_.
    aside_.reset();
    if (in_ >= 0)
        ::close(in_);
    // What was not put in place goes before the next edit of the file starts.
    work_.reset();
    if (editing_) {
        Editing &e = editing();
        {
            std::lock_guard<std::mutex> lock(e.mutex);
            e.files.remove(target_);
        }
        e.done.notify_all();
    }
}

// Why an edit cannot go on while a write-back of the file stays unsettled.
QString EditInPlace::unsettledText(Unsettled u) const
{
    switch (u) {
    case Unsettled::BeingSettled:
        return QStringLiteral("%1 has an interrupted edit that is being put right; try again in a moment").arg(path_);
    case Unsettled::WriterRunning:
        return QStringLiteral("cannot change %1: another run of the program is changing it, or could not finish a "
                              "change of it; try again once that run has ended")
            .arg(path_);
    case Unsettled::InUse:
        return QStringLiteral("cannot change %1: it has an interrupted edit to put right, and it is in use by another "
                              "program; try again once that program has let go of it")
            .arg(path_);
    case Unsettled::Stopped:
        return QStringLiteral("cannot change %1: stopped while waiting for another program to let go of it").arg(path_);
    case Unsettled::Failed:
    case Unsettled::None:
        break;
    }
    return QStringLiteral("cannot change %1: an interrupted edit of it cannot be put right now (the log says why)")
        .arg(path_);
}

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
    Fd out(::open(QFile::encodeName(newPath_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0)
        return fail(QStringLiteral("cannot copy %1: %2").arg(path_, errnoText(errno)));
    if (const int error = copyContent(in_, out.fd))
        return fail(QStringLiteral("cannot copy %1: %2").arg(path_, errnoText(error)));
    if (out.close() != 0)
        return fail(QStringLiteral("cannot copy %1: %2").arg(path_, errnoText(errno)));
    return true;
}

// The name still gives the file the edit began from, as it was then.
bool EditInPlace::unchanged(int fd) const
{
    struct stat st;
    if (::stat(QFile::encodeName(target_).constData(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_)
        return false;
    if (fd >= 0 && ::fstat(fd, &st) != 0)
        return false;
    return st.st_dev == device_ && st.st_ino == inode_ && st.st_size == size_ && st.st_mtim.tv_sec == mtime_.tv_sec
        && st.st_mtim.tv_nsec == mtime_.tv_nsec;
}

// Gives the new file (open at `fd`, as `fresh`) the old one's owner, mode, extended attributes
// and inode flags, exactly; false when one of them cannot be given.
bool EditInPlace::carryOver(int fd, const struct stat &fresh)
{
    // The owner first: changing it clears the set-id bits that the mode then puts back. Only the
    // super-user may give a file away.
    if ((fresh.st_uid != uid_ || fresh.st_gid != gid_) && ::fchown(fd, uid_, gid_) != 0)
        return false;
    QList<QByteArray> old;
    QList<QByteArray> now;
    if (!attributeNames(in_, &old) || !attributeNames(fd, &now))
        return false;
    // What the new file got that the old one has not (an access list inherited from its folder).
    for (const QByteArray &name : std::as_const(now))
        if (!old.contains(name) && ::fremovexattr(fd, name.constData()) != 0 && errno != ENODATA)
            return false;
    // The mode before the access list, whose mask then sets the group's bits as the old file had
    // them: never wider.
    if (::fchmod(fd, mode_) != 0)
        return false;
    if (old.removeOne(AccessAcl))
        old.append(AccessAcl);
    for (const QByteArray &name : std::as_const(old)) {
        QByteArray value;
        if (!attributeValue(in_, name, &value)) {
            if (errno == ENODATA)
                continue;   // gone meanwhile
            return false;
        }
        if (::fsetxattr(fd, name.constData(), value.constData(), size_t(value.size()), 0) != 0)
            return false;
    }
    if (!carryFlags(in_, fd))
        return false;
    struct stat st;
    return ::fstat(fd, &st) == 0 && (st.st_mode & 07777) == mode_ && st.st_uid == uid_ && st.st_gid == gid_;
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
    reach(Step::Publishing, target_);
    // From the look at the file to the last write into it, the sweep of an interrupted edit
    // and edits in other runs wait (temporaries.h); never while the tool works, which may take
    // long. A file system without such locks is edited as before. Another program may hold the
    // lock as long as it likes: the wait is bounded, and a Stop ends it.
    const FileLock lock = lockFile(in_, fileLockWait());
    if (lock == FileLock::Stopped)
        return fail(QStringLiteral("cannot change %1: stopped while waiting for another program to let go of it")
                        .arg(path_));
    if (lock == FileLock::InUse)
        return fail(QStringLiteral("cannot change %1: it is in use by another program; try again once that program "
                                   "has let go of it")
                        .arg(path_));
    struct Held {
        int fd;
        bool locked;
        ~Held()
        {
            if (locked)
                unlockFile(fd);
        }
    } held{in_, lock == FileLock::Locked};
    // A write cut short in a run that ended while this edit worked: put right now. What the
    // edit read is then no longer what the file holds, unless the cut write had not begun.
    if (const Unsettled u = settleWriteBacksOf(target_, in_, held.locked ? in_ : -1); u != Unsettled::None)
        return fail(unsettledText(u));
    const QString changed = QStringLiteral("cannot change %1: the file was changed while it was being edited").arg(path_);
    if (!unchanged(in_))
        return fail(changed);
    // A rename would split the file from its other names, or leave it without what it was.
    struct stat old;
    if (::fstat(in_, &old) != 0)
        return fail(QStringLiteral("cannot change %1: %2").arg(path_, errnoText(errno)));
    if (old.st_nlink > 1 || !carryOver(fd.fd, st))
        return writeBack(fd.fd);
    // On disk before it takes the old file's place: a crash after the rename must not leave an
    // empty or partial file under the name.
    if (::fsync(fd.fd) != 0)
        return fail(QStringLiteral("cannot change %1: the new file could not be written to disk (%2)")
                        .arg(path_, errnoText(errno)));
    if (fd.close() != 0)
        return fail(QStringLiteral("cannot change %1: %2").arg(path_, errnoText(errno)));
    // As late as can be: what another program wrote meanwhile stays theirs.
    if (!unchanged(in_))
        return fail(changed);
    reach(Step::Renaming, target_);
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

// Writes the new content (open at `fresh`) into the file itself, which so keeps its identity:
// its links, owner, attributes and flags. Both contents are kept beside it and recorded first,
// so that the next start can tell a crash half-way from a change made after it (temporaries.h).
bool EditInPlace::writeBack(int fresh)
{
    const QString cannot = QStringLiteral("cannot change %1: %2");
    Fd target(::open(QFile::encodeName(target_).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (target.fd < 0)
        return fail(cannot.arg(path_, errnoText(errno)));
    if (!unchanged(target.fd))
        return fail(QStringLiteral("cannot change %1: the file was changed while it was being edited").arg(path_));

    WriteBack record;
    record.target = target_;
    record.inode = inode_;
    record.fileSystem = fileSystemIdentity(target.fd);
    record.oldSize = size_;
    struct stat st;
    if (::fstat(fresh, &st) != 0)
        return fail(cannot.arg(path_, errnoText(errno)));
    record.newSize = st.st_size;
    // The new content's hash beside the copy of the old content (begun at the start when the
    // file has other names): on a large file each costs about as much as the copy.
    int newError = 0;
    Beside newHash([&] { record.newHash = contentHash(fresh, &newError); });
    // The new content reaches the disk before the file is touched, so that after a power cut
    // the next start can still tell a write cut short from someone else's content; it is
    // flushed while it is hashed.
    int flushError = 0;
    Beside newFlush([&] {
        if (::fsync(fresh) != 0)
            flushError = errno;
    });
    const QString folder = folderOf(target_);
    if (!aside_)
        aside_ = std::make_unique<Aside>(folder, in_);

    // The old content aside, on disk with its name, before the file is touched; the new content
    // beside it too, so that the next start can tell what a write cut short leaves. Both under
    // names of the program's beside the file, which the next start's sweep knows.
    TempPath keptNew = tempPathIn(folder, QStringLiteral(".new"));
    record.kept = aside_->kept.path();
    record.keptNew = keptNew.path();
    if (const int error = aside_->finish())
        return fail(cannot.arg(path_, errnoText(error)));
    record.oldHash = aside_->hash;
    if (!publishFile(newPath_, keptNew.path()))
        return fail(cannot.arg(path_, errnoText(errno)));
    newPath_.clear();
    {
        Fd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd < 0 || ::fsync(dir.fd) != 0)
            return fail(cannot.arg(path_, errnoText(errno)));
    }
    newHash.join();
    newFlush.join();
    if (newError || record.newHash.isEmpty())
        return fail(cannot.arg(path_, errnoText(newError ? newError : EIO)));
    if (flushError)
        return fail(cannot.arg(path_, errnoText(flushError)));
    if (!recordWriteBack(record)) {
        forgetWriteBack(record);
        return fail(QStringLiteral("cannot change %1: the journal of temporary files cannot be written").arg(path_));
    }
    reach(Step::WritingBack, target_);
    int error = copyContent(fresh, target.fd);
    if (error == 0 && ::fsync(target.fd) != 0)
        error = errno;
    if (error != 0) {
        // The old content back at once (it fitted before); failing that, both stay kept and
        // recorded for the next start to put back.
        if (copyContent(aside_->copy.fd, target.fd) == 0 && ::fsync(target.fd) == 0) {
            forgetWriteBack(record);
            return fail(cannot.arg(path_, errnoText(error)));
        }
        aside_->kept.keep();
        keptNew.keep();
        return fail(QStringLiteral("cannot change %1: %2; its earlier content is kept in %3")
                        .arg(path_, errnoText(error), aside_->kept.path()));
    }
    reach(Step::WrittenBack, target_);
    forgetWriteBack(record);
    work_.reset();
    return true;
}
