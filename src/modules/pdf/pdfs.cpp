/*
 * Reads a document's details and cover, turns page choices into qpdf ranges, merges documents and
 * draws pages as images, by running pdfinfo, qpdf and pdftoppm. Covers and merges are written
 * under a temporary name and then published; rendered pages go through a staging folder and are
 * published one by one. Excluded pages travel as the text "1-z,x...", which getOptionData builds
 * and rangeForQpdf turns into the pages kept. pdf2Image divides its pages among threads that share
 * failure flags, a mutex and a pixel budget for the whole process.
 */
#include "modules/pdf/pdfs.h"
#include "modules/pdf/pdfShared.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/output.h"
#include "modules/helpers/runner.h"
#include "modules/core/stop.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

QString errText(const std::exception &e) { return QString::fromUtf8(e.what()); }

// The options every run shares: no console, output lines as they come, no command line logged
// by the runner (the functions log their own labelled line where they log one).
RunOptions quietRun()
{
    RunOptions o;
    o.logCommand = false;
    return o;
}

QString absolute(const QString &path) { return QFileInfo(path).absoluteFilePath(); }

} // namespace

// ---- information and cover ----------------------------------------------------------------

PdfInfo getPDFMeta(const QString &inPath, const QString &cover)
{
    PdfInfo info;
    QStringList lines;
    try {
        RunOptions o = quietRun();
        o.mergeStderr = false;   // what pdfinfo says on its error output is not information
        const RunResult r = runProgram(PDFINFO(), {absolute(inPath)}, o);
        if (!r.started)
            throw std::runtime_error(r.errorString.toStdString());
        lines = r.lines;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Get pdf meta data: ") + errText(e));
        info.append({QStringLiteral("title"), pathStem(inPath)});
    }
    // After a failed start `lines` is empty and the title set in the handler stays; otherwise the
    // parsed list replaces `info` as a whole.
    if (!lines.isEmpty())
        info = pdfInfoFromLines(lines, inPath);
    getPDFCover(inPath, cover);
    return info;
}

PdfInfo pdfInfoFromLines(const QStringList &lines, const QString &inPath)
{
    PdfInfo info;
    // The first line that starts with the label wins, so "Pages:   12" gives "12". A label that
    // was not printed gives an empty value, and its entry is still in the list.
    auto search = [&lines](const QString &key) {
        for (const QString &line : lines)
            if (line.startsWith(key))
                return line.mid(key.size()).trimmed();
        return QString();
    };
    static const QList<QPair<QString, QString>> labels = {
        {QStringLiteral("title"), QStringLiteral("Title:")},
        {QStringLiteral("author"), QStringLiteral("Author:")},
        {QStringLiteral("creator"), QStringLiteral("Creator:")},
        {QStringLiteral("producer"), QStringLiteral("Producer:")},
        {QStringLiteral("date"), QStringLiteral("CreationDate:")},
        {QStringLiteral("pages"), QStringLiteral("Pages:")},
        {QStringLiteral("encrypted"), QStringLiteral("Encrypted:")},
        {QStringLiteral("pageSize"), QStringLiteral("Page size:")},
        {QStringLiteral("pdfVersion"), QStringLiteral("PDF version:")},
    };
    for (const auto &[key, label] : labels)
        info.append({key, search(label)});
    // Relies on "title" being the first of the labels above.
    if (info.first().second.isEmpty())
        info.first().second = pathStem(inPath);
    return info;
}

QString pdfInfoValue(const PdfInfo &info, const QString &key)
{
    for (const auto &[k, v] : info)
        if (k == key)
            return v;
    return QString();
}

