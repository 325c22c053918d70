/*
 * Empties the Windows temporary folders, the Recycle Bin and, for macOS, the temporary, cache and
 * log folders and the Trash, adding up the bytes that went. Each cleaner first gathers its folders
 * and then removes the entries inside them, so the folders themselves stay. On Windows the
 * candidates come from environment variables and pass a refusal test that protects the home folder
 * and the program's own data; on macOS they come from a MacLayout, which lets a caller point the
 * same code at another tree. Entries that resist removal are logged and passed over. The Trash is
 * first left to Finder and is deleted by hand when that fails.
 */
#include "modules/clean/clean.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/stop.h"
#include "modules/core/profile.h"
#include "platform/platform.h"
#include "products.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


using namespace cleanfs;

// The quoting follows Python: a'b is written "a'b", while a text with both kinds of quote stays in
// single quotes with the inner single one escaped, so a'b"c becomes 'a\'b"c'.
QString pyListRepr(const QStringList &items)
{
    QStringList parts;
    for (QString s : items) {
        // Backslashes are doubled before quotes are escaped; the other way round, the backslash
        // put before a quote would itself be doubled.
        s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        if (s.contains(QLatin1Char('\'')) && !s.contains(QLatin1Char('"'))) {
            parts << QLatin1Char('"') + s + QLatin1Char('"');
        } else {
            s.replace(QLatin1Char('\''), QStringLiteral("\\'"));
            parts << QLatin1Char('\'') + s + QLatin1Char('\'');
        }
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// ---------------------------------------------------------------------------------------------
// Windows temporary folders

namespace {

QString envValue(const QString &name)
{
    return platform().env(name);
}

QString normalised(const QString &path)
{
    return QDir::cleanPath(path);
}

// Identity of a folder for de-duplication: links are resolved, so two spellings of one folder give
// one key. The canonical path is empty for something that does not exist, hence the fall-back to
// the cleaned absolute path.
QString resolvedKey(const QString &path)
{
    const QFileInfo fi(path);
    QString key = fi.canonicalFilePath();
    if (key.isEmpty())
        key = QDir::cleanPath(fi.absoluteFilePath());
    return key;
}

bool holdsOrIs(const QString &folder, const QString &path)
{
    // The added slash makes the prefix end at a folder boundary: /a/tmp holds /a/tmp/x but not
    // /a/tmpfiles.
    return !path.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

// The fall-back does not make a relative path absolute; refusal() tests for an absolute path
// before each call.
QString canonicalOr(const QString &path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(path) : c;
}

// Why a temporary folder must not be emptied, or "" when it may be.
QString refusal(const QString &candidate)
{
    // This test comes first because resolving a relative path would tie it to the working folder,
    // and the later tests would then judge some other place.
    if (!QDir::isAbsolutePath(candidate))
        return QStringLiteral("it is a relative path");
    const QString c = canonicalOr(candidate);
    if (QDir(c).isRoot() || c == QLatin1String("/"))
        return QStringLiteral("it is the file-system root");
    // Both spellings of the home folder are checked, Qt's own and the one the platform's
    // environment gives, as they may differ.
    QStringList homes{QDir::homePath(), envValue(QStringLiteral("USERPROFILE"))};
    for (const QString &h : homes) {
        if (h.isEmpty() || !QDir::isAbsolutePath(h))
            continue;
        const QString home = canonicalOr(h);
        // holdsOrIs() is also true for equal paths, so equality is tested first to log the more
        // exact reason.
        if (c == home)
            return QStringLiteral("it is the home folder");
        if (holdsOrIs(c, home))
            return QStringLiteral("it holds the home folder");
    }
    QStringList own;
    // The application and profile objects are asked only once they exist, so the refusal test also
    // works before they are set up.
    if (hasApp())
        own << APP().profilePath() << APP().thumbnailPath() << APP().logPath() << APP().outputPath();
    if (hasProfile())
        own << PROFILE().text(QStringLiteral("outputPath"));
    for (const QString &o : own) {
        // The direction matters: with an output folder /data/tmp/out, the candidate /data/tmp is
        // refused, because emptying it would take the output along.
        if (!o.isEmpty() && QDir::isAbsolutePath(o) && holdsOrIs(c, canonicalOr(o)))
            return QStringLiteral("it holds the program's data or output folder");
    }
    return QString();
}

// Result of one collection pass. The folders keep the spelling of the candidate rather than the
// resolved key, so log lines show the path as it was configured.
struct TempDirs {
    QStringList dirs;
    QStringList refused;   // log lines
};

// Builds the candidates in a fixed order, then drops relative, repeated, missing and refused ones.
// With TEMP and TMP both /t/Temp and LOCALAPPDATA /t, the three candidates share one key and a
// single folder comes out.
TempDirs collectTempDirsWin()
{
    // Each candidate with whether a variable named it.
    QList<QPair<QString, bool>> candidates;
    for (const char *var : {"TEMP", "TMP"}) {
        const QString v = envValue(QString::fromLatin1(var));
        if (!v.isEmpty())
            candidates.append({normalised(v), true});
    }
    const QString local = envValue(QStringLiteral("LOCALAPPDATA"));
    if (!local.isEmpty())
        candidates.append({normalised(QDir(local).filePath(QStringLiteral("Temp"))), true});
    QString systemRoot = envValue(QStringLiteral("SystemRoot"));
    // Remembered before the default is filled in, because it later decides whether skipping a
    // relative path is worth a log line.
    const bool systemRootSet = !systemRoot.isEmpty();
    if (!systemRootSet)
        systemRoot = QStringLiteral("C:\\Windows");
    candidates.append({normalised(QDir(systemRoot).filePath(QStringLiteral("Temp"))), systemRootSet});
    candidates.append({normalised(QDir(systemRoot).filePath(QStringLiteral("Prefetch"))), systemRootSet});

    // Keys compare as Windows paths do: letter case ignored.
    QSet<QString> taken;
    TempDirs out;
    for (const auto &[c, named] : std::as_const(candidates)) {
        if (!QDir::isAbsolutePath(c)) {
            // Taken relative to the working folder it would name some other folder. Windows' own
            // default, used when no variable names the system's folder, is no path on this
            // system: it is passed over without a word.
            if (named)
                out.refused << QStringLiteral("Skipped temp directory ") + c + QStringLiteral(": ") + refusal(c);
            continue;
        }
        const QString key = resolvedKey(c).toCaseFolded();
        if (taken.contains(key))
            continue;
        if (!QFileInfo::exists(c))
            continue;   // a missing candidate does not take its key
        // The key is taken before the refusal test, so a refused folder named by several variables
        // is logged once.
        taken.insert(key);
        const QString why = refusal(c);
        if (!why.isEmpty()) {
            out.refused << QStringLiteral("Skipped temp directory ") + c + QStringLiteral(": ") + why;
            continue;
        }
        out.dirs << c;
    }
    return out;
}

} // namespace

// The refusal lines are dropped here; cleanTmpWin() is the one that logs them.
QStringList tempDirsWin()
{
    return collectTempDirsWin().dirs;
}

CleanResult cleanTmpWin()
{
    const TempDirs found = collectTempDirsWin();
    for (const QString &line : found.refused)
        logWarning(line);
    logInfo(QStringLiteral("Identified temp directories: ") + pyListRepr(found.dirs));
    // What cannot be listed or removed stays and is logged; the target itself never fails
    // for it (a folder only administrators may read is a normal part of the list).
    quint64 total = 0;
    RemoveOptions o;
    o.mode = OnError::Stop;
    o.unlock = true;   // folders left unreadable or read-only by their programs can still go
    for (const QString &dir : found.dirs) {
        // Names are kept as raw bytes for the removal, so an entry whose name does not decode
        // cleanly to text is still addressed exactly.
        const QByteArray folder = QFile::encodeName(dir);
        QList<QByteArray> names;
        int err = 0;
        QString message;
        if (!listNameBytes(folder, &names, &err, &message)) {
            if (err != ENOENT && err != ENOTDIR)   // nothing to clean where no folder is
                logWarning(QStringLiteral("Error accessing ") + dir + QStringLiteral(": ") + message);
            continue;
        }
        // Removal works by name relative to this open folder, so the folder's path is not looked
        // up again for each entry. O_DIRECTORY makes the open fail on anything but a folder, and
        // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            logWarning(QStringLiteral("Error accessing ") + dir + QStringLiteral(": ") + osErrorText(errno, dir));
            continue;
        }
        for (const QByteArray &n : names) {
            const QString shown = shownPath(folder + '/' + n);
            const Removal r = removeAt(fd, n, shown, o);
            total += r.bytes;   // what went, also when part of a tree stayed
            if (!r.complete)
                logWarning(QStringLiteral("Error deleting ") + shown + QStringLiteral(": ") + r.error);
        }
        ::close(fd);
    }
    return {true, total};
}

// ---------------------------------------------------------------------------------------------
// Recycle Bin

CleanResult cleanRecyleWin()
{
    // A failed query ends the operation before anything is emptied.
    const RecycleBinInfo before = platform().queryRecycleBin();
    if (!before.ok)
        return {false, 0};
    // The figure is what actually went, counted as it went: folders that could not be
    // measured beforehand still count, and what stayed does not.
    qint64 freed = 0;
    const bool ok = platform().emptyRecycleBin(nullptr, &freed);
    // The count is signed; a negative value cast straight to quint64 would turn into an enormous
    // figure, -1 into 18446744073709551615.
    return {ok, quint64(std::max<qint64>(freed, 0))};
}

// ---------------------------------------------------------------------------------------------
// macOS: temporary, cache and log folders, and the Trash

MacLayout MacLayout::system()
{
    MacLayout l;
    l.home = QDir::homePath();
    l.tmpDir = qEnvironmentVariable("TMPDIR");
    if (l.tmpDir.isEmpty())
        l.tmpDir = QDir::tempPath();
    // The user id names this user's folder inside each volume's .Trashes.
    l.uid = ::getuid();
    return l;
}

namespace {

const QStringList &macProtected()
{
    static const QStringList names = {
        QStringLiteral("com.apple.systempreferences"), QStringLiteral("com.apple.Safari"),
        QStringLiteral("com.apple.iCloud"), QStringLiteral("FamilyCircle"),
        QStringLiteral("com.apple.dock.launchpad"), QStringLiteral("CloudKit")};
    return names;
}

// Whole path components are compared, with letter case: an entry named com.apple.Safari is
// protected, com.apple.Safari.old is not. The folders above the entry count as well.
bool isProtectedMac(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &p : parts)
        if (macProtected().contains(p))
            return true;
    return false;
}

// Clears the user-immutable flag below `path`; the exit status is not relied on.
void unlockMac(const MacLayout &l, const QString &path)
{
    // The flag has to go first, since macOS refuses to delete a file marked user-immutable, even
    // for its owner. All three streams go to the null device, so the program cannot wait for input
    // and its messages are dropped.
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(l.chflags, {QStringLiteral("-R"), QStringLiteral("nouchg"), path});
    if (!p.waitForStarted()) {
        logError(QStringLiteral("Error unlocking ") + path + QStringLiteral(": ") + osErrorText(ENOENT, l.chflags));
        return;
    }
    // A tree that takes more than 10 seconds is given up. The second wait collects the killed
    // process before the QProcess object is destroyed. The caller then tries the removal anyway.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        logError(QStringLiteral("Error unlocking ") + path + QStringLiteral(": Command '") + l.chflags
                 + QStringLiteral(" -R nouchg ") + path + QStringLiteral("' timed out after 10 seconds"));
    }
}

} // namespace

