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

// A file being written back in place (editInPlace.h) while a copy of its old content is kept
// aside. Recorded and flushed to disk before the file is touched, crossed off once the new
// content is on disk. A sweep that finds the record of an ended process leaves the file alone
// when it holds the whole new content (`newSize` bytes, SHA-256 `newHash`) and otherwise puts the
// kept content back; it never drops the kept copy while the file lacks both contents.
struct WriteBack {
    QString target;
    QString kept;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 newSize = 0;
    QByteArray newHash;
};
// True once the record is on disk, or when no journal is kept (nothing is swept then either).
bool recordWriteBack(const WriteBack &w);
// Once the file holds one whole content again; after a failed recordWriteBack too.
void forgetWriteBack(const WriteBack &w);

// Removes what the journals of ended processes in these data folders list, and those
// journals. Only names of the forms the program hands out go (".quillo-<token>" plus an ending,
// a file or a folder; ".<stem>.<token>.tmp" plus an ending, a file), only as themselves (a link
// is removed, never followed) and only when reached from the root without passing a link.
// Live processes' journals stay untouched, and so do journals whose lock cannot be judged
// (on a network file system, or when the lock call fails): said once in the log. Write-backs
// they record are settled first (see WriteBack); a journal with one that cannot be settled
// stays, with all it lists, for the next start. `stop` is asked between entries. Returns the
// number of entries removed.
int sweepTemporaries(const QStringList &dataFolders, const std::function<bool()> &stop = {});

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