void getPDFCover(const QString &inPath, const QString &cover)
{
    try {
        // exists() follows links and says no for one whose target is gone; the second test counts
        // such a link as a cover that is already there.
        if (QFileInfo::exists(cover) || QFileInfo(cover).isSymLink())
            return;
        // pdftoppm appends ".jpg" to the root it is given.
        const QString suffix = pathSuffix(cover);
        const QString root = suffix.isEmpty() ? cover : cover.left(cover.size() - suffix.size());
        const QString finalPath = root + QStringLiteral(".jpg");
        if (finalPath != cover && QFileInfo::exists(finalPath))
            return;
        // The name written down is the file pdftoppm makes of the root.
        const TempPath tempFile = tempPathIn(pathParent(absolute(finalPath)), QStringLiteral(".jpg"));
        const QString tempRoot = tempFile.path().chopped(4);
        RunOptions o = quietRun();
        o.timeoutMs = 10000;
        o.writeFiles << tempFile.path();
        // Drawn at the size it is shown at, whatever the page's size: a poster-sized first page
        // at the renderer's own resolution would take gigabytes.
        const RunResult r = runProgram(PDFTOPPM(), {QStringLiteral("-singlefile"), QStringLiteral("-jpeg"),
                                                    QStringLiteral("-cropbox"), QStringLiteral("-scale-to"),
                                                    QString::number(COVER_SIDE), absolute(inPath), tempRoot}, o);
        // Another add of the same content may have won the race: its cover is as good. What is
        // not published goes with `tempFile`.
        if (r.started && !r.timedOut && !r.cancelled && !r.crashed && QFileInfo(tempFile).size() > 0)
            publishFile(tempFile, finalPath);
        if (!r.started)
            throw std::runtime_error(r.errorString.toStdString());
        if (r.timedOut)
            throw std::runtime_error("the renderer ran longer than 10 seconds");
    } catch (const std::exception &e) {
        logError(QStringLiteral("Get pdf cover: ") + errText(e));
    }
}

// ---- page choices ---------------------------------------------------------------------------------

PageOption getOptionData(PDFOption tp, const QString &rawValue)
{
    QString value = rawValue;
    value.remove(QLatin1Char(' '));
    PageOption o;
    o.tp = tp;
    switch (tp) {
    case PDFOption::SPECIFIC:
        o.value = value;
        o.uiText = tr("Specific pages") + QStringLiteral(": ") + value;
        break;
    case PDFOption::EXCLUDE: {
        // qpdf starts from all pages and takes away each group marked with "x": "3, 5-7" becomes
        // "1-z,x3,x5-7" once the blanks and the last comma are gone. excludedPagesText undoes
        // this, and rangeForQpdf knows the value by its beginning, so the three have to change
        // together.
        QString v = QStringLiteral("1-z,");
        for (const QString &part : value.split(QLatin1Char(',')))
            v += QLatin1Char('x') + part + QLatin1Char(',');
        v.chop(1);
        o.value = v;
        o.uiText = tr("Exclude pages") + QStringLiteral(": ") + value;
        break;
    }
    case PDFOption::REVERSE:
        o.value = QStringLiteral("z-1");
        o.uiText = tr("Reverse pages");
        break;
    case PDFOption::ODD:
        o.value = QStringLiteral("1-z:odd");
        o.uiText = tr("Odd pages");
        break;
    case PDFOption::EVEN:
        o.value = QStringLiteral("1-z:even");
        o.uiText = tr("Even pages");
        break;
    default:
        o.value = value;
        o.uiText = tr("All pages");
        break;
    }
    return o;
}

QString excludedPagesText(const QString &value)
{
    // Gives back what was typed: "1-z,x3,x5-7" loses its first four characters and each "x" and
    // becomes "3,5-7"; a bare "1-z" excludes nothing and becomes empty.
    QString v = value;
    if (v.startsWith(QLatin1String("1-z,")))
        v = v.mid(4);
    else if (v == QLatin1String("1-z"))
        v.clear();
    QStringList parts = v.split(QLatin1Char(','));
    for (QString &p : parts)
        if (p.startsWith(QLatin1Char('x')))
            p = p.mid(1);
    return parts.join(QLatin1Char(','));
}

namespace {

// The numbers of one typed range ("5", "5-7", "7-5"), each checked against 1..pageCount.
QPair<int, int> rangeEnds(const QString &range, int pageCount)
{
    static const QRegularExpression re(QStringLiteral("^(\\d+)(?:-(\\d+))?$"));
    const QRegularExpressionMatch m = re.match(range);
    if (!m.hasMatch())
        throw std::invalid_argument("malformed page range '" + range.toStdString() + "'");
    // Fails on page 0, on a page past the end and on more digits than 64 bits hold. What passes is
    // at most `pageCount`, so the cast to int loses nothing.
    auto number = [&](const QString &t) {
        bool ok = false;
        const qlonglong v = t.toLongLong(&ok);
        if (!ok || v < 1 || v > pageCount)
            throw std::invalid_argument("page " + t.toStdString() + " of range '" + range.toStdString() +
                                        "' is outside 1-" + std::to_string(pageCount));
        return int(v);
    };
    const int a = number(m.captured(1));
    const int b = m.captured(2).isEmpty() ? a : number(m.captured(2));
    return {a, b};
}

} // namespace

