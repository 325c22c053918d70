// Splitting by page count, page ranges and parity with qpdf, bookmark file names, and the run of
// the split tool.

#include "modules/pdf/pdfs.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/output.h"
#include "modules/core/runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <stdexcept>

namespace {

QString errText(const std::exception &e) { return QString::fromUtf8(e.what()); }
QString absolute(const QString &path) { return QFileInfo(path).absoluteFilePath(); }

RunOptions quietRun()
{
    RunOptions o;
    o.logCommand = false;
    o.mergeStderr = false;
    return o;
}

// A hidden folder inside the output folder that receives what qpdf writes; removed at the end.
// What it holds is moved out only when the whole run succeeded.
class Staging
{
public:
    explicit Staging(const QString &outPath) : out_(absolute(outPath)), folder_(out_)
    {
        if (!QFileInfo(out_).isDir())
            throw std::runtime_error("the output folder does not exist: " + out_.toStdString());
        if (!folder_.ok())
            throw std::runtime_error("cannot write into " + out_.toStdString());
    }
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;

    QString file(const QString &name) const { return folder_.filePath(name); }
    QStringList files() const { return QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    // Moves every file out, never over an existing one; false (nothing moved) when a name is taken.
    bool publish() const
    {
        const QStringList names = files();
        for (const QString &n : names)
            if (QFileInfo::exists(QDir(out_).filePath(n)))
                return false;
        bool ok = true;
        for (const QString &n : names)
            ok = publishFile(file(n), QDir(out_).filePath(n)) && ok;
        return ok;
    }

private:
    QString out_;
    TempFolder folder_;
};

// "007" -> "7": a range text in its plain form, so that the file names stay short.
QString plainRange(const QString &range)
{
    QStringList ends = range.split(QLatin1Char('-'));
    for (QString &e : ends)
        e = QString::number(e.toLongLong());
    return ends.join(QLatin1Char('-'));
}

} // namespace

bool splitPdfByNum(const QString &inFile, const QString &outPath, int numPerSplit)
{
    try {
        if (numPerSplit < 1)
            throw std::invalid_argument("the number of pages per file must be 1 or more, not " +
                                        std::to_string(numPerSplit));
        Staging staging(outPath);
        const QString n = QString::number(numPerSplit);
        const QStringList args{absolute(inFile), QStringLiteral("--split-pages=") + n,
                               staging.file(QStringLiteral("out_%d.pdf"))};
        logInfo(QStringLiteral("Split pdf by number command: ") +
                QStringList{QPDF_PATH(), absolute(inFile), QStringLiteral("--split-pages=") + n,
                            QDir(absolute(outPath)).filePath(QStringLiteral("out_%d.pdf"))}
                    .join(QLatin1Char(' ')));
        const RunResult r = runProgram(QPDF_PATH(), args, quietRun());
        if (!r.started)
            throw std::runtime_error(r.errorString.toStdString());
        logInfo(QStringLiteral("Split PDF by number return code: ") + QString::number(r.exitCode));
        return r.ok() && !staging.files().isEmpty() && staging.publish();
    } catch (const std::exception &e) {
        logError(QStringLiteral("Split PDF by number: ") + errText(e));
    }
    return false;
}

QStringList checkedSplitRanges(const QString &ranges, int pageCount)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    static const QRegularExpression one(QStringLiteral("^(\\d+)(?:-(\\d+))?$"));
    QStringList out;
    for (QString part : ranges.split(QLatin1Char(','))) {
        part.remove(blanks);
        if (part.isEmpty())
            continue;
        const QRegularExpressionMatch m = one.match(part);
        if (!m.hasMatch())
            throw std::invalid_argument("malformed page range '" + part.toStdString() + "'");
        for (const QString &end : {m.captured(1), m.captured(2)}) {
            if (end.isEmpty())
                continue;
            bool ok = false;
            const qlonglong v = end.toLongLong(&ok);
            if (!ok || v < 1 || v > pageCount)
                throw std::invalid_argument("page range '" + part.toStdString() + "' is outside 1-" +
                                            std::to_string(pageCount));
        }
        const QString plain = plainRange(part);
        if (!out.contains(plain))
            out << plain;
    }
    return out;
}

bool splitPdfByRange(const QString &inFile, const QString &outPath, const QString &ranges)
{
    try {
        const int pages = pdfPageCount(inFile);
        if (pages < 1)
            throw std::runtime_error("cannot read the pages of " + inFile.toStdString());
        // Every range is checked before qpdf runs: a bad one fails the whole split.
        const QStringList list = checkedSplitRanges(ranges, pages);
        if (list.isEmpty())
            throw std::invalid_argument("no page range given");
        Staging staging(outPath);
        bool ok = true;
        for (const QString &range : list) {
            const RunResult r = runProgram(QPDF_PATH(),
                                           {absolute(inFile), QStringLiteral("--pages"), QStringLiteral("."), range,
                                            QStringLiteral("--"),
                                            staging.file(QStringLiteral("out_") + range + QStringLiteral(".pdf"))},
                                           quietRun());
            if (!r.started)
                throw std::runtime_error(r.errorString.toStdString());
            logInfo(QStringLiteral("Split PDF by range return code: ") + QString::number(r.exitCode));
            ok = ok && r.ok();
        }
        return ok && staging.files().size() == list.size() && staging.publish();
    } catch (const std::exception &e) {
        logError(QStringLiteral("Split PDF by range: ") + errText(e));
    }
    return false;
}

bool splitPdfByOddEven(const QString &inFile, const QString &outPath, bool odd)
{
    const QString which = odd ? QStringLiteral("odd") : QStringLiteral("even");
    try {
        Staging staging(outPath);
        const QString range = QStringLiteral("1-z:") + which;
        const QStringList head{absolute(inFile), QStringLiteral("--pages"), QStringLiteral("."), range,
                               QStringLiteral("--"), QStringLiteral("--split-pages")};
        logInfo(QStringLiteral("Split pdf by ") + which + QStringLiteral(" command: ") +
                QStringList(QStringList{QPDF_PATH()} + head +
                            QStringList{QDir(absolute(outPath)).filePath(which + QStringLiteral(".pdf"))})
                    .join(QLatin1Char(' ')));
        const RunResult r = runProgram(QPDF_PATH(), head + QStringList{staging.file(which + QStringLiteral(".pdf"))},
                                       quietRun());
        if (!r.started)
            throw std::runtime_error(r.errorString.toStdString());
        logInfo(QStringLiteral("Split PDF by ") + which + QStringLiteral(" return code: ") + QString::number(r.exitCode));
        // qpdf ends well without writing anything when no page matches (the even pages of one page).
        return r.ok() && !staging.files().isEmpty() && staging.publish();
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
    auto bytes = [&] { return (prefix + base + suffix + QStringLiteral(".pdf")).toUtf8().size(); };
    while (!base.isEmpty() && bytes() > NAME_MAX_BYTES) {
        base.chop(base.size() >= 2 && base.back().isLowSurrogate() ? 2 : 1);
        while (base.endsWith(QLatin1Char(' ')))
            base.chop(1);
    }
    return base + suffix;
}

} // namespace

QString tocFileName(const QString &title, int index, QStringList &usedNames, bool addIndex)
{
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
