// Drawings (SVG) from outside: whatever their <image> elements name (a private file by a
// relative or absolute path or a file: URL, a FIFO), also from inside a drawing held inline in
// a drawing, never reaches the picture in any path that draws them: conversion, thumbnails,
// image sizes, the metadata panel's picture and animations. Inline data: pictures still show.
// Oversized drawings are refused where they would be drawn whole, and drawn small where only a
// small picture is needed. Drawings that would ask the renderer for too much work (too many
// elements or attributes, at any depth) are refused quickly everywhere.

#include "fixtureruns.h"
#include "imagefixtures.h"
#include "testenv.h"

#include "modules/core/log.h"
#include "modules/images/animation.h"
#include "modules/images/drawing.h"
#include "modules/images/imageIO.h"
#include "modules/images/imagePdf.h"
#include "modules/images/imageTasks.h"
#include "modules/images/images.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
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

// A green drawing of `count` elements: <svg>, a <rect> and `count` - 2 copies of `element`.
QByteArray manyElements(qint64 count, const QByteArray &element = "<g/>")
{
    QByteArray doc("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">"
                   "<rect width=\"100\" height=\"100\" fill=\"#00ff00\"/>");
    doc.reserve(doc.size() + (count - 2) * element.size() + 6);
    for (qint64 i = 2; i < count; ++i)
        doc += element;
    return doc + "</svg>";
}

