/*
 * Re-encodes a video, either with the transcoder's own defaults or at a chosen quality level. The
 * argument lists are built by functions that run nothing, and one shared routine runs the
 * transcoder, passes percentages on and moves a finished file into place. Both entry points create
 * the output object first, because the arguments must name its temporary path and the same object
 * publishes the file after the run.
 */
#include "modules/video/videos.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/video/videoInternal.h"

using namespace videoDetail;

// A lower CRF means better quality and a larger file. The comparison minds case, so "High" gets
// the medium pair.
VideoQuality qualityFor(const QString &quality)
{
    if (quality == QLatin1String("high"))
        return {QStringLiteral("18"), QStringLiteral("slow")};
    if (quality == QLatin1String("low"))
        return {QStringLiteral("35"), QStringLiteral("fast")};
    return {QStringLiteral("28"), QStringLiteral("medium")};
}

QStringList convertArgs(const QString &inPath, const QString &outPath)
{
    // No codec is named, so the transcoder chooses by the output's extension, and outPath has to
    // end like the wanted format. -y keeps it from asking about an existing file.
    return {QStringLiteral("-y"), QStringLiteral("-i"), inPath, outPath};
}

QStringList compressArgs(const QString &inPath, const QString &outPath, const QString &quality)
{
    const VideoQuality q = qualityFor(quality);
    QStringList a{QStringLiteral("-i"), inPath};
    // The format is judged by the path handed in, so a temporary name must keep the final name's
    // suffix.
    if (pathSuffix(outPath).compare(QLatin1String(".webm"), Qt::CaseInsensitive) == 0) {
        // WebM holds VP9, not H.264: constant quality needs a bit rate of 0; the speed levels
        // follow the H.264 presets.
        const QString speed = q.preset == QLatin1String("slow") ? QStringLiteral("1")
                              : q.preset == QLatin1String("fast") ? QStringLiteral("4")
                                                                  : QStringLiteral("2");
        a << QStringLiteral("-c:v") << QStringLiteral("libvpx-vp9") << QStringLiteral("-crf") << q.crf
          << QStringLiteral("-b:v") << QStringLiteral("0") << QStringLiteral("-deadline") << QStringLiteral("good")
          << QStringLiteral("-cpu-used") << speed << QStringLiteral("-row-mt") << QStringLiteral("1");
    } else {
        a << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-crf") << q.crf
          << QStringLiteral("-preset") << q.preset;
    }
    a << QStringLiteral("-y") << outPath << QStringLiteral("-hide_banner");
    return a;
}

namespace {

// The transcoder progress loop: percentages of the input's duration, true when the output
// was written completely and moved into place.
bool transcode(const QStringList &args, MediaOutput &out, const PercentFn &func, const QString &label)
{
    TranscodeOptions o;
    o.logCommand = false;
    // Exceptions stop here, so a failing listener costs one progress step and not the whole
    // transcoding.
    o.progress = [&](int pct) {
        try {
            if (func)
                func(pct);
        } catch (const std::exception &e) {
            logError(label + QStringLiteral(" progress: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            logError(label + QStringLiteral(" progress: unknown error"));
        }
    };
    bool sawProgress = false;
    // Watched only to learn whether any progress was reported; the percentages themselves come
    // through o.progress.
    o.onLine = [&](const QString &line) {
        if (!sawProgress && progressWholeSeconds(line) >= 0)
            sawProgress = true;
    };
    const TranscodeResult r = runTranscoder(args, o);
    if (!r.run.started) {
        logError(label + QStringLiteral(": ") + r.run.errorString);
        return false;
    }
    // Progress without a known length cannot be a percentage: said once, not per line.
    if (sawProgress && r.duration < 0)
        logError(label + QStringLiteral(" progress: the input's duration is unknown"));
    if (r.nothingEncoded)
        logError(label + QStringLiteral(": ") + r.writeError);
    // The order matters: publish() is not reached after a failed run, so a partial file does not
    // get the final name.
    return r.ok() && out.publish();
}

} // namespace

bool convertVideo(const QString &inPath, const QString &outPath, const PercentFn &func)
{
    MediaOutput out(outPath);
    return transcode(convertArgs(absPath(inPath), out.path()), out, func, QStringLiteral("Convert video"));
}

bool compressVideo(const QString &inPath, const QString &outPath, const QString &quality, const PercentFn &func)
{
    MediaOutput out(outPath);
    return transcode(compressArgs(absPath(inPath), out.path(), quality), out, func, QStringLiteral("Compress video"));
}
