// The image library's header comes first: glib's `signals` must not meet Qt's keyword.
#include <vips/vips8>

#include "modules/images/images.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <exception>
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
        const char *loader = vips_foreign_find_load(in.constData());
        if (!loader)
            throw vips::VError(vips_error_buffer());
        const QByteArray loaderName(loader);
        const bool jpeg = loaderName.contains("Jpeg");
        const bool png = loaderName.contains("Png");
        vips::VImage header = vips::VImage::new_from_file(in.constData());
        const QSize target = fitSize(QSize(header.width(), header.height()), maxSize);
        // Shrink-on-load: the decoder reads the picture at a reduced scale where it can.
        vips::VImage thumb = vips::VImage::thumbnail(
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
        QByteArray format = QFileInfo(outPath).suffix().toLower().toLatin1();
        if (!QImageWriter::supportedImageFormats().contains(format))
            format = "PNG";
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
        vips::VImage image = vips::VImage::new_from_file(QFile::encodeName(inPath).constData());
        return {{QStringLiteral("resolution"), QSize(image.width(), image.height())}};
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
