/*
 * Defines four pages that edit metadata, compress, convert and resize images. Each page collects
 * its settings in `option`, either in condition() or as the controls change, and doTask() reads
 * them back through taskOption(). The last three write a new file under a unique name and record
 * it on the item, while the metadata page writes to the input path itself. The resize page is the
 * most involved: its two edits, the stored ratio and `option` update one another through signals,
 * so the order of assignments there matters.
 */
#include "widgets/images/imagePages.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/images/imageIO.h"
#include "modules/images/imageTasks.h"
#include "modules/media/metadata.h"
#include "widgets/framework/style.h"
#include "widgets/media/wMeta.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cmath>

// ---- metadata ----------------------------------------------------------------------------

const ToolInfo &ImageMeta::info()
{
    static const ToolInfo i = imageToolInfo<ImageMeta>(
        BaseMultiplePage::info(), QStringLiteral("ImageMeta"), ::tr("Image Metadata"),
        ::tr("View or edit various image files metadata, such as jpg/png/webp/heic, etc."),
        {".jpg", ".jpeg", ".png", ".webp", ".svg", ".heic"});
    return i;
}

ImageMeta::ImageMeta(QObject *parent) : MetaPanelPage(info(), parent)
{
    addMetaPanel(false);
    setUI();
}

// Sets the cover and returns the file's metadata for the record. The page derives from
// MetaPanelPage rather than the image list bases, so it does not inherit their getMeta().
ItemMap ImageMeta::getMeta(const Item &item)
{
    item->setCover(item->inPath());
    ItemMap out;
    for (const auto &[k, v] : getUIMeta(item->inPath()))
        out.insert(k, v);
    return out;
}

bool ImageMeta::condition()
{
    // With no edits pending there is nothing to write, and the run is refused.
    if (wMeta->writes.isEmpty())
        return false;
    option.insert(QStringLiteral("writes"), QVariant::fromValue(wMeta->writes));
    return true;
}

bool ImageMeta::doTask()
{
    const MetaWrites writes = taskOption().value(QStringLiteral("writes")).value<MetaWrites>();
    // value<MetaWrites>() yields a default-constructed object when the entry is missing or of
    // another type, which this test also covers. `item` is the page's member here, not an
    // argument, and may be null.
    if (writes.isEmpty() || !item)
        return false;
    if (!setImgMeta(item->inPath(), writes))
        return false;
    // Runs only after the file was written, so a failed write leaves the item as it was.
    WMeta::updateMeta(item, writes);
    return true;
}

// ---- compression ---------------------------------------------------------------------------

const ToolInfo &ImageCompression::info()
{
    static const ToolInfo i = imageToolInfo<ImageCompression>(
        BaseViewList::info(), QStringLiteral("ImageCompression"), ::tr("Compress Image"),
        ::tr("Compress and optimize image to reduce image file size."),
        {".jpg", ".jpeg", ".png", ".webp", ".ico", ".icns", ".heic"});
    return i;
}

ImageCompression::ImageCompression(QObject *parent) : ImageViewList(info(), parent)
{
    option.insert(QStringLiteral("quality"), 75);
    // The radios come back in the order of the labels, so at(0) is General and at(1) is Low. The
    // final 0 preselects General, in keeping with the quality of 75 above.
    const ChoiceRow row = addChoiceRow(layArea, ::tr("Image quality"), {::tr("General"), ::tr("Low")}, 0);
    labQuality = row.label;
    radioGeneral = row.radios.at(0);
    radioLow = row.radios.at(1);
    setUI();
}

void ImageCompression::setUI()
{
    ImageViewList::setUI();
    if (labQuality)
        styleChoiceRow(labQuality, {radioGeneral, radioLow});
}

bool ImageCompression::condition()
{
    // Low gives 50 and General 75; reading the button here means that clicks need no handler of
    // their own.
    option.insert(QStringLiteral("quality"), radioLow->isChecked() ? 50 : 75);
    return true;
}

bool ImageCompression::doTask(const Item &item)
{
    // Keeps the input's name and extension; imageOutputPath() changes the name if it is already
    // taken in the output folder.
    const QString out = imageOutputPath(taskOutputPath(), pathName(item->inPath()));
    item->setOutPath(out);
    return compressImage(item->inPath(), out, taskOption());
}

// ---- conversion ----------------------------------------------------------------------------

const ToolInfo &ImageConv::info()
{
    static const ToolInfo i = [] {
        ToolInfo t = imageToolInfo<ImageConv>(BaseViewList::info(), QStringLiteral("ImageConv"),
                                              ::tr("Convert Image"), ::tr("Convert various image formats."),
                                              {".jpg", ".jpeg", ".png", ".webp", ".svg", ".ico", ".icns", ".heic"});
        t.outExts = {".jpg", ".png", ".webp", ".heic"};
        return t;
    }();
    return i;
}

