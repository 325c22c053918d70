/*
 * Small helpers for paths, file hashing, size fitting, file dialogs and theme values. They are
 * free functions that keep no state between calls, so they can be called in any order.
 */
#include "widgets/toolsEnv.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QAbstractButton>
#include <QDesktopServices>
#include <QUrl>
#include <QFileInfo>

#include <xxhash.h>

#include "modules/log.h"

namespace toolsEnv {

QString userPath() { return QDir::homePath(); }
QString thumbnailPath() { return QDir::temp().filePath(QStringLiteral("quillo-thumbnails")); }
QString outputPath() { return QDir::homePath(); }
QString runningEdition() { return QString(); }

// Streams the file through a 32-bit xxHash with seed 0 in 64 KiB blocks, so memory use does not
// grow with file size. The result is eight lowercase hex digits, padded with zeros; a file that
// cannot be opened is logged and gives an empty string.
QString fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        logError(QStringLiteral("ERR - calculate file hash: ") + f.errorString());
        return QString();
    }
    XXH32_state_t *st = XXH32_createState();
    XXH32_reset(st, 0);
    QByteArray buf(65536, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(buf.data(), buf.size());
        if (n <= 0)
            break;
        XXH32_update(st, buf.constData(), size_t(n));
    }
    const unsigned h = XXH32_digest(st);
    XXH32_freeState(st);
    return QStringLiteral("%1").arg(h, 8, 16, QLatin1Char('0'));
}

// Shrinks to fit with the aspect ratio kept and never enlarges. For 1000x500 into 100x55 the
// ratios are 0.1 and 0.11; the smaller one wins and gives 100x50. A zero side in either size
// returns the target box, which also avoids dividing by zero.
QSize adjustSize(const QSize &in, const QSize &out)
{
    if (in.width() == 0 || in.height() == 0 || out.width() == 0 || out.height() == 0)
        return out;
    if (in.width() < out.width() && in.height() < out.height())
        return in;
    const double r = std::min(double(out.width()) / in.width(), double(out.height()) / in.height());
    return QSize(int(in.width() * r), int(in.height() * r));
}

// Measures the text of a button or label in the widget's own font. Other widgets get width 0 but
// still a line height.
QSize fontMetricsSize(const QWidget *widget)
{
    QString text;
    if (auto b = qobject_cast<const QAbstractButton *>(widget))
        text = b->text();
    else if (auto l = qobject_cast<const QLabel *>(widget))
        text = l->text();
    const QFontMetrics fm(widget->font());
    return QSize(fm.horizontalAdvance(text), fm.height());
}

QStringList selectFiles(const QString &folder, const QStringList &exts, QWidget *parent)
{
    QString filter = QStringLiteral("All files(*.*)");
    return QFileDialog::getOpenFileNames(parent, QStringLiteral("Select file(s)"), folder, filter);
    Q_UNUSED(exts)
}

// Opens the folder that holds the first path, not the files themselves; further paths are ignored.
void openPaths(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath()));
}

QString icon(const char *name) { return QStringLiteral(":/light/%1.svg").arg(QLatin1String(name)); }
QString styleSheet(const char *) { return QString(); }
QString color(const char *) { return QStringLiteral("#808080"); }

QString fill(QString templ, const QStringList &args)
{
    // Each argument replaces the first "%s" still present. Surplus arguments are dropped, and
    // surplus placeholders stay in the text.
    for (const QString &a : args) {
        const int at = templ.indexOf(QLatin1String("%s"));
        if (at < 0)
            break;
        templ.replace(at, 2, a);
    }
    return templ;
}

}  // namespace toolsEnv
