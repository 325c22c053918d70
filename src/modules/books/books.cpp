#include "modules/books/books.h"

#include "modules/core/editInPlace.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/output.h"
#include "modules/helpers/runner.h"
#include "modules/core/stop.h"
#include "modules/images/imageIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace {

// Reading a book's metadata should take a second or two; a program that hangs on a broken
// file must not hold the add dialog for ever.
constexpr int MetaReadTimeoutMs = 120000;

// The metadata program pads each label to this width before ": ".
constexpr int LabelWidth = 20;

// Biggest file name, and the room kept for a " - NNNN" counter.
constexpr int NameMaxBytes = 255;
constexpr int CounterRoomBytes = 7;

QString errorText(const std::exception_ptr &e)
{
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

QString absolute(const QString &path) { return QFileInfo(path).absoluteFilePath(); }

// Every label the metadata program prints a field under.
const QStringList &programLabels()
{
    static const QStringList labels{
        QStringLiteral("Title"),     QStringLiteral("Title sort"),  QStringLiteral("Author(s)"),
        QStringLiteral("Publisher"), QStringLiteral("Book Producer"), QStringLiteral("Tags"),
        QStringLiteral("Series"),    QStringLiteral("Languages"),   QStringLiteral("Rating"),
        QStringLiteral("Timestamp"), QStringLiteral("Published"),   QStringLiteral("Rights"),
        QStringLiteral("Identifiers"), QStringLiteral("Comments"),
    };
    return labels;
}

// "Label<blanks>: value" as the metadata program prints it: one of its labels padded to the
// fixed width, then ": ". A line of a description has the same shape when its words happen to
// fill the width ("Chapter one summary : ..."), so only the program's own labels start a field.
bool fieldLine(const QString &line, QString *label, QString *firstValue)
{
    if (line.size() < LabelWidth + 1 || line.at(LabelWidth) != QLatin1Char(':'))
        return false;
    if (line.size() > LabelWidth + 1 && line.at(LabelWidth + 1) != QLatin1Char(' '))
        return false;
    const QString head = line.left(LabelWidth);
    if (head.at(0).isSpace() || !programLabels().contains(head.trimmed()))
        return false;
    *label = head.trimmed();
    *firstValue = line.mid(LabelWidth + 2);
    return true;
}

struct ValueErrorText : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "isbn:1, uri:x" -> ["isbn:1", "uri:x"]; identifiers hold no commas (the program turns them
// into "|"), so the comma separates entries.
QStringList identifierEntries(const QString &text)
{
    QStringList out;
    for (const QString &part : text.split(QLatin1Char(',')))
        if (!part.trimmed().isEmpty())
            out << part.trimmed();
    return out;
}

QString identifierType(const QString &entry)
{
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    return colon <= 0 ? QString() : entry.left(colon).trimmed().toLower();
}

QStringList identifierArguments(const QString &text, const QString &current)
{
    QStringList args;
    QStringList kept;
    for (const QString &entry : identifierEntries(text)) {
        const QString type = identifierType(entry);
        if (type.isEmpty())
            throw ValueErrorText(("identifier without a type: " + entry).toStdString());
        kept << type;
        args << QStringLiteral("--identifier=") + type + QLatin1Char(':') +
                    entry.mid(entry.indexOf(QLatin1Char(':')) + 1).trimmed();
    }
    // An identifier left out of the new text is removed ("type:" with no value).
    for (const QString &entry : identifierEntries(current)) {
        const QString type = identifierType(entry);
        if (!type.isEmpty() && !kept.contains(type)) {
            kept << type;
            args << QStringLiteral("--identifier=") + type + QLatin1Char(':');
        }
    }
    return args;
}

// Cuts `text` at a character boundary so that its UTF-8 form has at most `maxBytes` bytes.
QString cutToBytes(const QString &text, int maxBytes)
{
    if (text.toUtf8().size() <= maxBytes)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype best = 0;
    for (qsizetype pos = finder.toNextBoundary(); pos > 0; pos = finder.toNextBoundary()) {
        if (text.left(pos).toUtf8().size() > maxBytes)
            break;
        best = pos;
    }
    return text.left(best);
}

// What a file name cannot hold goes, and so do leading dots (a hidden file) and blanks.
QString cleanName(QString name)
{
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    name.removeIf([](QChar c) { return c.unicode() < 32 || forbidden.contains(c); });
    name = name.trimmed();
    qsizetype lead = 0;
    while (lead < name.size() && (name.at(lead) == QLatin1Char('.') || name.at(lead).isSpace()))
        ++lead;
    return name.mid(lead);
}

// "Ann Lee&Bob  Jones & " and "Ann Lee & Bob Jones" name the same authors.
QString authorsKey(const QString &text)
{
    QStringList names;
    for (const QString &name : text.split(QLatin1Char('&')))
        if (!name.simplified().isEmpty())
            names << name.simplified();
    return names.join(QStringLiteral(" & "));
}

QStringList identifierTypes(const QString &text)
{
    QStringList types;
    for (const QString &entry : identifierEntries(text))
        types << identifierType(entry);
    return types;
}

// The changes that the book read back after the write does not hold. Texts are compared with
// their blanks simplified (the program trims and joins them); a language only has to be there,
// since the program writes its own code for it; identifiers by their types (it may reformat an
// ISBN); emptied fields are not checked.
QStringList changesNotKept(const BookFields &editMeta, const QString &currentIdentifiers, const BookFields &after,
                           bool coverFound)
{
    QStringList lost;
    for (const auto &[key, value] : editMeta) {
        const QString name = key.toLower();
        bool kept = true;
        if (name == QLatin1String("cover")) {
            kept = coverFound;
        } else if (value.simplified().isEmpty()) {
            continue;
        } else if (name == QLatin1String("title") || name == QLatin1String("publisher")
                   || name == QLatin1String("comments")) {
            kept = bookField(after, name).simplified() == value.simplified();
        } else if (name == QLatin1String("author")) {
            kept = authorsKey(bookField(after, name)) == authorsKey(value);
        } else if (name == QLatin1String("language")) {
            kept = !bookField(after, name).isEmpty();
        } else if (name == QLatin1String("identifiers")) {
            const QStringList now = identifierTypes(bookField(after, name));
            const QStringList wanted = identifierTypes(value);
            for (const QString &type : wanted)
                kept = kept && now.contains(type);
            for (const QString &type : identifierTypes(currentIdentifiers))
                kept = kept && (wanted.contains(type) || !now.contains(type));
        }
        if (!kept)
            lost << name;
    }
    return lost;
}

} // namespace

const BookFields &bookMetaLabels()
{
    static const BookFields labels{
        {QStringLiteral("title"), QStringLiteral("Title")},
        {QStringLiteral("author"), QStringLiteral("Author(s)")},
        {QStringLiteral("publisher"), QStringLiteral("Publisher")},
        {QStringLiteral("language"), QStringLiteral("Languages")},
        {QStringLiteral("published"), QStringLiteral("Published")},
        {QStringLiteral("identifiers"), QStringLiteral("Identifiers")},
        {QStringLiteral("comments"), QStringLiteral("Comments")},
    };
    return labels;
}

QString bookField(const BookFields &fields, const QString &name)
{
    for (const auto &f : fields)
        if (f.first == name)
            return f.second;
    return QString();
}

BookFields parseBookMeta(const QStringList &lines)
{
    // Every field with the index of its first line and all of its lines, in the order printed.
    struct Field {
        QString label;
        qsizetype at;
        QStringList lines;
    };
    QList<Field> fields;
    QList<qsizetype> undecodable;
    bool inField = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        QString label;
        QString first;
        const bool starts = fieldLine(line, &label, &first);
        if (line.contains(QChar::ReplacementCharacter)) {
            undecodable << i;
            if (starts)
                inField = false;   // the field is unreadable; its further lines go with it
            continue;
        }
        if (starts) {
            fields.append({label, i, {first}});
            inField = true;
        } else if (inField) {
            fields.last().lines << line;
        }
    }
    BookFields record;
    for (const auto &[entry, label] : bookMetaLabels()) {
        QString value;
        qsizetype settled = lines.size();   // where the reading of this entry stops
        for (const Field &field : std::as_const(fields)) {
            if (field.label == label) {
                value = field.lines.join(QLatin1Char('\n')).trimmed();
                settled = field.at;
                break;
            }
        }
        // Each entry is read from the first line down to its own: an undecodable line is
        // said once for every entry whose reading passes it.
        for (const qsizetype bad : std::as_const(undecodable))
            if (bad < settled)
                logError(QStringLiteral("Parse book meta with line: invalid UTF-8: ") + lines[bad]);
        // The program follows the authors with their sort form in brackets when it differs
        // ("Ann Lee [Lee, Ann]"); the entry is the authors alone, as they are written.
        if (entry == QLatin1String("author") && value.endsWith(QLatin1Char(']'))) {
            const qsizetype open = value.lastIndexOf(QStringLiteral(" ["));
            if (open > 0)
                value = value.left(open).trimmed();
        }
        record.append({entry, value});
    }
    return record;
}

