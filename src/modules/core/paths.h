#pragma once
// Where things are: the user's folders, the program's folder and the external programs in its
// "plugins" folder, and the parts of a path.

#include <QString>
#include <QStringList>

// ---- Environment --------------------------------------------------------------------------

// This build is the Windows build (running on a Linux desktop).
inline constexpr bool WIN = true;
inline constexpr bool MAC = false;
inline constexpr int PLAT = 1;     // platform number of this build

bool WIN11();                      // the system's release is "11" (asks the platform layer)
QString USERPATH();                // the user's home folder (USERPROFILE view)
QString PROFILEPATH();             // root of the per-edition data folders (LOCALAPPDATA view)

// Folder of the running executable; the external programs live in its "plugins" folder.
QString programDir();
void setProgramDir(const QString &dir);   // tests only; empty restores the executable's folder

// Absolute paths of the external programs, resolved against programDir().
QString FFMPEG();
QString FFPROBE();
QString BOOK_CONVERT();
QString BOOK_META();
QString PDFINFO();
QString PDFTOPPM();
QString QPDF();
QString EXIFTOOL();
QString MAGICK();
// Same as QPDF(); for files that also include libqpdf, whose class QPDF the function name hides.
QString QPDF_PATH();

inline const QStringList IMG_COMMON_EXTS = {".jpg", ".jpeg", ".png", ".webp"};

QString tr(const QString &text);                     // translation hook: returns the text
QString tr(const char *text);
QString doc_path();                                  // Documents folder from the registry, or ""

// ---- Names of paths -------------------------------------------------------------------------

// Last component of a path (after the last '/' or '\').
QString pathName(const QString &path);
// Folder part of a path ("" when there is none), without the trailing separator.
QString pathParent(const QString &path);
// Stem and extension of the last component: the extension starts at its last dot unless that
// dot is the first or last character ("archive.tar.gz" -> "archive.tar" + ".gz"; ".config",
// "name." and "README" have no extension).
QString pathStem(const QString &path);
QString pathSuffix(const QString &path);
// Path in this system's notation: '\' and '/' become '/', runs of separators and "." parts go.
QString normPath(const QString &path);