// Ends the test program when a call is not done within `seconds`: a call that runs away would
// otherwise hold the run (and the machine's memory) far longer than any sensible bound.
void withinSeconds(int seconds, const char *what, const std::function<void()> &call)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; }))
            qFatal("%s did not end within %d s", what, seconds);
    });
    call();
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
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

        // Work past the bounds: a few kilobytes that unpack to a drawing of 15 million elements,
        // and a plain drawing one element past the bound.
        const QByteArray millions = drawingOfMillions();
        QVERIFY2(millions.size() < 200 << 10 && millions.contains("base64,H4sI"), qPrintable(QString::number(millions.size())));
        QVERIFY(write(inFile("millions.svg"), millions));
        QVERIFY(write(inFile("manyelements.svg"), manyElements(1'000'001)));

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

    // The work a drawing asks of the renderer is bounded, not only its bytes: elements and
    // attributes at every depth together (a nested drawing counts once more for each drawing
    // around it, as the renderer reads it that often) and the size of the cleaned document.
    // Each bound from both sides.
    void workIsBounded_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("elements at the bound") << "elements" << qint64(1'000'000) << QString();
        QTest::newRow("elements past the bound") << "elements" << qint64(1'000'001) << "more than 1000000 elements";
        QTest::newRow("attributes at the bound") << "attributes" << qint64(625'001) << QString();
        QTest::newRow("attributes past the bound") << "attributes" << qint64(625'002) << "more than 5000000 attributes";
        // 3 elements outside, twice the inner ones.
        QTest::newRow("nested elements under the bound") << "nested" << qint64(499'998) << QString();
        QTest::newRow("nested elements past the bound") << "nested" << qint64(499'999) << "more than 1000000 elements";
        // Every '>' of the text is written back as "&gt;".
        QTest::newRow("cleaned size under the bound") << "text" << qint64(((256 << 20) - 1024) / 4) << QString();
        QTest::newRow("cleaned size past the bound") << "text" << qint64(64 << 20) << "more than 256 MB";
    }
    void workIsBounded()
    {
        QFETCH(QString, shape);
        QFETCH(qint64, count);
        QFETCH(QString, refusal);
        QByteArray svg;
        if (shape == QLatin1String("elements"))
            svg = manyElements(count);
        else if (shape == QLatin1String("attributes"))
            svg = manyElements(count, "<g a=\"1\" b=\"1\" c=\"1\" d=\"1\" e=\"1\" f=\"1\" g=\"1\" h=\"1\"/>");
        else if (shape == QLatin1String("nested"))
            svg = drawingWithImage(dataUri(manyElements(count)));
        else
            // In texts of a megabyte or less, as a long drawing holds them.
            svg = "<svg xmlns=\"http://www.w3.org/2000/svg\">" +
                  ("<text>" + QByteArray(1 << 20, '>') + "</text>").repeated(count >> 20) +
                  "<text>" + QByteArray(count & ((1 << 20) - 1), '>') + "</text></svg>";
        QString error;
        QByteArray out;
        try {
            out = drawing::withoutExternalReferences(svg);
        } catch (const ImgError &e) {
            error = QString::fromUtf8(e.what());
        }
        if (refusal.isEmpty()) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // Nothing was left out.
            QVERIFY(out.trimmed().endsWith("</svg>") && (shape != QLatin1String("nested") || out.contains("base64,")));
        } else {
            QVERIFY2(error.contains(refusal), qPrintable(error));
        }
    }

    // One tag of many attributes costs the XML reader time that grows with their square, so they
    // are counted in the document's text first, in whatever encoding it is written; what comments
    // and quoted values hold is not counted.
    void attributesPerTag_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("attributes");
        QTest::addColumn<bool>("refused");
        QTest::newRow("at the bound") << "UTF-8" << "tag" << 256 << false;
        QTest::newRow("past the bound") << "UTF-8" << "tag" << 257 << true;
        QTest::newRow("a hundred thousand") << "UTF-8" << "tag" << 100'000 << true;
        QTest::newRow("UTF-16 at the bound") << "UTF-16" << "tag" << 256 << false;
        QTest::newRow("UTF-16 past the bound") << "UTF-16" << "tag" << 257 << true;
        QTest::newRow("UTF-7 past the bound") << "UTF-7" << "tag" << 257 << true;
        QTest::newRow("through an entity") << "UTF-8" << "entity" << 257 << true;
        QTest::newRow("in a comment") << "UTF-8" << "comment" << 10'000 << false;
        QTest::newRow("in a quoted value") << "UTF-8" << "value" << 10'000 << false;
    }
    void attributesPerTag()
    {
        QFETCH(QString, encoding);
        QFETCH(QString, where);
        QFETCH(int, attributes);
        QFETCH(bool, refused);
        // Each '=' stands alone, escaped in UTF-7 as a writer of that encoding may escape it.
        const QString equals = encoding == QLatin1String("UTF-7") ? QStringLiteral("+AD0-") : QStringLiteral("=");
        QString many;
        for (int i = 0; i < attributes; ++i)
            many += QStringLiteral(" a%1%2'1'").arg(i).arg(equals);
        QString body = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10'/>");
        if (where == QLatin1String("tag"))
            body += QStringLiteral("<g%1/>").arg(many);
        else if (where == QLatin1String("entity"))
            body += QStringLiteral("&e;&e;");
        else if (where == QLatin1String("comment"))
            body += QStringLiteral("<!-- <g%1/> -->").arg(many);
        else
            body += QStringLiteral("<g id=\"%1\"/>").arg(many);
        body += QStringLiteral("</svg>");
        QString declaration = QStringLiteral("<?xml version='1.0' encoding='%1'?>").arg(encoding);
        if (where == QLatin1String("entity"))
            declaration += QStringLiteral("<!DOCTYPE svg [<!ENTITY e \"<g%1/>\">]>").arg(many);
        QByteArray svg;
        if (encoding == QLatin1String("UTF-7")) {
            svg = (declaration + body).toLatin1();
        } else {
            QStringEncoder encode(encoding.toLatin1().constData(), QStringConverter::Flag::WriteBom);
            svg = encode(declaration + body);
        }
        QString error;
        withinSeconds(15, "the cleaner", [&] {
            try {
                drawing::withoutExternalReferences(svg);
            } catch (const ImgError &e) {
                error = QString::fromUtf8(e.what());
            }
        });
        if (refused)
            QVERIFY2(error.contains(QStringLiteral("an element with more than 256 attributes")), qPrintable(error));
        else
            QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // A drawing file too large to be a drawing is refused before it is read.
    void largeFileIsNotRead_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("error");
        QTest::newRow("at the bound") << qint64(256 << 20) << "cannot read the drawing";
        QTest::newRow("past the bound") << (qint64(256 << 20) + 1) << "the drawing is too large";
    }
    void largeFileIsNotRead()
    {
        QFETCH(qint64, size);
        QFETCH(QString, error);
        // Holes: nothing is written, and only a read would make the zeros.
        const QString path = inFile("large.svg");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(size));
        f.close();
        QString caught;
        try {
            drawing::load(path);
        } catch (const ImgError &e) {
            caught = QString::fromUtf8(e.what());
        }
        QFile::remove(path);
        QVERIFY2(caught.contains(error), qPrintable(caught));
    }

    // A drawing past the bounds on work is refused quickly on every path that draws it; each path
    // is given a few seconds where the renderer took minutes and gigabytes.
    void workPastTheBoundsOnEveryPath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("packed nested drawing of 15 million elements") << "millions.svg";
        QTest::newRow("plain drawing past the element bound") << "manyelements.svg";
    }
    void workPastTheBoundsOnEveryPath()
    {
        QFETCH(QString, name);
        const QString src = inFile(name);
        const QString dir = freshDir();
        const int seconds = 15;
        testenv::LogTail log;
        // The size read when it is added looks at the root alone: the size it declares.
        QVariantMap meta;
        withinSeconds(seconds, "the size read", [&] { meta = getImgMeta(src); });
        QCOMPARE(meta.value(QStringLiteral("resolution")).toSize(), QSize(100, 100));
        bool made = true;
        withinSeconds(seconds, "the thumbnail", [&] { made = createThumbnail(src, dir + QStringLiteral("/x.thumbnail.png")); });
        QVERIFY(!made);
        QImage picture;
        withinSeconds(seconds, "the panel's picture", [&] { picture = imgPicture(src, QSize(300, 300)); });
        QVERIFY(picture.isNull());
        made = true;
        withinSeconds(seconds, "Convert", [&] { made = convImage(src, dir + QStringLiteral("/converted.png")); });
        QVERIFY(!made);
        made = true;
        withinSeconds(seconds, "Resize", [&] { made = resizeImage(src, dir + QStringLiteral("/resized.png"), 50, 50); });
        QVERIFY(!made);
        made = true;
        withinSeconds(seconds, "Images to PDF", [&] { made = imageToPDF({src}, dir + QStringLiteral("/pages.pdf")); });
        QVERIFY(!made);
        made = true;
        withinSeconds(seconds, "the animation", [&] {
            made = images2animation({src}, dir + QStringLiteral("/animation.gif"), {{"width", "50"}, {"height", "50"}, {"delay", "100"}, {"loop", "0"}});
        });
        QVERIFY(!made);
        QCOMPARE(imgtest::entries(dir), QStringList());
        // Every refusal says why.
        const QStringList errors = testenv::LogTail::errors(log.lines());
        QVERIFY(!errors.isEmpty());
        for (const QString &e : errors)
            QVERIFY2(e.contains(QStringLiteral("the drawing is too complex: more than 1000000 elements")), qPrintable(e));
    }

    // The size shown when a drawing is added comes from its root alone, read as the renderer
    // reads it: the same size the renderer gives the whole drawing.
    void declaredSize_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QSize>("expected");   // invalid: the renderer's own answer
        QTest::newRow("pixels") << "width='120' height='80'" << QSize();
        QTest::newRow("px") << "width='120px' height='80px'" << QSize();
        QTest::newRow("fractions") << "width='120.7' height='80.2'" << QSize();
        QTest::newRow("exponent") << "width='1.2e2' height='8E1'" << QSize();
        QTest::newRow("blanks") << "width=' 120 ' height='\t80\n'" << QSize();
        QTest::newRow("millimetres") << "width='210mm' height='297mm'" << QSize();
        QTest::newRow("centimetres") << "width='2.1cm' height='2.97cm'" << QSize();
        QTest::newRow("inches") << "width='2in' height='1.5in'" << QSize();
        QTest::newRow("points") << "width='100pt' height='50pt'" << QSize();
        QTest::newRow("points with a view box") << "width='100pt' height='50pt' viewBox='0 0 10 5'" << QSize();
        QTest::newRow("picas") << "width='10pc' height='5pc'" << QSize();
        // Read as no length at all: the renderer would measure what is drawn.
        QTest::newRow("unknown unit") << "width='10em' height='12ex'" << QSize(1024, 1024);
        QTest::newRow("unknown unit with a view box") << "width='10em' height='12ex' viewBox='0 0 300 200'" << QSize();
        QTest::newRow("trailing text") << "width='64abc' height='32'" << QSize();
        QTest::newRow("view box") << "viewBox='0 0 300 200'" << QSize();
        QTest::newRow("view box with commas") << "viewBox='10,20,300,200'" << QSize();
        QTest::newRow("view box with units") << "viewBox='0 0 30mm 20mm'" << QSize();
        QTest::newRow("width and a view box") << "width='150' viewBox='0 0 300 200'" << QSize();
        QTest::newRow("percent of a view box") << "width='50%' height='100%' viewBox='0 0 300 200'" << QSize();
        QTest::newRow("percent alone") << "width='50%' height='100%'" << QSize();
        QTest::newRow("one percent") << "width='50%' height='40' viewBox='0 0 300 200'" << QSize();
        QTest::newRow("negative width") << "width='-5' height='40' viewBox='0 0 300 200'" << QSize();
        QTest::newRow("zero view box") << "width='0' height='0' viewBox='0 0 0 0'" << QSize(1024, 1024);
        QTest::newRow("nothing declared") << "" << QSize(1024, 1024);
    }
    void declaredSize()
    {
        QFETCH(QString, root);
        QFETCH(QSize, expected);
        const QString doc = QStringLiteral("<?xml version='1.0'?>\n<!-- made by hand -->\n<svg xmlns='http://www.w3.org/2000/svg' %1>"
                                           "<rect x='2' y='3' width='40' height='30' fill='#00ff00'/></svg>")
                                .arg(root);
        if (!expected.isValid())
            expected = drawing::size(drawing::withoutExternalReferences(doc.toUtf8()));
        QCOMPARE(drawing::declaredSize(doc.toUtf8()), expected);
        // Whatever the encoding, and packed.
        QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        QCOMPARE(drawing::declaredSize(QByteArray(utf16(doc))), expected);
        QCOMPARE(drawing::declaredSize(gzip(doc.toUtf8())), expected);
        // A small drawing on disk that declares nothing is measured as the renderer measures it.
        const QString src = inFile(QStringLiteral("declared.svg"));
        QVERIFY(write(src, doc.toUtf8()));
        QCOMPARE(drawing::declaredSize(src), drawing::size(drawing::withoutExternalReferences(doc.toUtf8())));
        QFile::remove(src);
    }

    // The size read when a drawing is added costs the same for a drawing of 41 MB just under the
    // bounds on work (19,000 tags of 255 attributes) as for a small one, plain or packed.
    void largeDrawingSizeAtOnce_data()
    {
        QTest::addColumn<bool>("packed");
        QTest::newRow("plain") << false;
        QTest::newRow("packed") << true;
    }
    void largeDrawingSizeAtOnce()
    {
        QFETCH(bool, packed);
        const QByteArray doc = largeDrawing();
        QVERIFY(doc.size() > 40'000'000);
        const QString src = inFile(packed ? "large.svgz" : "large.svg");
        QVERIFY(write(src, packed ? gzip(doc) : doc));
        QElapsedTimer clock;
        clock.start();
        // Packed drawings are no input of their own: the drawing reader is asked directly.
        const QSize size = packed ? drawing::declaredSize(src) : getImgMeta(src).value(QStringLiteral("resolution")).toSize();
        const qint64 ms = clock.elapsed();
        QFile::remove(src);
        QCOMPARE(size, QSize(640, 480));
        QVERIFY2(ms < 1000, qPrintable(QStringLiteral("%1 ms").arg(ms)));
    }

    // A drawing nested in a drawing is read by the renderer once for each drawing around it, so
    // its elements count that often: drawings at depth 2 and more, each well under the bound on
    // elements, are refused together; counted once each, they would pass and cost the renderer
    // the multiple.
    void nestedDrawingsCountPerDepth_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("copies");
        QTest::addColumn<int>("elements");
        // Counted once: 400,000 and 300,000 elements.
        QTest::newRow("four at depth 2") << 2 << 4 << 100'000;
        QTest::newRow("three at depth 3") << 3 << 3 << 100'000;
    }
    void nestedDrawingsCountPerDepth()
    {
        QFETCH(int, depth);
        QFETCH(int, copies);
        QFETCH(int, elements);
        QByteArray inner = manyElements(elements);
        for (int d = 2; d < depth; ++d)
            inner = drawingWithImage(dataUri(inner));
        // The drawing at depth 1 holds the copies side by side.
        QByteArray holder("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100\" height=\"100\">");
        const QByteArray image = "<image width=\"10\" height=\"10\" xlink:href=\"" + dataUri(inner).toLatin1() + "\"/>";
        holder += image.repeated(copies) + "</svg>";
        const QByteArray svg = drawingWithImage(dataUri(holder));
        QString error;
        withinSeconds(60, "the cleaner", [&] {
            try {
                drawing::withoutExternalReferences(svg);
            } catch (const ImgError &e) {
                error = QString::fromUtf8(e.what());
            }
        });
        QVERIFY2(error.contains(QStringLiteral("more than 1000000 elements")), qPrintable(error));
    }

    // A drawing just under the bound on elements, nested, is still drawn whole.
    void nestedDrawingUnderTheBoundsDraws()
    {
        const QString src = inFile("nestedunder.svg");
        QVERIFY(write(src, drawingWithImage(dataUri(manyElements(499'998)))));
        const QString dir = freshDir();
        QVERIFY(convImage(src, dir + QStringLiteral("/converted.png")));
        QCOMPARE(look(QImage(dir + QStringLiteral("/converted.png"))), QStringLiteral("green"));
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
