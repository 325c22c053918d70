/*
 * Builds five audio tools on shared page classes: convert, compress, merge, split and edit tags.
 * Each info() makes its ToolInfo once, and the constructor hands it to the base class and then
 * adds the option widgets. getMeta() turns what the prober found into an item map, and the
 * display, the planning and the tasks later read that map by its text keys. Choices made in the
 * widgets reach doTask() as guarded copies or through the task's option, so a widget may change
 * while a task runs. Every doTask() logs a std::exception and answers false.
 */
#include "widgets/audio/audioTools.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/media/metadata.h"
#include "modules/media/transcoder.h"
#include "widgets/framework/style.h"
#include "widgets/framework/widgetHelpers.h"
#include "widgets/media/wMeta.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Becomes the category of every tool below through audioInfo(), so a change here moves all five
// tools at once.
const QList<ProductList> EDITIONS = {ProductList::Ultra, ProductList::Audio};

ItemRecord audioTemplate(const ItemRecord &base, bool hasProgress)
{
    ItemRecord r = base;
    r.setHasThumbnail(true);
    r.setHasProgress(hasProgress);
    return r;
}

// T is the tool class that describeTool() is asked about, and `base` has to be the info() of the
// page class T derives from. Fields not set here, such as outExts and taskType, keep what
// describeTool() gave them until the tool's own info() changes them.
template <typename T>
ToolInfo audioInfo(const ToolInfo &base, const QString &id, const QString &name, const QString &description,
                   const QStringList &inExts, bool hasProgress)
{
    ToolInfo t = describeTool<T>(base, id);
    t.name = name;
    t.description = description;
    t.category = EDITIONS;
    t.support = WIN || MAC;
    t.inExts = inExts;
    t.initItem = audioTemplate(base.initItem, hasProgress);
    return t;
}

// Drops the folder and then the extension, so "/in/song.mp3" gives "song" and a task can append
// its own ending.
QString stemOf(const QString &path)
{
    return pathStem(pathName(path));
}

// What the facts said of the cover, so that no job asks the prober again.
CoverHint coverHint(const Item &item)
{
    // An absent key gives an invalid variant, which has to be told apart from a stored false:
    // false means that the probe found no cover, absent means that nobody has looked.
    const QVariant v = item->value(QStringLiteral("hasCover"));
    if (!v.isValid())
        return CoverHint::Unknown;
    return v.toBool() ? CoverHint::With : CoverHint::Without;
}

// Expects the extension without its dot: "wav" is stored as ".wav", ready to be appended to a file
// stem. The value goes to two places, the option map and the guarded copy that doTask() reads, and
// they have to change together.
void setFormatOption(QVariantMap &option, GuardedText &outExt, const QString &ext)
{
    option.insert(QStringLiteral("outExt"), QLatin1Char('.') + ext);
    outExt.set(QLatin1Char('.') + ext);
}

QStringList titleAndAuthor(const Item &item)
{
    return {item->value(QStringLiteral("title")).toString(), item->value(QStringLiteral("author")).toString()};
}

} // namespace

// Adds a number and a flag to the text entries: AudioSplit::condition() reads durationSeconds as a
// double, and coverHint() reads hasCover as a bool. Renaming a key here means renaming it there
// too.
ItemMap audioFactsMap(const AudioFacts &facts)
{
    ItemMap m;
    for (const auto &e : facts.entries())
        m.insert(e.first, e.second);
    m.insert(QStringLiteral("durationSeconds"), facts.seconds);
    m.insert(QStringLiteral("hasCover"), facts.hasCover);
    return m;
}

// The size comes from the item itself, the other three columns from the map that getMeta() filled.
QStringList audioDisplay(const Item &item)
{
    return {item->value(QStringLiteral("title")).toString(), item->value(QStringLiteral("author")).toString(),
            item->value(QStringLiteral("duration")).toString(), formatBytes(item->size())};
}

// ---- conversion -------------------------------------------------------------------------------

