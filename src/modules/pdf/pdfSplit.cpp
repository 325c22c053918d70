// Splitting by page count, page ranges and parity with qpdf, bookmark file names, and the run of
// the split tool.

#include "modules/pdf/pdfs.h"
#include "modules/pdf/pdfShared.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/output.h"
#include "modules/helpers/runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <stdexcept>

namespace {

QString errText(const std::exception &e) { return QString::fromUtf8(e.what()); }
QString absolute(const QString &path) { return QFileInfo(path).absoluteFilePath(); }

// qpdf runs inside the staging folder and is given a relative output name: it puts page numbers
// into the first "%d" of the whole name, which a folder's path must not take part in.
RunOptions quietRunIn(const PdfStaging &staging)
{
    RunOptions o;
    o.logCommand = false;
    o.mergeStderr = false;
    // The relative output names given to qpdf land in the staging folder because of this working
    // directory, so the input has to be named by an absolute path.
    o.workingDirectory = staging.path();
    o.writeFolders << staging.path();
    o.goodExitCodes << 3;   // qpdf: done, with warnings
    return o;
}

int pagesOf(const QString &inFile)
{
    const int pages = pdfPageCount(inFile);
    if (pages < 1)
        throw std::runtime_error("cannot read the pages of " + inFile.toStdString());
    return pages;
}

// What qpdf wrote, before anything is published: exactly the expected pieces, in name order, each
// a whole PDF with its number of pages (qpdf ends well after writes that failed).
void checkPieces(const PdfStaging &staging, const QList<int> &pagesInNameOrder)
{
    // files() sorts by name, so entry i belongs to entry i of `pagesInNameOrder`; callers have to
    // build that list in the same order. Comparing the sizes first keeps the shared index inside
    // both lists.
    const QStringList names = staging.files();
    if (names.size() != pagesInNameOrder.size())
        throw std::runtime_error(std::to_string(names.size()) + " files written, not " +
                                 std::to_string(pagesInNameOrder.size()));
    for (qsizetype i = 0; i < names.size(); ++i) {
        const int got = piecePageCount(staging.file(names[i]));
        if (got != pagesInNameOrder[i])
            throw std::runtime_error(names[i].toStdString() + " holds " + std::to_string(got) + " pages, not " +
                                     std::to_string(pagesInNameOrder[i]));
    }
}

// "007" -> "7", "r01" -> "r1": a range in its plain form, so that the file names stay short.
QString plainRange(const QString &range)
{
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    QString out;
    qsizetype at = 0;
    // Copies the text between the numbers as it is and rewrites each number without leading zeros.
    // "r01-007" gives "r" + "1", then "-" + "7", so "r1-7"; text after the last number, such as
    // ":odd", is added at the end.
    for (const QRegularExpressionMatch &m : digits.globalMatch(range)) {
        out += range.mid(at, m.capturedStart() - at) + QString::number(m.captured().toLongLong());
        at = m.capturedEnd();
    }
    return out + range.mid(at);
}

// The pages a range selects, by qpdf's own reading of its syntax ("3-5", "z", "r1", "20-z",
// "1-z:odd"...). Throws std::invalid_argument naming the range when qpdf rejects it.
std::vector<int> rangePages(const QString &range, int pageCount)
{
    // Numbers that long wrap around inside the parser.
    static const QRegularExpression tooLong(QStringLiteral("\\d{10}"));
    try {
        // Refuses ten digits in a row, leading zeros included. Nine digits reach 999,999,999 at
        // most, which fits an int, and plainRange can convert such numbers without failing.
        if (range.contains(tooLong))
            throw std::runtime_error("number too large");
        const std::vector<int> pages = parsePageRange(range, pageCount);
        if (pages.empty())
            throw std::runtime_error("no page");
        return pages;
    } catch (const std::exception &e) {
        throw std::invalid_argument("page range '" + range.toStdString() + "' of a document of " +
                                    std::to_string(pageCount) + " pages: " + e.what());
    }
}

} // namespace

