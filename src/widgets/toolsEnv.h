#pragma once
// What the tool framework takes from the core, the style tables and the shell helpers,
// gathered in one place.

#include <QSize>
#include <QString>
#include <QStringList>

class QWidget;

namespace toolsEnv {

QString userPath();
QString thumbnailPath();
QString outputPath();
QString runningEdition();
QString fileHash(const QString &path);
QSize adjustSize(const QSize &inSize, const QSize &outSize);
QSize fontMetricsSize(const QWidget *widget);
QStringList selectFiles(const QString &folder, const QStringList &exts, QWidget *parent);
void openPaths(const QStringList &paths);

// Theme values, read anew on every call.
QString icon(const char *name);
QString styleSheet(const char *name);
QString color(const char *name);
// A style-sheet template with its "%s" placeholders filled in order.
QString fill(QString templ, const QStringList &args);

}  // namespace toolsEnv
