#include "modules/core/temporaries.h"

#include "modules/core/fileOps.h"
#include "modules/core/log.h"
#include "modules/core/output.h"
#include "modules/core/stop.h"
#include "modules/core/treeRemove.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QRandomGenerator>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

// A journal is a file "<pid>-<random>.journal" in "<data folder>/journal", locked (flock) by its
// process for as long as the process lives, so a free lock means an ended process whatever its
// number has become since. Lines: "+" or "-" followed by the percent-encoded path and "\n". A
// journal is made under a name ending ".journal.new", locked and filled before it is renamed,
// so a sweeper never takes a journal that is still being made for one whose process is gone.
// A write-back is an entry like a path, "!" and its fields instead (writeBackKey), so it is
// counted, crossed off and carried over by compaction as any entry is.

namespace {

const QByteArray JournalEnding = ".journal";
const QByteArray NewEnding = ".journal.new";
// Names the program hands out begin so, then a random part that no other name shares.
const QByteArray OwnPrefix = ".quillo-";
// The random part: a 64-bit number in base 36, filled to its widest.
constexpr qsizetype TokenLength = 13;

QByteArray absoluteBytes(const QString &path)
{
    QString p = path;
    if (!QDir::isAbsolutePath(p))
        p = QDir::current().absoluteFilePath(p);
    return QFile::encodeName(QDir::cleanPath(p));
}

// A name as the log shows it: control characters as \xNN (their bytes), so a name holding a
// line end never splits a line of the log; other text as it is.
QString shownName(const QByteArray &path)
{
    const QString text = fsops::shownPath(path);
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Control) {
            out += c;
            continue;
        }
        for (const char b : QString(c).toUtf8())
            out += QStringLiteral("\\x%1").arg(uint(uchar(b)), 2, 16, QLatin1Char('0'));
    }
    return out;
}

// The data folders whose journals a sweep was given: an edit looks there too for a write-back
// that is not settled yet.
struct SweptFolders {
    std::mutex mutex;
    QStringList folders;
};

SweptFolders &sweptFolders()
{
    static SweptFolders *s = new SweptFolders;   // never destroyed: threads may edit until the very end
    return *s;
}

std::atomic<SweepHook> sweepHook{nullptr};
std::atomic<LockWaitHook> lockWaitHook{nullptr};
std::atomic<int> lockWaitForTests{0};
// How often a file's lock is tried again while it is waited for.
constexpr int LockRetryMs = 25;

// `path` as the sweep will reach it: its folder without links, since the sweep follows none
// (a home reached through a link would otherwise never be swept).
QByteArray recordedForm(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash <= 0)
        return path;
    char *real = ::realpath(path.left(slash).constData(), nullptr);
    if (!real)
        return path;
    QByteArray out(real);
    std::free(real);
    if (!out.endsWith('/'))
        out += '/';
    return out + path.mid(slash + 1);
}

bool writeAll(int fd, const QByteArray &data) { return writeFully(fd, data.constData(), data.size()) == 0; }

QByteArray entryLine(char sign, const QByteArray &path)
{
    return sign + path.toPercentEncoding() + '\n';
}

bool readNamesAt(int dirFd, QList<QByteArray> *out)
{
    const int copy = ::dup(dirFd);
    if (copy < 0)
        return false;
    DIR *d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return false;
    }
    ::rewinddir(d);
    while (dirent *e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..")
            out->append(n);
    }
    ::closedir(d);
    return true;
}

// Makes a new journal in the folder open at `dirFd`, locked and holding `content`; -1 when it
// cannot be made.
int createJournal(int dirFd, const QByteArray &content, QByteArray *name)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QByteArray base = QByteArray::number(qint64(::getpid())) + '-'
            + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const QByteArray fresh = base + NewEnding;
        const int fd = ::openat(dirFd, fresh.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND,
                                0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // A sweeper that caught the empty file before the lock lets go at once, taking it away.
        struct stat st;
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        const QByteArray final = base + JournalEnding;
        bool ok = writeAll(fd, content);
        if (ok && ::renameat2(dirFd, fresh.constData(), dirFd, final.constData(), RENAME_NOREPLACE) != 0)
            ok = (errno == EINVAL || errno == ENOSYS) && ::renameat(dirFd, fresh.constData(), dirFd, final.constData()) == 0;
        if (!ok) {
            ::unlinkat(dirFd, fresh.constData(), 0);
            ::close(fd);
            return -1;
        }
        *name = final;
        return fd;
    }
    return -1;
}

struct Journal {
    std::mutex mutex;
    QString dataFolder;
    int dirFd = -1;
    int fd = -1;
    QByteArray name;
    QHash<QByteArray, int> live;     // recorded and not yet crossed off
    QHash<QByteArray, QByteArray> recordedAs;   // a path as asked, as it stands in the journal
    int crossed = 0;                 // lines crossing off since the journal was last written anew
    bool failed = false;             // said once in the log
    QList<int> kept;                 // earlier journals still listing something: held to the end

    // What is still recorded, as the lines of a journal made now.
    QByteArray listing() const
    {
        QByteArray content;
        for (auto it = live.cbegin(); it != live.cend(); ++it)
            for (int i = 0; i < it.value(); ++i)
                content += entryLine('+', it.key());
        return content;
    }

    void fail(const QString &why)
    {
        if (!failed)
            logError(QStringLiteral("Record temporary files: ") + why);
        failed = true;
    }

