// Images to PDF: pages per frame at one point per pixel, JPEG bytes embedded unchanged, other
// images lossless with transparency as a soft mask, the document information, failures that
// leave nothing; every document checked by qpdf, pdfinfo and pdfimages.
#include "childcost.h"
#include "imagedocs.h"
#include "testenv.h"

#include "modules/core/log.h"
#include "modules/images/imagePdf.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace imagedocs;

namespace {

// One row of the table printed by "pdfimages -list"; a soft mask has a row of its own, with the
// same page number as its picture.
struct PdfImage {
    int page = 0;
    QString type;   // image, smask
    int width = 0, height = 0;
    QString color;  // gray, rgb, cmyk, index
    int bpc = 0;
    QString enc;    // jpeg, image
    // The PDF object number, which contentKept hands to qpdf to read the stream of a single
    // picture.
    int object = 0;
};

QList<PdfImage> pdfImages(const QString &pdf)
{
    QList<PdfImage> out;
    const Run r = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    // Columns are found by position after runs of spaces are squeezed: 0 page, 2 type, 3 width, 4
    // height, 5 colour, 7 bits per component, 8 encoding, 10 object number.
    for (const QString &line : r.output.split(QLatin1Char('\n'))) {
        const QStringList f = line.simplified().split(QLatin1Char(' '));
        // Page numbers start at 1, so a first field that converts to 0 marks the heading, the rule
        // of dashes or an empty line.
        if (f.size() < 10 || !f[0].toInt())
            continue;
        out << PdfImage{f[0].toInt(), f[2], f[3].toInt(), f[4].toInt(), f[5], f[7].toInt(), f[8], f[10].toInt()};
    }
    return out;
}

// "WxH" of every page, from pdfinfo.
QStringList pageSizes(const QString &pdf)
{
    // pdfinfo prints a size line for each page only when given a range, so a first run finds the
    // page count and the second asks for pages 1 to that count.
    const QString pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                              .match(run(QStringLiteral("pdfinfo"), {pdf}).output).captured(1);
    const Run r = run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), pages, pdf});
    QStringList out;
    // With the multiline option ^ matches at the start of each line, not just of the whole output.
    // "Page    1 size: 50 x 70 pts" gives "50x70"; the numbers stay text, so a fractional size
    // would show up as a mismatch.
    const QRegularExpression re(QStringLiteral("^Page\\s+\\d+ size:\\s+([\\d.]+) x ([\\d.]+) pts"), QRegularExpression::MultilineOption);
    auto it = re.globalMatch(r.output);
    while (it.hasNext()) {
        const auto m = it.next();
        out << m.captured(1) + QLatin1Char('x') + m.captured(2);
    }
    return out;
}

}  // namespace

class TestImagePdf : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Short fixture key to full path, filled in initTestCase and only read by the tests.
    QMap<QString, QString> fx;
    int docs = 0;

    // Turns the keys of a data row into paths. A key that is not a fixture becomes a file name in
    // the temporary folder; since nothing creates "missing.png" there, that row gets a path to an
    // absent file.
    QStringList paths(const QStringList &keys) const
    {
        QStringList out;
        for (const QString &k : keys)
            out << (fx.contains(k) ? fx.value(k) : tmp.filePath(k));
        return out;
    }
    // Makes a new numbered folder (out1, out2 and so on) and returns a path in it without creating
    // the file. Tests that list the folder afterwards rely on it holding nothing from another
    // conversion.
    QString freshOut()
    {
        const QString dir = tmp.filePath(QStringLiteral("out%1").arg(++docs));
        QDir().mkpath(dir);
        return dir + QStringLiteral("/Images-to-pdf.pdf");
    }
    // A failing QVERIFY2 marks the running test as failed but returns only from this helper, so
    // the calling test still goes on to its next line.
    static void checkValid(const QString &pdf)
    {
        const Run r = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        QVERIFY2(r.output.contains(QStringLiteral("No syntax or stream encoding errors found")), qPrintable(r.output));
    }

