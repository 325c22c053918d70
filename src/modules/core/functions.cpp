/*
 * Supplies helpers for the rest of the program: where bundled tools lie, splitting of paths,
 * output names not yet taken, small file operations, and text and number conversions that follow
 * Python's rules. Tool paths are built on the program folder, which can be overridden under its
 * own mutex. Picking an output name normalizes the path, tests candidates against both the disk
 * and a process-wide set of reservations, and hands the chosen one to the innermost scope of the
 * calling thread, which releases it later. File helpers log a failure and return a plain value,
 * while the parsers of times and page ranges throw ValueError on bad text.
 */
#include "modules/core/functions.h"

#include "modules/core/log.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

#include <xxhash.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- Environment --------------------------------------------------------------------------

bool WIN11() { return platform().isWindows11(); }

// USERPROFILE wins when it is set. Otherwise HOMEDRIVE and HOMEPATH are joined, and a missing
// HOMEPATH gives "~" whatever the drive says.
QString USERPATH()
{
    const Platform &p = platform();
    QString home = p.env(QStringLiteral("USERPROFILE"));
    if (!home.isEmpty())
        return home;
    const QString path = p.env(QStringLiteral("HOMEPATH"));
    if (path.isEmpty())
        return QStringLiteral("~");
    return p.env(QStringLiteral("HOMEDRIVE")) + path;
}

QString PROFILEPATH() { return platform().env(QStringLiteral("LOCALAPPDATA")); }

namespace {
// Guards g_dirOverride, which may be read on one thread while another sets it.
QMutex g_dirMutex;
// Absolute path, or empty for no override; programDir() then falls back to the executable's
// folder.
QString g_dirOverride;

QString exeDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Before the application object exists Qt cannot give the folder, so it is taken from the
    // kernel's link to the running executable.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

// Builds the path only; whether the tool exists there is not tested, so a caller finds out when it
// starts it.
QString plugin(const char *rel) { return programDir() + QStringLiteral("/plugins/") + QLatin1String(rel); }
} // namespace

QString programDir()
{
    {
        // The inner block ends the lock before exeDir() runs, which needs no shared state.
        QMutexLocker lock(&g_dirMutex);
        if (!g_dirOverride.isEmpty())
            return g_dirOverride;
    }
    return exeDir();
}

void setProgramDir(const QString &dir)
{
    QMutexLocker lock(&g_dirMutex);
    // Made absolute now, so a later change of the working directory does not move the plugins. An
    // empty dir takes the override away again.
    g_dirOverride = dir.isEmpty() ? QString() : QFileInfo(dir).absoluteFilePath();
}

QString FFMPEG() { return plugin("ffmpeg/ffmpeg"); }
QString FFPROBE() { return plugin("ffmpeg/ffprobe"); }
QString BOOK_CONVERT() { return plugin("book/ebook-convert"); }
QString BOOK_META() { return plugin("book/ebook-meta"); }
QString PDFINFO() { return plugin("poppler/pdfinfo"); }
QString PDFTOPPM() { return plugin("poppler/pdftoppm"); }
QString QPDF() { return plugin("qpdf/qpdf"); }
QString QPDF_PATH() { return QPDF(); }
QString EXIFTOOL() { return plugin("exiftool/exiftool"); }
QString MAGICK() { return plugin("magick"); }

QString tr(const QString &text) { return text; }
QString tr(const char *text) { return QString::fromUtf8(text); }

QString doc_path()
{
    // A missing registry value is logged and gives an empty string, so a caller must be ready for
    // no folder at all.
    const std::optional<RegValue> v = platform().regGetValue(RegPaths::shellFolders, RegPaths::personal);
    if (!v) {
        logError(QStringLiteral("ERR: get doc path from registey: [WinError 2] The system cannot find the file specified"));
        return QString();
    }
    return v->toString();
}

// ---- Names of paths -------------------------------------------------------------------------

QString normPath(const QString &path)
{
    // An empty path stays empty, while "./" comes out as ".", so the two remain distinguishable.
    if (path.isEmpty())
        return path;
    const bool absolute = path.startsWith(QLatin1Char('/'));
    QStringList parts;
    // Empty parts and "." are dropped: "/a//./b/" becomes "/a/b". A ".." is kept, since removing
    // it by text alone could lead elsewhere when the part before it is a symbolic link.
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            parts << part;
    QString out = parts.join(QLatin1Char('/'));
    if (absolute)
        out.prepend(QLatin1Char('/'));
    if (out.isEmpty())
        out = QStringLiteral(".");
    return out;
}

