// Images to an animated GIF through the real ImageMagick: the argument list, frame size with
// padding, delays in hundredths, loops, awkward file names, and failures that leave nothing.
#include "childcost.h"
#include "hostilefixtures.h"
#include "imagedocs.h"
#include "testenv.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/helpers/runner.h"
#include "modules/images/animation.h"
#include "modules/images/imageIO.h"

#include <QDir>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace imagedocs;

namespace {

QVariantMap opts(const QString &w, const QString &h, const QString &delay, const QString &loop)
{
    return {{QStringLiteral("outExt"), QStringLiteral(".gif")}, {QStringLiteral("width"), w},
            {QStringLiteral("height"), h}, {QStringLiteral("delay"), delay}, {QStringLiteral("loop"), loop}};
}

// Per frame "WxH delay" and the loop count, as identify reports them.
struct GifInfo {
    QStringList frames;
    QString iterations;
};

GifInfo identifyGif(const QString &path)
{
    GifInfo g;
    const Run r = run(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%wx%h %T\\n"), path});
    for (const QString &l : r.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        g.frames << l.trimmed();
    const Run v = run(QStringLiteral("identify"), {QStringLiteral("-verbose"), path});
    g.iterations = QRegularExpression(QStringLiteral("Iterations: (\\d+)")).match(v.output).captured(1);
    return g;
}

}  // namespace

class TestAnimation : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QMap<QString, QString> fx;
    int n = 0;

    QString out()
    {
        const QString dir = tmp.filePath(QStringLiteral("out%1").arg(++n));
        QDir().mkpath(dir);
        return dir + QStringLiteral("/animation.gif");
    }
    QStringList paths(const QStringList &keys) const
    {
        QStringList o;
        for (const QString &k : keys)
            o << fx.value(k, tmp.filePath(k));
        return o;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        tmp.setAutoRemove(qEnvironmentVariableIsEmpty("KEEP_TEST_FILES"));
        testenv::startLog(tmp.filePath(QStringLiteral("log")));
        QVERIFY2(QFileInfo(MAGICK()).isExecutable(), qPrintable(MAGICK()));
        const QString in = tmp.filePath(QStringLiteral("in"));
        QDir().mkpath(in);
        auto at = [&](const QString &key, const QString &name) { return fx[key] = in + QLatin1Char('/') + name; };
        QVERIFY(makeImage(at("wide", "a.png"), QSize(200, 100), "PNG", QColor(255, 0, 0)));
        QVERIFY(makeImage(at("tall", "b.jpg"), QSize(60, 120), "JPG", QColor(0, 255, 0)));
        QVERIFY(makeImage(at("square", "c.png"), QSize(30, 30), "PNG", QColor(0, 0, 255)));
        // Names that mean something to ImageMagick: frame selection, a pattern, an option, a glob.
        QVERIFY(makeImage(at("brackets", "shot[1].png"), QSize(40, 40), "PNG"));
        QVERIFY(makeImage(at("percent", "%d.png"), QSize(40, 40), "PNG"));
        QVERIFY(makeImage(at("dash", "-resize 1x1.png"), QSize(40, 40), "PNG"));
        QVERIFY(makeImage(at("glob", "*.png"), QSize(40, 40), "PNG"));
        QVERIFY(makeImage(at("prefix", "gif:x.png"), QSize(40, 40), "PNG"));
        QFile bad(at("bad", "broken.png"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("\x89PNG\r\n\x1A\n not really");
    }

    void arguments_data()
    {
        QTest::addColumn<QVariantMap>("option");
        QTest::addColumn<QStringList>("expected");   // empty: refused
        const QStringList tail{"f1.png", "f2.png"};
        auto list = [&](const char *size, const char *delay, const char *loop) {
            return QStringList{"-background", "none", "-dispose", "background", "-size", size, "-delay", delay,
                               "-loop", loop} + tail
                + QStringList{"-resize", size, "-gravity", "center", "-extent", size, "out.gif"};
        };
        QTest::newRow("10 ms is one tick") << opts("64", "64", "10", "0") << list("64x64", "1", "0");
        QTest::newRow("100 ms, three loops") << opts("320", "240", "100", "3") << list("320x240", "10", "3");
        QTest::newRow("rounding 155 ms") << opts("8", "8", "155", "0") << list("8x8", "16", "0");
        QTest::newRow("4 ms is still a tick") << opts("8", "8", "4", "0") << list("8x8", "1", "0");
        QTest::newRow("zero delay") << opts("8", "8", "0", "0") << list("8x8", "0", "0");
        QTest::newRow("blanks trimmed") << opts(" 64 ", "64", " 10", " 3 ") << list("64x64", "1", "3");
        QTest::newRow("empty width") << opts("", "64", "10", "0") << QStringList();
        QTest::newRow("zero height") << opts("64", "0", "10", "0") << QStringList();
        QTest::newRow("letters in delay") << opts("64", "64", "1s", "0") << QStringList();
        QTest::newRow("negative loop") << opts("64", "64", "10", "-1") << QStringList();
        QTest::newRow("size as syntax") << opts("64x64+0+0", "64", "10", "0") << QStringList();
    }
    void arguments()
    {
        QFETCH(QVariantMap, option);
        QFETCH(QStringList, expected);
        try {
            const QStringList got = animationArguments({"f1.png", "f2.png"}, "out.gif", option);
            QCOMPARE(got, expected);
        } catch (const std::invalid_argument &) {
            QVERIFY(expected.isEmpty());
        }
    }

    // Every frame the chosen size, centred and padded with transparency; delays and loops.
    void frames()
    {
        const QString path = out();
        QVERIFY(images2animation(paths({"wide", "tall", "square"}), path, opts("64", "48", "250", "3")));
        const GifInfo g = identifyGif(path);
        QCOMPARE(g.frames, (QStringList{"64x48 25", "64x48 25", "64x48 25"}));
        QCOMPARE(g.iterations, QStringLiteral("3"));
        QImageReader reader(path);
        // Frame 1: 200x100 red fitted to 64x32 with 8 transparent rows above and below.
        QImage f = reader.read().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(f.size(), QSize(64, 48));
        QCOMPARE(qAlpha(f.pixel(32, 2)), 0);
        QCOMPARE(qAlpha(f.pixel(32, 45)), 0);
        QCOMPARE(QColor(f.pixel(60, 30)), QColor(255, 0, 0));
        // Frame 2: 60x120 fitted to 24x48: transparent at the sides.
        QVERIFY(reader.canRead());
        f = reader.read().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(qAlpha(f.pixel(3, 24)), 0);
        QCOMPARE(qAlpha(f.pixel(60, 24)), 0);
        QCOMPARE(QColor(f.pixel(40, 40)).green() > 200, true);
        // Nothing but the animation is left in the folder.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("animation.gif")});
    }

    // Endless loop, and a single image gives a single frame.
    void loopAndSingle()
    {
        const QString endless = out();
        QVERIFY(images2animation(paths({"square", "wide"}), endless, opts("16", "16", "10", "0")));
        QCOMPARE(identifyGif(endless).iterations, QStringLiteral("0"));
        const QString single = out();
        QVERIFY(images2animation(paths({"square"}), single, opts("16", "16", "10", "0")));
        QCOMPARE(identifyGif(single).frames, QStringList{QStringLiteral("16x16 1")});
    }

    // File names never reach ImageMagick's syntax: each of these is one frame of its own.
    void awkwardNames()
    {
        const QString path = out();
        testenv::LogTail log;
        QVERIFY(images2animation(paths({"brackets", "percent", "dash", "glob", "prefix"}), path, opts("20", "20", "10", "0")));
        QCOMPARE(identifyGif(path).frames.size(), 5);
        const QStringList lines = log.lines();
        QStringList command;
        for (const QString &l : lines)
            if (l.startsWith(QStringLiteral("INFO - The full command: ")))
                command << l;
        QCOMPARE(command.size(), 1);
        QVERIFY(!command.first().contains(QStringLiteral("shot[1]")));
        // Each frame with the coder its bytes were checked to be; the output too.
        QVERIFY(command.first().contains(QStringLiteral(" png:frame-00001.png png:frame-00002.png ")));
        QVERIFY(command.first().endsWith(QStringLiteral(" gif:animation.gif")));
        QVERIFY(lines.contains(QStringLiteral("INFO - Start images to gif.")));
        QVERIFY(lines.contains(QStringLiteral("INFO - Images to gif return code: 0")));
    }

    // Every format the pages take becomes a frame, whatever the file's name says: the four the
    // converter reads are named to it, the others are decoded by the program first (the
    // converter's policy lets it read nothing else).
    void formatsByContent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("format");   // ImageMagick's writer for the fixture
        QTest::newRow("PNG named .jpg") << "p.jpg" << "png";
        QTest::newRow("JPEG named .png") << "j.png" << "jpeg";
        QTest::newRow("GIF named .webp") << "g.webp" << "gif";
        QTest::newRow("WebP named .gif") << "w.gif" << "webp";
        QTest::newRow("TIFF named .png") << "t.png" << "tiff";
        QTest::newRow("BMP named .jpg") << "b.jpg" << "bmp3";
        QTest::newRow("HEIF") << "h.heic" << "heic";
        // ImageMagick writes neither: Qt's writers make them.
        QTest::newRow("ICO") << "i.ico" << "qt:ico";
        QTest::newRow("ICNS") << "n.icns" << "qt:icns";
    }
    void formatsByContent()
    {
        QFETCH(QString, name);
        QFETCH(QString, format);
        const QString source = tmp.filePath(QStringLiteral("in/content-") + name);
        if (format.startsWith(QLatin1String("qt:"))) {
            QImage picture(24, 24, QImage::Format_ARGB32);
            picture.fill(QColor(0, 192, 0));
            QVERIFY(picture.save(source, format.mid(3).toLatin1().constData()));
        } else {
            QVERIFY(magick({QStringLiteral("-size"), QStringLiteral("24x24"), QStringLiteral("xc:#00c000"),
                            format + QLatin1Char(':') + source}));
        }
        const QString path = out();
        QVERIFY(images2animation({source}, path, opts("24", "24", "10", "0")));
        QImageReader reader(path);
        const QImage f = reader.read().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(f.size(), QSize(24, 24));
        const QColor c(f.pixel(12, 12));
        QVERIFY2(c.green() > 150 && c.red() < 60 && c.blue() < 60, qPrintable(c.name()));
        QFile::remove(source);
    }

    // A drawing whose <svg> comes after the first 4 KB names a private picture: the program's
    // check does not know it as a drawing, so it is refused as the image pages refuse it, and
    // the converter, which would take it for a drawing by its "<?xml", never reads it.
    void hostileDrawing_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("alone");
        QTest::newRow("absolute, alone") << "absolute" << true;
        QTest::newRow("absolute, among pictures") << "absolute" << false;
        // From the converter's private folder beside the output, up to the output's parent.
        QTest::newRow("relative, among pictures") << "relative" << false;
    }
    void hostileDrawing()
    {
        QFETCH(QString, href);
        QFETCH(bool, alone);
        const QString secret = tmp.filePath(QStringLiteral("private/secret.png"));
        QVERIFY(hostilefx::writeSecret(secret));
        QVERIFY(hostilefx::writeSecret(tmp.filePath(QStringLiteral("secret.png"))));
        const QString drawing = tmp.filePath(QStringLiteral("in/holiday.svg"));
        QVERIFY(hostilefx::writeFile(drawing, hostilefx::drawing(href == QLatin1String("absolute")
                                                                  ? secret : QStringLiteral("../../secret.png"))));
        // Convert refuses the same file.
        QVERIFY_THROWS_EXCEPTION(ImgError, imgOpen(drawing));

        const QString path = out();
        testenv::LogTail log;
        const QStringList inputs = alone ? QStringList{drawing} : QStringList{fx.value("square"), drawing, fx.value("wide")};
        const bool made = images2animation(inputs, path, opts("48", "48", "10", "0"));
        if (QFileInfo::exists(path))
            QVERIFY(!hostilefx::showsSecret(path));
        QVERIFY(!made);
        const QStringList errors = testenv::LogTail::errors(log.lines());
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first(), QStringLiteral("Convert images to animation image: ") + drawing
                                     + QStringLiteral(": not a known image format"));
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(runningProgramCount(), 0);
    }

