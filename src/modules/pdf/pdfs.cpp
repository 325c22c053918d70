#include "modules/pdf/pdfs.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/output.h"
#include "modules/core/runner.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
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
    if (!lines.isEmpty())
        info = pdfInfoFromLines(lines, inPath);
    getPDFCover(inPath, cover);
    return info;
}

PdfInfo pdfInfoFromLines(const QStringList &lines, const QString &inPath)
{
    PdfInfo info;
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
        if (QFileInfo::exists(cover) || QFileInfo(cover).isSymLink())
            return;
        // pdftoppm appends ".jpg" to the root it is given.
        const QString suffix = pathSuffix(cover);
        const QString root = suffix.isEmpty() ? cover : cover.left(cover.size() - suffix.size());
        const QString finalPath = root + QStringLiteral(".jpg");
        if (finalPath != cover && QFileInfo::exists(finalPath))
            return;
        const QString tempRoot = tempPathIn(pathParent(absolute(finalPath)), QString());
        const QString tempFile = tempRoot + QStringLiteral(".jpg");
        RunOptions o = quietRun();
        o.timeoutMs = 10000;
        const RunResult r = runProgram(PDFTOPPM(), {QStringLiteral("-singlefile"), QStringLiteral("-jpeg"),
                                                    QStringLiteral("-cropbox"), absolute(inPath), tempRoot}, o);
        if (r.started && !r.timedOut && !r.cancelled && !r.crashed && QFileInfo(tempFile).size() > 0) {
            // Another add of the same content may have won the race: its cover is as good.
            if (!publishFile(tempFile, finalPath))
                QFile::remove(tempFile);
        } else {
            QFile::remove(tempFile);
        }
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
    QString text = excluded;
    text.remove(QLatin1Char(' '));
    if (!isValidPageRange(text))
        throw std::invalid_argument("malformed page list '" + excluded.toStdString() + "'");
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
        QStringList shown = args;
        for (const auto &[path, range] : inDatas) {
            args << absolute(path) << rangeForQpdf(path, range);
            shown << args.mid(args.size() - 2);
        }
        const QString temp = tempPathIn(pathParent(target), QStringLiteral(".pdf"));
        args << QStringLiteral("--") << temp << QStringLiteral("--progress");
        shown << QStringLiteral("--") << target << QStringLiteral("--progress");
        logInfo(QStringLiteral("Merge pdf command: ") + QStringList(QStringList{QPDF_PATH()} + shown).join(QLatin1Char(' ')));
        RunOptions o = quietRun();
        o.mergeStderr = false;
        o.onLine = [&func](const QString &line) {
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
        const bool ok = r.ok() && QFileInfo(temp).isFile() && publishFile(temp, target);
        if (!ok)
            QFile::remove(temp);
        if (!r.ok())
            logInfo(QStringLiteral("Merge pdf return code: ") + QString::number(r.exitCode));
        return ok;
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

struct RenderSpan {
    int first = 0;
    int last = 0;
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

} // namespace

QString pdftoppmPageFile(const QString &line)
{
    // "<page> <last> <file>" after each page is complete.
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 3)
        return QString();
    bool ok = false;
    words[0].toInt(&ok);
    if (!ok)
        return QString();
    return pathName(line.section(QLatin1Char(' '), 2));
}

bool pdf2Image(const QString &inPath, const QString &outPath, const QVariantMap &option, const PdfProgress &func)
{
    try {
        const QString prefix = option.value(QStringLiteral("prefix")).toString();
        if (prefix.isEmpty() || prefix.contains(QLatin1Char('/')))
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

        const int pageCount = pdfPageCount(inPath);
        if (pageCount < 1)
            throw std::invalid_argument("cannot read the pages of " + inPath.toStdString());
        // pdftoppm's own reading of the bounds: below 1 is 1, beyond the end is the end.
        const int from = std::max(1, first.value_or(1));
        const int to = std::min(pageCount, last.value_or(pageCount));
        if (from > to)
            throw std::invalid_argument("no page between " + std::to_string(from) + " and " + std::to_string(to));
        const int total = to - from + 1;

        // Contiguous spans, one pdftoppm each; page names do not depend on the span.
        const int workers = std::clamp(QThread::idealThreadCount(), 1, 8);
        const int spans = std::min(workers, total);
        QList<RenderSpan> plan;
        for (int i = 0, start = from; i < spans; ++i) {
            const int size = total / spans + (i < total % spans ? 1 : 0);
            plan.append({start, start + size - 1});
            start += size;
        }

        const TempFolder stagingFolder(folder);
        if (!stagingFolder.ok())
            throw std::runtime_error("cannot make a folder in " + folder.toStdString());
        const QString staging = stagingFolder.path();

        std::mutex mutex;
        std::atomic<int> done{0};
        std::atomic<bool> failed{false};
        QStringList errors;
        int lastReported = -1;
        auto report = [&] {
            const int p = int(double(done.load()) / total * 100.0);
            std::lock_guard<std::mutex> lock(mutex);
            if (func && p != lastReported) {
                lastReported = p;
                func(std::clamp(p, 0, 100));
            }
        };

        auto runSpan = [&](const RenderSpan &span) {
            try {
                QStringList args;
                if (!outExt.isEmpty())
                    args << QLatin1Char('-') + outExt;
                args << QStringLiteral("-f") << QString::number(span.first) << QStringLiteral("-l")
                     << QString::number(span.last);
                if (resolution)
                    args << QStringLiteral("-r") << QString::number(*resolution);
                args << QStringLiteral("-progress") << absolute(inPath) << QDir(staging).filePath(prefix);
                RunOptions o = quietRun();
                o.strictUtf8 = true;
                o.cancelled = [&failed] { return failed.load(); };
                o.onLine = [&](const QString &line) {
                    const QString name = pdftoppmPageFile(line);
                    if (name.isNull())
                        return;
                    if (!publishFile(QDir(staging).filePath(name), QDir(folder).filePath(name))) {
                        std::lock_guard<std::mutex> lock(mutex);
                        errors << QStringLiteral("cannot move ") + name + QStringLiteral(" into place");
                        failed = true;   // ends every span through `cancelled`
                        return;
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
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!r.cancelled)
                        logInfo(QStringLiteral("Convert pdf to image return code: ") + QString::number(r.exitCode));
                    failed = true;
                }
            } catch (const std::exception &e) {
                std::lock_guard<std::mutex> lock(mutex);
                errors << errText(e);
                failed = true;
            }
        };

        if (plan.size() == 1) {
            runSpan(plan.first());
        } else {
            std::vector<std::thread> threads;
            try {
                for (const RenderSpan &s : std::as_const(plan))
                    threads.emplace_back([&runSpan, s] {
                        try {
                            runSpan(s);
                        } catch (...) {
                        }
                    });
            } catch (const std::exception &e) {
                // No thread to be had: the spans under way are ended and joined, the job fails.
                std::lock_guard<std::mutex> lock(mutex);
                errors << errText(e);
                failed = true;
            }
            for (std::thread &t : threads)
                t.join();
        }
        if (!errors.isEmpty())
            throw std::runtime_error(errors.first().toStdString());
        if (failed || done.load() != total)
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