QString pathName(const QString &path)
{
    const QString p = normPath(path);
    if (p == QLatin1String("/") || p == QLatin1String("."))
        return QString();
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString pathParent(const QString &path)
{
    const QString p = normPath(path);
    const qsizetype i = p.lastIndexOf(QLatin1Char('/'));
    // A bare name has an empty parent, not ".", which lets joinName() keep relative names as they
    // were written.
    if (i < 0)
        return QString();
    // The only slash is the leading one: the parent of "/a" is "/", and so is that of "/" itself.
    if (i == 0)
        return QStringLiteral("/");
    return p.left(i);
}

static qsizetype suffixDot(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at the start or the end begins no suffix: ".profile" and "name." have none. In
    // "a.tar.gz" the last dot counts, so the suffix is ".gz".
    if (dot <= 0 || dot == name.size() - 1)
        return -1;
    return dot;
}

QString pathStem(const QString &path)
{
    const QString name = pathName(path);
    const qsizetype dot = suffixDot(name);
    // Cut at the same dot as pathSuffix(), so stem and suffix joined always give the name back.
    return dot < 0 ? name : name.left(dot);
}

QString pathSuffix(const QString &path)
{
    const QString name = pathName(path);
    const qsizetype dot = suffixDot(name);
    return dot < 0 ? QString() : name.mid(dot);
}

// ---- Output names ---------------------------------------------------------------------------

namespace {
// Guards g_reserved. It is not recursive, so no function that takes it may be called while it is
// held.
QMutex g_nameMutex;
// Names handed out but perhaps not yet on disk, as reserveKey() forms them. An entry stays until
// it is released.
QSet<QString> g_reserved;
// The innermost scope of this thread, or null; names picked without a scope must be released by
// hand.
thread_local UniqueNameScope *t_scope = nullptr;

// Relative and absolute spellings of one file share a key. The key depends on the working
// directory, so that must not change between reserving a relative name and releasing it.
QString reserveKey(const QString &path) { return QFileInfo(path).absoluteFilePath(); }

bool entryExists(const QString &path)
{
    struct stat st;
    // lstat, not stat: a link whose target is missing still occupies the name.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString joinName(const QString &dir, const QString &name)
{
    if (dir.isEmpty())
        return name;
    // Spares a second slash when the folder is "/".
    if (dir.endsWith(QLatin1Char('/')))
        return dir + name;
    return dir + QLatin1Char('/') + name;
}

// Picks and reserves the first free name; numbered(n) forms the candidate for counter n.
template <typename Numbered>
QString pickName(const QString &wanted, Numbered numbered)
{
    // Held over both the test and the insertion; otherwise two threads could find the same name
    // free and both take it.
    QMutexLocker lock(&g_nameMutex);
    auto freeName = [](const QString &p) { return !g_reserved.contains(reserveKey(p)) && !entryExists(p); };
    QString chosen;
    // The wanted name is tried again on each turn, so it is still taken if it comes free during
    // the search. The loop ends only with a free name.
    for (qint64 counter = 1;; ++counter) {
        if (freeName(wanted)) {
            chosen = wanted;
            break;
        }
        const QString candidate = numbered(counter);
        if (freeName(candidate)) {
            chosen = candidate;
            break;
        }
    }
    // Nothing is created on disk, so the reservation holds against other callers in this process
    // only.
    g_reserved.insert(reserveKey(chosen));
    // The scope belongs to this thread, so handing it the name needs no lock.
    lock.unlock();
    if (t_scope)
        t_scope->adopt(chosen);
    return chosen;
}
} // namespace

QString genUniqueFileName(const QString &wanted)
{
    // Normalized before it is split, so the returned path can differ in spelling from the wanted
    // one.
    const QString path = normPath(wanted);
    const QString dir = pathParent(path);
    const QString stem = pathStem(path);
    const QString ext = pathSuffix(path);
    // The number goes before the last suffix: "/d/a.txt" gives "/d/a - 1.txt", and "/d/a.tar.gz"
    // gives "/d/a.tar - 1.gz".
    return pickName(path, [&](qint64 n) { return joinName(dir, stem + QStringLiteral(" - ") + QString::number(n) + ext); });
}

QString genUniquePath(const QString &wanted)
{
    const QString path = normPath(wanted);
    const QString dir = pathParent(path);
    const QString name = pathName(path);
    // The number follows the whole name, dots included, as suits a folder: "/d/v1.2" gives
    // "/d/v1.2 - 1", not "/d/v1 - 1.2".
    return pickName(path, [&](qint64 n) { return joinName(dir, name + QStringLiteral(" - ") + QString::number(n)); });
}

void releaseUniqueName(const QString &path)
{
    QMutexLocker lock(&g_nameMutex);
    // Normalized as when it was reserved, so both forms lead to one key. Releasing a name that is
    // not reserved does nothing.
    g_reserved.remove(reserveKey(normPath(path)));
}

bool isUniqueNameReserved(const QString &path)
{
    QMutexLocker lock(&g_nameMutex);
    return g_reserved.contains(reserveKey(normPath(path)));
}

// Scopes nest as a stack on one thread: the new one collects names until it goes, then the outer
// one does again. They must end in reverse order on the thread that made them.
UniqueNameScope::UniqueNameScope() : outer_(t_scope) { t_scope = this; }

UniqueNameScope::~UniqueNameScope()
{
    releaseAll();
    if (t_scope == this)
        t_scope = outer_;
}

void UniqueNameScope::adopt(const QString &path) { names_ << path; }

void UniqueNameScope::releaseAll()
{
    // Each release takes g_nameMutex by itself. A name whose file has been written meanwhile
    // remains taken, because pickName() also looks at the disk.
    for (const QString &n : std::as_const(names_))
        releaseUniqueName(n);
    names_.clear();
}

QStringList UniqueNameScope::names() const { return names_; }

// ---- Files ----------------------------------------------------------------------------------

namespace {
// The error text as Python words it: "[Errno 2] No such file or directory: 'x'".
QString osError(int err, const QString &path)
{
    // Both texts go in with one arg() call, so a "%3" inside a path is not mistaken for a
    // placeholder.
    return QStringLiteral("[Errno %1] %2: %3").arg(err).arg(QString::fromLocal8Bit(std::strerror(err)), pyStrRepr(path));
}
} // namespace

QString valid_filename(QString filepath)
{
    static const QString forbidden = QStringLiteral("/:*?<>|\\\"'");
    // The slash goes too, so this takes a single name, not a path: "a/b:c" becomes "abc". A name
    // made only of such characters comes back empty.
    filepath.removeIf([](QChar c) { return c.unicode() < 32 || forbidden.contains(c); });
    return filepath;
}

QString fileHash(const QString &path, qint64 bufferSize)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        logError(QStringLiteral("ERR - calculate file hash: ") + osError(errno, path));
        return QString();
    }
    QString result;
    int err = 0;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISDIR(st.st_mode)) {
        // A folder can be opened for reading but not read, so it is reported by its type before
        // any read.
        err = EISDIR;
    } else {
        XXH32_state_t *state = XXH32_createState();
        XXH32_reset(state, 0);
        // Small files in one read, others in blocks; the digest is the same either way.
        const qint64 block = st.st_size < 4096 ? qMax<qint64>(st.st_size, 1) : qMax<qint64>(bufferSize, 1);
        // At least one byte, since a read into an empty buffer returns 0 and would pass for the
        // end of the file; at most 64 MiB, however large a block the caller asks for.
        QByteArray buf(qMin<qint64>(block, qint64(64) << 20), Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::read(fd, buf.data(), size_t(buf.size()));
            if (n < 0) {
                // A signal interrupted the read before any data came, so it is simply repeated.
                if (errno == EINTR)
                    continue;
                err = errno;
                break;
            }
            if (n == 0)
                break;
            XXH32_update(state, buf.constData(), size_t(n));
        }
        // Padded with zeros to eight digits, so a digest of 0x1a2b reads "00001a2b".
        if (!err)
            result = QStringLiteral("%1").arg(XXH32_digest(state), 8, 16, QLatin1Char('0'));
        XXH32_freeState(state);
    }
    ::close(fd);
    if (err) {
        logError(QStringLiteral("ERR - calculate file hash: ") + osError(err, path));
        return QString();
    }
    return result;
}

