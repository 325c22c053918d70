#pragma once
// Small file operations whose failures are logged in the program's own words.

#include <QString>

// ---- Files ----------------------------------------------------------------------------------

QString valid_filename(QString filepath);   // drops control characters and / : * ? < > | \ " '
// XXH32 (seed 0) of the whole file as 8 lower-case hex digits; "" and a log line on failure.
// A stop request (stop.h) ends the reading between two blocks; the answer is "" then.
QString fileHash(const QString &path, qint64 bufferSize = 65536);
// True when `path` names nothing as written because a name on the way is stored in bytes that
// are not UTF-8 (the text, decoded leniently, holds U+FFFD where those bytes are).
bool nameNotUtf8(const QString &path);
void rmFile(const QString &filePath);       // deletes a file even when read-only; failures logged
void rmDir(const QString &directory);       // deletes a folder tree; failures logged
bool isDirEmpty(const QString &directory);  // true also on failure (logged)
