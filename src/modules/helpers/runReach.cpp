#include "modules/helpers/runReach.h"

#include "modules/helpers/runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <pwd.h>
#include <unistd.h>

#include <initializer_list>
#include <vector>

namespace {

// The folder as it resolves, or empty when it is not there.
QString realFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() ? info.canonicalFilePath() : QString();
}

// The homes a run must never reach whole: the one this process was given and the user's own.
QStringList homes()
{
    QStringList out;
    auto add = [&out](const QString &path) {
        const QString real = realFolder(path);
        if (!real.isEmpty() && !out.contains(real))
            out << real;
    };
    add(QDir::homePath());
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        add(QFile::decodeName(found->pw_dir));
    return out;
}

// Folders every user and every run writes into.
QStringList sharedFolders()
{
    QStringList out;
    for (const QString &path : {QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QStringLiteral("/dev/shm")}) {
        const QString real = realFolder(path);
        if (!real.isEmpty() && !out.contains(real))
            out << real;
    }
    return out;
}

bool holdsOrIs(const QString &folder, const QString &path)
{
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// Where a browser puts what a saved page shows: "page_files", and the names some save it under.
constexpr const char *CompanionEndings[] = {"_files", "-files", "_archivos", "-Dateien", "_fichiers", "-bestanden"};

QString absoluteVariable(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    return QDir::isAbsolutePath(value) ? value : QString();
}

bool hasSuffix(const QString &path, std::initializer_list<const char *> suffixes)
{
    const QString suffix = QFileInfo(path).suffix();
    for (const char *ext : suffixes)
        if (suffix.compare(QLatin1String(ext), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool isWebPage(const QString &path)
{
    return hasSuffix(path, {"html", "htm", "xhtml", "xhtm"});
}

QString xmlText(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

bool isLinkingDocument(const QString &path)
{
    return isWebPage(path) || hasSuffix(path, {"docx", "odt", "rtf"});
}

QStringList documentReach(const QString &page)
{
    const QFileInfo info(page);
    const QString folder = realFolder(info.absolutePath());
    if (folder.isEmpty())
        return {};
    bool holdsHome = folder == QLatin1String("/");
    for (const QString &home : homes())
        holdsHome = holdsHome || holdsOrIs(folder, home);
    // The shared temporary folders hold other users' files and other runs' private folders.
    for (const QString &shared : sharedFolders())
        holdsHome = holdsHome || holdsOrIs(folder, shared);
    // So are the runtime folders, at any depth: desktops keep sockets and other mounts there.
    for (const QString &runtime : {QStringLiteral("/run"), QStringLiteral("/var/run"), realFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"))})
        holdsHome = holdsHome || (!runtime.isEmpty() && holdsOrIs(runtime, folder));
    if (!holdsHome)
        return {folder};
    if (!isWebPage(page))
        return {};
    // Only a real folder right beside the page: never a link that leads elsewhere.
    QStringList out;
    const QString stem = info.completeBaseName();
    const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const char *ending : CompanionEndings) {
        const QString companion = base + stem + QLatin1String(ending);
        if (!stem.isEmpty() && realFolder(companion) == companion)
            out << companion;
    }
    return out;
}

QStringList userFontFolders()
{
    const QString home = QDir::homePath();
    QString data = absoluteVariable("XDG_DATA_HOME");
    if (data.isEmpty())
        data = home + QStringLiteral("/.local/share");
    QStringList out;
    for (const QString &path : {home + QStringLiteral("/.fonts"), data + QStringLiteral("/fonts")}) {
        const QString real = realFolder(path);
        if (!real.isEmpty() && !out.contains(real))
            out << real;
    }
    return out;
}

QString userFontCache()
{
    QString cache = absoluteVariable("XDG_CACHE_HOME");
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return realFolder(cache + QStringLiteral("/fontconfig"));
}

bool addUserFonts(QProcessEnvironment &env, const QString &runFolder)
{
    const QStringList folders = userFontFolders();
    if (folders.isEmpty())
        return true;
    // The configuration the helper would have read, then the user's folders. Its own caches
    // go into its run folder, as the system's configuration names them from its home; the
    // user's cache comes last, so it is read and never written.
    QString system = env.value(QStringLiteral("FONTCONFIG_FILE"));
    if (!QDir::isAbsolutePath(system))
        system = QStringLiteral("/etc/fonts/fonts.conf");
    QString text = QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                                  "<fontconfig>\n  <include ignore_missing=\"yes\">%1</include>\n")
                       .arg(xmlText(system));
    for (const QString &folder : folders)
        text += QStringLiteral("  <dir>%1</dir>\n").arg(xmlText(folder));
    const QString cache = userFontCache();
    if (!cache.isEmpty())
        text += QStringLiteral("  <cachedir>%1</cachedir>\n").arg(xmlText(cache));
    text += QStringLiteral("</fontconfig>\n");
    const QString file = runFolder + QStringLiteral("/fonts.conf");
    QFile f(file);
    const QByteArray bytes = text.toUtf8();
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(bytes) != bytes.size() || !f.flush())
        return false;
    env.insert(QStringLiteral("FONTCONFIG_FILE"), file);
    return true;
}

QString runFailureText(const QString &program, const RunResult &result, const QStringList &errorLines)
{
    if (result.cancelled)
        return {};
    QString why;
    if (!result.started)
        why = QStringLiteral("could not start") + (result.errorString.isEmpty() ? QString() : QStringLiteral(": ") + result.errorString);
    else if (result.timedOut)
        why = QStringLiteral("took too long and was stopped");
    else if (result.decodeError)
        why = QStringLiteral("wrote text that is not UTF-8 and was stopped");
    else if (result.crashed)
        why = QStringLiteral("ended by a signal");
    else if (result.exitCode != 0)
        why = QStringLiteral("ended with exit code %1").arg(result.exitCode);
    else
        return {};
    // The end says why; a traceback or a message of a few lines is whole in it.
    constexpr int KeptLines = 20;
    constexpr int KeptChars = 1000;
    qsizetype end = errorLines.size();
    while (end > 0 && errorLines.at(end - 1).trimmed().isEmpty())
        --end;
    QStringList last;
    for (qsizetype i = qMax<qsizetype>(0, end - KeptLines); i < end; ++i) {
        const QString &line = errorLines.at(i);
        last << (line.size() > KeptChars ? line.left(KeptChars) + QStringLiteral("...") : line);
    }
    QString text = QStringLiteral("Helper program failed: ") + program + QLatin1Char(' ') + why;
    if (!last.isEmpty())
        text += QStringLiteral("; its last lines of error output:\n") + last.join(QLatin1Char('\n'));
    return text;
}
