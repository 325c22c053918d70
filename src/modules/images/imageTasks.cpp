/*
 * Each task runs decode, adjust and save inside one try block, so an exception from a helper,
 * including the one targetFormat throws, ends as a logged line and a false result. Compressing
 * takes its format from the input, while converting and resizing take theirs from the output
 * suffix before they open the picture. Icon files being compressed bypass the ImgImage path and go
 * from bytes to bytes. The functions share no state.
 */
#include "modules/images/imageTasks.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/images/icons.h"
#include "modules/images/imageIO.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString reason(const std::exception &e) { return imgErrorText(e); }

ImgFormat targetFormat(const QString &outPath)
{
    const ImgFormat f = imgFormatForSuffix(pathSuffix(pathName(outPath)));
    // SVG is a known suffix but is refused as well: it can be an input, never a target.
    if (f == ImgFormat::Unknown || f == ImgFormat::SVG)
        throw ImgError(QStringLiteral("unknown file extension: ") + pathSuffix(pathName(outPath)));
    return f;
}

// What the eye sees stays: the orientation goes into the pixels; only the colour profile
// (and an animation's timing) is carried over.
ImgImage upright(const ImgImage &image)
{
    // Rotation comes first because it needs the orientation tag that stripping removes.
    return imgStripMetadata(imgAutoRotate(image));
}


QByteArray regularFileBytes(const QString &path)
{
    return imgInputFile(path)->readAll();
}

} // namespace

bool compressImage(const QString &inPath, const QString &outPath, const QVariantMap &option)
{
    try {
        // Icon files keep every picture they hold, each at its own size.
        const ImgFormat container = imgSniffFormat(inPath);
        if (container == ImgFormat::ICO || container == ImgFormat::ICNS) {
            const QByteArray bytes = regularFileBytes(inPath);
            imgWriteFile(outPath, container == ImgFormat::ICO ? icons::compressIco(bytes) : icons::compressIcns(bytes));
            return true;
        }
        ImgImage img = imgOpen(inPath, {.allFrames = true, .sequential = false});
        ImgFormat format = img.format();
        // The format found on opening wins, then the input's suffix; the output's suffix is the
        // last resort and throws if it is no use either.
        if (format == ImgFormat::Unknown)
            format = imgFormatForSuffix(pathSuffix(pathName(inPath)));
        if (format == ImgFormat::Unknown)
            format = targetFormat(outPath);
        ImgSaveOptions o;
        o.optimize = true;
        // 75 applies only when the key is absent; a value that is not a number becomes 0.
        o.quality = option.value(QStringLiteral("quality"), 75).toInt();
        // After upright() only the colour profile and animation timing are left to keep.
        o.keepMetadata = true;
        img = upright(img);
        // 16-bit pictures ("RGBA;16") go the way of their 8-bit kind.
        const QString mode = img.mode().section(QLatin1Char(';'), 0, 0);
        switch (format) {
        case ImgFormat::PNG:
            if (mode == QLatin1String("RGBA") || mode == QLatin1String("LA"))
                img = imgToRGB(imgFlatten(img));
            // The mode is read afresh because flattening may have changed it: an RGBA picture at
            // quality 69 is RGB by now and gets a palette, at 70 it does not. Grey pictures never
            // do.
            if (img.mode().section(QLatin1Char(';'), 0, 0) == QLatin1String("RGB") && o.quality < 70)
                o.palette = true;
            break;
        case ImgFormat::WEBP:
            o.effort = 6;
            if (mode == QLatin1String("P"))
                img = imgToRGB(img);
            break;
        case ImgFormat::JPEG:
            if (mode == QLatin1String("RGBA") || mode == QLatin1String("P") || mode == QLatin1String("LA"))
                img = imgToRGB(img);
            break;
        default:
            break;
        }
        imgSave(img, outPath, format, o);
        return true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Compress image: ") + reason(e));
        return false;
    }
}

bool convImage(const QString &inPath, const QString &outPath)
{
    try {
        const ImgFormat format = targetFormat(outPath);
        ImgImage img = upright(imgOpen(inPath, {.allFrames = false, .sequential = false}));
        // The whole mode string is compared here, so "RGB;16" is converted too.
        if (format == ImgFormat::JPEG && img.mode() != QLatin1String("RGB"))
            img = imgToRGB(img);
        ImgSaveOptions o;
        o.keepMetadata = true;
        imgSave(img, outPath, format, o);
        return QFileInfo::exists(outPath);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Convert image: ") + reason(e));
        return false;
    }
}

bool resizeImage(const QString &inPath, const QString &outPath, int width, int height)
{
    try {
        const ImgFormat format = targetFormat(outPath);
        const ImgImage img = imgOpenResized(inPath, width, height);
        imgSave(img, outPath, format);
        return QFileInfo::exists(outPath);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Resize image: ") + reason(e));
        return false;
    }
}