BookFields getBookMeta(const QString &inPath, const QString &cover)
{
    QStringList lines;
    try {
        QStringList args{absolute(inPath)};
        QString coverPath;
        if (!cover.isEmpty()) {
            coverPath = absolute(cover);
            args << QStringLiteral("--get-cover=") + coverPath;
        }
        RunOptions opts;
        opts.logCommand = false;
        opts.mergeStderr = false;   // its notes ("No cover found") are not fields
        opts.timeoutMs = MetaReadTimeoutMs;
        opts.cancelled = [] { return stopRequested(); };
        if (!coverPath.isEmpty())
            opts.writeFiles << coverPath;
        const RunResult r = runProgram(BOOK_META(), args, opts);
        if (!r.started)
            logError(QStringLiteral("Run utility to get book meta: ") + r.errorString);
        else if (r.timedOut)
            logError(QStringLiteral("Run utility to get book meta: no answer in time from ") + inPath);
        lines = r.lines;
        // The note on the saved cover follows the last field.
        if (!coverPath.isEmpty())
            lines.removeAll(QStringLiteral("Cover saved to ") + coverPath);
    } catch (...) {
        logError(QStringLiteral("Run utility to get book meta: ") + errorText(std::current_exception()));
        lines.clear();
    }
    return parseBookMeta(lines);
}

