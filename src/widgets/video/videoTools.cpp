/*
 * Builds six batch pages for videos and registers them, together with the splitter and tag editor
 * pages. A static info() describes each page, and its constructor adds the widgets to layArea and
 * ends with setUI(). User choices land in `option`, either when a widget changes or in
 * condition(), and the tasks read them back through taskOption(). A row task picks an unused
 * output path, stores it on the item, then calls one processing function; the merge page handles
 * the whole list in one run instead. Exceptions thrown in a task end in failed(), which logs them
 * and makes the task return false.
 */
#include "widgets/video/videoTools.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/media/transcoder.h"
#include "widgets/framework/style.h"
#include "widgets/framework/toolsEnv.h"
#include "widgets/framework/widgetHelpers.h"
#include "widgets/video/videoSinglePages.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Serves both as the accepted input types of the tools described by videoInfo() and as the output
// formats of the convert and merge pages, so an added entry shows up in both roles. Entries keep
// their leading dot.
const QStringList VIDEO_EXTS = {QStringLiteral(".mp4"), QStringLiteral(".mkv"), QStringLiteral(".mov"),
                                QStringLiteral(".webm"), QStringLiteral(".avi")};

ItemRecord listTemplate(bool hasProgress)
{
    // Starts from the base list's own template, so whatever else that template sets is kept and
    // only the two flags differ.
    ItemRecord r = BaseViewList::info().initItem;
    r.setHasThumbnail(true);
    r.setHasProgress(hasProgress);
    return r;
}

// T is the page class handed to describeTool. Fields not set here keep what describeTool gives
// them; a page that needs more, such as output formats, changes the returned copy in its own
// info().
template <typename T>
ToolInfo videoInfo(const QString &id, const QString &name, const QString &description, QList<ProductList> category,
                   bool hasProgress)
{
    ToolInfo t = describeTool<T>(BaseViewList::info(), id);
    t.name = name;
    t.description = description;
    t.category = std::move(category);
    // On other systems the tool is still described, but marked as not supported.
    t.support = WIN || MAC;
    t.inExts = VIDEO_EXTS;
    t.initItem = listTemplate(hasProgress);
    return t;
}

// QDir::filePath only joins the two parts: it neither creates the folder nor looks for an existing
// file, so callers pass the result on to genUniqueFileName or genUniquePath. An absolute `name`
// would be returned unchanged, without the folder.
QString outputFile(const QString &folder, const QString &name) { return QDir(folder).filePath(name); }

// "0:1:5" from a field showing 00:01:05.
QString timeText(const QTimeEdit *edit)
{
    const Hms t = timeEdit2hms(edit);
    // The cast makes the seconds print as a whole number. Nothing is padded, so 00:10:00 becomes
    // "0:10:0".
    return QStringLiteral("%1:%2:%3").arg(t.hour).arg(t.minute).arg(qint64(t.second));
}

QTimeEdit *timeField(const QTime &time)
{
    // Created without a parent, so the caller has to put it into a layout that belongs to a
    // widget, which then owns it.
    auto *edit = new QTimeEdit(time);
    edit->setFixedSize(90, 25);
    edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    return edit;
}

// The task's own error line; the row or run then fails.
bool failed(const QString &label, std::exception_ptr ep)
{
    // The fixed false result lets a catch block log and fail in a single return. getMeta() wants
    // only the log line and drops the result.
    logError(label + toolsEnv::errorText(ep));
    return false;
}

} // namespace

// ---- records -----------------------------------------------------------------------------------

ItemMap videoItem::fromRecord(const VideoRecord &record)
{
    // The three keys must match the ones read by origin(), duration() and tags() below. The report
    // and the tags are custom types, so they have to be wrapped with QVariant::fromValue and read
    // back as exactly the same type.
    return {{QStringLiteral("origin"), QVariant::fromValue(record.origin)},
            {QStringLiteral("duration"), record.duration},
            {QStringLiteral("tags"), QVariant::fromValue(record.tags)}};
}

VideoReport videoItem::origin(const Item &item)
{
    // A record without a report yields a null pointer here. It is replaced by an empty JSON
    // object, so callers can dereference the result without a check, as VideoThumbnail::doTask
    // does.
    const VideoReport r = item->value(QStringLiteral("origin")).value<VideoReport>();
    return r ? r : std::make_shared<const VideoJson>(VideoJson::object());
}

