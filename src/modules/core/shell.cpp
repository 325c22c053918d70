#include "shell.h"

#include "functions.h"
#include "log.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <stdexcept>

QString foldedPath(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

namespace {

// Folder part of a folded path ("" when there is none).
QString folderOf(const QString &path)
{
    const qsizetype cut = path.lastIndexOf(QDir::separator());
    return cut < 0 ? QString() : (cut == 0 ? path.left(1) : path.left(cut));
}

// Shows the given entries selected, each in its own folder; matching is by exact name within that
// folder, so an entry is never taken for a same-named one of another folder. The first path's
// folder must exist; it is shown on its own when nothing can be selected.
void openOnWin(const QStringList &files)
{
    if (files.isEmpty()) return;
    QStringList paths;
    for (const QString &f : files) paths << foldedPath(f);
    const QString first = folderOf(paths.first());
    if (first.isEmpty() || !QFileInfo(first).isDir())
        throw std::runtime_error(("cannot open the folder '" + first + "'").toStdString());

    // One listing per folder, one lookup per path.
    QHash<QString, QSet<QString>> listings;
    QStringList selected;
    for (const QString &p : std::as_const(paths)) {
        const QString folder = folderOf(p);
        if (folder.isEmpty()) continue;
        auto it = listings.find(folder);
        if (it == listings.end()) {
            const QStringList entries = QDir(folder).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            it = listings.insert(folder, QSet<QString>(entries.begin(), entries.end()));
        }
        const QString name = p.mid(p.lastIndexOf(QDir::separator()) + 1);
        if (it->contains(name)) selected << QDir(folder).filePath(name);
    }
    const bool shown = selected.isEmpty() ? platform().openUrl(QUrl::fromLocalFile(first))
                                          : platform().revealFiles(selected);
    if (!shown)
        throw std::runtime_error(("the file manager did not show '" + first + "'").toStdString());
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
