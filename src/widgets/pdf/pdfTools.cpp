/*
 * Defines four PDF pages: merge, split, PDF to images, and metadata. Merging works on a list in
 * which every row carries its own page option; the others handle one file beside the metadata
 * panel. For those three, getMeta fills the item's record, condition checks the widgets and copies
 * the choices into `option`, and doTask reads them back through taskOption() rather than from the
 * widgets. Each doTask reports success only when its helper did. Each info() describes its tool
 * once, and the registration functions at the end hand the tools over.
 */
#include "widgets/pdf/pdfTools.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/media/metadata.h"
#include "widgets/framework/style.h"
#include "widgets/media/wMeta.h"
#include "widgets/pdf/wPdfOption.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Shared by the merge, split and metadata tools; PDF to images has a longer list of its own.
const QList<ProductList> PDF_EDITIONS = {ProductList::Ultra, ProductList::Pdf};

ItemMap toItemMap(const PdfInfo &info)
{
    ItemMap m;
    for (const auto &[key, value] : info)
        m.insert(key, value);
    return m;
}

// The information as read-only rows of the metadata panel, in the information's order.
ItemMap withPanelRows(const PdfInfo &info)
{
    // The information is stored twice: as plain entries, which let the page look up "pages" by
    // key, and as "editMeta", which the panel turns into rows.
    ItemMap m = toItemMap(info);
    MetaMap rows;
    // The flags are writable, then visible: each row is shown but cannot be edited.
    for (const auto &[key, value] : info)
        rows.insert(key, QVariant::fromValue(MetaValue{value, false, true}));
    m.insert(QStringLiteral("editMeta"), QVariant::fromValue(rows));
    return m;
}

// An empty text hides the line, so the same call both reports a problem and clears an old one.
void showWarning(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

} // namespace

// ---- merge --------------------------------------------------------------------------------------

const ToolInfo &PDFMerge::info()
{
    // The lambda runs on the first call only. The translated texts are fixed at that moment, so
    // the language has to be set before then.
    static const ToolInfo i = [] {
        ToolInfo t = describeTool<PDFMerge>(BaseViewList::info(), QStringLiteral("PDFMerge"));
        t.name = ::tr("Merge PDF");
        t.description = ::tr("Merge multiple PDF files into one PDF file.");
        t.category = PDF_EDITIONS;
        t.support = WIN || MAC;
        t.inExts = QStringList{QStringLiteral(".pdf")};
        t.taskType = TaskType::singleProgress;
        t.initItem.setHasThumbnail(true);
        t.initItem.setHasProgress(true);
        t.hasMovement = true;
        t.hasConfig = true;
        t.hasOutput = false;
        return t;
    }();
    return i;
}

PDFMerge::PDFMerge(QObject *parent) : BaseViewList(info(), parent) { setUI(); }

PageOption PDFMerge::optionOf(const Item &item)
{
    const QVariant v = item->value(QStringLiteral("option"));
    // A row with no usable option of its own counts as "all pages".
    return v.canConvert<PageOption>() ? v.value<PageOption>() : getOptionData(PDFOption::ALL);
}

ItemMap PDFMerge::getMeta(const Item &item)
{
    ItemMap m = toItemMap(getPDFMeta(item->inPath(), item->cover()));
    // Every new row starts with an explicit option, so its third column has a text from the
    // outset.
    m.insert(QStringLiteral("option"), QVariant::fromValue(getOptionData(PDFOption::ALL)));
    return m;
}

void PDFMerge::setDisplay(const Item &item)
{
    const QString title = item->value(QStringLiteral("title")).toString();
    const QVariant pages = item->value(QStringLiteral("pages"));
    const QVariant option = item->value(QStringLiteral("option"));
    // A title that is present but empty is shown empty; only a missing one falls back to the
    // file's name. Without a page count the second column reads "1 pages".
    item->setDisplay({item->contains(QStringLiteral("title")) ? title : pathStem(item->inPath()),
                      (pages.isValid() ? pages.toString() : QStringLiteral("1")) + QStringLiteral(" pages"),
                      option.canConvert<PageOption>() ? option.value<PageOption>().uiText : QString()});
}

