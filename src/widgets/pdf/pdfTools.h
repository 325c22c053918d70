#pragma once
// The PDF pages: merge (a list of files with a page choice each), split, PDF to images and PDF
// metadata (one file each). Options are copied from the controls when Start is pressed
// (condition); the task reads that copy through taskOption().

#include "modules/pdf/pdfs.h"
#include "widgets/framework/optionRows.h"
#include "widgets/framework/tools.h"
#include "widgets/media/metaPanelPage.h"

class QIntValidator;
class QLabel;
class QLineEdit;
class QRadioButton;
class WPdfOption;

class PDFMerge : public BaseViewList
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit PDFMerge(QObject *parent = nullptr);

    ItemMap getMeta(const Item &item) override;
    QStringList getDisplay(const Item &item) override;
    void setDisplay(const Item &item);
    bool doTask() override;
    using BaseViewList::doTask;
    void startConfig(int row) override;

    // The page choice of a row (all pages when it has none).
    static PageOption optionOf(const Item &item);

    bool applyAll = false;
    // The dialog being shown, for tests (interface thread).
    QPointer<WPdfOption> dialog;

public Q_SLOTS:
    void setPdfOption(int row, const PageOption &option, bool applyAll);
};

class PDFSplit : public MetaPanelPage
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit PDFSplit(QObject *parent = nullptr);

    void setUI() override;
    void clearUI() override;
    // Keeps the mode and its text; refuses a count that is not a whole number of 1 or more.
    bool condition() override;
    ItemMap getMeta(const Item &item) override;
    bool doTask() override;
    using BaseMultiplePage::doTask;

    QRadioButton *radioEachPage = nullptr;
    QLineEdit *txtEachPage = nullptr;
    QRadioButton *radioRange = nullptr;
    QLineEdit *txtRange = nullptr;
    QRadioButton *radioOdd = nullptr;
    QRadioButton *radioEven = nullptr;
    QRadioButton *radioToc = nullptr;
    QRadioButton *radioEqual = nullptr;
    QLineEdit *txtEqual = nullptr;
    QIntValidator *validator = nullptr;
    QLabel *labWarning = nullptr;
    QList<QPair<QRadioButton *, QLineEdit *>> uiData;
};

class PDFToImage : public MetaPanelPage, public FormatRow
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit PDFToImage(QObject *parent = nullptr);

    void setUI() override;
    void clearUI() override;
    // Builds the render option; refuses a resolution that is not a whole number or above the
    // bound, and an empty page range.
    bool condition() override;
    ItemMap getMeta(const Item &item) override;
    void setItem() override;
    bool doTask() override;
    using BaseMultiplePage::doTask;

    QRadioButton *radioAll = nullptr;
    QRadioButton *radioPage = nullptr;
    QLabel *labFrom = nullptr;
    QLineEdit *txtFrom = nullptr;
    QLabel *labTo = nullptr;
    QLineEdit *txtTo = nullptr;
    QIntValidator *validator = nullptr;
    QLabel *labResolution = nullptr;
    QLineEdit *txtResolution = nullptr;
    QLabel *labWarning = nullptr;
};

class PDFMeta : public MetaPanelPage
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit PDFMeta(QObject *parent = nullptr);

    void clearUI() override;
    // True once a field was changed; keeps a copy of the changes for the write.
    bool condition() override;
    ItemMap getMeta(const Item &item) override;
    bool doTask() override;
    using BaseMultiplePage::doTask;
};

// Registers the PDF tools in the running edition.
void registerPdfTools();
// The same for a named edition.
void registerPdfTools(const QString &edition);