// Unlike the Windows list, this one keeps folders that do not exist; cleanTmpMac() skips them.
QStringList tempDirsMac(const MacLayout &l, bool includeLogs, bool includeCaches)
{
    const QDir root(l.root);
    const QDir home(l.home);
    const QStringList candidates = {
        root.filePath(QStringLiteral("private/tmp")),
        root.filePath(QStringLiteral("tmp")),
        l.tmpDir,
        home.filePath(QStringLiteral("Library/Caches")),
        root.filePath(QStringLiteral("Library/Caches")),
        home.filePath(QStringLiteral("Library/Logs")),
        root.filePath(QStringLiteral("Library/Logs")),
        home.filePath(QStringLiteral(".cache")),
    };
    QSet<QString> taken;
    QStringList dirs;
    for (const QString &c : candidates) {
        if (c.isEmpty())
            continue;
        // On macOS /tmp is a link to /private/tmp, so both give one key and the first spelling is
        // kept.
        const QString key = resolvedKey(c);
        if (taken.contains(key))
            continue;
        taken.insert(key);
        // The filters look at the whole path text, so a TMPDIR with "Logs" or "Caches" anywhere in
        // it is left out too when that group is switched off.
        if (!includeLogs && c.contains(QStringLiteral("Logs")))
            continue;
        if (!includeCaches && c.contains(QStringLiteral("Caches")))
            continue;
        dirs << c;
    }
    return dirs;
}

