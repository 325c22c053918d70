/*
 * Defines four image pages: three merge the whole list into one output, and the icon page converts
 * item by item. The merging pages work on taskItems() and report their single result through
 * setOutPaths(), while the icon page sets the path on the item it was given. The animation and
 * icon pages build an option panel in the constructor, restyle it in setUI() and collect its
 * values into `option` in condition(). That step has to come before doTask(), which finds the
 * values through taskOption().
 */
#include "widgets/images/imageDocTools.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/images/animation.h"
#include "modules/images/epub.h"
#include "modules/images/icons.h"
#include "modules/images/imagePdf.h"
#include "widgets/framework/style.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Initialised at program start, unlike the function-local statics below, so no static initialiser
// in another file may call an info() that uses it.
const QStringList DOCUMENT_EXTS = {".jpg", ".jpeg", ".png", ".webp", ".heic"};

// Keeps the order of the list and any repeated entries, so the image module receives the images in
// the sequence of the task's items.
QStringList inPathsOf(const ItemList &items)
{
    QStringList out;
    for (const Item &item : items)
        out << item->inPath();
    return out;
}

}  // namespace

// ---- images to e-book --------------------------------------------------------------------------

const ToolInfo &ImageToEpub::info()
{
    // Built once, on the first call: the translated texts are fetched then and stay the same for
    // the rest of the process, even if the language changes later.
    static const ToolInfo i = imageToolInfo<ImageToEpub>(
        BaseViewIcon::info(), QStringLiteral("ImageToEpub"), ::tr("Image to Epub"),
        ::tr("Convert multiple images into a single EPUB eBook quickly and easily."), DOCUMENT_EXTS,
        {ProductList::Ultra, ProductList::Image, ProductList::Book});
    return i;
}

ImageToEpub::ImageToEpub(QObject *parent) : ImageViewIcon(info(), parent)
{
    setUI();
}

bool ImageToEpub::doTask()
{
    const QString outPath = genUniqueFileName(QDir(taskOutputPath()).filePath(QStringLiteral("Images.epub")));
    const QStringList inPaths = inPathsOf(taskItems());
    // Has to come before inPaths.first() below, which requires a list that is not empty.
    if (inPaths.isEmpty())
        return false;
    // The first image is also the cover.
    if (!imageToEpub(inPaths, outPath, inPaths.first()))
        return false;
    // Set only after the book was written, so a failed run reports no output.
    setOutPaths({outPath});
    return true;
}

// ---- images to PDF -------------------------------------------------------------------------------

const ToolInfo &ImageToPDF::info()
{
    static const ToolInfo i = imageToolInfo<ImageToPDF>(
        BaseViewIcon::info(), QStringLiteral("ImageToPDF"), ::tr("Image to PDF"), ::tr("Convert images to one PDF file."),
        DOCUMENT_EXTS, {ProductList::Ultra, ProductList::Image, ProductList::Pdf});
    return i;
}

ImageToPDF::ImageToPDF(QObject *parent) : ImageViewIcon(info(), parent)
{
    setUI();
}

bool ImageToPDF::doTask()
{
    const QString outPath = genUniqueFileName(QDir(taskOutputPath()).filePath(QStringLiteral("Images-to-pdf.pdf")));
    if (!imageToPDF(inPathsOf(taskItems()), outPath))
        return false;
    setOutPaths({outPath});
    return true;
}

// ---- images to animation ---------------------------------------------------------------------

const ToolInfo &ImageToAnimation::info()
{
    // imageToolInfo() has no parameter for output formats, so the lambda adds them before the
    // descriptor becomes const.
    static const ToolInfo i = [] {
        ToolInfo t = imageToolInfo<ImageToAnimation>(
            BaseViewIcon::info(), QStringLiteral("ImageToAnimation"), ::tr("Images to GIF"),
            ::tr("Create GIFs in various formats for easy sharing."), {".svg", ".jpg", ".jpeg", ".png", ".webp", ".heic"});
        t.outExts = {".gif", ".webp", ".apng"};
        return t;
    }();
    return i;
}

