#pragma once
// The e-book pages: five converters (one class, one row each in the converter table) over
// the e-book converter, and the book metadata page.

#include "widgets/framework/optionRows.h"
#include "widgets/framework/tools.h"

// One converter page: the files it takes, the formats it offers and its texts.
struct BookConverterRow {
    QString className;
    QString name;
    QString description;
    QList<ProductList> category;
    QStringList inExts;
    QStringList outExts;       // offered in the format box, the first chosen at start
    QString fixedExt;          // the one output format of a page without a format box
};

// The five rows, in catalogue order.
const QList<BookConverterRow> &bookConverterRows();
// The extensions of the files the book converters take.
const QStringList &bookExts();

// A list page that converts each file with the e-book converter into the output folder,
// named after the book's title. A page with one output format has no format row.
class BookConverter : public BaseViewList, public FormatRow
{
    Q_OBJECT
public:
    BookConverter(const ToolInfo &info, const BookConverterRow &row, QObject *parent = nullptr);

    void setUI() override;
    bool condition() override;
    ItemMap getMeta(const Item &item) override;
    QStringList getDisplay(const Item &item) override;
    QStringList searchList(const Item &item) const override;
    bool doTask(const Item &item) override;

    // Format text without its dot ("epub").
    void setOutExt(const QString &format);
    QString outExt() const { return option.value(QStringLiteral("outExt")).toString(); }

    // The title, else the input's stem: the first column and the search.
    static QString bookName(const Item &item);

    // Makes the info of a converter class from its row.
    template <class T>
    static ToolInfo describe(const BookConverterRow &row);

public Q_SLOTS:
    void cboxFormatTextChanged(const QString &text);
};

class BookConv : public BookConverter
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit BookConv(QObject *parent = nullptr);
};

class BookToPDF : public BookConverter
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit BookToPDF(QObject *parent = nullptr);
};

class PDFToBook : public BookConverter
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit PDFToBook(QObject *parent = nullptr);
};

class BookToWord : public BookConverter
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit BookToWord(QObject *parent = nullptr);
};

class WordToBook : public BookConverter
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit WordToBook(QObject *parent = nullptr);
};

// Registers the books tools in the running edition.
void registerBookTools();