CleanResult cleanTmpMac(bool includeLogs, bool includeCaches)
{
    return cleanTmpMac(MacLayout::system(), includeLogs, includeCaches);
}

CleanResult cleanTmpMac(const MacLayout &l, bool includeLogs, bool includeCaches)
{
    quint64 total = 0;
    for (const QString &dir : tempDirsMac(l, includeLogs, includeCaches)) {
        if (!QFileInfo(dir).exists())
            continue;
        QStringList names;
        int err = 0;
        QString message;
        if (!listNames(dir, &names, &err, &message)) {
            // Folders the user may not read are normal here and are passed over silently. Another
            // listing error leaves the function as an exception; what was removed up to then stays
            // removed.
            if (err == EACCES || err == EPERM)
                continue;
            throw std::runtime_error(message.toStdString());
        }
        for (const QString &n : names) {
            const QString path = QDir(dir).filePath(n);
            // Tested before unlocking, so a protected entry keeps its flags as well as its
            // contents.
            if (isProtectedMac(path))
                continue;
            unlockMac(l, path);
            const Removal r = removeEntry(path, OnError::Stop);
            if (!r.complete)
                logError(QStringLiteral("Error deleting ") + path + QStringLiteral(": ") + r.error);
            total += r.bytes;   // what went, also when the tree stayed in part
        }
    }
    return {true, total};
}

