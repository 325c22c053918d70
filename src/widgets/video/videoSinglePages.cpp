/*
 * Implements two pages that work on one video: editing its tags and splitting it into pieces. On
 * both, getMeta() reads the file into the item's record and the rows of the metadata panel,
 * condition() copies the user's input into option and decides whether the task may start, and
 * doTask() works from taskOption() instead of the controls. Errors thrown while reading or running
 * are logged and become a plain record or a false result.
 */
#include "widgets/video/videoSinglePages.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/media/metadata.h"
#include "widgets/framework/style.h"
#include "widgets/framework/toolsEnv.h"
#include "widgets/framework/widgetHelpers.h"
#include "widgets/media/wMeta.h"
#include "widgets/video/videoTools.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

QVariant metaValue(const QString &value, bool writable)
{
    return QVariant::fromValue(MetaValue{value, writable, true});
}

// Returns false in every case, so a catch block in doTask() can log and return in one statement.
// The getMeta() functions ignore the result and return an empty record instead.
bool failed(const QString &label, std::exception_ptr ep)
{
    logError(label + toolsEnv::errorText(ep));
    return false;
}

// Builds on the description of BaseMultiplePage and changes a copy of its initial item, so the
// base page's own description stays untouched. T is the page class that describeTool() is to
// describe.
template <typename T>
ToolInfo singleInfo(const QString &id, const QString &name, const QString &description, const QStringList &inExts,
                    bool hasProgress)
{
    ToolInfo t = describeTool<T>(BaseMultiplePage::info(), id);
    t.name = name;
    t.description = description;
    t.category = {ProductList::Ultra, ProductList::Video};
    t.support = WIN || MAC;
    t.inExts = inExts;
    ItemRecord r = BaseMultiplePage::info().initItem;
    r.setHasThumbnail(true);
    if (hasProgress)
        r.setHasProgress(true);
    t.initItem = r;
    return t;
}

} // namespace

// ---- tags -----------------------------------------------------------------------------------------

const ToolInfo &VideoMeta::info()
{
    // Built once, on the first call, so the translated name and description keep the language that
    // was active then.
    static const ToolInfo i = singleInfo<VideoMeta>(QStringLiteral("VideoMeta"), ::tr("Video Metadata"),
                                                    ::tr("View, edit Video metadata."),
                                                    {QStringLiteral(".mp4"), QStringLiteral(".mkv"), QStringLiteral(".mov")},
                                                    false);
    return i;
}

VideoMeta::VideoMeta(QObject *parent) : MetaPanelPage(info(), parent)
{
    option = {};
    addMetaPanel();
    setUI();
}

ItemMap VideoMeta::getMeta(const Item &item)
{
    try {
        const QString inPath = item->inPath();
        const auto [record, classes] = getVideoTagMeta(inPath, item->cover());
        MetaMap edit;
        edit.insert(QStringLiteral("file_path"), metaValue(inPath, false));
        edit.insert(QStringLiteral("size"), metaValue(QString::number(item->size()), false));
        edit.insert(QStringLiteral("duration"), metaValue(record.duration, false));
        // Rows are keyed by tag name: a tag named like a fixed row, or like the cover entry
        // of the pending writes, would take its place, so it gets no row (it stays in the file).
        static const QStringList reserved{QStringLiteral("file_path"), QStringLiteral("size"),
                                          QStringLiteral("duration"), QStringLiteral("cover")};
        for (const auto &[name, value] : record.tags)
            if (!reserved.contains(name))
                edit.insert(name, metaValue(value, classes.editable.contains(name)));
        // The panel rows travel inside the item's record under "editMeta", next to the plain
        // fields that fromRecord() supplies.
        ItemMap meta = videoItem::fromRecord(record);
        meta.insert(QStringLiteral("editMeta"), QVariant::fromValue(edit));
        return meta;
    } catch (...) {
        failed(QStringLiteral("Get video meta: "), std::current_exception());
        return videoItem::fromRecord(VideoRecord());
    }
}

// With no pending edits there is nothing to write and the task is refused. Otherwise the edits are
// copied, so doTask() does not have to read the panel.
bool VideoMeta::condition()
{
    if (wMeta->writes.isEmpty())
        return false;
    option.insert(QStringLiteral("writes"), QVariant::fromValue(wMeta->writes));
    return true;
}

bool VideoMeta::doTask()
{
    try {
        const MetaWrites writes = taskOption().value(QStringLiteral("writes")).value<MetaWrites>();
        if (writes.isEmpty() || !item)
            return false;
        // The cover shares the map of pending writes with the text tags but is passed to
        // setVideoMeta() separately, so the loop below leaves it out of the tag list.
        const QString cover = writes.value(QStringLiteral("cover"));
        VideoTags tags;
        for (const auto &[key, text] : writes)
            if (key != QLatin1String("cover"))
                tags.append({key, text});
        // The record's own path: never anything a tag says.
        if (!setVideoMeta(item->inPath(), tags, cover))
            return false;
        // Reached only after the file was written, so a failed write leaves the item's shown
        // metadata as it was.
        WMeta::updateMeta(item, writes);
        return true;
    } catch (...) {
        return failed(QStringLiteral("Error setting video metadata: "), std::current_exception());
    }
}

// ---- split ----------------------------------------------------------------------------------------

const ToolInfo &VideoSplit::info()
{
    static const ToolInfo i = [] {
        ToolInfo t = singleInfo<VideoSplit>(
            QStringLiteral("VideoSplit"), ::tr("Split Video"),
            ::tr("Easily split and trim video files with precision, perfect for creating custom tracks or isolating "
                 "specific sections."),
            {QStringLiteral(".mp4"), QStringLiteral(".mkv"), QStringLiteral(".mov"), QStringLiteral(".webm"),
             QStringLiteral(".avi")},
            true);
        // Goes with the progress flag that singleInfo() sets on the initial item when its last
        // argument is true.
        t.taskType = TaskType::singleProgress;
        return t;
    }();
    return i;
}

