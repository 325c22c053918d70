// Icon files: the entries of ICO and ICNS files as icotool and icns2png list them, PNG coding,
// transparency, stretching, the DPI, and failures; Qt reads every file back.
#include "imagedocs.h"
#include "testenv.h"

#include "modules/core/log.h"
#include "modules/images/icons.h"

#include <QDir>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace imagedocs;

namespace {

// Gives the standard edges up to and including the limit: 48 yields 16, 32 and 48, while 8 yields
// an empty list, which the "no sizes" failure case relies on.
QVariantList sizesUpTo(int edge)
{
    QVariantList out;
    for (int v : {16, 32, 48, 64, 128, 256, 512, 1024})
        if (v <= edge)
            out << QSize(v, v);
    return out;
}

// The DPI is a QVariant so that tests can pass text, an empty string or a plain number such as
// 300.
QVariantMap options(int edge, const QString &ext, const QVariant &dpi = QStringLiteral("96"))
{
    return {{QStringLiteral("sizes"), sizesUpTo(edge)}, {QStringLiteral("dpi"), dpi}, {QStringLiteral("outExt"), ext}};
}

// "16,32,..." from `icotool -l`, checking every entry is 32-bit.
QString icoEntries(const QString &path, QString *raw)
{
    const Run r = run(QStringLiteral("icotool"), {QStringLiteral("-l"), path});
    *raw = r.output;
    QStringList out;
    // An entry of another bit depth doesn't match and drops out of the list, so the caller's
    // comparison fails on the missing size.
    const QRegularExpression re(QStringLiteral("--width=(\\d+) --height=(\\d+) --bit-depth=32"));
    auto it = re.globalMatch(r.output);
    while (it.hasNext()) {
        const auto m = it.next();
        // A square entry is shortened to one number, 48x48 becoming "48"; any other keeps both, so
        // it can't pass for a square one.
        out << (m.captured(1) == m.captured(2) ? m.captured(1) : m.captured(1) + QLatin1Char('x') + m.captured(2));
    }
    return r.exitCode == 0 ? out.join(QLatin1Char(',')) : QStringLiteral("failed");
}

// "ic07:128,ic08:256,..." from `icns2png -l`. Its library knows only ic08, ic09 and ic10 of
// these types and lists the others with size 0x0, so their sizes come from the PNG data itself.
QString icnsEntries(const QString &path, QString *raw)
{
    const Run r = run(QStringLiteral("icns2png"), {QStringLiteral("-l"), path});
    *raw = r.output;
    QStringList out;
    // Captures the type and the first WIDTHxHEIGHT pair after it on the same line.
    const QRegularExpression re(QStringLiteral("'(ic\\d\\d)'.*?(\\d+)x(\\d+)"));
    for (const QString &line : r.output.split(QLatin1Char('\n'))) {
        const auto m = re.match(line);
        if (m.hasMatch())
            out << m.captured(1) + QLatin1Char(':') + m.captured(2);
    }
    // The entries as stored: type, length and PNG data after the table of contents.
    const QByteArray data = readAll(path);
    QStringList stored;
    // Starts behind the 8-byte file header, the magic and the total length. Each entry then has
    // its own 8-byte header, and the loop needs all of it to be present.
    for (qsizetype at = 8; at + 8 <= data.size();) {
        const QByteArray type = data.mid(at, 4);
        // The length is big-endian. The quint8 casts keep bytes from 0x80 up from being
        // sign-extended where char is signed. It counts the header too: bytes 00 00 01 08 give
        // 264, of which 256 are image data.
        const quint32 len = (quint32(quint8(data[at + 4])) << 24) | (quint32(quint8(data[at + 5])) << 16)
            | (quint32(quint8(data[at + 6])) << 8) | quint8(data[at + 7]);
        // A length below 8 can't cover its own header, and 0 would keep the loop on the same entry
        // forever.
        if (len < 8)
            break;
        if (type != "TOC ") {
            const QImage img = QImage::fromData(data.mid(at + 8, len - 8), "PNG");
            // Data that doesn't decode as PNG gives a null image of width 0, so the entry shows up
            // as "ic07:0" and fails the caller's comparison.
            stored << QString::fromLatin1(type) + QLatin1Char(':') + QString::number(img.width());
            if (img.width() != img.height())
                return QStringLiteral("not square");
        }
        at += len;
    }
    // Fills in only sizes listed as 0, and only where both lists have the same type at the same
    // position: "ic07:0" becomes "ic07:128". A nonzero size from the tool is kept and must agree
    // with the stored one.
    for (int i = 0; i < out.size() && i < stored.size(); ++i)
        if (out[i].endsWith(QLatin1String(":0")) && out[i].left(4) == stored[i].left(4))
            out[i] = stored[i];
    // A difference in order, count or size returns both lists as text, so the failed comparison in
    // the test shows what each side saw.
    if (out != stored)
        return QStringLiteral("listed ") + out.join(QLatin1Char(',')) + QStringLiteral(" stored ") + stored.join(QLatin1Char(','));
    return out.join(QLatin1Char(','));
}

}  // namespace