    bool ensureOpen()
    {
        if (fd >= 0)
            return true;
        if (dataFolder.isEmpty() || failed)
            return false;
        const QString folder = QDir(dataFolder).filePath(QStringLiteral("journal"));
        if (dirFd < 0) {
            QDir().mkpath(folder);
            dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dirFd < 0) {
                fail(folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
        }
        fd = createJournal(dirFd, listing(), &name);
        if (fd < 0) {
            fail(folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        crossed = 0;
        return true;
    }

    // Leaves the current journal: dropped when it lists nothing, else held (and locked) to the end.
    void leave()
    {
        if (fd < 0)
            return;
        if (live.isEmpty()) {
            ::unlinkat(dirFd, name.constData(), 0);
            ::close(fd);
        } else {
            kept << fd;
        }
        fd = -1;
        name.clear();
    }

    // Writes the journal anew with only what is still listed, once most of it is crossed off.
    void compact()
    {
        QByteArray freshName;
        const int fresh = createJournal(dirFd, listing(), &freshName);
        if (fresh < 0)
            return;
        // Both list everything still alive until the old one goes; neither lock is free meanwhile.
        ::unlinkat(dirFd, name.constData(), 0);
        ::close(fd);
        fd = fresh;
        name = freshName;
        crossed = 0;
    }
};

Journal &journal()
{
    static Journal *j = new Journal;   // never destroyed: threads may record until the very end
    return *j;
}

// The token of a name the program handed out (temporaryToken).
bool isToken(const QByteArray &s)
{
    if (s.size() != TokenLength)
        return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

enum class Own { No, Any, File };

// Whether `name` is of a form the program hands out, and what may stand there under it:
// ".quillo-<token>" plus nothing or an ending from its first dot (tempPathIn: stand-in
// outputs, private folders, a program's output), anything; ".<stem>.<token>.tmp" plus
// nothing or one ending without a further dot (transcoderTempPath), a file only.
Own ownKind(const QByteArray &name)
{
    if (name.startsWith(OwnPrefix)) {
        const QByteArray rest = name.mid(OwnPrefix.size());
        const qsizetype dot = rest.indexOf('.');
        if (isToken(dot < 0 ? rest : rest.left(dot)))
            return Own::Any;
    }
    if (!name.startsWith('.'))
        return Own::No;
    const qsizetype last = name.lastIndexOf('.');
    for (const QByteArray &plain : {name, name.left(last)}) {
        if (!plain.endsWith(".tmp"))
            continue;
        const QByteArray body = plain.chopped(4);
        const qsizetype dot = body.lastIndexOf('.');
        if (dot >= 2 && isToken(body.mid(dot + 1)))
            return Own::File;
    }
    return Own::No;
}

// An absolute path without empty, "." or ".." parts.
bool plainAbsolute(const QByteArray &path)
{
    if (!path.startsWith('/'))
        return false;
    const QList<QByteArray> parts = path.mid(1).split('/');
    for (const QByteArray &p : parts)
        if (p.isEmpty() || p == "." || p == "..")
            return false;
    return true;
}

// Opens the folder `folder` (a plain absolute path) one part at a time from the root, each
// part refused when it is a link: an entry is reached only the way it was recorded, not through
// a folder that became a link since. Search rights suffice. -1 when it cannot be reached so.
int openPlainFolder(const QByteArray &folder)
{
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray &part : folder.mid(1).split('/')) {
        if (fd < 0)
            return -1;
        if (part.isEmpty())
            continue;
        const int next = ::openat(fd, part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// A NUL would end the name handed to the system early, past every check of the whole name; no
// name the program makes holds any control byte.
bool hasControlByte(const QByteArray &s)
{
    for (const char c : s)
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            return true;
    return false;
}

// What a journal still lists, in the order first recorded; entries holding a control byte are
// counted in *refused and left out.
QList<QByteArray> listed(const QByteArray &content, int *refused)
{
    QList<QByteArray> lines = content.split('\n');
    lines.removeLast();   // the part after the last line end: empty, or a line never finished
    QHash<QByteArray, int> count;
    QList<QByteArray> order;
    for (const QByteArray &line : std::as_const(lines)) {
        if (line.size() < 2 || (line[0] != '+' && line[0] != '-'))
            continue;
        const QByteArray path = QByteArray::fromPercentEncoding(line.mid(1));
        if (hasControlByte(path)) {
            *refused += line[0] == '+' ? 1 : 0;
            continue;
        }
        int &c = count[path];
        if (line[0] == '+') {
            if (c == 0)
                order << path;
            ++c;
        } else if (c > 0) {
            --c;
        }
    }
    QList<QByteArray> out;
    for (const QByteArray &p : std::as_const(order))
        if (count.value(p) > 0)
            out << p;
    return out;
}

// Removes what `paths` name, where the name is one the program hands out, and nothing else.
// False when `stop` ended it early.
bool removeListed(const QList<QByteArray> &paths, const std::function<bool()> &stop, int *removed)
{
    QList<QByteArray> folders;
    QHash<QByteArray, QList<QByteArray>> names;
    for (const QByteArray &p : paths) {
        if (!plainAbsolute(p))
            continue;
        const qsizetype slash = p.lastIndexOf('/');
        const QByteArray folder = slash == 0 ? QByteArray("/") : p.left(slash);
        const QByteArray name = p.mid(slash + 1);
        if (ownKind(name) == Own::No)
            continue;
        if (!names.contains(folder))
            folders << folder;
        names[folder] << name;
    }
    for (const QByteArray &folder : std::as_const(folders)) {
        if (stop && stop())
            return false;
        const int dirFd = openPlainFolder(folder);
        if (dirFd < 0)
            continue;
        for (const QByteArray &n : std::as_const(names[folder])) {
            if (stop && stop()) {
                ::close(dirFd);
                return false;
            }
            struct stat st;
            if (::fstatat(dirFd, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // The transcoder's names are files: a folder of that name is somebody else's.
            const fsops::Kind kind = ownKind(n) == Own::File ? fsops::Kind::File : fsops::Kind::Any;
            if (kind == fsops::Kind::File && S_ISDIR(st.st_mode))
                continue;
            const QString shown = shownName(folder + (folder.endsWith('/') ? "" : "/") + n);
            fsops::RemoveOptions o;
            o.mode = fsops::OnError::Continue;
            o.kind = kind;
            const fsops::Removal r = fsops::removeAt(dirFd, n, shown, o);
            if (r.complete) {
                ++*removed;
                logInfo(QStringLiteral("Removed a temporary file left by an earlier run: ") + shown);
            } else {
                logError(QStringLiteral("Remove a temporary file left by an earlier run: ") + r.error);
            }
        }
        ::close(dirFd);
    }
    return true;
}

// File systems whose lock a sweeper cannot trust: flock becomes a lock on the server or stays
// on this machine, so a journal may belong to a run on another machine whatever its lock says.
bool sharedFileSystem(int fd)
{
    struct statfs s;
    if (::fstatfs(fd, &s) != 0)
        return true;
    switch (static_cast<unsigned long>(s.f_type)) {
    case 0x6969UL:       // NFS
    case 0x517BUL:       // SMB
    case 0xFF534D42UL:   // CIFS
    case 0xFE534D42UL:   // SMB2
    case 0x01021997UL:   // 9P
    case 0x5346414FUL:   // AFS
    case 0x6B414653UL:   // kAFS
    case 0x73757245UL:   // Coda
        return true;
    default:
        return false;
    }
}

// One line's worth of a write-back: "!2" and its fields, each percent-encoded, between spaces.
// An older version wrote "!" and six fields (target, kept, device, inode, new size and hash).
QByteArray writeBackKey(const WriteBack &w)
{
    return "!2 " + QFile::encodeName(w.target).toPercentEncoding() + ' ' + QFile::encodeName(w.kept).toPercentEncoding()
        + ' ' + QFile::encodeName(w.keptNew).toPercentEncoding() + ' ' + w.fileSystem.toPercentEncoding() + ' '
        + QByteArray::number(quint64(w.inode)) + ' ' + QByteArray::number(w.oldSize) + ' ' + w.oldHash.toHex() + ' '
        + QByteArray::number(w.newSize) + ' ' + w.newHash.toHex();
}

// Closes a descriptor when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The name of a copy an edit keeps beside its file: ".quillo-<token>" and `ending`.
bool keptName(const QByteArray &name, const QByteArray &ending)
{
    return name.startsWith(OwnPrefix) && name.endsWith(ending)
        && isToken(name.mid(OwnPrefix.size(), name.size() - OwnPrefix.size() - ending.size()));
}

// Opens a copy kept in the folder open at `dirFd` when it is one an edit of this user left: a
// regular file not reached through a link, with one name, this user's, and (`size` >= 0) of
// that size and hash. -1 otherwise, with *why (errno ENOENT when there is none).
int openKept(int dirFd, const QByteArray &name, qint64 size, const QByteArray &hash, QString *why)
{
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        *why = errnoText(err);
        errno = err;
        return -1;
    }
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        *why = errnoText(errno);
    else if (!S_ISREG(st.st_mode))
        *why = QStringLiteral("not a file");
    else if (st.st_nlink != 1)
        *why = QStringLiteral("it has other names");
    else if (st.st_uid != ::geteuid())
        *why = QStringLiteral("another user's file");
    else if (size >= 0 && (st.st_size != size || contentHash(fd, &err) != hash || err != 0))
        *why = QStringLiteral("not the content the edit kept");
    else
        return fd;
    ::close(fd);
    errno = EINVAL;
    return -1;
}

// What a file holds against an interrupted write-back's two contents.
enum class Holds { NewContent, OldContent, Interrupted, Other };

// Compares the file `fd` (`size` bytes) with the old and the new content, 4 KiB block by block:
// an interrupted write-back leaves in each block the new content's start over the old content
// (a killed copy stops inside one block; a power cut may keep any of the written blocks).
// *err on a read failure.
Holds compareContents(int fd, qint64 size, int oldFd, qint64 oldSize, int newFd, qint64 newSize, int *err)
{
    if (size != newSize && (size < oldSize || size > qMax(oldSize, newSize)))
        return Holds::Other;
    bool allNew = size == newSize;
    bool allOld = size == oldSize;
    constexpr qint64 Chunk = 1 << 20;
    constexpr qint64 Block = 4096;
    QByteArray t(Chunk, Qt::Uninitialized), o(Chunk, Qt::Uninitialized), n(Chunk, Qt::Uninitialized);
    auto readAt = [err](int from, char *buf, qint64 length, qint64 at) {
        for (qint64 done = 0; done < length;) {
            const ssize_t r = ::pread(from, buf + done, size_t(length - done), at + done);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                *err = r < 0 ? errno : EIO;
                return false;
            }
            done += r;
        }
        return true;
    };
    for (qint64 at = 0; at < size; at += Chunk) {
        const qint64 length = qMin(Chunk, size - at);
        const qint64 oldLength = qBound<qint64>(0, oldSize - at, length);
        const qint64 newLength = qBound<qint64>(0, newSize - at, length);
        if (!readAt(fd, t.data(), length, at) || !readAt(oldFd, o.data(), oldLength, at)
            || !readAt(newFd, n.data(), newLength, at))
            return Holds::Other;
        for (qint64 b = 0; b < length; b += Block) {
            const qint64 end = qMin(b + Block, length);
            // How far the block holds the new content, then the old content from there on.
            qint64 j = b;
            const qint64 newEnd = qMin(end, newLength);
            if (newEnd > b && std::memcmp(t.constData() + b, n.constData() + b, size_t(newEnd - b)) == 0)
                j = newEnd;
            else
                while (j < newEnd && t.constData()[j] == n.constData()[j])
                    ++j;
            if (j < end) {
                allNew = false;
                if (end > oldLength || std::memcmp(t.constData() + j, o.constData() + j, size_t(end - j)) != 0)
                    return Holds::Other;
            }
            if (allOld && j > b
                && (j > oldLength || std::memcmp(t.constData() + b, o.constData() + b, size_t(j - b)) != 0))
                allOld = false;
        }
    }
    return allNew ? Holds::NewContent : allOld ? Holds::OldContent : Holds::Interrupted;
}

// "<stem> (before an interrupted edit)<ending>", numbered from the second, within 255 bytes.
QByteArray visibleName(const QByteArray &target, int number)
{
    const qsizetype dot = target.lastIndexOf('.');
    QByteArray stem = dot > 0 ? target.left(dot) : target;
    const QByteArray ending = dot > 0 ? target.mid(dot) : QByteArray();
    const QByteArray mark = number > 1 ? " (before an interrupted edit " + QByteArray::number(number) + ")"
                                       : QByteArray(" (before an interrupted edit)");
    const qsizetype room = 255 - mark.size() - ending.size();
    if (stem.size() > room) {
        stem.truncate(qMax<qsizetype>(room, 0));
        // Not inside a character of several bytes.
        while (!stem.isEmpty() && (uchar(stem.back()) & 0xC0) == 0x80)
            stem.chop(1);
        if (!stem.isEmpty() && uchar(stem.back()) >= 0xC0)
            stem.chop(1);
    }
    return stem + mark + ending;
}

// Moves the kept old content `kept` in the folder open at `dirFd` to a visible name beside the
// file `target`, never over an existing entry; given to the file's owner when the super-user
// sweeps. The new name, or empty.
QByteArray showKept(int dirFd, const QByteArray &kept, const QByteArray &target)
{
    for (int number = 1; number < 100; ++number) {
        const QByteArray name = visibleName(target, number);
        int rc = ::renameat2(dirFd, kept.constData(), dirFd, name.constData(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // No such rename on this file system: a second name, then the first one goes.
            rc = ::linkat(dirFd, kept.constData(), dirFd, name.constData(), 0);
            if (rc == 0)
                ::unlinkat(dirFd, kept.constData(), 0);
        }
        if (rc != 0 && errno == EEXIST)
            continue;
        if (rc != 0)
            return {};
        struct stat owner;
        if (::geteuid() == 0 && ::fstatat(dirFd, target.constData(), &owner, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(owner.st_mode))
            ::fchownat(dirFd, name.constData(), owner.st_uid, owner.st_gid, AT_SYMLINK_NOFOLLOW);
        return name;
    }
    errno = EEXIST;
    return {};
}

// How a settling ended.
enum class Settle { Done, Kept, InUse, Stopped };

// Settles the write-back an ended process recorded (see WriteBack), crossing it off in the
// journal open at `journalFd` (-1: none) while the file is still locked. Kept when it cannot be
// settled now (its folder is away, a step failed): the journal then stays for the next start.
// The file's lock is waited for up to `waitMs`, unless `heldFd` is a descriptor of the file
// whose lock the caller holds.
Settle settleWriteBack(const QByteArray &key, int journalFd, int heldFd, int waitMs)
{
    // An edit that waits for the file's lock reads the journal next: the record is crossed off
    // before the lock goes.
    auto settled = [&key, journalFd] {
        if (journalFd >= 0)
            writeAll(journalFd, entryLine('-', key));
        return Settle::Done;
    };
    const QList<QByteArray> f = key.mid(1).split(' ');
    const bool older = f.size() == 6;
    if (!older && (f.size() != 10 || f[0] != "2"))
        return settled();   // not ours to read: nothing kept under a known name
    const int o = older ? 0 : 1;
    const QByteArray target = QByteArray::fromPercentEncoding(f[o]);
    const QByteArray kept = QByteArray::fromPercentEncoding(f[o + 1]);
    const QByteArray keptNew = older ? QByteArray() : QByteArray::fromPercentEncoding(f[3]);
    const QString shown = shownName(target);
    const QString cannot = QStringLiteral("Undo an interrupted edit of %1: ").arg(shown);
    const QString dropped = QStringLiteral("; the record of the edit is dropped and nothing is copied");

    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArray("/") : target.left(slash);
    const QByteArray name = target.mid(slash + 1);
    const QByteArray beside = folder == "/" ? folder : folder + '/';
    if (hasControlByte(target) || hasControlByte(kept) || hasControlByte(keptNew) || !plainAbsolute(target)
        || !kept.startsWith(beside) || !keptName(kept.mid(beside.size()), ".old")
        || (!older && (!keptNew.startsWith(beside) || !keptName(keptNew.mid(beside.size()), ".new")))) {
        logError(cannot + QStringLiteral("the copy it names is not one an edit keeps beside the file") + dropped);
        return settled();
    }
    const Fd path(openPlainFolder(folder));
    const Fd dir(path.fd < 0 ? -1 : ::openat(path.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        const int err = errno;
        if (err == ENOENT) {
            logWarning(cannot + QStringLiteral("its folder is not there (a medium taken out?); the record stays for "
                                               "the next start"));
            return Settle::Kept;
        }
        logError(cannot + QStringLiteral("its folder cannot be reached without links (%1)").arg(errnoText(err)) + dropped);
        return settled();
    }
    const QByteArray fileSystem = older ? QByteArray() : QByteArray::fromPercentEncoding(f[4]);
    const QByteArray keptShort = kept.mid(beside.size());
    QString why;
    // An older record says nothing of the old content: never copied, only shown.
    const qint64 oldSize = older ? -1 : f[6].toLongLong();
    const Fd from(openKept(dir.fd, keptShort, oldSize, older ? QByteArray() : QByteArray::fromHex(f[7]), &why));
    if (from.fd < 0) {
        const int err = errno;
        // A device, a folder or a link where the file was: no edit wrote it, and no medium
        // coming back makes it one.
        struct stat there;
        if (::fstatat(dir.fd, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(there.st_mode)) {
            logWarning(cannot + QStringLiteral("it is not a regular file now") + dropped);
            return settled();
        }
        if (err == ENOENT && !older && fileSystemIdentity(dir.fd) != fileSystem) {
            logWarning(cannot + QStringLiteral("its folder is on another file system now (a medium taken out?); the "
                                               "record stays for the next start"));
            return Settle::Kept;
        }
        logError(cannot + QStringLiteral("its kept earlier content cannot be used (%1)").arg(why) + dropped);
        return settled();
    }

    // The file the edit wrote into, when it is still there: same path, inode and file system.
    const ino_t inode = ino_t(f[older ? 3 : 5].toULongLong());
    const qint64 newSize = f[older ? 4 : 8].toLongLong();
    const QByteArray newHash = QByteArray::fromHex(f[older ? 5 : 9]);
    // Only a regular file is opened: opening a device the record names may do something. It is
    // locked before it is looked at, against an edit of it in this or another run, which may
    // have put a new file under the name by the time the lock is had.
    struct stat held {};
    if (heldFd >= 0 && ::fstat(heldFd, &held) != 0)
        heldFd = -1;
    struct stat st;
    int locked = -1;
    for (int attempt = 0; attempt < 16 && locked < 0; ++attempt) {
        if (::fstatat(dir.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            break;
        const int open = ::openat(dir.fd, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (open < 0)
            break;
        // The caller's lock on this file is this one's too: a second lock would wait for it.
        const bool ours = heldFd >= 0 && ::fstat(open, &st) == 0 && st.st_dev == held.st_dev && st.st_ino == held.st_ino;
        if (!ours) {
            const FileLock lock = lockFile(open, waitMs);
            if (lock == FileLock::InUse || lock == FileLock::Stopped) {
                ::close(open);
                return lock == FileLock::InUse ? Settle::InUse : Settle::Stopped;
            }
        }
        struct stat now;
        if (::fstat(open, &st) == 0 && ::fstatat(dir.fd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
            && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            locked = open;
        else
            ::close(open);
    }
    const Fd fd(locked);
    bool same = fd.fd >= 0 && ::fstat(fd.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_ino == inode;
    if (same)
        same = older ? st.st_dev == dev_t(f[2].toULongLong()) : fileSystemIdentity(fd.fd) == fileSystem;
    Holds holds = Holds::Other;
    int err = 0;
    if (same && !older) {
        const Fd fresh(openKept(dir.fd, keptNew.mid(beside.size()), newSize, newHash, &why));
        if (fresh.fd >= 0) {
            holds = compareContents(fd.fd, st.st_size, from.fd, oldSize, fresh.fd, newSize, &err);
        } else {
            // Without the new content only the whole of either can be told.
            const QByteArray now = st.st_size == newSize || st.st_size == oldSize ? contentHash(fd.fd, &err) : QByteArray();
            holds = now.isEmpty() ? Holds::Other
                : st.st_size == newSize && now == newHash ? Holds::NewContent
                : st.st_size == oldSize && now == QByteArray::fromHex(f[7]) ? Holds::OldContent
                : Holds::Other;
        }
    } else if (same) {
        const QByteArray now = st.st_size == newSize ? contentHash(fd.fd, &err) : QByteArray();
        holds = !now.isEmpty() && now == newHash ? Holds::NewContent : Holds::Other;
    }
    if (err != 0) {
        logError(cannot + errnoText(err) + QStringLiteral("; the record stays for the next start"));
        return Settle::Kept;
    }
    if (const SweepHook hook = sweepHook.load())
        hook(QFile::decodeName(target));
    switch (holds) {
    case Holds::NewContent:
        logInfo(QStringLiteral("An interrupted edit of %1 had been written whole").arg(shown));
        return settled();
    case Holds::OldContent:
        logInfo(QStringLiteral("An interrupted edit of %1 had not changed it yet").arg(shown));
        return settled();
    case Holds::Interrupted:
        err = copyContent(from.fd, fd.fd);
        if (err == 0 && ::fsync(fd.fd) != 0)
            err = errno;
        if (err != 0) {
            logError(QStringLiteral("Undo an interrupted edit of %1: %2; its earlier content stays in %3")
                         .arg(shown, errnoText(err), shownName(kept)));
            return Settle::Kept;
        }
        logInfo(QStringLiteral("Put back the content of %1 that an interrupted edit was replacing").arg(shown));
        return settled();
    case Holds::Other:
        break;
    }
    // Written by someone after the crash, replaced or gone: theirs. The old content stays
    // within the user's reach, under a name that says what it is.
    const QByteArray visible = showKept(dir.fd, keptShort, name);
    if (visible.isEmpty() || ::fsync(dir.fd) != 0) {
        logError(QStringLiteral("Undo an interrupted edit of %1: %2; its earlier content stays in %3")
                     .arg(shown, errnoText(errno), shownName(kept)));
        return Settle::Kept;
    }
    logWarning(QStringLiteral("%1 does not hold what an interrupted edit of it left (it was changed since), and is "
                              "left as it is; its earlier content is in %2")
                   .arg(shown, shownName(beside + visible)));
    return settled();
}

// The file a write-back record names, as the log shows it.
QString recordedTarget(const QByteArray &key)
{
    const QList<QByteArray> f = key.mid(1).split(' ');
    const bool older = f.size() == 6;
    return shownName(QByteArray::fromPercentEncoding(f.value(older ? 0 : 1)));
}

// Settles every write-back in `entries` that can be settled without waiting, crossing each off
// in the journal open at `journalFd`; false when one could not be.
bool settleWriteBacks(const QList<QByteArray> &entries, int journalFd)
{
    bool all = true;
    for (const QByteArray &e : entries) {
        if (!e.startsWith('!'))
            continue;
        const Settle s = settleWriteBack(e, journalFd, -1, 0);
        if (s == Settle::InUse)
            logWarning(QStringLiteral("Undo an interrupted edit of %1: it is in use by another program; the record "
                                      "stays for the next start")
                           .arg(recordedTarget(e)));
        all = s == Settle::Done && all;
    }
    return all;
}

// Whether the process whose number a journal's name begins with still runs (a number given to
// another process since only makes it seem so).
bool writerRuns(const QByteArray &journalName)
{
    bool ok = false;
    const qint64 pid = journalName.left(journalName.indexOf('-')).toLongLong(&ok);
    return ok && pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// Reads a journal whole; false when it is larger than any run writes.
bool readJournal(int fd, QByteArray *content)
{
    QByteArray buf(65536, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), size_t(buf.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        content->append(buf.constData(), n);
        if (content->size() > JournalBound)
            return false;
    }
}

} // namespace

QString temporaryToken()
{
    return QString::number(QRandomGenerator::global()->generate64(), 36).rightJustified(TokenLength, QLatin1Char('0'));
}

void setTemporaryJournal(const QString &dataFolder)
{
    Journal &j = journal();
    std::lock_guard<std::mutex> lock(j.mutex);
    if (dataFolder == j.dataFolder)
        return;
    j.leave();
    if (j.dirFd >= 0)
        ::close(j.dirFd);
    j.dirFd = -1;
    j.dataFolder = dataFolder;
    j.failed = false;
    j.live.clear();   // what is still listed stays in the journal left behind
    j.recordedAs.clear();
}

void recordTemporary(const QString &path)
{
    if (path.isEmpty())
        return;
    const QByteArray asked = absoluteBytes(path);
    const QByteArray p = recordedForm(asked);
    Journal &j = journal();
    std::lock_guard<std::mutex> lock(j.mutex);
    if (j.dataFolder.isEmpty())
        return;
    // A journal made now lists what is already recorded; this entry follows it.
    const bool open = j.ensureOpen();
    ++j.live[p];
    j.recordedAs.insert(asked, p);
    if (open && !writeAll(j.fd, entryLine('+', p)))
        j.fail(QString::fromLocal8Bit(std::strerror(errno)));
}

void forgetTemporary(const QString &path)
{
    if (path.isEmpty())
        return;
    const QByteArray asked = absoluteBytes(path);
    Journal &j = journal();
    std::lock_guard<std::mutex> lock(j.mutex);
    const QByteArray p = j.recordedAs.value(asked, asked);
    auto it = j.live.find(p);
    if (it == j.live.end())
        return;
    if (--it.value() <= 0) {
        j.live.erase(it);
        j.recordedAs.remove(asked);
    }
    if (j.fd < 0)
        return;
    writeAll(j.fd, entryLine('-', p));
    if (++j.crossed > 256 && j.crossed > 4 * j.live.size())
        j.compact();
}

bool recordWriteBack(const WriteBack &w)
{
    const QByteArray key = writeBackKey(w);
    Journal &j = journal();
    std::lock_guard<std::mutex> lock(j.mutex);
    if (j.dataFolder.isEmpty())
        return true;
    if (!j.ensureOpen())
        return false;
    // On disk, with the journal's name, before the file it protects is touched. Counted even
    // when that failed, so the caller's crossing off follows whatever reached the journal.
    ++j.live[key];
    if (!writeAll(j.fd, entryLine('+', key)) || ::fsync(j.fd) != 0 || ::fsync(j.dirFd) != 0) {
        j.fail(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

void forgetWriteBack(const WriteBack &w)
{
    const QByteArray key = writeBackKey(w);
    Journal &j = journal();
    std::lock_guard<std::mutex> lock(j.mutex);
    auto it = j.live.find(key);
    if (it == j.live.end())
        return;
    if (--it.value() <= 0)
        j.live.erase(it);
    if (j.fd >= 0)
        writeAll(j.fd, entryLine('-', key));
}

void closeTemporaryJournal()
{
    Journal &j = journal();
    std::lock_guard<std::mutex> lock(j.mutex);
    if (j.fd >= 0 && j.live.isEmpty()) {
        ::unlinkat(j.dirFd, j.name.constData(), 0);
        ::close(j.fd);
        j.fd = -1;
        j.name.clear();
    }
}

int sweepTemporaries(const QStringList &dataFolders, const std::function<bool()> &stop)
{
    int removed = 0;
    // A journal whose lock says nothing sure stays; one line in the log tells why.
    bool told = false;
    auto leaveAlone = [&told](const QByteArray &folder, const QString &why) {
        if (!told)
            logWarning(QStringLiteral("Remove temporary files left by earlier runs: the journals in ")
                       + shownName(folder) + QStringLiteral(" stay, as whether their runs ended cannot be told (")
                       + why + QLatin1Char(')'));
        told = true;
    };
    bool toldSize = false;
    auto tooLarge = [&toldSize](const QString &journal) {
        if (!toldSize)
            logWarning(QStringLiteral("Remove temporary files left by earlier runs: %1 is larger than any run writes "
                                      "(over %2 MB) and stays unread")
                           .arg(journal)
                           .arg(JournalBound >> 20));
        toldSize = true;
    };
    {
        SweptFolders &known = sweptFolders();
        std::lock_guard<std::mutex> lock(known.mutex);
        for (const QString &dataFolder : dataFolders)
            if (!dataFolder.isEmpty() && !known.folders.contains(dataFolder))
                known.folders << dataFolder;
    }
    for (const QString &dataFolder : dataFolders) {
        if (dataFolder.isEmpty())
            continue;
        const QByteArray folder = QFile::encodeName(QDir(dataFolder).filePath(QStringLiteral("journal")));
        const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd < 0)
            continue;
        QList<QByteArray> names;
        readNamesAt(dirFd, &names);
        bool shared = false;
        bool sharedKnown = false;
        for (const QByteArray &name : std::as_const(names)) {
            if (!name.endsWith(JournalEnding) && !name.endsWith(NewEnding))
                continue;
            if (stop && stop()) {
                ::close(dirFd);
                return removed;
            }
            if (!sharedKnown) {
                shared = sharedFileSystem(dirFd);
                sharedKnown = true;
            }
            if (shared) {
                leaveAlone(folder, QStringLiteral("a network file system"));
                break;
            }
            // Written too: a write-back settled is crossed off in it.
            int fd = ::openat(dirFd, name.constData(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            const bool writable = fd >= 0;
            if (fd < 0)
                fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            // Held: its process still runs (this one included). Any other failure of the lock
            // tells nothing about the process.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int err = errno;
                if (err != EWOULDBLOCK)
                    leaveAlone(folder, QString::fromLocal8Bit(std::strerror(err)));
                ::close(fd);
                continue;
            }
            struct stat st;
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0 || st.st_uid != ::geteuid()) {
                ::close(fd);
                continue;
            }
            // Far larger than any run writes: not read (it would cost the start seconds and
            // memory), and left for the user to look at.
            if (st.st_size > JournalBound) {
                tooLarge(shownName(folder + '/' + name));
                ::close(fd);
                continue;
            }
            QByteArray content;
            if (!readJournal(fd, &content)) {
                tooLarge(shownName(folder + '/' + name));
                ::close(fd);
                continue;
            }
            // Stopped half-way, or a write-back not settled: the journal stays for the next start.
            int refused = 0;
            const QList<QByteArray> entries = listed(content, &refused);
            if (refused > 0)
                logWarning(QStringLiteral("Remove temporary files left by earlier runs: %1 names listed in %2 hold "
                                          "control characters, which no name of the program holds, and are not removed")
                               .arg(refused)
                               .arg(shownName(folder + '/' + name)));
            if (settleWriteBacks(entries, writable ? fd : -1) && removeListed(entries, stop, &removed))
                ::unlinkat(dirFd, name.constData(), 0);
            ::close(fd);
        }
        ::close(dirFd);
    }
    return removed;
}

FileLock lockFile(int fd, int waitMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(qMax(waitMs, 0));
    bool waiting = false;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return FileLock::Locked;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return FileLock::NoLocks;
        if (std::chrono::steady_clock::now() >= until)
            return FileLock::InUse;
        if (stopRequested())
            return FileLock::Stopped;
        if (!waiting) {
            waiting = true;
            if (const LockWaitHook hook = lockWaitHook.load())
                hook();
        }
        // Short enough that a Stop is felt at once, long enough to cost nothing meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(LockRetryMs));
    }
}

void unlockFile(int fd)
{
    ::flock(fd, LOCK_UN);
}

int fileLockWait()
{
    const int ms = lockWaitForTests.load();
    return ms > 0 ? ms : FileLockWaitMs;
}

void setFileLockWaitForTests(int ms)
{
    lockWaitForTests.store(ms);
}

void setLockWaitTestHook(LockWaitHook hook)
{
    lockWaitHook.store(hook);
}

void setSweepTestHook(SweepHook hook)
{
    sweepHook.store(hook);
}

Unsettled settleWriteBacksOf(const QString &path, int fd, int heldFd)
{
    struct stat file;
    if (::fstat(fd, &file) != 0)
        return Unsettled::None;
    const QByteArray wanted = QFile::encodeName(path);
    QStringList folders;
    QList<QPair<dev_t, ino_t>> own;
    {
        Journal &j = journal();
        std::lock_guard<std::mutex> lock(j.mutex);
        if (!j.dataFolder.isEmpty())
            folders << j.dataFolder;
        QList<int> mine = j.kept;
        if (j.fd >= 0)
            mine << j.fd;
        for (const int f : std::as_const(mine)) {
            struct stat st;
            if (::fstat(f, &st) == 0)
                own.append({st.st_dev, st.st_ino});
        }
    }
    {
        SweptFolders &known = sweptFolders();
        std::lock_guard<std::mutex> lock(known.mutex);
        for (const QString &f : std::as_const(known.folders))
            if (!folders.contains(f))
                folders << f;
    }
    QByteArray identity;
    bool identityKnown = false;
    // Whether a record is one of this file: by its path, or by its inode and file system.
    auto ofThisFile = [&](const QByteArray &entry) {
        if (!entry.startsWith('!'))
            return false;
        const QList<QByteArray> f = entry.mid(1).split(' ');
        const bool older = f.size() == 6;
        if (!older && (f.size() != 10 || f[0] != "2"))
            return false;
        if (QByteArray::fromPercentEncoding(f[older ? 0 : 1]) == wanted)
            return true;
        if (ino_t(f[older ? 3 : 5].toULongLong()) != file.st_ino)
            return false;
        if (older)
            return dev_t(f[2].toULongLong()) == file.st_dev;
        if (!identityKnown) {
            identity = fileSystemIdentity(fd);
            identityKnown = true;
        }
        return !identity.isEmpty() && QByteArray::fromPercentEncoding(f[4]) == identity;
    };
    // The records of this file a journal lists, read from its start.
    auto recordsIn = [&](int journalFd) {
        QList<QByteArray> out;
        QByteArray content;
        int refused = 0;
        if (::lseek(journalFd, 0, SEEK_SET) != 0 || !readJournal(journalFd, &content))
            return out;
        for (const QByteArray &entry : listed(content, &refused))
            if (ofThisFile(entry))
                out << entry;
        return out;
    };
    Unsettled result = Unsettled::None;
    auto note = [&result](Unsettled u) {
        if (result == Unsettled::None)
            result = u;
    };
    for (const QString &dataFolder : std::as_const(folders)) {
        const QByteArray folder = QFile::encodeName(QDir(dataFolder).filePath(QStringLiteral("journal")));
        const Fd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        QList<QByteArray> names;
        if (dir.fd < 0 || !readNamesAt(dir.fd, &names))
            continue;
        for (const QByteArray &name : std::as_const(names)) {
            if (!name.endsWith(JournalEnding) && !name.endsWith(NewEnding))
                continue;
            // As the sweep takes them: this user's files, of a size a run writes; written too,
            // to cross off what is settled here.
            Fd in(::openat(dir.fd, name.constData(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            const bool writable = in.fd >= 0;
            if (!writable)
                in.fd = ::openat(dir.fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat st;
            if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
                || st.st_size > JournalBound || own.contains(QPair<dev_t, ino_t>(st.st_dev, st.st_ino)))
                continue;
            if (recordsIn(in.fd).isEmpty())
                continue;
            // Whether its run has ended, told as the sweep tells it.
            if (sharedFileSystem(dir.fd)) {
                logWarning(QStringLiteral("An interrupted edit of %1 is recorded in %2, on a network file system, "
                                          "where whether its run ended cannot be told")
                               .arg(shownName(wanted), shownName(folder + '/' + name)));
                note(Unsettled::Failed);
                continue;
            }
            if (::flock(in.fd, LOCK_EX | LOCK_NB) != 0) {
                const int err = errno;
                if (err == EWOULDBLOCK) {
                    note(writerRuns(name) ? Unsettled::WriterRunning : Unsettled::BeingSettled);
                } else {
                    logWarning(QStringLiteral("An interrupted edit of %1 is recorded in %2, whose run cannot be told "
                                              "ended (%3)")
                                   .arg(shownName(wanted), shownName(folder + '/' + name), errnoText(err)));
                    note(Unsettled::Failed);
                }
                continue;
            }
            // Its run has ended and no sweeper holds it: settled here as the sweep would, from
            // what it lists now that it is held.
            for (const QByteArray &key : recordsIn(in.fd)) {
                switch (settleWriteBack(key, writable ? in.fd : -1, heldFd, fileLockWait())) {
                case Settle::Done:
                    break;
                case Settle::Kept:
                    note(Unsettled::Failed);
                    break;
                case Settle::InUse:
                    return Unsettled::InUse;
                case Settle::Stopped:
                    return Unsettled::Stopped;
                }
            }
        }
    }
    return result;
}
