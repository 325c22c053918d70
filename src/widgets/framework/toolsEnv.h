#pragma once
// The running edition's values the framework reads; tolerant of a process (a test) that has
// set no edition or profile. Also small helpers its source files share.

#include <QString>

#include <exception>

namespace toolsEnv {

// The class name of APP, or "" when none is set.
QString runningEdition();
// The edition's thumbnail-cache folder, or "" when no edition is set.
QString thumbnailPath();
// The profile's output folder, or "" when no profile is set.
QString outputPath();

// The cache path of the cover of a file with that digest ("<hash>.jpg"). A file whose
// digest is unknown gets a name of its own, so such files never share a cover; "" when no
// edition is set.
QString coverPath(const QString &hash);

// The message of a caught exception for the log; "unknown error" for one that is not a
// std::exception, "" for none.
QString errorText(std::exception_ptr ep);

// Throws, with the reason for the log, when `path` cannot be reached because its name is not
// valid UTF-8: every tool would fail on it later with a misleading "no such file".
void refuseUnreachableName(const QString &path);
// Throws when `path` names a FIFO, a device or a socket: reading it could wait for ever. A
// folder is left to the page; a name that cannot be examined is left to the tool.
void refuseNotRegular(const QString &path);

}  // namespace toolsEnv
