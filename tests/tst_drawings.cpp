// Drawings (SVG) from outside: whatever their <image> elements name (a private file by a
// relative or absolute path or a file: URL, a FIFO), also from inside a drawing held inline in
// a drawing, never reaches the picture in any path that draws them: conversion, thumbnails,
// image sizes, the metadata panel's picture and animations. Inline data: pictures still show.
// Oversized drawings are refused where they would be drawn whole, and drawn small where only a
// small picture is needed.

#include "fixtureruns.h"
#include "imagefixtures.h"
#include "testenv.h"

#include "modules/core/log.h"
#include "modules/images/animation.h"
#include "modules/images/drawing.h"
#include "modules/images/imageIO.h"
#include "modules/images/imageTasks.h"
#include "modules/images/images.h"

#include <QBuffer>
#include <QImageReader>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

using namespace imgtest;

namespace {

// Green everywhere, with an <image> over the whole picture; a drawn image turns it magenta.
QByteArray drawingWithImage(const QString &href, const char *attribute = "xlink:href")
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                          "width=\"100\" height=\"100\">"
                          "<rect width=\"100\" height=\"100\" fill=\"#00ff00\"/>"
                          "<image x=\"0\" y=\"0\" width=\"100\" height=\"100\" %1=\"%2\"/></svg>")
        .arg(QString::fromLatin1(attribute), href.toHtmlEscaped())
        .toUtf8();
}

bool write(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// An inline drawing of `svg`, labelled `type`; base64 unless `type` ends with ','.
QString dataUri(const QByteArray &svg, const QString &type = QStringLiteral("image/svg+xml"))
{
    if (type.endsWith(QLatin1Char(',')))
        return QStringLiteral("data:") + type + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(svg)));
    return QStringLiteral("data:") + type + QStringLiteral(";base64,") + QString::fromLatin1(svg.toBase64());
}

// `doc` and, after it, every base64 payload it holds, at every depth.
QByteArray unpacked(const QByteArray &doc)
{
    QByteArray all = doc;
    QXmlStreamReader r(doc);
    while (!r.atEnd())
        if (r.readNext() == QXmlStreamReader::StartElement)
            for (const QXmlStreamAttribute &a : r.attributes())
                if (const qsizetype at = a.value().indexOf(QLatin1String("base64,")); at >= 0)
                    all += unpacked(QByteArray::fromBase64(a.value().mid(at + 7).toLatin1()));
    return all;
}

// `data` in a gzip stream, as the gzip program writes it.
QByteArray gzip(const QByteArray &data)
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

bool isMagenta(const QColor &c)
{
    return c.red() > 200 && c.blue() > 200 && c.green() < 60;
}

// "magenta" when any pixel shows the private picture, else the colour of the centre.
QString look(const QImage &img)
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

QImage readByContent(const QString &path)
{
    QImageReader r(path);
    r.setDecideFormatFromContent(true);
    return r.read();
}

// Opens the FIFO for writing once `seconds` have passed, which frees a reader stuck on it, and
// again every moment after; tells whether it had to.
class FifoWatch {
public:
    FifoWatch(const QString &fifo, int seconds)
        : thread_([this, path = QFile::encodeName(fifo), seconds] {
              std::unique_lock<std::mutex> lock(m_);
              if (cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; }))
                  return;
              // A reader may come back to it: keep freeing it until the test is done.
              while (!cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; })) {
                  const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0) {
                      hung_ = true;
                      ::close(fd);
                  }
              }
          })
    {
    }
    ~FifoWatch() { stop(); }
    bool stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return hung_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::atomic<bool> hung_{false};
    std::thread thread_;
};

} // namespace

