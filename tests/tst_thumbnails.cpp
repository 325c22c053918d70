// Thumbnails and image sizes through the real image library, with pictures made by Qt and
// by the library's own command-line program.
#include "fixtureruns.h"
#include "modules/images/images.h"
#include "modules/core/log.h"
#include "modules/helpers/runner.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Writes sample pictures into one temporary directory and checks what createThumbnail, getImgMeta
// and imgPicture make of them: sizes, content format, pixel orientation and logged errors. The
// table-driven part builds its sources in a data function, then runs the same checks on them row
// by row; the other tests prepare their own input. Thumbnails are expected to fit a 200 by 200 box
// without enlargement, and to hold PNG data for non-JPEG sources whatever the file name says. The
// helpers signal failure with an empty path, and the log must be started before the error tests
// read it.
class TestThumbnails : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;

    // The marker covers a quarter of the width and of the height, so a 400 by 200 picture has a
    // blue block of 100 by 50 pixels. It scales with the picture, which keeps a pixel near the
    // corner inside it after shrinking. A side under 4 pixels would get no marker.
    QString picture(const QString &name, const QSize &size, const char *format)
    {
        const QString path = tmp.filePath(name);
        QImage img(size, QImage::Format_RGB32);
        // A new QImage has uninitialised pixels, so the fill must come before the marker. Its blue
        // value of 20 against the marker's 255 leaves room for lossy compression in the checks for
        // above 200 and below 100.
        img.fill(QColor(200, 80, 20));
        // A marker in the top-left corner shows the pixel orientation.
        for (int y = 0; y < size.height() / 4; ++y)
            for (int x = 0; x < size.width() / 4; ++x)
                img.setPixelColor(x, y, QColor(0, 0, 255));
        // The format is passed explicitly because some names, such as one ending in brackets, have
        // no usable extension.
        if (!img.save(path, format))
            return QString();
        return path;
    }
    // A picture in a format Qt cannot write, made by the image library's own program.
    QString converted(const QString &name, const QSize &size)
    {
        const QString png = picture(name + QStringLiteral(".src.png"), size, "PNG");
        const QString out = tmp.filePath(name);
        const QString vips = QStandardPaths::findExecutable(QStringLiteral("vips"));
        // QProcess::execute returns a negative number when the program cannot start or crashes, so
        // only 0 counts as success.
        if (vips.isEmpty() || QProcess::execute(vips, {QStringLiteral("copy"), png, out}) != 0)
            return QString();
        return out;
    }
    // Reads the format from the file's bytes. Going by the extension would mislead here, since a
    // thumbnail named w.thumbnail.webp is expected to contain PNG.
    static QByteArray contentFormat(const QString &path)
    {
        QImageReader r(path);
        r.setDecideFormatFromContent(true);
        return r.format();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, none of which could work without
        // the directory.
        QVERIFY(tmp.isValid());
        testenv::startLog(tmp.filePath(QStringLiteral("log")));
    }

    // Qt runs this once before the first row, so the source pictures all exist by then. The values
    // must follow the column order, and QFETCH must use the same names and types.
    void thumbnails_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("outName");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("large jpeg") << picture("big.jpg", QSize(1600, 1200), "JPEG") << "big.thumbnail.jpg"
                                    << QSize(200, 150) << QByteArray("jpeg");
        QTest::newRow("small png kept") << picture("small.png", QSize(120, 80), "PNG") << "small.thumbnail.png"
                                        << QSize(120, 80) << QByteArray("png");
        QTest::newRow("box size kept") << picture("square.png", QSize(200, 200), "PNG") << "square.thumbnail.png"
                                       << QSize(200, 200) << QByteArray("png");
        // An exact fit would be 66.67 by 200. The expected 66 by 198 has whole pixels and keeps
        // the 1 to 3 ratio.
        QTest::newRow("tall png") << picture("tall.png", QSize(300, 900), "PNG") << "tall.thumbnail.png"
                                  << QSize(66, 198) << QByteArray("png");
        QTest::newRow("webp as png") << picture("w.webp", QSize(400, 200), "WEBP") << "w.thumbnail.webp"
                                     << QSize(200, 100) << QByteArray("png");
        QTest::newRow("gif as png") << converted("g.gif", QSize(100, 50)) << "g.thumbnail.gif"
                                    << QSize(100, 50) << QByteArray("png");
        // A name ending in "[...]" is read as it stands, not as another file with load options.
        QVERIFY(!picture("twin.jpg", QSize(1600, 1200), "JPEG").isEmpty());
        // The two pictures differ in shape on purpose: reading twin.jpg by mistake would give 200
        // by 150, while the bracketed file gives 200 by 100.
        QTest::newRow("brackets in name") << picture("twin.jpg[shrink=2]", QSize(400, 200), "JPEG")
                                          << "twin.thumbnail.jpg" << QSize(200, 100) << QByteArray("jpeg");
        QTest::newRow("bmp as png") << picture("b.bmp", QSize(500, 250), "BMP") << "b.thumbnail.bmp"
                                    << QSize(200, 100) << QByteArray("png");
    }
    void thumbnails()
    {
        QFETCH(QString, source);
        QFETCH(QString, outName);
        QFETCH(QSize, size);
        QFETCH(QByteArray, format);
        // An empty path means the source could not be made, for example because vips is absent or
        // Qt cannot write the format. The row then fails here rather than in createThumbnail.
        QVERIFY(!source.isEmpty());
        const QString out = tmp.filePath(QStringLiteral("out/") + outName);
        QDir().mkpath(QFileInfo(out).absolutePath());
        QVERIFY(createThumbnail(source, out));
        QCOMPARE(contentFormat(out), format);
        QImage thumb;
        QImageReader r(out);
        r.setDecideFormatFromContent(true);
        QVERIFY(r.read(&thumb));
        QCOMPARE(thumb.size(), size);
        // The marker stays top-left: nothing rotated or mirrored.
        QVERIFY(qBlue(thumb.pixel(2, 2)) > 200);
        // Qt's own reading of the source size serves as the independent reference for the reported
        // resolution.
        QCOMPARE(getImgMeta(source).value(QStringLiteral("resolution")).toSize(), QImageReader(source).size());
    }

    // A phone photo stored on its side shows upright, in its file's size and its pixels alike.
    void orientationTagIsApplied()
    {
        const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
        QVERIFY2(!exiftool.isEmpty(), "exiftool is not installed");
        const QString src = picture(QStringLiteral("rotated.jpg"), QSize(400, 200), "JPEG");
        // With -n exiftool takes the orientation as a raw number, and -overwrite_original stops it
        // keeping a backup copy. Value 6 means the picture must be turned a quarter clockwise to
        // stand upright.
        QCOMPARE(QProcess::execute(exiftool, {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                              QStringLiteral("-n"), QStringLiteral("-Orientation=6"), src}),
                 0);
        QCOMPARE(getImgMeta(src).value(QStringLiteral("resolution")).toSize(), QSize(200, 400));
        const QString out = tmp.filePath(QStringLiteral("rotated.thumbnail.jpg"));
        QVERIFY(createThumbnail(src, out));
        QImageReader r(out);
        r.setAutoTransform(false);
        // Upright the source is 200 by 400, and halving it to fit 200 gives 100 by 200. Without
        // the turn it would be 200 by 100.
        QCOMPARE(r.size(), QSize(100, 200));
        // Turned a quarter clockwise: the top-left marker is now top right; no tag is left to
        // turn it again.
        const QImage thumb = r.read();
        // The 100 by 50 marker shrinks to 50 by 25 and turns to 25 by 50, so it covers x from 75
        // to 99 at the top.
        QVERIFY(qBlue(thumb.pixel(97, 2)) > 200);
        QVERIFY(qBlue(thumb.pixel(2, 2)) < 100);
        // A reader that obeys the tag must see the same size; a leftover value of 6 would swap it
        // to 200 by 100.
        QImageReader turned(out);
        turned.setAutoTransform(true);
        QCOMPARE(turned.read().size(), QSize(100, 200));
    }

    void heifThroughTheLibrary()
    {
        const QString vips = QStandardPaths::findExecutable(QStringLiteral("vips"));
        if (vips.isEmpty())
            QSKIP("the vips program is not installed");
        const QString png = picture(QStringLiteral("h.png"), QSize(640, 320), "PNG");
        const QString heic = tmp.filePath(QStringLiteral("h.heic"));
        // A missing program skips the test, but an installed one that cannot write HEIC fails it.
        QCOMPARE(QProcess::execute(vips, {QStringLiteral("copy"), png, heic}), 0);
        QCOMPARE(getImgMeta(heic).value(QStringLiteral("resolution")).toSize(), QSize(640, 320));
        const QString out = tmp.filePath(QStringLiteral("h.thumbnail.heic"));
        QVERIFY(createThumbnail(heic, out));
        QCOMPARE(contentFormat(out), QByteArray("png"));
        QImageReader r(out);
        r.setDecideFormatFromContent(true);
        QCOMPARE(r.size(), QSize(200, 100));
    }

    void svgSource()
    {
        const QString svg = tmp.filePath(QStringLiteral("shape.svg"));
        QFile f(svg);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<svg xmlns='http://www.w3.org/2000/svg' width='400' height='100'>"
                "<rect width='400' height='100' fill='#2060c0'/></svg>");
        // Closing flushes the buffered text, so the file is complete before createThumbnail opens
        // it.
        f.close();
        const QString out = tmp.filePath(QStringLiteral("shape.thumbnail.svg"));
        QVERIFY(createThumbnail(svg, out));
        QCOMPARE(contentFormat(out), QByteArray("png"));
        QImageReader r(out);
        r.setDecideFormatFromContent(true);
        QCOMPARE(r.size(), QSize(200, 50));
    }

    void unreadableSources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("missing") << tmp.filePath(QStringLiteral("nothing-here.png"));
        const QString text = tmp.filePath(QStringLiteral("notes.png"));
        // The file is closed when this function returns, which is before the rows run, so the text
        // is on disk by then.
        QFile f(text);
        f.open(QIODevice::WriteOnly);
        f.write("plain words, no picture");
        QTest::newRow("not a picture") << text;
    }
    // Each function logs one error line, from the image library's attempt, naming the file.
    void unreadableSources()
    {
        QFETCH(QString, source);
        const QString out = tmp.filePath(QStringLiteral("never.thumbnail.png"));
        // Created before the first call so that the error line falls within what it collects.
        testenv::LogTail log;
        QVERIFY(!createThumbnail(source, out));
        QVERIFY(!QFile::exists(out));
        QStringList errors = testenv::LogTail::errors(log.take());
        // The count is checked before first(), which must not be called on an empty list.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Create thumbnail with vips: ") + source), qPrintable(errors.first()));
        // An invalid QSize is -1 by -1, and a QVariant without a value converts to the same, so a
        // missing resolution also passes.
        QCOMPARE(getImgMeta(source).value(QStringLiteral("resolution")).toSize(), QSize(-1, -1));
        // The second take() must leave out the thumbnail error already taken, or the count would
        // be 2.
        errors = testenv::LogTail::errors(log.take());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Get image meta with vips: ") + source), qPrintable(errors.first()));
    }

    // The picture the metadata panel shows: upright, fitted into its box, never enlarged.
    void shownPicture()
    {
        const QString src = picture(QStringLiteral("panel.jpg"), QSize(400, 200), "JPEG");
        QVERIFY(runProgram(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-n"),
                                                        QStringLiteral("-Orientation=8"), src}, fixtures::writingBeside(src)).ok());
        const QImage big = imgPicture(src, QSize(1000, 1000));
        // The box is larger than the picture, so only the turn changes the size: 400 by 200
        // becomes 200 by 400.
        QCOMPARE(big.size(), QSize(200, 400));
        // Turned a quarter anticlockwise: the top-left marker is at the bottom left.
        QVERIFY(qBlue(big.pixel(5, 395)) > 200);
        QVERIFY(qBlue(big.pixel(5, 5)) < 100);
        // The height limits the fit: 400 to 100 is a factor of 0.25, which takes the width from
        // 200 to 50.
        QCOMPARE(imgPicture(src, QSize(100, 100)).size(), QSize(50, 100));
        QVERIFY(imgPicture(tmp.filePath(QStringLiteral("nothing-here.png")), QSize(100, 100)).isNull());
    }

    void existingFileReplacedWithoutLeftovers()
    {
        // A directory of its own, apart from the source picture, lets the final listing show
        // exactly what createThumbnail left behind.
        QTemporaryDir dir;
        const QString src = picture(QStringLiteral("again.png"), QSize(300, 300), "PNG");
        const QString out = dir.filePath(QStringLiteral("again.thumbnail.png"));
        QFile old(out);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("stale");
        old.close();
        QVERIFY(createThumbnail(src, out));
        QCOMPARE(QImageReader(out).size(), QSize(200, 200));
        // Hidden files are listed too, so a temporary file with a leading dot would also fail the
        // comparison.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("again.thumbnail.png")});
    }
};

// Runs the tests with a QCoreApplication, so no display is needed; QImage works without one. The
// moc include below is required because a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestThumbnails)
#include "tst_thumbnails.moc"