QStringList bookMetaArguments(const BookFields &editMeta, const QString &currentIdentifiers)
{
    QStringList args;
    for (const auto &[key, value] : editMeta) {
        const QString name = key.toLower();
        if (name == QLatin1String("author"))
            args << QStringLiteral("--authors=") + value;
        else if (name == QLatin1String("identifiers"))
            args << identifierArguments(value, currentIdentifiers);
        else if (name == QLatin1String("cover"))
            args << QStringLiteral("--cover=") + absolute(value);
        else
            args << QStringLiteral("--") + name + QLatin1Char('=') + value;
    }
    return args;
}

bool setBookMeta(const QString &inFile, const BookFields &editMeta)
{
    try {
        const QString book = absolute(inFile);
        // A cover is checked by its bytes before anything runs: the converter reads pictures by
        // their content and would draw a drawing sent as "cover.png", and what it names.
        for (const auto &change : editMeta)
            if (change.first.toLower() == QLatin1String("cover"))
                imgCoverFormat(absolute(change.second));
        QString current;
        for (const auto &change : editMeta) {
            if (change.first.toLower() == QLatin1String("identifiers")) {
                current = bookField(getBookMeta(book), QStringLiteral("identifiers"));
                break;
            }
        }
        const QStringList args = bookMetaArguments(editMeta, current);
        logInfo(QStringLiteral("Set book meta with command: ") + (QStringList{BOOK_META(), book} + args).join(QLatin1Char(' ')));

        // The program rewrites the file it is given: it works on a copy in a private folder
        // beside the book, which takes the book's place once what it wrote was read back. A
        // link is followed and stays; a write-protected book is refused.
        EditInPlace edit(book);
        if (!edit.copyTarget())
            throw ValueErrorText(edit.error().toStdString());
        const QString copy = edit.newPath();

        RunOptions opts;
        opts.logCommand = false;
        opts.mergeStderr = false;
        // It rewrites the copy in its private folder; a new cover is a file it reads.
        opts.writeFolders << QFileInfo(copy).absolutePath();
        for (const auto &change : editMeta)
            if (change.first.toLower() == QLatin1String("cover"))
                opts.readFiles << absolute(change.second);
        const RunResult r = runProgram(BOOK_META(), QStringList{copy} + args, opts);
        if (!r.started)
            throw ValueErrorText(r.errorString.toStdString());
        if (!r.ok())
            return false;
        // It says so, ends well all the same and leaves the file as it was.
        if ((r.errorOutput + r.output).contains(QLatin1String("Failed to set metadata")))
            throw ValueErrorText(("the metadata program could not write " + book).toStdString());
        bool newCover = false;
        for (const auto &change : editMeta)
            newCover = newCover || change.first.toLower() == QLatin1String("cover");
        // Beside the copy, in the same private folder.
        const QString coverProbe = newCover ? QFileInfo(copy).absolutePath() + QStringLiteral("/.cover.jpg") : QString();
        const BookFields after = getBookMeta(copy, coverProbe);
        const QStringList lost =
            changesNotKept(editMeta, current, after, newCover && QFileInfo(coverProbe).size() > 0);
        if (!lost.isEmpty())
            throw ValueErrorText(("the book did not keep: " + lost.join(QStringLiteral(", "))).toStdString());
        if (!edit.replace())
            throw ValueErrorText(edit.error().toStdString());
        return true;
    } catch (...) {
        logError(QStringLiteral("Set book meta: ") + errorText(std::current_exception()));
        return false;
    }
}

