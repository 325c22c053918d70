#pragma once
// What a confined helper program may read beyond the files its run names, and what its
// environment says about the user's fonts. Used by the runner alone, so no caller can bypass it.

#include <QString>
#include <QStringList>

class QProcessEnvironment;
struct RunResult;

// Whether `path` names a document that names its own files by path: a web page (.html, .htm,
// .xhtml, .xhtm) or a word-processor document (.docx, .odt, .rtf). Any case.
bool isLinkingDocument(const QString &path);

// What such a document read by a run may read besides itself, as a browser shows a local page:
// its own folder and all below it. One whose folder is the home or holds it, is "/", or lies in
// a shared or runtime folder (/tmp, /var/tmp, /dev/shm, /run) gets only a web page's companion
// folder (`<stem>_files` as browsers save it, and the like: a real folder, never a link), and a
// word-processor document nothing. Folders as they resolve; only those that exist.
QStringList documentReach(const QString &document);

// The user's own font folders (~/.fonts, $XDG_DATA_HOME/fonts or ~/.local/share/fonts) and the
// user's font cache folder, from this process's environment: only those that exist.
QStringList userFontFolders();
QString userFontCache();

// Points the helper's font configuration at a file in its run folder that takes the system's
// configuration and adds the user's font folders, with the user's font cache to read. Nothing
// changes when the user has no font folder. False when the file could not be written.
bool addUserFonts(QProcessEnvironment &env, const QString &runFolder);

// The log entry for a run that failed (not started, crashed, timed out, non-zero exit): why,
// and the last lines of its error output, after "Helper program failed: ". Empty for a run
// that did not fail or was cancelled.
QString runFailureText(const QString &program, const RunResult &result, const QStringList &errorLines);