// An item without stored tags gives a default-constructed VideoTags rather than an error.
VideoTags videoItem::tags(const Item &item) { return item->value(QStringLiteral("tags")).value<VideoTags>(); }

QString videoItem::duration(const Item &item)
{
    return item->value(QStringLiteral("duration"), QStringLiteral("0:0:0")).toString();
}

QStringList videoItem::display(const Item &item)
{
    const QString inPath = item->inPath();
    const QString name = pathName(inPath);
    const VideoTags t = tags(item);
    // The order is relied on elsewhere: searchList() takes entries 0 and 1 as title and author,
    // and VideoConv searches entry 0 alone. mid(1) drops the dot, so ".mp4" is shown as "mp4".
    return {hasTag(t, QStringLiteral("title")) ? tagValue(t, QStringLiteral("title")) : pathStem(name),
            tagValue(t, QStringLiteral("author")), duration(item), pathSuffix(name).mid(1), formatBytes(item->size())};
}

// ---- shared list page ---------------------------------------------------------------------------

VideoListPage::VideoListPage(const ToolInfo &info, QObject *parent) : BaseViewList(info, parent) {}

ItemMap VideoListPage::getMeta(const Item &item)
{
    // A video whose facts cannot be read does not raise an error to the caller. The failure is
    // logged and the item gets the values of a default VideoRecord, under the same three keys as a
    // successful read.
    try {
        return videoItem::fromRecord(getVideoMeta(item->inPath(), item->cover()));
    } catch (...) {
        failed(QStringLiteral("Get video meta: "), std::current_exception());
        return videoItem::fromRecord(VideoRecord());
    }
}

QStringList VideoListPage::getDisplay(const Item &item) { return videoItem::display(item); }

QStringList VideoListPage::searchList(const Item &item) const
{
    const QStringList d = videoItem::display(item);
    // value() returns an empty string for a missing index, where operator[] would be out of
    // bounds.
    return {d.value(0), d.value(1)};
}

// Expects the extension without its dot: "mkv" is stored as ".mkv", ready to be appended to a file
// stem in doTask.
void VideoListPage::setOutExt(const QString &ext) { option.insert(QStringLiteral("outExt"), QLatin1Char('.') + ext); }

// ---- conversion -------------------------------------------------------------------------------

const ToolInfo &VideoConv::info()
{
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. The ::tr texts are also fixed at that first call; a language change afterwards
    // does not reach them.
    static const ToolInfo i = [] {
        ToolInfo t = videoInfo<VideoConv>(QStringLiteral("VideoConv"), ::tr("Convert Video"),
                                          ::tr("Convert videos with high quality and effortless batch processing."),
                                          {ProductList::Ultra, ProductList::Video}, true);
        // The constructor fills the format row from this list.
        t.outExts = VIDEO_EXTS;
        return t;
    }();
    return i;
}

VideoConv::VideoConv(QObject *parent) : VideoListPage(info(), parent)
{
    addFormatRow(layArea, info().outExts);
    // currentTextChanged reports only later changes, so the format selected at the start has to be
    // stored by hand. Without this line, a run with an untouched combo box would find no "outExt"
    // and write a file without an extension.
    setOutExt(chosenFormat());
    connect(cboxFormat, &QComboBox::currentTextChanged, this, &VideoConv::cboxFormatTextChanged);
    // Called once the format row exists. While a base class constructor runs, a virtual call
    // cannot reach this override, so the page has to do its own styling here.
    setUI();
}

void VideoConv::setUI()
{
    VideoListPage::setUI();
    styleFormatRow();
}

QStringList VideoConv::searchList(const Item &item) const { return {videoItem::display(item).value(0)}; }

void VideoConv::cboxFormatTextChanged(const QString &text) { setOutExt(text); }

