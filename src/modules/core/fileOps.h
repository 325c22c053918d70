#pragma once
// Small file operations whose failures are logged in the program's own words.

#include <QString>

// ---- Files ----------------------------------------------------------------------------------

QString valid_filename(QString filepath);   // drops control characters and / : * ? < > | \ " '
// XXH32 (seed 0) of the whole file as 8 lower-case hex digits; "" and a log line on failure.
// A stop request (stop.h) ends the reading between two blocks; the answer is "" then.
QString fileHash(const QString &path, qint64 bufferSize = 65536);

// ---- Inputs --------------------------------------------------------------------------------
// Only regular files are read as inputs: a FIFO or a device can hold an open or a read up for
// ever (and a device may never end), so the type is read from a descriptor opened without
// waiting, and the file checked is the file read. A link to a regular file is followed.

// Why openRegularFile failed when it was not the system: a FIFO, a device or a socket.
inline constexpr int NotRegularFile = -1;
// A descriptor of the regular file `path`, for reading, or -1 with *error = errno (EISDIR for
// a folder) or NotRegularFile.
int openRegularFile(const QString &path, int *error);
// The reason in the program's words: "<path> is not a regular file" for NotRegularFile, else
// the system's, "[Errno 2] No such file or directory: '<path>'".
QString openErrorText(int error, const QString &path);
QString notRegularFileText(const QString &path);
// True when `path` names something that is neither a regular file nor a folder. A name that
// cannot be examined (missing, not permitted) is not refused here; the reader says why.
bool isSpecialFile(const QString &path);

// True when `path` names nothing as written because a name on the way is stored in bytes that
// are not UTF-8 (the text, decoded leniently, holds U+FFFD where those bytes are).
bool nameNotUtf8(const QString &path);
void rmFile(const QString &filePath);       // deletes a file even when read-only; failures logged
void rmDir(const QString &directory);       // deletes a folder tree; failures logged
bool isDirEmpty(const QString &directory);  // true also on failure (logged)

// Copies all of `from` to `to`, both from their start, without moving either's offset, and cuts
// `to` to the copied length: 0 or the system's error number. Nothing is flushed.
int copyContent(int from, int to);
// The SHA-256 of the open file's whole content; empty with *err set when it cannot be read.
QByteArray contentHash(int fd, int *err);
// Names the file system that holds the open file (not a folder opened with O_PATH) in a way
// that stays the same when it is mounted again, under another device number (a memory card
// put back): its UUID where the kernel tells it, else its statfs identity. Empty on failure.
QByteArray fileSystemIdentity(int fd);
