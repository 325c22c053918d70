#include "hostilefixtures.h"
#include "modules/core/functions.h"
#include "modules/core/runner.h"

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