namespace {

// Lists the Trash folders that exist: the one in the home folder and one per mounted volume, such
// as /Volumes/Disk/.Trashes/501 for user id 501. Failing to list the volumes throws, which ends
// the cleaning before anything is deleted.
QStringList trashPathsMac(const MacLayout &l)
{
    QStringList paths;
    const QString main = QDir(l.home).filePath(QStringLiteral(".Trash"));
    if (QFileInfo::exists(main))
        paths << main;
    const QString volumes = QDir(l.root).filePath(QStringLiteral("Volumes"));
    if (QFileInfo::exists(volumes)) {
        QStringList names;
        QString message;
        if (!listNames(volumes, &names, nullptr, &message))
            throw std::runtime_error(message.toStdString());
        for (const QString &n : names) {
            const QString p = QDir(volumes).filePath(n + QStringLiteral("/.Trashes/") + QString::number(l.uid));
            if (QFileInfo::exists(p))
                paths << p;
        }
    }
    return paths;
}

// Calls `each` with every entry at the top of the existing `locations`. A location that cannot
// be listed is logged as `listError`, the location, ": " and the reason, and passed over.
void forEachTrashEntry(const QStringList &locations, const QString &listError,
                       const std::function<void(const QString &)> &each)
{
    for (const QString &loc : locations) {
        if (!QFileInfo::exists(loc))
            continue;
        QStringList names;
        QString message;
        if (!listNames(loc, &names, nullptr, &message)) {
            logError(listError + loc + QStringLiteral(": ") + message);
            continue;
        }
        for (const QString &n : names)
            each(QDir(loc).filePath(n));
    }
}

quint64 trashSizeMac(const QStringList &locations)
{
    quint64 total = 0;
    forEachTrashEntry(locations, QStringLiteral("Error calculating size of "), [&total](const QString &child) {
        struct stat st;
        // lstat looks at the entry itself, so a link with a missing target still counts as an
        // entry. One that cannot be examined is logged and adds nothing, and the walk goes on.
        if (::lstat(QFile::encodeName(child).constData(), &st) != 0) {
            logError(QStringLiteral("Error accessing ") + child + QStringLiteral(": ") + osErrorText(errno, child));
            return;
        }
        total += entrySize(child);
    });
    return total;
}

} // namespace

CleanResult cleanTrashMac()
{
    return cleanTrashMac(MacLayout::system());
}

// Finder is asked first. When its script ends with an error, the entries are deleted one by one
// and the Trash is measured again. A failed entry in that second way is logged and does not change
// the success value.
CleanResult cleanTrashMac(const MacLayout &l)
{
    const QStringList locations = trashPathsMac(l);
    logInfo(QStringLiteral("Found %1 Trash locations: ").arg(locations.size()) + pyListRepr(locations));
    // Measured beforehand because the script reports no size; when it succeeds, this figure is the
    // answer.
    const quint64 before = trashSizeMac(locations);
    logInfo(QStringLiteral("Total size of Trash before cleaning: ") + formatBytes(qint64(before)));
    logInfo(QStringLiteral("Attempting to empty Trash using AppleScript..."));

    QProcess script;
    script.setStandardInputFile(QProcess::nullDevice());
    script.start(l.osascript, {QStringLiteral("-e"), QStringLiteral("tell application \"Finder\" to empty trash")});
    if (!script.waitForStarted())
        throw std::runtime_error(osErrorText(ENOENT, l.osascript).toStdString());
    // There is no time limit, as emptying a large Trash can take long; the worker thread waits
    // here until the script ends.
    script.waitForFinished(-1);
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0)
        return {true, before};

    logWarning(QStringLiteral("Empty trash on mac using osascript error: ")
               + QString::fromUtf8(script.readAllStandardError()).trimmed());
    logInfo(QStringLiteral("Falling back to manual deletion of Trash contents..."));
    forEachTrashEntry(locations, QStringLiteral("Error accessing "), [](const QString &child) {
        const Removal r = removeEntry(child, OnError::Stop);
        if (!r.complete)
            logError(QStringLiteral("Error removing ") + child + QStringLiteral(": ") + r.error);
    });
    const quint64 after = trashSizeMac(locations);
    // With 300 bytes before and 100 after, 200 are reported. Files put into the Trash meanwhile
    // can make the second figure larger, and the unsigned difference would then wrap around, so 0
    // is given.
    return {true, before > after ? before - after : 0};
}
