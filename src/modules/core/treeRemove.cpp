/*
 * Removes, measures and lists folder entries through open folder descriptors. The removers turn a
 * path into an open parent folder and a last name, and removeIn walks down from there, gathering
 * freed bytes and errors in one Removal. Measuring ends in sizeAt and listing in readNames. The
 * helpers that open or list report failure through errno, so they save it across their own close
 * calls and callers must read it before anything else can change it.
 */
#include "modules/core/treeRemove.h"

#include "modules/core/stop.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsops {

namespace {

// Owns one descriptor and closes it at the end of the scope; a negative value is a failed open
// with nothing to close. Copying is off because two owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() { if (fd >= 0) ::close(fd); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

QByteArray enc(const QString &s) { return QFile::encodeName(s); }

bool isDot(const char *n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// Names in the folder open at `fd` (the descriptor stays open); false with errno on failure.
bool readNames(int fd, QList<QByteArray> *out)
{
    // closedir closes the descriptor given to fdopendir, so a duplicate is used and the caller can
    // go on with `fd`. Both share one read position, hence the rewind before reading.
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
    // readdir returns null at the end and on failure alike; only an errno cleared before each call
    // tells the two apart.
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

// O_NOFOLLOW makes the open fail when the name is a link, even one that replaced a folder after
// the caller's fstatat.
int openDirAt(int dirfd, const char *name)
{
    return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Splits a path into its folder and last name; "" for the folder means the working folder.
void splitPath(const QByteArray &path, QByteArray *dir, QByteArray *name)
{
    QByteArray p = path;
    // "/a/b//" splits into "/a" and "b", a bare "x" into "." and "x". A lone "/" is kept and
    // leaves an empty name.
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    if (slash < 0) {
        *dir = QByteArray(".");
        *name = p;
    } else {
        *dir = slash == 0 ? QByteArray("/") : p.left(slash);
        *name = p.mid(slash + 1);
    }
}

// Adds up sizes by recursion, with one descriptor held open per level. Pipes, sockets and devices
// count 0, and a file with several hard links in the tree is counted once per name.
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
    const QString text = osErrorText(err, path);
    if (r.error.isEmpty())
        r.error = text;
    r.errors.append(text);
}

QString joinShown(const QString &shown, const QByteArray &name)
{
    return shown + QLatin1Char('/') + shownPath(name);
}

// Owner rights a folder needs for its entries to be listed and removed.
constexpr mode_t OWNER_ALL = S_IRUSR | S_IWUSR | S_IXUSR;

void removeIn(int dirfd, const QByteArray &name, const QString &shown, const RemoveOptions &o, Kind kind,
              Removal &r)
{
    // Quitting: what is left stays, reported as not removed.
    if (stopRequested()) {
        // Clearing `complete` ends the walk in Stop mode. In Continue mode the remaining entries
        // still come through here, and each returns at once; the text is added only when no error
        // came before it.
        r.complete = false;
        if (r.error.isEmpty()) {
            r.error = QStringLiteral("Stopped: the software is closing");
            r.errors.append(r.error);
        }
        return;
    }
    struct stat st;
    if (::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that vanished, perhaps removed by another process, is already in the wanted
        // state.
        if (errno != ENOENT)
            fail(r, errno, shown);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        if (kind == Kind::File) {
            fail(r, EISDIR, shown);
            return;
        }
        // The C library checks that the name is no link before it changes any rights.
        const mode_t mode = st.st_mode & 07777;
        // The rights must change before the open, which needs read permission. A folder with mode
        // 0500 gets 0700; one that has all three owner rights is not touched, and `unlocked` stays
        // false so nothing is put back later.
        const bool unlocked = o.unlock && (mode & OWNER_ALL) != OWNER_ALL &&
                              ::fchmodat(dirfd, name.constData(), mode | OWNER_ALL, AT_SYMLINK_NOFOLLOW) == 0;
        Fd sub(openDirAt(dirfd, name.constData()));
        if (sub.fd < 0) {
            const int err = errno;
            if (err != ENOENT) {
                // ModeBack does not exist yet at this point, so the old rights are restored by
                // name.
                if (unlocked)
                    ::fchmodat(dirfd, name.constData(), mode, AT_SYMLINK_NOFOLLOW);
                fail(r, err, shown);
            }
            return;
        }
        // A folder that stays keeps the rights it had: the unlocking was only for its removal.
        struct ModeBack {
            int fd;
            mode_t mode;
            bool armed;
            ~ModeBack()
            {
                // This runs before `sub` closes the descriptor, because `sub` was built first.
                // Working on the descriptor reaches the same folder even if it was renamed
                // meanwhile.
                if (armed)
                    ::fchmod(fd, mode);
            }
        } modeBack{sub.fd, mode, unlocked};
        // `complete` may already be false because of an earlier sibling, so the growth of the
        // error list shows whether something went wrong in this folder. The count is taken before
        // the listing so that a failed listing counts too.
        const qsizetype errorsBefore = r.errors.size();
        QList<QByteArray> names;
        if (!readNames(sub.fd, &names)) {
            fail(r, errno, shown);
            // In Continue mode the names read so far are still removed, while the error just
            // recorded keeps the folder itself.
            if (o.mode == OnError::Stop)
                return;
        }
        for (const QByteArray &n : names) {
            // The expected kind applies to the top entry only; below it files, links and folders
            // all go.
            removeIn(sub.fd, n, joinShown(shown, n), o, Kind::Any, r);
            if (!r.complete && o.mode == OnError::Stop)
                return;
        }
        // Something inside stayed: the folder cannot go, and that is no error of its own.
        if (r.errors.size() > errorsBefore)
            return;
        // This succeeds only on an empty folder, so an entry created after the listing makes it
        // fail and the folder stays.
        if (::unlinkat(dirfd, name.constData(), AT_REMOVEDIR) != 0) {
            if (errno != ENOENT)
                fail(r, errno, shown);
            return;
        }
        // From here `sub` refers to a deleted folder, whose rights no longer matter.
        modeBack.armed = false;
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
    // Counted after the unlink, so a file that could not be removed adds nothing.
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
        r.bytes += quint64(st.st_size);
}

// Opens the folder `rel` below `root`, refusing a link at any component of `rel`.
int openBelow(const QString &root, const QStringList &parts)
{
    // `root` itself may be a link; only the parts below it are opened with O_NOFOLLOW. Each step
    // closes the folder above, and the caller owns the descriptor returned.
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

// "a/./b//c" gives a, b, c. An empty `rel` gives no parts, which the callers take as nothing to
// do.
QStringList relParts(const QString &rel)
{
    return QDir::cleanPath(rel).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

QString shownPath(const QByteArray &path)
{
    // Valid UTF-8 runs decode as text; any other byte shows as \xNN.
    QString out;
    const auto *p = reinterpret_cast<const uchar *>(path.constData());
    const qsizetype n = path.size();
    qsizetype i = 0;
    while (i < n) {
        const uchar c = p[i];
        // The lead byte tells the length of the sequence; a stray continuation byte or an
        // impossible lead gives 0 and is escaped.
        int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k)
            ok = (p[i + k] & 0xC0) == 0x80;
        if (ok) {
            const QString part = QString::fromUtf8(path.constData() + i, len);
            // Overlong forms and encoded surrogates pass the bit test but decode to the
            // replacement character, so they are escaped as well. A name that really holds U+FFFD
            // is therefore shown as \xef\xbf\xbd.
            ok = !part.contains(QChar::ReplacementCharacter);
            if (ok) {
                out += part;
                i += len;
                continue;
            }
        }
        out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        // Only one byte is skipped, so valid text right after a bad byte is still decoded.
        ++i;
    }
    return out;
}

QString osErrorText(int err, const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QStringLiteral("[Errno %1] %2: '%3'").arg(err).arg(QString::fromLocal8Bit(std::strerror(err)), p);
}

Removal removeAt(int dirfd, const QByteArray &name, const QString &shown, const RemoveOptions &options)
{
    Removal r;
    removeIn(dirfd, name, shown, options, options.kind, r);
    return r;
}

Removal removeEntryBytes(const QByteArray &path, const RemoveOptions &options)
{
    Removal r;
    QByteArray dir, name;
    splitPath(path, &dir, &name);
    const QString shown = shownPath(path);
    // "." and ".." name no entry that can be unlinked from its parent, and "/" leaves an empty
    // name.
    if (name.isEmpty() || name == "." || name == ".." || name == "/") {
        fail(r, EINVAL, shown);
        return r;
    }
    Fd parent(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0) {
        // Without the parent folder the entry cannot exist either, so the result stays complete.
        if (errno != ENOENT)
            fail(r, errno, shown);
        return r;
    }
    removeIn(parent.fd, name, shown, options, options.kind, r);
    return r;
}

Removal removeEntry(const QString &path, const RemoveOptions &options)
{
    return removeEntryBytes(enc(path), options);
}

Removal removeEntry(const QString &path, OnError mode, Kind kind)
{
    RemoveOptions o;
    o.mode = mode;
    o.kind = kind;
    return removeEntry(path, o);
}

Removal removeBelow(const QString &root, const QString &rel, OnError mode, Kind kind)
{
    Removal r;
    QStringList parts = relParts(rel);
    if (parts.isEmpty())
        return r;
    const QString last = parts.takeLast();
    // With a single component `parts` is empty by now and `root` itself is the parent.
    Fd parent(openBelow(root, parts));
    const QString shown = QDir(root).filePath(rel);
    if (parent.fd < 0) {
        if (errno != ENOENT)
            fail(r, errno, shown);
        return r;
    }
    RemoveOptions o;
    o.mode = mode;
    o.kind = kind;
    removeIn(parent.fd, enc(last), shown, o, kind, r);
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
    // The same kind rules as in removeIn, so a target that would be refused measures 0.
    if ((kind == Kind::Folder && !dir) || (kind == Kind::File && dir))
        return 0;
    return sizeAt(parent.fd, last.constData());
}

bool removeTree(const QString &path, QString *error)
{
    RemoveOptions o;
    o.kind = Kind::Folder;
    const Removal r = removeEntry(path, o);
    if (!r.complete && error)
        *error = r.error;
    return r.complete;
}

quint64 entrySizeBytes(const QByteArray &path)
{
    QByteArray dir, name;
    splitPath(path, &dir, &name);
    Fd parent(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0)
        return 0;
    return sizeAt(parent.fd, name.constData());
}

quint64 entrySize(const QString &path) { return entrySizeBytes(enc(path)); }

bool listNameBytes(const QByteArray &folder, QList<QByteArray> *names, int *err, QString *message)
{
    Fd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd < 0 || !readNames(fd.fd, names)) {
        // Saved at once, since building the message below may change errno.
        const int e = errno;
        if (err)
            *err = e;
        if (message)
            *message = osErrorText(e, shownPath(folder));
        return false;
    }
    return true;
}

bool listNames(const QString &folder, QStringList *names, int *err, QString *message)
{
    // Collected apart first, so a listing that breaks off adds nothing to `names`; listNameBytes
    // leaves what it had read in its list.
    QList<QByteArray> raw;
    if (!listNameBytes(enc(folder), &raw, err, message))
        return false;
    for (const QByteArray &n : raw)
        names->append(QFile::decodeName(n));
    return true;
}

} // namespace fsops
