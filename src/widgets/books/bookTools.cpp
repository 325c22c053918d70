/*
 * Drives five converter pages from one table, so the pages differ in data and not in code. The
 * BOOK_CONVERTER macro gives each class an info() and a constructor, both of which find the
 * class's row by name through rowOf. BookConverter then builds the page from that row, keeps the
 * chosen extension in option, and doTask reads it back through taskOption for each file. Titles
 * and authors loaded by getMeta feed the list columns, the search and the output name.
 */
#include "widgets/books/bookTools.h"

#include "widgets/books/bookMeta.h"

#include "modules/books/books.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"

#include <QComboBox>

#include <exception>

namespace {

const QList<ProductList> BOOK = {ProductList::Ultra, ProductList::Book};
const QList<ProductList> BOOK_PDF = {ProductList::Ultra, ProductList::Book, ProductList::Pdf};
// These entries carry their dot, while setOutExt takes the format text without one and adds it.
const QStringList TO_BOOK = {".epub", ".txt", ".mobi", ".azw3"};

// Throws when no row has this className, so a converter class without a table row fails as soon as
// its info() is first called.
const BookConverterRow &rowOf(const QString &className)
{
    for (const BookConverterRow &row : bookConverterRows())
        if (row.className == className)
            return row;
    throw std::logic_error("unknown book converter");
}

// An exception_ptr can only be examined by rethrowing it. A null pointer, or something thrown that
// is not a std::exception, falls through to the fixed text.
QString errorText(const std::exception_ptr &e)
{
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace

const QStringList &bookExts()
{
    static const QStringList exts{".epub", ".txt", ".mobi", ".azw3", ".kepub",
                                  ".htm",  ".html", ".xhtm", ".xhtml", ".chm"};
    return exts;
}

const QList<BookConverterRow> &bookConverterRows()
{
    // Being local, the table is built on the first call, and that is when the ::tr texts are
    // looked up. A row fills either outExts or fixedExt: BookToPDF has no formats to offer and
    // fixes ".pdf", the other four leave fixedExt empty.
    static const QList<BookConverterRow> rows{
        {QStringLiteral("BookConv"), ::tr("Convert Book"),
         ::tr("Convert books between formats like EPUB, TXT, and more for easy reading across devices."),
         BOOK, bookExts(), TO_BOOK, QString()},
        {QStringLiteral("BookToPDF"), ::tr("Book to PDF"),
         ::tr("Convert various book formats to PDF quickly for easy viewing, sharing, and printing across devices."),
         BOOK_PDF, bookExts(), {}, QStringLiteral(".pdf")},
        {QStringLiteral("PDFToBook"), ::tr("PDF to Book"),
         ::tr("Convert PDFs into popular book formats for flexible reading across devices and e-readers."),
         BOOK_PDF, {".pdf"}, TO_BOOK, QString()},
        {QStringLiteral("BookToWord"), ::tr("Book to Word"),
         ::tr("Convert books to DOCX or RTF quickly for easy editing and flexible document use."),
         BOOK, bookExts(), {".docx", ".rtf"}, QString()},
        {QStringLiteral("WordToBook"), ::tr("Word to Book"),
         ::tr("Convert DOCX or RTF to EPUB, TXT, and more for seamless book reading across devices."),
         BOOK, {".docx", ".rtf"}, TO_BOOK, QString()},
    };
    return rows;
}

// The template body is visible only in this source file, which is enough because the macro below
// instantiates it here. A converter class defined in another source file could not link against
// it.
template <class T>
ToolInfo BookConverter::describe(const BookConverterRow &row)
{
    ToolInfo t = describeTool<T>(BaseViewList::info(), row.className);
    t.category = row.category;
    t.support = WIN || MAC;
    t.name = row.name;
    t.description = row.description;
    t.inExts = row.inExts;
    t.outExts = row.outExts;
    ItemRecord item = BaseViewList::info().initItem;
    item.setHasThumbnail(true);
    item.setHasProgress(true);
    t.initItem = item;
    return t;
}

BookConverter::BookConverter(const ToolInfo &info, const BookConverterRow &row, QObject *parent)
    : BaseViewList(info, parent)
{
    option = QVariantMap{{QStringLiteral("outExt"), row.fixedExt}};
    // An empty outExts marks a page with one output format: option already holds the row's
    // fixedExt, for example ".pdf", and no format box is made.
    if (row.outExts.isEmpty()) {
        setUI();
        return;
    }
    addFormatRow(layArea, row.outExts);
    // The box already has its first choice before the signal is connected, so that choice must be
    // stored by hand. Otherwise option would keep the empty fixedExt until the user changed the
    // format.
    setOutExt(chosenFormat());
    connect(cboxFormat, &QComboBox::currentTextChanged, this, &BookConverter::cboxFormatTextChanged);
    setUI();
}

void BookConverter::setUI()
{
    BaseViewList::setUI();
    styleFormatRow();
}

bool BookConverter::condition()
{
    // The extension in `option` and the output folder are taken for the run by the framework.
    return true;
}

void BookConverter::setOutExt(const QString &format)
{
    // "epub" is stored as ".epub", the same dotted form as fixedExt, so doTask handles both kinds
    // of page alike.
    option.insert(QStringLiteral("outExt"), QLatin1Char('.') + format);
}

void BookConverter::cboxFormatTextChanged(const QString &text) { setOutExt(text); }

QString BookConverter::bookName(const Item &item)
{
    const QString title = item->value(QStringLiteral("title")).toString();
    return title.isEmpty() ? pathStem(item->inPath()) : title;
}

ItemMap BookConverter::getMeta(const Item &item)
{
    ItemMap meta;
    // The fields are stored flat under their own keys; bookName, getDisplay and searchList later
    // look up "title", "author" and "publisher" there.
    for (const auto &[key, value] : getBookMeta(item->inPath(), item->cover()))
        meta.insert(key, value);
    return meta;
}

QStringList BookConverter::getDisplay(const Item &item)
{
    return {bookName(item), item->value(QStringLiteral("author")).toString(),
            item->value(QStringLiteral("publisher")).toString(), formatBytes(item->size())};
}

QStringList BookConverter::searchList(const Item &item) const
{
    // Searches the name shown in the first column, so a book without a title is found by its file
    // stem. The publisher is displayed but not searched.
    return {bookName(item), item->value(QStringLiteral("author")).toString()};
}

bool BookConverter::doTask(const Item &item)
{
    try {
        QString outPath;
        // The raw title is passed, possibly empty, not bookName. The lambda holds its own copy of
        // item, so progress reports stay tied to this file.
        const bool ok = convertBookToFolder(
            item->inPath(), item->value(QStringLiteral("title")).toString(), taskOutputPath(),
            taskOption().value(QStringLiteral("outExt")).toString(),
            [this, item](int value) { progress(item, value); }, &outPath);
        // Set whatever the result, so a conversion that returns false still records the path it
        // reported; one that throws leaves the item's output path alone.
        item->setOutPath(outPath);
        return ok;
    } catch (...) {
        logError(QStringLiteral("Convert book: ") + errorText(std::current_exception()));
        return false;
    }
}

// The class name is turned into the lookup string, so it must match className in the table letter
// for letter. Each expansion has its own static info, built once on first use.
#define BOOK_CONVERTER(Class)                                                                     \
    const ToolInfo &Class::info()                                                                 \
    {                                                                                             \
        static const ToolInfo i = BookConverter::describe<Class>(rowOf(QStringLiteral(#Class)));   \
        return i;                                                                                 \
    }                                                                                             \
    Class::Class(QObject *parent) : BookConverter(info(), rowOf(QStringLiteral(#Class)), parent) {}

BOOK_CONVERTER(BookConv)
BOOK_CONVERTER(BookToPDF)
BOOK_CONVERTER(PDFToBook)
BOOK_CONVERTER(BookToWord)
BOOK_CONVERTER(WordToBook)

void registerBookTools()
{
    registerTool<BookConv>();
    registerTool<BookToPDF>();
    registerTool<PDFToBook>();
    registerTool<BookToWord>();
    registerTool<WordToBook>();
    // Has no row in the converter table, as it builds its own info and is not a BookConverter.
    registerTool<BookMeta>();
}
