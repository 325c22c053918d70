#pragma once
// File and folder choosers shared by the tool pages and the settings dialog.
#include <QString>
#include <QStringList>

class QWidget;

// "All files(*.a *.b);;A files(*.a);;B files(*.b)"; an empty list gives "All files(*.*)".
QString genFilter(const QStringList &exts);
// The chosen folder, normalised, or "" on cancel.
QString selDlgDir(const QString &path, QWidget *parent = nullptr);
// The chosen files as the dialog gives them, or an empty list on cancel.
QStringList selDlgFiles(const QString &path, const QStringList &exts, QWidget *parent = nullptr);
