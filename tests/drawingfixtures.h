#pragma once
// Drawings (SVG) for the drawing tests: one green all over with an <image> over the whole of
// it (a drawn private picture turns it magenta), inline and packed drawings, drawings of many
// elements, and what a written picture shows.

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QScopeGuard>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <zlib.h>

namespace drawfx {

// Green everywhere, with an <image> over the whole picture; a drawn image turns it magenta.
inline QByteArray drawingWithImage(const QString &href, const char *attribute = "xlink:href")
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                          "width=\"100\" height=\"100\">"
                          "<rect width=\"100\" height=\"100\" fill=\"#00ff00\"/>"
                          "<image x=\"0\" y=\"0\" width=\"100\" height=\"100\" %1=\"%2\"/></svg>")
        .arg(QString::fromLatin1(attribute), href.toHtmlEscaped())
        .toUtf8();
}

inline bool write(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// An inline drawing of `svg`, labelled `type`; base64 unless `type` ends with ','.
inline QString dataUri(const QByteArray &svg, const QString &type = QStringLiteral("image/svg+xml"))
{
    if (type.endsWith(QLatin1Char(',')))
        return QStringLiteral("data:") + type + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(svg)));
    return QStringLiteral("data:") + type + QStringLiteral(";base64,") + QString::fromLatin1(svg.toBase64());
}

// `data` in a gzip stream, as the gzip program writes it.
inline QByteArray gzip(const QByteArray &data)
{
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_RLE) != Z_OK)
        return {};
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return done ? out : QByteArray();
}

// A green drawing of `count` elements: <svg>, a <rect> and `count` - 2 copies of `element`.
inline QByteArray manyElements(qint64 count, const QByteArray &element = "<g/>")
{
    QByteArray doc("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">"
                   "<rect width=\"100\" height=\"100\" fill=\"#00ff00\"/>");
    doc.reserve(doc.size() + (count - 2) * element.size() + 6);
    for (qint64 i = 2; i < count; ++i)
        doc += element;
    return doc + "</svg>";
}

// How long a call may take before the test program ends: a call that runs away would otherwise
// hold the run (and the machine's memory) for the minutes the renderer took. Far past what a
// sanitizer's build on a busy machine takes: what is judged is what the call did, not its speed.
constexpr int runawaySeconds = 120;

// Ends the test program when `call` is not done within runawaySeconds.
inline void stopIfRunaway(const char *what, const std::function<void()> &call)
{
    constexpr int seconds = runawaySeconds;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        try {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; }))
                qFatal("%s did not end within %d s", what, seconds);
        } catch (...) {
            // No watch, then: the call is still judged when it ends.
        }
    });
    const auto stop = qScopeGuard([&] {
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_all();
        watchdog.join();
    });
    call();
}

inline bool isMagenta(const QColor &c)
{
    return c.red() > 200 && c.blue() > 200 && c.green() < 60;
}

// "magenta" when any pixel shows the private picture, else the colour of the centre.
inline QString look(const QImage &img)
{
    if (img.isNull())
        return QStringLiteral("none");
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (isMagenta(img.pixelColor(x, y)))
                return QStringLiteral("magenta");
    const QColor c = img.pixelColor(img.width() / 2, img.height() / 2);
    if (c.green() > 200 && c.red() < 60 && c.blue() < 60)
        return QStringLiteral("green");
    return c.name();
}

inline QImage readByContent(const QString &path)
{
    QImageReader r(path);
    r.setDecideFormatFromContent(true);
    return r.read();
}

} // namespace drawfx