bool splitPdfByNum(const QString &inFile, const QString &outPath, int numPerSplit)
{
    // The pieces pass three gates: qpdf has to end well, checkPieces has to find the expected
    // files, and publishAll has to move them all. Failing one of them returns false, and the
    // staging folder goes with its object.
    try {
        if (numPerSplit < 1)
            throw std::invalid_argument("the number of pages per file must be 1 or more, not " +
                                        std::to_string(numPerSplit));
        PdfStaging staging(outPath);
        const int pages = pagesOf(inFile);
        const QString n = QString::number(numPerSplit);
        // qpdf puts the page numbers of a piece in place of "%d", padded with zeros to one width.
        // Name order is then page order, and a shorter last piece comes last, as the expected list
        // has it.
        const QString pattern = QStringLiteral("out_%d.pdf");
        const QStringList args{absolute(inFile), QStringLiteral("--split-pages=") + n, pattern};
        logInfo(QStringLiteral("Split pdf by number command: ") +
                QStringList{QPDF_PATH(), absolute(inFile), QStringLiteral("--split-pages=") + n,
                            QDir(staging.target()).filePath(pattern)}
                    .join(QLatin1Char(' ')));
        const RunResult r = runProgram(QPDF_PATH(), args, quietRunIn(staging));
        if (!r.started)
            throw std::runtime_error(r.errorString.toStdString());
        logInfo(QStringLiteral("Split PDF by number return code: ") + QString::number(r.exitCode));
        if (!qpdfEndedWell(r))
            return false;
        // Whole pieces first, then the rest: 10 pages by 4 give 4, 4 and 2; 8 by 4 give 4 and 4; 3
        // by 5 give no whole piece and one of 3.
        QList<int> expected(pages / numPerSplit, numPerSplit);
        if (pages % numPerSplit)
            expected << pages % numPerSplit;
        checkPieces(staging, expected);
        if (!staging.publishAll())
            throw std::runtime_error("a file name is taken in " + staging.target().toStdString());
        return true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Split PDF by number: ") + errText(e));
    }
    return false;
}

// Returns the ranges in the order typed, each checked, in plain form and once. With 10 pages " 3 -
// 5,,03-5,7" gives "3-5" and "7": blanks and empty parts go, and "03-5" equals "3-5" once plain.
// Throws through rangePages on the first bad range.
QStringList checkedSplitRanges(const QString &ranges, int pageCount)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList out;
    for (QString part : ranges.split(QLatin1Char(','))) {
        part.remove(blanks);
        if (part.isEmpty())
            continue;
        rangePages(part, pageCount);
        const QString plain = plainRange(part);
        // Each range becomes a file name in splitPdfByRange, where two equal ones would write the
        // same file. They are compared as text, so "3" and "3-3" both stay.
        if (!out.contains(plain))
            out << plain;
    }
    return out;
}

bool splitPdfByRange(const QString &inFile, const QString &outPath, const QString &ranges)
{
    try {
        const int pages = pagesOf(inFile);
        // Every range is checked before qpdf runs: a bad one fails the whole split.
        const QStringList list = checkedSplitRanges(ranges, pages);
        if (list.isEmpty())
            throw std::invalid_argument("no page range given");
        PdfStaging staging(outPath);
        // keys() and values() come out sorted by name, whatever the order typed, which is the
        // order files() and checkPieces go by.
        QMap<QString, int> expected;   // file name -> pages, in name order
        // A range that ended badly does not stop the loop: the others still run and log their
        // codes, but one failure is enough for nothing to be published.
        bool ok = true;
        for (const QString &range : list) {
            const QString name = QStringLiteral("out_") + range + QStringLiteral(".pdf");
            expected.insert(name, int(rangePages(range, pages).size()));
            const RunResult r = runProgram(QPDF_PATH(),
                                           {absolute(inFile), QStringLiteral("--pages"), QStringLiteral("."), range,
                                            QStringLiteral("--"), name},
                                           quietRunIn(staging));
            if (!r.started)
                throw std::runtime_error(r.errorString.toStdString());
            logInfo(QStringLiteral("Split PDF by range return code: ") + QString::number(r.exitCode));
            ok = ok && qpdfEndedWell(r);
        }
        if (!ok)
            return false;
        // Compares the names themselves, as checkPieces looks only at their number and page
        // counts.
        if (staging.files() != expected.keys())
            throw std::runtime_error("qpdf did not write every range");
        checkPieces(staging, expected.values());
        if (!staging.publishAll())
            throw std::runtime_error("a file name is taken in " + staging.target().toStdString());
        return true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Split PDF by range: ") + errText(e));
    }
    return false;
}

