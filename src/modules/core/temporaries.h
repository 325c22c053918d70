#pragma once
// The journal of named temporaries. A temporary that must have a name (one an external program
// or a library writes by path) is written down before it is made, in a journal of this process
// inside the program's data folder, and crossed off when it has gone. The journal is locked for
// as long as its process lives; a journal nobody holds belongs to a process that has ended, and
// the next start removes what it still lists. The types of output.h do all of this themselves
// and are the way to a name; the next start removes no other names than theirs.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

// The largest journal a sweep reads: far above what any run writes (a long run compacts its own).
inline constexpr qint64 JournalBound = qint64(16) << 20;

// Keeps this process's journal in `dataFolder`/journal from now on (made at the first entry).
// Empty: no journal is kept (the default, so tests and tools run without a data folder).
void setTemporaryJournal(const QString &dataFolder);
// Writes `path` (made absolute) down before it is created.
void recordTemporary(const QString &path);
// Crosses `path` off once it is gone or has become an output.
void forgetTemporary(const QString &path);
// At a clean end: drops this process's journal when it lists nothing any more.
void closeTemporaryJournal();

// The random part of every name the program hands out for a temporary: 13 characters of
// [0-9a-z], so the sweep can tell the program's names from everybody else's.
QString temporaryToken();

// A file being written back in place (editInPlace.h) while copies of its old and its new
// content are kept beside it. Recorded and flushed to disk before the file is touched, crossed
// off once the new content is on disk. A sweep that finds the record of an ended process uses
// the kept copies only when they are what the edit made: the program's own names in the file's
// folder, reached without links, this user's, with one link, and the size and hash recorded
// here; else it drops the record and copies nothing. It knows the file by its path, inode and
// file system (fileSystemIdentity, which a remount under another device number keeps), and
// puts the old content back only when the file holds what an interrupted write-back leaves:
// block by block the new content's start over the old one. A file that holds the whole new or
// the whole old content is left as it is; any other content was written by someone after the
// crash and stays too, while the old content goes to a visible name beside it ("<name> (before
// an interrupted edit).<ext>"). Nothing kept is dropped while the file lacks both contents and
// was not rewritten since.
struct WriteBack {
    QString target;
    QString kept;       // the old content
    QString keptNew;    // the new content
    QByteArray fileSystem;
    ino_t inode = 0;
    qint64 oldSize = 0;
    QByteArray oldHash;   // SHA-256
    qint64 newSize = 0;
    QByteArray newHash;
};
// True once the record is on disk, or when no journal is kept (nothing is swept then either).
bool recordWriteBack(const WriteBack &w);
// Once the file holds one whole content again; after a failed recordWriteBack too.
void forgetWriteBack(const WriteBack &w);

// The sweep and every edit in place of one file take turns: each holds an exclusive flock(2) on
// a descriptor of the file itself from its look at the file to its last write. The lock belongs
// to the open file, so two opens of one file wait for each other in one process too, and it
// goes with a process that is killed. Another program may hold it too, for as long as it likes:
// nobody waits for it without end.
enum class FileLock {
    Locked,
    NoLocks,   // the file system keeps no such locks: the file is used as it is
    InUse,     // still held by someone else when the wait ended
    Stopped,   // stopRequested() turned true while waiting
};
// How long an edit waits for a file that someone else holds, before it gives up.
inline constexpr int FileLockWaitMs = 20000;
// Takes the lock: tried at once and then every few tens of milliseconds for up to `waitMs`,
// ending early when the calling thread is asked to stop (stop.h).
FileLock lockFile(int fd, int waitMs);
void unlockFile(int fd);
// The wait an edit uses: FileLockWaitMs, or what a test set (0 or less: back to it).
int fileLockWait();
void setFileLockWaitForTests(int ms);
// For tests only: called on the waiting thread when a wait for a file's lock begins.
using LockWaitHook = void (*)();
void setLockWaitTestHook(LockWaitHook hook);

// What keeps a write-back of a file unsettled after settleWriteBacksOf.
enum class Unsettled {
    None,
    BeingSettled,    // its journal is held by a sweeper (its own run has ended)
    WriterRunning,   // its journal is held by its run, which still runs
    InUse,           // the file is held by someone else (FileLock::InUse)
    Stopped,
    Failed,          // it cannot be settled now; the log says why
};
// Settles, as the sweep would, the write-backs of the file open at `fd` (named `path`, every
// link resolved) that journals list and whose runs have ended: by its path, or by its inode and
// file system (another of its names). Journals in this process's data folder or in folders a
// sweep was given are read; this process's own are left out. Each record is crossed off in its
// journal once settled, the journal held meanwhile against sweepers. `heldFd`: a descriptor of
// the file whose lock the caller holds (else -1; the file's lock is then waited for as an edit
// does).
Unsettled settleWriteBacksOf(const QString &path, int fd, int heldFd);

// Removes what the journals of ended processes in these data folders list, and those
// journals. A listed name holding a control byte (a NUL among them) is refused, and a journal
// larger than any run writes is left alone, said once in the log. Only names of the forms the program hands out go (".quillo-<token>" plus an ending,
// a file or a folder; ".<stem>.<token>.tmp" plus an ending, a file), only as themselves (a link
// is removed, never followed) and only when reached from the root without passing a link.
// Live processes' journals stay untouched, and so do journals whose lock cannot be judged
// (on a network file system, or when the lock call fails): said once in the log. Write-backs
// they record are settled first (see WriteBack), each with its file locked, and crossed off
// in the journal once settled; a journal with one that cannot be settled stays, with all it
// lists, for the next start. The sweep never waits for a file's lock: a file someone holds
// keeps its record (one line in the log), for the next start or an edit of the file to settle.
// A record whose file is there but is no regular file (a device, a folder) is dropped. Names are logged with control characters as \xNN. `stop` is asked
// between entries. Returns the number of entries removed.
int sweepTemporaries(const QStringList &dataFolders, const std::function<bool()> &stop = {});

// For tests only: called by a sweep (or an edit settling a record) with a write-back's file
// once it has told what the file holds and before it acts on that, the file locked.
using SweepHook = void (*)(const QString &target);
void setSweepTestHook(SweepHook hook);

// Records a path for as long as it lives.
class RecordedTemporary {
public:
    explicit RecordedTemporary(const QString &path) : path_(path) { recordTemporary(path_); }
    ~RecordedTemporary() { forgetTemporary(path_); }
    RecordedTemporary(const RecordedTemporary &) = delete;
    RecordedTemporary &operator=(const RecordedTemporary &) = delete;

private:
    QString path_;
};
