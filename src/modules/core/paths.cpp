/*
 * Locates the user's folders and the external programs, and takes paths apart. Environment and
 * registry values are read through platform() at each call, with nothing cached here. Tool paths
 * come from plugin(), which asks programDir() every time: that returns the override held under
 * g_dirMutex, or else the executable's folder, so a changed override shows in the next call. The
 * path functions work on the text alone and never look at the disk; the stem and suffix functions
 * build on pathName(), which normalises first.
 */
#include "modules/core/paths.h"

#include "modules/core/log.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>

// ---- Environment --------------------------------------------------------------------------

bool WIN11() { return platform().isWindows11(); }

// Tries USERPROFILE, then HOMEDRIVE joined to HOMEPATH. When both USERPROFILE and HOMEPATH are
// empty the result is a bare "~", which is not expanded here.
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
QMutex g_dirMutex;
QString g_dirOverride;

QString exeDir()
{
    // applicationDirPath() needs an application object; before one exists, the link /proc/self/exe
    // names the running file.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

QString plugin(const char *rel) { return programDir() + QStringLiteral("/plugins/") + QLatin1String(rel); }
} // namespace

QString programDir()
{
    {
        QMutexLocker lock(&g_dirMutex);
        if (!g_dirOverride.isEmpty())
            return g_dirOverride;
    }
    return exeDir();
}

void setProgramDir(const QString &dir)
{
    QMutexLocker lock(&g_dirMutex);
    // Made absolute at once, so a later change of the working directory does not move the tools.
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
    if (path.isEmpty())
        return path;
    const bool absolute = path.startsWith(QLatin1Char('/'));
    QStringList parts;
    // Parts named ".." are kept: "/a/./b//../c" becomes "/a/b/../c".
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            parts << part;
    QString out = parts.join(QLatin1Char('/'));
    if (absolute)
        out.prepend(QLatin1Char('/'));
    // Input such as "./" ends here, since all its parts fall away; "/" already got its slash back
    // above.
    if (out.isEmpty())
        out = QStringLiteral(".");
    return out;
}

QString pathName(const QString &path)
{
    const QString p = normPath(path);
    if (p == QLatin1String("/") || p == QLatin1String("."))
        return QString();
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString pathParent(const QString &path)
{
    const QString p = normPath(path);
    const qsizetype i = p.lastIndexOf(QLatin1Char('/'));
    if (i < 0)
        return QString();
    // A slash at index 0 is the root: "/a" gives "/", and so does "/" itself, so a loop that
    // climbs must stop there.
    if (i == 0)
        return QStringLiteral("/");
    return p.left(i);
}

// Shared by pathStem() and pathSuffix(), so their two results always join back to pathName().
static qsizetype suffixDot(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return -1;
    return dot;
}

QString pathStem(const QString &path)
{
    const QString name = pathName(path);
    const qsizetype dot = suffixDot(name);
    return dot < 0 ? name : name.left(dot);
}

QString pathSuffix(const QString &path)
{
    const QString name = pathName(path);
    const qsizetype dot = suffixDot(name);
    return dot < 0 ? QString() : name.mid(dot);
}