const ToolInfo &AudioConv::info()
{
    // Built on the first call and kept until exit, so the texts stay as ::tr gave them at that
    // moment. The other info() functions work the same way.
    static const ToolInfo i = [] {
        ToolInfo t = audioInfo<AudioConv>(
            BaseViewList::info(), QStringLiteral("AudioConv"), ::tr("Convert Audio"),
            ::tr("Supports a wide range of audio formats, allowing files to be converted between MP3, WAV, FLAC, and more."),
            {".mp3", ".wav", ".aac", ".flac", ".ogg", ".mp4", ".m4a", ".m4b"}, true);
        t.outExts = audioTargets();
        return t;
    }();
    return i;
}

AudioConv::AudioConv(QObject *parent) : BaseViewList(info(), parent)
{
    option = QVariantMap{{QStringLiteral("outExt"), QString()}};
    addFormatRow(layArea, info().outExts);
    // The signal connected below reports only later changes, so the format the row starts with is
    // stored by hand. Without this call doTask() would find no extension until the user picked
    // another format.
    setOutExt(chosenFormat());
    connect(cboxFormat, &QComboBox::currentTextChanged, this, &AudioConv::cboxFormatTextChanged);
    setUI();
}

void AudioConv::setUI()
{
    BaseViewList::setUI();
    styleFormatRow();
}

void AudioConv::cboxFormatTextChanged(const QString &text) { setOutExt(text); }

void AudioConv::setOutExt(const QString &ext) { setFormatOption(option, outExt_, ext); }

// The hasCover entry of this map is what coverHint() looks up when the item is converted.
ItemMap AudioConv::getMeta(const Item &item) { return audioFactsMap(getAudioMeta(item->inPath(), item->cover())); }
QStringList AudioConv::getDisplay(const Item &item) { return audioDisplay(item); }
QStringList AudioConv::searchList(const Item &item) const { return titleAndAuthor(item); }

bool AudioConv::doTask(const Item &item)
{
    try {
        // Read once: a format chosen later applies to the items started later.
        const QString ext = outExt_.get();
        UniqueNameScope names;
        const QString out = genUniqueFileName(QDir(taskOutputPath()).filePath(stemOf(item->inPath()) + ext));
        // Set before the conversion starts, so the item carries its output path even when the
        // conversion then fails.
        item->setOutPath(out);
        return convertAudio(item->inPath(), out, progressCallback(item), coverHint(item));
    } catch (const std::exception &e) {
        logError(QStringLiteral("Convert audio: ") + QString::fromUtf8(e.what()));
    }
    return false;
}

// ---- compression ------------------------------------------------------------------------------

const ToolInfo &AudioCompression::info()
{
    // No outExts is filled in, because doTask() writes .mp3 whatever came in: "song.flac" and
    // "song.wav" both become "song.mp3".
    static const ToolInfo i = audioInfo<AudioCompression>(BaseViewList::info(), QStringLiteral("AudioCompression"),
                                                          ::tr("Compress Audio"),
                                                          ::tr("Compress and optimize audio to reduce audio file size."),
                                                          {".mp3", ".flac", ".wav"}, true);
    return i;
}

AudioCompression::AudioCompression(QObject *parent) : BaseViewList(info(), parent)
{
    option.insert(QStringLiteral("quality"), QString());
    addQualityRow(layArea);
    // One change of choice emits toggled twice, from the button going off and from the one coming
    // on. That does no harm, because qualityChanged() works out the value afresh each time and the
    // last call settles it.
    for (QRadioButton *r : {radioHigh, radioMedium, radioLow})
        connect(r, &QRadioButton::toggled, this, [this] { qualityChanged(); });
    // Stores the level selected at the start, for which the connections above saw no signal.
    qualityChanged();
    setUI();
}

void AudioCompression::qualityChanged()
{
    // The level stays text all the way: doTask() passes it to compressAudio() unparsed, so a new
    // level has to be a text which that function accepts.
    const QString q = chosenQuality(QStringLiteral("0"), QStringLiteral("5"), QStringLiteral("9"));
    option.insert(QStringLiteral("quality"), q);
    quality_.set(q);
}

