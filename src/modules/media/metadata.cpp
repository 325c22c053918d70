/*
 * Runs exiftool as a child process to list a file's fields, to learn which tags can be written,
 * and to write edits back. For reading, getUIMeta joins two tool runs, the field list and the
 * writable tag list, into one map that carries a second map under "editMeta". For writing,
 * setImgMeta compares a picture's bytes with its name and then hands over to setMeta, which has
 * the tool write an edited copy and swaps it in only after exit code 0. A lock table shared by the
 * whole process keeps writes to one path apart.
 */
#include "modules/media/metadata.h"

#include "modules/core/editInPlace.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/helpers/runner.h"
#include "modules/images/imageIO.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <condition_variable>
#include <mutex>

// Entries are spaced descriptions, not tag names. parseWritableTags drops blanks and case before
// comparing, so "File Permissions" blocks FilePermissions just as a lower-case entry would.
const QStringList IMG_READONLY_TAGS = {
    "file name", "file size", "file type", "file type extension", "mime type", "jfif version",
    "exif byte order", "orientation", "x resolution", "y resolution", "resolution unit",
    "exposure time", "f number", "exposure program", "iso", "sensitivity type", "exif version",
    "components configuration", "shutter speed value", "aperture value", "exposure compensation",
    "max aperture value", "metering mode", "flash", "focal length", "sub sec time original",
    "sub sec time digitized", "flashpix version", "color space", "exif image width",
    "exif image height", "focal plane x resolution", "focal plane y resolution", "custom rendered",
    "exposure mode", "scene capture type", "saturation", "sharpness", "serial number", "lens info",
    "xmp toolkit", "camera profile", "version", "perspective scale", "parametric shadow split",
    "override look vignette", "parametric midtone split", "parametric highlight split", "texture",
    "has settings", "lens", "original document id", "instance id", "document id", "format",
    "look name", "derived from original document id", "derived from document id", "rights",
    "current iptc digest", "coded character set", "application record version", "object name",
    "digital creation time", "time created", "iptc digest", "image width", "image height",
    "encoding process", "bits per sample", "color components", "y cb cr sub sampling", "aperture",
    "image size", "megapixels", "scale factor35efl", "shutter speed", "date time created",
    "digital creation date time", "circle of confusion", "dof", "fov", "focal length35efl",
    "hyperfocal distance", "light value", "lens id", "category", "File Permissions"};

namespace {

// Brings a field description to the shape of a tag name: "X Resolution" becomes "XResolution".
// Reading and writing both go through it, so they look for the same name.
QString noBlanks(QString s) { return s.remove(QLatin1Char(' ')); }

// One writer per file at a time in this process: a second write waits for the first.
class PathLocks
{
public:
    // Waits until no other holder has this path, then marks it busy. It is not re-entrant: a
    // thread that locks a path it already holds waits for itself forever.
    void lock(const QString &path)
    {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return !busy_.contains(path); });
        busy_.insert(path);
    }
    void unlock(const QString &path)
    {
        {
            std::lock_guard<std::mutex> l(m_);
            busy_.remove(path);
        }
        // Waiters may be after different paths, so all are woken and each checks its own; waking
        // just one could pick a thread whose path is still busy while the right one sleeps on.
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    QSet<QString> busy_;
};

PathLocks &writeLocks()
{
    // Built on first use, which C++ makes thread-safe, so every writer in the process gets the
    // same table.
    static PathLocks locks;
    return locks;
}

// A tag name the tool takes as a plain assignment: nothing that would turn "-Tag=value"
// into a copy, a redirection or an option.
bool plainTagName(const QString &tag)
{
    // A leading "-" and the characters "+", "<" and "=" are outside the accepted set, while a
    // group prefix passes: "XMP:Title" is taken, "Title<" and "-o" are not.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_:\\-]*$"));
    return re.match(tag).hasMatch();
}

} // namespace

OrderedMap<QString> parseMetaLines(const QString &text)
{
    OrderedMap<QString> out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line.remove(QLatin1Char('\r'));
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        // "Create Date : 2024:01:02 10:11:12" gives the key "Create Date" and keeps the whole date
        // and time as its value.
        out.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return out;
}

OrderedMap<QString> getFileMeta(const QString &inPath)
{
    QString text;
    try {
        RunOptions opts;
        opts.logCommand = false;
        // Warnings also have the form "word: text" and would be parsed as fields if stderr were
        // mixed into the output.
        opts.mergeStderr = false;
        // The absolute path starts with "/", so a file whose name begins with "-" is not read as
        // an option.
        const RunResult r = runProgram(EXIFTOOL(), {QFileInfo(inPath).absoluteFilePath()}, opts);
        if (!r.started)
            throw std::runtime_error(r.errorString.toStdString());
        text = r.output;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Get file meta: ") + QString::fromUtf8(e.what()));
        text.clear();
    }
    return parseMetaLines(text);
}

QSet<QString> getWritableTags()
{
    QString text;
    try {
        RunOptions opts;
        opts.logCommand = false;
        opts.mergeStderr = false;
        // Strict decoding makes a damaged list an error. The result is then an empty set, and
        // getUIMeta marks every field as not writable.
        opts.strictUtf8 = true;
        const RunResult r = runProgram(EXIFTOOL(), {QStringLiteral("-listw")}, opts);
        if (!r.started)
            throw std::runtime_error(r.errorString.toStdString());
        if (r.decodeError)
            throw std::runtime_error("the tag list is not valid UTF-8");
        text = r.output;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Get writable tags: ") + QString::fromUtf8(e.what()));
        text.clear();
    }
    return parseWritableTags(text);
}

