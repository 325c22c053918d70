// The page-selection dialog and the PDF pages, driven through their widgets on a private home and
// output folder, with real qpdf and poppler.

#include "pagehelpers.h"
#include "pdffixtures.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "fakeplatform.h"
#include "products.h"
#include "testenv.h"
#include "widgets/framework/style.h"
#include "widgets/framework/wStatusArea.h"
#include "widgets/media/wMeta.h"
#include "widgets/pdf/pdfTools.h"
#include "widgets/pdf/wPdfOption.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace pdftest;

namespace {

// Pictures of the pages (QUILLO_SHOTS=<folder> keeps them as pdf-<name>.png).
void shoot(QWidget *w, const QString &name, QSize size = QSize(1000, 640))
{
    pages::shot(w, QStringLiteral("pdf-") + name, size);
}

// A one-page PDF whose document information is a dictionary written inside its trailer
// rather than an object of its own: valid (qpdf checks it clean), its title readable, but the
// metadata tool cannot write it.
bool writeInlineInfoPdf(const QString &path, const QByteArray &title)
{
    // An object's number is its place in this list plus one, so the catalogue is 1, the page tree
    // 2 and the page 3. The references inside the strings ("2 0 R", "3 0 R") and /Root below rely
    // on that order.
    const QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the byte position of its "N 0 obj" line.
        // The first one is 9, the length of the header line with its newline. Text added ahead of
        // the objects must go in before this loop, or the table points to the wrong bytes.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // Position of the table itself, taken before the table is appended and repeated after
    // startxref at the end.
    const qsizetype xref = pdf.size();
    // The count is one more than the objects, 4 here, because the free entry 0 belongs to the
    // table. Entries have a fixed width of 20 bytes, hence the padded digits and the blank before
    // the newline.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype o : offsets)
        pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    // The title goes between the brackets as it is, without escaping, so callers must pass plain
    // text with no backslash or unpaired bracket.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R /Info << /Title (" + title
           + ") >> >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    QFile f(path);
    // A short write counts as failure too. The destructor closes the file, so the bytes are on
    // disk when the caller goes on. The folder must exist already, as opening a file does not
    // create one.
    return f.open(QIODevice::WriteOnly) && f.write(pdf) == pdf.size();
}

} // namespace

// The input PDFs are made once and shared by all tests, while the output folder is emptied before
// each one and every test builds its own page or dialog. Each input page carries a label such as
// "D 3", a letter for the document and the page number. Reading the labels back from a result
// shows which pages were taken, from which file and in what order. A test that changes an input
// must therefore work on a copy.
class TestPdfPages : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Made in initTestCase and deleted in cleanupTestCase; between the two the program holds the
    // same pointer through setPlatform.
    FakePlatform *fake = nullptr;
    // Serves as the outputPath setting, so what the pages produce lands here and entries(out)
    // tells whether a run left anything.
    QString out;
    // In order: 12 pages labelled D with a title, 3 pages labelled E without one, 10 pages
    // labelled T, and 9 pages labelled B with an outline.
    QString titled12, plain3, doc10, toc9;

    QString outFile(const QString &name) const { return QDir(out).filePath(name); }
    // Deletes the folder and makes it again, so a test can compare its listing with an empty list.
    void emptyOut()
    {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
    }
    // Two forms: the merge page takes a list of files, while the split, image and metadata pages
    // are given one file each.
    static void add(BaseView &page, const QStringList &files) { pages::add(page, files); }
    static void add(BaseMultiplePage &page, const QString &file) { pages::addOne(page, file); }
    // Presses Start and waits for the end; answers the status shown.
    static QPair<int, QString> run2(const QString &program, const QStringList &args) { return pdftest::run(program, args); }
    // Common is also the answer when the page refused to start, so tests of a refusal press the
    // button themselves and look at `running` and the warning.
    static WStatusArea::StatusPage run(BaseTool &page)
    {
        page.pageTool->btnStart->click();
        if (!page.running)
            return WStatusArea::StatusPage::Common;
        // On a timeout the QTRY macro returns without a value, which does not compile in a
        // function that returns one, so it sits in a lambda of its own. A timeout is recorded as a
        // failure and control still goes on to the next line. While waiting, the macro processes
        // events, which the page needs to learn that its work has ended.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!page.running, 30000); }();
        page.waitForThreads(10000);
        return page.wStatusArea->curTpStatus.value_or(WStatusArea::StatusPage::Common);
    }
    // Runs the merge page's dialog for `row`, letting `act` work on it while it is shown.
    static void configure(PDFMerge &page, int row, const std::function<void(WPdfOption *)> &act)
    {
        bool acted = false;
        QTimer::singleShot(0, &page, [&] {
            // If there is no dialog, this leaves the lambda with `acted` still false, and the
            // check after startConfig reports it.
            QVERIFY(page.dialog);
            act(page.dialog);
            acted = true;
            // `act` may have pressed OK, in which case the dialog is already gone or hidden. A
            // dialog left open is rejected here, otherwise startConfig would keep waiting. Tests
            // use this to play a user who cancels.
            if (page.dialog && page.dialog->isVisible())
                page.dialog->reject();
        });
        page.startConfig(row);
        QVERIFY(acted);
    }