VideoSplit::VideoSplit(QObject *parent) : MetaPanelPage(info(), parent)
{
    option = {};
    addSplitModes(layArea);
    addRangeMode(layArea, this);
    // Uses clicked, not toggled, so one user choice restyles the page once and checking a button
    // from code does not.
    for (QRadioButton *r : {radioFixed, radioEqual, radioRange})
        connect(r, &QRadioButton::clicked, this, [this] { setUI(); });
    addMetaPanel();
    setUI();
}

void VideoSplit::setUI()
{
    MetaPanelPage::setUI();
    styleSplitModes();
}

void VideoSplit::clearUI()
{
    // Emptying option drops the previous split settings; condition() fills in all of its keys
    // again before the next run.
    MetaPanelPage::clearUI();
    option = {};
    labWarning->hide();
}

ItemMap VideoSplit::getMeta(const Item &item)
{
    try {
        const VideoRecord record = getVideoMeta(item->inPath(), item->cover());
        MetaMap edit;
        edit.insert(QStringLiteral("duration"), metaValue(record.duration, false));
        // Every row is read-only here, as splitting edits no tags. A tag called "duration" is
        // skipped because it would replace the row inserted above.
        for (const auto &[name, value] : record.tags)
            if (name != QLatin1String("duration"))
                edit.insert(name, metaValue(value, false));
        ItemMap meta = videoItem::fromRecord(record);
        meta.insert(QStringLiteral("editMeta"), QVariant::fromValue(edit));
        return meta;
    } catch (...) {
        failed(QStringLiteral("Get video meta: "), std::current_exception());
        return videoItem::fromRecord(VideoRecord());
    }
}

namespace {

// Turns the option map into a typed request. condition() uses it for the check and doTask() for
// the run, so both interpret the same keys the same way. A missing or unknown mode falls back to
// fixed.
VideoSplitRequest splitRequest(const QVariantMap &o)
{
    VideoSplitRequest request;
    const QString mode = o.value(QStringLiteral("mode")).toString();
    request.mode = mode == QLatin1String("equal")   ? VideoSplitMode::equal
                   : mode == QLatin1String("range") ? VideoSplitMode::range
                                                    : VideoSplitMode::fixed;
    request.step = o.value(QStringLiteral("step")).toLongLong();
    request.count = o.value(QStringLiteral("count")).toString();
    const QStringList ranges = o.value(QStringLiteral("ranges")).toStringList();
    // The list is flat: start, length, start, length. Four entries give two ranges, from indexes 0
    // and 2; the i + 1 test keeps an unpaired last entry from being read past the end.
    for (int i = 0; i + 1 < ranges.size(); i += 2)
        request.ranges.append({ranges[i], ranges[i + 1]});
    return request;
}

// A duration text that cannot be parsed counts as 0 seconds, so condition() can still hand it to
// the planner. Only ValueError is caught; other exceptions pass through.
qint64 seconds(const QString &durationText)
{
    try {
        return time2second(durationText);
    } catch (const ValueError &) {
        return 0;
    }
}

} // namespace

// Stores the fields of all three modes whichever is selected, then plans the split as a trial. The
// plan is used only for its verdict: a refusal is logged, shown in labWarning and stops the start,
// while success hides any earlier warning.
bool VideoSplit::condition()
{
    if (!item)
        return false;
    const QString mode = radioEqual->isChecked()   ? QStringLiteral("equal")
                         : radioRange->isChecked() ? QStringLiteral("range")
                                                   : QStringLiteral("fixed");
    option.insert(QStringLiteral("mode"), mode);
    const Hms t = timeEdit2hms(timeFixed);
    option.insert(QStringLiteral("step"), hms2second(t.hour, t.minute, qint64(t.second)));
    option.insert(QStringLiteral("count"), txtEqual->text());
    QStringList ranges;
    for (const auto &[start, length] : timeRange->getRanges())
        ranges << start << length;
    option.insert(QStringLiteral("ranges"), ranges);
    // What gives no pieces (or endless ones) is refused before anything starts.
    const VideoSplitPlan plan = planVideoSplit(splitRequest(option), seconds(videoItem::duration(item)));
    if (!plan.ok()) {
        logError(QStringLiteral("Split video: ") + plan.refusal);
        labWarning->setText(plan.refusal);
        labWarning->show();
        return false;
    }
    labWarning->hide();
    return true;
}

void VideoSplit::setItem()
{
    // A warning refers to the item it was raised for, so it is cleared before another one is
    // shown.
    labWarning->hide();
    MetaPanelPage::setItem();
}

bool VideoSplit::doTask()
{
    try {
        if (!item)
            return false;
        UniqueNameScope names;
        const QString inPath = item->inPath();
        // The pieces go into a folder named after the input file without its extension, under the
        // task's output path: "clip.mp4" leads to a folder based on "clip". genUniquePath() has
        // the last word on the name, so use the folder variable from here on and do not build the
        // path again.
        const QString folder = genUniquePath(QDir(taskOutputPath()).filePath(pathStem(pathName(inPath))));
        item->setOutPath(folder);
        if (!splitVideo(inPath, folder, videoItem::duration(item), splitRequest(taskOption()), progressCallback()))
            return false;
        // The folder is reported as output only once splitVideo() has succeeded, although the item
        // already received it as its output path before the split began.
        setOutPaths({folder});
        return true;
    } catch (...) {
        return failed(QStringLiteral("Split video: "), std::current_exception());
    }
}