bool VideoConv::doTask(const Item &item)
{
    try {
        // `names` lives until the end of the try block, so it covers both choosing the name and
        // writing the file.
        UniqueNameScope names;
        const QString inPath = item->inPath();
        const QString outExt = taskOption().value(QStringLiteral("outExt")).toString();
        // The stem is kept and the extension replaced: clip.mkv with "outExt" set to ".mp4" asks
        // for clip.mp4 in the task's output folder, and genUniqueFileName settles the final name.
        const QString outPath = genUniqueFileName(outputFile(taskOutputPath(), pathStem(pathName(inPath)) + outExt));
        // Set before the conversion starts, so the item carries its path even when the conversion
        // fails.
        item->setOutPath(outPath);
        return convertVideo(inPath, outPath, progressCallback(item));
    } catch (...) {
        return failed(QStringLiteral("Convert video: "), std::current_exception());
    }
}

// ---- compression ------------------------------------------------------------------------------

const ToolInfo &VideoCompression::info()
{
    static const ToolInfo i = videoInfo<VideoCompression>(
        QStringLiteral("VideoCompression"), ::tr("Compress Video"),
        ::tr("Compress and optimize video to reduce video file size."), {ProductList::Ultra, ProductList::Video}, true);
    return i;
}

VideoCompression::VideoCompression(QObject *parent) : VideoListPage(info(), parent)
{
    // A starting value that condition() overwrites with the checked radio button's word at Start.
    option.insert(QStringLiteral("quality"), QStringLiteral("medium"));
    addQualityRow(layArea);
    setUI();
}

void VideoCompression::setUI()
{
    VideoListPage::setUI();
    styleQualityRow();
}

bool VideoCompression::condition()
{
    // The three words are given in the order high, medium, low and reach compressVideo unchanged,
    // so they must stay words it accepts.
    option.insert(QStringLiteral("quality"),
                  chosenQuality(QStringLiteral("high"), QStringLiteral("medium"), QStringLiteral("low")));
    return true;
}

bool VideoCompression::doTask(const Item &item)
{
    try {
        UniqueNameScope names;
        const QString inPath = item->inPath();
        // The name is used with its extension, unlike on the convert page: clip.mov is written as
        // clip.mov, or under whatever other name genUniqueFileName picks.
        const QString outPath = genUniqueFileName(outputFile(taskOutputPath(), pathName(inPath)));
        item->setOutPath(outPath);
        return compressVideo(inPath, outPath, taskOption().value(QStringLiteral("quality")).toString(),
                             progressCallback(item));
    } catch (...) {
        return failed(QStringLiteral("Compress video: "), std::current_exception());
    }
}

// ---- GIF ----------------------------------------------------------------------------------------

const ToolInfo &VideoToGIF::info()
{
    static const ToolInfo i = videoInfo<VideoToGIF>(QStringLiteral("VideoToGIF"), ::tr("Video to GIF"),
                                                    ::tr("Convert video file into a smooth, shareable GIF."),
                                                    {ProductList::Ultra, ProductList::Video, ProductList::Image}, true);
    return i;
}

VideoToGIF::VideoToGIF(QObject *parent) : VideoListPage(info(), parent)
{
    // Button groups are not widgets, so no layout takes ownership of them; they need a QObject
    // parent to be deleted with. That is the page's parent if there is one, otherwise the page
    // itself.
    QObject *groupParent = parent ? parent : this;
    labRange = new QLabel(::tr("Duration"));
    radioFullRange = new QRadioButton(::tr("Full Video"));
    radioFullRange->setChecked(true);
    radioCustomRange = new QRadioButton(::tr("Custom Range"));
    labelFrom = new QLabel(::tr("From"));
    timeFrom = timeField(QTime(0, 0, 0));
    labelTo = new QLabel(::tr("To"));
    timeTo = timeField(QTime(0, 1, 0));

    // Two groups keep the choices apart. Radio buttons under one parent widget exclude each other
    // by default, so without the groups picking a range could clear the chosen quality.
    btnsQuality = new QButtonGroup(groupParent);
    btnsDuration = new QButtonGroup(groupParent);

    // Has to come before the loop below, which uses the three quality buttons this row provides.
    addQualityRow(layArea);
    for (QRadioButton *r : {radioHigh, radioMedium, radioLow})
        btnsQuality->addButton(r);
    layArea->addItem(spacer(10, 10));
    layArea->addWidget(labRange);
    layArea->addWidget(radioFullRange);
    layArea->addItem(spacer(5, 5));
    layArea->addWidget(radioCustomRange);
    layArea->addItem(spacer(5, 5));
    for (QRadioButton *r : {radioFullRange, radioCustomRange}) {
        btnsDuration->addButton(r);
        // Switching the range restyles the page, which locks or unlocks the time fields. clicked
        // is sent for user action, not for setChecked(), so the constructor still calls setUI()
        // itself at the end.
        connect(r, &QRadioButton::clicked, this, [this] { setUI(); });
    }
    auto *layRange = new QHBoxLayout;
    layRange->setObjectName(QStringLiteral("layRange"));
    layRange->setContentsMargins(0, 0, 0, 0);
    layRange->setSpacing(6);
    layRange->addWidget(labelFrom);
    layRange->addWidget(timeFrom);
    layRange->addItem(spacer(10, 10));
    layRange->addWidget(labelTo);
    layRange->addWidget(timeTo);
    // The expanding spacer takes up the spare width and keeps the time fields together on the
    // left.
    layRange->addItem(spacer(10, 10, QSizePolicy::Expanding, QSizePolicy::Fixed));
    layArea->addLayout(layRange);
    setUI();
}