QStringList PDFMerge::getDisplay(const Item &item)
{
    setDisplay(item);
    return item->display();
}

bool PDFMerge::doTask()
{
    // The list as it stood at Start; each row's choice is read once, here.
    QList<QPair<QString, QString>> inDatas;
    for (const Item &item : taskItems())
        inDatas.append({item->inPath(), optionOf(item).value});
    // An empty path means the merge failed, and then no output is recorded.
    const QString outPath = mergePdfFiles(inDatas, taskOutputPath(), BaseTool::progressCallback());
    if (outPath.isEmpty())
        return false;
    setOutPaths({outPath});
    return true;
}

void PDFMerge::startConfig(int row)
{
    // The row comes from outside, so an index that no longer fits the list is ignored.
    if (row < 0 || row >= items.size())
        return;
    const Item item = items.at(row);
    const QVariant pages = item->value(QStringLiteral("pages"));
    // The dialog opens with the row's present option and the last "apply to all" choice, and
    // carries the row number so that its answer can be matched to the row.
    auto *dlg = new WPdfOption(wMainWindow, optionOf(item), applyAll,
                               pages.isValid() ? pages.toString() : QStringLiteral("1"), row);
    // The dialog deletes itself when closed, so `dlg` must not be used once exec() has returned.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dialog = dlg;
    // Has to be connected before exec(), which blocks until the dialog is closed.
    connect(dlg, &WPdfOption::sigSetPdfOption, this, &PDFMerge::setPdfOption);
    dlg->exec();
}

void PDFMerge::setPdfOption(int row, const PageOption &option, bool all)
{
    // Remembered so that the next dialog opens with the same choice.
    applyAll = all;
    // Stores the option and rebuilds the columns together, so the list never shows a former
    // choice. The reference to `option` is fine because the lambda does not outlive this call.
    auto setItemOption = [this, &option](const Item &item) {
        item->setValue(QStringLiteral("option"), QVariant::fromValue(option));
        setDisplay(item);
    };
    // With `all` set the row number plays no part; otherwise a row outside the list changes
    // nothing.
    if (all) {
        for (const Item &item : std::as_const(items))
            setItemOption(item);
    } else if (row >= 0 && row < items.size()) {
        setItemOption(items.at(row));
    }
    // Sent once after the loop, not for each row.
    Q_EMIT signalUpdateUI();
}

// ---- split ------------------------------------------------------------------------------------------

const ToolInfo &PDFSplit::info()
{
    static const ToolInfo i = [] {
        ToolInfo t = describeTool<PDFSplit>(BaseMultiplePage::info(), QStringLiteral("PDFSplit"));
        t.name = ::tr("Split PDF");
        t.description = ::tr("Split a PDF into multiple files by pages, ranges, or rules quickly and accurately.");
        t.category = PDF_EDITIONS;
        t.support = WIN || MAC;
        t.inExts = QStringList{QStringLiteral(".pdf")};
        t.initItem.setHasThumbnail(true);
        return t;
    }();
    return i;
}

