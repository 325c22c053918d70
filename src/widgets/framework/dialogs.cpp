/*
 * Wraps Qt's file and folder choosers and turns a list of extensions into the filter text the file
 * chooser expects, one combined entry followed by one per extension.
 */
#include "dialogs.h"

#include "modules/core/functions.h"
#include "modules/core/shell.h"

#include <QFileDialog>

QString genFilter(const QStringList &exts)
{
    if (exts.isEmpty()) return QStringLiteral("All files(*.*)");
    QStringList patterns;
    for (const QString &e : exts) patterns << u'*' + e;
    QString out = QStringLiteral("All files(") + patterns.join(u' ') + QStringLiteral(");;");
    // The label is the extension minus its first character, whatever that character is.
    for (const QString &e : exts) out += e.mid(1).toUpper() + QStringLiteral(" files(*") + e + QStringLiteral(");;");
    // Every entry ends in ";;", the separator between filters, so the last one is cut off.
    out.chop(2);
    return out;
}

QString selDlgDir(const QString &path, QWidget *parent)
{
    const QString dir = QFileDialog::getExistingDirectory(parent, tr("Select directory"), path,
                                                          QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled dialog is answered before foldedPath() is called.
    return dir.isEmpty() ? QString() : foldedPath(dir);
}

QStringList selDlgFiles(const QString &path, const QStringList &exts, QWidget *parent)
{
    return QFileDialog::getOpenFileNames(parent, tr("Select file(s)"), path, genFilter(exts));
}