void VideoToGIF::setUI()
{
    VideoListPage::setUI();
    // timeTo is the last created of the member widgets used below, so once it is set the others
    // exist too. Before that there is nothing to style.
    if (!timeTo)
        return;
    styleQualityRow();
    for (QLabel *l : {labRange, labelFrom, labelTo})
        l->setStyleSheet(StyleSheet::labelBlock());
    for (QRadioButton *r : {radioFullRange, radioCustomRange})
        r->setStyleSheet(StyleSheet::radiobox());
    const bool custom = !radioFullRange->isChecked() && radioCustomRange->isChecked();
    for (QTimeEdit *t : {timeFrom, timeTo}) {
        t->setStyleSheet(custom ? StyleSheet::timeEdit() : StyleSheet::timeEditDisable());
        // Read-only rather than disabled: with the full range chosen, the fields still show their
        // times but cannot be edited.
        t->setReadOnly(!custom);
    }
}

bool VideoToGIF::condition()
{
    option.insert(QStringLiteral("quality"),
                  chosenQuality(QStringLiteral("high"), QStringLiteral("medium"), QStringLiteral("low")));
    // The times are stored whichever range is chosen, and doTask ignores them when "fullRange" is
    // true. Untouched fields give "0:0:0" and "0:1:0".
    option.insert(QStringLiteral("fullRange"), radioFullRange->isChecked());
    option.insert(QStringLiteral("from"), timeText(timeFrom));
    option.insert(QStringLiteral("to"), timeText(timeTo));
    return true;
}

bool VideoToGIF::doTask(const Item &item)
{
    try {
        UniqueNameScope names;
        const QVariantMap o = taskOption();
        const QString inPath = item->inPath();
        const VideoTags t = videoItem::tags(item);
        const QString stem = pathStem(pathName(inPath));
        // A title tag is free text and may hold characters that a file name cannot, so it goes
        // through safeTitleName; the stem comes from an existing file name and is used as it is.
        const QString name = hasTag(t, QStringLiteral("title")) ? safeTitleName(tagValue(t, QStringLiteral("title")), inPath)
                                                                 : stem;
        const QString outPath = genUniqueFileName(outputFile(taskOutputPath(), name + QStringLiteral(".gif")));
        item->setOutPath(outPath);
        const bool full = o.value(QStringLiteral("fullRange")).toBool();
        const QString start = full ? QStringLiteral("0:0:0") : o.value(QStringLiteral("from")).toString();
        // The full range ends at the duration text stored with the record, which has the same
        // h:m:s form as the text made from the time fields.
        const QString end = full ? videoItem::duration(item) : o.value(QStringLiteral("to")).toString();
        // Turns the quality word into the frame rate and width passed to video2gif, so the words
        // stored by condition() must be ones that gifQualityFor knows.
        const GifQuality q = gifQualityFor(o.value(QStringLiteral("quality")).toString());
        return video2gif(inPath, outPath, start, end, q.fps, q.width, QStringLiteral("-1"), progressCallback(item));
    } catch (...) {
        return failed(QStringLiteral("Video to gif: "), std::current_exception());
    }
}

// ---- merge --------------------------------------------------------------------------------------