void rmFile(const QString &filePath)
{
    const QFileInfo fi(filePath);
    if (!fi.isFile())
        return;
    const QByteArray name = QFile::encodeName(filePath);
    struct stat st;
    // The write bit is added first, and if that fails the file is kept. Links are left out because
    // chmod follows them and would change the target's mode.
    if (!fi.isSymLink() && ::stat(name.constData(), &st) == 0 && ::chmod(name.constData(), st.st_mode | S_IWUSR) != 0) {
        logError(QStringLiteral("Delete file: ") + osError(errno, filePath) + QLatin1Char(' '));
        return;
    }
    // For a link this removes the link itself, not the file it names.
    if (::unlink(name.constData()) != 0)
        logError(QStringLiteral("Delete file: ") + osError(errno, filePath) + QLatin1Char(' '));
}

namespace {
// Deletes a tree without following links; the first failure ends it (errno left set).
bool removeTree(const QByteArray &path, QByteArray &failedPath)
{
    // Works depth first: a folder's entries go before the folder. The caller must pass failedPath
    // empty, as the deepest failure fills it and outer levels leave it alone.
    DIR *dir = ::opendir(path.constData());
    if (!dir) {
        failedPath = path;
        return false;
    }
    while (dirent *e = ::readdir(dir)) {
        // Following ".." would climb out of the tree and delete its parent.
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        const QByteArray child = path + '/' + e->d_name;
        struct stat st;
        // lstat reports a link as a link, so one that points to a folder is unlinked below instead
        // of entered.
        if (::lstat(child.constData(), &st) != 0) {
            failedPath = child;
            // closedir may change errno, which the caller still needs for its message.
            const int err = errno;
            ::closedir(dir);
            errno = err;
            return false;
        }
        const bool ok = S_ISDIR(st.st_mode) ? removeTree(child, failedPath) : (::unlink(child.constData()) == 0);
        if (!ok) {
            // Already set when a deeper call failed; empty when the unlink here did.
            if (failedPath.isEmpty())
                failedPath = child;
            const int err = errno;
            ::closedir(dir);
            errno = err;
            return false;
        }
    }
    ::closedir(dir);
    if (::rmdir(path.constData()) != 0) {
        failedPath = path;
        return false;
    }
    return true;
}
} // namespace

