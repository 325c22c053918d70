// The image metadata, compression, conversion and resize pages, driven through their widgets
// on photos made here; every written file is checked with identify or the metadata tool.

#include "fixtureruns.h"
#include "imagefixtures.h"
#include "pagehelpers.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "modules/media/metadata.h"
#include "products.h"
#include "testenv.h"
#include "widgets/framework/style.h"
#include "widgets/framework/wStatusArea.h"
#include "widgets/images/imagePages.h"
#include "widgets/media/wMeta.h"

#include <QCheckBox>
#include <QColorSpace>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

using pages::add;
using pages::run;

using namespace imgtest;

// Takes the four pages through whole runs: a picture is made in the input folder and added to a
// page, widgets are set, run() starts the work, and the result is read back from disk.
// initTestCase sets up the fake machine, product and profile once. init empties only the output
// folder, so the tests use different input names. Compression, conversion and resizing write to
// the output folder, while the metadata page changes the input file itself; its tests therefore
// compare the input folder before and after. Where the log matters, a LogTail is made just before
// the run.
class TestImagePages : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    // Owned here and deleted in cleanupTestCase, after setPlatform has let go of it.
    FakePlatform *fake = nullptr;
    QString out;
    QString in;

    // Inputs stay in place from one test to the next, so a name used twice would overwrite an
    // earlier picture.
    QString inFile(const QString &name) const { return QDir(in).filePath(name); }
    QString outFile(const QString &name) const { return QDir(out).filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        fake = new FakePlatform;
        // The fake is filled with its folders before it is installed, so nothing can ask it for a
        // path too early.
        testenv::useFakeMachine(tmp, fake);
        setPlatform(fake);
        QDir().mkpath(tmp.filePath("in"));
        initLog(tmp.filePath("log"));
        setApp(std::make_unique<Product>(ProductList::Image));
        out = tmp.filePath("out");
        in = tmp.filePath("in");
        QDir().mkpath(out);
        // Has to follow setApp, whose product it is given, and come before the first use of
        // PROFILE().
        createProfile(APP());
        PROFILE().setValue("outputPath", out);
        registerImageResources();
        Theme::setTheme("light");
    }
    void cleanupTestCase()
    {
        // Reset first, so the global platform does not point at the deleted object.
        setPlatform(nullptr);
        delete fake;
        fake = nullptr;
    }
    void init()
    {
        // This also removes files a test put there to occupy a name, such as the "clear.png" of
        // compression.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
    }

    // Registers the pages by hand in the global list, to check which editions accept them and what
    // their templates hold.
    void catalogue()
    {
        // The list is global, so it is emptied before the checks and again after them; the pages
        // added here do not reach other tests.
        allTools().clear();
        // registerTool returns false when the edition does not carry the page.
        QVERIFY(!registerTool(ImageConv::info(), "QuilloTool"));
        for (const ToolInfo *i : {&ImageMeta::info(), &ImageConv::info(), &ImageCompression::info(), &ImageResize::info()}) {
            QVERIFY(registerTool(*i, "QuilloImage"));
            QVERIFY(carriedBy(*i, "QuilloUltra"));
            QVERIFY(!carriedBy(*i, "QuilloTool"));
            QVERIFY(i->initItem.hasThumbnail());
            QCOMPARE(i->initItem.value("resolution").toSize(), QSize(0, 0));
        }
        allTools().clear();
        QCOMPARE(ImageConv::info().name, QString("Convert Image"));
        QCOMPARE(ImageCompression::info().name, QString("Compress Image"));
        QCOMPARE(ImageResize::info().name, QString("Resize Image"));
        QCOMPARE(ImageMeta::info().name, QString("Image Metadata"));
    }

    // Rows, the output name kept, orientation into the pixels, frames kept, tags dropped.
    void compression()
    {
        // Stored 80 wide and 40 high. Orientation 6 tells a viewer to turn it by a quarter, so it
        // is seen as 40 x 80, the size the row has to show.
        const QString photo = save(picture(80, 40), inFile("turned.jpg"), "JPEG");
        // -n lets the orientation be given as the number 6, and -overwrite_original keeps the tool
        // from leaving a backup copy beside the photo.
        QVERIFY(runProgram(EXIFTOOL(), {"-q", "-overwrite_original", "-n", "-Orientation=6", "-Artist=Someone", photo}, fixtures::writingBeside(photo)).ok());
        const QString lossless = inFile("moving.webp");
        QStringList frames;
        for (const QColor &c : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}) {
            QImage f = picture(32, 24);
            f.fill(c);
            // name() gives "#ff0000" for red, and mid(1) drops the "#", so the frame is saved as
            // "ff0000.png".
            frames << save(f, inFile(c.name().mid(1) + ".png"), "PNG");
        }
        // One lossless WebP with three frames, to see whether the page keeps an animation whole.
        QVERIFY(magick(QStringList{"-delay", "10"} + frames + QStringList{"-define", "webp:lossless=true", lossless}));
        const QString alpha = save(picture(30, 20, true), inFile("clear.png"), "PNG");
        QFile(outFile("clear.png")).open(QIODevice::WriteOnly);   // taken: the row gets " - 1"

        ImageCompression page;
        add(page, {photo, lossless, alpha});
        // The size as the photo shows, upright.
        QCOMPARE(page.items[0]->display(), (QStringList{"turned", "JPG", page.items[0]->display()[2], "40 * 80"}));
        QCOMPARE(page.items[0]->cover(), photo);
        // The choice belongs to the page and not to a row, so it applies to all three files.
        page.radioLow->setChecked(true);
        run(page);
        for (const Item &i : page.items)
            QCOMPARE(i->status(), ToolViewStatus::success);
        QCOMPARE(page.items[2]->outPath(), outFile("clear - 1.png"));
        // Upright pixels, no orientation left, the artist gone.
        QCOMPARE(identify(outFile("turned.jpg")), QStringList{"JPEG 40x80"});
        // The tag may be gone or be 1, which means "as stored". A 6 left in place would make
        // viewers turn the already upright pixels once more.
        QVERIFY(exifTag(outFile("turned.jpg"), "Orientation").isEmpty() || exifTag(outFile("turned.jpg"), "Orientation") == "1");
        QVERIFY(exifTag(outFile("turned.jpg"), "Artist").isEmpty());
        QCOMPARE(identify(outFile("moving.webp")).size(), 3);
        // Low quality: transparency onto white, then a palette.
        QCOMPARE(identify(outFile("clear - 1.png")), QStringList{"PNG 30x20"});
        // Colour type 3 is a PNG with a palette.
        QCOMPARE(exifTag(outFile("clear - 1.png"), "ColorType"), QString("3"));
        // Counting from 0, (29, 19) is the last pixel of the 30 x 20 picture, in the corner that
        // was transparent.
        QCOMPARE(QImage(outFile("clear - 1.png")).pixelColor(29, 19), QColor(Qt::white));
    }

    // Each choice on each kind of input, read back from the written file: a JPEG's quality,
    // a PNG's colour type (0 grey, 2 RGB, 3 palette), transparency flattened onto white, and
    // a colour profile carried over.
    void compressionChoices_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("low");
        QTest::addColumn<int>("quality");      // -1: not a JPEG
        QTest::addColumn<int>("colorType");    // -1: not a PNG
        QTest::addColumn<bool>("white");       // the transparent corner is white
        // For a JPEG, General means quality 75 and Low means 50, as the next row shows.
        QTest::newRow("jpeg, General") << "jpeg" << false << 75 << -1 << false;
        QTest::newRow("jpeg, Low") << "jpeg" << true << 50 << -1 << false;
        QTest::newRow("png with alpha, General") << "rgba" << false << -1 << 2 << true;
        QTest::newRow("png with alpha, Low") << "rgba" << true << -1 << 3 << true;
        // Grey with alpha does not stay grey under General: it is expected to come out as RGB,
        // type 2.
        QTest::newRow("grey png with alpha, General") << "la" << false << -1 << 2 << true;
        QTest::newRow("png, General") << "rgb" << false << -1 << 2 << false;
        QTest::newRow("png, Low") << "rgb" << true << -1 << 3 << false;
        QTest::newRow("palette png, Low") << "palette" << true << -1 << 3 << false;
        // A grey picture is left grey under Low, where the RGB ones get a palette.
        QTest::newRow("grey png, Low") << "grey" << true << -1 << 0 << false;
        QTest::newRow("jpeg with a profile, Low") << "jpeg icc" << true << 50 << -1 << false;
        QTest::newRow("png with a profile, General") << "png icc" << false << -1 << 2 << false;
    }
    // Builds an input of the kind the row names, checks that it is that kind, compresses it and
    // reads the result. A -1 in a column skips the check that does not apply to the format.
    void compressionChoices()
    {
        QFETCH(QString, kind);
        QFETCH(bool, low);
        QFETCH(int, quality);
        QFETCH(int, colorType);
        QFETCH(bool, white);
        // Covers "jpeg" as well as "jpeg icc"; every other kind is written as PNG.
        const bool jpeg = kind.startsWith("jpeg");
        // Spaces become hyphens, so "jpeg icc" gives "jpeg-icc.jpg". The output keeps this name,
        // which is how the result is found below.
        const QString name = QString(kind).replace(' ', '-') + (jpeg ? ".jpg" : ".png");
        const QString src = inFile("choices/" + name);
        QImage img = picture(40, 30, kind == "rgba" || kind == "la");
        if (kind == "grey")
            img = img.convertToFormat(QImage::Format_Grayscale8);
        // setColorSpace attaches the profile and leaves the pixel values as they are, which is
        // enough for a file with a profile to carry over.
        if (kind.endsWith("icc"))
            img.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        if (kind == "palette" || kind == "la") {
            const QString plain = save(img, inFile("choices/plain-" + name), "PNG");
            // These two kinds are made by magick from a plain PNG: color-type=4 asks for grey with
            // alpha, and the "PNG8:" prefix asks for a palette.
            QVERIFY(magick(kind == "la" ? QStringList{plain, "-colorspace", "Gray", "-define", "png:color-type=4", src}
                                        : QStringList{plain, "PNG8:" + src}));
            // Made as the row asks: a palette, or grey with alpha.
            QCOMPARE(exifTag(src, "ColorType"), QString(kind == "la" ? "4" : "3"));
        } else {
            QVERIFY(!save(img, src, jpeg ? "JPEG" : "PNG").isEmpty());
        }
        ImageCompression page;
        add(page, {src});
        (low ? page.radioLow : page.radioGeneral)->setChecked(true);
        run(page);
        QCOMPARE(pages::statuses(page.items), QStringList{"success"});
        const QString written = outFile(name);
        QCOMPARE(identify(written), QStringList{QString(jpeg ? "JPEG" : "PNG") + " 40x30"});
        if (quality >= 0) {
            // %Q prints the quality that identify works out from the JPEG itself.
            const RunResult q = runProgram("identify", {"-format", "%Q", written}, RunOptions{});
            QCOMPARE(q.output.trimmed(), QString::number(quality));
        }
        if (colorType >= 0)
            QCOMPARE(exifTag(written, "ColorType"), QString::number(colorType));
        // Counting from 0, (39, 29) is the last pixel of the 40 x 30 picture, the corner that
        // starts out transparent.
        if (white)
            QCOMPARE(QImage(written).pixelColor(39, 29), QColor(Qt::white));
        if (kind.endsWith("icc")) {
            // The same profile, byte for byte, as the input's.
            const QString mine = inFile("choices/" + name + ".icc");
            const QString theirs = outFile(name + ".icc");
            // Given a target ending in .icc, magick writes out just the colour profile of the
            // picture.
            QVERIFY(magick({src, mine}));
            QVERIFY(magick({written, theirs}));
            QFile a(mine), b(theirs);
            QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            const QByteArray profile = a.readAll();
            // Guards the comparison below: two empty files would be equal as well.
            QVERIFY(profile.size() > 100);
            QCOMPARE(b.readAll(), profile);
        }
    }

    // Four rows in one run: a name with an extra dot, a PNG called .jpg, a drawing and a damaged
    // file. The damaged one has to fail without holding up the other three.
    void conversion()
    {
        // Only the last suffix is replaced, so "holiday.2024.png" has to become
        // "holiday.2024.webp" and not "holiday.webp".
        const QString holiday = save(picture(40, 30, true), inFile("holiday.2024.png"), "PNG");
        const QString disguised = save(picture(40, 30), inFile("disguised.jpg"), "PNG");   // PNG named .jpg
        const QString drawing = inFile("drawing.svg");
        QFile f(drawing);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"48\"><circle cx=\"32\" cy=\"24\" r=\"20\" fill=\"green\"/></svg>");
        // Closed now, so the whole drawing is on disk when the page reads it.
        f.close();
        const QString broken = inFile("broken.png");
        QFile b(broken);
        QVERIFY(b.open(QIODevice::WriteOnly));
        // Starts with the PNG signature but holds no picture, so the file can be added and then
        // fails when it is converted.
        b.write("\x89PNG\r\n\x1a\nnot really");
        b.close();

        ImageConv page;
        page.cboxFormat->setCurrentText("webp");
        // The choice reaches the option at once, with its leading dot, before anything is started.
        QCOMPARE(page.option.value("outExt").toString(), QString(".webp"));
        add(page, {holiday, disguised, drawing, broken});
        // Made after the rows were added, so the lines read below come from the run alone.
        testenv::LogTail log;
        run(page);
        QCOMPARE(page.items[0]->outPath(), outFile("holiday.2024.webp"));
        QCOMPARE(identify(outFile("holiday.2024.webp")), QStringList{"WEBP 40x30"});
        QCOMPARE(identify(outFile("disguised.webp")), QStringList{"WEBP 40x30"});
        QCOMPARE(identify(outFile("drawing.webp")), QStringList{"WEBP 64x48"});
        QCOMPARE(page.items[3]->status(), ToolViewStatus::failure);
        QVERIFY(!QFileInfo::exists(outFile("broken.webp")));
        // The log writes the options in this exact form, with braces and single quotes, and the
        // test holds it to that.
        QVERIFY(log.lines().contains("INFO - Start task with option: {'outExt': '.webp'}"));
        // One failed row gives exactly one error line; the three good rows add none.
        QVERIFY(testenv::LogTail::errors(log.lines()).filter("Convert image: ").size() == 1);
        // Nothing half-written stays behind.
        QCOMPARE(entries(out), (QStringList{"disguised.webp", "drawing.webp", "holiday.2024.webp"}));
    }

    // A few kilobytes that unpack to a drawing of millions of elements: the add ends at once
    // (within add()'s wait, where the size read once took minutes), the row shows the size its
    // root declares, and Start fails the row with the reason, leaving nothing behind.
    void drawingPastTheBounds()
    {
        const QString drawing = inFile("millions.svg");
        QFile f(drawing);
        // Checks the opening and the writing together, so an empty file cannot pass for the
        // fixture.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(drawingOfMillions()) > 0);
        f.close();
        ImageConv page;
        add(page, {drawing});
        // The size comes from the root element alone, so it is known although the drawing itself
        // is never drawn.
        QCOMPARE(page.items[0]->value("resolution").toSize(), QSize(100, 100));
        testenv::LogTail log;
        run(page);
        QCOMPARE(page.items[0]->status(), ToolViewStatus::failure);
        const QStringList errors = testenv::LogTail::errors(log.lines());
        // Exactly one line: the refusal is reported once for the row and not again at a later
        // stage.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith("Convert image: ") && errors.first().contains("the drawing is too complex"),
                 qPrintable(errors.first()));
        QCOMPARE(entries(out), QStringList());
    }

    // A drawing of 41 MB under the bounds on work takes seconds to draw whole. Its row comes at
    // once, showing the size its root declares and the built-in cover; the thumbnail follows,
    // drawn behind the row, and the row is repainted with it.
    void largeDrawingRowBeforeItsThumbnail()
    {
        const QString drawing = inFile("large.svg");
        QFile f(drawing);
        // The size is checked so that the fixture stays heavy; a light drawing would be drawn too
        // quickly for the timing below to mean anything.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(largeDrawing()) > 40'000'000);
        f.close();
        ImageConv page;
        QElapsedTimer clock;
        // -1 means "not seen yet", which the wait for the thumbnail further down relies on.
        qint64 rowAt = -1;
        qint64 thumbnailAt = -1;
        QString shownAtFirst;
        QStringList columns;
        // What the row shows is noted at the moment it is inserted. Reading it after the wait
        // could already find the finished thumbnail in place of the built-in cover.
        connect(page.model(), &QAbstractItemModel::rowsInserted, &page, [&] {
            rowAt = clock.elapsed();
            shownAtFirst = page.items.at(0)->thumbnail();
            columns = page.items.at(0)->display();
        });
        // A repaint of row 0 counts only once its thumbnail is no longer the built-in cover, so
        // other changes to the row do not set the time.
        connect(page.model(), &QAbstractItemModel::dataChanged, &page, [&](const QModelIndex &from) {
            if (from.row() == 0 && page.items.at(0)->thumbnail() != Icons::cover())
                thumbnailAt = clock.elapsed();
        });
        // Started after both handlers are connected and right before the add, so the two times
        // share one starting point.
        clock.start();
        page.addFiles({drawing});
        QTRY_VERIFY_WITH_TIMEOUT(!page.items.isEmpty() && !page.isAdding(), 120000);
        QCOMPARE(shownAtFirst, Icons::cover());
        // Column 3 holds the size. value() returns an empty string when there are fewer columns,
        // so a short row fails the comparison and does not crash.
        QCOMPARE(columns.value(3), QString("640 * 480"));
        // A second wait, because the add is finished before the thumbnail is. The row then has to
        // have come in under a quarter of the thumbnail's time: a row at 500 ms needs a thumbnail
        // later than 2000 ms.
        QTRY_VERIFY_WITH_TIMEOUT(thumbnailAt >= 0, 120000);
        // The row did not wait for the drawing: it came in a small part of the drawing's time.
        QVERIFY2(rowAt * 4 < thumbnailAt, qPrintable(QString("row after %1 ms, thumbnail after %2 ms").arg(rowAt).arg(thumbnailAt)));
        const QString thumbnail = page.items.at(0)->thumbnail();
        QCOMPARE(QFileInfo(thumbnail).absolutePath(), QDir(APP().thumbnailPath()).absolutePath());
        // 640 x 480 is brought down to a width of 200 in the same shape: 480 * 200 / 640 = 150.
        QCOMPARE(QImageReader(thumbnail).size(), QSize(200, 150));
        QCOMPARE(page.items.at(0)->coverSize(), adjustSize(QSize(200, 150), page.coverSize()));
        // Background work has to end before the page goes away and the drawing is deleted. The
        // handlers above also refer to local variables of this method, which are gone once it
        // returns.
        QVERIFY(page.waitForThreads(120000));
        // The input folder is kept until the end of the whole run, so this large file is removed
        // at once.
        QFile::remove(drawing);
    }

    void ratios_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<double>("ratio");
        QTest::newRow("16:9") << 1920 << 1080 << 1.78;
        QTest::newRow("4:3") << 4000 << 3000 << 1.33;
        // 9 / 8 is exactly 1.125, a true tie between 1.12 and 1.13. Half to even picks 1.12, where
        // ordinary rounding up would give 1.13.
        QTest::newRow("half to even") << 9 << 8 << 1.12;
        // 11 / 8 is exactly 1.375, also a tie; here the even digit lies above, so the result is
        // 1.38.
        QTest::newRow("11:8") << 11 << 8 << 1.38;
        // 10 / 3000 is about 0.003, which rounds to 0. The ratio can therefore be 0 for a real
        // picture, and code that divides by it has to allow for that.
        QTest::newRow("tiny") << 10 << 3000 << 0.0;
        // A height of 0 gives 0.0 and no division by zero.
        QTest::newRow("no height") << 10 << 0 << 0.0;
    }
    void ratios()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(double, ratio);
        QCOMPARE(ImageResize::roundRatio(w, h), ratio);
    }

    // Follows the two size boxes from the values the page fills in, through typing and an emptied
    // box, to a finished run, and ends with a size that is refused.
    void resize()
    {
        const QString wide = save(picture(192, 108), inFile("wide.png"), "PNG");
        const QString tall = save(picture(108, 192), inFile("tall.png"), "PNG");
        ImageResize page;
        page.pageTool->show();
        page.pageTool->activateWindow();
        // A widget only has the keyboard focus while its window is active, and the typing below
        // depends on focus.
        QVERIFY(QTest::qWaitForWindowActive(page.pageTool));
        add(page, {wide, tall});
        // Activated again, since the window may have lost its active state while the rows were
        // added.
        page.pageTool->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(page.pageTool));
        // The boxes take the size of the first row, 192 x 108; the second row has the opposite
        // shape.
        QCOMPARE(page.txtWidth->text(), QString("192"));
        QCOMPARE(page.txtHeight->text(), QString("108"));
        // 192 / 108 is 1.777..., kept as 1.78. The linked box is worked out from this rounded
        // value.
        QCOMPARE(page.sizeRatio, 1.78);
        // Typing in one edit drives the other by the rounded ratio.
        page.txtWidth->setFocus();
        QTRY_VERIFY(page.txtWidth->hasFocus());
        // Selecting the old text makes the typed digits replace 192 and not add to it.
        page.txtWidth->selectAll();
        // Real key presses, one digit at a time, because typing is what links the two boxes.
        QTest::keyClicks(page.txtWidth, "128");
        // 128 / 1.78 is 71.9, and the fraction is cut off to give 71. The unrounded ratio would
        // have given 72.
        QCOMPARE(page.txtHeight->text(), QString("71"));
        // An emptied edit is refused on the page, not run with a stale value.
        page.txtHeight->clear();
        // The button is clicked directly and run() is not used, because no run is expected to
        // start.
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);
        QVERIFY(page.labWarning->isVisibleTo(page.pageTool));
        page.txtHeight->setText("72");
        run(page);
        // The sizes in the boxes apply to each row, so tall.png, 108 x 192, is stretched to 128 x
        // 72 as well.
        QCOMPARE(identify(outFile("wide.png")), QStringList{"PNG 128x72"});
        QCOMPARE(identify(outFile("tall.png")), QStringList{"PNG 128x72"});
        // A size that cannot be allocated is refused before anything starts.
        page.txtWidth->clearFocus();
        page.txtWidth->setText("99999");
        page.txtHeight->setText("99999");
        // 99999 * 99999 is about ten thousand million pixels. The page has to refuse it with a
        // warning before any row is touched.
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);
        QCOMPARE(page.labWarning->text(), QString("The size is too large."));
    }

    // Edits a tag and writes it, writes it a second time after the file was changed from outside,
    // and then opens a photo stored on its side.
    void metadataPage()
    {
        const QString photo = save(picture(60, 40), inFile("meta.jpg"), "JPEG");
        QVERIFY(runProgram(EXIFTOOL(), {"-q", "-overwrite_original", "-Artist=Ann", photo}, fixtures::writingBeside(photo)).ok());
        ImageMeta page;
        page.addFiles({photo});
        // Adding works in the background, so the test waits for the item before it uses the page.
        QTRY_VERIFY_WITH_TIMEOUT(page.hasItem, 20000);
        // Nothing edited: Start does nothing.
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);
        QLineEdit *artist = nullptr;
        // Finds the edit box for Artist by its tag; the pointer stays null when there is no such
        // row, and the check after the loop then ends the test.
        for (const WMeta::Row &r : page.wMeta->wItems)
            if (r.tag == "Artist")
                artist = r.edit;
        QVERIFY(artist);
        // The colons are there on purpose: text cut at a colon, or partly read as a date, would
        // not come back the same.
        artist->setText("Bea: 2024:01:02");
        // setText does not emit textEdited as typing does, so the panel is told of the change by
        // hand.
        page.wMeta->metaChanged(artist->text());
        // Listed before the run, so a backup or temporary file left beside the photo would make
        // the later comparison fail.
        const QStringList inputs = entries(in);
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(exifTag(photo, "Artist", false), QString("Bea: 2024:01:02"));
        // The item's own record has to follow the file, so the page shows the new value without
        // reading the file again.
        QCOMPARE(page.item->value("editMeta").value<MetaMap>().value("Artist").value<MetaValue>().value.toString(),
                 QString("Bea: 2024:01:02"));
        QVERIFY(entries(out).isEmpty());
        // Edited in place: nothing beside the photo.
        QCOMPARE(entries(in), inputs);

        // A second Start writes the same fields again.
        QVERIFY(runProgram(EXIFTOOL(), {"-q", "-overwrite_original", "-Artist=Someone else", photo}, fixtures::writingBeside(photo)).ok());
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(exifTag(photo, "Artist", false), QString("Bea: 2024:01:02"));
        QCOMPARE(entries(in), inputs);

        // A photo stored on its side shows upright as the panel's picture.
        const QString side = save(picture(80, 40), inFile("side.jpg"), "JPEG");
        QVERIFY(runProgram(EXIFTOOL(), {"-q", "-overwrite_original", "-n", "-Orientation=6", side}, fixtures::writingBeside(side)).ok());
        page.addFiles({side});
        // hasItem is already true from the first photo, so this waits until the current item is
        // the new file and the add has finished.
        QTRY_VERIFY_WITH_TIMEOUT(page.item && page.item->inPath() == side && !page.isAdding(), 20000);
        const QPixmap shown = page.wMeta->labCover->pixmap();
        QVERIFY(!shown.isNull());
        // Stored 80 x 40 with orientation 6, so the upright picture has to be higher than wide;
        // the two numbers are printed if it is not.
        QVERIFY2(shown.height() > shown.width(), qPrintable(QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height())));
    }

    // A write the metadata tool refuses (a photo whose picture data is cut short: its tags
    // read, its file cannot be rewritten): the failure page, the file as it was, and the edit
    // still pending for another try.
    void metadataPageFailure()
    {
        const QString whole = save(picture(60, 40), inFile("whole.jpg"), "JPEG");
        // The tag is written while the photo is still whole, since the tool refuses to rewrite it
        // once it is cut.
        QVERIFY(runProgram(EXIFTOOL(), {"-q", "-overwrite_original", "-Artist=Ann", whole}, fixtures::writingBeside(whole)).ok());
        QFile wholeFile(whole);
        QVERIFY(wholeFile.open(QIODevice::ReadOnly));
        const QByteArray bytes = wholeFile.readAll();
        // FF DA is the JPEG marker where the compressed picture data starts; the tags are stored
        // before it.
        const qsizetype scan = bytes.indexOf("\xff\xda");
        QVERIFY(scan > 0);
        const QString cut = inFile("cut.jpg");
        QFile cutFile(cut);
        QVERIFY(cutFile.open(QIODevice::WriteOnly));
        // Ends the file 20 bytes before that marker, so the tags stay readable but the picture
        // data is gone.
        cutFile.write(bytes.left(scan - 20));
        cutFile.close();

        ImageMeta page;
        pages::addOne(page, cut);
        QLineEdit *artist = nullptr;
        for (const WMeta::Row &r : page.wMeta->wItems)
            if (r.tag == "Artist")
                artist = r.edit;
        QVERIFY(artist);
        // Shows that the tags of the cut file are still read, so the failure below comes from the
        // writing.
        QCOMPARE(artist->text(), QString("Ann"));
        artist->setText("Bea");
        page.wMeta->metaChanged(artist->text());
        const QStringList inputs = entries(in);
        testenv::LogTail log;
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Fail);
        QCOMPARE(page.wStatusArea->curTpStatus, std::optional(WStatusArea::StatusPage::Fail));
        // The exit code of the metadata tool is logged; 1 is its answer for a file it could not
        // write.
        QVERIFY(log.lines().contains("INFO - Set meta return code: 1"));
        QFile after(cut);
        QVERIFY(after.open(QIODevice::ReadOnly));
        // Byte for byte the cut file: a failed write must not leave a shortened or half-changed
        // photo.
        QCOMPARE(after.readAll(), bytes.left(scan - 20));
        QCOMPARE(entries(in), inputs);
        // The edit stays, still pending; the record keeps the file's value.
        QCOMPARE(artist->text(), QString("Bea"));
        // writes holds the edits that are still to be saved. The entry has to outlive the failure,
        // or another Start would have nothing to do.
        QCOMPARE(page.wMeta->writes.value("Artist"), QString("Bea"));
        QCOMPARE(page.item->value("editMeta").value<MetaMap>().value("Artist").value<MetaValue>().value.toString(),
                 QString("Ann"));
        // Start stays usable, so the user can try again without editing anything.
        QVERIFY(page.pageTool->btnStart->isEnabled());
    }

    // A PNG under a ".jpg" name: its tags read and its rows edit, but the write is refused, the
    // failure page shows, and the file stays as it was.
    void metadataPageRefusesOtherContent()
    {
        // Tagged under its proper .png name first and renamed afterwards, so only the page meets
        // the mismatch between name and content.
        const QString png = save(picture(60, 40), inFile("named.png"), "PNG");
        QVERIFY(runProgram(EXIFTOOL(), {"-q", "-overwrite_original", "-Artist=Ann", png}, fixtures::writingBeside(png)).ok());
        const QString misnamed = inFile("misnamed.jpg");
        QVERIFY(QFile::rename(png, misnamed));
        QFile before(misnamed);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray bytes = before.readAll();
        // Closed before the page works on the file; the bytes read here are compared with the file
        // after the run.
        before.close();

        ImageMeta page;
        pages::addOne(page, misnamed);
        QLineEdit *artist = nullptr;
        for (const WMeta::Row &r : page.wMeta->wItems)
            if (r.tag == "Artist")
                artist = r.edit;
        QVERIFY(artist);
        artist->setText("Bea");
        page.wMeta->metaChanged(artist->text());
        const QStringList inputs = entries(in);
        testenv::LogTail log;
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Fail);
        // The whole list is compared, so the refusal has to be the only error, and its text has to
        // name the file, what it contains and what its name claims.
        QCOMPARE(testenv::LogTail::errors(log.lines()),
                 QStringList{"Set meta: " + misnamed + ": the file's content is PNG, where its name says JPEG"});
        QFile after(misnamed);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), bytes);
        QCOMPARE(entries(in), inputs);
        // As after any failed write, the edit stays pending and is not dropped.
        QCOMPARE(page.wMeta->writes.value("Artist"), QString("Bea"));
    }
};

// Builds the application object the widgets need and runs the private slots in the order they are
// declared, with init before each test.
QTEST_MAIN(TestImagePages)
#include "tst_imagepages.moc"
