#pragma once
// Revealing files in the file manager, opening addresses and posting JSON to a web endpoint.
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

// Shows `files` in the file manager: one existing folder is opened; otherwise every path that exists
// is shown selected in its own folder (the first path's folder alone when none does). Failures are
// logged ("ERR - select files failed: ...") and never thrown.
void openPaths(const QStringList &files);

// Opens a local folder or file with its default handler (through a proper file URL).
bool openFolder(const QString &path);
// Opens a web or mail address with its default handler.
bool openUrl(const QUrl &url);

// Collapses separators, drops "." and folds ".." into the part before it, in the system's notation.
QString foldedPath(const QString &path);

// Posts `data` as a JSON body and returns the reply body as text, or "" on any failure (logged).
// Blocks the calling thread; safe on any thread that a Qt application runs beside. The time-out applies
// to the connection and to every wait for data.
constexpr int HTTP_TIMEOUT_MS = 8000;
QString httpPost(const QString &url, const nlohmann::ordered_json &data, int timeoutMs = HTTP_TIMEOUT_MS);
QString httpPost(const QString &url, const QJsonObject &data, int timeoutMs = HTTP_TIMEOUT_MS);
