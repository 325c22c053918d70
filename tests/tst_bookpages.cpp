// The five e-book converter pages, driven through their widgets on a private home and output
// folder, with the real converter and metadata program; EPUB outputs pass epubcheck.

#include "bookfixtures.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "fakeplatform.h"
#include "hostilefixtures.h"
#include "pagehelpers.h"
#include "products.h"
#include "testenv.h"
#include "widgets/books/bookTools.h"
#include "webpagefixtures.h"
#include "widgets/framework/style.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <future>
#include <memory>

using pages::statuses;

namespace {

const QString TITLE = QStringLiteral("Rivers: A History");
const QString COMMENTS = QStringLiteral("A blurb.\nIts second line: with a colon.");

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

class TestBookPages : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    FakePlatform *fake = nullptr;
    QString out;      // the output folder of the profile
    QString in;       // inputs
    QString book;     // an EPUB with every field and a cover
    QString html;     // an HTML source with a title of its own

    QString inFile(const QString &name) const { return QDir(in).filePath(name); }
    QString outFile(const QString &name) const { return QDir(out).filePath(name); }

    static void add(BaseView &page, const QStringList &files)
    {
        const qsizetype before = page.items.size();
        page.addFiles(files);
        QTRY_COMPARE_WITH_TIMEOUT(page.items.size(), before + files.size(), 60000);
        QTRY_VERIFY(!page.isAdding());
    }
    static void start(BaseTool &page)
    {
        QVERIFY(page.pageTool->btnStart->isEnabled());
        page.pageTool->btnStart->click();
        QVERIFY(page.running);
    }
    // A picture of the page as shown (kept when QUILLO_SHOTS names a folder).
    static void shot(BaseTool &page, const QString &name)
    {
        pages::shot(page.pageTool, name, QSize(1000, 560));
        page.pageTool->hide();
    }
    // Outputs of the pages started from now on go to a folder of their own (empty: the usual).
    void useOutput(const QString &name)
    {
        const QString folder = name.isEmpty() ? out : tmp.filePath(name);
        QDir().mkpath(folder);
        PROFILE().setValue("outputPath", folder);
    }
    static void finish(BaseTool &page)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!page.running, 120000);
        QVERIFY(page.waitForThreads(10000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        fake = new FakePlatform;
        testenv::useFakeMachine(tmp, fake);
        setPlatform(fake);
        initLog(tmp.filePath("log"));
        setApp(std::make_unique<Product>(ProductList::Book));
        out = tmp.filePath("docs/out");
        in = tmp.filePath("in");
        QDir().mkpath(out);
        QDir().mkpath(in);
        createProfile(APP());
        PROFILE().setValue("outputPath", out);
        registerImageResources();
        Theme::setTheme("light");

        book = inFile("fixture.epub");
        html = inFile("Chapters.html");
        QCOMPARE(booktest::makeBook(book, {TITLE, "Ann Smith & Bob Jones", "Pub House", "9780306406157", COMMENTS, true, false}),
                 QString());
        QVERIFY(booktest::writeText(html, "<html><head><title>Tide Tables</title>"
                                          "<meta name=\"author\" content=\"Dee Lane\"></head>"
                                          "<body><h1>One</h1><p>High water.</p></body></html>"));
    }
    void cleanupTestCase()
    {
        setPlatform(nullptr);
        delete fake;
        fake = nullptr;
    }

    // ---- the table of pages -------------------------------------------------------------------

    void descriptors_data()
    {
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("category");
        QTest::addColumn<QStringList>("inExts");
        QTest::addColumn<QStringList>("formats");   // the format box, "" when none
        QTest::addColumn<QString>("outExt");        // at start
        const QStringList books{".epub", ".txt", ".mobi", ".azw3", ".kepub", ".htm", ".html", ".xhtm", ".xhtml", ".chm"};
        const QStringList toBook{"epub", "txt", "mobi", "azw3"};
        const QStringList bk{"QuilloUltra", "QuilloBook"};
        const QStringList bkPdf{"QuilloUltra", "QuilloBook", "QuilloPDF"};
        QTest::newRow("convert") << "BookConv" << "Convert Book" << bk << books << toBook << ".epub";
        QTest::newRow("to pdf") << "BookToPDF" << "Book to PDF" << bkPdf << books << QStringList() << ".pdf";
        QTest::newRow("from pdf") << "PDFToBook" << "PDF to Book" << bkPdf << QStringList{".pdf"} << toBook << ".epub";
        QTest::newRow("to word") << "BookToWord" << "Book to Word" << bk << books << QStringList{"docx", "rtf"} << ".docx";
        QTest::newRow("from word") << "WordToBook" << "Word to Book" << bk << QStringList{".docx", ".rtf"} << toBook << ".epub";
    }

    void descriptors()
    {
        QFETCH(QString, cls);
        QFETCH(QString, name);
        QFETCH(QStringList, category);
        QFETCH(QStringList, inExts);
        QFETCH(QStringList, formats);
        QFETCH(QString, outExt);
        const QMap<QString, std::function<BookConverter *()>> make{
            {"BookConv", [] { return new BookConv; }},     {"BookToPDF", [] { return new BookToPDF; }},
            {"PDFToBook", [] { return new PDFToBook; }},   {"BookToWord", [] { return new BookToWord; }},
            {"WordToBook", [] { return new WordToBook; }}};
        std::unique_ptr<BookConverter> page(make.value(cls)());
        const ToolInfo &i = page->toolInfo();
        QCOMPARE(i.className, cls);
        QCOMPARE(i.name, name);
        QCOMPARE(i.category, testenv::editionsOf(category));
        QVERIFY(i.support);
        QCOMPARE(*i.inExts, inExts);
        QCOMPARE(int(i.taskType), int(TaskType::sequence));
        QVERIFY(i.initItem.hasThumbnail());
        QVERIFY(i.initItem.hasProgress());
        QVERIFY(!i.description.isEmpty());
        QCOMPARE(page->outExt(), outExt);
        if (formats.isEmpty()) {
            QVERIFY(!page->cboxFormat);
            QVERIFY(!page->labFormat);
            return;
        }
        QCOMPARE(page->labFormat->text(), QString("Output format"));
        QStringList shown;
        for (int k = 0; k < page->cboxFormat->count(); ++k)
            shown << page->cboxFormat->itemText(k);
        QCOMPARE(shown, formats);
        QCOMPARE(page->cboxFormat->currentIndex(), 0);
        page->cboxFormat->setCurrentText(formats.last());
        QCOMPARE(page->outExt(), "." + formats.last());
    }

    void catalogue()
    {
        auto names = [](const QString &edition) {
            allTools().clear();
            registerTool(BookConv::info(), edition);
            registerTool(BookToPDF::info(), edition);
            registerTool(PDFToBook::info(), edition);
            registerTool(BookToWord::info(), edition);
            registerTool(WordToBook::info(), edition);
            QStringList out;
            for (const ToolInfo *t : orderedTools())
                out << t->className;
            allTools().clear();
            return out;
        };
        QCOMPARE(names("QuilloBook"), (QStringList{"BookConv", "BookToPDF", "PDFToBook", "BookToWord", "WordToBook"}));
        QCOMPARE(names("QuilloPDF"), (QStringList{"BookToPDF", "PDFToBook"}));
        QCOMPARE(names("QuilloTool"), QStringList());
    }

    // ---- rows and search ------------------------------------------------------------------

    void rowsAndSearch()
    {
        BookConv page;
        const QString broken = inFile("broken.chm");
        QVERIFY(booktest::writeText(broken, "not a book at all"));
        add(page, {book, html, broken});
        QCOMPARE(page.items.at(0)->display(),
                 (QStringList{TITLE, "Ann Smith & Bob Jones", "Pub House", formatBytes(QFileInfo(book).size())}));
        QCOMPARE(page.items.at(0)->value("comments").toString(), COMMENTS);
        QCOMPARE(page.items.at(1)->display().mid(0, 2), (QStringList{"Tide Tables", "Dee Lane"}));
        // Not a book: named by its stem, no publisher, the stock cover.
        const QStringList junk = page.items.at(2)->display();
        QCOMPARE(junk.at(0), QString("broken"));
        QCOMPARE(junk.at(2), QString());
        QCOMPARE(junk.at(3), formatBytes(17));
        QCOMPARE(page.items.at(2)->thumbnail(), Icons::cover());
        // The book with a cover shows a thumbnail made from it.
        QVERIFY(page.items.at(0)->thumbnail() != Icons::cover());
        QVERIFY(QFileInfo(page.items.at(0)->thumbnail()).isFile());

        shot(page, "BookConv-added");
        page.search("  SMITH ");
        QCOMPARE(page.viewList->isRowHidden(0), false);
        QCOMPARE(page.viewList->isRowHidden(1), true);
        page.search("tide");
        QCOMPARE(page.viewList->isRowHidden(1), false);
        page.search("Pub House");   // the publisher is not searched
        QCOMPARE(page.viewList->isRowHidden(0), true);
        page.search("");
        for (int r = 0; r < 3; ++r)
            QCOMPARE(page.viewList->isRowHidden(r), false);
    }

    // ---- conversions --------------------------------------------------------------------------

    // Three pages at once (a book to EPUB, PDF and DOCX), then the PDF and the DOCX back into
    // books on the other two pages.
    void convertOnEveryPage()
    {
        const QString kepub = inFile("store.kepub");
        QVERIFY(QFile::copy(book, kepub));
        testenv::LogTail log;

        BookConv conv;
        BookToPDF toPdf;
        BookToWord toWord;
        add(conv, {book, html, kepub});
        add(toPdf, {book});
        add(toWord, {book});
        int highest = 0;
        connect(&conv, &BaseView::signalUpdateUI, this, [&] {
            for (const Item &i : conv.items)
                highest = qMax(highest, i->progress());
        });
        start(conv);
        // A format chosen during the run is for the next run.
        conv.cboxFormat->setCurrentText("txt");
        QCOMPARE(conv.outExt(), QString(".txt"));
        start(toPdf);
        start(toWord);
        finish(conv);
        finish(toPdf);
        finish(toWord);

        // The .kepub row fails: the converter has no reader for it.
        QCOMPARE(statuses(conv.items), (QStringList{"success", "success", "failure"}));
        QVERIFY(highest > 0);
        QCOMPARE(conv.items.at(0)->outPath(), outFile("Rivers A History.epub"));
        QCOMPARE(conv.items.at(1)->outPath(), outFile("Tide Tables.epub"));
        QCOMPARE(statuses(toPdf.items), QStringList{"success"});
        QCOMPARE(toPdf.items.at(0)->outPath(), outFile("Rivers A History.pdf"));
        QCOMPARE(statuses(toWord.items), QStringList{"success"});
        QCOMPARE(toWord.items.at(0)->outPath(), outFile("Rivers A History.docx"));
        QCOMPARE(entries(out), (QStringList{"Rivers A History.docx", "Rivers A History.epub", "Rivers A History.pdf",
                                            "Tide Tables.epub"}));
        // The failed row is no error of ours (only a book without a cover is noted, by the
        // thumbnail maker).
        QCOMPARE(testenv::LogTail::errors(log.lines()).filter(QRegularExpression("^(Convert book|Run utility|Parse book)")), QStringList());
        for (const QString &name : {"Rivers A History.epub", "Rivers A History.pdf", "Rivers A History.docx"})
            QCOMPARE(booktest::readMeta(outFile(name)).value("Title"), TITLE);
        QCOMPARE(booktest::readMeta(outFile("Tide Tables.epub")).value("Author(s)"), QString("Dee Lane"));
        QFile pdf(outFile("Rivers A History.pdf"));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.read(5) == "%PDF-");

        // Back again: the PDF into AZW3, the DOCX into EPUB; both books keep the title, so
        // the EPUB is numbered beside the first.
        PDFToBook fromPdf;
        WordToBook fromWord;
        add(fromPdf, {outFile("Rivers A History.pdf")});
        add(fromWord, {outFile("Rivers A History.docx")});
        QCOMPARE(fromPdf.items.at(0)->display().first(), TITLE);
        fromPdf.cboxFormat->setCurrentText("azw3");
        start(fromPdf);
        start(fromWord);
        finish(fromPdf);
        finish(fromWord);
        shot(conv, "BookConv");
        shot(toPdf, "BookToPDF");
        shot(toWord, "BookToWord");
        shot(fromPdf, "PDFToBook");
        shot(fromWord, "WordToBook");
        QCOMPARE(statuses(fromPdf.items), QStringList{"success"});
        QCOMPARE(fromPdf.items.at(0)->outPath(), outFile("Rivers A History.azw3"));
        QCOMPARE(statuses(fromWord.items), QStringList{"success"});
        QCOMPARE(fromWord.items.at(0)->outPath(), outFile("Rivers A History - 1.epub"));
        QCOMPARE(booktest::readMeta(outFile("Rivers A History.azw3")).value("Title"), TITLE);
        QCOMPARE(booktest::readMeta(outFile("Rivers A History - 1.epub")).value("Title"), TITLE);

        QCOMPARE(booktest::epubcheck({outFile("Rivers A History.epub"), outFile("Tide Tables.epub"),
                                      outFile("Rivers A History - 1.epub")}),
                 (QStringList{QString(), QString(), QString()}));
        // No temporary file is left in the output folder.
        QCOMPARE(entries(out).filter(QRegularExpression("^\\.")), QStringList());
    }

    // ---- web pages and the user's fonts ---------------------------------------------------------

    // A page saved by a browser, with its companion folder (a stylesheet and two pictures) and a
    // second page it links to, converts whole on the three pages that take web pages: to EPUB,
    // PDF and DOCX. What it names above its folder (a picture beside that folder; one elsewhere
    // by its path and by its file address) stays out.
    void savedPageConvertsWhole()
    {
        const QString secretAbove = inFile("secret.png");
        const QString secretElsewhere = tmp.filePath("elsewhere/secret.png");
        QVERIFY(hostilefx::writeSecret(secretAbove) && hostilefx::writeSecret(secretElsewhere));
        const QString page = webpagefx::savePage(inFile("saved"), "harbour-guide",
                                                 QString("<p><img src=\"../secret.png\"></p><p><img src=\"%1\"></p>"
                                                         "<p><img src=\"file://%1\"></p>").arg(secretElsewhere));
        QVERIFY(!page.isEmpty());
        useOutput("out-saved");
        BookConv conv;
        BookToPDF toPdf;
        BookToWord toWord;
        const QList<BookConverter *> all{&conv, &toPdf, &toWord};
        for (BookConverter *p : all)
            add(*p, {page});
        for (BookConverter *p : all)
            start(*p);
        for (BookConverter *p : all)
            finish(*p);
        for (BookConverter *p : all) {
            QCOMPARE(statuses(p->items), QStringList{"success"});
            const QString made = p->items.at(0)->outPath();
            QCOMPARE(QFileInfo(made).completeBaseName(), QString("Harbour Guide"));
            const webpagefx::Contents c = webpagefx::readBack(made, tmp.filePath("read/" + QFileInfo(made).suffix()));
            QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
            QVERIFY2(c.text.contains(webpagefx::secondPageText()), qPrintable(made));
            QVERIFY2(c.showing(webpagefx::firstColour()) >= 1 && c.showing(webpagefx::secondColour()) >= 1,
                     qPrintable(made + ": " + c.pictures.join(' ')));
            for (const QString &picture : c.pictures)
                QVERIFY2(!hostilefx::showsSecret(picture), qPrintable(picture));
            if (!made.endsWith(".pdf"))
                QVERIFY2(c.text.contains(webpagefx::styleColour(), Qt::CaseInsensitive), qPrintable(made));
        }
        useOutput(QString());
    }

    // A page saved right in the home reaches its companion folder (a stylesheet, two pictures
    // and the second page) and nothing else there: a page that names a picture in another folder
    // of the home converts without it, as the picture is not there for the converter.
    void pageInTheHomeReachesNothingElseThere_data()
    {
        QTest::addColumn<bool>("namesElsewhere");
        QTest::newRow("its own files") << false;
        QTest::newRow("a picture elsewhere in the home") << true;
    }
    void pageInTheHomeReachesNothingElseThere()
    {
        QFETCH(bool, namesElsewhere);
        const QString home = QDir::homePath();
        QVERIFY(home.startsWith(tmp.path()));
        const QString secret = home + "/Documents/secret.png";
        QVERIFY(hostilefx::writeSecret(secret));
        const QString page = webpagefx::savePage(home, "tides", namesElsewhere ? "<p><img src=\"Documents/secret.png\"></p>" : "", true);
        QVERIFY(!page.isEmpty());
        const std::shared_ptr<void> tidy(nullptr, [home](void *) {
            QDir(home + "/tides_files").removeRecursively();
            QDir(home + "/Documents").removeRecursively();
            QFile::remove(home + "/tides.html");
        });
        useOutput("out-home");
        BookConv conv;
        add(conv, {page});
        start(conv);
        finish(conv);
        useOutput(QString());
        QCOMPARE(statuses(conv.items), QStringList{"success"});
        const webpagefx::Contents c = webpagefx::readBack(conv.items.at(0)->outPath(), tmp.filePath("read/home"));
        QFile::remove(conv.items.at(0)->outPath());
        QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
        for (const QString &picture : c.pictures)
            QVERIFY2(!hostilefx::showsSecret(picture), qPrintable(picture));
        QVERIFY(c.text.contains(webpagefx::secondPageText()));
        QVERIFY(c.text.contains(webpagefx::styleColour(), Qt::CaseInsensitive));
        QCOMPARE(c.showing(webpagefx::firstColour()), 1);
        QCOMPARE(c.showing(webpagefx::secondColour()), 1);
    }

    // A Word document whose pictures are linked to files of the machine converts on the Word
    // to Book page, and the book holds no byte of them.
    void linkedMachineFilesStayOutOfTheBook()
    {
        const QByteArray token = "harbour-secret-" + QUuid::createUuid().toByteArray(QUuid::Id128);
        testenv::EnvScope secret;
        secret.set("QUILLO_PRIVATE_NOTE", QString::fromLatin1(token));
        const QList<hostilefx::MachineFile> files = hostilefx::machineFiles(token);
        QStringList links;
        for (const hostilefx::MachineFile &f : files)
            links << "file://" + f.path;
        const QString docx = inFile("letters/letter.docx");
        QVERIFY(QDir().mkpath(inFile("letters")));
        QVERIFY(hostilefx::writeLinkingDocx(docx, links));
        useOutput("out-linked");
        WordToBook fromWord;
        add(fromWord, {docx});
        start(fromWord);
        finish(fromWord);
        useOutput(QString());
        QCOMPARE(statuses(fromWord.items), QStringList{"success"});
        const QString unpacked = tmp.filePath("read/linked");
        const webpagefx::Contents c = webpagefx::readBack(fromWord.items.at(0)->outPath(), unpacked);
        QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
        QVERIFY(c.text.contains("The harbour log."));
        for (const hostilefx::MachineFile &f : files)
            for (const QByteArray &mark : f.marks)
                QVERIFY2(hostilefx::filesHolding(unpacked, mark).isEmpty(), qPrintable(f.path));
    }

    // A book whose stylesheet names fonts the user installed (one in ~/.fonts, one in the data
    // home's fonts folder), and no system folder has, is drawn with them in Book to PDF.
    void userFontsDrawTheBook()
    {
        const QString folders[] = {QDir::homePath() + "/.fonts", qEnvironmentVariable("XDG_DATA_HOME") + "/fonts"};
        const QString families[] = {"Harbourline Sans", "Tidewater Sans"};
        const std::shared_ptr<void> tidy(nullptr, [folders](void *) {
            for (const QString &f : folders)
                QDir(f).removeRecursively();
        });
        for (int i = 0; i < 2; ++i)
            QVERIFY2(webpagefx::makeFont(folders[i] + "/renamed.ttf", families[i]), qPrintable(families[i]));
        const QString page = inFile("fonts.html");
        QVERIFY(booktest::writeText(page, "<html><head><title>Lettering</title><style>"
                                          "h1 { font-family: 'Harbourline Sans'; } p { font-family: 'Tidewater Sans'; }"
                                          "</style></head><body><h1>Harbour</h1><p>Tidewater words.</p></body></html>"));
        useOutput("out-fonts");
        BookToPDF toPdf;
        add(toPdf, {page});
        start(toPdf);
        finish(toPdf);
        useOutput(QString());
        QCOMPARE(statuses(toPdf.items), QStringList{"success"});
        RunOptions opts;
        opts.logCommand = false;
        const RunResult fonts = runProgram("/usr/bin/pdffonts", {toPdf.items.at(0)->outPath()}, opts);
        QVERIFY2(fonts.ok(), qPrintable(fonts.output));
        QVERIFY2(fonts.output.contains("HarbourlineSans"), qPrintable(fonts.output));
        QVERIFY2(fonts.output.contains("TidewaterSans"), qPrintable(fonts.output));
    }
};

QTEST_MAIN(TestBookPages)
#include "tst_bookpages.moc"
