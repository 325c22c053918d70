// The four document-building image pages driven through their widgets: images to EPUB, to
// PDF, to an animated GIF, and to icons. Outputs are checked by the real validators; a
// screenshot of each page with rows can be saved for a look (QUILLO_SHOTS).
#include "imagedocs.h"

#include "fakeplatform.h"
#include "pagehelpers.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "products.h"
#include "widgets/framework/style.h"
#include "widgets/images/imageDocTools.h"
#include "widgets/images/imagePages.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using pages::add;
using pages::run;
using pages::statuses;

using namespace imagedocs;

namespace {

}  // namespace

// Takes each page through a whole run: rows are added, widgets are set, run() starts the work, and
// then the page's status, its outPaths and the files on disk are compared with what is expected.
// initTestCase builds one temporary tree, a fake platform, a profile and the sample images, which
// the tests share. init empties the output folder before each test, so an expected name such as
// "Images - 1.epub" does not depend on the test that ran before. editions and itemTemplate only
// read the static info() of the page classes and construct no page.
class TestImageDocPages : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Owned here: made in initTestCase and deleted in cleanupTestCase. setPlatform holds the same
    // pointer in between, so it has to be reset before the delete.
    FakePlatform *fake = nullptr;
    // HOME as it was before initTestCase pointed it into the temporary tree; cleanupTestCase puts
    // it back.
    QByteArray oldHome;
    // The folder the profile names as outputPath. It lies inside the fake documents folder, and
    // init makes it anew for each test.
    QString out;
    QString in;

    QString inFile(const QString &name) const { return QDir(in).filePath(name); }
    QString outFile(const QString &name) const { return QDir(out).filePath(name); }
    // Hidden entries are listed too, so a leftover dot file would show up. Sorting by name makes a
    // listing taken before a run comparable with one taken after it.
    QStringList outEntries() const
    {
        return QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // A picture of the page with its rows (kept when QUILLO_SHOTS names a folder).
    static void shoot(BaseTool &page, const QString &name)
    {
        pages::shot(page.pageTool, name);
        // Hidden again, so the run that follows works on a page that is not on screen.
        page.pageTool->hide();
    }

private Q_SLOTS:
    // The order matters. The environment and the fake platform point into the temporary tree
    // before the log, the product and the profile are set up, so whatever those look up there
    // lands in tmp and not in the user's own folders.
    void initTestCase()
    {
        // A check that fails in this method makes QtTest skip the tests, so none of them runs on a
        // half-built tree.
        QVERIFY(tmp.isValid());
        for (const char *d : {"local", "roaming", "home", "docs", "xdg", "log", "in", "in/other"})
            QVERIFY(QDir().mkpath(tmp.filePath(QString::fromLatin1(d))));
        oldHome = qgetenv("HOME");
        // Environment variables hold bytes, so the path goes through encodeName to get the
        // encoding the file system uses.
        qputenv("HOME", QFile::encodeName(tmp.filePath("home")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath("xdg")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.filePath("xdg")));
        fake = new FakePlatform;
        fake->setEnv("LOCALAPPDATA", tmp.filePath("local"));
        fake->setEnv("APPDATA", tmp.filePath("roaming"));
        fake->setEnv("USERPROFILE", tmp.filePath("home"));
        // The documents folder is answered from this registry value, which is why the key and the
        // value are written before the platform is installed.
        fake->regCreateKey(RegPaths::shellFolders);
        fake->regSetValue(RegPaths::shellFolders, RegPaths::personal, RegValue::string(tmp.filePath("docs")));
        setPlatform(fake);
        initLog(tmp.filePath("log"));
        setApp(std::make_unique<Product>(ProductList::Image));
        // Only "docs" exists so far; "docs/out" is made by init before the first test.
        out = tmp.filePath("docs/out");
        in = tmp.filePath("in");
        // Needs the product that setApp installed just above, and has to come before PROFILE() is
        // used.
        createProfile(APP());
        PROFILE().setValue("outputPath", out);
        registerImageResources();
        Theme::setTheme("light");

        // Later tests rely on these pixel sizes: gridThumbnail and pdfPage look for green.jpg at
        // 240 x 320. red.png has to carry transparency, because pdfPage expects a soft mask of 320
        // x 200 for it.
        QVERIFY(makeImage(inFile("red.png"), QSize(320, 200), "PNG", QColor(220, 30, 30), true));
        QVERIFY(makeImage(inFile("green.jpg"), QSize(240, 320), "JPG", QColor(30, 200, 30)));
        QVERIFY(makeImage(inFile("blue.png"), QSize(200, 200), "PNG", QColor(30, 30, 220)));
        QVERIFY(makeImage(inFile("logo.png"), QSize(256, 256), "PNG", QColor(250, 200, 0), true));
        // Shares its stem with logo.png, so iconPage gets two rows that both want the name "logo".
        QVERIFY(makeImage(inFile("logo.jpg"), QSize(256, 128), "JPG", QColor(0, 200, 250)));
        // The same file name as in/green.jpg but another folder and other pixels; epubPage checks
        // that both end up in the book.
        QVERIFY(makeImage(inFile("other/green.jpg"), QSize(100, 100), "JPG", QColor(10, 10, 10)));
        // The PNG signature followed by plain text: the first bytes say PNG, but there is no
        // picture to decode. The QFile flushes and closes when it leaves scope at the end of this
        // method, before a test reads the file.
        QFile bad(inFile("broken.png"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("\x89PNG\r\n\x1A\n not really");
    }
    void cleanupTestCase()
    {
        // Taken out of use before the delete, so the global platform is not left pointing at a
        // freed object.
        setPlatform(nullptr);
        delete fake;
        fake = nullptr;
        qputenv("HOME", oldHome);
    }
    void init()
    {
        // QtTest calls init before each test function and again before each data row, so every row
        // starts with an empty folder.
        QDir(out).removeRecursively();
        // removeRecursively deletes the folder itself as well as its contents, so it has to be
        // made again.
        QDir().mkpath(out);
    }

    // Which editions carry which page.
    void editions_data()
    {
        QTest::addColumn<QString>("edition");
        // The lists follow the order in which editions() walks the classes, since comparing two
        // QStringLists also compares their order.
        QTest::addColumn<QStringList>("classes");
        QTest::newRow("all tools") << "QuilloUltra" << QStringList{"ImageToEpub", "ImageToPDF", "ImageToAnimation", "ImageToIcon"};
        QTest::newRow("images") << "QuilloImage" << QStringList{"ImageToEpub", "ImageToPDF", "ImageToAnimation", "ImageToIcon"};
        QTest::newRow("e-books") << "QuilloBook" << QStringList{"ImageToEpub"};
        QTest::newRow("PDF") << "QuilloPDF" << QStringList{"ImageToPDF"};
        // An edition that carries none of the four pages; the collected list has to stay empty.
        QTest::newRow("tools") << "QuilloTool" << QStringList{};
    }
    void editions()
    {
        QFETCH(QString, edition);
        QFETCH(QStringList, classes);
        QStringList carried;
        for (const ToolInfo *t : {&ImageToEpub::info(), &ImageToPDF::info(), &ImageToAnimation::info(), &ImageToIcon::info()})
            if (carriedBy(*t, edition))
                carried << t->className;
        QCOMPARE(carried, classes);
    }

    // All eight image pages share the image item template.
    void itemTemplate_data()
    {
        QTest::addColumn<QString>("page");
        // Each name serves both as the row's tag and as the key that itemTemplate looks up, so a
        // page added here needs an entry in that map too.
        for (const char *c : {"ImageToEpub", "ImageMeta", "ImageToPDF", "ImageToAnimation", "ImageConv",
                              "ImageCompression", "ImageResize", "ImageToIcon"})
            QTest::newRow(c) << QString::fromLatin1(c);
    }
    void itemTemplate()
    {
        QFETCH(QString, page);
        const QMap<QString, const ToolInfo *> infos = {
            {"ImageToEpub", &ImageToEpub::info()},         {"ImageMeta", &ImageMeta::info()},
            {"ImageToPDF", &ImageToPDF::info()},           {"ImageToAnimation", &ImageToAnimation::info()},
            {"ImageConv", &ImageConv::info()},             {"ImageCompression", &ImageCompression::info()},
            {"ImageResize", &ImageResize::info()},         {"ImageToIcon", &ImageToIcon::info()},
        };
        // value() gives a null pointer for a name missing from the map, and the next line
        // dereferences it.
        const ToolInfo *info = infos.value(page);
        QCOMPARE(info->className, page);
        QVERIFY(info->initItem.hasThumbnail());
        // A size of 0 x 0 stands in the template until a real image is read; gridThumbnail shows
        // an added row with its actual size.
        QCOMPARE(info->initItem.value("resolution"), QVariant(QSize(0, 0)));
        // The base's own template is left as it was.
        const ToolInfo &base = page == QLatin1String("ImageMeta") ? BaseMultiplePage::info()
            : page.startsWith(QLatin1String("ImageTo")) && page != QLatin1String("ImageToIcon") ? BaseViewIcon::info()
                                                                                              : BaseViewList::info();
        // For example, ImageToPDF is compared with BaseViewIcon, while ImageToIcon, although its
        // name also starts with "ImageTo", is compared with BaseViewList. A page that changed the
        // shared template instead of its own copy would be caught here.
        QVERIFY(!base.initItem.hasThumbnail());
        QVERIFY(!base.initItem.value("resolution").isValid());
    }

    // A document page's grid card shows the image's own thumbnail and its size.
    void gridThumbnail()
    {
        ImageToPDF page;
        add(page, {inFile("green.jpg")});
        const Item item = page.items.first();
        QVERIFY(item->hasThumbnail());
        QCOMPARE(item->cover(), inFile("green.jpg"));
        QCOMPARE(item->value("resolution").toSize(), QSize(240, 320));
        QCOMPARE(item->display(), QStringList{"green.jpg"});
        QVERIFY(item->thumbnail() != Icons::cover());
        // Both sides go through absolutePath, so a difference in how the folder is spelled does
        // not matter.
        QCOMPARE(QFileInfo(item->thumbnail()).absolutePath(), QDir(APP().thumbnailPath()).absolutePath());
        QVERIFY(item->thumbnail().endsWith(QStringLiteral(".thumbnail.jpg")));
        // The qualified run starts an outside program and returns its output, while the plain
        // run(page) used elsewhere drives a page.
        const Run id = imagedocs::run(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %wx%h"), item->thumbnail()});
        // 240 x 320 scaled to a height of 200 keeps its 3:4 shape: 240 * 200 / 320 = 150.
        QCOMPARE(id.output.trimmed(), QStringLiteral("JPEG 150x200"));
        // The card scales the thumbnail down once more in the same shape: 150 * 124 / 200 = 93.
        QCOMPARE(item->coverSize(), QSize(93, 124));
    }

    // Images to EPUB: grid order decides the pages, the first is the cover; a second Start
    // writes the next free name.
    void epubPage()
    {
        ImageToEpub page;
        QCOMPARE(page.name(), QStringLiteral("Image to Epub"));
        add(page, {inFile("red.png"), inFile("green.jpg"), inFile("blue.png"), inFile("other/green.jpg")});
        // The third image moved to the front becomes the cover and page 1.
        page.currentRow = 2;
        // Each call moves the row at currentRow one place up, and currentRow is set by hand before
        // each call. Red, green, blue, green becomes red, blue, green, green and then blue, red,
        // green, green.
        page.slotActBackward();
        page.currentRow = 1;
        page.slotActBackward();
        QCOMPARE(page.items.first()->inPath(), inFile("blue.png"));
        shoot(page, QStringLiteral("doc-epub-page"));
        QFile::copy(inFile("red.png"), outFile("Images.epub"));   // the plain name is taken
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(page.outPaths, QStringList{outFile("Images - 1.epub")});
        const QList<Member> ms = zipMembers(outFile("Images - 1.epub"));
        QStringList names;
        for (const Member &m : ms)
            names << m.name;
        // The first two members are passed over; the cover page and the first picture have to
        // follow them directly.
        QCOMPARE(names.mid(2, 2), (QStringList{"OEBPS/Text/cover.xhtml", "OEBPS/Images/image_001.png"}));
        // The picture goes in byte for byte, not encoded again. Index 3 exists here, because the
        // comparison above leaves the test when there are fewer members.
        QCOMPARE(ms[3].data, readAll(inFile("blue.png")));
        // The two green.jpg files are two pictures.
        QVERIFY(names.contains("OEBPS/Images/image_003.jpg") && names.contains("OEBPS/Images/image_004.jpg"));
        const Run check = epubcheck(outFile("Images - 1.epub"));
        QVERIFY2(check.exitCode == 0, qPrintable(check.output));
        // The page keeps its rows, so it can be started again. "Images.epub" and "Images - 1.epub"
        // are both taken by now, which leaves " - 2".
        run(page);
        QCOMPARE(page.outPaths, QStringList{outFile("Images - 2.epub")});
    }

    // Two good images give one document with a page for each, a second run gives a second
    // document, and then one damaged image added to the rows makes the whole run fail.
    void pdfPage()
    {
        ImageToPDF page;
        QCOMPARE(page.name(), QStringLiteral("Image to PDF"));
        add(page, {inFile("green.jpg"), inFile("red.png")});
        shoot(page, QStringLiteral("doc-pdf-page"));
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(page.outPaths, QStringList{outFile("Images-to-pdf.pdf")});
        const Run check = imagedocs::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), outFile("Images-to-pdf.pdf")});
        QVERIFY2(check.exitCode == 0, qPrintable(check.output));
        const Run list = imagedocs::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), outFile("Images-to-pdf.pdf")});
        // Read as page 1, image number 0, 240 x 320, RGB with 3 components of 8 bits, stored as
        // JPEG: the photo stays JPEG data inside the PDF.
        QVERIFY2(list.output.contains(QRegularExpression(QStringLiteral("\\n\\s+1\\s+0 image\\s+240\\s+320\\s+rgb\\s+3\\s+8\\s+jpeg"))), qPrintable(list.output));
        // Numbers count through the whole file: 0 is the photo, 1 the colours of red.png and 2 its
        // soft mask, which carries the transparency on page 2.
        QVERIFY2(list.output.contains(QRegularExpression(QStringLiteral("\\n\\s+2\\s+2 smask\\s+320\\s+200"))), qPrintable(list.output));
        run(page);
        QCOMPARE(page.outPaths, QStringList{outFile("Images-to-pdf - 1.pdf")});
        const Run info = imagedocs::run(QStringLiteral("pdfinfo"), {outFile("Images-to-pdf - 1.pdf")});
        // The title follows the name the file really got, including the " - 1", and not the
        // default name.
        QVERIFY2(info.output.contains(QRegularExpression(QStringLiteral("Title:\\s+Images-to-pdf - 1\\n"))), qPrintable(info.output));
        QVERIFY(!info.output.contains(QStringLiteral("Producer:")));

        // A damaged image: the failure page, no document, no output listed.
        add(page, {inFile("broken.png")});
        // Holds the two PDFs written above, so the comparison after the failed run also shows that
        // they are still there.
        const QStringList before = outEntries();
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Fail);
        QVERIFY(page.outPaths.isEmpty());
        QCOMPARE(outEntries(), before);
    }

    // Images to GIF with the page's own options: 64 x 64 frames of 100 ms, looping for ever.
    void animationDefaults()
    {
        ImageToAnimation page;
        QCOMPARE(page.txtDelay->text(), QStringLiteral("100"));
        add(page, {inFile("red.png"), inFile("blue.png")});
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        // %T prints a frame's delay in hundredths of a second, the unit GIF stores, so 100 ms in
        // the page's box has to read as 10. The format ends in a line break, which gives one line
        // for each frame.
        const Run id = imagedocs::run(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%wx%h %T\\n"), outFile("animation.gif")});
        QCOMPARE(id.output.trimmed().split(QLatin1Char('\n')), (QStringList{"64x64 10", "64x64 10"}));
    }

    // Images to GIF: the options as typed reach the file.
    void animationPage()
    {
        ImageToAnimation page;
        QCOMPARE(page.name(), QStringLiteral("Images to GIF"));
        QCOMPARE(page.txtWidth->text(), QStringLiteral("64"));
        QVERIFY(page.radioInfinite->isChecked());
        // The Times box can be typed in only while its radio button is chosen.
        QVERIFY(page.txtTimes->isReadOnly());
        // click() goes through the button as a user would, so the handlers tied to it run and
        // unlock the Times box.
        page.radioTimes->click();
        QVERIFY(!page.txtTimes->isReadOnly());
        page.txtWidth->setText(QStringLiteral("48"));
        page.txtHeight->setText(QStringLiteral("32"));
        // The spaces are there on purpose: the options read after the run have to hold "200" and
        // "2" without them.
        page.txtDelay->setText(QStringLiteral(" 200 "));
        page.txtTimes->setText(QStringLiteral(" 2 "));
        add(page, {inFile("red.png"), inFile("green.jpg"), inFile("blue.png")});
        shoot(page, QStringLiteral("doc-animation-page"));
        run(page);
        QCOMPARE(page.option.value("loop").toString(), QStringLiteral("2"));
        QCOMPARE(page.option.value("delay").toString(), QStringLiteral("200"));
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(page.outPaths, QStringList{outFile("animation.gif")});
        const Run id = imagedocs::run(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%wx%h %T\\n"), outFile("animation.gif")});
        // Three inputs of different shapes all come out at 48 x 32, and 200 ms reads as 20
        // hundredths.
        QCOMPARE(id.output.trimmed().split(QLatin1Char('\n')), (QStringList{"48x32 20", "48x32 20", "48x32 20"}));
        QVERIFY(imagedocs::run(QStringLiteral("identify"), {QStringLiteral("-verbose"), outFile("animation.gif")}).output.contains(QStringLiteral("Iterations: 2")));

        // Infinite again ignores the Times text; an unreadable image fails the run and leaves nothing.
        page.radioInfinite->click();
        // setText works on a read-only box as well, so there is a stale 5 that the option must not
        // pick up; loop has to be "0", GIF's value for endless.
        page.txtTimes->setText(QStringLiteral("5"));
        add(page, {inFile("broken.png")});
        run(page);
        QCOMPARE(page.option.value("loop").toString(), QStringLiteral("0"));
        QCOMPARE(page.taskStatus.load(), TaskStatus::Fail);
        QVERIFY(page.outPaths.isEmpty());
        // Only the file from the successful run remains; the failed one leaves neither an
        // "animation - 1.gif" nor a partial file.
        QCOMPARE(outEntries(), QStringList{QStringLiteral("animation.gif")});
    }

    // Image to icon: one file per row, same stems kept apart, the validators list the entries.
    void iconPage()
    {
        ImageToIcon page;
        QCOMPARE(page.name(), QStringLiteral("Image to Icon"));
        QCOMPARE(page.cboxSize->currentText(), QStringLiteral("128x128"));
        QCOMPARE(page.cboxFormat->currentText(), QStringLiteral("ico"));
        add(page, {inFile("logo.png"), inFile("logo.jpg")});
        shoot(page, QStringLiteral("doc-icon-page"));
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"success", "success"}));
        // Which of the two rows gets the plain name is left open, so the names are sorted before
        // comparing. "logo - 1.ico" comes first because a space sorts before a dot.
        QStringList outs{page.items[0]->outPath(), page.items[1]->outPath()};
        outs.sort();
        QCOMPARE(outs, (QStringList{outFile("logo - 1.ico"), outFile("logo.ico")}));
        const Run list = imagedocs::run(QStringLiteral("icotool"), {QStringLiteral("-l"), outFile("logo.ico")});
        // One icon file holds several sizes: the choice of 128x128 gives five entries, one of them
        // 128 x 128 at 32 bits.
        QCOMPARE(list.output.count(QStringLiteral("--icon")), 5);
        QVERIFY(list.output.contains(QStringLiteral("--width=128 --height=128 --bit-depth=32")));

        page.cboxSize->setCurrentText(QStringLiteral("32x32"));
        page.cboxFormat->setCurrentText(QStringLiteral("icns"));
        run(page);
        QCOMPARE(page.option.value("outExt").toString(), QStringLiteral(".icns"));
        QCOMPARE(statuses(page.items), (QStringList{"success", "success"}));
        // The .ico files from the first run do not count as taken names here, so the numbering
        // starts again for the new extension.
        QVERIFY(QFileInfo::exists(outFile("logo.icns")) && QFileInfo::exists(outFile("logo - 1.icns")));
        // The size box says 32x32, yet the icns file has to hold a 1024 x 1024 entry, so that
        // choice does not cap this format.
        QVERIFY(imagedocs::run(QStringLiteral("icns2png"), {QStringLiteral("-l"), outFile("logo.icns")}).output.contains(QStringLiteral("'ic10' 1024x1024")));

        // An emptied DPI box fails every row, with one log line each, and writes nothing.
        page.txtDPI->clear();
        const QStringList before = outEntries();
        QFile log(logFilePath());
        // The log already has lines from earlier work. Its size is noted now, and reading starts
        // from there, so only the lines of this run are counted.
        const qint64 logStart = log.size();
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"failure", "failure"}));
        QCOMPARE(outEntries(), before);
        QVERIFY(log.open(QIODevice::ReadOnly));
        log.seek(logStart);
        // Two rows failed, so two lines are expected; a count of one would mean that a row failed
        // silently.
        QCOMPARE(QString::fromUtf8(log.readAll()).count(QStringLiteral("ERROR - Convert image to icon: ")), 2);
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestImageDocPages)
#include "tst_imagedocpages.moc"