QString keptPageRange(const QString &excluded, int pageCount)
{
    // Marks the excluded pages, then joins the unmarked ones into spans. Of 10 pages, "7-5,2"
    // marks 2, 5, 6 and 7 and gives "1,3-4,8-10". The result is empty when no page is left, which
    // the caller has to handle.
    QString text = excluded;
    text.remove(QLatin1Char(' '));
    if (!isValidPageRange(text))
        throw std::invalid_argument("malformed page list '" + excluded.toStdString() + "'");
    // One entry more than there are pages, so that page numbers, which start at 1, serve as
    // indexes; entry 0 is not used.
    std::vector<bool> drop(size_t(pageCount) + 1, false);
    for (const QString &part : text.split(QLatin1Char(','))) {
        auto [a, b] = rangeEnds(part, pageCount);
        if (a > b)
            std::swap(a, b);
        for (int p = a; p <= b; ++p)
            drop[size_t(p)] = true;
    }
    QStringList spans;
    for (int p = 1; p <= pageCount;) {
        if (drop[size_t(p)]) {
            ++p;
            continue;
        }
        int q = p;
        while (q + 1 <= pageCount && !drop[size_t(q + 1)])
            ++q;
        spans << (p == q ? QString::number(p) : QString::number(p) + QLatin1Char('-') + QString::number(q));
        p = q + 1;
    }
    return spans.join(QLatin1Char(','));
}

QString rangeForQpdf(const QString &inPath, const QString &value)
{
    // Only the excluded form is rewritten, as the pages kept, which checks each number against the
    // real page count. Other values, a plain "1-z" among them, go to qpdf unchanged and cost no
    // page count.
    if (!value.startsWith(QLatin1String("1-z,x")))
        return value;
    const int pages = pdfPageCount(inPath);
    if (pages < 1)
        throw std::invalid_argument("cannot count the pages of " + inPath.toStdString());
    const QString kept = keptPageRange(excludedPagesText(value), pages);
    if (kept.isEmpty())
        throw std::invalid_argument("every page of " + inPath.toStdString() + " is excluded");
    return kept;
}

// ---- merging ---------------------------------------------------------------------------------------

int qpdfWriteProgress(const QString &line)
{
    // The path qpdf echoes before it may hold "N%" itself: only the tail counts.
    static const QRegularExpression re(QStringLiteral("write progress: (\\d+)%\\s*$"));
    // Returns the percentage held to 0-100, or -1 for a line that reports no progress.
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch())
        return -1;
    bool ok = false;
    const qlonglong v = m.captured(1).toLongLong(&ok);
    if (!ok)
        return 100;   // more digits than a number holds: far above 100
    return int(std::clamp<qlonglong>(v, 0, 100));
}

bool mergePdf(const QList<QPair<QString, QString>> &inDatas, const QString &outPath, const PdfProgress &func)
{
    try {
        const QString target = absolute(outPath);
        QStringList args{QStringLiteral("--empty"), QStringLiteral("--pages")};
        // Grows beside `args` for the log and differs in one place: it names the target where
        // `args` names the temporary file. Each document adds two entries, its path and its range,
        // and mid(size - 2) copies just that pair.
        QStringList shown = args;
        for (const auto &[path, range] : inDatas) {
            args << absolute(path) << rangeForQpdf(path, range);
            shown << args.mid(args.size() - 2);
        }
        const TempPath temp = tempPathIn(pathParent(target), QStringLiteral(".pdf"));
        args << QStringLiteral("--") << temp << QStringLiteral("--progress");
        shown << QStringLiteral("--") << target << QStringLiteral("--progress");
        logInfo(QStringLiteral("Merge pdf command: ") + QStringList(QStringList{QPDF_PATH()} + shown).join(QLatin1Char(' ')));
        RunOptions o = quietRun();
        o.mergeStderr = false;
        o.writeFiles << temp.path();
        o.goodExitCodes << 3;   // done, with warnings
        o.onLine = [&func](const QString &line) {
            // Nothing thrown by the caller's progress function gets past this block into the
            // runner; it is logged, and the merge goes on.
            try {
                const int p = qpdfWriteProgress(line);
                if (p >= 0 && func)
                    func(p);
            } catch (const std::exception &e) {
                logError(QStringLiteral("Read output when merging pdf: ") + errText(e));
            } catch (...) {
                logError(QStringLiteral("Read output when merging pdf: unknown error"));
            }
        };
        const RunResult r = runProgram(QPDF_PATH(), args, o);
        if (!r.started)
            throw std::runtime_error(r.errorString.toStdString());
        const bool ended = qpdfEndedWell(r);
        if (!ended)
            logInfo(QStringLiteral("Merge pdf return code: ") + QString::number(r.exitCode));
        // qpdf ends with 0 after a write that failed on a full disk: the file must be whole. What
        // is not published goes with `temp`.
        if (ended && QFileInfo(temp).isFile())
            piecePageCount(temp);
        // A damaged result does not get here, because piecePageCount threw and the handler below
        // logs it. Its count is not used: the call only proves that the file can be read to its
        // page list.
        return ended && QFileInfo(temp).isFile() && publishFile(temp, target);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Mege pdf: ") + errText(e));
    }
    return false;
}

