// The PDF work done in process with libqpdf: page counts, the outline, and splitting at bookmarks.
// This file must not include functions.h: its QPDF() would hide libqpdf's class QPDF.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFOutlineObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "modules/pdf/pdfs.h"

#include "modules/core/log.h"
#include "modules/core/output.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <set>
#include <stdexcept>

namespace {

QString errText(const std::exception &e) { return QString::fromUtf8(e.what()); }

void openPdf(QPDF &pdf, const QString &path)
{
    pdf.setSuppressWarnings(true);
    pdf.processFile(QFile::encodeName(QFileInfo(path).absoluteFilePath()).constData());
}

using PageIndex = std::map<QPDFObjGen, int>;

PageIndex pageIndex(const std::vector<QPDFPageObjectHelper> &pages)
{
    PageIndex index;
    for (size_t i = 0; i < pages.size(); ++i)
        index.emplace(pages[i].getObjectHandle().getObjGen(), int(i));
    return index;
}

// Appends the entries of `outline` and their children; an entry whose title or page cannot be
// read is left out, its children still count.
void flattenOutline(std::vector<QPDFOutlineObjectHelper> outline, const PageIndex &pages, int level,
                    QList<TocEntry> &result, int depth = 0)
{
    // A damaged outline may loop; no real one is this deep.
    if (depth > 64)
        return;
    for (QPDFOutlineObjectHelper &entry : outline) {
        try {
            QPDFObjectHandle page = entry.getDestPage();
            if (!page.isNull()) {
                const auto found = pages.find(page.getObjGen());
                if (found != pages.end())
                    result.append({level, QString::fromStdString(entry.getTitle()), found->second + 1});
            }
        } catch (const std::exception &) {
        }
        try {
            flattenOutline(entry.getKids(), pages, level + 1, result, depth + 1);
        } catch (const std::exception &) {
        }
    }
}

} // namespace

int pdfPageCount(const QString &inPath)
{
    try {
        QPDF pdf;
        openPdf(pdf, inPath);
        return int(pdf.getAllPages().size());
    } catch (const std::exception &e) {
        logError(QStringLiteral("Count pdf pages: ") + errText(e));
    }
    return -1;
}

QList<TocEntry> readToc(const QString &inFile)
{
    QPDF pdf;
    openPdf(pdf, inFile);
    QPDFOutlineDocumentHelper outlines(pdf);
    const PageIndex pages = pageIndex(QPDFPageDocumentHelper(pdf).getAllPages());
    QList<TocEntry> toc;
    flattenOutline(outlines.getTopLevelOutlines(), pages, 1, toc);
    return toc;
}

bool splitPdfByToc(const QString &inFile, const QString &outPath, int level, bool addIndex)
{
    QPDF pdf;
    try {
        openPdf(pdf, inFile);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Open PDF failed: ") + errText(e));
        return false;
    }
    std::vector<QPDFOutlineObjectHelper> top;
    std::vector<QPDFPageObjectHelper> pages;
    std::unique_ptr<QPDFOutlineDocumentHelper> outlines;
    try {
        outlines = std::make_unique<QPDFOutlineDocumentHelper>(pdf);
        top = outlines->getTopLevelOutlines();
        pages = QPDFPageDocumentHelper(pdf).getAllPages();
    } catch (const std::exception &e) {
        logError(QStringLiteral("Get outline failed: ") + errText(e));
        return false;
    }
    if (top.empty()) {
        logInfo(QStringLiteral("No TOC/bookmarks found."));
        return false;
    }
    QList<TocEntry> toc;
    flattenOutline(top, pageIndex(pages), 1, toc);
    if (toc.isEmpty()) {
        logInfo(QStringLiteral("Failed to parse TOC."));
        return false;
    }
    std::set<int> levels;
    for (const TocEntry &e : std::as_const(toc))
        levels.insert(e.level);
    int target = level;
    if (!levels.count(level)) {
        target = *levels.rbegin();
        logInfo(QStringLiteral("Requested level ") + QString::number(level) + QStringLiteral(" not found. Fallback to level ") +
                QString::number(target) + QStringLiteral("."));
    }
    QList<TocEntry> entries;
    for (const TocEntry &e : std::as_const(toc))
        if (e.level == target)
            entries.append(e);

    const QString folder = QFileInfo(outPath).absoluteFilePath();
    if (!QDir().mkpath(folder)) {
        logError(QStringLiteral("Split PDF by bookmarks: cannot make the folder ") + folder);
        return false;
    }
    const int pageCount = int(pages.size());
    QStringList usedNames;
    int written = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const TocEntry &entry = entries[i];
        const int first = entry.page;
        const int last = i + 1 < entries.size() ? entries[i + 1].page - 1 : pageCount;
        if (last < first)
            continue;   // the next entry starts on the same page or earlier: nothing to write
        QString temp;
        try {
            QPDF out;
            out.emptyPDF();
            QPDFPageDocumentHelper outPages(out);
            for (int p = first; p <= last; ++p)
                outPages.addPage(pages[size_t(p - 1)], false);
            const QString name = tocFileName(entry.title, int(i + 1), usedNames, addIndex) + QStringLiteral(".pdf");
            temp = tempPathIn(folder);
            {
                // The writer keeps the name's pointer until it is done, so the bytes must outlive it.
                const QByteArray fileName = QFile::encodeName(temp);
                QPDFWriter w(out, fileName.constData());
                w.write();
            }
            if (!publishFile(temp, QDir(folder).filePath(name)))
                throw std::runtime_error("cannot write " + name.toStdString());
            ++written;
        } catch (const std::exception &e) {
            if (!temp.isEmpty())
                QFile::remove(temp);
            logError(QStringLiteral("Error processing \"") + entry.title + QStringLiteral("\": ") + errText(e));
        }
    }
    return written > 0;
}
