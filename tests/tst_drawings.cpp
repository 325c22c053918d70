// Drawings (SVG) from outside: whatever their <image> elements name (a private file by a
// relative or absolute path or a file: URL, a FIFO) never reaches the picture in any path that
// draws them: conversion, thumbnails, image sizes, the metadata panel's picture and animations.
// Inline data: pictures still show. Oversized drawings are refused where they would be drawn
// whole, and drawn small where only a small picture is needed.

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
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

QString centre(const QImage &img)
{
    if (img.isNull())
        return QStringLiteral("none");
    const QColor c = img.pixelColor(img.width() / 2, img.height() / 2);
    if (c.green() > 200 && c.red() < 60 && c.blue() < 60)
        return QStringLiteral("green");
    if (c.red() > 200 && c.blue() > 200 && c.green() < 60)
        return QStringLiteral("magenta");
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

        QVERIFY(write(inFile("relative.svg"), drawingWithImage("secret.png")));
        QVERIFY(write(inFile("absolute.svg"), drawingWithImage(inFile("secret.png"))));
        QVERIFY(write(inFile("fileurl.svg"), drawingWithImage(QStringLiteral("file://") + inFile("secret.png"))));
        QVERIFY(write(inFile("plainhref.svg"), drawingWithImage("secret.png", "href")));
        QVERIFY(write(inFile("fifo.svg"), drawingWithImage(inFile("pipe"))));
        QVERIFY(write(inFile("inline.svg"),
                      drawingWithImage(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(inline_.toBase64()))));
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
        QTest::newRow("inline picture") << drawingWithImage("data:image/png;base64,iVBORw0KGgo=") << true;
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
    }
    void everyPath()
    {
        QFETCH(QString, name);
        QFETCH(QString, colour);
        const QString src = inFile(name);
        const QString dir = freshDir();
        FifoWatch watch(inFile("pipe"), 20);

        QVERIFY(convImage(src, dir + QStringLiteral("/converted.png")));
        QCOMPARE(identify(dir + QStringLiteral("/converted.png")), QStringList{"PNG 100x100"});
        QCOMPARE(centre(QImage(dir + QStringLiteral("/converted.png"))), colour);

        const QString thumb = dir + QStringLiteral("/x.thumbnail.svg");
        QVERIFY(createThumbnail(src, thumb));
        QCOMPARE(centre(readByContent(thumb)), colour);
        QCOMPARE(getImgMeta(src).value(QStringLiteral("resolution")).toSize(), QSize(100, 100));
        QCOMPARE(centre(imgPicture(src, QSize(300, 300))), colour);

        const QString gif = dir + QStringLiteral("/animation.gif");
        QVERIFY(images2animation({src}, gif, {{"width", "50"}, {"height", "50"}, {"delay", "100"}, {"loop", "0"}}));
        QCOMPARE(identify(gif), QStringList{"GIF 50x50"});
        QCOMPARE(centre(QImage(gif)), colour);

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
