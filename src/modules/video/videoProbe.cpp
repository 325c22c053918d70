/*
 * Reads a video's length, tags and full probe report into a record, and can save a cover frame on
 * the way. The prober runs on the calling thread while the frame is grabbed on a side thread. Once
 * the two are joined, the reported length decides whether a short video needs a second grab.
 * Probe, parse and grab failures are logged, and the record comes back with whatever was read.
 */
#include "modules/video/videos.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/video/videoInternal.h"

#include <cmath>
#include <memory>
#include <stdexcept>

using namespace videoDetail;

// The parts are not padded with zeros: 3725 seconds give "1:2:5".
QString durationText(qint64 seconds)
{
    const Hms t = second2time(double(seconds));
    return QStringLiteral("%1:%2:%3").arg(t.hour).arg(t.minute).arg(qint64(t.second));
}

// Names are matched exactly, case included, and the first of several equal names wins. A tag with
// an empty value returns that value, not the fallback.
QString tagValue(const VideoTags &tags, const QString &name, const QString &fallback)
{
    for (const auto &t : tags)
        if (t.first == name)
            return t.second;
    return fallback;
}

bool hasTag(const VideoTags &tags, const QString &name)
{
    for (const auto &t : tags)
        if (t.first == name)
            return true;
    return false;
}

namespace {

// "format" -> "duration" as the prober writes it; throws when it is there but no number.
double durationOf(const VideoJson &report)
{
    if (!report.is_object() || !report.contains("format") || !report["format"].is_object())
        return 0;
    const VideoJson &format = report["format"];
    if (!format.contains("duration"))
        return 0;
    const QString text = probeText(format["duration"]).trimmed();
    // Text such as "nan" or "inf" can convert successfully, so finiteness is checked separately.
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        throw std::invalid_argument("could not convert string to float: '" + text.toStdString() + "'");
    return d;
}

} // namespace

// For callers that only need a number: a malformed length counts as 0, the same as a missing one.
double reportDuration(const VideoJson &report)
{
    try {
        return durationOf(report);
    } catch (const std::exception &) {
        return 0;
    }
}

void readVideoReport(const QString &output, VideoRecord &meta)
{
    auto report = std::make_shared<VideoJson>(parseProbeOutput(output));
    if (!report->is_object())
        throw std::invalid_argument("the report is not an object");
    // Stored before the steps that can throw, so a malformed duration still leaves the report and
    // the tags in the record.
    meta.origin = report;
    if (report->contains("format") && (*report)["format"].is_object()) {
        const VideoJson &format = (*report)["format"];
        if (format.contains("tags") && format["tags"].is_object())
            for (const auto &[key, value] : format["tags"].items())
                meta.tags.append({QString::fromStdString(key), probeText(value)});
    }
    meta.duration = durationText(qint64(std::trunc(durationOf(*report))));
}

VideoRecord getVideoMeta(const QString &inPath, const QString &cover)
{
    VideoRecord meta;
    const QString input = absPath(inPath);
    // The cover frame needs nothing of the report: it is grabbed while the prober runs, and
    // its error (if any) is logged after the prober's.
    QString coverError;
    const QString target = cover.isEmpty() ? QString() : absPath(cover);
    // Exceptions become text here because SideJob discards whatever its body throws. A run that
    // starts but yields no picture leaves the error empty, which lets the short-video case below
    // try again.
    auto grabAt = [input, target](const QString &at, QString *error) {
        try {
            TranscodeOptions o;
            o.logCommand = false;
            const TranscodeResult r = runTranscoder({QStringLiteral("-ss"), at, QStringLiteral("-i"), input,
                                                     QStringLiteral("-frames:v"), QStringLiteral("1"),
                                                     QStringLiteral("-y"), target},
                                                    o);
            if (!r.run.started)
                *error = r.run.errorString;
        } catch (const std::exception &e) {
            *error = QString::fromUtf8(e.what());
        }
    };
    // Declared after the lambda and the error text that the job refers to, so it is destroyed, and
    // thereby joined, before them if something below throws.
    std::unique_ptr<SideJob> grab;
    if (!target.isEmpty())
        grab = std::make_unique<SideJob>([&grabAt, &coverError] { grabAt(QStringLiteral("00:00:05"), &coverError); });
    const ProbeResult probe = runProber({QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-print_format"),
                                         QStringLiteral("json"), QStringLiteral("-show_format"),
                                         QStringLiteral("-show_streams"), input},
                                        false);
    if (!probe.run.started) {
        logError(QStringLiteral("Get video meta: ") + probe.run.errorString);
    } else {
        try {
            // The exit code is not judged: an unreadable file still prints an (empty) report.
            readVideoReport(probe.run.output, meta);
        } catch (const std::exception &e) {
            logError(QStringLiteral("Parse video meta: ") + QString::fromUtf8(e.what()));
        }
    }
    if (grab) {
        // The side thread writes coverError, so it may be read only after this join.
        grab->join();
        // A video shorter than five seconds has no frame there: its middle one instead.
        const double seconds = reportDuration(*meta.origin);
        // A 3.2 second video is grabbed again at "1.600". With an error already recorded, a second
        // attempt is skipped.
        if (coverError.isEmpty() && seconds > 0 && seconds < 5)
            grabAt(QString::number(seconds / 2, 'f', 3), &coverError);
        if (!coverError.isEmpty())
            logError(QStringLiteral("Get video cover: ") + coverError);
    }
    return meta;
}
