#include "shell.h"

#include "functions.h"
#include "log.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <stdexcept>

QString foldedPath(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

namespace {

// Shows the folder of the first path with every given entry of that folder selected. Matching is by
// exact name, so an entry of another folder is selected only when the first folder has its name too.
void openOnWin(const QStringList &files)
{
    if (files.isEmpty()) return;
    QStringList paths;
    for (const QString &f : files) paths << foldedPath(f);
    const QString &first = paths.first();
    const qsizetype cut = first.lastIndexOf(QDir::separator());
    const QString folder = cut < 0 ? QString() : (cut == 0 ? first.left(1) : first.left(cut));
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        throw std::runtime_error(("cannot open the folder '" + folder + "'").toStdString());

    // One listing of the folder, one lookup per path.
    const QStringList entries = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QSet<QString> names(entries.begin(), entries.end());
    QStringList selected;
    for (const QString &p : paths) {
        const QString name = p.mid(p.lastIndexOf(QDir::separator()) + 1);
        if (names.contains(name)) selected << QDir(folder).filePath(name);
    }
    // With nothing to select the folder is still shown.
    const bool shown = selected.isEmpty() ? platform().openUrl(QUrl::fromLocalFile(folder))
                                          : platform().revealFiles(selected);
    if (!shown)
        throw std::runtime_error(("the file manager did not show '" + folder + "'").toStdString());
}

} // namespace

void openPaths(const QStringList &files)
{
    try {
        if (files.size() == 1 && QFileInfo(files.first()).isDir()) {
            // A proper file URL: the path is escaped, never pasted after "file:///".
            if (!platform().openUrl(QUrl::fromLocalFile(QFileInfo(files.first()).absoluteFilePath())))
                throw std::runtime_error(("the file manager did not open '" + files.first() + "'").toStdString());
            return;
        }
        if (WIN) openOnWin(files);
    } catch (const std::exception &e) {
        logError(QStringLiteral("ERR - select files failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        logError(QStringLiteral("ERR - select files failed: unknown error"));
    }
}

bool openFolder(const QString &path)
{
    try {
        return platform().openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    } catch (const std::exception &e) {
        logError(QStringLiteral("ERR - open folder failed: ") + QString::fromUtf8(e.what()));
    }
    return false;
}

bool openUrl(const QUrl &url)
{
    try {
        return platform().openUrl(url);
    } catch (const std::exception &e) {
        logError(QStringLiteral("ERR - open url failed: ") + QString::fromUtf8(e.what()));
    }
    return false;
}