// Writes each odd or even page to a file of its own. The range picks the pages, and --split-pages
// without a number cuts after every page; as the name holds no "%d", qpdf puts the number before
// ".pdf".
bool splitPdfByOddEven(const QString &inFile, const QString &outPath, bool odd)
{
    const QString which = odd ? QStringLiteral("odd") : QStringLiteral("even");
    try {
        PdfStaging staging(outPath);
        const int pages = pagesOf(inFile);
        const QString range = QStringLiteral("1-z:") + which;
        const QString name = which + QStringLiteral(".pdf");
        const QStringList head{absolute(inFile), QStringLiteral("--pages"), QStringLiteral("."), range,
                               QStringLiteral("--"), QStringLiteral("--split-pages")};
        logInfo(QStringLiteral("Split pdf by ") + which + QStringLiteral(" command: ") +
                QStringList(QStringList{QPDF_PATH()} + head + QStringList{QDir(staging.target()).filePath(name)})
                    .join(QLatin1Char(' ')));
        const RunResult r = runProgram(QPDF_PATH(), head + QStringList{name}, quietRunIn(staging));
        if (!r.started)
            throw std::runtime_error(r.errorString.toStdString());
        logInfo(QStringLiteral("Split PDF by ") + which + QStringLiteral(" return code: ") + QString::number(r.exitCode));
        // qpdf ends well without writing anything when no page matches (the even pages of one page).
        const int count = odd ? (pages + 1) / 2 : pages / 2;
        // With 5 pages `count` is 3 odd or 2 even, with 1 page 1 or 0. Zero has to end here: an
        // empty folder would match an empty list in checkPieces, and the split would pass as done.
        if (!qpdfEndedWell(r) || count == 0)
            return false;
        checkPieces(staging, QList<int>(count, 1));
        if (!staging.publishAll())
            throw std::runtime_error("a file name is taken in " + staging.target().toStdString());
        return true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Split PDF by ") + which + QStringLiteral(": ") + errText(e));
    }
    return false;
}

// ---- bookmark file names ----------------------------------------------------------------------

namespace {

constexpr int NAME_MAX_BYTES = 255;

// `base` shortened (whole characters, trailing blanks dropped) until prefix + base + suffix +
// ".pdf" fits in a file name.
QString fitName(const QString &prefix, QString base, const QString &suffix)
{
    // Bytes of UTF-8 count, not characters, and the prefix counts although it is not returned. A
    // title of 100 three-byte characters is cut to 83: 249 bytes and ".pdf" make 253, while 84
    // would make 256.
    auto bytes = [&] { return (prefix + base + suffix + QStringLiteral(".pdf")).toUtf8().size(); };
    while (!base.isEmpty() && bytes() > NAME_MAX_BYTES) {
        // Takes both halves of a surrogate pair, since a lone half is no character and could not
        // be encoded.
        base.chop(base.size() >= 2 && base.back().isLowSurrogate() ? 2 : 1);
        while (base.endsWith(QLatin1Char(' ')))
            base.chop(1);
    }
    return base + suffix;
}

} // namespace

