// The image library's header comes first: glib's `signals` must not meet Qt's keyword.
#include "modules/images/vipsPath.h"

#include "modules/images/images.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <fcntl.h>
#include <unistd.h>
#include <mutex>
#include <stdexcept>

#include "modules/core/log.h"
#include "modules/core/output.h"
#include "modules/images/drawing.h"
#include "modules/images/imageIO.h"

namespace {

QSize fitSize(const QSize &in, const QSize &out)
{
    if (in.width() == 0 || in.height() == 0 || out.width() == 0 || out.height() == 0)
        return out;
    if (in.width() < out.width() && in.height() < out.height())
        return in;
    const double r =
        std::min(double(out.width()) / in.width(), double(out.height()) / in.height());
    return QSize(int(in.width() * r), int(in.height() * r));
}

// The size a picture shows at: the EXIF orientations 5 to 8 turn it a quarter.
QSize shownSize(const QSize &stored, int orientation)
{
    return orientation >= 5 && orientation <= 8 ? stored.transposed() : stored;
}

int orientationOf(const vips::VImage &image)
{
    return image.get_typeof(VIPS_META_ORIENTATION) ? image.get_int(VIPS_META_ORIENTATION) : 1;
}

bool libraryDecodes(ImgFormat f)
{
    switch (f) {
    case ImgFormat::JPEG: case ImgFormat::PNG: case ImgFormat::WEBP:
    case ImgFormat::GIF: case ImgFormat::TIFF: case ImgFormat::HEIF:
        return true;
    default:
        return false;
    }
}

// The format of a file the image library is to read; throws with the reason it cannot.
ImgFormat readableFormat(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw ImgError(QStringLiteral("%1: no such file").arg(path));
    if (!info.isFile())
        throw ImgError(QStringLiteral("%1: not a regular file").arg(path));
    const ImgFormat format = imgSniffFormat(path);
    if (format == ImgFormat::Unknown)
        throw ImgError(QStringLiteral("%1: not a known image format").arg(path));
    return format;
}

// Writes `data` to `path` (replacing what is there) through a temporary file beside it that is
// renamed into place once every byte is on the disk; throws with the reason when it cannot.
void writeWhole(const QString &path, const QByteArray &data)
{
    TempOutput temp(path);
    const QByteArray name = QFile::encodeName(temp.path());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        throw ImgError(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    int error = writeFully(fd, data.constData(), data.size());
    if (error == 0 && ::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(name.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error != 0)
        throw ImgError(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

QByteArray pngBytes(const QImage &image)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, "png");
    if (!writer.write(image))
        throw ImgError(writer.errorString());
    return buf.data();
}

// What the library's path came to: a thumbnail, a picture it could not read (Qt's reader may),
// or a thumbnail it could not write (no other reader does better on a full disk).
enum class Thumb { made, unread, unwritten };

Thumb thumbnailWithLibrary(const QString &inPath, const QString &outPath, const QSize &maxSize)
{
    QByteArray data;
    try {
        const ImgFormat format = readableFormat(inPath);
        if (format == ImgFormat::SVG) {
            // Drawn once, at the thumbnail's own size.
            const QByteArray doc = drawing::load(inPath);
            data = pngBytes(drawing::render(doc, fitSize(drawing::size(doc), maxSize), IMG_MAX_PIXELS));
        } else if (libraryDecodes(format)) {
            vips::VImage header = vipsLoadPath(inPath);
            const QSize target =
                fitSize(shownSize(QSize(header.width(), header.height()), orientationOf(header)), maxSize);
            // Shrink-on-load reads the picture at a reduced scale where it can; the picture is
            // turned upright by its orientation.
            vips::VImage thumb = vipsThumbnailPath(inPath, std::max(1, target.width()),
                                                   vips::VImage::option()
                                                       ->set("height", std::max(1, target.height()))
                                                       ->set("size", VIPS_SIZE_DOWN));
            void *buf = nullptr;
            size_t len = 0;
            thumb.write_to_buffer(format == ImgFormat::JPEG ? ".jpg" : ".png", &buf, &len,
                                  vips::VImage::option()->set("strip", true));
            data = QByteArray(static_cast<const char *>(buf), qsizetype(len));
            g_free(buf);
        } else {
            // Pictures Qt reads for the library (BMP, ICO, ICNS).
            ImgImage image = imgOpen(inPath);
            const QSize target = fitSize(QSize(image.width(), image.height()), maxSize);
            if (target != QSize(image.width(), image.height()))
                image = imgResize(image, std::max(1, target.width()), std::max(1, target.height()));
            data = imgEncode(image, ImgFormat::PNG);
        }
    } catch (const std::exception &e) {
        logError(QStringLiteral("Create thumbnail with vips: ") + imgErrorText(e));
        return Thumb::unread;
    }
    try {
        writeWhole(outPath, data);
        return QFileInfo::exists(outPath) ? Thumb::made : Thumb::unwritten;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Create thumbnail with vips: ") + imgErrorText(e));
        return Thumb::unwritten;
    }
}

// Qt's reader for what the library path could not make. Drawings never go to Qt's own SVG
// reader, which would open what their references name.
// It reads from `file`, opened here through the shared opener.
QImageReader *qtReader(const QString &path, QImageReader &reader, std::unique_ptr<QFile> &file)
{
    try {
        file = imgInputFile(path);
    } catch (const ImgError &) {
        return nullptr;
    }
    reader.setDevice(file.get());
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    if (reader.format().startsWith("svg"))
        return nullptr;
    return &reader;
}

bool thumbnailWithQt(const QString &inPath, const QString &outPath, const QSize &maxSize)
{
    try {
        std::unique_ptr<QFile> input;
        QImageReader reader;
        // QImage, not QPixmap: this runs off the interface thread.
        const QImage image = qtReader(inPath, reader, input) ? reader.read() : QImage();
        const QSize target = fitSize(image.size().isValid() ? image.size() : QSize(0, 0), maxSize);
        const QImage scaled =
            image.isNull() ? QImage()
                           : image.scaled(target, Qt::KeepAspectRatio, Qt::FastTransformation);
        if (scaled.isNull())
            return false;
        // JPEG stays JPEG; everything else becomes PNG, as in the library's path.
        const QString suffix = QFileInfo(outPath).suffix().toLower();
        const QByteArray format =
            suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") ? "JPEG" : "PNG";
        QSaveFile file(outPath);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        if (!scaled.save(&file, format.constData())) {
            file.cancelWriting();
            QSaveFile again(outPath);
            if (!again.open(QIODevice::WriteOnly) || !scaled.save(&again, "PNG"))
                return false;
            again.commit();
        } else {
            file.commit();
        }
        return QFileInfo::exists(outPath);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Create thumbnail with qt: ") + imgErrorText(e));
        return false;
    }
}

}  // namespace

void initImageLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("quillo"))
            logError(QStringLiteral("Start image library: ") +
                     imgErrorText(QString::fromUtf8(vips_error_buffer())));
        // Results must follow the files on disk, and up to three tasks already run at once.
        vips_cache_set_max(0);
        vips_concurrency_set(2);
        // Only the decoders this program chooses are reached: a file is never handed to the
        // library's SVG, PDF or ImageMagick loaders, whatever its bytes look like.
        vips_block_untrusted_set(TRUE);
    });
}