QString mergePdfFiles(const QList<QPair<QString, QString>> &inDatas, const QString &outputDir,
                      const PdfProgress &func)
{
    if (inDatas.isEmpty())
        return QString();
    UniqueNameScope names;
    const QString name = QStringLiteral("Merge-") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
                         QStringLiteral(".pdf");
    const QString outPath = genUniqueFileName(QDir(outputDir).filePath(name));
    return mergePdf(inDatas, outPath, func) ? outPath : QString();
}

// ---- rendering ----------------------------------------------------------------------------------------

namespace {

// pdftoppm's resolution when it is given none.
constexpr int DEFAULT_RESOLUTION = 150;
// Pixels of the pages being drawn at one time, over the whole process. A renderer holds about
// four bytes per pixel of the page it draws, so all of them together stay near 2 GB.
constexpr qint64 PIXELS_IN_FLIGHT = 500'000'000;

// Counts the pixels held by the renderers of all threads. Each take() that returned true needs one
// give() of the same amount, or the later ones wait for room that never comes back.
class PixelBudget
{
public:
    // Waits until `pixels` fit beside the pages being drawn (one page always may); false when
    // `cancelled` turned true first.
    bool take(qint64 pixels, const std::function<bool()> &cancelled)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // With 300 million in use, 200 million more fit exactly and 250 million wait. The test for
        // `used_` above 0 lets a span larger than the whole budget run alone; without it that span
        // would wait for ever.
        while (used_ > 0 && used_ + pixels > PIXELS_IN_FLIGHT) {
            if (cancelled())
                return false;
            // Cancelling does not signal the condition, so the wait ends every 50 milliseconds to
            // ask again.
            freed_.wait_for(lock, std::chrono::milliseconds(50));
        }
        used_ += pixels;
        return true;
    }
    void give(qint64 pixels)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            used_ -= pixels;
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    qint64 used_ = 0;
};

PixelBudget &pixelBudget()
{
    static PixelBudget budget;
    return budget;
}

struct RenderSpan {
    int first = 0;
    int last = 0;
    qint64 pixels = 0;   // the largest page of the span
};

// Whole number of an option text; nullopt when absent, throws when present and malformed.
std::optional<int> intOption(const QVariantMap &option, const char *key)
{
    if (!option.contains(QLatin1String(key)))
        return std::nullopt;
    const QString text = option.value(QLatin1String(key)).toString().trimmed();
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok)
        throw std::invalid_argument(std::string(key) + " is not a whole number: '" + text.toStdString() + "'");
    return v;
}

// pdftoppm's size of a page of `points` at `dpi`.
QSizeF pixelSize(const QSizeF &points, double dpi)
{
    // A point is 1/72 inch. A page of 595 x 842 points at 150 DPI gives 1239.6 x 1754.2, rounded
    // up to 1240 x 1755 pixels.
    return QSizeF(std::ceil(points.width() * dpi / 72.0), std::ceil(points.height() * dpi / 72.0));
}

double area(const QSizeF &s) { return s.width() * s.height(); }

QString inches(double points) { return QString::number(points / 72.0, 'g', 4); }

