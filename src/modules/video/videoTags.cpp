#include "modules/video/videos.h"

#include "modules/core/editInPlace.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/output.h"
#include "modules/images/imageIO.h"
#include "modules/media/transcoder.h"
#include "modules/video/videoInternal.h"

#include <QDir>

#include <memory>
#include <stdexcept>

using namespace videoDetail;

namespace {

const char *CLASSIFY_ERROR = "Error getting video metadata in classifyVideoMeta(): ";

// Container and stream tags of a file, as the prober reports them; {} on failure.
VideoJson readTags(const QString &path)
{
    const ProbeResult p = runProber({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                     QStringLiteral("format_tags:stream_tags"), QStringLiteral("-of"),
                                     QStringLiteral("json"), path},
                                    false);
    try {
        if (!p.run.started)
            throw std::runtime_error(p.run.errorString.toStdString());
        const QByteArray text = dropUndecodable(p.run.output).toUtf8();
        VideoJson j = VideoJson::parse(text.constData(), text.constData() + text.size());
        return j.is_object() ? j : VideoJson::object();
    } catch (const std::exception &e) {
        logError(QString::fromLatin1(CLASSIFY_ERROR) + QString::fromUtf8(e.what()));
        return VideoJson::object();
    }
}

VideoJson containerTags(const VideoJson &reading)
{
    if (reading.contains("format") && reading["format"].is_object() && reading["format"].contains("tags")
        && reading["format"]["tags"].is_object())
        return reading["format"]["tags"];
    return VideoJson::object();
}

// The length of the stripped copy. The container writer's own tags do not depend on how
// much is copied, so a short piece tells them as well as the whole file would.
const char *STRIP_SECONDS = "1";

} // namespace

namespace {

// Container tags of a short copy of the source with every carried-over tag dropped: what
// the container writer adds by itself. Empty when the copy could not be made.
VideoJson strippedTags(const QString &source)
{
    const TempFolder dir(QDir::tempPath());
    if (!dir.ok()) {
        logError(QString::fromLatin1(CLASSIFY_ERROR) + dir.errorString());
        return VideoJson::object();
    }
    const QString copy = dir.filePath(QStringLiteral("stripped") + pathSuffix(source));
    TranscodeOptions o;
    o.logCommand = false;
    const TranscodeResult r = runTranscoder({QStringLiteral("-y"), QStringLiteral("-i"), source,
                                             QStringLiteral("-map_metadata"), QStringLiteral("-1"), QStringLiteral("-c"),
                                             QStringLiteral("copy"), QStringLiteral("-t"),
                                             QString::fromLatin1(STRIP_SECONDS), copy},
                                            o);
    if (!r.run.started) {
        logError(QString::fromLatin1(CLASSIFY_ERROR) + r.run.errorString);
        return VideoJson::object();
    }
    return QFileInfo::exists(copy) ? containerTags(readTags(copy)) : VideoJson::object();
}

VideoTagClasses compareTags(const QStringList &names, const VideoJson &after)
{
    VideoTagClasses out;
    for (const QString &name : names) {
        if (after.contains(name.toStdString()))
            out.nonEditable.insert(name);
        else
            out.editable.insert(name);
    }
    return out;
}

} // namespace

VideoTagClasses classifyVideoMeta(const QString &videoFile)
{
    const QString source = absPath(videoFile);
    QStringList names;
    const VideoJson tags = containerTags(readTags(source));
    for (const auto &[key, value] : tags.items()) {
        Q_UNUSED(value)
        names << QString::fromStdString(key);
    }
    return compareTags(names, strippedTags(source));
}

VideoTagRecord getVideoTagMeta(const QString &inPath, const QString &cover)
{
    const QString source = absPath(inPath);
    // The stripped copy needs nothing of the probe: both run at once.
    VideoJson stripped = VideoJson::object();
    VideoTagRecord out;
    {
        SideJob side([&] { stripped = strippedTags(source); });
        out.record = getVideoMeta(source, cover);
    }
    QStringList names;
    for (const auto &[name, value] : out.record.tags)
        names << name;
    out.classes = compareTags(names, stripped);
    return out;
}

QStringList setVideoMetaArgs(const QString &inFile, const VideoTags &editMeta, const QString &cover,
                             const QString &tempFile, ImgFormat coverFormat)
{
    const QString ext = pathSuffix(inFile).toLower();
    QStringList a{QStringLiteral("-i"), inFile};
    if (!cover.isEmpty() && (ext == QLatin1String(".mp4") || ext == QLatin1String(".mov"))) {
        a << coverInputArgs(cover, coverFormat) << QStringLiteral("-map") << QStringLiteral("0") << QStringLiteral("-map")
          << QStringLiteral("1") << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-disposition:v:1")
          << QStringLiteral("attached_pic");
    } else if (!cover.isEmpty() && ext == QLatin1String(".mkv")) {
        a << QStringLiteral("-map") << QStringLiteral("0") << QStringLiteral("-attach") << cover
          << QStringLiteral("-metadata:s:t") << QStringLiteral("mimetype=") + coverMimeType(coverFormat) << QStringLiteral("-c")
          << QStringLiteral("copy");
    } else {
        a << QStringLiteral("-map") << QStringLiteral("0") << QStringLiteral("-c") << QStringLiteral("copy");
    }
    for (const auto &[key, value] : editMeta)
        if (key != QLatin1String("cover"))
            a << QStringLiteral("-metadata") << key + QLatin1Char('=') + value;
    a << QStringLiteral("-y") << tempFile;
    return a;
}