PDFSplit::PDFSplit(QObject *parent) : MetaPanelPage(info(), parent)
{
    // One validator, owned by the page, serves both number boxes. It keeps letters out but allows
    // an empty box, which is why condition() checks the number again.
    validator = new QIntValidator(1, 99999, this);
    auto edit = [this](const QString &text, int width, bool numeric) {
        auto *e = new QLineEdit(text);
        e->setFixedSize(width, 25);
        if (numeric)
            e->setValidator(validator);
        return e;
    };
    radioEachPage = new QRadioButton(::tr("Split by every N pages"));
    txtEachPage = edit(QStringLiteral("1"), 90, true);
    radioRange = new QRadioButton(::tr("Split by page ranges"));
    // Not numeric, as the text needs commas and hyphens, as in "1,3-5,10".
    txtRange = edit(QString(), 180, false);
    txtRange->setPlaceholderText(::tr("1,3-5,10"));
    radioOdd = new QRadioButton(::tr("Split by odd pages"));
    radioEven = new QRadioButton(::tr("Split by even pages"));
    radioToc = new QRadioButton(::tr("Split by bookmarks/chapters"));
    radioEqual = new QRadioButton(::tr("Split into N Equal Files"));
    txtEqual = edit(QStringLiteral("1"), 90, true);
    // Set before the signals are connected, so this does not run setUI.
    radioEachPage->setChecked(true);

    layArea->addWidget(radioEachPage);
    layArea->addWidget(txtEachPage);
    layArea->addItem(spacer(20, 10));
    layArea->addWidget(radioRange);
    layArea->addWidget(txtRange);
    layArea->addItem(spacer(20, 10));
    layArea->addWidget(radioOdd);
    layArea->addItem(spacer(20, 10));
    layArea->addWidget(radioEven);
    layArea->addItem(spacer(20, 10));
    layArea->addWidget(radioToc);
    layArea->addItem(spacer(20, 10));
    layArea->addWidget(radioEqual);
    layArea->addWidget(txtEqual);
    layArea->addItem(spacer(20, 10));
    labWarning = addWarningRow(layArea);

    // Creates wMeta, which the next line uses.
    addMetaPanel();
    wMeta->dlgParent = wMainWindow;

    // Only modes with an input box are listed. Filling this marks the page as built, because setUI
    // stops early while it is empty, so the radio buttons, boxes and warning line must exist by
    // now.
    uiData = {{radioEachPage, txtEachPage}, {radioRange, txtRange}, {radioEqual, txtEqual}};
    // toggled also fires when a button goes off, so moving from page ranges to odd pages still
    // locks the range box. The odd, even and bookmark buttons need no connection, as switching
    // among them changes no box.
    for (const auto &[radio, lineEdit] : std::as_const(uiData)) {
        Q_UNUSED(lineEdit)
        connect(radio, &QRadioButton::toggled, this, [this] { setUI(); });
    }
    setUI();
}

void PDFSplit::setUI()
{
    MetaPanelPage::setUI();
    if (uiData.isEmpty())
        return;   // the base constructor's own call
    for (QRadioButton *r : {radioEachPage, radioRange, radioOdd, radioEven, radioToc, radioEqual})
        r->setStyleSheet(StyleSheet::radiobox());
    for (const auto &[radio, lineEdit] : std::as_const(uiData)) {
        // Boxes of the other modes are locked but keep their text, so it is still there when the
        // user switches back.
        lineEdit->setReadOnly(!radio->isChecked());
        lineEdit->setStyleSheet(radio->isChecked() ? StyleSheet::edit() : StyleSheet::editDisable());
    }
    labWarning->setStyleSheet(StyleSheet::labelWarning());
}

void PDFSplit::clearUI()
{
    MetaPanelPage::clearUI();
    // Drops the choices of the former run together with the file.
    option.clear();
    showWarning(labWarning, QString());
}

bool PDFSplit::condition()
{
    // Emptied first, so a refused start leaves no older choice behind.
    option.clear();
    // Bookmarks are the fallback: the chain below never tests radioToc, and the mode stays Toc
    // when no other button is on.
    SplitMode mode = SplitMode::Toc;
    QString value;
    if (radioEachPage->isChecked()) {
        mode = SplitMode::EachPage;
        value = txtEachPage->text().trimmed();
    } else if (radioRange->isChecked()) {
        mode = SplitMode::Range;
        value = txtRange->text().trimmed();
    } else if (radioOdd->isChecked()) {
        mode = SplitMode::Odd;
    } else if (radioEven->isChecked()) {
        mode = SplitMode::Even;
    } else if (radioEqual->isChecked()) {
        mode = SplitMode::Equal;
        value = txtEqual->text().trimmed();
    }
    if (mode == SplitMode::EachPage || mode == SplitMode::Equal) {
        // qpdf takes 0 for a name pattern and reports success: a count below 1 never starts.
        bool ok = false;
        // An empty box fails the conversion and "0" fails the range test, so both end with the
        // warning.
        const int n = value.toInt(&ok);
        if (!ok || n < 1) {
            showWarning(labWarning, ::tr("Enter a whole number of 1 or more."));
            return false;
        }
    }
    showWarning(labWarning, QString());
    // Kept as a plain number that doTask casts back to SplitMode. Equal files with "3" in the box
    // gives the mode's number and the value "3"; odd, even and bookmark modes leave the value
    // empty.
    option.insert(QStringLiteral("mode"), int(mode));
    option.insert(QStringLiteral("value"), value);
    return true;
}

