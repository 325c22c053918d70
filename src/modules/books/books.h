#pragma once
// E-book processing over the e-book metadata program and the e-book converter: reading a
// book's metadata and cover, writing metadata into the book, and converting a file into the
// format named by the output's extension. Failures are logged and reported by the result.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

// Named texts in a fixed order: the metadata record, and the changes to write.
using BookFields = QList<QPair<QString, QString>>;

// The text of a named entry, "" when absent.
QString bookField(const BookFields &fields, const QString &name);

// The seven entries of a book's metadata, in their order, with the label of the metadata
// program's line that fills each.
const BookFields &bookMetaLabels();

// The metadata program's listing parsed into the seven entries ("" for a field it did not
// print). A line "Label<blanks>: value" with one of the program's own labels starts a field;
// the value is everything after the first ": ", and the lines up to the next field belong to
// it (a description of several lines is kept whole, whatever its lines look like).
BookFields parseBookMeta(const QStringList &lines);

// Reads a book's metadata; writes its cover image to `cover` when given and the book has one.
// Always answers the seven entries; what could not be read is "".
BookFields getBookMeta(const QString &inPath, const QString &cover = QString());

// Writes the changes (field name, any case, to new text; "cover" to an image path, which must
// be JPEG, PNG or WebP by its bytes, else the edit is refused before any program runs) into the
// book. The book is rewritten as a whole: a copy is changed, read back, and then takes the
// book's place (editInPlace.h), so a failed or interrupted write leaves the book as it was.
// True when the book now holds the changes.
bool setBookMeta(const QString &inFile, const BookFields &editMeta);

// The metadata program's arguments for the changes (after the book's path). `current` is the
// identifiers text the book has now: identifiers it lists that the new text drops are removed.
QStringList bookMetaArguments(const BookFields &editMeta, const QString &currentIdentifiers);

// Converts `inPath` into `outPath` (a free name; its extension selects the format). The
// converter writes into a private folder beside it, and the file takes the name only when
// the converter ended with exit code 0; nothing is left behind otherwise. `func` gets each
// percentage the converter prints on its standard output. True when the file is in place.
using BookProgress = std::function<void(int)>;
bool convertBook(const QString &inPath, const QString &outPath, const BookProgress &func = {});

// The first percentage printed in a converter line ("34% Running..." -> 34), or -1.
int bookProgressOf(const QString &line);

// A book's output file name: the title cleaned of what a file name cannot hold (control
// characters and / \ : * ? " < > |) and of leading dots and blanks, or the input's stem when
// nothing is left, with `ext` appended; cut on a character boundary so that the name, with
// room for a " - NNNN" counter, stays within 255 bytes.
QString bookFileName(const QString &title, const QString &inPath, const QString &ext);

// Converts one book into `outDir` under its title's name with the extension `outExt`
// (".epub"); the name is claimed for the whole conversion, so parallel conversions of books
// with the same title get different names. `*outPath` is the chosen path (set before the
// conversion starts). True on success.
bool convertBookToFolder(const QString &inPath, const QString &title, const QString &outDir,
                         const QString &outExt, const BookProgress &func, QString *outPath = nullptr);
