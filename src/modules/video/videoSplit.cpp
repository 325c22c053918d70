/*
 * Plans how a video is cut into pieces and hands the plan to the shared media splitter. Planning
 * is kept apart from cutting: it turns the chosen mode and the length in whole seconds into either
 * a list of pieces or a refusal to show the user. Files and folders are touched only once a plan
 * is accepted.
 */
#include "modules/video/videos.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/video/videoInternal.h"

#include <QDir>

#include <stdexcept>

using namespace videoDetail;

VideoSplitPlan planVideoSplit(const VideoSplitRequest &request, qint64 duration)
{
    VideoSplitPlan plan;
    auto refuse = [&](const QString &why) {
        plan.pieces.clear();
        plan.refusal = why;
        return plan;
    };
    // Every mode measures its pieces or its progress against the duration.
    if (duration <= 0)
        return refuse(tr("The length of this video is unknown, so it cannot be split."));
    switch (request.mode) {
    case VideoSplitMode::fixed:
        // genSplits would never pass the duration with a step of 0.
        if (request.step <= 0)
            return refuse(tr("Please set a duration of at least one second."));
        plan.pieces = genSplits(duration, request.step);
        break;
    case VideoSplitMode::equal: {
        bool ok = false;
        qint64 n = request.count.trimmed().toLongLong(&ok);
        if (!ok)
            return refuse(tr("Please enter a number of parts."));
        // A count below 1 or above the number of seconds becomes one part per second, which keeps
        // the step at 1 or more. Ten seconds in 3 parts give a step of 3; in 30 parts, a step of
        // 1.
        if (n < 1 || duration < n)
            n = duration;
        plan.pieces = genSplits(duration, duration / n, true);
        break;
    }
    case VideoSplitMode::range:
        // The length is known in whole seconds, as the range editor shows it.
        for (const MediaPiece &r : request.ranges)
            if (startsPastEnd(r.start, double(duration)))
                return refuse(pastEndRefusal(true));
        plan.pieces = request.ranges;
        break;
    }
    return plan;
}

bool splitVideo(const QString &inPath, const QString &outFolder, const QString &durationText,
                const VideoSplitRequest &request, const PercentFn &func)
{
    logInfo(QStringLiteral("Split video duration: ") + durationText);
    qint64 duration = 0;
    try {
        // Unreadable text leaves the duration at 0, which planVideoSplit refuses with a message.
        duration = time2second(durationText);
    } catch (const ValueError &) {
    }
    // Planned before the folder is made, so a refused request leaves no empty folder behind.
    const VideoSplitPlan plan = planVideoSplit(request, duration);
    if (!plan.ok()) {
        logError(QStringLiteral("Split video: ") + plan.refusal);
        return false;
    }
    const QString folder = absPath(outFolder);
    if (!QDir().mkpath(folder))
        throw std::runtime_error(("cannot create the folder " + folder).toStdString());
    return splitMedia(absPath(inPath), folder, duration, plan.pieces, func ? func : PercentFn([](int) {}));
}