    // ImageMagick writes a GIF from the readable images and exits with 1: a failure, and no
    // file is left; likewise a bad option, a missing image, a taken name, and a time-out.
    void failures_data()
    {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QVariantMap>("option");
        QTest::addColumn<QString>("what");
        QTest::newRow("unreadable image among good ones") << QStringList{"wide", "bad", "square"} << opts("32", "32", "10", "0") << "";
        QTest::newRow("bad delay") << QStringList{"wide"} << opts("32", "32", "fast", "0") << "";
        QTest::newRow("missing image") << QStringList{"wide", "gone.png"} << opts("32", "32", "10", "0") << "";
        QTest::newRow("name taken") << QStringList{"wide"} << opts("32", "32", "10", "0") << "taken";
        QTest::newRow("time limit") << QStringList{"wide", "tall"} << opts("32", "32", "10", "0") << "timeout";
    }
    void failures()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QVariantMap, option);
        QFETCH(QString, what);
        const QString path = out();
        if (what == QLatin1String("taken")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me");
        }
        testenv::LogTail log;
        QVERIFY(!images2animation(paths(inputs), path, option, what == QLatin1String("timeout") ? 1 : 1800 * 1000));
        const QStringList errors = testenv::LogTail::errors(log.lines());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Convert images to animation image: ")), qPrintable(errors.first()));
        const QStringList left = QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (what == QLatin1String("taken")) {
            QCOMPARE(left, QStringList{QStringLiteral("animation.gif")});
            QCOMPARE(readAll(path), QByteArray("keep me"));
        } else {
            QCOMPARE(left, QStringList());
        }
        QCOMPARE(runningProgramCount(), 0);
    }

    // A picture whose header declares more than the pixel bound is refused by the program before
    // the converter decodes it: a few bytes of WebP declaring 16383 x 16383 pixels cost the
    // converter two gigabytes. Measured in a child, whose peak memory counts the converter it
    // waits for.
    void declaredSizePastTheBound()
    {
        const QString path = out();
        const QString why = childcost::vastPictureRefused(QStringLiteral("gif"), tmp.filePath(QStringLiteral("vast.webp")),
                                                          tmp.filePath(QStringLiteral("log")), path);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

// Run as a child by a test (childcost.h): one picture to an animation, logging into the test's log.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 6 && qstrcmp(argv[1], "--child") == 0 && qstrcmp(argv[2], "gif") == 0) {
        testenv::startLog(QFile::decodeName(argv[3]));
        return images2animation({QFile::decodeName(argv[4])}, QFile::decodeName(argv[5]), opts("50", "50", "10", "0")) ? 0 : 1;
    }
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestAnimation tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_animation.moc"
