#pragma once
// Shared helpers of the whole program: environment, program paths, output names, hashing,
// value formatting and parsing. Processing code only: no widget is created here.

#include <QList>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <stdexcept>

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

// ---- Output names ---------------------------------------------------------------------------

// The wanted path when free, else "stem - N.ext" (files) / "name - N" (folders), first free N
// from 1. A name is taken by any existing entry or by a reservation: every name handed out is
// reserved for the whole process until releaseUniqueName() (or the UniqueNameScope that was
// active on the calling thread ends), so parallel callers never get the same name.
QString genUniqueFileName(const QString &wanted);
QString genUniquePath(const QString &wanted);
void releaseUniqueName(const QString &path);
bool isUniqueNameReserved(const QString &path);

// Collects the names handed out on this thread while it lives and releases them at its end.
// Scopes nest; names go to the innermost one. One scope per task.
class UniqueNameScope {
public:
    UniqueNameScope();
    ~UniqueNameScope();
    UniqueNameScope(const UniqueNameScope &) = delete;
    UniqueNameScope &operator=(const UniqueNameScope &) = delete;

    void adopt(const QString &path);   // release this name too at the end
    void releaseAll();
    QStringList names() const;

private:
    QStringList names_;
    UniqueNameScope *outer_;
};

// ---- Files ----------------------------------------------------------------------------------

QString valid_filename(QString filepath);   // drops control characters and / : * ? < > | \ " '
// XXH32 (seed 0) of the whole file as 8 lower-case hex digits; "" and a log line on failure.
QString fileHash(const QString &path, qint64 bufferSize = 65536);
void rmFile(const QString &filePath);       // deletes a file even when read-only; failures logged
void rmDir(const QString &directory);       // deletes a folder tree; failures logged
bool isDirEmpty(const QString &directory);  // true also on failure (logged)

// ---- Values ---------------------------------------------------------------------------------

// Malformed input to the parsers below throws ValueError.
struct ValueError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

QString pyFloat1(double value);            // printf "%1.1f": nearest tenth, exact halves to even
QString pyBool(bool value);                // "True" / "False"
QString pyStrRepr(const QString &s);       // 'text' with Python's quoting
QString pyFloatRepr(double value);         // shortest round-trip form: "2.0", "0.1", "1e+20"
// Python's repr of a value: None, True, 800, 2.5, 'text', [..], {'key': ..} (a map in key order).
QString pyRepr(const QVariant &value);
// A dict in the given key order: {'width': 800, 'height': 600}.
QString pyDictRepr(const QList<QPair<QString, QVariant>> &items);
QString formatBytes(qint64 fileSize);      // "12 Btyes", "1.2 KB", ... "1.0 TB"
QSize adjustSize(const QSize &inSize, const QSize &outSize);

struct Hms {
    qint64 hour = 0;
    qint64 minute = 0;
    double second = 0;
    bool operator==(const Hms &o) const { return hour == o.hour && minute == o.minute && second == o.second; }
};
qint64 hms2second(qint64 hour, qint64 minute, qint64 second);
qint64 time2second(const QString &val);              // "hh:mm:ss" (fields unlimited); "" -> 0
Hms second2time(double seconds);                     // floor division, hours not wrapped
QString calcTimeRange(const QString &start, const QString &end);   // "3:10:01", "-1 day, 23:59:55"

// True when server is newer than local. Missing trailing parts count as 0; a version with a
// part that is not a whole number (or an empty one) is never newer. At most `layer` parts count.
bool cmpVersion(const QString &server, const QString &local, int layer = 10);

QList<int> getRangeList(const QString &text, int maxValue);   // "1,3-5" -> [1,3,4,5]
bool isValidPageRange(const QString &rangeText);