const ToolInfo &VideoMerge::info()
{
    static const ToolInfo i = [] {
        ToolInfo t = videoInfo<VideoMerge>(
            QStringLiteral("VideoMerge"), ::tr("Merge Video"),
            ::tr("Merge multiple video files into one seamlessly, supporting common formats with fast processing "
                 "and high-quality output."),
            {ProductList::Ultra, ProductList::Video}, true);
        t.outExts = VIDEO_EXTS;
        // Goes with the doTask() override that takes no item: the list is processed in one run
        // with a single progress, not row by row.
        t.taskType = TaskType::singleProgress;
        t.hasMovement = true;
        t.hasOutput = false;
        return t;
    }();
    return i;
}

VideoMerge::VideoMerge(QObject *parent) : VideoListPage(info(), parent)
{
    addFormatRow(layArea, info().outExts);
    // As on the convert page, the initial format must be stored here, because the signal reports
    // only changes.
    setOutExt(chosenFormat());
    connect(cboxFormat, &QComboBox::currentTextChanged, this, &VideoMerge::slotCboxFormatTextChanged);
    setUI();
}

void VideoMerge::setUI()
{
    VideoListPage::setUI();
    styleFormatRow();
}

void VideoMerge::slotCboxFormatTextChanged(const QString &text) { setOutExt(text); }

bool VideoMerge::doTask()
{
    try {
        // The videos are joined in the order taskItems() returns them. Each input carries its
        // probe report, which origin() guarantees is not null.
        UniqueNameScope names;
        QList<MergeInput> inputs;
        for (const Item &item : taskItems())
            inputs.append({item->inPath(), videoItem::origin(item)});
        // An empty list fails the run without a log line, before any output name is chosen.
        if (inputs.isEmpty())
            return false;
        const QString outExt = taskOption().value(QStringLiteral("outExt")).toString();
        // The stem is fixed, so a second merge into the same folder depends on genUniqueFileName
        // to get a different name.
        const QString outPath = genUniqueFileName(outputFile(taskOutputPath(), QStringLiteral("Merge_video") + outExt));
        // This callback takes no item, since progress belongs to the whole run. The output path is
        // published only after success, whereas the row tasks set theirs before the work begins.
        if (!mergeVideo(inputs, outPath, BaseTool::progressCallback()))
            return false;
        setOutPaths({outPath});
        return true;
    } catch (...) {
        return failed(QStringLiteral("Merge video: "), std::current_exception());
    }
}

// ---- thumbnail sheet ----------------------------------------------------------------------------

const ToolInfo &VideoThumbnail::info()
{
    // The last argument is false because doTask passes no progress callback to genVideoThumbnail,
    // so a row would have no progress to show.
    static const ToolInfo i = videoInfo<VideoThumbnail>(QStringLiteral("VideoThumbnail"), ::tr("Create Video Thumbnail"),
                                                        ::tr("Create thumbnails for video files."),
                                                        {ProductList::Ultra, ProductList::Video, ProductList::Image},
                                                        false);
    return i;
}

VideoThumbnail::VideoThumbnail(QObject *parent) : VideoListPage(info(), parent)
{
    labSize = new QLabel(::tr("Thumbnail Grid (Rows x Columns)"));
    layArea->addWidget(labSize);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // One validator serves both fields, which do not own it; the page does, as its parent. It
    // accepts whole numbers from 1 to 99999.
    sizeValidator = new QIntValidator(1, 99999, this);
    labRows = new QLabel(::tr("Rows"));
    txtRows = new QLineEdit(QStringLiteral("3"));
    txtRows->setFixedSize(75, 25);
    txtRows->setValidator(sizeValidator);
    labColumns = new QLabel(::tr("Columns"));
    txtColumns = new QLineEdit(QStringLiteral("3"));
    txtColumns->setFixedSize(75, 25);
    txtColumns->setValidator(sizeValidator);
    row->addWidget(labRows);
    row->addWidget(txtRows);
    row->addItem(spacer(5, 10));
    row->addWidget(labColumns);
    row->addWidget(txtColumns);
    row->addItem(spacer(10, 10, QSizePolicy::Expanding, QSizePolicy::Ignored));
    layArea->addLayout(row);
    setUI();
}

