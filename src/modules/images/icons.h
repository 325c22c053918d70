#pragma once
// Icon files (ICO and ICNS) made of PNG-coded square renditions of one picture.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QVariantMap>

// Writes an icon of `inPath` (its first frame) to `outPath`. `option`: "sizes" (a list of
// QSize, the renditions to make, each stretched to exactly that size with a Lanczos filter),
// "dpi" (an integer as text or number, 72 when missing; stored as the PNG entries'
// resolution) and "outExt" (".ico" or ".icns"; anything else writes nothing). ICO holds one
// entry per requested size up to 256, smallest first; ICNS always holds its eight entries
// ic07 ic08 ic09 ic10 ic11 ic12 ic13 ic14, taken from the rendition of that size or made from
// the largest one. Written under a temporary name and published without replacing. True when
// a file exists at `outPath` afterwards; errors are logged as "Convert image to icon: ...".
bool image2icon(const QString &inPath, const QString &outPath, const QVariantMap &option);

// The option map as the log shows it: {'sizes': [(16, 16), ...], 'dpi': '96', 'outExt': '.ico'}.
QString iconOptionText(const QVariantMap &option);

namespace icons {

// An ICO file of PNG entries, each with its picture's size (1 to 256 pixels a side).
QByteArray icoFile(const QList<QPair<QSize, QByteArray>> &entries);
// An ICNS file of the given (type, PNG data) entries behind a table of contents.
QByteArray icnsFile(const QList<QPair<QByteArray, QByteArray>> &entries);
// The ICNS entries written, in order: type and edge.
const QList<QPair<QByteArray, int>> &icnsTypes();

// The same icon with every entry coded again as PNG with the best compression, each at its own
// size, in the same order; entries of an ICO file stored as bitmaps become PNG-coded, and the
// entries of an ICNS file that hold no PNG data (old run-length and mask types, JPEG 2000,
// version and name records) stay as they are. Throws ImgError on a damaged file.
QByteArray compressIco(const QByteArray &ico);
QByteArray compressIcns(const QByteArray &icns);

}  // namespace icons