class TestDrawings : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QString in;
    int outs = 0;

    QString inFile(const QString &name) const { return QDir(in).filePath(name); }
    QString freshDir()
    {
        const QString dir = tmp.filePath(QStringLiteral("out%1").arg(++outs));
        QDir().mkpath(dir);
        return dir;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        testenv::startLog(tmp.filePath(QStringLiteral("log")));
        in = tmp.filePath(QStringLiteral("in"));
        QDir().mkpath(in);
        // The private picture a drawing must not pull in.
        QImage secret(20, 20, QImage::Format_RGB32);
        secret.fill(QColor(255, 0, 255));
        QVERIFY(secret.save(inFile("secret.png"), "PNG"));
        QVERIFY(::mkfifo(QFile::encodeName(inFile("pipe")).constData(), 0600) == 0);
        QByteArray inline_;
        QBuffer buf(&inline_);
        buf.open(QIODevice::WriteOnly);
        secret.save(&buf, "PNG");
        // A reference with no folder resolves against the working folder; the secret sits next to it.
        const QString work = inFile("work");
        QVERIFY(QDir().mkpath(work) && QDir::setCurrent(work));

        QVERIFY(write(inFile("relative.svg"), drawingWithImage("secret.png")));
        QVERIFY(write(inFile("absolute.svg"), drawingWithImage(inFile("secret.png"))));
        QVERIFY(write(inFile("fileurl.svg"), drawingWithImage(QStringLiteral("file://") + inFile("secret.png"))));
        QVERIFY(write(inFile("plainhref.svg"), drawingWithImage("secret.png", "href")));
        QVERIFY(write(inFile("fifo.svg"), drawingWithImage(inFile("pipe"))));
        QVERIFY(write(inFile("inline.svg"),
                      drawingWithImage(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(inline_.toBase64()))));

        // Drawings inside drawings, whatever they are labelled and however they are written.
        const QByteArray nestedRelative = drawingWithImage("../secret.png");
        QVERIFY(write(inFile("nested.svg"), drawingWithImage(dataUri(nestedRelative))));
        QVERIFY(write(inFile("nestedpng.svg"), drawingWithImage(dataUri(drawingWithImage(inFile("secret.png")), "image/png"))));
        QString blanks = dataUri(nestedRelative, "image/png");
        for (qsizetype i = blanks.size() - 40; i > 30; i -= 40)
            blanks.insert(i, i % 80 ? QStringLiteral(" ") : QStringLiteral("\n  "));
        QVERIFY(write(inFile("nestedblanks.svg"), drawingWithImage(blanks)));
        QVERIFY(write(inFile("doubly.svg"), drawingWithImage(dataUri(drawingWithImage(dataUri(nestedRelative, "image/png")), "image/png"))));
        QVERIFY(write(inFile("nestedfifo.svg"), drawingWithImage(dataUri(drawingWithImage(inFile("pipe")), "image/png"))));
        QVERIFY(write(inFile("inner.svg"), nestedRelative));
        QVERIFY(runProgram(QStringLiteral("gzip"), {QStringLiteral("-9"), inFile("inner.svg")},
                              fixtures::writingBeside(inFile("inner.svg"))).ok());
        QFile gz(inFile("inner.svg.gz"));
        QVERIFY(gz.open(QIODevice::ReadOnly));
        QVERIFY(write(inFile("nestedgzip.svg"), drawingWithImage(dataUri(gz.readAll(), "image/png"))));
        const QByteArray inlineInside = drawingWithImage(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(inline_.toBase64()));
        QVERIFY(write(inFile("nestedinline.svg"), drawingWithImage(dataUri(inlineInside, "image/png"))));
        // Nested past any sensible depth: the innermost picture is left out.
        QByteArray deep = inlineInside;
        for (int i = 0; i < 12; ++i)
            deep = drawingWithImage(dataUri(deep));
        QVERIFY(write(inFile("deep.svg"), deep));

        // A few bytes that declare 20,000 x 20,000 pixels.
        QVERIFY(write(inFile("huge.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20000\" height=\"20000\">"
                                          "<rect width=\"20000\" height=\"20000\" fill=\"#00ff00\"/></svg>"));
    }

    // The references that stay and those that go.
    void references_data()
    {
        QTest::addColumn<QByteArray>("svg");
        QTest::addColumn<bool>("kept");
        QTest::newRow("relative path") << drawingWithImage("secret.png") << false;
        QTest::newRow("absolute path") << drawingWithImage("/etc/hostname") << false;
        QTest::newRow("file URL") << drawingWithImage("file:///etc/hostname") << false;
        QTest::newRow("web address") << drawingWithImage("https://example.invalid/x.png") << false;
        QTest::newRow("plain href") << drawingWithImage("secret.png", "href") << false;
        QTest::newRow("other prefix") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:l=\"http://www.w3.org/1999/xlink\">"
                                                    "<image l:href=\"secret.png\"/></svg>")
                                      << false;
        QImage dot(1, 1, QImage::Format_RGB32);
        dot.fill(Qt::white);
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        dot.save(&buf, "PNG");
        QTest::newRow("inline picture") << drawingWithImage(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64())) << true;
        // The renderer would look for a file named by the reference's text instead.
        QTest::newRow("inline picture that does not decode") << drawingWithImage("data:image/png;base64,iVBORw0KGgo=") << false;
        QTest::newRow("picture named by a fragment") << drawingWithImage("#r") << false;
        QTest::newRow("inside the document") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                                                           "<defs><rect id=\"r\" width=\"5\" height=\"5\"/></defs><use xlink:href=\"#r\"/></svg>")
                                             << true;
    }
    void references()
    {
        QFETCH(QByteArray, svg);
        QFETCH(bool, kept);
        const QByteArray out = drawing::withoutExternalReferences(svg);
        QCOMPARE(out.contains("href="), kept);
        // The rest of the document is still there.
        QVERIFY(out.contains("<svg") && (out.contains("<image") || out.contains("<use")));
    }

    // An external entity is never read, and a document that is not well formed is refused.
    void entitiesAndBrokenDocuments()
    {
        const QByteArray entity("<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>"
                                "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>&e;</text></svg>");
        const QByteArray out = drawing::withoutExternalReferences(entity);
        QVERIFY(!out.contains("ENTITY") && !out.contains("hostname"));
        QVERIFY_THROWS_EXCEPTION(ImgError, drawing::withoutExternalReferences("<svg><rect></svg>"));
    }

    // Inline drawings, however they are written, come out clean at every depth: nothing in the
    // output, unpacked level by level, names the private picture.
    void nestedReferences_data()
    {
        const QByteArray inner = drawingWithImage("secret.png", "href");
        QTest::addColumn<QString>("href");
        QTest::newRow("percent-encoded") << dataUri(inner, "image/svg+xml,");
        QTest::newRow("plain text") << QStringLiteral("data:image/svg+xml;utf8,") + QString::fromUtf8(inner);
        QTest::newRow("capitals and blanks") << QStringLiteral(" DATA:image/png;base64,") + dataUri(inner).mid(26);
        QTest::newRow("twice") << dataUri(drawingWithImage(dataUri(inner, "image/png")));
    }
    void nestedReferences()
    {
        QFETCH(QString, href);
        const QByteArray out = drawing::withoutExternalReferences(drawingWithImage(href));
        QVERIFY(out.contains("<image"));
        QVERIFY2(!unpacked(out).contains("secret"), out.constData());
    }

    // A packed drawing is unpacked only so far: a few kilobytes that unpack to more than a
    // drawing may add are left out; one of a sensible size stays.
    void unpackingIsBounded_data()
    {
        QTest::addColumn<int>("padding");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a megabyte") << (1 << 20) << true;
        QTest::newRow("eighty megabytes") << (80 << 20) << false;
    }
    void unpackingIsBounded()
    {
        QFETCH(int, padding);
        QFETCH(bool, kept);
        QByteArray inner = drawingWithImage(QString());
        inner.insert(inner.lastIndexOf("</svg>"), QByteArray(padding, ' '));
        const QByteArray packed = gzip(inner);
        QVERIFY(!packed.isEmpty() && packed.size() < 200 << 10);
        const QByteArray out = drawing::withoutExternalReferences(drawingWithImage(dataUri(packed, "image/png")));
        QCOMPARE(out.contains("href="), kept);
    }

    // Every path that draws a drawing: no private picture, no wait on a FIFO; inline pictures show.
    void everyPath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("colour");
        QTest::newRow("relative path") << "relative.svg" << "green";
        QTest::newRow("absolute path") << "absolute.svg" << "green";
        QTest::newRow("file URL") << "fileurl.svg" << "green";
        QTest::newRow("plain href") << "plainhref.svg" << "green";
        QTest::newRow("FIFO") << "fifo.svg" << "green";
        QTest::newRow("inline picture") << "inline.svg" << "magenta";
        QTest::newRow("nested drawing") << "nested.svg" << "green";
        QTest::newRow("nested drawing labelled PNG") << "nestedpng.svg" << "green";
        QTest::newRow("nested drawing with blanks") << "nestedblanks.svg" << "green";
        QTest::newRow("nested compressed drawing") << "nestedgzip.svg" << "green";
        QTest::newRow("doubly nested drawing") << "doubly.svg" << "green";
        QTest::newRow("nested FIFO") << "nestedfifo.svg" << "green";
        QTest::newRow("nested inline picture") << "nestedinline.svg" << "magenta";
        QTest::newRow("nested too deep") << "deep.svg" << "green";
    }
    void everyPath()
    {
        QFETCH(QString, name);
        QFETCH(QString, colour);
        const QString src = inFile(name);
        const QString dir = freshDir();
        // A reader on the FIFO a second into the row means something waited on it.
        FifoWatch watch(inFile("pipe"), 1);

        QVERIFY(convImage(src, dir + QStringLiteral("/converted.png")));
        QCOMPARE(identify(dir + QStringLiteral("/converted.png")), QStringList{"PNG 100x100"});
        QCOMPARE(look(QImage(dir + QStringLiteral("/converted.png"))), colour);

        const QString thumb = dir + QStringLiteral("/x.thumbnail.svg");
        QVERIFY(createThumbnail(src, thumb));
        QCOMPARE(look(readByContent(thumb)), colour);
        QCOMPARE(getImgMeta(src).value(QStringLiteral("resolution")).toSize(), QSize(100, 100));
        QCOMPARE(look(imgPicture(src, QSize(300, 300))), colour);

        const QString gif = dir + QStringLiteral("/animation.gif");
        QVERIFY(images2animation({src}, gif, {{"width", "50"}, {"height", "50"}, {"delay", "100"}, {"loop", "0"}}));
        QCOMPARE(identify(gif), QStringList{"GIF 50x50"});
        QCOMPARE(look(QImage(gif)), colour);

        QVERIFY2(!watch.stop(), "a reader waited on the FIFO");
    }

    // The pixel cap of the raster path holds for drawings; a thumbnail is drawn small.
    void oversizedDrawing()
    {
        const QString src = inFile("huge.svg");
        const QString dir = freshDir();
        testenv::LogTail log;
        QVERIFY(!convImage(src, dir + QStringLiteral("/huge.png")));
        const QStringList errors = testenv::LogTail::errors(log.lines());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Convert image: ")) && errors.first().contains(QStringLiteral("20000 x 20000")),
                 qPrintable(errors.first()));
        QCOMPARE(imgtest::entries(dir), QStringList());
        QCOMPARE(getImgMeta(src).value(QStringLiteral("resolution")).toSize(), QSize(20000, 20000));
        QVERIFY(createThumbnail(src, dir + QStringLiteral("/huge.thumbnail.png")));
        QCOMPARE(readByContent(dir + QStringLiteral("/huge.thumbnail.png")).size(), QSize(200, 200));
    }
};

QTEST_GUILESS_MAIN(TestDrawings)
#include "tst_drawings.moc"