int bookProgressOf(const QString &line)
{
    static const QRegularExpression percent(QStringLiteral("[0-9]{1,3}(?=%)"));
    const QRegularExpressionMatch m = percent.match(line);
    return m.hasMatch() ? m.captured(0).toInt() : -1;
}

bool convertBook(const QString &inPath, const QString &outPath, const BookProgress &func)
{
    try {
        const QString target = absolute(outPath);
        // The converter picks the format from the name: the file is written under its own name
        // in a private folder beside the target and takes its place only when whole; the
        // folder goes with whatever is left in it.
        TempFolder work(pathParent(target));
        if (!work.ok())
            throw ValueErrorText(("cannot write in the folder of " + target + ": " + work.errorString()).toStdString());
        const QString temp = work.filePath(pathName(target));
        RunOptions opts;
        opts.logCommand = false;
        // Only its standard output tells the progress; warnings and tracebacks go apart.
        opts.mergeStderr = false;
        opts.cancelled = [] { return stopRequested(); };
        opts.onLine = [&func](const QString &line) {
            // Read leniently: a line that is not UTF-8 is said and counts as empty.
            if (line.contains(QChar::ReplacementCharacter)) {
                logError(QStringLiteral("Convert book, read output line: invalid UTF-8: ") + line);
                return;
            }
            if (line.isEmpty() || !func)
                return;
            const int value = bookProgressOf(line);
            if (value >= 0)
                func(value);
        };
        // The PDF writer's web engine brings a sandbox that needs user namespaces of its own,
        // which a helper's world does not allow (and refuses to start as root): the world is
        // its sandbox.
        if (pathSuffix(target).compare(QLatin1String(".pdf"), Qt::CaseInsensitive) == 0)
            opts.environment << QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox");
        // The PDF writer's web engine shares memory between its processes there.
        if (pathSuffix(target).compare(QLatin1String(".pdf"), Qt::CaseInsensitive) == 0)
            opts.writeFolders << QStringLiteral("/dev/shm");
        opts.writeFolders << work.path();
        const RunResult r = runProgram(BOOK_CONVERT(), {absolute(inPath), temp}, opts);
        if (!r.started)
            throw ValueErrorText(r.errorString.toStdString());
        return r.ok() && QFileInfo(temp).isFile() && publishFile(temp, target);
    } catch (...) {
        logError(QStringLiteral("Convert book that run command: ") + errorText(std::current_exception()));
    }
    return false;
}

QString bookFileName(const QString &title, const QString &inPath, const QString &ext)
{
    QString base = cleanName(title);
    if (base.isEmpty())
        base = cleanName(pathStem(inPath));
    if (base.isEmpty())
        base = QStringLiteral("book");
    const int room = NameMaxBytes - CounterRoomBytes - int(ext.toUtf8().size());
    base = cutToBytes(base, qMax(room, 1)).trimmed();
    if (base.isEmpty())
        base = QStringLiteral("book");
    return base + ext;
}

bool convertBookToFolder(const QString &inPath, const QString &title, const QString &outDir,
                         const QString &outExt, const BookProgress &func, QString *outPath)
{
    // The name stays claimed until the file is in place.
    UniqueNameScope names;
    QString out;
    try {
        QDir().mkpath(outDir);
        out = genUniqueFileName(QDir(absolute(outDir)).filePath(bookFileName(title, inPath, outExt)));
        if (pathName(out).toUtf8().size() > NameMaxBytes)
            throw ValueErrorText(("no free name for " + title).toStdString());
    } catch (...) {
        logError(QStringLiteral("Convert book that run command: ") + errorText(std::current_exception()));
        return false;
    }
    if (outPath)
        *outPath = out;
    return convertBook(inPath, out, func);
}