// Refuses a page above the pixel bound, naming its size and the resolution it would take.
void checkPageSize(int page, const QSizeF &points, int dpi)
{
    const QSizeF px = pixelSize(points, dpi);
    if (area(px) <= double(MAX_PAGE_PIXELS))
        return;
    // The area grows with the square of the resolution, so the root of the ratio gives the
    // resolution that fits: four times the limit at 300 DPI leads to 150. Sides are rounded up to
    // whole pixels, which can still put the area just above the limit, so the loop steps down from
    // there. Below 1 no resolution fits.
    int fits = int(std::floor(dpi * std::sqrt(double(MAX_PAGE_PIXELS) / area(px))));
    while (fits >= 1 && area(pixelSize(points, fits)) > double(MAX_PAGE_PIXELS))
        --fits;
    const QString text =
        QStringLiteral("page %1 is %2 x %3 inches: %4 x %5 pixels at %6 DPI, above the limit of %7 megapixels (%8)")
            .arg(page)
            .arg(inches(points.width()), inches(points.height()))
            .arg(px.width(), 0, 'f', 0)
            .arg(px.height(), 0, 'f', 0)
            .arg(dpi)
            .arg(MAX_PAGE_PIXELS / 1'000'000)
            .arg(fits >= 1 ? QStringLiteral("%1 DPI at most for this page").arg(fits)
                           : QStringLiteral("too large at any resolution"));
    throw std::invalid_argument(text.toStdString());
}

quint32 bigEndian(const QByteArray &b, qsizetype at, int bytes)
{
    // Each step moves the earlier bytes up by eight bits: 0x01 and 0x2C give 300. The cast to
    // quint8 matters because a plain char may be negative and would fill the upper bits. The
    // caller has to make sure that the bytes asked for exist.
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

// The size of an image pdftoppm wrote; throws when the file is not a whole image of its format
// (cut short on a full disk, or never finished).
QSize writtenImageSize(const QString &path, const QString &outExt)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(pathName(path).toStdString() + " was not written");
    const qint64 size = f.size();
    // The start holds the size and the end shows whether the file was finished, so the image is
    // not read whole or decoded. A file under 12 bytes leaves `tail` empty, which the PNG and JPEG
    // tests refuse.
    const QByteArray head = f.read(65536);
    QByteArray tail;
    if (size >= 12 && f.seek(size - 12))
        tail = f.read(12);
    auto broken = [&path] { return std::runtime_error(pathName(path).toStdString() + " is not a whole image"); };
    if (outExt == QLatin1String("png")) {
        // Both lengths are given because the ending begins with zero bytes, where a plain C string
        // would stop. A PNG closes with its IEND chunk, so a file that was cut short lacks it.
        static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
        static const QByteArray end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
        if (head.size() < 24 || !head.startsWith(signature) || head.mid(12, 4) != "IHDR" || tail != end)
            throw broken();
        return QSize(int(bigEndian(head, 16, 4)), int(bigEndian(head, 20, 4)));
    }
    if (outExt == QLatin1String("jpeg")) {
        if (head.size() < 4 || quint8(head[0]) != 0xFF || quint8(head[1]) != 0xD8 || !tail.endsWith("\xff\xd9"))
            throw broken();
        // Walks the JPEG segments from behind the start marker to the frame header, which holds
        // height and then width. A segment's length counts its own two bytes but not the marker,
        // so one of length 16 at position 2 leads to 2 + 2 + 16 = 20. The bound of 9 bytes covers
        // the reads up to i + 8. Without a frame header in the part read, the image counts as
        // broken.
        for (qsizetype i = 2; i + 9 <= head.size();) {
            if (quint8(head[i]) != 0xFF)
                throw broken();
            const quint8 marker = quint8(head[i + 1]);
            if (marker == 0xFF) {
                ++i;
                continue;
            }
            // Of the markers 0xC0 to 0xCF, these three are no frame headers and carry no image
            // size.
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
                return QSize(int(bigEndian(head, i + 7, 2)), int(bigEndian(head, i + 5, 2)));
            i += 2 + bigEndian(head, i + 2, 2);
        }
        throw broken();
    }
    // PPM, pdftoppm's own format: "P6 <width> <height> 255" and three bytes a pixel.
    static const QRegularExpression ppm(QStringLiteral("^P6\\s+(\\d+)\\s+(\\d+)\\s+255\\s"));
    const QRegularExpressionMatch m = ppm.match(QString::fromLatin1(head.left(64)));
    if (!m.hasMatch())
        throw broken();
    const QSize s(m.captured(1).toInt(), m.captured(2).toInt());
    // An image of 10 x 20 with a header of 13 bytes has to be 13 + 600 = 613 bytes long. The
    // conversion to qint64 comes first, so the product is not made in int.
    if (size != m.capturedLength() + qint64(s.width()) * s.height() * 3)
        throw broken();
    return s;
}

QString imageSuffix(const QString &outExt)
{
    if (outExt == QLatin1String("jpeg"))
        return QStringLiteral("jpg");
    return outExt.isEmpty() ? QStringLiteral("ppm") : outExt;
}

} // namespace