void VideoThumbnail::setUI()
{
    VideoListPage::setUI();
    // txtColumns is the last widget the constructor creates, so a null here means that the set is
    // not complete yet.
    if (!txtColumns)
        return;
    for (QLabel *l : {labSize, labRows, labColumns})
        l->setStyleSheet(StyleSheet::labelBlock());
    txtRows->setStyleSheet(StyleSheet::edit());
    txtColumns->setStyleSheet(StyleSheet::edit());
}

bool VideoThumbnail::condition()
{
    // Rows and columns stay text all the way to genVideoThumbnail; nothing on this page converts
    // them to numbers.
    option.insert(QStringLiteral("rows"), txtRows->text().trimmed());
    option.insert(QStringLiteral("columns"), txtColumns->text().trimmed());
    return true;
}

bool VideoThumbnail::doTask(const Item &item)
{
    try {
        UniqueNameScope names;
        const QString inPath = item->inPath();
        const QString outPath =
            genUniqueFileName(outputFile(taskOutputPath(), pathStem(pathName(inPath)) + QStringLiteral(".jpg")));
        item->setOutPath(outPath);
        const VideoReport origin = videoItem::origin(item);
        // Takes the duration from the probe report, not from the record's h:m:s text. The tests
        // run from the outside in, so [] is applied only to keys known to exist; the report is
        // const and [] could not add a missing one. An empty report, which origin() returns when
        // none is stored, gives "0".
        const QString duration = origin->contains("format") && (*origin)["format"].is_object()
                                         && (*origin)["format"].contains("duration")
                                     ? probeText((*origin)["format"]["duration"])
                                     : QStringLiteral("0");
        const QVariantMap o = taskOption();
        return genVideoThumbnail(inPath, outPath, duration, o.value(QStringLiteral("rows")).toString(),
                                 o.value(QStringLiteral("columns")).toString());
    } catch (...) {
        return failed(QStringLiteral("Create video thumbnail: "), std::current_exception());
    }
}

// ---- audio tracks -------------------------------------------------------------------------------

const ToolInfo &VideoExtractAudio::info()
{
    static const ToolInfo i = videoInfo<VideoExtractAudio>(
        QStringLiteral("VideoExtractAudio"), ::tr("Extract Audio From Video"),
        ::tr("Extracts high-quality audio tracks from video format quickly and reliably."),
        {ProductList::Ultra, ProductList::Video, ProductList::Audio}, false);
    return i;
}

VideoExtractAudio::VideoExtractAudio(QObject *parent) : VideoListPage(info(), parent)
{
    // This page offers no settings, so `option` starts empty and doTask never reads taskOption().
    option = {};
    setUI();
}

bool VideoExtractAudio::doTask(const Item &item)
{
    try {
        UniqueNameScope names;
        const QString inPath = item->inPath();
        // The output is a folder per video, not a file: clip.mp4 asks for a folder named clip, and
        // that folder becomes the item's output path.
        const QString folder = genUniquePath(outputFile(taskOutputPath(), pathStem(pathName(inPath))));
        item->setOutPath(folder);
        // mkpath also creates missing parent folders. The exception is caught just below, so a
        // folder that cannot be made is logged and fails the row like any other error, before
        // extraction starts.
        if (!QFileInfo::exists(folder) && !QDir().mkpath(folder))
            throw std::runtime_error(("cannot create the folder " + folder).toStdString());
        return extractAudioFromVideo(inPath, folder);
    } catch (...) {
        return failed(QStringLiteral("Extract audio from video: "), std::current_exception());
    }
}

// ---- registration -------------------------------------------------------------------------------

void registerVideoTools(const QString &edition)
{
    // Calling info() builds the descriptions, so their translated texts are fixed by now at the
    // latest.
    registerTool(VideoConv::info(), edition);
    registerTool(VideoExtractAudio::info(), edition);
    registerTool(VideoCompression::info(), edition);
    registerTool(VideoMerge::info(), edition);
    registerTool(VideoSplit::info(), edition);
    registerTool(VideoMeta::info(), edition);
    registerTool(VideoThumbnail::info(), edition);
    registerTool(VideoToGIF::info(), edition);
}

void registerVideoTools()
{
    registerVideoTools(toolsEnv::runningEdition());
}
