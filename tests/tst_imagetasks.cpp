// The image writers on their own: icon files compressed entry by entry, 16-bit pictures with
// transparency, photos turned upright by Resize, WebP metadata that checkers accept, errors on
// one log line, and every writer on a full disk. Written files are checked by identify,
// exiftool, icotool, icns2png, qpdf and epubcheck.

#include "fixtureruns.h"
#include "fulldisk.h"
#include "imagedocs.h"
#include "imagefixtures.h"
#include "testenv.h"

#include "modules/core/log.h"
#include "modules/images/epub.h"
#include "modules/images/icons.h"
#include "modules/images/imageIO.h"
#include "modules/images/imagePdf.h"
#include "modules/images/imageTasks.h"
#include "modules/images/images.h"

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace imgtest;

namespace {

// The entries of an icon file as its own tools list them: "16x16,24x24,..." for ICO,
// "is32:16x16,ic08:256x256,..." for ICNS.
QString iconEntries(const QString &path)
{
    QStringList out;
    if (imgSniffFormat(path) == ImgFormat::ICO) {
        const imagedocs::Run r = imagedocs::run(QStringLiteral("icotool"), {QStringLiteral("-l"), path});
        if (r.exitCode != 0)
            return QStringLiteral("icotool failed: ") + r.output;
        const QRegularExpression re(QStringLiteral("--width=(\\d+) --height=(\\d+)"));
        for (auto it = re.globalMatch(r.output); it.hasNext();) {
            const auto m = it.next();
            out << m.captured(1) + QLatin1Char('x') + m.captured(2);
        }
    } else {
        const imagedocs::Run r = imagedocs::run(QStringLiteral("icns2png"), {QStringLiteral("-l"), path});
        if (r.exitCode != 0)
            return QStringLiteral("icns2png failed: ") + r.output;
        const QRegularExpression re(QStringLiteral("'(\\w{4})'.*?(\\d+x\\d+)"));
        for (const QString &line : r.output.split(QLatin1Char('\n'))) {
            const auto m = re.match(line);
            if (m.hasMatch())
                out << m.captured(1) + QLatin1Char(':') + m.captured(2);
        }
    }
    return out.join(QLatin1Char(','));
}

// Every picture of an ICO file decoded by Qt, as sizes.
QStringList icoPictures(const QString &path)
{
    QStringList out;
    QImageReader r(path, "ico");
    for (int i = 0; i < r.imageCount(); ++i) {
        if (!r.jumpToImage(i))
            return {QStringLiteral("cannot jump to %1").arg(i)};
        const QImage img = r.read();
        out << (img.isNull() ? QStringLiteral("unreadable") : QStringLiteral("%1x%2").arg(img.width()).arg(img.height()));
    }
    return out;
}

QString validateWarnings(const QString &path)
{
    RunOptions o;
    o.mergeStderr = true;
    o.logCommand = false;
    return runProgram(EXIFTOOL(), {QStringLiteral("-validate"), QStringLiteral("-warning"), QStringLiteral("-a"), path}, o).output;
}

// A lines of the log are either an info or an error line: a message spread over two lines
// leaves a line of its own without a level.
QStringList strayLines(const QStringList &lines)
{
    QStringList out;
    for (const QString &l : lines)
        if (!l.startsWith(QLatin1String("INFO - ")) && !l.startsWith(QLatin1String("ERROR - "))
            && !l.startsWith(QLatin1String("WARNING - ")))
            out << l;
    return out;
}

} // namespace

