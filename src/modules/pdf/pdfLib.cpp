// The PDF work done in process with libqpdf: page counts, the outline, and splitting at bookmarks.
// This file must not include functions.h: its QPDF() would hide libqpdf's class QPDF.

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFOutlineObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include "modules/pdf/pdfs.h"
#include "modules/pdf/pdfShared.h"

#include "modules/core/fileOps.h"
#include "modules/core/log.h"
#include "modules/core/output.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <unistd.h>

namespace {

// Reads page counts, page sizes and outlines from PDF files, and splits a document into one file
// per outline entry of a chosen level. For a split, the outline tree is flattened into a list of
// titles with 1-based pages, and each entry's page range is copied into a new document. That
// document is written to a staging folder through a pipeline that remembers write errors, then
// reopened strictly and counted before anything is published. pdfPageCount and splitPdfByToc log
// failures and answer -1 or false, while the other public functions throw.
QString errText(const std::exception &e) { return QString::fromUtf8(e.what()); }

// The document is read from a descriptor of the file checked: a FIFO or a device named like
// a PDF would hold the reader up for ever.
void openPdf(QPDF &pdf, const QString &path)
{
    pdf.setSuppressWarnings(true);
    const QString absolute = QFileInfo(path).absoluteFilePath();
    int err = 0;
    const int fd = openRegularFile(absolute, &err);
    if (fd < 0)
        throw std::runtime_error(openErrorText(err, absolute).toStdString());
    FILE *file = ::fdopen(fd, "rb");
    if (!file) {
        // Saved before close, which may overwrite errno. Until fdopen succeeds the descriptor
        // still has to be closed here.
        err = errno;
        ::close(fd);
        throw std::runtime_error(openErrorText(err, absolute).toStdString());
    }
    // The last argument hands the FILE over to libqpdf, which closes it, and the descriptor with
    // it.
    pdf.processFile(QFile::encodeName(absolute).constData(), file, true);
}

using PageIndex = std::map<QPDFObjGen, int>;

// Maps a page's object number and generation to its 0-based position, since outline destinations
// name page objects and not page numbers. Should an object occur twice, emplace keeps the first
// position.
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
                // An entry pointing at an object outside the page list is dropped like one without
                // a destination.
                const auto found = pages.find(page.getObjGen());
                if (found != pages.end())
                    result.append({level, QString::fromStdString(entry.getTitle()), found->second + 1});
            }
        } catch (const std::exception &) {
        }
        try {
            // Children follow their parent directly, so the list keeps the outline's reading
            // order, which splitPdfByToc relies on to find where a chapter ends.
            flattenOutline(entry.getKids(), pages, level + 1, result, depth + 1);
        } catch (const std::exception &) {
        }
    }
}

// Takes a saved error code rather than reading errno, which later calls may have changed.
std::runtime_error systemError(const std::string &what, int err)
{
    return std::runtime_error(what + ": " + std::strerror(err));
}

