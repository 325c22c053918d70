#include "hostilefixtures.h"
#include "modules/core/functions.h"
#include "modules/helpers/runner.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

// Every bundled program answers through the path the program uses for it.
class TestPlugins : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answersItsVersion_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ffmpeg") << FFMPEG() << QStringList{"-version"} << "^ffmpeg version \\S+";
        QTest::newRow("ffprobe") << FFPROBE() << QStringList{"-version"} << "^ffprobe version \\S+";
        QTest::newRow("ebook-convert") << BOOK_CONVERT() << QStringList{"--version"} << "^ebook-convert \\(calibre \\d";
        QTest::newRow("ebook-meta") << BOOK_META() << QStringList{"--version"} << "^ebook-meta \\(calibre \\d";
        QTest::newRow("pdfinfo") << PDFINFO() << QStringList{"-v"} << "^pdfinfo version \\d";
        QTest::newRow("pdftoppm") << PDFTOPPM() << QStringList{"-v"} << "^pdftoppm version \\d";
        QTest::newRow("qpdf") << QPDF() << QStringList{"--version"} << "^qpdf version \\d";
        QTest::newRow("exiftool") << EXIFTOOL() << QStringList{"-ver"} << "^\\d+\\.\\d+";
        QTest::newRow("magick") << MAGICK() << QStringList{"-version"} << "^Version: ImageMagick \\d";
        QTest::newRow("magick montage") << MAGICK() << QStringList{"montage", "-version"} << "^Version: ImageMagick \\d";
    }
    void answersItsVersion()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QVERIFY(QFileInfo(path).isAbsolute());
        QVERIFY2(path.startsWith(QCoreApplication::applicationDirPath() + "/plugins/"), qPrintable(path));
        QVERIFY2(QFileInfo(path).isExecutable(), qPrintable(path));
        RunOptions opt;
        opt.timeoutMs = 60000;
        opt.logCommand = false;
        const RunResult r = runProgram(path, args, opt);
        QVERIFY2(r.ok(), qPrintable(r.errorString + r.output));
        const QRegularExpression re(expected, QRegularExpression::MultilineOption);
        QVERIFY2(re.match(r.output).hasMatch(), qPrintable(r.output.left(300)));
    }

    void montageReallyMontages()
    {
        // The wrapper dispatches "montage" to the montage program: two tiles side by side.
        QTemporaryDir dir;
        const QString red = dir.path() + "/red.png", blue = dir.path() + "/blue.jpg";
        QImage tile(10, 10, QImage::Format_RGB32);
        tile.fill(Qt::red);
        QVERIFY(tile.save(red, "PNG"));
        tile.fill(Qt::blue);
        QVERIFY(tile.save(blue, "JPEG", 100));
        const QString out = dir.path() + "/sheet.png";
        RunOptions opt;
        opt.logCommand = false;
        opt.readFiles << red << blue;
        opt.writeFiles << out;
        const RunResult r = runProgram(MAGICK(), {"montage", "png:" + red, "jpeg:" + blue, "-tile", "2x1",
                                                  "-geometry", "+0+0", "png:" + out}, opt);
        QVERIFY2(r.ok(), qPrintable(r.output));
        QImage img(out);
        QCOMPARE(img.size(), QSize(20, 10));
        QCOMPARE(img.pixelColor(2, 2), QColor(Qt::red));
        QVERIFY(qBlue(img.pixel(17, 2)) > 240 && qRed(img.pixel(17, 2)) < 16);
    }

    // ImageMagick runs under the toolbox's own policy: it reads and writes JPEG, PNG, GIF and
    // WebP, and nothing that can draw, script or list other files, whether the coder is named
    // or guessed from the content, and whatever the system's own policy allows.
    void magickPolicy_data()
    {
        QTest::addColumn<QString>("input");   // "<coder>:<fixture>" or a bare fixture
        QTest::addColumn<bool>("allowed");
        QTest::newRow("png") << "png:pic.png" << true;
        QTest::newRow("jpeg") << "jpeg:pic.jpg" << true;
        QTest::newRow("gif") << "gif:pic.gif" << true;
        QTest::newRow("webp") << "webp:pic.webp" << true;
        QTest::newRow("svg named") << "svg:drawing.svg" << false;
        QTest::newRow("svg guessed from <?xml") << "drawing" << false;
        QTest::newRow("msvg") << "msvg:drawing.svg" << false;
        QTest::newRow("mvg") << "mvg:drawing.mvg" << false;
        QTest::newRow("mvg guessed") << "drawing.mvg" << false;
        QTest::newRow("msl") << "msl:script.msl" << false;
        QTest::newRow("text") << "text:list.txt" << false;
        QTest::newRow("list file") << "@list.txt" << false;
        QTest::newRow("label") << "label:@list.txt" << false;
        QTest::newRow("ephemeral") << "ephemeral:pic.png" << false;
        QTest::newRow("tiff") << "tiff:pic.tif" << false;
        QTest::newRow("solid colour") << "xc:red" << false;
    }
    void magickPolicy()
    {
        QFETCH(QString, input);
        QFETCH(bool, allowed);
        QTemporaryDir dir;
        const QString secret = dir.filePath("secret.png");
        QVERIFY(hostilefx::writeSecret(secret, 16));
        auto write = [&](const char *name, const QByteArray &bytes) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        };
        const QByteArray drawing = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                   "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"16\" height=\"16\">"
                                   "<image xlink:href=\"" + secret.toUtf8() + "\" width=\"16\" height=\"16\"/></svg>\n";
        write("drawing.svg", drawing);
        write("drawing", drawing);
        write("drawing.mvg", "viewbox 0 0 16 16\nimage over 0,0 16,16 '" + secret.toUtf8() + "'\n");
        write("script.msl", "<?xml version=\"1.0\"?>\n<image><read filename=\"" + secret.toUtf8() + "\"/></image>\n");
        write("list.txt", secret.toUtf8() + "\n");
        QImage pic(16, 16, QImage::Format_RGB32);
        pic.fill(QColor(0, 160, 0));
        for (const char *f : {"PNG", "JPEG", "WEBP", "TIFF"}) {
            const QString ext = QString::fromLatin1(f).toLower().replace("jpeg", "jpg").replace("tiff", "tif");
            QVERIFY2(pic.save(dir.filePath("pic." + ext), f), f);
        }
        // Qt writes no GIF: the system's converter, outside the toolbox's policy, makes it.
        RunOptions plain;
        plain.logCommand = false;
        plain.writeFiles << dir.filePath("pic.gif");
        QVERIFY(runProgram("convert-im6.q16", {dir.filePath("pic.png"), dir.filePath("pic.gif")}, plain).ok());

        const QString out = dir.filePath("out.png");
        RunOptions opt;
        opt.logCommand = false;
        opt.workingDirectory = dir.path();
        // Every file here may be read, the secret included: only the policy stands in the way.
        for (const QFileInfo &f : QDir(dir.path()).entryInfoList(QDir::Files))
            opt.readFiles << f.absoluteFilePath();
        opt.writeFiles << out;
        const RunResult r = runProgram(MAGICK(), {input, "png:" + out}, opt);
        if (allowed) {
            QVERIFY2(r.ok(), qPrintable(r.output));
            QCOMPARE(QImage(out).pixelColor(8, 8).green() > 120, true);
        } else {
            QVERIFY2(!r.ok(), qPrintable(r.output));
            QVERIFY(!QFileInfo::exists(out));
            // Nor is anything taken away (the "ephemeral" reader deletes what it read).
            QVERIFY(QFileInfo::exists(dir.filePath("pic.png")));
        }
    }

    // The policy bounds what a frame may cost, whatever the system's own policy says: a side up
    // to 64,000 pixels is read (a panorama), a side past it is refused from the header, and a
    // frame whose pixels would pass the memory, mapped memory and disk the policy allows is
    // refused before a pixel is decoded, each with ImageMagick's own words for that limit.
    void magickResourceLimits_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("panorama") << QSize(20000, 8) << QString();
        QTest::newRow("side past the limit") << QSize(65000, 8) << "width or height exceeds limit";
        QTest::newRow("pixels past memory and disk") << QSize(60000, 60000) << "cache resources exhausted";
    }
    void magickResourceLimits()
    {
        QFETCH(QSize, size);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString in = dir.filePath("frame.jpg"), out = dir.filePath("small.png");
        const bool declaredOnly = qint64(size.width()) * size.height() > 10'000'000;
        QImage frame(declaredOnly ? QSize(16, 16) : size, QImage::Format_RGB32);
        frame.fill(QColor(0, 160, 0));
        QVERIFY(frame.save(in, "JPEG"));
        if (declaredOnly) {
            // A small picture whose frame header is made to declare `size`: only its header
            // is ever read.
            QFile f(in);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray jpeg = f.readAll();
            qsizetype at = 2;
            while (at + 9 < jpeg.size() && quint8(jpeg[at + 1]) != 0xC0)
                at += 2 + ((quint8(jpeg[at + 2]) << 8) | quint8(jpeg[at + 3]));
            QVERIFY(at + 9 < jpeg.size());
            for (const auto &[offset, value] : {std::pair{5, size.height()}, std::pair{7, size.width()}}) {
                jpeg[at + offset] = char(value >> 8);
                jpeg[at + offset + 1] = char(value & 0xff);
            }
            QVERIFY(f.seek(0) && f.write(jpeg) == jpeg.size());
        }
        RunOptions opt;
        opt.logCommand = false;
        opt.timeoutMs = 60000;
        opt.readFiles << in;
        opt.writeFiles << out;
        const RunResult r = runProgram(MAGICK(), {"jpeg:" + in, "-resize", "16x16", "png:" + out}, opt);
        if (refusal.isEmpty()) {
            QVERIFY2(r.ok(), qPrintable(r.output));
            QVERIFY(QImage(out).pixelColor(0, 0).green() > 120);
        } else {
            QVERIFY2(!r.ok() && r.output.contains(refusal), qPrintable(r.output));
            QVERIFY(!QFileInfo::exists(out));
        }
    }

    // The wrapper never runs ImageMagick without the policy beside it: a copy of it alone says
    // so and writes nothing.
    void magickWithoutItsPolicy()
    {
        QTemporaryDir dir;
        const QString wrapper = dir.filePath("magick");
        QVERIFY(QFile::copy(MAGICK(), wrapper));
        QVERIFY(QFile::setPermissions(wrapper, QFile::permissions(MAGICK())));
        QVERIFY(!QFileInfo::exists(dir.filePath("magick-config")));
        const QString in = dir.filePath("in.png"), out = dir.filePath("out.png");
        QImage pic(8, 8, QImage::Format_RGB32);
        pic.fill(Qt::white);
        QVERIFY(pic.save(in, "PNG"));
        for (const QStringList &args : {QStringList{"png:" + in, "png:" + out}, QStringList{"montage", "png:" + in, "png:" + out}}) {
            RunOptions opt;
            opt.logCommand = false;
            opt.timeoutMs = 60000;
            opt.readFiles << in;
            opt.writeFiles << out;
            const RunResult r = runProgram(wrapper, args, opt);
            QVERIFY2(r.started && !r.ok(), qPrintable(r.output));
            QVERIFY2(r.output.contains("policy.xml is missing; not running without it"), qPrintable(r.output));
            QVERIFY(!QFileInfo::exists(out));
        }
    }

    // The policy in force is the toolbox's own, laid out beside the wrapper.
    void magickPolicyInForce()
    {
        RunOptions opt;
        opt.logCommand = false;
        const RunResult r = runProgram(MAGICK(), {"-list", "policy"}, opt);
        QVERIFY2(r.ok(), qPrintable(r.output));
        QVERIFY2(r.output.contains("Path: " + QFileInfo(MAGICK()).canonicalPath() + "/magick-config/policy.xml"),
                 qPrintable(r.output));
    }
};

QTEST_GUILESS_MAIN(TestPlugins)
#include "tst_plugins.moc"
