#include "modules/clean/clean.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/stop.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// File-system helpers. All work relative to an open folder descriptor and never follow a link
// below the folder being cleaned, so nothing outside it can be reached by a link planted inside.

namespace cleanfs {

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() { if (fd >= 0) ::close(fd); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

QByteArray enc(const QString &s) { return QFile::encodeName(s); }
QString dec(const char *s) { return QFile::decodeName(s); }

bool isDot(const char *n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// Names in the folder open at `fd` (the descriptor stays open); false with errno on failure.
bool readNames(int fd, QList<QByteArray> *out)
{
    const int dupFd = ::dup(fd);
    if (dupFd < 0)
        return false;
    DIR *d = ::fdopendir(dupFd);
    if (!d) {
        const int e = errno;
        ::close(dupFd);
        errno = e;
        return false;
    }
    ::rewinddir(d);
    errno = 0;
    while (dirent *ent = ::readdir(d)) {
        if (!isDot(ent->d_name))
            out->append(QByteArray(ent->d_name));
        errno = 0;
    }
    const int e = errno;
    ::closedir(d);
    errno = e;
    return e == 0;
}

int openDirAt(int dirfd, const char *name)
{
    return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

quint64 sizeAt(int dirfd, const char *name)
{
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode))
        return (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ? quint64(st.st_size) : 0;
    Fd sub(openDirAt(dirfd, name));
    if (sub.fd < 0)
        return 0;
    QList<QByteArray> names;
    readNames(sub.fd, &names);   // a listing that breaks off keeps what it read
    quint64 sum = 0;
    for (const QByteArray &n : names)
        sum += sizeAt(sub.fd, n.constData());
    return sum;
}

void fail(Removal &r, int err, const QString &path)
{
    r.complete = false;
    if (r.error.isEmpty())
        r.error = osErrorText(err, path);
}

// Removes `name` in the folder open at `dirfd`. `shown` is the path used in error texts.
void removeAt(int dirfd, const QByteArray &name, const QString &shown, OnError mode, Kind kind, Removal &r)
{
    // Quitting: what is left stays, reported as not removed.
    if (stopRequested()) {
        r.complete = false;
        if (r.error.isEmpty())
            r.error = QStringLiteral("Stopped: the software is closing");
        return;
    }
    struct stat st;
    if (::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            fail(r, errno, shown);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        if (kind == Kind::File) {
            fail(r, EISDIR, shown);
            return;
        }
        Fd sub(openDirAt(dirfd, name.constData()));
        if (sub.fd < 0) {
            if (errno != ENOENT)
                fail(r, errno, shown);
            return;
        }
        QList<QByteArray> names;
        if (!readNames(sub.fd, &names)) {
            fail(r, errno, shown);
            if (mode == OnError::Stop)
                return;
        }
        for (const QByteArray &n : names) {
            removeAt(sub.fd, n, shown + QLatin1Char('/') + dec(n.constData()), mode, Kind::Any, r);
            if (!r.complete && mode == OnError::Stop)
                return;
        }
        if (::unlinkat(dirfd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            fail(r, errno, shown);
        return;
    }
    if (kind == Kind::Folder) {
        // A link or a file where a folder was expected is left alone.
        fail(r, ENOTDIR, shown);
        return;
    }
    if (::unlinkat(dirfd, name.constData(), 0) != 0) {
        if (errno != ENOENT)
            fail(r, errno, shown);
        return;
    }
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
        r.bytes += quint64(st.st_size);
}

// Opens the folder `rel` below `root`, refusing a link at any component of `rel`.
int openBelow(const QString &root, const QStringList &parts)
{
    int fd = ::open(enc(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QString &p : parts) {
        if (fd < 0)
            return -1;
        const int next = openDirAt(fd, enc(p).constData());
        const int e = errno;
        ::close(fd);
        errno = e;
        fd = next;
    }
    return fd;
}

QStringList relParts(const QString &rel)
{
    return QDir::cleanPath(rel).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

QString osErrorText(int err, const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QStringLiteral("[Errno %1] %2: '%3'").arg(err).arg(QString::fromLocal8Bit(std::strerror(err)), p);
}

Removal removeEntry(const QString &path, OnError mode, Kind kind)
{
    Removal r;
    const QFileInfo fi(path);
    Fd parent(::open(enc(fi.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0) {
        if (errno != ENOENT)
            fail(r, errno, path);
        return r;
    }
    removeAt(parent.fd, enc(fi.fileName()), path, mode, kind, r);
    return r;
}

Removal removeBelow(const QString &root, const QString &rel, OnError mode, Kind kind)
{
    Removal r;
    QStringList parts = relParts(rel);
    if (parts.isEmpty())
        return r;
    const QString last = parts.takeLast();
    Fd parent(openBelow(root, parts));
    const QString shown = QDir(root).filePath(rel);
    if (parent.fd < 0) {
        if (errno != ENOENT)
            fail(r, errno, shown);
        return r;
    }
    removeAt(parent.fd, enc(last), shown, mode, kind, r);
    return r;
}

quint64 measureBelow(const QString &root, const QString &rel, Kind kind)
{
    QStringList parts = relParts(rel);
    if (parts.isEmpty())
        return 0;
    const QByteArray last = enc(parts.takeLast());
    Fd parent(openBelow(root, parts));
    if (parent.fd < 0)
        return 0;
    struct stat st;
    if (::fstatat(parent.fd, last.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    const bool dir = S_ISDIR(st.st_mode);
    if ((kind == Kind::Folder && !dir) || (kind == Kind::File && dir))
        return 0;
    return sizeAt(parent.fd, last.constData());
}

quint64 entrySize(const QString &path)
{
    const QFileInfo fi(path);
    Fd parent(::open(enc(fi.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0)
        return 0;
    return sizeAt(parent.fd, enc(fi.fileName()).constData());
}

bool listNames(const QString &folder, QStringList *names, int *err, QString *message)
{
    Fd fd(::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QList<QByteArray> raw;
    if (fd.fd < 0 || !readNames(fd.fd, &raw)) {
        const int e = errno;
        if (err)
            *err = e;
        if (message)
            *message = osErrorText(e, folder);
        return false;
    }
    for (const QByteArray &n : raw)
        names->append(dec(n.constData()));
    return true;
}

} // namespace cleanfs

using namespace cleanfs;

QString pyListRepr(const QStringList &items)
{
    QStringList parts;
    for (QString s : items) {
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

QString resolvedKey(const QString &path)
{
    const QFileInfo fi(path);
    QString key = fi.canonicalFilePath();
    if (key.isEmpty())
        key = QDir::cleanPath(fi.absoluteFilePath());
    return key;
}

} // namespace

QStringList tempDirsWin()
{
    QStringList candidates;
    for (const char *var : {"TEMP", "TMP"}) {
        const QString v = envValue(QString::fromLatin1(var));
        if (!v.isEmpty())
            candidates << normalised(v);
    }
    const QString local = envValue(QStringLiteral("LOCALAPPDATA"));
    if (!local.isEmpty())
        candidates << normalised(QDir(local).filePath(QStringLiteral("Temp")));
    QString systemRoot = envValue(QStringLiteral("SystemRoot"));
    if (systemRoot.isEmpty())
        systemRoot = QStringLiteral("C:\\Windows");
    candidates << normalised(QDir(systemRoot).filePath(QStringLiteral("Temp")))
               << normalised(QDir(systemRoot).filePath(QStringLiteral("Prefetch")));

    // Keys compare as Windows paths do: letter case ignored.
    QSet<QString> taken;
    QStringList dirs;
    for (const QString &c : candidates) {
        const QString key = resolvedKey(c).toCaseFolded();
        if (taken.contains(key))
            continue;
        if (!QFileInfo::exists(c))
            continue;   // a missing candidate does not take its key
        taken.insert(key);
        dirs << c;
    }
    return dirs;
}

CleanResult cleanTmpWin()
{
    const QStringList dirs = tempDirsWin();
    logInfo(QStringLiteral("Identified temp directories: ") + pyListRepr(dirs));
    quint64 total = 0;
    for (const QString &dir : dirs) {
        QStringList names;
        if (!listNames(dir, &names))
            continue;
        for (const QString &n : names)
            total += removeEntry(QDir(dir).filePath(n), OnError::Stop).bytes;
    }
    return {true, total};
}

// ---------------------------------------------------------------------------------------------
// Recycle Bin

CleanResult cleanRecyleWin()
{
    const RecycleBinInfo before = platform().queryRecycleBin();
    if (!before.ok)
        return {false, 0};
    if (platform().emptyRecycleBin())
        return {true, quint64(before.bytes)};
    // Part of it may have gone; count only that.
    const RecycleBinInfo after = platform().queryRecycleBin();
    const quint64 gone = (after.ok && after.bytes < before.bytes) ? quint64(before.bytes - after.bytes) : 0;
    return {false, gone};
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
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(l.chflags, {QStringLiteral("-R"), QStringLiteral("nouchg"), path});
    if (!p.waitForStarted()) {
        logError(QStringLiteral("Error unlocking ") + path + QStringLiteral(": ") + osErrorText(ENOENT, l.chflags));
        return;
    }
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        logError(QStringLiteral("Error unlocking ") + path + QStringLiteral(": Command '") + l.chflags
                 + QStringLiteral(" -R nouchg ") + path + QStringLiteral("' timed out after 10 seconds"));
    }
}

} // namespace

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
        const QString key = resolvedKey(c);
        if (taken.contains(key))
            continue;
        taken.insert(key);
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
            if (err == EACCES || err == EPERM)
                continue;
            throw std::runtime_error(message.toStdString());
        }
        for (const QString &n : names) {
            const QString path = QDir(dir).filePath(n);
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

CleanResult cleanTrashMac(const MacLayout &l)
{
    const QStringList locations = trashPathsMac(l);
    logInfo(QStringLiteral("Found %1 Trash locations: ").arg(locations.size()) + pyListRepr(locations));
    const quint64 before = trashSizeMac(locations);
    logInfo(QStringLiteral("Total size of Trash before cleaning: ") + formatBytes(qint64(before)));
    logInfo(QStringLiteral("Attempting to empty Trash using AppleScript..."));

    QProcess script;
    script.setStandardInputFile(QProcess::nullDevice());
    script.start(l.osascript, {QStringLiteral("-e"), QStringLiteral("tell application \"Finder\" to empty trash")});
    if (!script.waitForStarted())
        throw std::runtime_error(osErrorText(ENOENT, l.osascript).toStdString());
    script.waitForFinished(-1);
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
    return {true, before > after ? before - after : 0};
}