ItemMap PDFSplit::getMeta(const Item &item) { return withPanelRows(getPDFMeta(item->inPath(), item->cover())); }

bool PDFSplit::doTask()
{
    const QVariantMap opt = taskOption();
    // The page count comes from the record filled by getMeta and is an empty text if none was
    // found.
    const QString folder = splitPdf(item->inPath(), taskOutputPath(), SplitMode(opt.value(QStringLiteral("mode")).toInt()),
                                    opt.value(QStringLiteral("value")).toString(),
                                    item->value(QStringLiteral("pages")).toString());
    if (folder.isEmpty())
        return false;
    // The result is the folder, not the single files in it.
    setOutPaths({folder});
    return true;
}

// ---- PDF to images ---------------------------------------------------------------------------------

const ToolInfo &PDFToImage::info()
{
    static const ToolInfo i = [] {
        ToolInfo t = describeTool<PDFToImage>(BaseMultiplePage::info(), QStringLiteral("PDFToImage"));
        t.name = ::tr("PDF to Image");
        t.description = ::tr("Extract and convert PDF to images.");
        t.category = {ProductList::Ultra, ProductList::Pdf, ProductList::Image};
        t.support = WIN || MAC;
        t.inExts = QStringList{QStringLiteral(".pdf")};
        // The format row in the constructor offers exactly these.
        t.outExts = QStringList{QStringLiteral(".jpeg"), QStringLiteral(".png")};
        t.taskType = TaskType::singleProgress;
        t.initItem.setHasThumbnail(true);
        t.initItem.setValue(QStringLiteral("resolution"), QSize(0, 0));
        return t;
    }();
    return i;
}

PDFToImage::PDFToImage(QObject *parent) : MetaPanelPage(info(), parent)
{
    radioAll = new QRadioButton(::tr("All pages"));
    radioAll->setChecked(true);
    layArea->addWidget(radioAll);
    layArea->addItem(spacer(10, 10));
    radioPage = new QRadioButton(::tr("Page range"));
    layArea->addWidget(radioPage);

    auto *layRange = new QHBoxLayout;
    layRange->setObjectName(QStringLiteral("layRange"));
    layRange->setContentsMargins(0, 0, 0, 0);
    layRange->setSpacing(10);
    validator = new QIntValidator(0, 99999, this);
    labFrom = new QLabel(::tr("From"));
    txtFrom = new QLineEdit;
    txtFrom->setFixedSize(70, 25);
    txtFrom->setValidator(validator);
    labTo = new QLabel(::tr("To"));
    txtTo = new QLineEdit;
    txtTo->setFixedSize(70, 25);
    txtTo->setValidator(validator);
    layRange->addWidget(labFrom);
    layRange->addWidget(txtFrom);
    layRange->addItem(spacer(20, 10));
    layRange->addWidget(labTo);
    layRange->addWidget(txtTo);
    // Takes up the spare width, so the two page boxes stay together on the left.
    layRange->addItem(spacer(10, 10, QSizePolicy::Expanding, QSizePolicy::Ignored));
    layArea->addLayout(layRange);
    layArea->addItem(spacer(20, 10));

    labResolution = new QLabel(::tr("Resolution"));
    layArea->addWidget(labResolution);
    // This box has no validator, so condition() has to parse and check what was typed.
    txtResolution = new QLineEdit(QStringLiteral("150"));
    txtResolution->setFixedSize(70, 25);
    layArea->addWidget(txtResolution);
    layArea->addItem(spacer(20, 10));

    addFormatRow(layArea, info().outExts);
    cboxFormat->setFixedSize(150, 30);
    labWarning = addWarningRow(layArea);

    addMetaPanel();
    wMeta->dlgParent = wMainWindow;

    // clicked comes from the user alone and once per click, whereas toggled would fire for both
    // buttons at each switch.
    connect(radioAll, &QRadioButton::clicked, this, [this] { setUI(); });
    connect(radioPage, &QRadioButton::clicked, this, [this] { setUI(); });
    setUI();
}