ImageConv::ImageConv(QObject *parent) : ImageViewList(info(), parent)
{
    option = QVariantMap();
    addFormatRow(layArea, info().outExts);
    // The signal reports only later changes, so the format selected at the start has to be stored
    // by hand. Without this, outExt would be missing until the user picked another format.
    setOutExt(chosenFormat());
    connect(cboxFormat, &QComboBox::currentTextChanged, this, &ImageConv::slotCboxFormatTextChanged);
    setUI();
}

void ImageConv::setUI()
{
    ImageViewList::setUI();
    styleFormatRow();
}

void ImageConv::slotCboxFormatTextChanged(const QString &text) { setOutExt(text); }

// Takes the extension without its dot, as the format box shows it: "png" is stored as ".png",
// ready for doTask() to append to the stem.
void ImageConv::setOutExt(const QString &ext) { option.insert(QStringLiteral("outExt"), QLatin1Char('.') + ext); }

bool ImageConv::doTask(const Item &item)
{
    const QVariantMap opt = taskOption();
    const QString ext = opt.value(QStringLiteral("outExt")).toString();
    logInfo(QStringLiteral("Start task with option: ") + pyDictRepr({{QStringLiteral("outExt"), ext}}));
    const QString out = imageOutputPath(taskOutputPath(), pathStem(pathName(item->inPath())) + ext);
    item->setOutPath(out);
    return convImage(item->inPath(), out);
}

// ---- resize --------------------------------------------------------------------------------

const ToolInfo &ImageResize::info()
{
    static const ToolInfo i = imageToolInfo<ImageResize>(
        BaseViewList::info(), QStringLiteral("ImageResize"), ::tr("Resize Image"),
        ::tr("Resize image in BMP, GIF, JPEG, PNG, TIFF, etc."),
        {".jpg", ".jpeg", ".png", ".webp", ".bmp", ".gif", ".tiff"});
    return i;
}

ImageResize::ImageResize(QObject *parent) : ImageViewList(info(), parent)
{
    // Zero for both means that no size has been taken over yet; setUI() looks for exactly this
    // state.
    option = QVariantMap{{QStringLiteral("width"), 0}, {QStringLiteral("height"), 0}};
    labWidth = new QLabel(::tr("Width(px)"));
    txtWidth = new QLineEdit;
    labHeight = new QLabel(::tr("Height(px)"));
    txtHeight = new QLineEdit;
    cboxRatio = new QCheckBox(::tr("Keep aspect ratio"));
    labWarning = new QLabel;
    layArea->addWidget(labWidth);
    layArea->addWidget(txtWidth);
    layArea->addItem(spacer(10, 10));
    layArea->addWidget(labHeight);
    layArea->addWidget(txtHeight);
    layArea->addItem(spacer(10, 10));
    layArea->addWidget(cboxRatio);
    layArea->addWidget(labWarning);
    labWarning->hide();
    cboxRatio->setChecked(true);
    // Zero is allowed while typing and is refused in condition() when there are items.
    validator = new QIntValidator(0, 99999, this);
    txtWidth->setValidator(validator);
    txtHeight->setValidator(validator);
    connect(txtWidth, &QLineEdit::textChanged, this, &ImageResize::widthChanged);
    connect(txtHeight, &QLineEdit::textChanged, this, &ImageResize::heightChanged);
    connect(cboxRatio, &QCheckBox::clicked, this, &ImageResize::changeRatio);
    setUI();
}

void ImageResize::setUI()
{
    ImageViewList::setUI();
    if (!cboxRatio)
        return;
    labWidth->setStyleSheet(StyleSheet::label());
    labHeight->setStyleSheet(StyleSheet::label());
    txtWidth->setStyleSheet(StyleSheet::edit());
    txtHeight->setStyleSheet(StyleSheet::edit());
    txtWidth->setFixedSize(150, 25);
    txtHeight->setFixedSize(150, 25);
    cboxRatio->setStyleSheet(StyleSheet::checkbox());
    labWarning->setStyleSheet(StyleSheet::labelWarning());
    // Runs when the list has items but no size is set, and takes the first item's resolution as
    // the starting size. If that is still (0, 0), `option` stays at zero and the next setUI()
    // tries again.
    if (option.value(QStringLiteral("width")).toInt() == 0 && option.value(QStringLiteral("height")).toInt() == 0
        && !items.isEmpty()) {
        const QSize res = items.first()->value(QStringLiteral("resolution")).toSize();
        option.insert(QStringLiteral("width"), res.width());
        option.insert(QStringLiteral("height"), res.height());
        // setText() triggers widthChanged() and so setOption(), which skips the height edit while
        // it is empty; the height stored above therefore survives for the next line.
        txtWidth->setText(QString::number(option.value(QStringLiteral("width")).toInt()));
        txtHeight->setText(QString::number(option.value(QStringLiteral("height")).toInt()));
        // Needs both sizes in `option`, so it comes last.
        changeRatio();
    }
}