void rmDir(const QString &directory)
{
    const QFileInfo fi(directory);
    if (!fi.isDir())
        return;
    // isDir() follows links, so a link to a folder gets this far and has to be turned away here.
    if (fi.isSymLink()) {
        logError(QStringLiteral("Delete directory: Cannot call rmtree on a symbolic link"));
        return;
    }
    QByteArray failed;
    if (!removeTree(QFile::encodeName(directory), failed))
        logError(QStringLiteral("Delete directory: ") + osError(errno, QFile::decodeName(failed)));
}

bool isDirEmpty(const QString &directory)
{
    DIR *dir = ::opendir(QFile::encodeName(directory).constData());
    if (!dir) {
        logError(QStringLiteral("Check if directory is empty: ") + osError(errno, directory));
        return true;
    }
    bool empty = true;
    while (dirent *e = ::readdir(dir)) {
        // Hidden entries count as content; only the two entries that each folder has are passed
        // over.
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// ---- Values ---------------------------------------------------------------------------------

QString pyFloat1(double value)
{
    // printf rounds the exact binary value to nearest, ties to even, as Python's "%" does.
    char buf[512];
    // The buffer suffices for the largest double, which has 309 digits before the point. 0.25 is
    // exactly a tie and gives "0.2".
    std::snprintf(buf, sizeof buf, "%1.1f", value);
    return QString::fromLatin1(buf);
}

QString pyBool(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

QString pyStrRepr(const QString &s)
{
    // Python's choice of quotes: double ones only when the text holds a single quote and no double
    // one, so it's becomes "it's" without a backslash.
    const bool useDouble = s.contains(QLatin1Char('\'')) && !s.contains(QLatin1Char('"'));
    const QChar quote = useDouble ? QLatin1Char('"') : QLatin1Char('\'');
    QString out(quote);
    // Whole code points, so a character beyond U+FFFF is tested and escaped once, not as two
    // surrogates.
    const QList<uint> ucs = s.toUcs4();
    for (uint c : ucs) {
        if (c == '\\')
            out += QStringLiteral("\\\\");
        else if (c == quote.unicode())
            out += QStringLiteral("\\") + quote;
        else if (c == '\n')
            out += QStringLiteral("\\n");
        else if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c == '\t')
            out += QStringLiteral("\\t");
        else if (c < 0x20 || c == 0x7f)
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        else if (c >= 0x80 && !QChar::isPrint(char32_t(c))) {
            if (c <= 0xff)
                out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
            else if (c <= 0xffff)
                out += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
            else
                out += QStringLiteral("\\U%1").arg(c, 8, 16, QLatin1Char('0'));
        } else
            out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
    }
    out += quote;
    return out;
}

QString pyFloatRepr(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Python's repr: shortest digits; positional for exponents -4..15, else "1e+20".
    char buf[64];
    // Tries one digit more each time until the text reads back as the same value; 17 digits are
    // enough for any double.
    for (int prec = 1; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*e", prec - 1, value);
        if (std::strtod(buf, nullptr) == value)
            break;
    }
    // buf holds d.ddde[+-]XX with the shortest digits.
    QString mant = QString::fromLatin1(buf);
    const qsizetype e = mant.indexOf(QLatin1Char('e'));
    const int exp = mant.mid(e + 1).toInt();
    QString digits = mant.left(e);
    const bool neg = digits.startsWith(QLatin1Char('-'));
    if (neg)
        digits.remove(0, 1);
    digits.remove(QLatin1Char('.'));
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    QString out;
    if (exp >= -4 && exp < 16) {
        if (exp < 0) {
            // For 0.00012 the digits are "12" and exp is -4, so three zeros follow the point.
            out = QStringLiteral("0.") + QString(-exp - 1, QLatin1Char('0')) + digits;
        } else if (digits.size() > exp + 1) {
            // The point falls inside the digits: 12.5 has "125" and exp 1, so two digits stand
            // before it.
            out = digits.left(exp + 1) + QLatin1Char('.') + digits.mid(exp + 1);
        } else {
            // Zeros fill up to the point: 1500 has "15" and exp 3, which gives two zeros and
            // "1500.0".
            out = digits + QString(exp + 1 - digits.size(), QLatin1Char('0')) + QStringLiteral(".0");
        }
    } else {
        out = digits.left(1);
        if (digits.size() > 1)
            out += QLatin1Char('.') + digits.mid(1);
        // The exponent has a sign and at least two digits, as in "1e-05" and "1.5e+20".
        out += QStringLiteral("e%1%2").arg(exp < 0 ? QLatin1Char('-') : QLatin1Char('+')).arg(std::abs(exp), 2, 10, QLatin1Char('0'));
    }
    return neg ? QLatin1Char('-') + out : out;
}

QString pyRepr(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("None");
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return pyBool(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return QString::number(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Apart from the signed types, because a value above the signed 64-bit maximum would turn
        // negative there.
        return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        // A float is widened first, so 0.1f shows its double digits, 0.10000000149011612.
        return pyFloatRepr(value.toDouble());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QStringList parts;
        for (const QVariant &v : value.toList())
            parts << pyRepr(v);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QMetaType::QVariantMap: {
        QList<QPair<QString, QVariant>> items;
        const QVariantMap m = value.toMap();
        // A QVariantMap runs in key order, not in order of insertion; a caller that needs its own
        // order passes a list to pyDictRepr().
        for (auto it = m.begin(); it != m.end(); ++it)
            items << qMakePair(it.key(), it.value());
        return pyDictRepr(items);
    }
    default:
        return pyStrRepr(value.toString());
    }
}

QString pyDictRepr(const QList<QPair<QString, QVariant>> &items)
{
    QStringList parts;
    // Order and repeated keys stay as given. Values go back through pyRepr(), so nesting works:
    // {'a': [1, True]}.
    for (const auto &[k, v] : items)
        parts << pyStrRepr(k) + QStringLiteral(": ") + pyRepr(v);
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString formatBytes(qint64 fileSize)
{
    const double kb = 1024.0, mb = kb * 1024, gb = mb * 1024, tb = gb * 1024;
    if (fileSize < 1024)
        return QString::number(fileSize) + QStringLiteral(" Btyes");
    // The unit is chosen before rounding, so 1536 gives "1.5 KB" but 1048575, one byte short of a
    // megabyte, gives "1024.0 KB".
    const double v = double(fileSize);
    if (v < mb)
        return pyFloat1(v / kb) + QStringLiteral(" KB");
    if (v < gb)
        return pyFloat1(v / mb) + QStringLiteral(" MB");
    if (v < tb)
        return pyFloat1(v / gb) + QStringLiteral(" GB");
    return pyFloat1(v / tb) + QStringLiteral(" TB");
}

QSize adjustSize(const QSize &inSize, const QSize &outSize)
{
    // Keeps the divisions below from dividing by zero.
    if (inSize.width() == 0 || inSize.height() == 0 || outSize.width() == 0 || outSize.height() == 0)
        return outSize;
    // A picture smaller both ways is not enlarged.
    if (inSize.width() < outSize.width() && inSize.height() < outSize.height())
        return inSize;
    // The smaller ratio makes both sides fit: 4000x3000 into 800x800 has 0.2 and 0.267, so it
    // becomes 800x600. Fractions of a pixel are cut off.
    const double ratio = std::min(double(outSize.width()) / inSize.width(), double(outSize.height()) / inSize.height());
    return QSize(int(inSize.width() * ratio), int(inSize.height() * ratio));
}

qint64 hms2second(qint64 hour, qint64 minute, qint64 second) { return hour * 60 * 60 + minute * 60 + second; }

namespace {
// A whole decimal number as Python's int() reads text: blanks around, a sign, digits, and
// single underscores between digits.
qint64 pyInt(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        negative = t[i++] == QLatin1Char('-');
    if (i >= t.size())
        throw ValueError("invalid literal for int() with base 10: " + pyStrRepr(text).toStdString());
    qint64 value = 0;
    bool lastDigit = false;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        // An underscore passes only between two digits: "1_000" is 1000, while "_1", "1_" and
        // "1__0" fall through to the digit test and throw.
        if (c == QLatin1Char('_') && lastDigit && i + 1 < t.size() && t[i + 1].isDigit()) {
            lastDigit = false;
            continue;
        }
        // Takes decimal digits of other scripts too, not just 0 to 9.
        const int d = c.digitValue();
        if (!c.isDigit() || d < 0)
            throw ValueError("invalid literal for int() with base 10: " + pyStrRepr(text).toStdString());
        // Tested before multiplying, since signed overflow is undefined. The sign is applied last,
        // so the lowest qint64 is refused as too large.
        if (value > (std::numeric_limits<qint64>::max() - d) / 10)
            throw ValueError("number too large: " + pyStrRepr(text).toStdString());
        value = value * 10 + d;
        lastDigit = true;
    }
    return negative ? -value : value;
}

double pyMod(double a, double b)
{
    double r = std::fmod(a, b);
    // fmod takes the sign of a, Python's % that of b: for -5 and 60 fmod gives -5, and adding 60
    // makes 55.
    if (r != 0 && ((r < 0) != (b < 0)))
        r += b;
    return r;
}
} // namespace

qint64 time2second(const QString &val)
{
    // No text counts as zero seconds, unlike an empty field between colons, which throws.
    if (val.isEmpty())
        return 0;
    const QStringList parts = val.split(QLatin1Char(':'));
    if (parts.size() != 3)
        throw ValueError("time text needs three fields: " + pyStrRepr(val).toStdString());
    // Fields are not held to 59: "0:90:0" is 5400 seconds.
    return pyInt(parts[0]) * 3600 + pyInt(parts[1]) * 60 + pyInt(parts[2]);
}

Hms second2time(double seconds)
{
    // Rounds down, also below zero, which keeps minutes and seconds positive: -1 becomes hour -1,
    // minute 59, second 59. 3725.5 becomes 1, 2 and 5.5.
    const double minutes = std::floor(seconds / 60);
    return Hms{qint64(std::floor(minutes / 60)), qint64(pyMod(minutes, 60)), pyMod(seconds, 60)};
}

QString calcTimeRange(const QString &start, const QString &end)
{
    static const QRegularExpression re(QStringLiteral("^(2[0-3]|[0-1]\\d|\\d):([0-5]\\d|\\d):(6[0-1]|[0-5]\\d|\\d)$"));
    auto parse = [](const QString &t) {
        const QRegularExpressionMatch m = re.match(t);
        // In a regular expression "$" also matches before a final line break, so that case is
        // refused separately.
        if (!m.hasMatch() || t.endsWith(QLatin1Char('\n')))
            throw ValueError("time data " + pyStrRepr(t).toStdString() + " does not match format '%H:%M:%S'");
        const int s = m.captured(3).toInt();
        // The pattern lets 60 and 61 through as strptime's %S does, but neither is a valid second
        // of a time.
        if (s > 59)
            throw ValueError("second must be in 0..59");
        return m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + s;
    };
    int diff = parse(end) - parse(start);
    QString prefix;
    if (diff < 0) {
        // An end before the start is worded as Python prints a negative timedelta: 23:00:00 to
        // 01:00:00 is -79200 seconds, plus 86400 is 7200, so "-1 day, 2:00:00".
        prefix = QStringLiteral("-1 day, ");
        diff += 86400;
    }
    return prefix + QStringLiteral("%1:%2:%3").arg(diff / 3600).arg(diff / 60 % 60, 2, 10, QLatin1Char('0')).arg(diff % 60, 2, 10, QLatin1Char('0'));
}

bool cmpVersion(const QString &server, const QString &local, int layer)
{
    if (layer <= 0)
        return false;
    auto parts = [](const QString &v, QList<qint64> &out) {
        try {
            for (const QString &p : v.split(QLatin1Char('.')))
                out << pyInt(p);
            return true;
        } catch (const ValueError &) {
            return false;
        }
    };
    QList<qint64> s, l;
    // A version that is not all numbers, such as "1.2b", counts as not newer instead of throwing.
    if (!parts(server, s) || !parts(local, l))
        return false;
    // Compares at most layer fields, missing ones as 0: "1.2.1" is newer than "1.2" with layer 3,
    // but not with layer 2.
    const qsizetype n = std::min<qsizetype>(std::max(s.size(), l.size()), layer);
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 a = i < s.size() ? s[i] : 0;
        const qint64 b = i < l.size() ? l[i] : 0;
        // The first field that differs decides, by number and not by text, so 1.10 is newer than
        // 1.9.
        if (a != b)
            return a > b;
    }
    return false;
}

QList<int> getRangeList(const QString &text, int maxValue)
{
    QList<int> out;
    auto toInt = [](const QString &t) {
        const qint64 v = pyInt(t);
        // Checked before narrowing, which would otherwise turn a large number into a different
        // page.
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            throw ValueError("number out of range: " + t.toStdString());
        return int(v);
    };
    for (const QString &raw : text.split(QLatin1Char(','))) {
        const QString part = raw.trimmed();
        if (part.contains(QLatin1Char('-'))) {
            const QStringList ends = part.split(QLatin1Char('-'));
            // A sign cannot be told from a range here: "-5" splits into an empty start and 5, and
            // the empty start throws.
            if (ends.size() != 2)
                throw ValueError("bad page range: " + pyStrRepr(part).toStdString());
            const int a = toInt(ends[0]), b = toInt(ends[1]);
            // Only numbers up to maxValue are kept, so skip the rest without walking them.
            if (a <= b) {
                // Counts in qint64, so a range that ends at the largest int still stops instead of
                // overflowing.
                for (qint64 v = a; v <= qMin<qint64>(b, maxValue); ++v)
                    out << int(v);
            } else {
                // A reversed range runs downwards: "5-3" with maxValue 4 gives 4, 3. Order and
                // repeats are kept as typed.
                for (qint64 v = qMin<qint64>(a, maxValue); v >= b; --v)
                    out << int(v);
            }
        } else {
            const int v = toInt(part);
            if (v <= maxValue)
                out << v;
        }
    }
    return out;
}

bool isValidPageRange(const QString &rangeText)
{
    // Unicode digits are allowed because pyInt() reads them too. Only the form is judged: a
    // reversed range passes, and a number too large for int passes here but makes getRangeList()
    // throw.
    static const QRegularExpression re(QStringLiteral("^\\d+(?:-\\d+)?(?:,\\d+(?:-\\d+)?)*$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    QString t = rangeText;
    t.remove(QLatin1Char(' '));
    return re.match(t).hasMatch();
}