void PDFToImage::setUI()
{
    MetaPanelPage::setUI();
    if (!wMeta)
        return;   // the base constructor's own call
    styleFormatRow();
    for (QLabel *l : {labFrom, labTo, labResolution})
        l->setStyleSheet(StyleSheet::labelBlock());
    txtResolution->setStyleSheet(StyleSheet::edit());
    radioAll->setStyleSheet(StyleSheet::radiobox());
    radioPage->setStyleSheet(StyleSheet::radiobox());
    // The page boxes can be edited only in range mode; otherwise they show their numbers
    // read-only.
    const bool range = !radioAll->isChecked() && radioPage->isChecked();
    for (QLineEdit *e : {txtFrom, txtTo}) {
        e->setReadOnly(!range);
        e->setStyleSheet(range ? StyleSheet::edit() : StyleSheet::editDisable());
    }
    labWarning->setStyleSheet(StyleSheet::labelWarning());
}

void PDFToImage::clearUI()
{
    MetaPanelPage::clearUI();
    option.clear();
    // The numbers belong to the file that is leaving; setItem fills them for the next one.
    txtFrom->clear();
    txtTo->clear();
    txtFrom->clearFocus();
    txtTo->clearFocus();
    showWarning(labWarning, QString());
}

bool PDFToImage::condition()
{
    // Choices are gathered in a local map and handed to `option` only at the end, so a refused
    // start never leaves it half filled.
    QVariantMap o;
    o.insert(QStringLiteral("prefix"), QStringLiteral("out"));
    if (radioAll->isChecked()) {
        o.insert(QStringLiteral("first"), QStringLiteral("1"));
        // With all pages chosen, the range runs from 1 to the recorded count, so a file of 12
        // pages gives "1" and "12". If the count is unknown, "last" is left out.
        const QString pages = item->value(QStringLiteral("pages")).toString();
        if (!pages.isEmpty())
            o.insert(QStringLiteral("last"), pages);
    } else if (radioPage->isChecked()) {
        const QString from = txtFrom->text().trimmed();
        const QString to = txtTo->text().trimmed();
        // Both ends are required; a range is not completed from the page count.
        if (from.isEmpty() || to.isEmpty()) {
            showWarning(labWarning, ::tr("Enter the first and the last page."));
            return false;
        }
        o.insert(QStringLiteral("first"), from);
        o.insert(QStringLiteral("last"), to);
    }
    const QString resText = txtResolution->text().trimmed();
    bool ok = false;
    // Accepts whole numbers only: an empty box or "1.5" stops the start below.
    const qlonglong resolution = resText.toLongLong(&ok);
    if (!ok) {
        showWarning(labWarning, QString());
        return false;
    }
    // Beyond the bound pdftoppm would render pages of gigapixels, exhausting memory or disk.
    if (resolution > MAX_RESOLUTION) {
        showWarning(labWarning, ::tr("Resolution must be between 1 and %1 DPI.").arg(MAX_RESOLUTION));
        return false;
    }
    if (resolution > 0)
        o.insert(QStringLiteral("resolution"), resText);
    o.insert(QStringLiteral("outExt"), chosenFormat());
    showWarning(labWarning, QString());
    // Reached only after every check has passed, with the old warning already cleared.
    option = o;
    return true;
}

ItemMap PDFToImage::getMeta(const Item &item) { return withPanelRows(getPDFMeta(item->inPath(), item->cover())); }

