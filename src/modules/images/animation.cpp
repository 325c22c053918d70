#include "modules/images/animation.h"

#include "modules/core/fileOps.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/images/drawing.h"
#include "modules/images/imageIO.h"
#include "modules/core/output.h"
#include "modules/helpers/runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

int wholeNumber(const QVariantMap &option, const char *key, int low, int high)
{
    const QString text = option.value(QString::fromLatin1(key)).toString().trimmed();
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch() || text.toInt() < low || text.toInt() > high)
        throw std::invalid_argument(QStringLiteral("%1 must be a whole number from %2 to %3, not '%4'")
                                        .arg(QString::fromLatin1(key)).arg(low).arg(high).arg(text).toStdString());
    return text.toInt();
}

// A copy of an input, read from a descriptor of the shared opener: an input that has become a
// FIFO since it was checked is refused rather than waited on.
void copyInput(const QString &input, const QString &copy)
{
    int err = 0;
    const int in = openRegularFile(input, &err);
    if (in < 0)
        throw std::runtime_error(openErrorText(err, input).toStdString());
    const int out = ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool copied = out >= 0 && copyContent(in, out) == 0;
    ::close(in);
    if (out >= 0 && ::close(out) != 0)
        copied = false;
    if (!copied)
        throw std::runtime_error(("cannot link " + input).toStdString());
}

// The converter's coder and a file extension for a frame in a format it reads itself. Only
// these four are named to it (and only these four does its policy let it read); any other
// format is drawn or decoded by the program first.
struct Coder {
    const char *name;
    const char *extension;
};
const Coder *converterCoder(ImgFormat format)
{
    static const Coder jpeg{"jpeg", ".jpg"}, png{"png", ".png"}, gif{"gif", ".gif"}, webp{"webp", ".webp"};
    switch (format) {
    case ImgFormat::JPEG: return &jpeg;
    case ImgFormat::PNG: return &png;
    case ImgFormat::GIF: return &gif;
    case ImgFormat::WEBP: return &webp;
    default: return nullptr;
    }
}

}  // namespace

int delayTicks(int milliseconds)
{
    const int ticks = (milliseconds + 5) / 10;
    return milliseconds > 0 && ticks == 0 ? 1 : ticks;
}

QStringList animationArguments(const QStringList &frames, const QString &output, const QVariantMap &option)
{
    const int width = wholeNumber(option, "width", 1, 99999);
    const int height = wholeNumber(option, "height", 1, 99999);
    const int delay = wholeNumber(option, "delay", 0, 99999999);
    const int loop = wholeNumber(option, "loop", 0, 65535);
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    QStringList args{QStringLiteral("-background"), QStringLiteral("none"),
                     QStringLiteral("-dispose"), QStringLiteral("background"),
                     QStringLiteral("-size"), size,
                     QStringLiteral("-delay"), QString::number(delayTicks(delay)),
                     QStringLiteral("-loop"), QString::number(loop)};
    args << frames;
    // Fit inside the box, then pad to exactly the box, centred, with transparency.
    args << QStringLiteral("-resize") << size << QStringLiteral("-gravity") << QStringLiteral("center")
         << QStringLiteral("-extent") << size << output;
    return args;
}