void AudioCompression::setUI()
{
    BaseViewList::setUI();
    styleQualityRow();
}

ItemMap AudioCompression::getMeta(const Item &item)
{
    return audioFactsMap(getAudioMeta(item->inPath(), item->cover()));
}
QStringList AudioCompression::getDisplay(const Item &item) { return audioDisplay(item); }
// Searches by file name, where conversion and merging search by title and author.
QStringList AudioCompression::searchList(const Item &item) const { return {stemOf(item->inPath())}; }

bool AudioCompression::doTask(const Item &item)
{
    try {
        // Declared before the name is generated and alive until the function returns, so the scope
        // covers both choosing the name and writing the file. The other tasks that generate a name
        // keep the same order.
        UniqueNameScope names;
        const QString out = genUniqueFileName(QDir(taskOutputPath()).filePath(stemOf(item->inPath()) + ".mp3"));
        item->setOutPath(out);
        // Read once for each item, so a level chosen during the compression counts from the next
        // item that gets here.
        const QString q = quality_.get();
        return compressAudio(item->inPath(), out, progressCallback(item), q, coverHint(item));
    } catch (const std::exception &e) {
        logError(QStringLiteral("Compress audio: ") + QString::fromUtf8(e.what()));
    }
    return false;
}

// ---- merging ----------------------------------------------------------------------------------

const ToolInfo &AudioMerge::info()
{
    static const ToolInfo i = [] {
        ToolInfo t = audioInfo<AudioMerge>(
            BaseViewList::info(), QStringLiteral("AudioMerge"), ::tr("Merge Audio"),
            ::tr("Merge multiple audio files into one seamlessly, supporting common formats with fast processing and "
                 "high-quality output."),
            {".mp3", ".wav", ".aac", ".m4a", ".flac", ".ogg"}, true);
        t.outExts = {".mp3", ".wav", ".flac"};
        // One task covers the whole list, which is why doTask() takes no item here and walks
        // taskItems() itself.
        t.taskType = TaskType::singleProgress;
        t.hasMovement = true;
        t.hasOutput = false;
        return t;
    }();
    return i;
}

AudioMerge::AudioMerge(QObject *parent) : BaseViewList(info(), parent)
{
    option = QVariantMap{{QStringLiteral("outExt"), QString()}};
    addFormatRow(layArea, info().outExts);
    setOutExt(chosenFormat());
    connect(cboxFormat, &QComboBox::currentTextChanged, this, &AudioMerge::slotCboxFormatTextChanged);
    setUI();
}

void AudioMerge::setUI()
{
    BaseViewList::setUI();
    styleFormatRow();
}

void AudioMerge::slotCboxFormatTextChanged(const QString &text) { setOutExt(text); }

void AudioMerge::setOutExt(const QString &ext) { setFormatOption(option, outExt_, ext); }

ItemMap AudioMerge::getMeta(const Item &item) { return audioFactsMap(getAudioMeta(item->inPath(), item->cover())); }
QStringList AudioMerge::getDisplay(const Item &item) { return audioDisplay(item); }
QStringList AudioMerge::searchList(const Item &item) const { return titleAndAuthor(item); }

