#pragma once
// Cleaning operations of the disk-cleaning tool: temporary folders, the Recycle Bin
// (and, for the macOS build, the Trash and its cache and log folders).
// Every operation runs on a worker thread, touches no widget and answers
// (success, bytes freed). Bytes count only what was actually removed.

#include <QString>
#include <QStringList>

#include <functional>

struct CleanResult {
    bool success = false;
    quint64 bytes = 0;
    bool operator==(const CleanResult &o) const { return success == o.success && bytes == o.bytes; }
};
using CleanFunc = std::function<CleanResult()>;

// Windows temporary folders (TEMP, TMP, LOCALAPPDATA\Temp, SystemRoot\Temp, SystemRoot\Prefetch),
// read through the platform's environment view. Never fails; success is always true.
CleanResult cleanTmpWin();
// The folders cleanTmpWin would clean, in order (existing ones, de-duplicated by resolved path).
QStringList tempDirsWin();
// Empties the Recycle Bin through the platform layer; false when the query or the emptying failed.
CleanResult cleanRecyleWin();

// Where the macOS cleaners look. system() describes the running system; tests hand a fake tree.
struct MacLayout {
    QString root = QStringLiteral("/");   // prefix of /private/tmp, /tmp, /Library and /Volumes
    QString home;                          // the user's home folder
    QString tmpDir;                        // TMPDIR, or the standard temporary folder
    uint uid = 0;
    QString chflags = QStringLiteral("chflags");     // found through PATH unless absolute
    QString osascript = QStringLiteral("osascript");
    static MacLayout system();
};
// Used only by the macOS build (MAC); they throw std::runtime_error where the caller must
// see the error (a candidate that cannot be listed, a script program that cannot start).
CleanResult cleanTmpMac(bool includeLogs = true, bool includeCaches = true);
CleanResult cleanTmpMac(const MacLayout &layout, bool includeLogs = true, bool includeCaches = true);
QStringList tempDirsMac(const MacLayout &layout, bool includeLogs = true, bool includeCaches = true);
CleanResult cleanTrashMac();
CleanResult cleanTrashMac(const MacLayout &layout);

// Python's repr of a list of texts, as log lines write it: ['a', 'b\\c'].
QString pyListRepr(const QStringList &items);

namespace cleanfs {

// What one removal took away.
struct Removal {
    quint64 bytes = 0;    // own sizes of the files and links removed; folders add nothing
    bool complete = true; // false when something stayed
    QString error;        // first error, empty when complete
};

enum class OnError { Stop, Continue };
// What a target is expected to be: Folder removes only a real folder (a link or a file stays),
// File removes only a non-folder, Any removes whatever is there.
enum class Kind { Any, Folder, File };

// Removes the entry `path` without following a link at its last component; links inside a tree
// are removed as links and never followed. A missing entry is no error.
Removal removeEntry(const QString &path, OnError mode, Kind kind = Kind::Any);
// The same for `rel` below `root`, where no component of `rel` may be a link.
Removal removeBelow(const QString &root, const QString &rel, OnError mode, Kind kind);
// What removeBelow would take away, measured without removing anything.
quint64 measureBelow(const QString &root, const QString &rel, Kind kind);

// Own size of an entry without following links: a file or link its own length,
// a folder the sum of what lies below it. Unreadable parts add nothing.
quint64 entrySize(const QString &path);

// Names directly inside `folder` (hidden ones included, in listing order). On failure returns
// false, fills `err` with the system's error number and `message` with a Python-style text.
bool listNames(const QString &folder, QStringList *names, int *err = nullptr, QString *message = nullptr);

// "[Errno 13] Permission denied: 'path'"
QString osErrorText(int err, const QString &path);

} // namespace cleanfs