namespace {

struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const QString &what) { throw WriteError(what.toStdString()); }

// The tag of that name, case ignored as the transcoder ignores it ("-metadata comment="
// clears COMMENT; Matroska writes most names in upper case); null when there is none.
const VideoJson *findTag(const VideoJson &tags, const QString &name)
{
    for (const auto &[key, value] : tags.items())
        if (QString::fromStdString(key).compare(name, Qt::CaseInsensitive) == 0)
            return &value;
    return nullptr;
}

// Names of the requested tags the written file does not hold as asked (an empty value asks
// for the tag to be gone).
QStringList lostTags(const VideoTags &editMeta, const VideoJson &written)
{
    QStringList lost;
    for (const auto &[key, value] : editMeta) {
        if (key == QLatin1String("cover"))
            continue;
        const VideoJson *tag = findTag(written, key);
        if (value.isEmpty() ? tag != nullptr : tag == nullptr || probeText(*tag) != value)
            lost << key;
    }
    return lost;
}

// Names of the source's tags, not named by the request, that the written file lacks.
QStringList droppedTags(const VideoTags &editMeta, const VideoJson &before, const VideoJson &written)
{
    QStringList dropped;
    for (const auto &[key, value] : before.items()) {
        Q_UNUSED(value)
        const QString name = QString::fromStdString(key);
        bool requested = false;
        for (const auto &edit : editMeta)
            requested = requested || edit.first.compare(name, Qt::CaseInsensitive) == 0;
        if (!requested && !findTag(written, name))
            dropped << name;
    }
    return dropped;
}

} // namespace

bool setVideoMeta(const QString &inFile, const VideoTags &editMeta, const QString &cover)
{
    bool ok = false;
    try {
        // The picture is checked by its bytes before anything runs: a drawing or a text sent
        // as "cover.png" never reaches the transcoder.
        const ImgFormat coverFormat = cover.isEmpty() ? ImgFormat::Unknown : imgCoverFormat(absPath(cover));
        // A link is followed: the file it names is the one rewritten, the link stays.
        EditInPlace edit(absPath(inFile));
        if (!edit.ok())
            fail(edit.error());
        const QString source = edit.target();
        const QString temp = edit.newPath();

        QStringList args = setVideoMetaArgs(source, editMeta, absPath(cover), temp, coverFormat);
        auto write = [&] {
            logInfo(QStringLiteral("Set video meta command: ") + (QStringList{FFMPEG()} + args).join(QLatin1Char(' ')));
            TranscodeOptions o;
            o.logCommand = false;
            const TranscodeResult r = runTranscoder(args, o);
            if (!r.run.started)
                fail(r.run.errorString);
            // Exit code 0 with a file that is not whole.
            if (r.run.ok() && !r.ok())
                fail(r.writeError);
            return r.ok();
        };
        // The MP4 and MOV writers keep only the tag names they know and still end well;
        // tags of other names (a camera's, or any written that way before) are kept by
        // writing every name as it stands, as the source was written.
        const QString ext = pathSuffix(source).toLower();
        const bool quickTime = ext == QLatin1String(".mp4") || ext == QLatin1String(".mov");
        const VideoJson before = quickTime ? containerTags(readTags(source)) : VideoJson::object();
        bool written = write();
        if (written && quickTime) {
            const VideoJson after = containerTags(readTags(temp));
            if (!lostTags(editMeta, after).isEmpty() || !droppedTags(editMeta, before, after).isEmpty()) {
                args.insert(args.size() - 2, QStringLiteral("-movflags"));
                args.insert(args.size() - 2, QStringLiteral("use_metadata_tags"));
                written = write();
            }
        }
        if (written) {
            // No success that loses a tag: asked for or carried over.
            const VideoJson after = containerTags(readTags(temp));
            const QStringList lost = lostTags(editMeta, after) + droppedTags(editMeta, before, after);
            if (!lost.isEmpty())
                fail(QStringLiteral("the %1 file cannot store the tags: %2")
                         .arg(pathSuffix(source).mid(1), lost.join(QStringLiteral(", "))));
            // The source's mode, on disk, then in the source's place.
            if (!edit.replace())
                fail(edit.error());
            ok = true;
        }
    } catch (const std::exception &e) {
        logError(QStringLiteral("Error setting video metadata: ") + QString::fromUtf8(e.what()));
        ok = false;
    }
    return ok;
}
