/*
 * Turns a time range of a video into an animated GIF in two transcoder passes, with helpers for
 * presets and output names. The first pass derives a colour palette from the range and the second
 * draws the frames with it. Both use the same range and scaling, so the palette fits what is
 * drawn. The result goes to a temporary path and moves into place only after the second pass
 * succeeds.
 */
#include "modules/video/videos.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/output.h"
#include "modules/video/videoInternal.h"

#include <QDir>

using namespace videoDetail;

GifQuality gifQualityFor(const QString &quality)
{
    if (quality == QLatin1String("high"))
        return {QStringLiteral("15"), QStringLiteral("640")};
    if (quality == QLatin1String("low"))
        return {QStringLiteral("5"), QStringLiteral("240")};
    return {QStringLiteral("10"), QStringLiteral("320")};
}

// Dropping control and reserved characters turns "a/b: c" into "ab c"; a title with nothing left
// falls back to the stem of the input's name. Length is measured in UTF-8 bytes, so 100 characters
// of three bytes each (300 bytes) are cut to 80.
QString safeTitleName(const QString &title, const QString &inPath)
{
    QString name;
    for (const QChar c : title) {
        if (c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c))
            continue;
        name += c;
    }
    // "." and ".." name folders, not files.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return pathStem(pathName(inPath));
    // Room for " - N.gif" within 255 bytes.
    while (name.toUtf8().size() > 240)
        name.chop(1);
    return name;
}

namespace {

// Shared by both passes so that they see the same frames: 10, 320 and 180 give
// "fps=10,scale=320:180:flags=lanczos".
QString scaleChain(const QString &fps, const QString &width, const QString &height)
{
    return QStringLiteral("fps=") + fps + QStringLiteral(",scale=") + width + QLatin1Char(':') + height
        + QStringLiteral(":flags=lanczos");
}

} // namespace

// video2gif maps the labels [p] and [s1] by name, so a change to either must be made there too.
QString gifPaletteFilter(const QString &fps, const QString &width, const QString &height)
{
    // The second branch only feeds the progress lines: palettegen shows no time until its end.
    return QStringLiteral("[0:v]") + scaleChain(fps, width, height) + QStringLiteral(",split[s0][s1];[s0]palettegen[p]");
}

// Input 1 must be the palette, so the caller names it after the video.
QString gifUseFilter(const QString &fps, const QString &width, const QString &height)
{
    return QStringLiteral("[0:v]") + scaleChain(fps, width, height) + QStringLiteral("[s];[s][1:v]paletteuse");
}

bool video2gif(const QString &inFile, const QString &outFile, const QString &start, const QString &end,
               const QString &fps, const QString &width, const QString &height, const PercentFn &func)
{
    qint64 total = 0;
    try {
        total = time2second(end) - time2second(start);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Video to gif: ") + QString::fromUtf8(e.what()));
        return false;
    }
    // Must outlive both runs, since the second reads the palette the first leaves here.
    const TempFolder dir(QDir::tempPath());
    if (!dir.ok()) {
        logError(QStringLiteral("Video to gif: ") + dir.errorString());
        return false;
    }
    const QString input = absPath(inFile);
    const QString palette = dir.filePath(QStringLiteral("palette.png"));
    MediaOutput out(outFile);

    // Two passes over the range count as one job: the first half makes the palette.
    ProgressTracker tracker(func, total > 0 ? double(total) * 2 : 0);
    TranscodeOptions o;
    o.logCommand = false;
    if (total > 0)
        o.tracker = &tracker;
    // The palette is the file the first pass is judged by; its other output goes nowhere.
    o.output = palette;
    // Seeking before the input decodes only the range; a transcoded cut is still exact.
    const QStringList range{QStringLiteral("-nostdin"), QStringLiteral("-ss"), start, QStringLiteral("-to"), end,
                            QStringLiteral("-i"), input};

    TranscodeResult r = runTranscoder(range + QStringList{QStringLiteral("-filter_complex"),
                                                          gifPaletteFilter(fps, width, height),
                                                          QStringLiteral("-map"), QStringLiteral("[p]"),
                                                          QStringLiteral("-y"), palette, QStringLiteral("-map"),
                                                          QStringLiteral("[s1]"), QStringLiteral("-f"),
                                                          QStringLiteral("null"), QStringLiteral("-")},
                                      o);
    if (!r.run.started) {
        logError(QStringLiteral("Video to gif: ") + r.run.errorString);
        return false;
    }
    if (r.ok()) {
        // For a 10 second range the tracker's whole is 20, so the second pass counts on from 10,
        // the halfway mark.
        tracker.setOffset(double(total));
        // The palette is an input from here on and must not be what this run is judged by.
        o.output.clear();
        r = runTranscoder(range + QStringList{QStringLiteral("-i"), palette, QStringLiteral("-filter_complex"),
                                              gifUseFilter(fps, width, height), QStringLiteral("-loop"),
                                              QStringLiteral("0"), QStringLiteral("-y"), out.path()},
                          o);
        if (!r.run.started) {
            logError(QStringLiteral("Video to gif: ") + r.run.errorString);
            return false;
        }
    }
    // After a failed first pass r still holds that pass's result, so nothing is published and its
    // exit code is the one logged.
    const bool ok = r.ok() && out.publish();
    logInfo(QStringLiteral("Video to gif return code: %1, out file exist: %2")
                .arg(r.run.exitCode)
                .arg(pyBool(ok)));
    return ok;
}
