#pragma once
// Small file operations whose failures are logged in the program's own words.

#include <QString>

// ---- Files ----------------------------------------------------------------------------------

QString valid_filename(QString filepath);   // drops control characters and / : * ? < > | \ " '
// XXH32 (seed 0) of the whole file as 8 lower-case hex digits; "" and a log line on failure.
QString fileHash(const QString &path, qint64 bufferSize = 65536);
void rmFile(const QString &filePath);       // deletes a file even when read-only; failures logged
void rmDir(const QString &directory);       // deletes a folder tree; failures logged
bool isDirEmpty(const QString &directory);  // true also on failure (logged)
