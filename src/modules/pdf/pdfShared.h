#pragma once
// What the PDF functions share: a private hidden folder inside the output folder that receives
// everything a run writes, moved out only when the whole run succeeded, the checks a written piece
// passes before that, and what libqpdf tells about a document. A program's exit code alone proves nothing: qpdf ends with 0
// after writes that failed on a full disk, pdftoppm after an allocation it could not make.

#include "modules/core/output.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QPDF;
class QPDFWriter;

struct RunResult;

// qpdf ends with 3 when it succeeded after warnings, as when it rebuilt a damaged
// cross-reference table of an input, which the page count reads as well. What it wrote is then
// held to the same read-back as ever: each file opens without repair and has its pages.
bool qpdfEndedWell(const RunResult &r);

class PdfStaging
{
public:
    // Throws std::runtime_error when `outPath` is no folder or nothing can be made in it.
    explicit PdfStaging(const QString &outPath);
    ~PdfStaging();
    PdfStaging(const PdfStaging &) = delete;
    PdfStaging &operator=(const PdfStaging &) = delete;

    const QString &path() const { return folder_.path(); }
    const QString &target() const { return out_; }
    QString file(const QString &name) const { return folder_.filePath(name); }
    // The names it holds, hidden ones included, sorted.
    QStringList files() const;
    // Moves every file into the output folder; none stays there when one cannot be moved (a name
    // taken meanwhile). False then, with everything back in the staging folder.
    bool publishAll() const;
    // Moves one file out, never over an existing entry.
    bool publishOne(const QString &name) const;
    // Removes what it holds and itself, also while the software is closing (the general remover
    // stops then): the folder is flat and private.
    void discard();

private:
    QString out_;
    TempFolder folder_;
};

// Writes `pdf` through `file`'s descriptor, every write checked (a writer given a file name loses
// the error of its last flush on a full disk); `settings` adjusts the writer first. Throws
// std::runtime_error naming the file and the reason. Nothing is flushed to the disk or
// published. (libqpdf, pdfLib.cpp)
void writePdf(QPDF &pdf, const OutputFile &file, const std::function<void(QPDFWriter &)> &settings = {});

// The page count of a written PDF, read strictly (no repair of a damaged file): throws
// std::runtime_error when the file is empty, cut short or no PDF. (libqpdf, pdfLib.cpp)
int piecePageCount(const QString &path);

// The size in points of each page as pdftoppm draws it by default: the media box (Letter when it
// has none), turned by the page's rotation. Throws std::runtime_error when the document cannot be
// read. (libqpdf, pdfLib.cpp)
QList<QSizeF> renderedPageSizes(const QString &path);

// The pages (1-based, in order) that a range in qpdf's syntax selects in a document of
// `pageCount` pages: "3-5", "z", "r1", "20-z", "1-z:odd"... Throws std::runtime_error with
// qpdf's reason when it rejects the range. (libqpdf, pdfLib.cpp)
std::vector<int> parsePageRange(const QString &range, int pageCount);
