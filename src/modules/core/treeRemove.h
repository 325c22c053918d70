#pragma once
// The one recursive remover of the program. It works relative to open folder descriptors,
// never follows a link below the entry it was given (openat with O_NOFOLLOW), and handles names
// as the bytes the file system stores, so a name that is not UTF-8 is removed like any other.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace fsops {

// What one removal took away.
struct Removal {
    quint64 bytes = 0;    // own sizes of the files and links removed, counted as each goes
    bool complete = true; // false when something stayed
    QString error;        // first error, empty when complete
    QStringList errors;   // every error, in the order met (the first is `error`)
};

enum class OnError { Stop, Continue };
// What a target is expected to be: Folder removes only a real folder (a link or a file stays),
// File removes only a non-folder, Any removes whatever is there.
enum class Kind { Any, Folder, File };

struct RemoveOptions {
    OnError mode = OnError::Stop;
    Kind kind = Kind::Any;
    // Gives the owner read, write and search rights on each folder as it is entered, so a tree
    // with unreadable or read-only folders inside can still be emptied.
    bool unlock = false;
};

// Removes the entry `path` without following a link at its last component; links inside a tree
// are removed as links and never followed. A missing entry is no error.
Removal removeEntry(const QString &path, OnError mode, Kind kind = Kind::Any);
Removal removeEntry(const QString &path, const RemoveOptions &options);
// The same for a path given as the file system's bytes.
Removal removeEntryBytes(const QByteArray &path, const RemoveOptions &options);
// The same for `name` inside the folder open at `dirfd`; `shown` is the path used in error texts.
Removal removeAt(int dirfd, const QByteArray &name, const QString &shown, const RemoveOptions &options);
// The same for `rel` below `root`, where no component of `rel` may be a link.
Removal removeBelow(const QString &root, const QString &rel, OnError mode, Kind kind);
// What removeBelow would take away, measured without removing anything.
quint64 measureBelow(const QString &root, const QString &rel, Kind kind);

// A whole folder tree (a link or a file is refused). True when nothing stayed; otherwise false
// with the first error in `error`.
bool removeTree(const QString &path, QString *error = nullptr);

// Own size of an entry without following links: a file or link its own length,
// a folder the sum of what lies below it. Unreadable parts add nothing.
quint64 entrySize(const QString &path);
quint64 entrySizeBytes(const QByteArray &path);

// Names directly inside `folder` (hidden ones included, in listing order). On failure returns
// false, fills `err` with the system's error number and `message` with a Python-style text.
bool listNames(const QString &folder, QStringList *names, int *err = nullptr, QString *message = nullptr);
// The same with the names as stored, for folders whose names may not be UTF-8.
bool listNameBytes(const QByteArray &folder, QList<QByteArray> *names, int *err = nullptr, QString *message = nullptr);

// "[Errno 13] Permission denied: 'path'"
QString osErrorText(int err, const QString &path);

// A path's bytes as text for messages: undecodable bytes show as \xNN.
QString shownPath(const QByteArray &path);

} // namespace fsops