ImageToAnimation::ImageToAnimation(QObject *parent) : ImageViewIcon(info(), parent)
{
    option.clear();
    option.insert(QStringLiteral("outExt"), QStringLiteral(".gif"));
    // One validator serves both size edits. setValidator() does not take ownership, so the page is
    // its parent and must outlive neither edit's use of it.
    sizeValidator = new QIntValidator(1, 99999, this);

    labSize = new QLabel(::tr("Size(px)"));
    layArea->addWidget(labSize);
    laySize = new QHBoxLayout;
    laySize->setContentsMargins(0, 0, 0, 0);
    laySize->setSpacing(10);
    labWidth = new QLabel(::tr("Width"));
    txtWidth = new QLineEdit(QStringLiteral("64"));
    txtWidth->setFixedSize(75, 25);
    txtWidth->setValidator(sizeValidator);
    labHeight = new QLabel(::tr("Height"));
    txtHeight = new QLineEdit(QStringLiteral("64"));
    txtHeight->setFixedSize(75, 25);
    txtHeight->setValidator(sizeValidator);
    laySize->addWidget(labWidth);
    laySize->addWidget(txtWidth);
    laySize->addItem(spacer(5, 10));
    laySize->addWidget(labHeight);
    laySize->addWidget(txtHeight);
    laySize->addItem(spacer(10, 10, QSizePolicy::Expanding, QSizePolicy::Ignored));
    layArea->addLayout(laySize);

    labDelay = new QLabel(::tr("Delay(ms)"));
    layArea->addWidget(labDelay);
    txtDelay = new QLineEdit(QStringLiteral("100"));
    txtDelay->setFixedSize(75, 25);
    layArea->addWidget(txtDelay);
    layArea->addItem(spacer(20, 10));

    labLoop = new QLabel(::tr("Loop"));
    layArea->addWidget(labLoop);
    layLoop = new QHBoxLayout;
    layLoop->setContentsMargins(0, 0, 0, 0);
    layLoop->setSpacing(10);
    radioInfinite = new QRadioButton(::tr("Infinite"));
    // setChecked() does not emit clicked(), so this choice reaches the Times edit only through the
    // setUI() call that ends the constructor.
    radioInfinite->setChecked(true);
    radioTimes = new QRadioButton(::tr("Times"));
    txtTimes = new QLineEdit(QStringLiteral("1"));
    txtTimes->setFixedSize(75, 25);
    layLoop->addWidget(radioInfinite);
    layLoop->addItem(spacer(20, 10));
    layLoop->addWidget(radioTimes);
    layLoop->addWidget(txtTimes);
    layLoop->addItem(spacer(10, 10, QSizePolicy::Expanding, QSizePolicy::Ignored));
    layArea->addLayout(layLoop);
    // Both buttons run setUI() again because that is where the Times edit is locked or unlocked to
    // match the choice.
    connect(radioInfinite, &QRadioButton::clicked, this, [this] { setUI(); });
    connect(radioTimes, &QRadioButton::clicked, this, [this] { setUI(); });

    layArea->addItem(spacer(20, 10));
    layArea->addItem(spacer(10, 10));
    setUI();
}

void ImageToAnimation::setUI()
{
    BaseViewIcon::setUI();
    if (!txtTimes)
        return;   // the base constructor's call, before the panel exists
    for (QLabel *l : {labSize, labWidth, labHeight, labDelay, labLoop})
        l->setStyleSheet(StyleSheet::labelBlock());
    for (QLineEdit *e : {txtWidth, txtHeight, txtDelay})
        e->setStyleSheet(StyleSheet::edit());
    radioInfinite->setStyleSheet(StyleSheet::radiobox());
    radioTimes->setStyleSheet(StyleSheet::radiobox());
    // The count matters only for a limited loop. With Infinite chosen the edit becomes read-only
    // and looks disabled, but its text is kept, so switching back to Times restores the number
    // entered before.
    if (radioInfinite->isChecked()) {
        txtTimes->setReadOnly(true);
        txtTimes->setStyleSheet(StyleSheet::editDisable());
    } else if (radioTimes->isChecked()) {
        txtTimes->setReadOnly(false);
        txtTimes->setStyleSheet(StyleSheet::edit());
    }
}

// Copies the panel into `option` as trimmed text, not as numbers; with the starting values that is
// width "64", height "64", delay "100" and loop "0". It accepts every input, so converting the
// texts is left to images2animation().
bool ImageToAnimation::condition()
{
    option.insert(QStringLiteral("width"), txtWidth->text().trimmed());
    option.insert(QStringLiteral("height"), txtHeight->text().trimmed());
    option.insert(QStringLiteral("delay"), txtDelay->text().trimmed());
    // Infinite is passed on as "0" whatever the Times edit holds; with Times chosen, " 3 " becomes
    // "3".
    if (radioInfinite->isChecked())
        option.insert(QStringLiteral("loop"), QStringLiteral("0"));
    else if (radioTimes->isChecked())
        option.insert(QStringLiteral("loop"), txtTimes->text().trimmed());
    // The panel offers no format choice, so each run gets .gif and doTask() starts from the name
    // "animation.gif".
    option.insert(QStringLiteral("outExt"), QStringLiteral(".gif"));
    return true;
}

bool ImageToAnimation::doTask()
{
    const QVariantMap opt = taskOption();
    const QString outPath = genUniqueFileName(
        QDir(taskOutputPath()).filePath(QStringLiteral("animation") + opt.value(QStringLiteral("outExt")).toString()));
    if (!images2animation(inPathsOf(taskItems()), outPath, opt))
        return false;
    setOutPaths({outPath});
    return true;
}

