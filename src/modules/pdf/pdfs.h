#pragma once
// PDF processing: document information and first-page covers (pdfinfo, pdftoppm), merging and
// splitting (qpdf), rendering pages to images (pdftoppm), splitting at bookmarks (libqpdf, in
// process), and the per-file page choices of the merge tool. Every function runs on the calling
// thread, blocks it until its programs have ended, logs what fails and never throws.

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

using PdfProgress = std::function<void(int percent)>;

// ---- information and cover ----------------------------------------------------------------

// The document information, in this key order: title, author, creator, producer, date, pages,
// encrypted, pageSize, pdfVersion. Every value is text. Empty when pdfinfo printed nothing;
// only "title" (the file's stem) when pdfinfo could not be run.
using PdfInfo = QList<QPair<QString, QString>>;

PdfInfo getPDFMeta(const QString &inPath, const QString &cover);
// The same from pdfinfo's output lines ("Title:   text"); the title falls back to the stem
// of `inPath`.
PdfInfo pdfInfoFromLines(const QStringList &lines, const QString &inPath);
// The value of `key` in `info`, or "" when it is not there.
QString pdfInfoValue(const PdfInfo &info, const QString &key);
// Renders the first page to the JPEG `cover` unless something exists there already, its longer
// side COVER_SIDE pixels. The image is written under a temporary name and renamed when complete,
// so a render cut short (10 s at most) never leaves a cover behind.
void getPDFCover(const QString &inPath, const QString &cover);
// Twice the largest place a cover is shown (the metadata panel's 350 x 300), for dense screens.
inline constexpr int COVER_SIDE = 700;

// Page count read in process; -1 when the document cannot be opened.
int pdfPageCount(const QString &inPath);

// ---- page choices of the merge tool ----------------------------------------------------------

enum class PDFOption { ALL = 1, SPECIFIC, EXCLUDE, ODD, EVEN, REVERSE };

// One file's page choice: its kind, the page range qpdf receives ("" = all pages) and the text
// shown in the file's row. Made only by getOptionData, never changed.
struct PageOption {
    PDFOption tp = PDFOption::ALL;
    QString value;
    QString uiText;
    bool operator==(const PageOption &o) const { return tp == o.tp && value == o.value && uiText == o.uiText; }
};
Q_DECLARE_METATYPE(PageOption)

PageOption getOptionData(PDFOption tp, const QString &value = QString());
// The typed list an exclusion record was made from: "1-z,x2,x5-7" -> "2,5-7".
QString excludedPagesText(const QString &value);
// The pages kept when `excluded` (a typed page list such as "2,5-7") is taken out of a document
// of `pageCount` pages, as a range text: "1,3-4,8-12" for 12 pages. Throws std::invalid_argument
// for a malformed list or a page outside 1..pageCount; the answer is "" when nothing is left.
QString keptPageRange(const QString &excluded, int pageCount);
// The range qpdf is given for one file: exclusion records become the kept list (qpdf of this
// system has no exclusion syntax); every other value passes unchanged. Throws like keptPageRange,
// and when an exclusion would leave no page (an empty range would mean every page).
QString rangeForQpdf(const QString &inPath, const QString &value);

// ---- merging and rendering -----------------------------------------------------------------------

// Pages of several files, in list order, into the new file `outPath` (written under a temporary
// name and published without replacing anything). Progress from qpdf's "write progress: N%".
bool mergePdf(const QList<QPair<QString, QString>> &inDatas, const QString &outPath, const PdfProgress &func);

// The percentage of a qpdf progress line, clamped to 0..100; -1 when the line holds none.
int qpdfWriteProgress(const QString &line);

// Highest resolution accepted by the renderer (dots per inch).
inline constexpr int MAX_RESOLUTION = 2400;

// Most pixels a page may be rendered to; a larger page fails the run before anything is drawn,
// with a message naming its size and the resolution that would fit.
inline constexpr qint64 MAX_PAGE_PIXELS = 200'000'000;

