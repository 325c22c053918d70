#pragma once
// Cleaning operations of the disk-cleaning tool: temporary folders, the Recycle Bin
// (and, for the macOS build, the Trash and its cache and log folders).
// Every operation runs on a worker thread, touches no widget and answers
// (success, bytes freed). Bytes count only what was actually removed.

#include "modules/core/treeRemove.h"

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

// The cleaners' file-system helpers are the program's one link-safe remover.
namespace cleanfs = fsops;
