/*
 * Joins several videos into one file with a single transcoder run. The probe reports carried by
 * the inputs supply the common picture size and the total length for progress. A filter graph then
 * fits each picture into that size and concatenates pictures and sound in list order. The output
 * is published under its final name only when the run succeeds.
 */
#include "modules/video/videos.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/video/videoInternal.h"

#include <cmath>

using namespace videoDetail;

namespace {

// Accepts a number or a number written as text; a missing key, another type or unreadable text
// gives 0, which mergeSize treats as unknown.
qint64 jsonInt(const VideoJson &object, const char *key)
{
    if (!object.is_object() || !object.contains(key))
        return 0;
    const VideoJson &v = object[key];
    if (v.is_number())
        return v.get<qint64>();
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>()).toLongLong();
    return 0;
}

} // namespace

// Width and height come from the same input, the widest by its first stream. The comparison is
// strict, so the earlier of two equal widths wins: 1280x720, 1920x800 and 1920x1080 give 1920x800.
QSize mergeSize(const QList<MergeInput> &inputs)
{
    qint64 w = 0;
    qint64 h = 0;
    for (const MergeInput &in : inputs) {
        if (!in.origin || !in.origin->is_object() || !in.origin->contains("streams"))
            continue;
        const VideoJson &streams = (*in.origin)["streams"];
        if (!streams.is_array() || streams.empty())
            continue;
        const qint64 width = jsonInt(streams[0], "width");
        if (width > w) {
            w = width;
            h = jsonInt(streams[0], "height");
        }
    }
    if (w <= 0 || h <= 0) {
        w = 1920;
        h = 1080;
    }
    // 4:2:0 pictures, which common players need, have even sides.
    w = std::max<qint64>(2, w - w % 2);
    // Rounds down but never below 2: 853 becomes 852, and 1 becomes 2 instead of 0.
    h = std::max<qint64>(2, h - h % 2);
    return QSize(int(w), int(h));
}

// Fractions are dropped per input, not from the sum: 10.9 and 5.5 seconds count as 15. An input
// without a report or a readable length adds nothing.
qint64 mergeDuration(const QList<MergeInput> &inputs)
{
    qint64 total = 0;
    for (const MergeInput &in : inputs)
        if (in.origin)
            total += qint64(std::trunc(reportDuration(*in.origin)));
    return total;
}

// The concat filter needs segments of equal size and pixel shape, hence the scaling, padding and
// setsar. At 1920x1080, a 640x480 picture becomes 1440x1080 with 240 columns of padding on each
// side.
QString mergeGraph(int count, const QSize &size)
{
    const QString w = QString::number(size.width());
    const QString h = QString::number(size.height());
    QString graph;
    for (int i = 0; i < count; ++i)
        graph += QStringLiteral("[%1:v]scale=%2:%3:force_original_aspect_ratio=decrease,pad=%2:%3:(ow-iw)/2:(oh-ih)/2,setsar=1[v%1];")
                     .arg(i)
                     .arg(w, h);
    // The pads must alternate picture and sound for each segment: two inputs give
    // [v0][0:a][v1][1:a]. Each input therefore needs a sound stream as well.
    for (int i = 0; i < count; ++i)
        graph += QStringLiteral("[v%1][%1:a]").arg(i);
    graph += QStringLiteral("concat=n=%1:v=1:a=1[v][a]").arg(count);
    return graph;
}

bool mergeVideo(const QList<MergeInput> &inputs, const QString &outPath, const PercentFn &func)
{
    logInfo(QStringLiteral("Start merge video files"));
    if (inputs.isEmpty()) {
        logError(QStringLiteral("Merge video: no files to merge"));
        return false;
    }
    MediaOutput out(outPath);
    QStringList args{QStringLiteral("-y")};
    // The order of these inputs sets the indexes that mergeGraph refers to.
    for (const MergeInput &in : inputs)
        args << QStringLiteral("-i") << absPath(in.inPath);
    const QSize size = mergeSize(inputs);
    logInfo(QStringLiteral("Merge video scale width: %1, height: %2").arg(size.width()).arg(size.height()));
    args << QStringLiteral("-filter_complex") << mergeGraph(int(inputs.size()), size) << QStringLiteral("-map")
         << QStringLiteral("[v]") << QStringLiteral("-map") << QStringLiteral("[a]")
         // 4:2:0, so that the result plays in common players whatever the inputs were.
         << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << out.path() << QStringLiteral("-hide_banner");
    logInfo(QStringLiteral("Merge video command: ") + (QStringList{FFMPEG()} + args).join(QLatin1Char(' ')));

    const qint64 allDuration = mergeDuration(inputs);
    logInfo(QStringLiteral("Merge video all duration: %1").arg(allDuration));
    TranscodeOptions o;
    o.logCommand = false;
    ProgressTracker tracker(func, double(allDuration));
    // Without a total there is nothing to measure against: no progress at all.
    ProgressTracker silent({}, 1e18);
    o.tracker = allDuration > 0 ? &tracker : &silent;
    const TranscodeResult r = runTranscoder(args, o);
    if (!r.run.started) {
        logError(QStringLiteral("Merge video: ") + r.run.errorString);
        return false;
    }
    const bool ok = r.ok() && out.publish();
    logInfo(QStringLiteral("Merge video return code: %1, out file exist: %2").arg(r.run.exitCode).arg(pyBool(ok)));
    return ok;
}