// Makes a bookmark title into a file name without ".pdf" and records it in `usedNames`, which the
// caller keeps between calls. The uniqueness test leaves the prefix out: a second "Intro" at index
// 3 becomes "Intro_1", returned as "03_Intro_1" with `addIndex`.
QString tocFileName(const QString &title, int index, QStringList &usedNames, bool addIndex)
{
    // The Unicode option lets \w match letters beyond ASCII, so "Übersicht" keeps its first
    // letter; "/" is dropped, so "1/2 Start" becomes "12 Start".
    static const QRegularExpression unwanted(QStringLiteral("[^\\w\\-. ]+"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    QString cleaned = title;
    cleaned.remove(unwanted);
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty())
        cleaned = QStringLiteral("chapter_") + QString::number(index);
    const QString prefix = addIndex ? QString::asprintf("%02d_", index) : QString();
    QString name = fitName(prefix, cleaned, QString());
    for (int counter = 1; usedNames.contains(name); ++counter)
        name = fitName(prefix, cleaned, QLatin1Char('_') + QString::number(counter));
    usedNames << name;
    return prefix + name;
}

// ---- the split tool's run ----------------------------------------------------------------------

QString splitPdf(const QString &inPath, const QString &outputDir, SplitMode mode, const QString &value,
                 const QString &pages)
{
    UniqueNameScope names;
    QString folder;
    bool ok = false;
    try {
        folder = genUniquePath(QDir(outputDir).filePath(pathStem(inPath)));
        if (!QDir().mkpath(folder))
            throw std::runtime_error("cannot make the folder " + folder.toStdString());
        auto number = [](const QString &text) {
            bool good = false;
            const int n = text.trimmed().toInt(&good);
            if (!good)
                throw std::invalid_argument("not a whole number: '" + text.toStdString() + "'");
            return n;
        };
        switch (mode) {
        case SplitMode::EachPage:
            logInfo(QStringLiteral("Split PDF by every N pages: ") + inPath);
            ok = splitPdfByNum(inPath, folder, number(value));
            break;
        case SplitMode::Range:
            logInfo(QStringLiteral("Split PDF by page ranges: ") + inPath);
            ok = splitPdfByRange(inPath, folder, value.trimmed());
            break;
        case SplitMode::Odd:
            logInfo(QStringLiteral("Split PDF by odd pages: ") + inPath);
            ok = splitPdfByOddEven(inPath, folder, true);
            break;
        case SplitMode::Even:
            logInfo(QStringLiteral("Split PDF by even pages: ") + inPath);
            ok = splitPdfByOddEven(inPath, folder, false);
            break;
        case SplitMode::Equal: {
            logInfo(QStringLiteral("Split PDF into N equal files: ") + inPath);
            const int n = number(value);
            const int p = number(pages);
            if (n < 1 || p < 1)
                throw std::invalid_argument("cannot make " + std::to_string(n) + " files of " + std::to_string(p) +
                                            " pages");
            // Rounds up, so 10 pages in 3 files take (10 + 2) / 3 = 4 a file: 4, 4 and 2. The sum
            // is made in 64 bits because two large ints could overflow; with n of 1 or more the
            // result is no larger than p and fits an int again.
            ok = splitPdfByNum(inPath, folder, int((qint64(p) + n - 1) / n));
            break;
        }
        case SplitMode::Toc:
            logInfo(QStringLiteral("Split PDF by bookmarks/chapters: ") + inPath);
            ok = splitPdfByToc(inPath, folder);
            break;
        }
    } catch (const std::exception &e) {
        logError(QStringLiteral("Split PDF: ") + errText(e));
        ok = false;
    }
    if (ok)
        return folder;
    // A split that wrote nothing leaves no folder behind (rmdir keeps a folder that holds files).
    if (!folder.isEmpty())
        QDir().rmdir(folder);
    return QString();
}