private Q_SLOTS:
    // Builds the fixtures once, before the first test. The order matters: A, B and C come first
    // because the later files are converted, cut or spoilt from them.
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // Setting KEEP_TEST_FILES to any non-empty value leaves the folder on disk for inspection
        // after the run.
        tmp.setAutoRemove(qEnvironmentVariableIsEmpty("KEEP_TEST_FILES"));
        testenv::startLog(tmp.filePath(QStringLiteral("log")));
        const QString in = tmp.filePath(QStringLiteral("in"));
        QDir().mkpath(in);
        // Registers the path under its key and returns it, so a file can be named and written in
        // one expression. A fixture written without it would be taken by paths() for a missing
        // file.
        auto at = [&](const QString &key, const QString &name) { return fx[key] = in + QLatin1Char('/') + name; };
        QVERIFY(makeImage(at("A", "a 800x600.jpg"), QSize(800, 600), "JPG"));
        QVERIFY(makeImage(at("B", "b.png"), QSize(300, 900), "PNG", QColor(20, 160, 40)));
        QVERIFY(makeImage(at("C", "c.png"), QSize(50, 70), "PNG", QColor(90, 90, 200)));
        QVERIFY(makeImage(at("rgba", "alpha.png"), QSize(64, 48), "PNG", QColor(250, 10, 10), true));
        QVERIFY(makeImage(at("bmp", "picture.bmp"), QSize(33, 17), "BMP"));
        QVERIFY(magick({fx["A"], QStringLiteral("-colorspace"), QStringLiteral("Gray"), at("grayjpg", "gray.jpg")}));
        QVERIFY(magick({fx["A"], QStringLiteral("-colorspace"), QStringLiteral("CMYK"), at("cmyk", "cmyk.jpg")}));
        QVERIFY(magick({fx["B"], QStringLiteral("-colors"), QStringLiteral("16"), QStringLiteral("PNG8:") + at("palette", "palette.png")}));
        QVERIFY(magick({fx["B"], QStringLiteral("-depth"), QStringLiteral("16"), QStringLiteral("PNG48:") + at("png16", "deep.png")}));
        QVERIFY(magick({fx["C"], QStringLiteral("-interlace"), QStringLiteral("PNG"), at("interlaced", "interlaced.png")}));
        QVERIFY(magick({fx["C"], at("webp", "c.webp")}));
        // Three one-colour canvases written to one GIF become its three frames, which the "every
        // frame a page" row expects as three pages.
        QVERIFY(magick({QStringLiteral("-size"), QStringLiteral("40x30"), QStringLiteral("xc:red"),
                        QStringLiteral("xc:green"), QStringLiteral("xc:blue"), at("gif3", "three.gif")}));
        // Plain text under a .jpg name, so the extension promises a picture that the content does
        // not hold. The QFile objects left open here flush and close when the function ends,
        // before a test reads the files.
        QFile text(at("text", "notes.jpg"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("just words, no picture\n");
        QFile bad(at("damaged", "damaged.png"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // The first 200 bytes still hold the PNG signature (8 bytes) and the whole IHDR chunk (25
        // bytes), but the file stops short of its end.
        bad.write(readAll(fx["B"]).left(200));
        // A JPEG cut short after its header, and a PNG whose pixel data is spoilt while its
        // chunks still stand: both have headers that read well.
        QFile cut(at("cutjpeg", "cut.jpg"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(readAll(fx["A"]).left(readAll(fx["A"]).size() / 2));
        cut.close();
        QByteArray png = readAll(fx["B"]);
        // Finds the type field of the first data chunk. The check after it makes sure that the 40
        // bytes changed below, at offsets 100 to 139 from that field, lie inside the file.
        const qsizetype idat = png.indexOf("IDAT");
        QVERIFY(idat > 0 && png.size() > idat + 200);
        // XOR with a non-zero value changes every byte it touches and leaves the length alone, so
        // chunk lengths and positions still agree while the compressed data does not.
        for (qsizetype i = idat + 100; i < idat + 140; ++i)
            png[i] = char(png[i] ^ 0x5A);
        QFile spoilt(at("spoiltpng", "spoilt.png"));
        QVERIFY(spoilt.open(QIODevice::WriteOnly));
        spoilt.write(png);
    }

    // Pages, their sizes in points, and how each picture is stored.
    void pages_data()
    {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QStringList>("sizes");
        QTest::addColumn<QStringList>("images");   // "page:type:color:bpc:enc"

        // The inputs are neither in alphabetical order nor in order of creation, so pages that
        // were sorted instead of following the list would fail.
        QTest::newRow("order C, A, B")
            << QStringList{"C", "A", "B"} << QStringList{"50x70", "800x600", "300x900"}
            << QStringList{"1:image:rgb:8:image", "2:image:rgb:8:jpeg", "3:image:rgb:8:image"};
        QTest::newRow("one image") << QStringList{"A"} << QStringList{"800x600"} << QStringList{"1:image:rgb:8:jpeg"};
        // One input gives two entries on page 1: the colours, then the grey soft mask.
        QTest::newRow("transparency as soft mask")
            << QStringList{"rgba"} << QStringList{"64x48"} << QStringList{"1:image:rgb:8:image", "1:smask:gray:8:image"};
        // The same JPEG stands before and after the GIF, so a repeated input must give its own
        // page each time, and the GIF's frames must stay together between them: 1 + 3 + 1 = 5
        // pages.
        QTest::newRow("every frame a page")
            << QStringList{"A", "gif3", "A"} << QStringList{"800x600", "40x30", "40x30", "40x30", "800x600"}
            << QStringList{"1:image:rgb:8:jpeg", "2:image:rgb:8:image", "3:image:rgb:8:image", "4:image:rgb:8:image", "5:image:rgb:8:jpeg"};
        QTest::newRow("grey and CMYK JPEG")
            << QStringList{"grayjpg", "cmyk"} << QStringList{"800x600", "800x600"}
            << QStringList{"1:image:gray:8:jpeg", "2:image:cmyk:8:jpeg"};
        // Each storage form is to be kept: the palette stays indexed, and 16-bit samples are not
        // cut down to 8.
        QTest::newRow("palette, 16-bit and interlaced PNG")
            << QStringList{"palette", "png16", "interlaced"} << QStringList{"300x900", "300x900", "50x70"}
            << QStringList{"1:image:index:8:image", "2:image:rgb:16:image", "3:image:rgb:8:image"};
        QTest::newRow("WebP and BMP")
            << QStringList{"webp", "bmp"} << QStringList{"50x70", "33x17"}
            << QStringList{"1:image:rgb:8:image", "2:image:rgb:8:image"};
    }
    void pages()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, sizes);
        QFETCH(QStringList, images);
        const QString out = freshOut();
        QVERIFY(imageToPDF(paths(inputs), out));
        checkValid(out);
        QCOMPARE(pageSizes(out), sizes);
        QStringList got;
        // Builds the same text as the data rows: an RGB JPEG on page 2 becomes
        // "2:image:rgb:8:jpeg". The whole lists are compared, so an extra, missing or reordered
        // picture fails too.
        for (const PdfImage &i : pdfImages(out))
            got << QStringLiteral("%1:%2:%3:%4:%5").arg(i.page).arg(i.type, i.color).arg(i.bpc).arg(i.enc);
        QCOMPARE(got, images);
        // Nothing but the document in its folder.
        QCOMPARE(QDir(QFileInfo(out).absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(out).fileName()});
    }

    // JPEG data goes in byte for byte; other pictures come back with the same pixels.
    void contentKept()
    {
        const QString out = freshOut();
        // The order of the inputs fixes the numbers of the extracted files: 000 is A, 001 is B,
        // 002 and 003 are the colours and mask of rgba, 004 is the palette picture and 005 the
        // 16-bit one.
        QVERIFY(imageToPDF(paths({"A", "B", "rgba", "palette", "png16"}), out));
        const QString dir = tmp.filePath(QStringLiteral("extract"));
        QDir().mkpath(dir);
        // With -all pdfimages writes a JPEG stream out as it stands instead of decoding it, which
        // is what makes the byte comparison on the next line meaningful.
        QCOMPARE(run(QStringLiteral("pdfimages"), {QStringLiteral("-all"), out, dir + QStringLiteral("/x")}).exitCode, 0);
        QCOMPARE(readAll(dir + QStringLiteral("/x-000.jpg")), readAll(fx["A"]));
        // ImageMagick counts the differing pixels.
        auto samePixels = [](const QString &a, const QString &b) {
            // AE is the absolute error count, and null: throws away the difference picture that
            // compare would otherwise write.
            const Run r = run(QStringLiteral("compare-im6.q16"), {QStringLiteral("-metric"), QStringLiteral("AE"), a, b, QStringLiteral("null:")});
            return r.exitCode == 0 && r.output.trimmed() == QLatin1String("0");
        };
        QVERIFY(samePixels(dir + QStringLiteral("/x-001.png"), fx["B"]));
        // The soft mask holds the alpha channel; the colour plane the colours.
        const QImage src(fx["rgba"]);
        const QImage colour(dir + QStringLiteral("/x-002.png"));
        const QImage mask(dir + QStringLiteral("/x-003.png"));
        QCOMPARE(colour.size(), src.size());
        QCOMPARE(mask.size(), src.size());
        for (const QPoint p : {QPoint(1, 1), QPoint(60, 40), QPoint(10, 40)}) {
            // A grey pixel has equal red, green and blue, so qGray returns that value unchanged
            // and it can be compared directly with the alpha of the source.
            QCOMPARE(qGray(mask.pixel(p)), qAlpha(src.pixel(p)));
            // Colours are compared only where the source is fully opaque. The 0xFFFFFF mask drops
            // the alpha byte, which the extracted colour plane does not share with the source.
            if (qAlpha(src.pixel(p)) == 255)
                QCOMPARE(colour.pixel(p) & 0xFFFFFF, src.pixel(p) & 0xFFFFFF);
        }
        QVERIFY(samePixels(dir + QStringLiteral("/x-004.png"), fx["palette"]));
        // pdfimages exports 16-bit pictures wrongly: the stream as qpdf decodes it holds the
        // same 16-bit samples as the source.
        const QList<PdfImage> list = pdfImages(out);
        // Five inputs plus one soft mask make six entries. The check also guards list[5] below,
        // the 16-bit picture.
        QCOMPARE(list.size(), 6);
        // QProcess is used directly because the samples are binary and must stay a QByteArray,
        // whereas the output of run() is handled as text. Both programs are started before either
        // is waited for.
        QProcess decoded, source;
        decoded.start(QStringLiteral("qpdf"), {QStringLiteral("--show-object=%1").arg(list[5].object), QStringLiteral("--filtered-stream-data"), out});
        // Raw RGB without a header, most significant byte first, because that is how PDF stores
        // 16-bit samples; the other byte order would make equal pictures differ.
        source.start(QStringLiteral("convert-im6.q16"), {fx["png16"], QStringLiteral("-depth"), QStringLiteral("16"), QStringLiteral("-endian"), QStringLiteral("MSB"), QStringLiteral("rgb:-")});
        QVERIFY(decoded.waitForFinished(60000) && source.waitForFinished(60000));
        const QByteArray samples = decoded.readAllStandardOutput();
        // 300 x 900 pixels with three channels of two bytes each: 1,620,000 bytes.
        QCOMPARE(samples.size(), 300 * 900 * 6);
        QVERIFY(samples == source.readAllStandardOutput());
    }

    // A photo's orientation tag turns its page: the page has the upright size and shows the
    // picture upright, while the JPEG bytes go in unchanged.
    void orientation_data()
    {
        QTest::addColumn<int>("tag");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("corner");   // where the stored top-left quarter shows
        QTest::newRow("1 as stored") << 1 << "80x40" << "top-left";
        QTest::newRow("2 mirrored") << 2 << "80x40" << "top-right";
        QTest::newRow("3 upside down") << 3 << "80x40" << "bottom-right";
        QTest::newRow("4 flipped") << 4 << "80x40" << "bottom-left";
        // Tags 5 to 8 exchange the sides, so the stored 80x40 picture needs a 40x80 page. Tag 6,
        // for example, is a quarter turn clockwise, which carries the stored top-left corner to
        // the top right.
        QTest::newRow("5 transposed") << 5 << "40x80" << "top-left";
        QTest::newRow("6 on its side") << 6 << "40x80" << "top-right";
        QTest::newRow("7 transversed") << 7 << "40x80" << "bottom-right";
        QTest::newRow("8 on its other side") << 8 << "40x80" << "bottom-left";
    }
    void orientation()
    {
        QFETCH(int, tag);
        QFETCH(QString, size);
        QFETCH(QString, corner);
        const QString photo = tmp.filePath(QStringLiteral("in/turned%1.jpg").arg(tag));
        QVERIFY(makeImage(photo, QSize(80, 40), "JPG"));
        // -n lets the tag be given as a number instead of its description, and -overwrite_original
        // avoids a backup copy. The tag must be written before the conversion, as the embedded
        // bytes are later compared with this tagged file.
        QCOMPARE(run(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-n"),
                                                  QStringLiteral("-Orientation=%1").arg(tag), photo}).exitCode, 0);
        const QString out = freshOut();
        QVERIFY(imageToPDF({photo}, out));
        checkValid(out);
        QCOMPARE(pageSizes(out), QStringList{size});
        const QString dir = QFileInfo(out).absolutePath();
        QCOMPARE(run(QStringLiteral("pdfimages"), {QStringLiteral("-all"), out, dir + QStringLiteral("/x")}).exitCode, 0);
        QCOMPARE(readAll(dir + QStringLiteral("/x-000.jpg")), readAll(photo));
        // At 72 dots per inch one point becomes one pixel, so the rendered picture must measure
        // exactly the page size. -singlefile leaves the page number out of the name, giving
        // page.png.
        QCOMPARE(run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-singlefile"),
                                                  QStringLiteral("-png"), out, dir + QStringLiteral("/page")}).exitCode, 0);
        const QImage page(dir + QStringLiteral("/page.png"));
        QCOMPARE(QStringLiteral("%1x%2").arg(page.width()).arg(page.height()), size);
        // Takes fractions of the page's width and height; the parameter fx hides the fixture map
        // of the same name here. On an 80x40 page 0.25 and 0.75 give x = 20 or 60 and y = 10 or
        // 30, the middles of the quarters, away from their blurred edges.
        auto blueAt = [&](double fx, double fy) {
            const QColor c = page.pixelColor(int(page.width() * fx), int(page.height() * fy));
            // Thresholds instead of an exact colour, since JPEG compression shifts the values
            // slightly.
            return c.blue() > 150 && c.red() < 100;
        };
        const QMap<QString, bool> seen = {{"top-left", blueAt(0.25, 0.25)}, {"top-right", blueAt(0.75, 0.25)},
                                          {"bottom-left", blueAt(0.25, 0.75)}, {"bottom-right", blueAt(0.75, 0.75)}};
        // All four quarters are checked: the expected one must be blue and the other three must
        // not be, so a picture that is blue all over cannot pass.
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            QVERIFY2(it.value() == (it.key() == corner), qPrintable(it.key()));
    }

    // Title and UTC dates, nothing else in the document information.
    void information()
    {
        // Only the folder of the fresh path is used; the document gets another name, with spaces
        // and a number, to show that the title follows the file name without its extension.
        const QString dir = QFileInfo(freshOut()).absolutePath();
        const QString out = dir + QStringLiteral("/Images-to-pdf - 1.pdf");
        // The date in the document has whole seconds only: a file made at 12:00:05.9 carries
        // 12:00:05, which would seem earlier than the start without this allowance.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
        QVERIFY(imageToPDF(paths({"A"}), out));
        const Run r = run(QStringLiteral("qpdf"), {QStringLiteral("--show-object=trailer"), out});
        // The trailer only refers to the information dictionary: "/Info 5 0 R" yields object
        // number 5, which the next qpdf call prints.
        const QRegularExpression infoRef(QStringLiteral("/Info (\\d+) 0 R"));
        const auto m = infoRef.match(r.output);
        QVERIFY2(m.hasMatch(), qPrintable(r.output));
        const QString info = run(QStringLiteral("qpdf"), {QStringLiteral("--show-object=") + m.captured(1), out}).output;
        // Collects every name followed by a space, which here means the dictionary's keys.
        // Comparing the sorted list with exactly three names makes any further entry, such as a
        // producer, fail the test.
        const QRegularExpression keys(QStringLiteral("/([A-Za-z]+) "));
        QStringList names;
        auto it = keys.globalMatch(info);
        while (it.hasNext())
            names << it.next().captured(1);
        names.sort();
        QCOMPARE(names, (QStringList{"CreationDate", "ModDate", "Title"}));
        QVERIFY2(info.contains(QStringLiteral("/Title (Images-to-pdf - 1)")), qPrintable(info));
        const QRegularExpression date(QStringLiteral("/CreationDate \\(D:(\\d{14})Z\\)"));
        const auto d = date.match(info);
        QVERIFY2(d.hasMatch(), qPrintable(info));
        // The parsed value counts as local time at first. setTimeZone keeps the clock reading and
        // relabels it as UTC; without that the comparison would be off by the machine's offset
        // from UTC.
        QDateTime when = QDateTime::fromString(d.captured(1), QStringLiteral("yyyyMMddHHmmss"));
        when.setTimeZone(QTimeZone::utc());
        QVERIFY(when >= before && when <= QDateTime::currentDateTimeUtc().addSecs(2));
        checkValid(out);
    }

    // One bad input, or a place that cannot take the document: no document, one log line.
    void failures_data()
    {
        QTest::addColumn<QStringList>("inputs");
        // Empty for the usual fresh folder, "nowhere" for a path whose folder does not exist,
        // "taken" for a path where a file already stands.
        QTest::addColumn<QString>("where");
        // The bad picture sits between two good ones, so the failure comes when a valid page has
        // already been asked for, and that page must not survive in a partial document.
        QTest::newRow("damaged image among others") << QStringList{"A", "damaged", "B"} << "";
        QTest::newRow("JPEG cut short") << QStringList{"A", "cutjpeg"} << "";
        QTest::newRow("PNG data spoilt") << QStringList{"spoiltpng", "A"} << "";
        QTest::newRow("missing image") << QStringList{"A", "missing.png"} << "";
        QTest::newRow("not an image") << QStringList{"A", "text"} << "";
        QTest::newRow("no image") << QStringList{} << "";
        QTest::newRow("folder missing") << QStringList{"A"} << "nowhere";
        QTest::newRow("name taken") << QStringList{"A"} << "taken";
    }
    void failures()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QString, where);
        QString out = freshOut();
        const QString dir = QFileInfo(out).absolutePath();
        if (where == QLatin1String("nowhere"))
            out = dir + QStringLiteral("/nowhere/x.pdf");
        if (where == QLatin1String("taken")) {
            // The file object lives only in this block, so its text is flushed and the file closed
            // before the conversion meets it.
            QFile f(out);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me");
        }
        // Set up before the conversion and read after it, so that the single error expected below
        // is the one from this call.
        testenv::LogTail log;
        QVERIFY(!imageToPDF(paths(inputs), out));
        const QStringList errors = testenv::LogTail::errors(log.lines());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Images to PDF: ")), qPrintable(errors.first()));
        // Hidden files are listed too, so a temporary file left under a dotted name would also
        // fail the test.
        const QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        if (where == QLatin1String("taken")) {
            QCOMPARE(left, QStringList{QStringLiteral("Images-to-pdf.pdf")});
            // An existing file must be neither replaced nor removed in the clean-up after a
            // failure.
            QCOMPARE(readAll(out), QByteArray("keep me"));
        } else {
            QCOMPARE(left, QStringList());
        }
    }

    // A picture whose header declares more than the pixel bound is refused from the header,
    // before anything is decoded: a few bytes of WebP declaring 16383 x 16383 pixels took seconds
    // and gigabytes to decode, and so did a later page of a TIFF whose first page is small.
    // Measured in a child, whose peak memory is its own.
    void declaredSizePastTheBound_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("WebP") << "vast.webp" << childcost::webpDeclaring(16383, 16383);
        QTest::newRow("TIFF's second page") << "vast.tif" << childcost::tiffWithLaterPage(16383, 16383);
    }
    void declaredSizePastTheBound()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        // Keeps the input itself tiny, so any large cost can only come from the declared size:
        // 16383 x 16383 is 268,402,689 pixels, about 1 GB at four bytes each.
        QVERIFY(bytes.size() < 16 * 1024);
        const QString out = freshOut();
        // The result is a description of what went wrong, and an empty one means that the picture
        // was refused as required.
        const QString why = childcost::vastPictureRefused(QStringLiteral("pdf"), tmp.filePath(name),
                                                          tmp.filePath(QStringLiteral("log")), out, bytes);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(QDir(QFileInfo(out).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

// Run as a child by a test (childcost.h): Images to PDF of one picture, logging into the test's log.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The arguments after --child and pdf are the log file, the picture and the document to write.
    // This branch must come before QTest::qExec, which would otherwise try to read them as its own
    // options.
    if (argc == 6 && qstrcmp(argv[1], "--child") == 0 && qstrcmp(argv[2], "pdf") == 0) {
        testenv::startLog(QFile::decodeName(argv[3]));
        // The exit code carries the result to the parent: 0 if a document was written, 1 if the
        // picture was refused.
        return imageToPDF({QFile::decodeName(argv[4])}, QFile::decodeName(argv[5])) ? 0 : 1;
    }
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestImagePdf tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_imagepdf.moc"