class TestIcons : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Maps a short key to the path of a source image; filled once in initTestCase and read by the
    // tests.
    QMap<QString, QString> fx;
    int n = 0;

    // Each call makes a new numbered folder, so no test meets another's output and failures can
    // list everything left in its own.
    QString out(const QString &ext)
    {
        const QString dir = tmp.filePath(QStringLiteral("out%1").arg(++n));
        QDir().mkpath(dir);
        return dir + QStringLiteral("/icon") + ext;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // Setting KEEP_TEST_FILES to a nonempty value leaves the folder in place for inspection.
        tmp.setAutoRemove(qEnvironmentVariableIsEmpty("KEEP_TEST_FILES"));
        testenv::startLog(tmp.filePath(QStringLiteral("log")));
        const QString in = tmp.filePath(QStringLiteral("in"));
        QDir().mkpath(in);
        // Records the path under its key and returns it, so a fixture is registered in the same
        // expression that creates it.
        auto at = [&](const QString &key, const QString &name) { return fx[key] = in + QLatin1Char('/') + name; };
        QVERIFY(makeImage(at("png", "logo.png"), QSize(300, 300), "PNG", QColor(20, 200, 20), true));
        QVERIFY(makeImage(at("jpg", "photo.jpg"), QSize(200, 200), "JPG"));
        QVERIFY(makeImage(at("wide", "wide.png"), QSize(400, 100), "PNG"));
        QVERIFY(makeImage(at("small", "small.png"), QSize(20, 20), "PNG"));
        // Two frames, red and then blue, so the colour of an icon tells which frame it was made
        // from.
        QVERIFY(magick({QStringLiteral("-size"), QStringLiteral("40x40"), QStringLiteral("xc:red"), QStringLiteral("xc:blue"), at("gif", "anim.gif")}));
        QFile bad(at("bad", "broken.png"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // Starts with a valid PNG signature, so the file is recognised as PNG by its first bytes
        // and fails only when it is decoded.
        bad.write("\x89PNG\r\n\x1A\n not really");
    }

    // ICO: one PNG entry per requested size up to 256, smallest first.
    void ico_data()
    {
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("entries");
        QTest::newRow("16x16") << 16 << "16";
        QTest::newRow("128x128 (default)") << 128 << "16,32,48,64,128";
        QTest::newRow("256x256") << 256 << "16,32,48,64,128,256";
        // 512 and 1024 are requested here too but must be left out, so the result equals the 256
        // case.
        QTest::newRow("1024x1024") << 1024 << "16,32,48,64,128,256";
    }
    void ico()
    {
        QFETCH(int, chosen);
        QFETCH(QString, entries);
        const QString path = out(QStringLiteral(".ico"));
        QVERIFY(image2icon(fx["png"], path, options(chosen, QStringLiteral(".ico"))));
        QString raw;
        QCOMPARE(icoEntries(path, &raw), entries);
        // Entries are PNG data: icotool can extract them, and Qt reads every size back.
        QImageReader reader(path);
        QStringList sizes;
        // The reader starts on the first image, so it is read before the first jump; the loop ends
        // when there is no next one.
        do {
            const QImage img = reader.read();
            QVERIFY2(!img.isNull(), qPrintable(reader.errorString()));
            sizes << QString::number(img.width());
            QCOMPARE(img.width(), img.height());
            QVERIFY(img.hasAlphaChannel());
            // The see-through right half stays see-through, the left half opaque.
            QCOMPARE(qAlpha(img.pixel(img.width() - 1, img.height() / 2)), 0);
            QCOMPARE(qAlpha(img.pixel(0, img.height() - 1)), 255);
        } while (reader.jumpToNextImage());
        // Both lists are sorted as text, which puts "128" before "16". That is harmless because
        // both sides get the same order; the entry order itself was checked through icotool.
        sizes.sort(Qt::CaseInsensitive);
        QStringList want = entries.split(QLatin1Char(','));
        want.sort(Qt::CaseInsensitive);
        QCOMPARE(sizes, want);
        const QByteArray data = readAll(path);
        // The first image follows the 6-byte header and one 16-byte directory record per entry: at
        // offset 22 for one entry, 86 for five. Finding the PNG signature there shows the entry
        // isn't stored as a bitmap.
        QCOMPARE(data.mid(6 + 16 * want.size(), 8), QByteArray("\x89PNG\r\n\x1A\n"));
    }

    // ICNS: always the eight entries, whatever the chosen size.
    void icns_data()
    {
        QTest::addColumn<int>("chosen");
        QTest::newRow("64x64") << 64;
        QTest::newRow("128x128") << 128;
        QTest::newRow("1024x1024") << 1024;
    }
    void icns()
    {
        QFETCH(int, chosen);
        const QString path = out(QStringLiteral(".icns"));
        QVERIFY(image2icon(fx["png"], path, options(chosen, QStringLiteral(".icns"))));
        QString raw;
        // The order matters as well, since icnsEntries reports entries as they lie in the file.
        // Sizes 256 and 512 each occur twice under different types.
        QCOMPARE(icnsEntries(path, &raw), QStringLiteral("ic07:128,ic08:256,ic09:512,ic10:1024,ic11:32,ic12:64,ic13:256,ic14:512"));
        const QByteArray data = readAll(path);
        QCOMPARE(data.left(4), QByteArray("icns"));
        // Offset 8 is the type of the first entry, so the table of contents has to come before the
        // images.
        QCOMPARE(data.mid(8, 4), QByteArray("TOC "));
        QImageReader reader(path);
        const QImage img = reader.read();
        QVERIFY2(!img.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(img.width(), img.height());
    }

    // Sources: JPEG fully opaque, a wide picture stretched to the square, a small one
    // enlarged, an animated GIF by its first frame, and the DPI stored in the entries.
    void sources()
    {
        const QString jpgIco = out(QStringLiteral(".ico"));
        QVERIFY(image2icon(fx["jpg"], jpgIco, options(48, QStringLiteral(".ico"))));
        QImageReader r1(jpgIco);
        do {
            // One fixed format with alpha, whatever the reader returns, so that the pixel check
            // below treats every entry alike.
            const QImage img = r1.read().convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    QCOMPARE(qAlpha(img.pixel(x, y)), 255);
        } while (r1.jumpToNextImage());

        const QString wideIco = out(QStringLiteral(".ico"));
        QVERIFY(image2icon(fx["wide"], wideIco, options(64, QStringLiteral(".ico"), 300)));
        QImageReader r2(wideIco);
        // Counted from 0, index 3 is the 64 entry of 16, 32, 48, 64; this relies on the entries
        // being stored smallest first.
        r2.jumpToImage(3);
        const QImage wide = r2.read();
        QCOMPARE(wide.size(), QSize(64, 64));
        // The blue block covered the left half of the top half: stretched, it still does.
        QCOMPARE(QColor(wide.pixel(5, 5)), QColor(0, 0, 255));
        // Pixel 58 of 64 maps back to about x 366, y 91 in the 400x100 source, well outside the
        // blue block, so the background colour is expected.
        QCOMPARE(QColor(wide.pixel(58, 58)), QColor(200, 80, 20));
        // 300 dpi reaches the PNG entries as their resolution.
        QCOMPARE(qRound(wide.dotsPerMeterX() * 0.0254), 300);

        const QString smallIcns = out(QStringLiteral(".icns"));
        QVERIFY(image2icon(fx["small"], smallIcns, options(32, QStringLiteral(".icns"))));
        QString raw;
        QVERIFY(icnsEntries(smallIcns, &raw).contains(QStringLiteral("ic10:1024")));

        const QString gifIco = out(QStringLiteral(".ico"));
        QVERIFY(image2icon(fx["gif"], gifIco, options(32, QStringLiteral(".ico"))));
        QImageReader r3(gifIco);
        // Pixel (8, 8) lies in the middle of the 16x16 entry, away from the edges; red means the
        // first frame was used.
        QCOMPARE(QColor(r3.read().pixel(8, 8)), QColor(255, 0, 0));
    }

    void optionText()
    {
        // The text lists sizes, dpi, outExt, whereas a QVariantMap iterates its keys
        // alphabetically with dpi first, so walking the map would give the wrong order.
        QCOMPARE(iconOptionText(options(32, QStringLiteral(".ico"))),
                 QStringLiteral("{'sizes': [(16, 16), (32, 32)], 'dpi': '96', 'outExt': '.ico'}"));
    }

    // Failures: false, one log line, no file.
    void failures_data()
    {
        // The input is a key of fx. "gone" has no entry there, so the test falls back to a path in
        // the temporary folder where no such file exists.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QVariantMap>("option");
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("logged");
        QTest::newRow("empty DPI") << "png" << options(32, QStringLiteral(".ico"), QString()) << "" << true;
        QTest::newRow("DPI not a number") << "png" << options(32, QStringLiteral(".icns"), QStringLiteral("9x")) << "" << true;
        QTest::newRow("no sizes") << "png" << options(8, QStringLiteral(".ico")) << "" << true;
        QTest::newRow("damaged image") << "bad" << options(32, QStringLiteral(".ico")) << "" << true;
        QTest::newRow("missing image") << "gone" << options(32, QStringLiteral(".ico")) << "" << true;
        QTest::newRow("folder missing") << "png" << options(32, QStringLiteral(".ico")) << "nowhere" << true;
        QTest::newRow("name taken") << "png" << options(32, QStringLiteral(".ico")) << "taken" << true;
        // The one case without a log line: an extension other than .ico and .icns returns false
        // silently.
        QTest::newRow("other format writes nothing") << "png" << options(32, QStringLiteral(".png")) << "" << false;
    }
    void failures()
    {
        QFETCH(QString, input);
        QFETCH(QVariantMap, option);
        QFETCH(QString, where);
        QFETCH(bool, logged);
        QString path = out(option.value(QStringLiteral("outExt")).toString());
        const QString dir = QFileInfo(path).absolutePath();
        // Only the target moves into the missing subfolder; dir still names the existing parent,
        // which is listed at the end.
        if (where == QLatin1String("nowhere"))
            path = dir + QStringLiteral("/nowhere/icon.ico");
        if (where == QLatin1String("taken")) {
            // The inner scope closes the file, so its content is on disk before the conversion
            // starts.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me");
        }
        // Created after the setup and right before the conversion, so that the errors counted are
        // those of this call.
        testenv::LogTail log;
        const bool ok = image2icon(fx.value(input, tmp.filePath(input)), path, option);
        QVERIFY(!ok);   // also when the name is taken: the file there is not ours
        const QStringList errors = testenv::LogTail::errors(log.lines());
        QCOMPARE(errors.size(), logged ? 1 : 0);
        if (logged)
            QVERIFY2(errors.first().startsWith(QStringLiteral("Convert image to icon: ")), qPrintable(errors.first()));
        // Hidden files are listed too, so a temporary file left behind under a dotted name would
        // also fail the test.
        const QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        if (where == QLatin1String("taken")) {
            QCOMPARE(left.size(), 1);
            // The existing file must survive with its content intact, neither overwritten nor
            // removed as part of cleaning up after the failure.
            QCOMPARE(readAll(path), QByteArray("keep me"));
        } else {
            QCOMPARE(left, QStringList());
        }
    }
};

QTEST_GUILESS_MAIN(TestIcons)
#include "tst_icons.moc"