private Q_SLOTS:
    // The order matters: the fake machine and platform come before the log and the profile, the
    // product is set before APP() is used, and the profile is created before a setting is written
    // to it.
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        fake = new FakePlatform;
        testenv::useFakeMachine(tmp, fake);
        setPlatform(fake);
        initLog(tmp.filePath("log"));
        setApp(std::make_unique<Product>(ProductList::Pdf));
        out = tmp.filePath("home");
        createProfile(APP());
        PROFILE().setValue("outputPath", out);
        registerImageResources();
        Theme::setTheme("light");

        // The raw files are intermediate: addOutline reads one and writes the document the tests
        // use. contract.pdf gets a title and no outline entries, book.pdf an outline and no title.
        const QString in = tmp.filePath("in");
        QVERIFY(makePdf(in + "/raw12.pdf", 12, "D"));
        titled12 = in + "/contract.pdf";
        addOutline(in + "/raw12.pdf", titled12, {}, {{"/Title", "Service contract"}});
        plain3 = in + "/annex.pdf";
        QVERIFY(makePdf(plain3, 3, "E"));
        doc10 = in + "/ten pages.pdf";
        QVERIFY(makePdf(doc10, 10, "T"));
        QVERIFY(makePdf(in + "/raw9.pdf", 9, "B"));
        toc9 = in + "/book.pdf";
        // Each entry is a level, a title and a start page. The second-level entry and the ":" and
        // "/" in the titles are there for the split by outline, which must skip the one and drop
        // the others.
        addOutline(in + "/raw9.pdf", toc9, {{1, "Part 1: Start", 1}, {2, "Inner", 2}, {1, "Part 2/End", 6}});
    }
    void cleanupTestCase()
    {
        // The program lets go of the platform before it is deleted, so nothing is left pointing to
        // freed memory.
        setPlatform(nullptr);
        delete fake;
        fake = nullptr;
    }
    // Qt Test calls this before each test function and again before each of its data rows, so rows
    // do not see each other's output.
    void init() { emptyOut(); }

    void registration()
    {
        // The tool list is global and registerPdfTools adds to it, so it is cleared before each
        // product to count that product's tools alone, and once more at the end to leave nothing
        // for later tests.
        allTools().clear();
        registerPdfTools("QuilloTool");
        QVERIFY(allTools().isEmpty());
        registerPdfTools("QuilloImage");
        QCOMPARE(allTools().size(), 1);
        QCOMPARE(allTools().first()->className, QStringLiteral("PDFToImage"));
        allTools().clear();
        registerPdfTools("QuilloPDF");
        QStringList names;
        for (const ToolInfo *t : orderedTools())
            names << t->className;
        // Read through orderedTools, so this checks the order of the tools as well as which ones
        // are registered.
        QCOMPARE(names, QStringList({"PDFMerge", "PDFToImage", "PDFSplit", "PDFMeta"}));
        allTools().clear();
        QCOMPARE(PDFMerge::info().name, QStringLiteral("Merge PDF"));
        QCOMPARE(PDFSplit::info().name, QStringLiteral("Split PDF"));
        QCOMPARE(PDFToImage::info().name, QStringLiteral("PDF to Image"));
        QCOMPARE(PDFMeta::info().name, QStringLiteral("PDF Metadata"));
        QVERIFY(PDFMerge::info().hasMovement && PDFMerge::info().hasConfig && !PDFMerge::info().hasOutput);
    }

    // ---- the dialog ---------------------------------------------------------------------------------

    void dialogShowsTheChoice_data()
    {
        // `typed` is the text given to getOptionData; `specific` and `exclude` are what the two
        // fields must then show. In the "exclude" row "2, 5-7" comes back as "2,5-7", because the
        // blank is dropped when the option is made.
        QTest::addColumn<int>("tp");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("specific");
        QTest::addColumn<QString>("exclude");
        QTest::newRow("all") << int(PDFOption::ALL) << "" << "radioAll" << "" << "";
        QTest::newRow("specific") << int(PDFOption::SPECIFIC) << "1,3-5,10" << "radioSpecific" << "1,3-5,10" << "";
        QTest::newRow("exclude") << int(PDFOption::EXCLUDE) << "2, 5-7" << "radioExclude" << "" << "2,5-7";
        QTest::newRow("odd") << int(PDFOption::ODD) << "" << "radioOdd" << "" << "";
        QTest::newRow("even") << int(PDFOption::EVEN) << "" << "radioEven" << "" << "";
        QTest::newRow("reverse") << int(PDFOption::REVERSE) << "" << "radioReverse" << "" << "";
    }
    void dialogShowsTheChoice()
    {
        QFETCH(int, tp);
        QFETCH(QString, typed);
        QFETCH(QString, radio);
        QFETCH(QString, specific);
        QFETCH(QString, exclude);
        const PageOption option = getOptionData(PDFOption(tp), typed);
        // The arguments after the parent are the current choice, the state of the apply-to-all
        // box, the page count as text, and the row number, which the dialog hands back in its
        // signal.
        WPdfOption dlg(nullptr, option, false, "12", 3);
        QCOMPARE(dlg.size(), QSize(430, 350));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Select Pages to Merge"));
        QCOMPARE(dlg.radioAll->text(), QStringLiteral("All pages (12)"));
        QVERIFY(dlg.findChild<QRadioButton *>(radio)->isChecked());
        QCOMPARE(dlg.txtSpecific->text(), specific);
        QCOMPARE(dlg.txtExclude->text(), exclude);
        // A text field can be edited only while its own radio button is chosen; with the other
        // four choices both are read-only.
        QCOMPARE(dlg.txtSpecific->isReadOnly(), radio != "radioSpecific");
        QCOMPARE(dlg.txtExclude->isReadOnly(), radio != "radioExclude");
        QCOMPARE(dlg.txtSpecific->placeholderText(), QStringLiteral("1,3-5,10"));
        QVERIFY(!dlg.checkAll->isChecked());
        // OK unchanged gives back an equal record.
        QSignalSpy spy(&dlg, &WPdfOption::sigSetPdfOption);
        dlg.btnOK->click();
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy[0][0].toInt(), 3);
        // The dialog builds the record anew from its widgets, so equality shows that the shown
        // text parses back to the same option. Opening a row's dialog and pressing OK therefore
        // does not alter the choice.
        QCOMPARE(spy[0][1].value<PageOption>(), option);
        QCOMPARE(spy[0][2].toBool(), false);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }

    // One dialog goes through two refusals and then an accepted list. A refusal sends no signal
    // and leaves the dialog open, so the user can correct the text.
    void dialogChecksTheTypedList()
    {
        WPdfOption dlg(nullptr, getOptionData(PDFOption::ALL), true, "4", 0);
        // Nothing else in this test shows the dialog, and the isVisible check after the refused OK
        // needs it shown.
        shoot(&dlg, "dialog", dlg.size());
        QVERIFY(dlg.checkAll->isChecked());
        QSignalSpy spy(&dlg, &WPdfOption::sigSetPdfOption);
        dlg.radioSpecific->click();
        QVERIFY(!dlg.txtSpecific->isReadOnly());
        // A range without its end, which the format check turns down.
        dlg.txtSpecific->setText("1-");
        dlg.btnOK->click();
        QCOMPARE(spy.size(), 0);
        QCOMPARE(dlg.labInfo->text(), QStringLiteral("Invalid page range. Use a format like: 1,3-5,10"));
        QVERIFY(dlg.isVisible());
        shoot(&dlg, "dialog-invalid", dlg.size());
        // The other field is not read, however wrong it is.
        dlg.radioExclude->click();
        QVERIFY(dlg.txtSpecific->isReadOnly());
        QCOMPARE(dlg.txtSpecific->text(), QStringLiteral("1-"));
        dlg.btnOK->click();   // empty exclusion: refused too
        QCOMPARE(spy.size(), 0);
        dlg.txtExclude->setText(" 2 , 4");
        dlg.btnOK->click();
        QCOMPARE(spy.size(), 1);
        // Blanks are dropped from " 2 , 4". The value is in qpdf's page syntax: 1-z is first to
        // last page and each x takes one out, so a file of 4 pages would give pages 1 and 3.
        // uiText is the form shown in the merge row.
        const PageOption got = spy[0][1].value<PageOption>();
        QCOMPARE(got.tp, PDFOption::EXCLUDE);
        QCOMPARE(got.value, QStringLiteral("1-z,x2,x4"));
        QCOMPARE(got.uiText, QStringLiteral("Exclude pages: 2,4"));
        // The box was ticked through the constructor and not touched since, so the flag comes back
        // as true.
        QCOMPARE(spy[0][2].toBool(), true);
    }

    // The choice is changed before closing, so a dialog that reported changes as they are made
    // would fail here.
    void dialogClosedWithoutOk()
    {
        WPdfOption dlg(nullptr, getOptionData(PDFOption::ODD), false, "4", 0);
        QSignalSpy spy(&dlg, &WPdfOption::sigSetPdfOption);
        dlg.radioEven->click();
        dlg.reject();
        QCOMPARE(spy.size(), 0);
    }

    // ---- merge page ------------------------------------------------------------------------------------

    void mergeRowsAndChoices()
    {
        PDFMerge page;
        add(page, {titled12, plain3});
        // The columns are name, page count and choice. The name is the document's title if it has
        // one ("Service contract", not "contract") and otherwise the file name without its
        // extension.
        QCOMPARE(page.items[0]->display(), QStringList({"Service contract", "12 pages", "All pages"}));
        QCOMPARE(page.items[1]->display(), QStringList({"annex", "3 pages", "All pages"}));
        QVERIFY(QFileInfo(page.items[0]->cover()).size() > 0);

        // Exclude pages of the first row only.
        configure(page, 0, [](WPdfOption *dlg) {
            QCOMPARE(dlg->radioAll->text(), QStringLiteral("All pages (12)"));
            dlg->radioExclude->click();
            dlg->txtExclude->setText("2,5-7");
            dlg->btnOK->click();
        });
        // Without apply-to-all the choice reaches the configured row alone; the other keeps its
        // default.
        QCOMPARE(page.items[0]->display().at(2), QStringLiteral("Exclude pages: 2,5-7"));
        QCOMPARE(page.items[1]->display().at(2), QStringLiteral("All pages"));
        QVERIFY(!page.applyAll);
        shoot(page.pageTool, "merge");

        // The annex first: the rows' order is the merge order.
        page.slotBarBtns(RectItem::down, 0);
        // Row 0 was moved down, so the annex is now row 0 and the contract row 1. The contract
        // takes its exclusion along, as the merged labels show.
        QCOMPARE(page.items[0]->inPath(), plain3);
        QCOMPARE(run(page), WStatusArea::StatusPage::Success);
        const QString merged = outFile("Merge-" + QDate::currentDate().toString("yyyyMMdd") + ".pdf");
        QCOMPARE(page.outPaths, QStringList{merged});
        QVERIFY(qpdfCheck(merged));
        // The 3 annex pages come first, then the contract's 12 without 2, 5, 6 and 7, which leaves
        // 1, 3, 4 and 8 to 12, or 8 pages.
        QCOMPARE(pageLabels(merged), (labels("E", 1, 3) + QStringList{"D 1", "D 3", "D 4"} + labels("D", 8, 12)));

        // A row hidden by the search is merged all the same; a second merge gets " - 1".
        page.search("annex");
        // Row 1 is the contract, which does not match the search text. Hiding concerns the view;
        // the merge goes through the items.
        QVERIFY(page.viewList->isRowHidden(1));
        QCOMPARE(run(page), WStatusArea::StatusPage::Success);
        const QString second = outFile("Merge-" + QDate::currentDate().toString("yyyyMMdd") + " - 1.pdf");
        QCOMPARE(page.outPaths, QStringList{second});
        // Again 3 + 8 pages, so the hidden row took part. The first file is counted again to show
        // that the second merge did not overwrite it.
        QCOMPARE(pageLabels(second).size(), 3 + 8);
        QCOMPARE(pageLabels(merged).size(), 3 + 8);
    }

    void mergeApplyToAll()
    {
        PDFMerge page;
        add(page, {titled12, plain3});
        // Opened from the second row on purpose: with the box ticked the choice must also reach
        // the row above.
        configure(page, 1, [](WPdfOption *dlg) {
            QVERIFY(!dlg->checkAll->isChecked());
            dlg->radioOdd->click();
            dlg->checkAll->click();
            dlg->btnOK->click();
        });
        // The page remembers the box, and the next dialog opens with it ticked whichever row it is
        // for.
        QVERIFY(page.applyAll);
        QCOMPARE(page.items[0]->display().at(2), QStringLiteral("Odd pages"));
        QCOMPARE(page.items[1]->display().at(2), QStringLiteral("Odd pages"));
        // A closed dialog changes nothing.
        configure(page, 0, [](WPdfOption *dlg) {
            QVERIFY(dlg->checkAll->isChecked());
            QVERIFY(dlg->radioOdd->isChecked());
            // The function ends with the dialog still open, so `configure` rejects it and the new
            // choice must be lost.
            dlg->radioReverse->click();
        });
        QVERIFY(page.applyAll);
        QCOMPARE(page.items[0]->display().at(2), QStringLiteral("Odd pages"));
        // Confirmed with the box cleared: only that row, and the flag goes back.
        configure(page, 0, [](WPdfOption *dlg) {
            dlg->radioReverse->click();
            dlg->checkAll->click();
            dlg->btnOK->click();
        });
        QVERIFY(!page.applyAll);
        // Only row 0 changes; row 1 keeps the odd pages it got from the earlier apply-to-all.
        QCOMPARE(page.items[0]->display().at(2), QStringLiteral("Reverse pages"));
        QCOMPARE(page.items[1]->display().at(2), QStringLiteral("Odd pages"));
        QCOMPARE(run(page), WStatusArea::StatusPage::Success);
        // Reverse gives D 12 down to D 1, then the odd pages of the 3-page annex, 1 and 3.
        QCOMPARE(pageLabels(page.outPaths.first()), (labels("D", 12, 1) + QStringList{"E 1", "E 3"}));
        // A file added later starts with all pages.
        add(page, {doc10});
        // The other rows have their own choices and the apply-to-all flag is off at this point;
        // the new row takes over neither of them.
        QCOMPARE(page.items[2]->display(), QStringList({"ten pages", "10 pages", "All pages"}));
    }

    void mergeFailureShowsFailure()
    {
        PDFMerge page;
        add(page, {plain3});
        configure(page, 0, [](WPdfOption *dlg) {
            dlg->radioSpecific->click();
            // Well formed, so the dialog accepts it, but the file has 3 pages. The dialog checks
            // the form of the list, and a page beyond the end shows up when the merge runs.
            dlg->txtSpecific->setText("2,7");
            dlg->btnOK->click();
        });
        QCOMPARE(run(page), WStatusArea::StatusPage::Fail);
        QVERIFY(page.outPaths.isEmpty());
        // A failed merge leaves no partial file in the output folder.
        QCOMPARE(entries(out), QStringList());
    }

    // ---- split page -----------------------------------------------------------------------------------

    void splitCounts_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("files");   // empty: Start is refused
        // Blanks around the number are accepted. Ten pages in fours give 4, 4 and 2, so the last
        // file is shorter, and the page numbers in the names are padded to two digits.
        QTest::newRow("every 4") << "radioEachPage" << " 4 " << QStringList{"out_01-04.pdf", "out_05-08.pdf", "out_09-10.pdf"};
        QTest::newRow("every 0") << "radioEachPage" << "0" << QStringList{};
        QTest::newRow("every empty") << "radioEachPage" << "" << QStringList{};
        // The pages per file are 10 / 4 rounded up, which is 3, and the last file takes what is
        // left: 3, 3, 3 and 1, not 3, 3, 2 and 2. A file of one page still has both numbers in its
        // name.
        QTest::newRow("equal 4") << "radioEqual" << "4" << QStringList{"out_01-03.pdf", "out_04-06.pdf", "out_07-09.pdf", "out_10-10.pdf"};
        QTest::newRow("equal 0") << "radioEqual" << "0" << QStringList{};
    }
    void splitCounts()
    {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        QFETCH(QStringList, files);
        PDFSplit page;
        add(page, doc10);
        QCOMPARE(page.item->value("pages").toString(), QStringLiteral("10"));
        QRadioButton *radio = mode == "radioEqual" ? page.radioEqual : page.radioEachPage;
        QLineEdit *edit = mode == "radioEqual" ? page.txtEqual : page.txtEachPage;
        radio->click();
        edit->setText(text);
        // The button is pressed directly because `run` would answer Common for a refusal and say
        // nothing of the warning or of an untouched output folder.
        if (files.isEmpty()) {
            page.pageTool->btnStart->click();
            QVERIFY(!page.running);
            QVERIFY(!page.labWarning->isHidden());
            QCOMPARE(page.labWarning->text(), QStringLiteral("Enter a whole number of 1 or more."));
            QCOMPARE(entries(out), QStringList());
            return;
        }
        QCOMPARE(run(page), WStatusArea::StatusPage::Success);
        QVERIFY(page.labWarning->isHidden());
        // The results go into a folder named after the input file.
        const QString folder = outFile("ten pages");
        QCOMPARE(page.outPaths, QStringList{folder});
        QCOMPARE(entries(folder), files);
        QStringList all;
        for (const QString &f : files) {
            QVERIFY(qpdfCheck(folder + "/" + f));
            all += pageLabels(folder + "/" + f);
        }
        // The labels of all parts, strung together in file order, must be 1 to 10 again, so no
        // page is lost, doubled or out of place.
        QCOMPARE(all, labels("T", 1, 10));
    }

    // One page object goes through several modes without clearing. Each successful run takes the
    // next free folder ("book", "book - 1", "book - 2"), so the names checked below depend on the
    // order of the steps.
    void splitModes()
    {
        PDFSplit page;
        QVERIFY(page.radioEachPage->isChecked());
        QVERIFY(!page.txtEachPage->isReadOnly());
        QVERIFY(page.txtRange->isReadOnly());
        page.txtEachPage->setText("3");
        add(page, toc9);
        shoot(page.pageTool, "split");
        // The information as read-only rows beside the first page.
        QStringList rows;
        for (const WMeta::Row &r : page.wMeta->wStyles) {
            QVERIFY(r.edit->isReadOnly());
            rows << r.label->text() + "=" + r.edit->text();
        }
        QCOMPARE(rows.size(), 9);
        // This document has no title of its own, so the row shows the file name instead.
        QCOMPARE(rows.first(), QStringLiteral("Title=book"));
        QVERIFY(rows.contains("Pages=9"));
        QVERIFY(QFileInfo(page.item->cover()).size() > 0);

        page.radioToc->click();
        // Leaving the mode locks its field but keeps the text, so the user finds it again on
        // coming back.
        QVERIFY(page.txtEachPage->isReadOnly());
        QCOMPARE(page.txtEachPage->text(), QStringLiteral("3"));
        QCOMPARE(run(page), WStatusArea::StatusPage::Success);
        // Only the first-level entries start a file, so "Inner" makes none. The ":" and "/" are
        // removed from the titles rather than replaced: "Part 2/End" becomes "Part 2End".
        QCOMPARE(entries(outFile("book")), QStringList({"01_Part 1 Start.pdf", "02_Part 2End.pdf"}));
        // A part ends on the page before the next one starts, here 6 - 1 = 5, and the last part
        // runs to the end of the document.
        QCOMPARE(pageLabels(outFile("book/01_Part 1 Start.pdf")), labels("B", 1, 5));
        QCOMPARE(pageLabels(outFile("book/02_Part 2End.pdf")), labels("B", 6, 9));
        QVERIFY(qpdfCheck(outFile("book/01_Part 1 Start.pdf")) && qpdfCheck(outFile("book/02_Part 2End.pdf")));

        page.radioRange->click();
        QVERIFY(!page.txtRange->isReadOnly());
        page.txtRange->setText("2-3, 9");
        QCOMPARE(run(page), WStatusArea::StatusPage::Success);
        // The folder "book" is already there from the split by outline, so this run goes beside it
        // and does not mix its files in.
        QCOMPARE(page.outPaths, QStringList{outFile("book - 1")});
        // Each range gives one file named after the range as typed, without blanks or padding.
        QCOMPARE(entries(outFile("book - 1")), QStringList({"out_2-3.pdf", "out_9.pdf"}));
        QCOMPARE(pageLabels(outFile("book - 1/out_2-3.pdf")), labels("B", 2, 3));
        QCOMPARE(pageLabels(outFile("book - 1/out_9.pdf")), QStringList{"B 9"});
        QVERIFY(qpdfCheck(outFile("book - 1/out_2-3.pdf")) && qpdfCheck(outFile("book - 1/out_9.pdf")));

        // One range beyond the end fails the whole run and leaves nothing.
        page.txtRange->setText("2-3, 10");
        QCOMPARE(run(page), WStatusArea::StatusPage::Fail);
        QVERIFY(page.outPaths.isEmpty());
        // Range 2-3 is valid, yet neither its file nor the folder "book - 2" remains. The next run
        // relies on this, since it expects that very name.
        QCOMPARE(entries(out), QStringList({"book", "book - 1"}));

        page.radioEven->click();
        QCOMPARE(run(page), WStatusArea::StatusPage::Success);
        // One file for each even page, numbered by position: even-1 holds page 2 and even-4 holds
        // page 8.
        QCOMPARE(entries(outFile("book - 2")), QStringList({"even-1.pdf", "even-2.pdf", "even-3.pdf", "even-4.pdf"}));
        QStringList evens;
        for (const QString &f : entries(outFile("book - 2"))) {
            QVERIFY(qpdfCheck(outFile("book - 2/" + f)));
            evens += pageLabels(outFile("book - 2/" + f));
        }
        QCOMPARE(evens, QStringList({"B 2", "B 4", "B 6", "B 8"}));

        // Clearing keeps the mode and the texts.
        page.clearUI();
        QVERIFY(page.radioEven->isChecked());
        // The text is the one from the failed run, so clearing keeps even a list that did not fit
        // the document.
        QCOMPARE(page.txtRange->text(), QStringLiteral("2-3, 10"));
        QCOMPARE(page.txtEachPage->text(), QStringLiteral("3"));
        QVERIFY(!page.hasItem);
    }

    // ---- PDF to images page ------------------------------------------------------------------------------

    void imagesAllPages()
    {
        PDFToImage page;
        add(page, titled12);
        // Adding the file fills in the range from its page count; while all pages are chosen the
        // two fields are for reading only.
        QCOMPARE(page.txtFrom->text(), QStringLiteral("1"));
        QCOMPARE(page.txtTo->text(), QStringLiteral("12"));
        QVERIFY(page.txtFrom->isReadOnly());
        shoot(page.pageTool, "to-images");
        page.txtResolution->setText(" 20 ");
        page.cboxFormat->setCurrentText("png");
        QSignalSpy progress(&page, &BaseTool::signalStatusAreaProgress);
        QCOMPARE(run(page), WStatusArea::StatusPage::Success);
        // The whole map is compared, so an extra or missing entry fails as well. The values are
        // strings, and the blanks around "20" are gone.
        QCOMPARE(page.option, QVariantMap({{"prefix", "out"}, {"first", "1"}, {"last", "12"}, {"resolution", "20"},
                                           {"outExt", "png"}}));
        const QString folder = outFile("contract");
        QCOMPARE(page.outPaths, QStringList{folder});
        QCOMPARE(page.item->outPath(), folder);
        QStringList names;
        // The numbers are padded to the width of the document's page count, two digits for 12
        // pages.
        for (int i = 1; i <= 12; ++i)
            names << QString::asprintf("out-%02d.png", i);
        QCOMPARE(entries(folder), names);
        QVERIFY(!progress.isEmpty());
        // Checks the last value reported: the progress must end at 100 whatever steps it takes on
        // the way.
        QCOMPARE(progress.last().at(0).toDouble(), 100.0);

        // A second run gets its own folder.
        QCOMPARE(run(page), WStatusArea::StatusPage::Success);
        QCOMPARE(page.outPaths, QStringList{outFile("contract - 1")});
    }

    void imagesOptions_data()
    {
        QTest::addColumn<bool>("range");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("resolution");
        // Three cases in one column: "-" means the run starts, a text means Start is refused with
        // that warning, and an empty string means it is refused with no warning shown.
        QTest::addColumn<QString>("warning");    // "-" when Start runs
        QTest::addColumn<QStringList>("files");
        // Page 3 is "out-03" although the range ends at 5, because the padding follows the 12
        // pages of the document and not the range.
        QTest::newRow("3 to 5") << true << "3" << "5" << "10" << "-" << QStringList{"out-03.jpg", "out-04.jpg", "out-05.jpg"};
        // A resolution of 0 is accepted; it is left out of the options, so the rasteriser uses its
        // own default.
        QTest::newRow("default resolution") << true << "2" << "2" << "0" << "-" << QStringList{"out-02.jpg"};
        // One above the upper limit of 2400.
        QTest::newRow("resolution too high") << false << "" << "" << "2401" << "Resolution must be between 1 and 2400 DPI." << QStringList{};
        QTest::newRow("resolution not a number") << false << "" << "" << "high" << "" << QStringList{};
        QTest::newRow("resolution empty") << false << "" << "" << "" << "" << QStringList{};
        QTest::newRow("no first page") << true << "" << "5" << "10" << "Enter the first and the last page." << QStringList{};
    }
    void imagesOptions()
    {
        QFETCH(bool, range);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, resolution);
        QFETCH(QString, warning);
        QFETCH(QStringList, files);
        PDFToImage page;
        add(page, titled12);
        if (range) {
            page.radioPage->click();
            QVERIFY(!page.txtFrom->isReadOnly());
            page.txtFrom->setText(from);
            page.txtTo->setText(to);
        }
        page.txtResolution->setText(resolution);
        if (warning != "-") {
            page.pageTool->btnStart->click();
            QVERIFY(!page.running);
            QCOMPARE(page.labWarning->isHidden(), warning.isEmpty());
            if (!warning.isEmpty())
                QCOMPARE(page.labWarning->text(), warning);
            QCOMPARE(entries(out), QStringList());
            return;
        }
        QCOMPARE(run(page), WStatusArea::StatusPage::Success);
        // Holds for both rows that run: "10" must be among the options, "0" must not.
        QCOMPARE(page.option.contains("resolution"), resolution.toInt() > 0);
        QCOMPARE(entries(outFile("contract")), files);
    }

    // ---- PDF metadata page --------------------------------------------------------------------------------

    void metadataWrite()
    {
        // The page writes into the file itself, so the test works on a copy and leaves the shared
        // contract.pdf as it is for the other tests.
        const QString doc = tmp.filePath("in/meta.pdf");
        // QFile::copy does not overwrite, so a copy left from before has to go first.
        QFile::remove(doc);
        QVERIFY(QFile::copy(titled12, doc));
        PDFMeta page;
        add(page, doc);
        shoot(page.pageTool, "metadata");
        QVERIFY(QFileInfo(page.item->cover()).size() > 0);
        // A copy of the row, with its pointers to the page's own widgets, so it can be used as
        // long as `page` lives.
        WMeta::Row title;
        QStringList labelsShown;
        for (const WMeta::Row &r : page.wMeta->wStyles) {
            labelsShown << r.label->text();
            if (r.tag == "Title")
                title = r;
        }
        QVERIFY(title.edit);
        QVERIFY(title.writable);
        QCOMPARE(title.edit->text(), QStringLiteral("Service contract"));
        // These two describe the file's place and the tool, not the document, and are kept out of
        // the list.
        QVERIFY(!labelsShown.contains("Directory"));
        QVERIFY(!labelsShown.contains("Exiftool version number"));

        // Nothing changed: Start does nothing. A change typed back does nothing either.
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);
        // Typing over a selection goes through the same editing path as a user's input and emits
        // textEdited, which setText does not.
        title.edit->selectAll();
        QTest::keyClicks(title.edit, "Lease");
        QVERIFY(!page.wMeta->writes.isEmpty());
        title.edit->selectAll();
        QTest::keyClicks(title.edit, "Service contract");
        // `writes` holds the differences from the file's values, not a history of edits, so typing
        // the old title again empties it and Start has nothing to do.
        QVERIFY(page.wMeta->writes.isEmpty());
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);

        title.edit->selectAll();
        QTest::keyClicks(title.edit, "Lease of 2026");
        QCOMPARE(run(page), WStatusArea::StatusPage::Success);
        // The input was changed in place, so there is no result path to offer and the output
        // folder stays empty.
        QVERIFY(page.outPaths.isEmpty());
        QVERIFY(qpdfCheck(doc));
        // All 12 pages must still be there in order after the title has been written.
        QCOMPARE(pageLabels(doc), labels("D", 1, 12));
        // Another program reads the title back, so the check does not depend on the page's own
        // view of the file.
        const auto [code, info] = run2("pdfinfo", {doc});
        QCOMPARE(code, 0);
        QVERIFY2(info.contains(QRegularExpression("Title:\\s+Lease of 2026\\n")), qPrintable(info));
        const MetaMap edit = page.item->value("editMeta").value<MetaMap>();
        // After a successful write the record of the item is brought up to the new value; the
        // failure test below expects the opposite.
        QCOMPARE(edit.value("Title").value<MetaValue>().value.toString(), QStringLiteral("Lease of 2026"));
        QVERIFY(entries(out).isEmpty());
    }

    void metadataWriteFailure()
    {
        const QString doc = tmp.filePath("in/inline info.pdf");
        QVERIFY(writeInlineInfoPdf(doc, "Old title"));
        QVERIFY(qpdfCheck(doc));
        QFile file(doc);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The bytes are kept so that the file can be compared exactly after the failed write.
        const QByteArray before = file.readAll();
        file.close();
        PDFMeta page;
        add(page, doc);
        WMeta::Row title;
        for (const WMeta::Row &r : page.wMeta->wItems)
            if (r.tag == "Title")
                title = r;
        QVERIFY(title.edit);
        QCOMPARE(title.edit->text(), QStringLiteral("Old title"));
        title.edit->selectAll();
        QTest::keyClicks(title.edit, "New title");
        // Listed just before the run, so a temporary or backup file left beside the document would
        // show up as a difference.
        const QStringList inputs = entries(tmp.filePath("in"));
        // Created before the run, so that the lines it is asked for afterwards are those of this
        // run.
        testenv::LogTail log;
        QCOMPARE(run(page), WStatusArea::StatusPage::Fail);
        QVERIFY(log.lines().contains("INFO - Set meta return code: 1"));
        QVERIFY(page.outPaths.isEmpty());
        // The file as it was, nothing beside it; the typed text and its pending write stay,
        // the record keeps the file's value.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QCOMPARE(entries(tmp.filePath("in")), inputs);
        QCOMPARE(title.edit->text(), QStringLiteral("New title"));
        // Because the write is still pending, the user can press Start again without retyping.
        QCOMPARE(page.wMeta->writes.value("Title"), QStringLiteral("New title"));
        QCOMPARE(page.item->value("editMeta").value<MetaMap>().value("Title").value<MetaValue>().value.toString(),
                 QStringLiteral("Old title"));
    }

    // A listed file that is no PDF at all: its row shows what little is known, and the merge
    // fails as a whole, leaving nothing.
    void mergeRowThatCannotBeRead()
    {
        const QString broken = tmp.filePath("in/broken.pdf");
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The header of a PDF with no objects or table behind it, so the file looks right by name
        // and first bytes but has no pages to read.
        f.write("%PDF-1.4\nthis is where the pages would be\n");
        f.close();
        PDFMerge page;
        add(page, {plain3, broken});
        // With nothing readable, the name comes from the file and the page count falls back to 1.
        QCOMPARE(page.items[1]->display(), QStringList({"broken", "1 pages", "All pages"}));
        testenv::LogTail log;
        QCOMPARE(run(page), WStatusArea::StatusPage::Fail);
        QVERIFY(page.outPaths.isEmpty());
        QCOMPARE(entries(out), QStringList());
        // value(0) gives an empty string if no line matches, so the next check demands both that
        // the code was logged and that it is not 0. The exact number is left open.
        const QString code = log.lines().filter("INFO - Merge pdf return code: ").value(0);
        QVERIFY2(!code.isEmpty() && !code.endsWith(": 0"), qPrintable(code));
        // The row stays for another try once it is removed or mended.
        QCOMPARE(page.items.size(), 2);
    }

    // The rasteriser fails on one page (a stand-in that runs the real one but gives up at
    // page 3): the failure page, and what stays behind is whole pictures only.
    void imagesFailOnOnePage()
    {
        const QString real = PDFTOPPM();
        QTemporaryDir programs;
        const QString script = programs.filePath("plugins/poppler/pdftoppm");
        QVERIFY(QDir().mkpath(QFileInfo(script).path()));
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The script picks out the values after -f and -l. A range without page 3 goes to the real
        // program unchanged. For 1 to 12 it first draws 1 to 2, then prints an error and exits
        // with 1; for 3 to 5 it fails at once. To shorten a range it appends a copy of the
        // arguments with 2 after -l and shifts the n original ones away.
        f.write("#!/bin/sh\n"
                "first=; last=; prev=\n"
                "for a; do case \"$prev\" in -f) first=$a ;; -l) last=$a ;; esac; prev=$a; done\n"
                "if [ \"$first\" -le 3 ] && [ \"$last\" -ge 3 ]; then\n"
                "  if [ \"$first\" -lt 3 ]; then\n"
                "    n=$#; prev=\n"
                "    for a; do if [ \"$prev\" = -l ]; then set -- \"$@\" 2; else set -- \"$@\" \"$a\"; fi; prev=$a; done\n"
                "    shift $n\n"
                "    '" + QFile::encodeName(real) + "' \"$@\" || exit $?\n"
                "  fi\n"
                "  echo 'Syntax Error: page 3 cannot be drawn' >&2\n"
                "  exit 1\n"
                "fi\n"
                "exec '" + QFile::encodeName(real) + "' \"$@\"\n");
        f.close();
        // The script is started as a program, so it needs the execute permission, which a newly
        // written file does not have.
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        PDFToImage page;
        add(page, titled12);
        page.txtResolution->setText("20");
        setProgramDir(programs.path());
        const WStatusArea::StatusPage shown = run(page);
        setProgramDir(QString());
        QCOMPARE(shown, WStatusArea::StatusPage::Fail);
        QVERIFY(page.outPaths.isEmpty());
        // Only whole pictures of pages other than the third, and no hidden work folder.
        const QStringList folders = entries(out);
        // How many pictures exist when page 3 fails depends on how the pages are shared out among
        // the calls, so no output at all is accepted as well as a partly filled folder.
        QVERIFY(folders.isEmpty() || folders == QStringList{"contract"});
        for (const QString &name : entries(outFile("contract"))) {
            QVERIFY2(name != "out-03.jpg" && !name.startsWith('.'), qPrintable(name));
            // A half-written picture could have the right name, so each one is also opened by an
            // image tool and must be recognised as a JPEG.
            const auto [code, info] = run2("identify", {outFile("contract/" + name)});
            QVERIFY2(code == 0 && info.contains("JPEG"), qPrintable(name + ": " + info));
        }
        // The same page with the real rasteriser works.
        QCOMPARE(run(page), WStatusArea::StatusPage::Success);
    }

    void imagesClearKeepsTheChoices()
    {
        PDFToImage page;
        add(page, plain3);
        page.radioPage->click();
        page.txtResolution->setText("72");
        page.cboxFormat->setCurrentIndex(1);
        page.clearUI();
        // The page range belongs to the file and goes with it; the mode, resolution and format are
        // the user's choices and stay.
        QCOMPARE(page.txtFrom->text(), QString());
        QCOMPARE(page.txtTo->text(), QString());
        QVERIFY(page.radioPage->isChecked());
        QCOMPARE(page.txtResolution->text(), QStringLiteral("72"));
        QCOMPARE(page.cboxFormat->currentText(), QStringLiteral("png"));
        // Choosing all pages locks the range fields again, even with no file on the page.
        page.radioAll->click();
        QVERIFY(page.txtFrom->isReadOnly());
    }
};

// Creates the application object that the widgets need and runs the test slots. The .moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestPdfPages)
#include "tst_pdfpages.moc"
