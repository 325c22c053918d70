/*
 * Turns bundled SVG files into icons and images, and puts off reading a file until its size or
 * drawing is needed. svgIcon wraps a path in an engine whose paint calls pixmap; that looks in
 * Qt's pixmap cache, then among the drawings made ahead, and renders the file last.
 * prepareSvgIcons fills the store of drawings from another thread, so the store and the table of
 * sizes have a mutex each. Both sides must arrive at the same scaled size, because it is part of
 * the key a drawing is found by.
 */
#include "widgets/framework/svgIcon.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QMutex>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QThread>

#include <memory>

namespace {

// The drawing's own size, looked up once per file (an empty size: the file is no drawing).
QSize drawingSize(const QString &path, std::shared_ptr<QSvgRenderer> *renderer)
{
    static QMutex mutex;
    static QHash<QString, QSize> sizes;
    {
        QMutexLocker lock(&mutex);
        const auto found = sizes.constFind(path);
        if (found != sizes.cend())
            return *found;
    }
    // The lock is not held while the file is parsed, so two threads may parse it at once; both
    // then store the same size. A size found in the table returns before this point and leaves the
    // renderer null, which is why callers test it before drawing.
    if (!*renderer)
        *renderer = std::make_shared<QSvgRenderer>(path);
    // An unreadable file is stored as an empty size, so it is not parsed again at the next
    // request.
    const QSize size = (*renderer)->isValid() ? (*renderer)->defaultSize() : QSize();
    QMutexLocker lock(&mutex);
    sizes.insert(path, size);
    return size;
}

// Drawings made ahead by prepareSvgIcons, each taken once by the icon that shows it.
QMutex preparedMutex;
QHash<QString, QImage> prepared;

QString drawingKey(const QString &path, const QSize &size)
{
    // For example, ":/light/home.svg" at 32 by 32 gives ":/light/home.svg|32x32".
    return QStringLiteral("%1|%2x%3").arg(path).arg(size.width()).arg(size.height());
}

QImage drawIcon(QSvgRenderer &renderer, const QSize &size)
{
    // A QImage, unlike a QPixmap, may be painted outside the interface thread. Its memory starts
    // uninitialised, hence the transparent fill before rendering.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    renderer.render(&p);
    return image;
}

bool onInterfaceThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Draws the file at the size asked for (keeping its proportions), like Qt's SVG icon engine, but
// reads the file only when a size is first drawn, not when the icon is made.
class SvgIconEngine final : public QIconEngine {
public:
    explicit SvgIconEngine(const QString &path) : path_(path) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Counted in device pixels to stay sharp: a 32x32 rectangle at ratio 1.5 asks for 48x48
        // pixels, which are painted back into the 32x32 rectangle.
        QSize size = rect.size();
        if (painter->device())
            size *= painter->device()->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(size, mode, state));
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // A 24x24 drawing asked for at 48x32 becomes 32x32. An empty size stays empty, and pixmap
        // then returns a null pixmap.
        QSize actual = drawingSize(path_, &renderer_);
        if (!actual.isEmpty())
            actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        const QSize actual = actualSize(size, mode, state);
        if (actual.isEmpty())
            return QPixmap();
        // The pixmap cache belongs to the interface thread.
        const bool cached = onInterfaceThread();
        // The mode is in the key because disabled and selected looks differ; the state is not,
        // since one file serves both states.
        const QString key = QStringLiteral("quillo-svg-icon|%1|%2x%3|%4")
                                .arg(path_)
                                .arg(actual.width())
                                .arg(actual.height())
                                .arg(int(mode));
        QPixmap pm;
        if (cached && QPixmapCache::find(key, &pm))
            return pm;
        QImage image;
        {
            QMutexLocker lock(&preparedMutex);
            // Taking the drawing frees its place here; on the interface thread the pixmap cache
            // holds the result from then on.
            image = prepared.take(drawingKey(path_, actual));
        }
        if (image.isNull()) {
            // Still null when the size came from the shared table rather than from parsing the
            // file.
            if (!renderer_)
                renderer_ = std::make_shared<QSvgRenderer>(path_);
            image = drawIcon(*renderer_, actual);
        }
        pm = QPixmap::fromImage(image);
        // Disabled and selected looks come from the style, as for any other icon.
        if (mode != QIcon::Normal && qobject_cast<QApplication *>(QCoreApplication::instance())) {
            QStyleOption option(0);
            option.palette = QGuiApplication::palette();
            // A style may return nothing for a mode; the plain drawing is then kept.
            const QPixmap generated = QApplication::style()->generatedIconPixmap(mode, pm, &option);
            if (!generated.isNull())
                pm = generated;
        }
        if (cached)
            QPixmapCache::insert(key, pm);
        return pm;
    }

    QString key() const override { return QStringLiteral("quillo-svg"); }
    QIconEngine *clone() const override { return new SvgIconEngine(path_); }
    bool isNull() override { return !QFile::exists(path_); }

private:
    QString path_;
    std::shared_ptr<QSvgRenderer> renderer_;
};

}  // namespace

bool isOwnSvg(const QString &path)
{
    return path.startsWith(QLatin1Char(':')) && path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive);
}

QIcon svgIcon(const QString &path)
{
    if (!isOwnSvg(path))
        return QIcon(path);
    return QIcon(new SvgIconEngine(path));
}

QImage svgImage(const QString &path, const QSize &size)
{
    if (size.isEmpty())
        return QImage();
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return QImage();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

void prepareSvgIcons(const QList<QPair<QString, QSize>> &wanted)
{
    for (const auto &[path, size] : wanted) {
        if (!isOwnSvg(path))
            continue;
        std::shared_ptr<QSvgRenderer> renderer;
        QSize actual = drawingSize(path, &renderer);
        if (actual.isEmpty())
            continue;
        // Must scale exactly as actualSize does, or the key will not match and the icon draws the
        // file again.
        actual.scale(size, Qt::KeepAspectRatio);
        if (!renderer)
            renderer = std::make_shared<QSvgRenderer>(path);
        QImage image = drawIcon(*renderer, actual);
        QMutexLocker lock(&preparedMutex);
        prepared.insert(drawingKey(path, actual), std::move(image));
    }
}