bool pdftoppmProgress(const QString &line, int *page, int *last)
{
    // "<page> <last page> <file>" after each page is complete.
    static const QRegularExpression progress(QStringLiteral("^(\\d+) (\\d+) "));
    // "3 12 page-03.png" gives page 3 and last page 12. When the line does not match, `page` and
    // `last` are left as they were.
    const QRegularExpressionMatch m = progress.match(line);
    if (!m.hasMatch())
        return false;
    *page = m.captured(1).toInt();
    *last = m.captured(2).toInt();
    return true;
}

bool pdf2Image(const QString &inPath, const QString &outPath, const QVariantMap &option, const PdfProgress &func)
{
    // Checks the options and each page's size before anything is drawn, cuts the pages into spans,
    // and runs one pdftoppm for each. A page is checked and published as soon as its progress line
    // arrives. After the last span has ended, the staging folder goes, and a failure also takes
    // back the pages already published.
    try {
        const QString prefix = option.value(QStringLiteral("prefix")).toString();
        // The prefix becomes both a program argument and the start of a file name: "/" would lead
        // out of the staging folder, a leading "-" would be read as an option, and a line break
        // would tear the progress lines apart.
        if (prefix.isEmpty() || prefix.contains(QLatin1Char('/')) || prefix.startsWith(QLatin1Char('-')) ||
            prefix.contains(QLatin1Char('\n')) || prefix.contains(QLatin1Char('\r')))
            throw std::invalid_argument("no usable name prefix");
        const QString outExt = option.value(QStringLiteral("outExt")).toString();
        const std::optional<int> first = intOption(option, "first");
        const std::optional<int> last = intOption(option, "last");
        const std::optional<int> resolution = intOption(option, "resolution");
        if (resolution && (*resolution < 1 || *resolution > MAX_RESOLUTION))
            throw std::invalid_argument("resolution " + std::to_string(*resolution) + " DPI is outside 1-" +
                                        std::to_string(MAX_RESOLUTION));
        if (!outExt.isEmpty() && outExt != QLatin1String("jpeg") && outExt != QLatin1String("png"))
            throw std::invalid_argument("unknown image format '" + outExt.toStdString() + "'");
        const QString folder = absolute(outPath);
        if (!QFileInfo(folder).isDir())
            throw std::invalid_argument("the output folder does not exist: " + folder.toStdString());

        const QList<QSizeF> sizes = renderedPageSizes(inPath);
        const int pageCount = int(sizes.size());
        if (pageCount < 1)
            throw std::invalid_argument("cannot read the pages of " + inPath.toStdString());
        // pdftoppm's own reading of the bounds: below 1 is 1, beyond the end is the end.
        const int from = std::max(1, first.value_or(1));
        const int to = std::min(pageCount, last.value_or(pageCount));
        if (from > to)
            throw std::invalid_argument("no page between " + std::to_string(from) + " and " + std::to_string(to));
        const int total = to - from + 1;
        const int dpi = resolution.value_or(DEFAULT_RESOLUTION);
        // One page above the limit refuses the whole run, before a folder is made or a program
        // started.
        for (int p = from; p <= to; ++p)
            checkPageSize(p, sizes[p - 1], dpi);

        // pdftoppm's names: the prefix, the page padded to the digits of the page count, the format.
        const int digits = int(QString::number(pageCount).size());
        const QString suffix = imageSuffix(outExt);
        auto pageName = [&](int page) {
            return prefix + QLatin1Char('-') + QStringLiteral("%1").arg(page, digits, 10, QLatin1Char('0')) +
                   QLatin1Char('.') + suffix;
        };

        // Contiguous spans, one pdftoppm each; page names do not depend on the span.
        const int workers = std::clamp(QThread::idealThreadCount(), 1, 8);
        // No more spans than pages, so each span has at least one page and the divisions below
        // have a divisor of 1 or more.
        const int spans = std::min(workers, total);
        QList<RenderSpan> plan;
        for (int i = 0, start = from; i < spans; ++i) {
            // The first total % spans spans take one page more: 10 pages in 4 spans are 3, 3, 2
            // and 2, which from page 1 are 1-3, 4-6, 7-8 and 9-10.
            const int size = total / spans + (i < total % spans ? 1 : 0);
            RenderSpan span{start, start + size - 1, 0};
            for (int p = span.first; p <= span.last; ++p)
                span.pixels = std::max(span.pixels, qint64(area(pixelSize(sizes[p - 1], dpi))));
            plan.append(span);
            start += size;
        }

        PdfStaging staging(folder);

        // Shared by all spans. The mutex guards `errors`, `published` and `lastReported`, and
        // later the count of running threads; the counter and the two flags are atomic because
        // they are read without it.
        std::mutex mutex;
        std::atomic<int> done{0};
        std::atomic<bool> failed{false};
        std::atomic<bool> stopping{false};
        QStringList errors;
        QStringList published;
        int lastReported = -1;
        // Takes the mutex itself, so it must not be called with the mutex held. The first text
        // recorded is the one reported at the end.
        auto fail = [&](const QString &why) {
            std::lock_guard<std::mutex> lock(mutex);
            errors << why;
            failed = true;   // ends every span through `cancelled`
        };
        auto report = [&] {
            const int p = int(double(done.load()) / total * 100.0);
            // The progress function runs under the mutex, so its calls do not overlap though they
            // come from different threads; a percentage equal to the last one is not sent again.
            std::lock_guard<std::mutex> lock(mutex);
            if (func && p != lastReported) {
                lastReported = p;
                func(std::clamp(p, 0, 100));
            }
        };

        auto runSpan = [&](const RenderSpan &span) {
            try {
                const auto cancelled = [&] { return failed.load() || stopping.load() || stopRequested(); };
                if (!pixelBudget().take(span.pixels, cancelled))
                    return;
                // Gives the pixels back however this block is left, by exception too: a shared_ptr
                // made with a deleter calls it even for a null pointer. It has to come after
                // take(), as a refused request has nothing to return.
                const std::shared_ptr<void> giveBack(nullptr, [&span](void *) { pixelBudget().give(span.pixels); });
                QStringList args;
                if (!outExt.isEmpty())
                    args << QLatin1Char('-') + outExt;
                args << QStringLiteral("-f") << QString::number(span.first) << QStringLiteral("-l")
                     << QString::number(span.last);
                // Without a resolution pdftoppm uses its own default. DEFAULT_RESOLUTION has to
                // equal it, since the sizes checked and expected are computed from that constant.
                if (resolution)
                    args << QStringLiteral("-r") << QString::number(*resolution);
                // A relative output root in the staging folder: the progress lines name no folder,
                // whatever characters the folder's path holds.
                args << QStringLiteral("-progress") << absolute(inPath) << prefix;
                RunOptions o = quietRun();
                o.strictUtf8 = true;
                o.workingDirectory = staging.path();
                o.writeFolders << staging.path();
                o.cancelled = cancelled;
                // The page whose progress line is due. A line counts only when it names this page
                // and the span's last page, so other output is passed over, and a page that is
                // never reported leaves the number at or below `span.last`.
                int nextPage = span.first;
                o.onLine = [&](const QString &line) {
                    // Lines that still arrive after a failure publish nothing more.
                    if (failed)
                        return;
                    // pdftoppm could not make room for a page and draws nothing: a 1 x 1 image follows.
                    if (line.contains(QLatin1String("Bogus memory allocation size"))) {
                        fail(QStringLiteral("the renderer could not hold page %1 (%2)").arg(nextPage).arg(line.trimmed()));
                        return;
                    }
                    int finished = 0, lastPage = 0;
                    if (!pdftoppmProgress(line, &finished, &lastPage) || finished != nextPage || lastPage != span.last)
                        return;
                    const int page = nextPage++;
                    const QString name = pageName(page);
                    try {
                        const QSize got = writtenImageSize(staging.file(name), outExt);
                        const QSizeF want = pixelSize(sizes[page - 1], dpi);
                        // Allows one pixel for rounding and accepts width and height exchanged. A
                        // 1 x 1 image in place of a page of 1240 x 1755 fails both comparisons.
                        auto near = [](double a, double b) { return std::abs(a - b) <= 1.0; };
                        if (!(near(got.width(), want.width()) && near(got.height(), want.height())) &&
                            !(near(got.width(), want.height()) && near(got.height(), want.width())))
                            throw std::runtime_error(QStringLiteral("page %1 came out %2 x %3 pixels, not %4 x %5")
                                                         .arg(page)
                                                         .arg(got.width())
                                                         .arg(got.height())
                                                         .arg(want.width(), 0, 'f', 0)
                                                         .arg(want.height(), 0, 'f', 0)
                                                         .toStdString());
                    } catch (const std::exception &e) {
                        fail(errText(e));
                        return;
                    }
                    // The name is recorded only after the move, which does not replace an existing
                    // entry. `published` therefore lists files of this run alone, and the cleanup
                    // may delete them by name.
                    if (!staging.publishOne(name)) {
                        fail(QStringLiteral("cannot move ") + name + QStringLiteral(" into place"));
                        return;
                    }
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        published << name;
                    }
                    ++done;
                    report();
                };
                const RunResult r = runProgram(PDFTOPPM(), args, o);
                if (!r.started)
                    throw std::runtime_error(r.errorString.toStdString());
                if (r.decodeError)
                    throw std::runtime_error("output that is not UTF-8");
                if (!r.ok()) {
                    if (!r.cancelled) {
                        std::lock_guard<std::mutex> lock(mutex);
                        logInfo(QStringLiteral("Convert pdf to image return code: ") + QString::number(r.exitCode));
                    }
                    // Also reached when a stop request ended the program. The cleanup looks at the
                    // stop first, so the pages finished by then stay in spite of this flag.
                    failed = true;
                } else if (nextPage <= span.last && !failed) {
                    // The program ended well, but its progress lines stopped before the end of the
                    // span.
                    fail(QStringLiteral("page %1 was not written").arg(nextPage));
                }
            } catch (const std::exception &e) {
                fail(errText(e));
            }
        };

        // A single span runs on the calling thread, where stopRequested() can be asked directly
        // and no watching loop is needed.
        if (plan.size() == 1) {
            runSpan(plan.first());
        } else {
            std::vector<std::thread> threads;
            std::condition_variable ended;
            int running = 0;
            // With the room reserved, emplace_back need not move threads already started; when it
            // throws, the handler takes back the one count added just before.
            threads.reserve(size_t(plan.size()));
            try {
                for (const RenderSpan &s : std::as_const(plan)) {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        // Counted before the thread starts; otherwise the waiting loop could see
                        // zero while a span is still about to run.
                        ++running;
                    }
                    // The span is copied into the thread, while everything else is used by
                    // reference and has to outlive it.
                    threads.emplace_back([&, s] {
                        // An exception that left a thread's function would end the whole program.
                        try {
                            runSpan(s);
                        } catch (...) {
                        }
                        std::lock_guard<std::mutex> lock(mutex);
                        --running;
                        ended.notify_all();
                    });
                }
            } catch (const std::exception &e) {
                // No thread to be had: the spans under way are ended and joined, the job fails.
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    --running;
                }
                fail(errText(e));
            }
            // The spans run on threads of their own: the stop request of this thread's owner
            // reaches them from here.
            {
                std::unique_lock<std::mutex> lock(mutex);
                while (running > 0) {
                    ended.wait_for(lock, std::chrono::milliseconds(50));
                    if (stopRequested())
                        stopping = true;
                }
            }
            // A count of zero says only that the spans are done. The threads still have to be
            // joined, both before the locals they refer to go away and because destroying an
            // unjoined std::thread ends the program.
            for (std::thread &t : threads)
                t.join();
        }
        // Closing the software keeps the pages finished so far; a failure takes them away again.
        const bool stopped = stopping.load() || stopRequested();
        staging.discard();
        // No thread is left here, so the list is read without the mutex. Too few pages count as a
        // failure even when no error was recorded.
        if (!stopped && (failed || done.load() != total))
            for (const QString &name : std::as_const(published))
                QFile::remove(QDir(folder).filePath(name));
        if (!errors.isEmpty())
            throw std::runtime_error(errors.first().toStdString());
        // A stopped run returns false too, although its finished pages stay in the folder.
        if (failed || stopped || done.load() != total)
            return false;
        logInfo(QStringLiteral("Convert pdf to image return code: 0"));
        return true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Convert PDF to image: ") + errText(e));
    }
    return false;
}

QString pdfToImages(const QString &inPath, const QString &outputDir, const QVariantMap &option,
                    const PdfProgress &func, QString *folderOut)
{
    UniqueNameScope names;
    try {
        const QString folder = genUniqueFileName(QDir(outputDir).filePath(pathStem(inPath)));
        if (!QFileInfo::exists(folder) && !QDir().mkpath(folder))
            throw std::runtime_error("cannot make the folder " + folder.toStdString());
        // Told before the rendering starts, so the caller knows the folder even when a stopped run
        // returns an empty string and leaves pages there. The rmdir below does not remove a folder
        // that holds files.
        if (folderOut)
            *folderOut = folder;
        if (!pdf2Image(inPath, folder, option, func)) {
            // A run that wrote nothing leaves no folder behind.
            QDir().rmdir(folder);
            return QString();
        }
        return folder;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Convert PDF to image: ") + errText(e));
    }
    return QString();
}