// Joins all listed files into one output. The output path is published only after mergeAudio()
// succeeds.
bool AudioMerge::doTask()
{
    try {
        const QString ext = outExt_.get();
        QList<QPair<QString, QVariant>> shown{{QStringLiteral("outExt"), ext}};
        // The total logged here is one stored by an earlier run, since this run adds up its own
        // further down. A negative value means there is none, and the entry is left out.
        if (allDuration_.load() >= 0)
            shown.append({QStringLiteral("allDuration"), allDuration_.load()});
        logInfo(QStringLiteral("Merge audio option: ") + pyDictRepr(shown));
        UniqueNameScope names;
        // The name does not depend on the inputs: choosing ".mp3" asks for "Merge_audio.mp3", and
        // genUniqueFileName() settles the final name.
        const QString out = genUniqueFileName(QDir(taskOutputPath()).filePath(QStringLiteral("Merge_audio") + ext));
        QStringList inPaths;
        qint64 total = 0;
        // The list as it was at Start, hidden rows included, in row order.
        for (const Item &it : taskItems()) {
            inPaths << it->inPath();
            try {
                total += time2second(it->value(QStringLiteral("duration")).toString());
            } catch (const ValueError &) {
                // A duration that cannot be read counts as one second, so the file still has a
                // share in the total and a list of such files does not add up to zero. Files of 90
                // and 45 seconds and an unreadable one give 136.
                total += 1;
            }
        }
        allDuration_.store(total);
        // The progress belongs to the whole merge and not to one row, hence the callback without
        // an item.
        if (!mergeAudio(inPaths, out, BaseTool::progressCallback(), total))
            return false;
        setOutPaths({out});
        return true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Merge audio: ") + QString::fromUtf8(e.what()));
    }
    return false;
}

// ---- splitting --------------------------------------------------------------------------------

const ToolInfo &AudioSplit::info()
{
    static const ToolInfo i = [] {
        ToolInfo t = audioInfo<AudioSplit>(
            BaseMultiplePage::info(), QStringLiteral("AudioSplit"), ::tr("Split Audio"),
            ::tr("Easily split and trim audio files with precision, perfect for creating custom tracks or isolating "
                 "specific sections."),
            {".mp3", ".wav", ".aac", ".m4a", ".flac", ".ogg", ".m4b"}, true);
        t.taskType = TaskType::singleProgress;
        return t;
    }();
    return i;
}

AudioSplit::AudioSplit(QObject *parent) : MetaPanelPage(info(), parent)
{
    addSplitModes(layArea);
    radioChapters = new QRadioButton(::tr("Split by chapter markers"));
    layArea->addWidget(radioChapters);
    layArea->addItem(spacer(20, 10));
    addRangeMode(layArea, this);

    // clicked comes only from the button that was pressed and not from setChecked(), so a choice
    // runs setUI() once. Code that switches the mode itself has to call setUI() afterwards.
    for (QRadioButton *r : {radioFixed, radioEqual, radioChapters, radioRange})
        connect(r, &QRadioButton::clicked, this, [this] { setUI(); });

    addMetaPanel();
    setUI();
}

void AudioSplit::setUI()
{
    MetaPanelPage::setUI();
    styleSplitModes();
    if (radioChapters)
        radioChapters->setStyleSheet(StyleSheet::radiobox());
}

// Clearing the option drops the mode and the piece count of the last plan. The pieces themselves
// stay until condition() accepts a new plan.
void AudioSplit::clearUI()
{
    MetaPanelPage::clearUI();
    option.clear();
    labWarning->hide();
}

ItemMap AudioSplit::getMeta(const Item &item)
{
    const AudioFacts facts = getAudioMeta(item->inPath(), item->cover());
    ItemMap m = audioFactsMap(facts);
    MetaMap edit;
    // The middle flag is false for all entries here, whereas AudioMeta::getMeta() sets it to true
    // for the container's tags.
    for (const auto &[key, value] : facts.textEntries())
        edit.insert(key, QVariant::fromValue(MetaValue{value, false, true}));
    m.insert(QStringLiteral("editMeta"), QVariant::fromValue(edit));
    return m;
}

