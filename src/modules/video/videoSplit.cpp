#include "modules/video/videos.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/video/videoInternal.h"

#include <QDir>

#include <stdexcept>

using namespace videoDetail;

bool splitPieces(const SplitRequest &request, qint64 duration, QList<MediaPiece> *pieces, QString *error)
{
    pieces->clear();
    switch (request.mode) {
    case SplitMode::fixed:
        if (request.step <= 0) {
            *error = QStringLiteral("a piece length of 0 seconds");
            return false;
        }
        *pieces = genSplits(duration, request.step);
        return true;
    case SplitMode::equal: {
        bool ok = false;
        qint64 n = request.count.trimmed().toLongLong(&ok);
        if (!ok) {
            *error = QStringLiteral("invalid literal for int() with base 10: ") + pyStrRepr(request.count);
            return false;
        }
        if (n < 1 || duration < n)
            n = duration;
        if (n <= 0) {
            *error = QStringLiteral("the video has no duration to divide into parts");
            return false;
        }
        *pieces = genSplits(duration, duration / n, true);
        return true;
    }
    case SplitMode::range:
        // The splitter measures progress against the duration.
        if (duration <= 0) {
            *error = QStringLiteral("the video has no duration");
            return false;
        }
        *pieces = request.ranges;
        return true;
    }
    return false;
}

bool splitVideo(const QString &inPath, const QString &outFolder, const QString &durationText,
                const SplitRequest &request, const PercentFn &func)
{
    logInfo(QStringLiteral("Split video duration: ") + durationText);
    const qint64 duration = time2second(durationText);
    QList<MediaPiece> pieces;
    QString error;
    if (!splitPieces(request, duration, &pieces, &error)) {
        logError(QStringLiteral("Split video: ") + error);
        return false;
    }
    const QString folder = absPath(outFolder);
    if (!QDir().mkpath(folder))
        throw std::runtime_error(("cannot create the folder " + pyStrRepr(folder)).toStdString());
    return splitMedia(absPath(inPath), folder, duration, pieces, func);
}
