// The image back end on pictures made here, its results checked by ImageMagick's identify.

#include "childcost.h"
#include "imagefixtures.h"
#include "modules/images/imageIO.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace imgtest;

// Hands the image functions pictures written by Qt, made by the magick program or typed in as
// bytes, and checks the decoded image, or the file that was saved, against known sizes, formats
// and pixels. identify acts as a second reader, so an error shared by the saving and opening code
// would still show. The tests share one temporary folder that is not emptied between them; each
// keeps to its own file names or subfolder, because imgSave refuses a name that is taken. Refusals
// arrive as ImgError exceptions.
class TestImageIO : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QString path(const QString &name) const { return tmp.filePath(name); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void sniff_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("make");   // how the fixture is made
        QTest::addColumn<QString>("format");
        // The bytes decide, not the name: a PNG called .jpg has to be reported as PNG.
        QTest::newRow("png named jpg") << "png.jpg" << "qt:PNG" << "PNG";
        QTest::newRow("jpeg") << "a.jpeg" << "qt:JPEG" << "JPEG";
        QTest::newRow("bmp") << "a.bmp" << "qt:BMP" << "BMP";
        // The file is called just "webp", so there is no suffix to go by.
        QTest::newRow("webp no extension") << "webp" << "magick:webp" << "WEBP";
        QTest::newRow("gif") << "a.gif" << "magick:gif" << "GIF";
        QTest::newRow("tiff") << "a.tif" << "magick:tiff" << "TIFF";
        QTest::newRow("heic") << "a.heic" << "magick:heic" << "HEIF";
        QTest::newRow("ico") << "a.ico" << "magick:ico" << "ICO";
        QTest::newRow("svg") << "a.svg" << "svg" << "SVG";
        // An empty format name stands for content that is not recognised.
        QTest::newRow("text") << "a.txt" << "text" << "";
    }
    // Makes the file as the row asks, then checks three things that have to agree: the sniffed
    // format, the format of the opened image and its size.
    void sniff()
    {
        QFETCH(QString, name);
        QFETCH(QString, make);
        QFETCH(QString, format);
        const QString p = path("sniff/" + name);
        QDir().mkpath(path("sniff"));
        if (make.startsWith("qt:")) {
            QVERIFY(!save(picture(40, 30), p, make.mid(3).toLatin1()).isEmpty());
        } else if (make.startsWith("magick:")) {
            const QString src = save(picture(40, 30), path("sniff/src.png"), "PNG");
            // The prefix, as in "webp:<path>", makes magick write that format whatever the file is
            // called; without it the row with no extension could not be made.
            QVERIFY(magick({src, make.mid(7) + ":" + p}));
        } else {
            // The file object ends with this block, which flushes the bytes to disk before they
            // are sniffed.
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(make == "svg" ? "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"80\">"
                                    "<rect width=\"60\" height=\"40\" fill=\"red\"/></svg>"
                                  : "hello, not a picture");
        }
        QCOMPARE(imgFormatName(imgSniffFormat(p)), format);
        if (format.isEmpty()) {
            // Opening unknown content has to throw and not return an empty image. The test stops
            // here because there is no image to measure.
            QVERIFY_THROWS_EXCEPTION(ImgError, imgOpen(p));
            return;
        }
        const ImgImage img = imgOpen(p);
        QCOMPARE(img.format(), imgSniffFormat(p));
        // The drawing is opened at the size its root element declares, 120 x 80, while the other
        // fixtures are all 40 x 30.
        QCOMPARE(QSize(img.width(), img.height()), format == "SVG" ? QSize(120, 80) : QSize(40, 30));
    }

    // A cover the user chooses: JPEG, PNG or WebP by its bytes, or refused with the file named;
    // a FIFO is refused at once rather than waited on.
    void coverFormat_data()
    {
        QTest::addColumn<QString>("make");
        QTest::addColumn<QString>("expected");   // the format, or the refusal after the path
        // coverFormat gives each fixture a .gif name, so no row can pass by its suffix.
        QTest::newRow("png named gif") << "qt:PNG" << "PNG";
        QTest::newRow("jpeg") << "qt:JPEG" << "JPEG";
        QTest::newRow("webp") << "magick:webp" << "WEBP";
        QTest::newRow("gif") << "magick:gif" << " is not a JPEG, PNG or WebP picture";
        QTest::newRow("tiff") << "magick:tiff" << " is not a JPEG, PNG or WebP picture";
        QTest::newRow("drawing") << "svg" << " is not a JPEG, PNG or WebP picture";
        QTest::newRow("empty") << "empty" << " is not a JPEG, PNG or WebP picture";
        QTest::newRow("fifo") << "fifo" << " is not a regular file";
    }
    // A single expected column serves both outcomes: a format name when the call returns, or the
    // end of the message when it throws.
    void coverFormat()
    {
        QFETCH(QString, make);
        QFETCH(QString, expected);
        QDir().mkpath(path("covers"));
        // The row's tag becomes the file name, for example "png-named-gif.gif", which keeps the
        // rows' files apart in the shared folder.
        const QString p = path("covers/" + QString(QTest::currentDataTag()).replace(' ', '-') + ".gif");
        if (make.startsWith("qt:")) {
            QVERIFY(!save(picture(40, 30), p, make.mid(3).toLatin1()).isEmpty());
        } else if (make.startsWith("magick:")) {
            const QString src = save(picture(40, 30), path("covers/src.png"), "PNG");
            QVERIFY(magick({src, make.mid(7) + ":" + p}));
        } else if (make == "fifo") {
            // Opening a FIFO for reading blocks until something writes to it, and nothing does
            // here. The file's type therefore has to be checked before it is opened, or this row
            // would hang.
            QVERIFY(::mkfifo(QFile::encodeName(p).constData(), 0600) == 0);
        } else {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // For the row "empty" nothing is written, which leaves a file of zero bytes.
            if (make == "svg")
                f.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"/>");
        }
        try {
            // When a refusal was expected but the call returns, the format name is compared with
            // the refusal text and the row fails, so a missing exception is noticed.
            QCOMPARE(imgFormatName(imgCoverFormat(p)), expected);
        } catch (const ImgError &e) {
            // The message has to start with the full path, so the user can tell which file was
            // refused.
            QCOMPARE(QString::fromUtf8(e.what()), p + expected);
        }
    }

    void suffixes_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("format");
        // The leading dot is optional and case does not matter, as "png" and ".JPEG" show. ".txt"
        // maps to the unknown format, whose name is empty.
        for (const auto &[s, f] : QList<QPair<QString, QString>>{{".jpg", "JPEG"}, {".JPEG", "JPEG"}, {"png", "PNG"},
                                                                 {".webp", "WEBP"}, {".heic", "HEIF"}, {".tif", "TIFF"},
                                                                 {".tiff", "TIFF"}, {".ico", "ICO"}, {".icns", "ICNS"},
                                                                 {".bmp", "BMP"}, {".gif", "GIF"}, {".txt", ""}})
            QTest::newRow(qPrintable(s)) << s << f;
    }
    void suffixes()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, format);
        QCOMPARE(imgFormatName(imgFormatForSuffix(suffix)), format);
    }

    // An icon file holds several pictures, and opening it has to give the largest one with its
    // transparency.
    void iconGivesLargestEntry()
    {
        const QString src = save(picture(300, 300, true), path("icon-src.png"), "PNG");
        const QString ico = path("three.ico");
        // The largest size is asked for in the middle of the list, so that neither the first nor
        // the last size asked for is the right answer.
        QVERIFY(magick({src, "-define", "icon:auto-resize=16,256,32", ico}));
        // Makes sure the fixture really has three entries; with only one, the check below would
        // prove nothing.
        QCOMPARE(identify(ico).size(), 3);
        const ImgImage img = imgOpen(ico);
        QCOMPARE(QSize(img.width(), img.height()), QSize(256, 256));
        QCOMPARE(img.mode(), QString("RGBA"));
    }

    // Follows one fully transparent pixel through the two ways of losing alpha, and a grey image
    // through the widening to three channels.
    void modes()
    {
        QImage rgba = picture(8, 8, true);
        // Alpha is 0 but the colour below it is not white, so dropping the alpha and blending onto
        // white give different results: 10, 20, 30 against 255, 255, 255.
        rgba.setPixelColor(7, 7, QColor(10, 20, 30, 0));
        const ImgImage a = imgFromQImage(rgba);
        QCOMPARE(a.mode(), QString("RGBA"));
        // Dropped, not blended: the stored colour shows.
        const QImage dropped = imgToQImage(imgToRGB(a));
        QCOMPARE(dropped.format(), QImage::Format_RGB888);
        QCOMPARE(dropped.pixelColor(7, 7), QColor(10, 20, 30));
        // Blended onto white.
        const ImgImage flat = imgFlatten(a);
        QCOMPARE(flat.mode(), QString("RGB"));
        QCOMPARE(imgToQImage(flat).pixelColor(7, 7), QColor(255, 255, 255));
        // Grey into three channels.
        const ImgImage grey = imgFromQImage(picture(8, 8).convertToFormat(QImage::Format_Grayscale8));
        QCOMPARE(grey.mode(), QString("L"));
        QCOMPARE(imgToRGB(grey).mode(), QString("RGB"));
        QCOMPARE(imgToRGB(grey).bands(), 3);
    }

    void resizeExact_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::newRow("down") << QSize(400, 300) << QSize(160, 90);
        QTest::newRow("up") << QSize(40, 30) << QSize(333, 77);
        // The target has quite another shape than the source, so a resize that kept the
        // proportions would miss it.
        QTest::newRow("stretch") << QSize(100, 100) << QSize(301, 7);
        QTest::newRow("one pixel") << QSize(50, 40) << QSize(1, 1);
    }
    // Checks both ways to a given size, resizing an opened image and opening straight at the size;
    // each has to hit the width and height to the pixel.
    void resizeExact()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        const QString src = save(picture(from.width(), from.height()), path("resize-src.jpg"), "JPEG");
        const ImgImage r = imgResize(imgOpen(src), to.width(), to.height());
        QCOMPARE(QSize(r.width(), r.height()), to);
        const ImgImage fast = imgOpenResized(src, to.width(), to.height());
        QCOMPARE(QSize(fast.width(), fast.height()), to);
        const QString out = path(QStringLiteral("resized-%1x%2.png").arg(to.width()).arg(to.height()));
        // Writing the file and asking identify checks the pixels that were produced and not only
        // the size the image object reports.
        imgSave(fast, out, ImgFormat::PNG);
        QCOMPARE(identify(out), QStringList{QStringLiteral("PNG %1x%2").arg(to.width()).arg(to.height())});
        // imgSave does not replace files, so the name is freed for another row with the same
        // target size.
        QFile::remove(out);
    }

    // Covers sizes that make no sense, results that would be too large, and inputs above a limit
    // the caller sets.
    void refusedSizes()
    {
        const QString src = save(picture(64, 48), path("small.png"), "PNG");
        const ImgImage img = imgOpen(src);
        QVERIFY_THROWS_EXCEPTION(ImgError, imgResize(img, 0, 10));
        QVERIFY_THROWS_EXCEPTION(ImgError, imgResize(img, 10, -1));
        // Refused before any pixel is made: this would need 40 GB.
        QVERIFY_THROWS_EXCEPTION(ImgError, imgResize(img, 99999, 99999));
        QVERIFY_THROWS_EXCEPTION(ImgError, imgOpenResized(src, 99999, 99999));
        // An input above the cap is refused from its header.
        QVERIFY_THROWS_EXCEPTION(ImgError, imgOpen(src, {false, true, 64 * 48 - 1}));
        // The limit itself is allowed: 64 * 48 is 3072 pixels, so a cap of 3071 refuses the
        // picture and a cap of 3072 opens it.
        QCOMPARE(imgOpen(src, {false, true, 64 * 48}).width(), 64);
    }

    // The size a header declares, every frame together, is checked before any pixel is decoded,
    // whichever reader the format has: a few bytes that declare gigapixels cost nothing.
    void declaredSize_data()
    {
        QTest::addColumn<QString>("make");
        QTest::addColumn<qint64>("maxPixels");
        QTest::addColumn<bool>("refused");
        QTest::newRow("PNG at the bound") << "png" << qint64(64 * 48) << false;
        QTest::newRow("PNG past the bound") << "png" << qint64(64 * 48 - 1) << true;
        QTest::newRow("BMP past the bound") << "bmp" << qint64(64 * 48 - 1) << true;
        // Frames are added up: 40 * 30 * 3 = 3600 pixels pass a bound of 3600 and fail one of
        // 3599, although a single frame has only 1200.
        QTest::newRow("three frames at the bound") << "gif" << qint64(40 * 30 * 3) << false;
        QTest::newRow("three frames past the bound") << "gif" << qint64(40 * 30 * 3 - 1) << true;
        // 16383 * 16383 is 268,402,689 pixels, so this row also expects IMG_MAX_PIXELS to lie
        // below that number.
        QTest::newRow("WebP declaring 16383 x 16383") << "webp" << IMG_MAX_PIXELS << true;
        QTest::newRow("drawing declaring 20000 x 20000") << "svg" << IMG_MAX_PIXELS << true;
    }
    // Calls the size check by itself, without opening the image, and sorts the outcome by the text
    // of the exception.
    void declaredSize()
    {
        QFETCH(QString, make);
        QFETCH(qint64, maxPixels);
        QFETCH(bool, refused);
        const QString src = path("declared." + make);
        if (make == "png" || make == "bmp") {
            save(picture(64, 48), src, make.toUpper().toLatin1().constData());
        } else if (make == "gif") {
            // Three plain canvases written to one GIF become its three frames.
            QVERIFY(magick({"-size", "40x30", "xc:red", "xc:green", "xc:blue", src}));
        } else {
            QFile f(src);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Both files are tiny and only claim a huge size, so refusing them has to rest on the
            // declared numbers.
            f.write(make == "webp" ? childcost::webpDeclaring(16383, 16383)
                                   : QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20000\" height=\"20000\"/>"));
        }
        QString error;
        try {
            imgCheckDeclaredSize(src, maxPixels);
        } catch (const ImgError &e) {
            error = QString::fromUtf8(e.what());
        }
        // Looks for the message about the pixel limit and not for just some exception, so a file
        // refused as damaged does not pass for one refused by size.
        QCOMPARE(error.contains(QStringLiteral("pixels allowed")), refused);
        // A row that should be accepted must not fail for another reason either.
        QVERIFY2(refused || error.isEmpty(), qPrintable(error));
    }

    // Takes three frames through opening, resizing and saving, to a format that keeps frames and
    // to one that has none.
    void animationFrames()
    {
        QStringList frames;
        const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
        for (int i = 0; i < 3; ++i) {
            QImage f = picture(40, 30);
            // Each frame gets a colour of its own, so no two neighbours are alike and an encoder
            // has no reason to merge them.
            f.fill(colours[i]);
            frames << save(f, path(QStringLiteral("f%1.png").arg(i)), "PNG");
        }
        const QString gif = path("anim.gif");
        // The "!" makes magick use exactly 40x30 whatever the shape of the source.
        QVERIFY(magick(QStringList{"-delay", "20", "-loop", "0"} + frames + QStringList{"-resize", "40x30!", gif}));
        // Without the option only the first frame is read; the {true} below asks for all of them.
        QCOMPARE(imgOpen(gif).frames(), 1);
        const ImgImage all = imgOpen(gif, {true});
        QCOMPARE(all.frames(), 3);
        // The height is that of one frame, 30, and not the 90 of three frames stacked on each
        // other.
        QCOMPARE(all.height(), 30);
        const ImgImage small = imgResize(all, 20, 10);
        // The resize applies to each frame, so the count stays at three while the size changes.
        QCOMPARE(small.frames(), 3);
        const QString whole = path("whole.webp");
        imgSave(all, whole, ImgFormat::WEBP);
        QCOMPARE(identify(whole).size(), 3);
        QCOMPARE(identify(whole).first(), QString("WEBP 40x30"));
        const QString webp = path("anim.webp");
        imgSave(small, webp, ImgFormat::WEBP);
        QCOMPARE(identify(webp).size(), 3);
        QCOMPARE(identify(webp).first(), QString("WEBP 20x10"));
        // A format without frames gets the first one.
        const QString png = path("first.png");
        imgSave(small, png, ImgFormat::PNG);
        QCOMPARE(identify(png), QStringList{"PNG 20x10"});
    }

    // A save has to leave an existing file alone, leave nothing of its own behind when it fails,
    // and not make folders.
    void savePublishesWithoutReplacing()
    {
        QDir().mkpath(path("pub"));
        const ImgImage img = imgFromQImage(picture(30, 20));
        const QString target = path("pub/taken.jpg");
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("mine");
        // Closed first, so the four bytes are on disk before imgSave finds the name taken.
        f.close();
        QVERIFY_THROWS_EXCEPTION(ImgError, imgSave(img, target, ImgFormat::JPEG));
        QFile back(target);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), QByteArray("mine"));
        // A temporary file left by the refused save would show up in this listing.
        QCOMPARE(entries(path("pub")), QStringList{"taken.jpg"});
        // No folder: nothing made.
        QVERIFY_THROWS_EXCEPTION(ImgError, imgSave(img, path("nowhere/x.png"), ImgFormat::PNG));
        // A missing folder is an error for the caller; it is not made on the way.
        QVERIFY(!QFileInfo::exists(path("nowhere")));
    }

    void formatsWritten_data()
    {
        // The format travels through the table as an int and is cast back to ImgFormat in the
        // test.
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("identified");
        QTest::newRow("jpeg") << int(ImgFormat::JPEG) << "w.jpg" << "JPEG 48x32";
        QTest::newRow("png") << int(ImgFormat::PNG) << "w.png" << "PNG 48x32";
        QTest::newRow("webp") << int(ImgFormat::WEBP) << "w.webp" << "WEBP 48x32";
        QTest::newRow("heif") << int(ImgFormat::HEIF) << "w.heic" << "HEIC 48x32";
        QTest::newRow("gif") << int(ImgFormat::GIF) << "w.gif" << "GIF 48x32";
        QTest::newRow("tiff") << int(ImgFormat::TIFF) << "w.tiff" << "TIFF 48x32";
        // identify calls this variant BMP3, so that name is expected although imgSniffFormat just
        // says BMP.
        QTest::newRow("bmp") << int(ImgFormat::BMP) << "w.bmp" << "BMP3 48x32";
    }
    // Each file is checked three times: by identify, by sniffing it, and by opening it, encoding
    // it to memory and sniffing those bytes.
    void formatsWritten()
    {
        QFETCH(int, format);
        QFETCH(QString, name);
        QFETCH(QString, identified);
        QDir().mkpath(path("fmt"));
        const QString out = path("fmt/" + name);
        // The picture has an alpha channel for every row, also for formats such as JPEG that
        // cannot store one, so saving has to cope with it.
        imgSave(imgFromQImage(picture(48, 32, true)), out, ImgFormat(format));
        QCOMPARE(identify(out), QStringList{identified});
        QCOMPARE(imgSniffFormat(out), ImgFormat(format));
        // The bytes for containers are the same kind of file.
        QCOMPARE(imgSniffBytes(imgEncode(imgOpen(out), ImgFormat(format))), ImgFormat(format));
    }
};

QTEST_MAIN(TestImageIO)
#include "tst_imageio.moc"