bool images2animation(const QStringList &inPaths, const QString &outPath, const QVariantMap &option, int timeoutMs)
{
    try {
        logInfo(QStringLiteral("Start images to gif."));
        if (inPaths.isEmpty())
            throw std::runtime_error("no image given");
        animationArguments({}, {}, option);   // refuses bad options before anything is made

        // The private folder lives beside the output, so the result is renamed into place.
        TempOutput work(outPath);
        if (!QDir().mkdir(work.path()))
            throw std::runtime_error(("cannot create the folder " + work.path()).toStdString());
        QStringList frames;
        for (int i = 0; i < inPaths.size(); ++i) {
            const QFileInfo source(inPaths[i]);
            if (!source.isFile())
                throw std::runtime_error(("not a file: " + inPaths[i]).toStdString());
            const QString stem = work.path() + QStringLiteral("/frame-%1").arg(i + 1, 5, 10, QLatin1Char('0'));
            // The frame's format is the one its bytes were checked to be, named to the converter
            // ("png:frame-00001.png"): it never guesses one for itself, so a file it would take
            // for a drawing, a script or a text is never read as one.
            const ImgFormat format = imgSniffFormat(inPaths[i]);
            if (format == ImgFormat::Unknown)
                throw std::runtime_error(QStringLiteral("%1: not a known image format").arg(inPaths[i]).toStdString());
            const Coder *coder = converterCoder(format);
            QString frame;
            if (format == ImgFormat::SVG) {
                // Drawn here, without its external references, at the frame's size: the
                // converter never reads the drawing itself.
                const QByteArray doc = drawing::load(inPaths[i]);
                const QSize box(wholeNumber(option, "width", 1, 99999), wholeNumber(option, "height", 1, 99999));
                const QImage drawn = drawing::render(doc, drawing::size(doc).scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)),
                                                     IMG_MAX_PIXELS);
                coder = converterCoder(ImgFormat::PNG);
                frame = stem + QLatin1String(coder->extension);
                imgWriteFile(frame, imgEncode(imgFromQImage(drawn), ImgFormat::PNG));
            } else if (!coder) {
                // HEIF, TIFF, BMP, ICO, ICNS: decoded by the program's own image library.
                coder = converterCoder(ImgFormat::PNG);
                frame = stem + QLatin1String(coder->extension);
                imgWriteFile(frame, imgEncode(imgOpen(inPaths[i]), ImgFormat::PNG));
            } else {
                // The converter holds every frame of every input whole: one whose header declares
                // more than the pixel bound is refused here, before the converter decodes a byte.
                imgCheckDeclaredSize(inPaths[i]);
                frame = stem + QLatin1String(coder->extension);
                if (!QFile::link(source.absoluteFilePath(), frame))
                    copyInput(inPaths[i], frame);
            }
            frames << QLatin1String(coder->name) + QLatin1Char(':') + pathName(frame);
        }
        // Plain names relative to the private folder: even the output folder's own path never
        // reaches the converter, whose syntax reads "[...]", "%d" or "name:" in any path.
        const QString written = work.path() + QStringLiteral("/animation.gif");
        const QStringList args = animationArguments(frames, QStringLiteral("gif:") + pathName(written), option);
        logInfo(QStringLiteral("The full command: ") + MAGICK() + QLatin1Char(' ') + args.join(QLatin1Char(' ')));

        RunOptions run;
        run.timeoutMs = timeoutMs;
        run.workingDirectory = work.path();
        run.logCommand = false;
        // The frames are links to the inputs, in a folder of the run's own.
        run.writeFolders << work.path();
        for (const QString &in : inPaths)
            run.readFiles << QFileInfo(in).absoluteFilePath();
        const RunResult result = runProgram(MAGICK(), args, run);
        if (!result.started)
            throw std::runtime_error(result.errorString.toStdString());
        logInfo(QStringLiteral("Images to gif return code: ") + QString::number(result.exitCode));
        if (result.timedOut)
            throw std::runtime_error(QStringLiteral("no end within %1 seconds").arg(timeoutMs / 1000.0).toStdString());
        if (!result.ok()) {
            const QString last = result.lines.isEmpty() ? QString() : result.lines.last();
            throw std::runtime_error(QStringLiteral("the converter failed (%1)%2")
                                         .arg(result.crashed ? QStringLiteral("killed") : QStringLiteral("exit code %1").arg(result.exitCode),
                                              last.isEmpty() ? QString() : QStringLiteral(": ") + last)
                                         .toStdString());
        }
        if (QFileInfo(written).size() <= 0)
            throw std::runtime_error("the converter wrote no file");
        if (!publishFile(written, outPath))
            throw std::runtime_error(("cannot publish " + outPath + ": a file of that name exists or the folder is not writable").toStdString());
        return QFileInfo::exists(outPath);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Convert images to animation image: ") + imgErrorText(e));
        return false;
    }
}