// The page and the last page of a progress line of pdftoppm ("<page> <last> <file>", printed
// when a page is complete); false when the line is no such line.
bool pdftoppmProgress(const QString &line, int *page, int *last);

// Renders pages into the existing folder `outPath` as <prefix>-<page>.<jpg|png>, the page padded
// to the digits of the page count. `option`: prefix (required), outExt ("jpeg"/"png"), first,
// last, resolution (texts). Page spans are rendered by several pdftoppm processes at once, within
// a bound on the pixels drawn at one time over the whole process. Each image is checked (whole,
// of the page's size) before it takes its name; a run that fails removes the images it wrote,
// while one stopped because the software closes keeps those finished. True when every page was
// rendered.
bool pdf2Image(const QString &inPath, const QString &outPath, const QVariantMap &option,
               const PdfProgress &func = {});

// ---- splitting -------------------------------------------------------------------------------------

// Every run writes into a hidden folder inside `outPath` and moves the files out only when each
// of them was checked whole (it opens without repair and holds the pages it should), so a failed
// run adds nothing to `outPath`. qpdf runs inside that folder with a relative output name.
bool splitPdfByNum(const QString &inFile, const QString &outPath, int numPerSplit);
bool splitPdfByRange(const QString &inFile, const QString &outPath, const QString &ranges);
bool splitPdfByOddEven(const QString &inFile, const QString &outPath, bool odd = true);
bool splitPdfByToc(const QString &inFile, const QString &outPath, int level = 1, bool addIndex = true);

// The ranges of a split-by-ranges text, blanks removed, empty parts and repeats dropped, numbers
// without leading zeros, each checked by qpdf's own range parser against the page count ("3-5",
// "z", "r1", "20-z"...). Throws std::invalid_argument naming the bad range.
QStringList checkedSplitRanges(const QString &ranges, int pageCount);

// One outline entry: its level (1 = top), title and 1-based page.
struct TocEntry {
    int level = 1;
    QString title;
    int page = 1;
};
// The outline of the document, flattened in outline order; entries leading to no page are left
// out. Throws std::runtime_error when the document or its outline cannot be read.
QList<TocEntry> readToc(const QString &inFile);
// The file name (without ".pdf") of bookmark `index` (from 1): the title cleaned of everything but
// letters, digits, "_", "-", "." and blanks, "chapter_<index>" when nothing is left, made unique
// against `usedNames` (which receives it), optionally prefixed by the index padded to two digits,
// and kept within the 255-byte limit of file names together with ".pdf".
QString tocFileName(const QString &title, int index, QStringList &usedNames, bool addIndex);

// ---- the split tool's runs ---------------------------------------------------------------------

enum class SplitMode { EachPage, Range, Odd, Even, Toc, Equal };

// One run of the split tool: the new folder <outputDir>/<stem> (" - N" added when taken), then
// the split. `value` is N (EachPage), n (Equal) or the range text (Range). `pages` is the page
// count shown for the file ("" when unknown). The folder is removed again when the split wrote
// nothing. Answers the folder on success, "" on failure.
QString splitPdf(const QString &inPath, const QString &outputDir, SplitMode mode, const QString &value,
                 const QString &pages);

// One run of the to-images tool: the new folder <outputDir>/<stem> (made unique like a file
// name), rendered into with pdf2Image. Answers the folder on success, "" on failure; `folder`
// gets the folder in both cases when it was made.
QString pdfToImages(const QString &inPath, const QString &outputDir, const QVariantMap &option,
                    const PdfProgress &func, QString *folder = nullptr);

// One merge: "Merge-<YYYYMMDD>.pdf" in `outputDir` (" - N" added when taken). Answers the file
// on success, "" on failure.
QString mergePdfFiles(const QList<QPair<QString, QString>> &inDatas, const QString &outputDir,
                      const PdfProgress &func);