QSet<QString> parseWritableTags(const QString &text)
{
    QSet<QString> readOnly;
    for (const QString &t : IMG_READONLY_TAGS)
        readOnly.insert(noBlanks(t.toLower()));
    QSet<QString> out;
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    // The comparison is in lower case, but the word is stored as the tool spells it, because
    // getUIMeta looks it up with exact case.
    for (const QString &word : text.split(ws, Qt::SkipEmptyParts))
        if (!readOnly.contains(word.toLower()))
            out.insert(word);
    return out;
}

MetaMap getUIMeta(const QString &inPath)
{
    const OrderedMap<QString> fields = getFileMeta(inPath);
    const QSet<QString> writable = getWritableTags();
    MetaMap out;
    MetaMap edit;
    for (const auto &[key, value] : fields) {
        out.insert(key, value);
        MetaValue mv;
        mv.value = value;
        // A field counts as writable only when its description without blanks equals a tag name
        // from the list; a description worded differently from its tag stays read-only.
        mv.writable = writable.contains(noBlanks(key));
        mv.visible = key != QLatin1String("ExifTool Version Number") && key != QLatin1String("Directory");
        edit.insert(key, QVariant::fromValue(mv));
    }
    // Added after the loop, so a field that happened to have this name cannot take the place of
    // the edit map.
    out.insert(QStringLiteral("editMeta"), QVariant::fromValue(edit));
    return out;
}

bool setMeta(const QString &inPath, const MetaWrites &writes, int timeoutMs)
{
    try {
        QStringList edits;
        // All names are checked before the tool starts, so one bad name refuses the whole set and
        // no part of it is written.
        for (const auto &[key, value] : writes) {
            const QString tag = noBlanks(key);
            if (!plainTagName(tag))
                throw std::runtime_error(("not a tag name: " + key).toStdString());
            // Name and value travel as one argument, so a value with blanks needs no quoting. An
            // empty value gives "-Artist=", which makes exiftool delete the tag.
            edits << QLatin1Char('-') + tag + QLatin1Char('=') + value;
        }
        EditInPlace edit(QFileInfo(inPath).absoluteFilePath());
        if (!edit.ok())
            throw std::runtime_error(edit.error().toStdString());
        // The tool writes the edited file into our private folder and never touches the file
        // itself: its own temporary (the name with "_exiftool_tmp") would not fit beside a long
        // name and would stay behind when the tool is stopped. With "-o" the tool must not be
        // told to overwrite the original: it would remove it.
        const QStringList args = QStringList{edit.target()} + edits + QStringList{QStringLiteral("-o"), edit.newPath()};
        writeLocks().lock(edit.target());
        // Releases the path on every way out, exceptions included. It stays held through
        // replace(), so a second writer cannot run the tool on the target before this swap is
        // over.
        struct Unlock {
            QString p;
            ~Unlock() { writeLocks().unlock(p); }
        } unlock{edit.target()};

        RunOptions opts;
        opts.logCommand = false;
        opts.mergeStderr = false;
        opts.timeoutMs = timeoutMs;
        // It refuses to write over a file: the private folder is its to write in.
        opts.writeFolders << QFileInfo(edit.newPath()).absolutePath();
        const RunResult r = runProgram(EXIFTOOL(), args, opts);
        if (!r.started)
            throw std::runtime_error(r.errorString.toStdString());
        // A run cut short leaves here before replace(), so whatever it had written to the new path
        // does not reach the target.
        if (r.timedOut || r.cancelled || r.crashed)
            throw std::runtime_error(r.timedOut ? "the metadata tool did not end in time and was stopped"
                                                : "the metadata tool was stopped");
        logInfo(QStringLiteral("Set meta return code: ") + QString::number(r.exitCode));
        if (r.exitCode != 0)
            return false;
        if (!edit.replace())
            throw std::runtime_error(edit.error().toStdString());
        return true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Set meta: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool setImgMeta(const QString &inPath, const MetaWrites &writes, int timeoutMs)
{
    // The name is the one given (a link's own), the content that of the file edited. What is
    // no file at all is left to setMeta, which refuses it with its own reason.
    const QFileInfo fi(QFileInfo(inPath).absoluteFilePath());
    // isFile() follows a link while suffix() reads the link's own name, so a link "a.jpg" to a PNG
    // is compared as JPEG against PNG and refused.
    if (fi.isFile()) {
        const ImgFormat named = imgFormatForSuffix(fi.suffix());
        QString why;
        // The checks go from cheap to costly, name, then size, then content, and the first that
        // fails supplies the reason in the log.
        if (named == ImgFormat::Unknown) {
            why = QStringLiteral(": its name gives no picture format");
        } else if (fi.size() == 0) {
            why = QStringLiteral(": the file is empty, where its name says ") + imgFormatName(named);
        } else {
            const ImgFormat held = imgSniffFormat(fi.filePath());
            if (held == ImgFormat::Unknown)
                why = QStringLiteral(": the file's content is no ") + imgFormatName(named) + QStringLiteral(" picture");
            else if (held != named)
                why = QStringLiteral(": the file's content is ") + imgFormatName(held) +
                      QStringLiteral(", where its name says ") + imgFormatName(named);
        }
        if (!why.isEmpty()) {
            logError(QStringLiteral("Set meta: ") + inPath + why);
            return false;
        }
    }
    return setMeta(inPath, writes, timeoutMs);
}