// ---- image to icon ----------------------------------------------------------------------------

const QList<QPair<QString, int>> &ImageToIcon::iconSizes()
{
    // The order matters twice: the constructor selects an entry by its index, and condition()
    // emits the sizes in this sequence. The texts double as lookup keys, so they must stay unique
    // and untranslated.
    static const QList<QPair<QString, int>> sizes = {
        {"16x16", 16}, {"32x32", 32}, {"48x48", 48}, {"64x64", 64},
        {"128x128", 128}, {"256x256", 256}, {"512x512", 512}, {"1024x1024", 1024},
    };
    return sizes;
}

const ToolInfo &ImageToIcon::info()
{
    static const ToolInfo i = [] {
        ToolInfo t = imageToolInfo<ImageToIcon>(
            BaseViewList::info(), QStringLiteral("ImageToIcon"), ::tr("Image to Icon"),
            ::tr("Convert image to icon format, such as ico, icns."),
            {".jpg", ".jpeg", ".png", ".webp", ".bmp", ".gif", ".tiff", ".heic"});
        t.outExts = {".ico", ".icns"};
        return t;
    }();
    return i;
}

ImageToIcon::ImageToIcon(QObject *parent) : ImageViewList(info(), parent)
{
    option.clear();
    labSize = new QLabel(::tr("Icon size"));
    layArea->addWidget(labSize);
    cboxSize = new QComboBox;
    cboxSize->setView(new QListView(cboxSize));
    cboxSize->setFixedSize(150, 30);
    for (const auto &s : iconSizes())
        cboxSize->addItem(s.first);
    // Index 4 is "128x128", so an untouched page makes the five sizes from 16 to 128. Inserting an
    // entry before it in iconSizes() would shift this default.
    cboxSize->setCurrentIndex(4);
    layArea->addWidget(cboxSize);
    layArea->addItem(spacer(20, 10));

    labDPI = new QLabel(::tr("DPI"));
    layArea->addWidget(labDPI);
    txtDPI = new QLineEdit(QStringLiteral("96"));
    txtDPI->setFixedSize(75, 25);
    // Owned by the edit it checks, so the two are deleted together.
    txtDPI->setValidator(new QIntValidator(1, 99999, txtDPI));
    layArea->addWidget(txtDPI);
    layArea->addItem(spacer(20, 10));

    addFormatRow(layArea, info().outExts);
    cboxFormat->setFixedSize(150, 30);
    setUI();
}

void ImageToIcon::setUI()
{
    BaseViewList::setUI();
    if (!cboxFormat)
        return;   // the base constructor's call, before the panel exists
    cboxSize->setStyleSheet(StyleSheet::combobox());
    for (QLabel *l : {labSize, labDPI})
        l->setStyleSheet(StyleSheet::labelBlock());
    txtDPI->setStyleSheet(StyleSheet::edit());
    styleFormatRow();
}

// Turns the chosen size into the list of renditions for one icon file: the choice is the largest
// edge, and the smaller sizes come along with it.
bool ImageToIcon::condition()
{
    const QString chosen = cboxSize->currentText().trimmed();
    // Stays 0 if the text matches no entry, and the size list below then comes out empty.
    int edge = 0;
    for (const auto &s : iconSizes())
        if (s.first == chosen)
            edge = s.second;
    QVariantList sizes;
    // With "64x64" chosen, edge is 64 and the list becomes 16, 32, 48 and 64, each as a square
    // QSize.
    for (const auto &s : iconSizes())
        if (s.second <= edge)
            sizes << QSize(s.second, s.second);
    option.insert(QStringLiteral("sizes"), sizes);
    option.insert(QStringLiteral("dpi"), txtDPI->text().trimmed());
    // The dot is added here because doTask() appends this value directly to the stem: "logo.png"
    // with ".ico" becomes "logo.ico".
    option.insert(QStringLiteral("outExt"), QLatin1Char('.') + chosenFormat());
    return true;
}

bool ImageToIcon::doTask(const Item &item)
{
    const QVariantMap opt = taskOption();
    logInfo(QStringLiteral("Start task with option: ") + iconOptionText(opt));
    const QString outPath = genUniqueFileName(
        QDir(taskOutputPath()).filePath(pathStem(pathName(item->inPath())) + opt.value(QStringLiteral("outExt")).toString()));
    // Set before the conversion, so the item carries this path even when image2icon() returns
    // false.
    item->setOutPath(outPath);
    return image2icon(item->inPath(), outPath, opt);
}

void registerImageDocTools()
{
    registerTool<ImageToEpub>();
    registerTool<ImageToPDF>();
    registerTool<ImageToAnimation>();
    registerTool<ImageToIcon>();
}
