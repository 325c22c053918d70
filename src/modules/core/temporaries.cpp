#include "modules/core/temporaries.h"

#include "modules/core/fileOps.h"
#include "modules/core/log.h"
#include "modules/core/output.h"
#include "modules/core/treeRemove.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>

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

// What a journal still lists, in the order first recorded.
QList<QByteArray> listed(const QByteArray &content)
{
    QList<QByteArray> lines = content.split('\n');
    lines.removeLast();   // the part after the last line end: empty, or a line never finished
    QHash<QByteArray, int> count;
    QList<QByteArray> order;
    for (const QByteArray &line : std::as_const(lines)) {
        if (line.size() < 2 || (line[0] != '+' && line[0] != '-'))
            continue;
        const QByteArray path = QByteArray::fromPercentEncoding(line.mid(1));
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
            const QString shown = fsops::shownPath(folder + (folder.endsWith('/') ? "" : "/") + n);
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

// One line's worth of a write-back: "!" and its fields, each percent-encoded, between spaces.
QByteArray writeBackKey(const WriteBack &w)
{
    return '!' + QFile::encodeName(w.target).toPercentEncoding() + ' ' + QFile::encodeName(w.kept).toPercentEncoding()
        + ' ' + QByteArray::number(quint64(w.device)) + ' ' + QByteArray::number(quint64(w.inode)) + ' '
        + QByteArray::number(w.newSize) + ' ' + w.newHash.toHex();
}

// Whether the open file holds exactly `size` bytes hashing to `hash`.
bool holds(int fd, qint64 size, const QByteArray &hash)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size != size)
        return false;
    int err = 0;
    return contentHash(fd, &err) == hash && err == 0;
}

// Settles the write-back an ended process recorded: the file holds the whole new content, or
// gets the kept old content back. False when neither could be made sure of; the kept copy must
// stay then.
bool settleWriteBack(const QByteArray &key)
{
    const QList<QByteArray> f = key.mid(1).split(' ');
    if (f.size() != 6)
        return true;   // not ours to read: nothing kept under a known name
    const QByteArray target = QByteArray::fromPercentEncoding(f[0]);
    const QByteArray kept = QByteArray::fromPercentEncoding(f[1]);
    const dev_t device = dev_t(f[2].toULongLong());
    const ino_t inode = ino_t(f[3].toULongLong());
    const qint64 newSize = f[4].toLongLong();
    const QByteArray newHash = QByteArray::fromHex(f[5]);
    const QString shown = fsops::shownPath(target);
    const int from = ::open(kept.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0) {
        logError(QStringLiteral("Undo an interrupted edit of %1: nothing of its earlier content was kept (%2)")
                     .arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
        return true;
    }
    struct stat st;
    const int fd = ::open(target.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != inode || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        ::close(from);
        logError(QStringLiteral("Undo an interrupted edit of %1: the file is no longer the one edited; its earlier "
                                "content stays in %2")
                     .arg(shown, fsops::shownPath(kept)));
        return false;
    }
    int err = 0;
    const bool whole = holds(fd, newSize, newHash);
    if (!whole)
        err = ::fstat(from, &st) != 0 || !S_ISREG(st.st_mode) ? EINVAL : copyContent(from, fd);
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    ::close(from);
    ::close(fd);
    if (err != 0) {
        logError(QStringLiteral("Undo an interrupted edit of %1: %2; its earlier content stays in %3")
                     .arg(shown, QString::fromLocal8Bit(std::strerror(err)), fsops::shownPath(kept)));
        return false;
    }
    logInfo(whole ? QStringLiteral("An interrupted edit of %1 had been written whole").arg(shown)
                  : QStringLiteral("Put back the content of %1 that an interrupted edit was replacing").arg(shown));
    return true;
}

// Settles every write-back in `entries`; false when one could not be.
bool settleWriteBacks(const QList<QByteArray> &entries)
{
    bool all = true;
    for (const QByteArray &e : entries)
        if (e.startsWith('!'))
            all = settleWriteBack(e) && all;
    return all;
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
                       + fsops::shownPath(folder) + QStringLiteral(" stay, as whether their runs ended cannot be told (")
                       + why + QLatin1Char(')'));
        told = true;
    };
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
            const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
            QByteArray content;
            char buf[65536];
            for (;;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                content.append(buf, n);
            }
            // Stopped half-way, or a write-back not settled: the journal stays for the next start.
            const QList<QByteArray> entries = listed(content);
            if (settleWriteBacks(entries) && removeListed(entries, stop, &removed))
                ::unlinkat(dirFd, name.constData(), 0);
            ::close(fd);
        }
        ::close(dirFd);
    }
    return removed;
}