// The writer's bytes, gathered into blocks, to a descriptor the program owns. The writer may
// finish its pipelines where an exception cannot pass (a destructor), so nothing is thrown here:
// the first failed write is kept and the rest dropped, and the caller asks afterwards.
class DescriptorPipeline : public Pipeline {
public:
    explicit DescriptorPipeline(int fd) : Pipeline("document", nullptr), fd_(fd) { buffer_.reserve(kSize); }
    void write(unsigned char const *data, size_t len) override
    {
        // Keeps the buffer within 65536 bytes: with 60000 held and 10000 arriving, the 60000 are
        // written first and the 10000 start a new block.
        if (buffer_.size() + len > kSize)
            drain();
        // A block this large skips the buffer. Order is kept, because anything buffered before it
        // was drained just above.
        if (len >= kSize)
            put(data, len);
        else
            buffer_.insert(buffer_.end(), data, data + len);
    }
    void finish() override { drain(); }
    int error() const { return error_; }

private:
    static constexpr size_t kSize = 1 << 16;
    void drain()
    {
        put(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void put(const unsigned char *data, size_t len)
    {
        // After the first failure nothing more is written, yet drain still empties the buffer, so
        // memory does not grow.
        if (error_ == 0)
            error_ = writeFully(fd_, data, qint64(len));
    }
    int fd_;
    int error_ = 0;
    std::vector<unsigned char> buffer_;
};

} // namespace

// Leaves the file unpublished; the caller does that once this returns without throwing.
void writePdf(QPDF &pdf, const OutputFile &file, const std::function<void(QPDFWriter &)> &settings)
{
    if (!file.ok())
        throw systemError("cannot write " + file.finalPath().toStdString(), file.error());
    DescriptorPipeline sink(file.fd());
    {
        // The writer lives in its own block so that its destructor has run, and any last bytes
        // have reached the sink, before the sink's error is read.
        QPDFWriter w(pdf);
        w.setOutputPipeline(&sink);
        if (settings)
            settings(w);
        w.write();
    }
    if (sink.error() != 0)
        throw systemError("cannot write " + file.finalPath().toStdString(), sink.error());
}

int piecePageCount(const QString &path)
{
    const QFileInfo fi(path);
    if (!fi.isFile() || fi.size() == 0)
        throw std::runtime_error(QFileInfo(path).fileName().toStdString() + " is empty");
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // With recovery on, libqpdf would rebuild a damaged cross-reference table and a cut-off file
    // could pass as whole.
    pdf.setAttemptRecovery(false);
    try {
        pdf.processFile(QFile::encodeName(fi.absoluteFilePath()).constData());
        const int pages = int(QPDFPageDocumentHelper(pdf).getAllPages().size());
        // Thrown inside the try, so the handler below adds the file name to it.
        if (pages < 1)
            throw std::runtime_error("no page");
        return pages;
    } catch (const std::exception &e) {
        throw std::runtime_error(QFileInfo(path).fileName().toStdString() + " is no whole PDF: " + e.what());
    }
}

std::vector<int> parsePageRange(const QString &range, int pageCount)
{
    // Uses qpdf's range syntax: with 10 pages "8-z" gives 8, 9, 10 and "3-1" gives 3, 2, 1. A
    // malformed range throws.
    return QUtil::parse_numrange(range.toUtf8().constData(), pageCount);
}

QList<QSizeF> renderedPageSizes(const QString &path)
{
    QPDF pdf;
    openPdf(pdf, path);
    QList<QSizeF> sizes;
    for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        // US Letter in points, used when the page has no usable media box.
        QSizeF size(612, 792);
        QPDFObjectHandle box = page.getMediaBox();
        if (box.isRectangle()) {
            const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
            // A rectangle may name any two opposite corners, so the differences can be negative.
            size = QSizeF(std::fabs(r.urx - r.llx), std::fabs(r.ury - r.lly));
        }
        QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
        if (rotate.isInteger()) {
            // Brings any turn into 0..359, as % keeps the sign: -90 becomes 270 and 450 becomes
            // 90. Either one makes a 612 x 792 page 792 x 612.
            const long long turn = ((rotate.getIntValue() % 360) + 360) % 360;
            if (turn == 90 || turn == 270)
                size.transpose();
        }
        sizes.append(size);
    }
    return sizes;
}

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
    // The index must come from the same QPDF as the outline, because object numbers mean nothing
    // across documents.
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
    // Declared outside the try so that it outlives the block: entries may need their document
    // helper to resolve named destinations when they are flattened.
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
        // The set is sorted, so this is the deepest level present: with levels 1 to 3, asking for
        // 5 or for 0 gives 3. It cannot be empty, as toc is not.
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
    // Every chapter goes into the staging folder first and is checked there; the chapters are
    // moved into the folder only when all of them were written whole.
    try {
        PdfStaging staging(folder);
        QList<QPair<QString, int>> written;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const TocEntry &entry = entries[i];
            const int first = entry.page;
            // A chapter ends before the next entry of the same level: entries on pages 1, 5 and 9
            // of 12 give 1-4, 5-8 and 9-12. Pages before the first entry land in no file.
            const int last = i + 1 < entries.size() ? entries[i + 1].page - 1 : pageCount;
            if (last < first)
                continue;   // the next entry starts on the same page or earlier: nothing to write
            try {
                QPDF out;
                out.emptyPDF();
                QPDFPageDocumentHelper outPages(out);
                // Page numbers count from 1, the vector from 0. The source document must stay open
                // until the chapter is written, because libqpdf reads copied stream data from it
                // late.
                for (int p = first; p <= last; ++p)
                    outPages.addPage(pages[size_t(p - 1)], false);
                // The number passed is the entry's place among those of its level, so a skipped
                // entry leaves a gap.
                const QString name = tocFileName(entry.title, int(i + 1), usedNames, addIndex) + QStringLiteral(".pdf");
                OutputFile file(staging.file(name));
                writePdf(out, file);
                if (!file.publish())
                    throw systemError("cannot write " + name.toStdString(), file.error());
                written.append({name, last - first + 1});
            } catch (const std::exception &e) {
                logError(QStringLiteral("Error processing \"") + entry.title + QStringLiteral("\": ") + errText(e));
                // One failed chapter ends the whole split, before anything has been moved out of
                // staging.
                return false;
            }
        }
        for (const auto &[name, count] : std::as_const(written)) {
            // Compares the count read back from disk with the one recorded: a chapter covering
            // pages 5 to 8 must hold 4.
            const int got = piecePageCount(staging.file(name));
            if (got != count)
                throw std::runtime_error(name.toStdString() + " holds " + std::to_string(got) + " pages, not " +
                                         std::to_string(count));
        }
        if (written.isEmpty())
            return false;
        if (!staging.publishAll())
            throw std::runtime_error("a chapter's name is taken in " + folder.toStdString());
        return true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Split PDF by bookmarks: ") + errText(e));
    }
    return false;
}