// Turns the selected mode and its widgets into a request and lets planAudioSplit() judge it. A
// refusal is shown as the warning and stops the start; an accepted plan is stored for doTask(),
// which never looks at the widgets.
bool AudioSplit::condition()
{
    if (!item)
        return false;
    AudioSplitRequest req;
    req.duration = item->value(QStringLiteral("duration")).toString();
    // A missing length becomes -1, which cannot be confused with a real length of zero.
    req.seconds = item->value(QStringLiteral("durationSeconds"), -1.0).toDouble();
    if (radioFixed->isChecked()) {
        req.mode = AudioSplitMode::Fixed;
        const Hms t = timeEdit2hms(timeFixed);
        // The step is in whole seconds: 0 hours, 1 minute and 30 seconds give 90.
        req.fixedStep = hms2second(t.hour, t.minute, qint64(t.second));
    } else if (radioEqual->isChecked()) {
        req.mode = AudioSplitMode::Equal;
        req.equalText = txtEqual->text();
    } else if (radioChapters->isChecked()) {
        req.mode = AudioSplitMode::Chapters;
        // Only entries of exactly three texts count as chapters; others are skipped without a
        // message. Without a chapter list the request goes out with none, and the planner decides
        // what that means.
        for (const QVariant &c : item->value(QStringLiteral("chapters")).toList()) {
            const QStringList t = c.toStringList();
            if (t.size() == 3)
                req.chapters.append({t[0], t[1], t[2]});
        }
    } else {
        // Reached whenever none of the other three buttons is checked, so a further mode needs its
        // own branch above this one.
        req.mode = AudioSplitMode::Range;
        req.ranges = timeRange->getRanges();
    }
    const AudioSplitPlan plan = planAudioSplit(req);
    if (!plan.ok()) {
        labWarning->setText(plan.refusal);
        labWarning->show();
        return false;
    }
    labWarning->hide();
    option.insert(QStringLiteral("mode"), int(req.mode));
    option.insert(QStringLiteral("pieces"), plan.pieces.size());
    // Taken only for the assignment: doTask() fetches the pieces through plannedPieces() under the
    // same mutex and so sees a whole plan, old or new.
    std::lock_guard<std::mutex> lock(planMutex_);
    pieces_ = plan.pieces;
    return true;
}

// Returns a copy made under the lock, so the mutex is free again while the long split works
// through the list.
QList<MediaPiece> AudioSplit::plannedPieces() const
{
    std::lock_guard<std::mutex> lock(planMutex_);
    return pieces_;
}

// The warning on show belongs to the previous item, so it goes before the base class brings in the
// new one.
void AudioSplit::setItem()
{
    labWarning->hide();
    MetaPanelPage::setItem();
}

bool AudioSplit::doTask()
{
    try {
        const QList<MediaPiece> pieces = plannedPieces();
        const QString inPath = item->inPath();
        const QString durationText = item->value(QStringLiteral("duration")).toString();
        UniqueNameScope names;
        // The pieces get a folder of their own, named after the input: "song.mp3" asks for "song"
        // in the output folder.
        const QString folder = genUniquePath(QDir(taskOutputPath()).filePath(stemOf(inPath)));
        item->setOutPath(folder);
        if (!QDir().mkpath(folder)) {
            logError(QStringLiteral("Split audio: cannot create the folder ") + folder);
            return false;
        }
        logInfo(QStringLiteral("Split audio duraiton: ") + durationText);
        // An unreadable duration leaves 0 and the split still runs, because the pieces were
        // already planned in condition().
        qint64 duration = 0;
        try {
            duration = time2second(durationText);
        } catch (const ValueError &) {
        }
        if (!splitMedia(inPath, folder, duration, pieces, progressCallback()))
            return false;
        setOutPaths({folder});
        return true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Split audio: ") + QString::fromUtf8(e.what()));
    }
    return false;
}

// ---- tags -------------------------------------------------------------------------------------

const ToolInfo &AudioMeta::info()
{
    static const ToolInfo i = audioInfo<AudioMeta>(BaseMultiplePage::info(), QStringLiteral("AudioMeta"),
                                                   ::tr("Audio Metadata"),
                                                   ::tr("View, edit audio metadata for MP3, WAV, AAC, and more."),
                                                   {".mp3", ".wav", ".aac", ".m4a", ".flac", ".ogg", ".m4b"}, false);
    return i;
}

AudioMeta::AudioMeta(QObject *parent) : MetaPanelPage(info(), parent)
{
    option = QVariantMap();
    addMetaPanel();
    setUI();
}