void PDFToImage::setItem()
{
    // The base shows the file in the panel; the lines below preset the range to the whole
    // document, so 12 pages give 1 to 12.
    MetaPanelPage::setItem();
    txtFrom->setText(QStringLiteral("1"));
    const QString pages = item->value(QStringLiteral("pages")).toString();
    // Without a recorded count the range is just page 1.
    txtTo->setText(item->contains(QStringLiteral("pages")) ? pages : QStringLiteral("1"));
}

bool PDFToImage::doTask()
{
    QString folder;
    // Two results come back: the return value, empty on failure, and the folder through the last
    // argument.
    const QString done = pdfToImages(item->inPath(), taskOutputPath(), taskOption(), BaseTool::progressCallback(), &folder);
    // Stored before the check, so the item gets the folder value even when the conversion fails.
    item->setOutPath(folder);
    if (done.isEmpty())
        return false;
    setOutPaths({done});
    return true;
}

// ---- PDF metadata ------------------------------------------------------------------------------------

const ToolInfo &PDFMeta::info()
{
    static const ToolInfo i = [] {
        ToolInfo t = describeTool<PDFMeta>(BaseMultiplePage::info(), QStringLiteral("PDFMeta"));
        t.name = ::tr("PDF Metadata");
        t.description = ::tr("View and edit PDF metadata including title, author, and other document properties.");
        t.category = PDF_EDITIONS;
        t.support = WIN || MAC;
        t.inExts = QStringList{QStringLiteral(".pdf")};
        t.initItem.setHasThumbnail(true);
        t.initItem.setValue(QStringLiteral("resolution"), QSize(0, 0));
        return t;
    }();
    return i;
}

PDFMeta::PDFMeta(QObject *parent) : MetaPanelPage(info(), parent)
{
    // The cover cannot be changed here, so `writes` collects text fields only.
    addMetaPanel(false);
    wMeta->dlgParent = wMainWindow;
    setUI();
}

void PDFMeta::clearUI()
{
    MetaPanelPage::clearUI();
    option.clear();
}

bool PDFMeta::condition()
{
    // With no field changed there is nothing to save, and the task does not start.
    if (wMeta->writes.isEmpty())
        return false;
    // The write uses this copy: typing while it runs changes nothing in the file.
    option.clear();
    option.insert(QStringLiteral("writes"), QVariant::fromValue(wMeta->writes));
    return true;
}

ItemMap PDFMeta::getMeta(const Item &item)
{
    // The panel shows a stock picture if no file exists at the cover path.
    getPDFCover(item->inPath(), item->cover());
    ItemMap m;
    // Uses getUIMeta instead of withPanelRows, which would make every row read-only.
    for (const auto &[key, value] : getUIMeta(item->inPath()))
        m.insert(key, value);
    return m;
}

bool PDFMeta::doTask()
{
    // This is the copy made in condition(), not the panel's live `writes`.
    const MetaWrites writes = taskOption().value(QStringLiteral("writes")).value<MetaWrites>();
    // An empty set never reaches setMeta, and a failed write leaves the record as it was.
    if (writes.isEmpty() || !setMeta(item->inPath(), writes))
        return false;
    // Comes only after the file was written. From then on metaChanged compares the boxes with the
    // saved texts instead of the former ones.
    WMeta::updateMeta(item, writes);
    return true;
}

// ---- registration ---------------------------------------------------------------------------------

void registerPdfTools()
{
    // Each page class is passed as a type here, so its constructor must work with the parent
    // alone.
    registerTool<PDFMerge>();
    registerTool<PDFToImage>();
    registerTool<PDFSplit>();
    registerTool<PDFMeta>();
}

// Registers the same four tools, in the same order, under a named edition. It needs only their
// descriptions, so no page class is passed.
void registerPdfTools(const QString &edition)
{
    registerTool(PDFMerge::info(), edition);
    registerTool(PDFToImage::info(), edition);
    registerTool(PDFSplit::info(), edition);
    registerTool(PDFMeta::info(), edition);
}
