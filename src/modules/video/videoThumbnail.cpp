/*
 * Builds a contact sheet of a video: grid counts and a duration, all given as text, become frame
 * times, each time becomes one JPEG from a transcoder run, and montage joins the JPEGs into one
 * titled picture. The parsing helpers throw on bad text, and each caller decides what that means:
 * no frame times at all, or a title of zero seconds. Intermediate files live in a temporary
 * folder, and the target receives the sheet only after montage has succeeded and the sheet was
 * found not to be empty.
 */
#include "modules/video/videos.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/output.h"
#include "modules/images/imageIO.h"
#include "modules/video/videoInternal.h"

#include <QDir>
#include <QMap>
#include <QRegularExpression>

#include <cmath>
#include <stdexcept>

using namespace videoDetail;

namespace {

// Beyond this a sheet cannot be drawn anyway, and the frame list would only eat memory.
constexpr qint64 MAX_CELLS = 10000;

// Blanks around the number are ignored, but "5.0" or an empty text throws, with the text quoted in
// the message that getOffsets logs.
qint64 wholeNumber(const QString &text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok)
        throw std::invalid_argument("invalid literal for int() with base 10: " + pyStrRepr(text).toStdString());
    return v;
}

qint64 wholeSeconds(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        throw std::invalid_argument("could not convert string to float: " + pyStrRepr(text).toStdString());
    return qint64(std::trunc(v));
}

QString listText(const QList<qint64> &values)
{
    QStringList parts;
    for (qint64 v : values)
        parts << QString::number(v);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

QList<qint64> getOffsets(const QString &rows, const QString &columns, const QString &duration)
{
    try {
        const qint64 cells = wholeNumber(rows) * wholeNumber(columns);
        // Tested before the duration is parsed, so a grid of 0 by 5 gives an empty list without a
        // log line even when the duration is unreadable.
        if (cells <= 0)
            return {};
        const qint64 seconds = wholeSeconds(duration);
        if (cells == 1)
            throw std::domain_error("a grid of one cell has no step between frames");
        if (cells > MAX_CELLS)
            throw std::domain_error("more than " + std::to_string(MAX_CELLS) + " cells");
        // There is one step fewer than there are cells, so the last time falls at or before the
        // end: 100 seconds over 25 cells give 100 / 24 = 4 and the times 0, 4, 8 up to 96. With
        // fewer seconds than steps the interval is 0 and every cell asks for the first frame.
        const qint64 interval = seconds / (cells - 1);
        QList<qint64> offsets;
        offsets.reserve(cells);
        for (qint64 i = 0; i < cells; ++i)
            offsets << i * interval;
        return offsets;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Invalid thumbnail size: (%1, %2), error: %3")
                     .arg(pyStrRepr(rows), pyStrRepr(columns), QString::fromUtf8(e.what())));
        return {};
    }
}

QString thumbnailTitle(const QString &duration, qint64 fileSize)
{
    // An unreadable duration does not cost the sheet its title: it then starts with the text for
    // zero seconds.
    qint64 seconds = 0;
    try {
        seconds = wholeSeconds(duration);
    } catch (const std::exception &) {
    }
    return durationText(seconds) + QStringLiteral(" - ") + formatBytes(fileSize);
}