// Fills two views of one probe: the "editMeta" entries for the panel, and each top-level section
// of the probe as JSON text.
ItemMap AudioMeta::getMeta(const Item &item)
{
    const nlohmann::ordered_json probe = getAudioMeta2(item->inPath(), item->cover());
    const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
    const auto fmtIt = probe.find("format");
    // Both choices are const objects, so `format` refers to one of them without a copy. `probe`
    // and `empty` have to outlive it, which is why `empty` is a named variable.
    const nlohmann::ordered_json &format = fmtIt != probe.end() && fmtIt->is_object() ? *fmtIt : empty;
    MetaMap edit;
    edit.insert(QStringLiteral("file_path"), QVariant::fromValue(MetaValue{item->inPath(), false, true}));
    edit.insert(QStringLiteral("size"), QVariant::fromValue(MetaValue{QVariant::fromValue<qint64>(item->size()), false, true}));
    edit.insert(QStringLiteral("duration"), QVariant::fromValue(MetaValue{probeText(format, "duration", "0"), false, true}));
    edit.insert(QStringLiteral("bit_rate"), QVariant::fromValue(MetaValue{probeText(format, "bit_rate", "0"), false, true}));
    // The container's tags in the prober's order; Ogg keeps them on its audio stream.
    const nlohmann::ordered_json *tags = nullptr;
    // Tags of the container win when there are any. Otherwise the first audio stream that has a
    // tag object is used, and audio streams without one are passed over.
    if (format.contains("tags") && format["tags"].is_object() && !format["tags"].empty())
        tags = &format["tags"];
    else if (probe.contains("streams") && probe["streams"].is_array())
        for (const auto &s : probe["streams"])
            if (s.value("codec_type", std::string()) == "audio" && s.contains("tags") && s["tags"].is_object()) {
                // Points into `probe`, which must not be changed while the pointer is in use.
                tags = &s["tags"];
                break;
            }
    if (tags)
        for (const auto &[k, v] : tags->items())
            edit.insert(QString::fromStdString(k), QVariant::fromValue(MetaValue{probeText(v), true, true}));

    ItemMap m;
    // dump() keeps the nesting as text, so the "format" object is stored under "format" as a
    // single JSON string.
    for (const auto &[k, v] : probe.items())
        m.insert(QString::fromStdString(k), QString::fromStdString(v.dump()));
    m.insert(QStringLiteral("editMeta"), QVariant::fromValue(edit));
    return m;
}

bool AudioMeta::condition()
{
    // Refuses to start without an item or without a pending edit, so doTask() normally finds
    // something to write.
    if (!item || wMeta->writes.isEmpty())
        return false;
    // The task works on this copy, so edits made while it runs wait for the next Start.
    option.insert(QStringLiteral("writes"), QVariant::fromValue(wMeta->writes));
    return true;
}

bool AudioMeta::doTask()
{
    try {
        // Reads back what condition() stored under the same key. If the key is missing the value
        // is an empty map, and the task ends before touching the file.
        const MetaWrites writes = taskOption().value(QStringLiteral("writes")).value<MetaWrites>();
        if (writes.isEmpty())
            return false;
        // The cover is passed as an argument of its own and so left out of the tag list below. It
        // is empty when no cover edit is pending.
        const QString cover = writes.value(QStringLiteral("cover"));
        AudioTagEdits edits;
        for (const auto &[key, value] : writes)
            if (key != QLatin1String("cover"))
                edits.append({key, value});
        if (!setAudioMeta(item->inPath(), edits, cover))
            return false;
        // Runs only after the file has been written, so after a failed write the item still shows
        // the old values.
        WMeta::updateMeta(item, writes);
        return true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Error setting audio metadata: ") + QString::fromUtf8(e.what()));
    }
    return false;
}

// Start-up calls this after the running edition has been created, which registration needs in
// order to keep only that edition's tools. A new audio tool has to be added here as well.
void registerAudioTools()
{
    registerTool<AudioConv>();
    registerTool<AudioCompression>();
    registerTool<AudioMerge>();
    registerTool<AudioSplit>();
    registerTool<AudioMeta>();
}
