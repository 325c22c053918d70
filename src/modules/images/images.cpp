// The image library's header comes first: glib's `signals` must not meet Qt's keyword.
#include "modules/images/vipsPath.h"

#include "modules/images/images.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <exception>
#include <stdexcept>
#include <mutex>

#include "modules/core/log.h"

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

QString vipsError(const std::exception &e)
{
    QString text = QString::fromUtf8(e.what()).trimmed();
    vips_error_clear();
    return text;
}

// Writes `data` to `path` through a temporary file that is renamed into place.
bool writeWhole(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool thumbnailWithVips(const QString &inPath, const QString &outPath, const QSize &maxSize)
{
    try {
        const QByteArray in = QFile::encodeName(inPath);
        const char *loader = vipsLoaderForPath(in.constData());
        if (!loader) {
            // Not the library's format (ICO, SVG…): Qt reads those.
            vips_error_clear();
            return false;
        }
        const QByteArray loaderName(loader);
        const bool jpeg = loaderName.contains("Jpeg");
        const bool png = loaderName.contains("Png");
        vips::VImage header = vipsLoadPath(in.constData());
        const QSize target = fitSize(QSize(header.width(), header.height()), maxSize);
        // Shrink-on-load: the decoder reads the picture at a reduced scale where it can.
        vips::VImage thumb = vipsThumbnailPath(
            in.constData(), std::max(1, target.width()),
            vips::VImage::option()
                ->set("height", std::max(1, target.height()))
                ->set("size", VIPS_SIZE_DOWN)
                ->set("no_rotate", true));
        void *buf = nullptr;
        size_t len = 0;
        thumb.write_to_buffer(jpeg ? ".jpg" : ".png", &buf, &len,
                              vips::VImage::option()->set("strip", true));
        const QByteArray data(static_cast<const char *>(buf), qsizetype(len));
        g_free(buf);
        if (!writeWhole(outPath, data))
            throw std::runtime_error("cannot write " + outPath.toStdString());
        Q_UNUSED(png)
        return QFileInfo::exists(outPath);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Create thumbnail with vips: ") + vipsError(e));
        return false;
    }
}

bool thumbnailWithQt(const QString &inPath, const QString &outPath, const QSize &maxSize)
{
    try {
        // QImage, not QPixmap: this runs off the interface thread.
        const QImage image(inPath);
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
        logError(QStringLiteral("Create thumbnail with qt: ") + QString::fromUtf8(e.what()));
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
                     QString::fromUtf8(vips_error_buffer()));
        // Results must follow the files on disk, and up to three tasks already run at once.
        vips_cache_set_max(0);
        vips_concurrency_set(2);
    });
}

bool createThumbnail(const QString &inPath, const QString &outPath, const QSize &maxSize,
                     int quality)
{
    Q_UNUSED(quality)
    initImageLibrary();
    if (thumbnailWithVips(inPath, outPath, maxSize))
        return true;
    return thumbnailWithQt(inPath, outPath, maxSize);
}

QVariantMap getImgMeta(const QString &inPath)
{
    initImageLibrary();
    try {
        const QByteArray in = QFile::encodeName(inPath);
        if (!vipsLoaderForPath(in.constData()))
            throw std::invalid_argument("not the library's format");
        vips::VImage image = vipsLoadPath(in.constData());
        return {{QStringLiteral("resolution"), QSize(image.width(), image.height())}};
    } catch (const std::invalid_argument &) {
        vips_error_clear();  // Qt's formats: read below without an error line
    } catch (const std::exception &e) {
        logError(QStringLiteral("Get image meta with vips: ") + vipsError(e));
    }
    try {
        const QSize size = QImageReader(inPath).size();
        return {{QStringLiteral("resolution"),
                 size.isValid() ? size : QSize(-1, -1)}};
    } catch (const std::exception &e) {
        logError(QStringLiteral("Get image meta with qt: ") + QString::fromUtf8(e.what()));
    }
    return {};
}