class TestImageTasks : public QObject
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
        tmp.setAutoRemove(qEnvironmentVariableIsEmpty("KEEP_TEST_FILES"));
        testenv::startLog(tmp.filePath(QStringLiteral("log")));
        in = tmp.filePath(QStringLiteral("in"));
        QDir().mkpath(in);
        const QString logo = save(picture(300, 300, true), inFile("logo.png"), "PNG");
        // An ICO with bitmap-coded small entries and a PNG-coded 256 one, and an ICNS with old
        // run-length entries and PNG ones, both made by other programs.
        QVERIFY(magick({logo, "-define", "icon:auto-resize=256,48,32,24,16", inFile("five.ico")}));
        QStringList icnsParts;
        for (int edge : {16, 32, 48, 128, 256, 512}) {
            const QString part = inFile(QStringLiteral("part%1.png").arg(edge));
            QVERIFY(magick({logo, "-resize", QStringLiteral("%1x%1!").arg(edge), "PNG32:" + part}));
            icnsParts << part;
        }
        QVERIFY(imagedocs::run(QStringLiteral("png2icns"), QStringList{inFile("six.icns")} + icnsParts).exitCode == 0);
        // 16-bit pictures with alpha: colour and grey.
        QVERIFY(magick({logo, "-depth", "16", "PNG64:" + inFile("deep-rgba.png")}));
        QVERIFY(magick({logo, "-colorspace", "Gray", "-depth", "16", "-define", "png:color-type=4", "-define",
                        "png:bit-depth=16", inFile("deep-la.png")}));
        // A phone photo lying on its side: stored 80 x 40, shown 40 x 80.
        const QString photo = save(picture(80, 40), inFile("side.jpg"), "JPEG");
        QVERIFY(runProgram(EXIFTOOL(), {"-q", "-overwrite_original", "-n", "-Orientation=6", "-Artist=Ann", photo}, fixtures::writingBeside(photo)).ok());
        // Pictures that do not compress to nothing, for the full disk.
        QVERIFY(magick({"-size", "500x500", "xc:gray", "+noise", "Random", inFile("noise.png")}));
        QVERIFY(magick({inFile("noise.png"), "-quality", "95", inFile("noise.jpg")}));
        QVERIFY(magick({"-size", "150x150", "xc:gray", "+noise", "Random", "-quality", "95", inFile("small-noise.jpg")}));
        QFile cut(inFile("cut.jpg"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(imagedocs::readAll(inFile("noise.jpg")).left(20000));
    }

    // Every entry of an icon file is kept at its size, coded again; the result reads back.
    void compressIcons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ico, bitmap and PNG entries") << "five.ico";
        QTest::newRow("icns, run-length and PNG entries") << "six.icns";
    }
    void compressIcons()
    {
        QFETCH(QString, name);
        const QString src = inFile(name);
        const QString before = iconEntries(src);
        QVERIFY2(before.count(QLatin1Char(',')) >= 4, qPrintable(before));
        for (int quality : {75, 50}) {
            const QString out = freshDir() + QLatin1Char('/') + name;
            QVERIFY(compressImage(src, out, {{"quality", quality}}));
            QCOMPARE(iconEntries(out), before);
            if (name.endsWith(QLatin1String(".ico"))) {
                QCOMPARE(icoPictures(out), QStringList({"256x256", "48x48", "32x32", "24x24", "16x16"}));
                // Each entry is PNG data now.
                QVERIFY(imagedocs::run(QStringLiteral("icotool"), {QStringLiteral("-l"), out}).output.count(QStringLiteral("--icon")) == 5);
            } else {
                const QString dir = QFileInfo(out).absolutePath() + QStringLiteral("/x");
                QDir().mkpath(dir);
                QCOMPARE(imagedocs::run(QStringLiteral("icns2png"), {QStringLiteral("-x"), QStringLiteral("-o"), dir, out}).exitCode, 0);
                QVERIFY(QDir(dir).entryList(QDir::Files).size() >= 6);
            }
        }
    }

    // 16-bit pictures with transparency are flattened onto white like their 8-bit kind.
    void sixteenBitAlpha_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("quality");
        QTest::addColumn<QString>("colorType");   // 2: RGB, 3: palette
        QTest::newRow("RGBA;16 general") << "deep-rgba.png" << 75 << "2";
        QTest::newRow("RGBA;16 low") << "deep-rgba.png" << 50 << "3";
        QTest::newRow("LA;16 general") << "deep-la.png" << 75 << "2";
        QTest::newRow("LA;16 low") << "deep-la.png" << 50 << "3";
    }
    void sixteenBitAlpha()
    {
        QFETCH(QString, name);
        QFETCH(int, quality);
        QFETCH(QString, colorType);
        QVERIFY(imgOpen(inFile(name)).mode().endsWith(QLatin1String(";16")));
        const QString out = freshDir() + QLatin1Char('/') + name;
        QVERIFY(compressImage(inFile(name), out, {{"quality", quality}}));
        QCOMPARE(identify(out), QStringList{"PNG 300x300"});
        QCOMPARE(exifTag(out, "ColorType"), colorType);
        // The see-through corner is white now, and nothing is see-through.
        const QImage img(out);
        QCOMPARE(img.pixelColor(299, 299), QColor(Qt::white));
        QVERIFY(!img.hasAlphaChannel());
    }

    // Resize turns the photo upright before scaling it, as compression does.
    void resizeUpright()
    {
        const QString out = freshDir() + QStringLiteral("/side.jpg");
        QVERIFY(resizeImage(inFile("side.jpg"), out, 20, 40));
        QCOMPARE(identify(out), QStringList{"JPEG 20x40"});
        QVERIFY(exifTag(out, "Orientation").isEmpty());
        // The red top-left mark of the stored picture is at the top right of the upright one.
        QImageReader r(out);
        r.setAutoTransform(false);
        const QImage img = r.read();
        QVERIFY(qRed(img.pixel(18, 1)) > 150 && qBlue(img.pixel(18, 1)) < 100);
        QVERIFY(qRed(img.pixel(1, 1)) < 100);
    }

    // WebP outputs carry metadata that checkers accept.
    void webpMetadata_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("JPEG converted to WebP") << "convert";
        QTest::newRow("WebP compressed") << "compress";
    }
    void webpMetadata()
    {
        QFETCH(QString, how);
        const QString dir = freshDir();
        const QString out = dir + QStringLiteral("/side.webp");
        if (how == QLatin1String("convert")) {
            QVERIFY(convImage(inFile("side.jpg"), out));
        } else {
            const QString src = inFile("tagged.webp");
            if (!QFileInfo::exists(src)) {
                QVERIFY(convImage(inFile("noise.png"), src));
                QVERIFY(runProgram(EXIFTOOL(), {"-q", "-overwrite_original", "-Artist=Ann", "-XResolution=300", src}, fixtures::writingBeside(src)).ok());
            }
            QVERIFY(compressImage(src, out, {{"quality", 75}}));
        }
        QVERIFY(!identify(out).isEmpty());
        const QString warnings = validateWarnings(out);
        QVERIFY2(warnings.contains(QStringLiteral("Validate")), qPrintable(warnings));
        QVERIFY2(!warnings.contains(QStringLiteral("EXIF header")) && !warnings.contains(QStringLiteral("Error")),
                 qPrintable(warnings));
    }

    // A library error of several lines is logged as one line.
    void errorsOnOneLine_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("convert") << "convert" << "Convert image: ";
        QTest::newRow("compress") << "compress" << "Compress image: ";
        QTest::newRow("icon") << "icon" << "Convert image to icon: ";
        QTest::newRow("pdf") << "pdf" << "Images to PDF: ";
    }
    void errorsOnOneLine()
    {
        QFETCH(QString, action);
        QFETCH(QString, prefix);
        const QString dir = freshDir();
        testenv::LogTail log;
        const QString src = inFile("cut.jpg");
        bool ok = true;
        if (action == QLatin1String("convert"))
            ok = convImage(src, dir + QStringLiteral("/cut.png"));
        else if (action == QLatin1String("compress"))
            ok = compressImage(src, dir + QStringLiteral("/cut.jpg"), {});
        else if (action == QLatin1String("icon"))
            ok = image2icon(src, dir + QStringLiteral("/cut.ico"),
                            {{"sizes", QVariantList{QSize(16, 16)}}, {"dpi", "96"}, {"outExt", ".ico"}});
        else
            ok = imageToPDF({src}, dir + QStringLiteral("/cut.pdf"));
        QVERIFY(!ok);
        const QStringList lines = log.lines();
        QCOMPARE(strayLines(lines), QStringList());
        const QStringList errors = testenv::LogTail::errors(lines);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(prefix), qPrintable(errors.first()));
        QCOMPARE(imgtest::entries(dir), QStringList());
    }

    // A full disk: no writer reports success, nothing is left, and the log names the reason.
    // "pdf, last block": a document smaller than the writer's block, so the only write that
    // fails is the last one, made while the document is being finished.
    void fullDisk_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<int>("room");
        for (const char *w : {"convert", "compress", "resize", "icon", "pdf", "epub", "thumbnail"})
            QTest::newRow(w) << QString::fromLatin1(w) << 64 * 1024;
        QTest::newRow("pdf, last block") << QStringLiteral("pdf, last block") << 8 * 1024;
    }
    void fullDisk()
    {
        QFETCH(QString, writer);
        QFETCH(int, room);
        fulldisk::FullDisk disk(tmp.filePath(QStringLiteral("full-") + writer), room);
        if (!disk.ok())
            QSKIP(qPrintable(disk.reason()));
        if (room < 64 * 1024 && disk.kind() == fulldisk::FullDisk::Kind::FileSizeLimit)
            QSKIP("a file-size limit this small would cut the log too; this case needs a tmpfs (root)");
        const QMap<QString, std::function<bool()>> writers = {
            {"convert", [&] { return convImage(inFile("noise.jpg"), disk.filePath("noise.png")); }},
            {"compress", [&] { return compressImage(inFile("noise.png"), disk.filePath("noise.png"), {{"quality", 75}}); }},
            {"resize", [&] { return resizeImage(inFile("noise.png"), disk.filePath("noise.png"), 400, 400); }},
            {"icon", [&] {
                 return image2icon(inFile("noise.png"), disk.filePath("noise.ico"),
                                   {{"sizes", QVariantList{QSize(128, 128), QSize(256, 256)}}, {"dpi", "96"}, {"outExt", ".ico"}});
             }},
            {"pdf", [&] { return imageToPDF({inFile("noise.jpg"), inFile("noise.png")}, disk.filePath("Images-to-pdf.pdf")); }},
            {"pdf, last block", [&] { return imageToPDF({inFile("small-noise.jpg")}, disk.filePath("Images-to-pdf.pdf")); }},
            {"epub", [&] { return imageToEpub({inFile("noise.jpg"), inFile("noise.png")}, disk.filePath("Images.epub"), inFile("noise.jpg")); }},
            {"thumbnail", [&] { return createThumbnail(inFile("noise.png"), disk.filePath("x.thumbnail.png"), QSize(400, 400)); }},
        };
        testenv::LogTail log;
        bool ok = true;
        {
            const fulldisk::Hold hold(disk);
            ok = writers.value(writer)();
        }
        QVERIFY(!ok);
        QCOMPARE(disk.entries(), QStringList());
        const QStringList errors = testenv::LogTail::errors(log.lines());
        QVERIFY2(!errors.isEmpty(), "no error logged");
        QVERIFY2(errors.first().contains(disk.errorText()), qPrintable(errors.join(QLatin1Char('\n'))));
        QCOMPARE(strayLines(log.lines()), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestImageTasks)
#include "tst_imagetasks.moc"