bool createThumbnail(const QString &inPath, const QString &outPath, const QSize &maxSize,
                     int quality)
{
    Q_UNUSED(quality)
    initImageLibrary();
    switch (thumbnailWithLibrary(inPath, outPath, maxSize)) {
    case Thumb::made:
        return true;
    case Thumb::unwritten:
        return false;
    case Thumb::unread:
        break;
    }
    return thumbnailWithQt(inPath, outPath, maxSize);
}

bool thumbnailDrawsWhole(const QString &path)
{
    try {
        return imgSniffFormat(path) == ImgFormat::SVG;
    } catch (...) {
        return false;
    }
}

QVariantMap getImgMeta(const QString &inPath)
{
    initImageLibrary();
    const QString key = QStringLiteral("resolution");
    try {
        const ImgFormat format = readableFormat(inPath);
        // A drawing's size is read from its root alone: the row shows at once, however large it is.
        if (format == ImgFormat::SVG)
            return {{key, drawing::declaredSize(inPath)}};
        if (libraryDecodes(format)) {
            vips::VImage image = vipsLoadPath(inPath);
            return {{key, shownSize(QSize(image.width(), image.height()), orientationOf(image))}};
        }
        // BMP, ICO, ICNS: the largest picture, as the library's reader gives it.
        const ImgImage image = imgOpen(inPath);
        return {{key, QSize(image.width(), image.height())}};
    } catch (const std::exception &e) {
        logError(QStringLiteral("Get image meta with vips: ") + imgErrorText(e));
    }
    try {
        std::unique_ptr<QFile> file;
        QImageReader reader;
        const QSize size = qtReader(inPath, reader, file) ? reader.size() : QSize();
        return {{key, size.isValid() ? size : QSize(-1, -1)}};
    } catch (const std::exception &e) {
        logError(QStringLiteral("Get image meta with qt: ") + imgErrorText(e));
    }
    return {};
}

QImage imgPicture(const QString &path, const QSize &box)
{
    try {
        initImageLibrary();
        if (imgSniffFormat(path) == ImgFormat::SVG) {
            const QByteArray doc = drawing::load(path);
            return drawing::render(doc, fitSize(drawing::size(doc), box), IMG_MAX_PIXELS);
        }
        std::unique_ptr<QFile> file;
        QImageReader reader;
        if (!qtReader(path, reader, file))
            return QImage();
        const QSize stored = reader.size();
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        if (stored.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize)) {
            const QSize shown = fitSize(turned ? stored.transposed() : stored, box);
            if (!shown.isEmpty())
                reader.setScaledSize(turned ? shown.transposed() : shown);
        }
        QImage image = reader.read();
        if (!image.isNull() && (image.width() > box.width() || image.height() > box.height()))
            image = image.scaled(fitSize(image.size(), box), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    } catch (const std::exception &) {
        return QImage();
    }
}