bool genVideoThumbnail(const QString &videoFile, const QString &thumbnailFile, const QString &duration,
                       const QString &rows, const QString &columns)
{
    // An empty list does not end the function here: the loop below makes no frames, montage is not
    // started, and false is returned once the folder is removed.
    const QList<qint64> offsets = getOffsets(rows, columns, duration);
    // Everything goes into a private folder under fixed names: neither the video's name nor
    // the sheet's can reach montage, which reads patterns such as %d in file names.
    TempFolder tmpDir(QDir::tempPath());
    // Thrown outside the try block, so this failure reaches the caller, while the later ones are
    // logged and become false.
    if (!tmpDir.ok())
        throw std::runtime_error(("cannot create a temporary folder: " + tmpDir.errorString()).toStdString());
    bool result = false;
    try {
        logInfo(QStringLiteral("Extract video thumbnail with offsets: ") + listText(offsets));
        const QString input = absPath(videoFile);
        QList<QPair<QString, QString>> frames;
        for (int i = 0; i < offsets.size(); ++i) {
            const QString image = tmpDir.filePath(QStringLiteral("image%1.jpg").arg(i));
            TranscodeOptions o;
            o.logCommand = false;
            // The seek stands before the input, so the transcoder jumps to the time instead of
            // decoding everything up to it.
            const TranscodeResult r = runTranscoder({QStringLiteral("-nostdin"), QStringLiteral("-ss"),
                                                     QString::number(offsets[i]), QStringLiteral("-i"), input,
                                                     QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-y"), image},
                                                    o);
            // A transcoder that cannot be started would fail for each cell alike, so the whole
            // sheet is given up; a run that merely fails costs its own cell.
            if (!r.run.started)
                throw std::runtime_error(r.run.errorString.toStdString());
            // A seek past the last frame writes nothing: such a cell is left out. The cell goes
            // to montage as the JPEG it was checked to be, never as what montage would guess.
            if (r.ok() && imgSniffFormat(image) == ImgFormat::JPEG)
                frames.append({image, durationText(offsets[i])});
        }
        QStringList frameText;
        for (const auto &f : frames)
            frameText << QStringLiteral("(%1, %2)").arg(pyStrRepr(f.first), pyStrRepr(f.second));
        logInfo(QStringLiteral("Create video thumbnail from images: [") + frameText.join(QStringLiteral(", "))
                + QLatin1Char(']'));
        if (!frames.isEmpty()) {
            QStringList args{QStringLiteral("montage")};
            // A label applies to the pictures read after it, so each one has to precede its own
            // frame.
            for (const auto &f : frames)
                args << QStringLiteral("-label") << f.second << QStringLiteral("jpeg:") + f.first;
            // Checked here because the file's size goes into the title.
            const QFileInfo videoInfo(input);
            if (!videoInfo.isFile())
                throw std::runtime_error(("No such file or directory: " + pyStrRepr(input)).toStdString());
            // Written by the coder its name asks for, named to montage; JPEG for any other name
            // (montage's policy lets it write nothing else).
            static const QMap<QString, QString> writers{{QStringLiteral(".jpg"), QStringLiteral("jpeg")},
                                                        {QStringLiteral(".jpeg"), QStringLiteral("jpeg")},
                                                        {QStringLiteral(".png"), QStringLiteral("png")},
                                                        {QStringLiteral(".webp"), QStringLiteral("webp")},
                                                        {QStringLiteral(".gif"), QStringLiteral("gif")}};
            // The map holds lower-case suffixes: a target ending in ".PNG" still gets PNG data,
            // one ending in ".bmp" gets JPEG data.
            QString ext = pathSuffix(thumbnailFile).toLower();
            if (!writers.contains(ext))
                ext = QStringLiteral(".jpg");
            const QString sheet = tmpDir.filePath(QStringLiteral("sheet") + ext);
            args << QStringLiteral("-title") << thumbnailTitle(duration, videoInfo.size()) << QStringLiteral("-geometry")
                 << QStringLiteral("+5+5") << QStringLiteral("-pointsize") << QStringLiteral("30")
                 << writers.value(ext) + QLatin1Char(':') + sheet;
            RunOptions ro;
            ro.logCommand = false;
            // The sheet's argument carries a coder prefix too, so its path is listed for the
            // runner separately.
            ro.writeFiles << sheet;
            // The cells are named with their coder, so the runner cannot see them as paths.
            for (const auto &f : frames)
                ro.readFiles << f.first;
            const RunResult r = runProgram(MAGICK(), args, ro);
            if (!r.started)
                throw std::runtime_error(r.errorString.toStdString());
            if (!r.ok())
                logError(QStringLiteral("Error generating video thumbnail: montage exit code %1: %2")
                             .arg(r.exitCode)
                             .arg(r.output.trimmed()));
            else if (QFileInfo(sheet).size() <= 0)
                logError(QStringLiteral("Error generating video thumbnail: montage wrote no sheet"));
            else {
                // Copied beside the target first: the temporary folder may be on another disk.
                MediaOutput out(thumbnailFile);
                // QFile::copy does not overwrite, so the path beside the target has to be free.
                // Publishing comes last, which makes true mean that the sheet stands under its
                // final name.
                if (!QFile::copy(sheet, out.path()))
                    logError(QStringLiteral("Error generating video thumbnail: cannot write ") + out.path());
                else if (!out.publish())
                    logError(QStringLiteral("Error generating video thumbnail: cannot move the sheet to ")
                             + out.finalPath());
                else
                    result = true;
            }
        }
    } catch (const std::exception &e) {
        logError(QStringLiteral("Error generating video thumbnail: ") + QString::fromUtf8(e.what()));
        result = false;
    }
    // Read before the removal, for the log line that tells whether the folder is really gone.
    const QString tmpPath = tmpDir.path();
    tmpDir.remove();
    logInfo(QStringLiteral("tmpDir: %1, exist: %2").arg(tmpPath, pyBool(QFileInfo::exists(tmpPath))));
    return result;
}