// Returns the page to its unset state, so that the next setUI() with items takes over a fresh
// size.
void ImageResize::clearUI()
{
    ImageViewList::clearUI();
    option = QVariantMap{{QStringLiteral("width"), 0}, {QStringLiteral("height"), 0}};
    sizeRatio = 0;
    // The change slots return at once on empty text, so clearing the edits leaves the zeros in
    // `option` untouched.
    txtWidth->clear();
    txtHeight->clear();
    txtWidth->clearFocus();
    txtHeight->clearFocus();
    labWarning->hide();
}

// Width over height to two decimals, with 0 standing for "no ratio". 1920 by 1080 gives 177.78,
// rounded to 178, hence 1.78; 1 by 8 gives exactly 12.5, which becomes 12, hence 0.12.
double ImageResize::roundRatio(int width, int height)
{
    if (height == 0)
        return 0;
    // Hundredths, an exact half going to the even one.
    const double scaled = double(width) / double(height) * 100.0;
    return std::nearbyint(scaled) / 100.0;
}

// Takes the ratio from the sizes now in `option`, not from the image: ticking the box again after
// free edits locks the edited proportions. Unticked, or with a height of 0, the ratio is 0 and the
// edits are independent.
void ImageResize::changeRatio()
{
    const int h = option.value(QStringLiteral("height")).toInt();
    sizeRatio = cboxRatio->isChecked() && h != 0 ? roundRatio(option.value(QStringLiteral("width")).toInt(), h) : 0;
}

void ImageResize::widthChanged(const QString &txt)
{
    if (txt.isEmpty())
        return;
    bool ok = false;
    const qint64 v = txt.toLongLong(&ok);
    if (!ok)
        return;
    // Only the edit with the focus drives the other. Without that test, the setText() here would
    // make heightChanged() write back to the width and alter what is being typed. At a ratio of
    // 1.78, a width of 1280 gives 719.1, cut to 719.
    if (txtWidth->hasFocus() && cboxRatio->isChecked() && sizeRatio != 0)
        txtHeight->setText(QString::number(qint64(double(v) / sizeRatio)));
    setOption();
}

void ImageResize::heightChanged(const QString &txt)
{
    if (txt.isEmpty())
        return;
    bool ok = false;
    const qint64 v = txt.toLongLong(&ok);
    if (!ok)
        return;
    // The mirror case multiplies: at 1.78, a height of 720 gives 1281.6, cut to 1281.
    if (txtHeight->hasFocus() && cboxRatio->isChecked() && sizeRatio != 0)
        txtWidth->setText(QString::number(qint64(double(v) * sizeRatio)));
    setOption();
}

// Copies both edits into `option`. A text that is empty or does not fit an int is skipped, and the
// previous value stays.
void ImageResize::setOption()
{
    bool ok = false;
    if (!txtWidth->text().isEmpty()) {
        const int w = txtWidth->text().toInt(&ok);
        if (ok)
            option.insert(QStringLiteral("width"), w);
    }
    if (!txtHeight->text().isEmpty()) {
        const int h = txtHeight->text().toInt(&ok);
        if (ok)
            option.insert(QStringLiteral("height"), h);
    }
}

bool ImageResize::condition()
{
    // An emptied edit would leave an old value in force: the run is refused instead.
    QString warning;
    // 64-bit values keep the product below from overflowing: 99999 by 99999 is 9,999,800,001, too
    // much for a 32-bit int.
    const qint64 w = txtWidth->text().toLongLong();
    const qint64 h = txtHeight->text().toLongLong();
    // Tested before the check for zero, because an empty text also converts to 0 and would get the
    // wrong message. With no items, only the pixel limit can refuse the run.
    if (!items.isEmpty() && (txtWidth->text().isEmpty() || txtHeight->text().isEmpty()))
        warning = ::tr("Please enter a width and a height.");
    else if (!items.isEmpty() && (w <= 0 || h <= 0))
        warning = ::tr("Width and height must be above 0.");
    else if (w * h > IMG_MAX_PIXELS)
        warning = ::tr("The size is too large.");
    if (!warning.isEmpty()) {
        labWarning->setText(warning);
        labWarning->show();
        return false;
    }
    labWarning->hide();
    setOption();
    return true;
}

bool ImageResize::doTask(const Item &item)
{
    const QVariantMap opt = taskOption();
    const int w = opt.value(QStringLiteral("width")).toInt();
    const int h = opt.value(QStringLiteral("height")).toInt();
    logInfo(QStringLiteral("Start task with option: ")
            + pyDictRepr({{QStringLiteral("width"), w}, {QStringLiteral("height"), h}}));
    const QString out = imageOutputPath(taskOutputPath(), pathName(item->inPath()));
    item->setOutPath(out);
    return resizeImage(item->inPath(), out, w, h);
}

void registerImagePages()
{
    registerTool<ImageMeta>();
    registerTool<ImageConv>();
    registerTool<ImageCompression>();
    registerTool<ImageResize>();
}
