// Drawings (SVG) from outside: whatever their <image> elements name (a private file by a
// relative or absolute path or a file: URL, a FIFO), also from inside a drawing held inline in
// a drawing, never reaches the picture in any path that draws them: conversion, thumbnails,
// image sizes, the metadata panel's picture and animations. Inline data: pictures still show.
// Oversized drawings are refused where they would be drawn whole, and drawn small where only a
// small picture is needed. A drawing past the bounds on the work it asks of the renderer (too
// many elements or attributes, at any depth; tst_drawingbounds checks each bound) is refused on
// every path before the renderer is asked for anything, and the size shown when it is added is
// read from its start alone.

#include "drawingfixtures.h"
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
#include <QImageReader>
#include <QStringEncoder>
#include <QTemporaryDir>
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

using namespace drawfx;
using namespace imgtest;

namespace {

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

// Opens the FIFO for writing once `seconds` have passed, which frees a reader stuck on it, and
// again every moment after; tells whether it had to.
class FifoWatch {
public:
    FifoWatch(const QString &fifo, int seconds)
        : thread_([this, path = QFile::encodeName(fifo), seconds] {
              try {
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
              } catch (...) {
                  hung_ = true;   // no watch: the row cannot tell, so it fails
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

    // A drawing past the bounds on work is refused on every path that draws it, before the
    // renderer is asked for anything: the renderer took minutes and gigabytes, and drew it.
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
        testenv::LogTail log;
        // The size read when it is added looks at the root alone: the size it declares.
        QVariantMap meta;
        stopIfRunaway("the size read", [&] { meta = getImgMeta(src); });
        QCOMPARE(meta.value(QStringLiteral("resolution")).toSize(), QSize(100, 100));
        bool made = true;
        stopIfRunaway("the thumbnail", [&] { made = createThumbnail(src, dir + QStringLiteral("/x.thumbnail.png")); });
        QVERIFY(!made);
        QImage picture;
        stopIfRunaway("the panel's picture", [&] { picture = imgPicture(src, QSize(300, 300)); });
        QVERIFY(picture.isNull());
        made = true;
        stopIfRunaway("Convert", [&] { made = convImage(src, dir + QStringLiteral("/converted.png")); });
        QVERIFY(!made);
        made = true;
        stopIfRunaway("Resize", [&] { made = resizeImage(src, dir + QStringLiteral("/resized.png"), 50, 50); });
        QVERIFY(!made);
        made = true;
        stopIfRunaway("Images to PDF", [&] { made = imageToPDF({src}, dir + QStringLiteral("/pages.pdf")); });
        QVERIFY(!made);
        made = true;
        stopIfRunaway("the animation", [&] {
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

    // The size read when a drawing is added looks at its start alone, plain or packed, however
    // much follows: here 1,000 tags of 255 attributes, past the megabyte it looks at, and then a
    // tag of 300, for which any read of the whole would refuse the drawing (and the read of a
    // whole drawing just under the bounds on work takes seconds).
    void largeDrawingSizeFromItsStart_data()
    {
        QTest::addColumn<bool>("packed");
        QTest::newRow("plain") << false;
        QTest::newRow("packed") << true;
    }
    void largeDrawingSizeFromItsStart()
    {
        QFETCH(bool, packed);
        const auto tag = [](int attributes) {
            QByteArray out("<g");
            for (int i = 0; i < attributes; ++i)
                out += " a" + QByteArray::number(i) + "=\"1\"";
            return out + "/>";
        };
        const QByteArray doc = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"480\">" +
                               tag(255).repeated(1'000) + tag(300) + "</svg>";
        QVERIFY(doc.size() > 2 << 20);
        QVERIFY_THROWS_EXCEPTION(ImgError, drawing::withoutExternalReferences(doc));
        const QString src = inFile(packed ? "large.svgz" : "large.svg");
        QVERIFY(write(src, packed ? gzip(doc) : doc));
        testenv::LogTail log;
        // Packed drawings are no input of their own: the drawing reader is asked directly.
        const QSize size = packed ? drawing::declaredSize(src) : getImgMeta(src).value(QStringLiteral("resolution")).toSize();
        QFile::remove(src);
        QCOMPARE(size, QSize(640, 480));
        QCOMPARE(testenv::LogTail::errors(log.lines()), QStringList());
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
