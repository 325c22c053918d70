// The PDF processing functions against real qpdf, poppler and libqpdf, on fixtures made here.

#include "pdffixtures.h"
#include "fulldisk.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/stop.h"
#include "modules/pdf/pdfs.h"
#include "testenv.h"

#include <QDate>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>

using namespace pdftest;

// Runs the PDF functions end to end and judges them by what they leave on disk, what they return
// and what they log. One set of labelled documents is built at the start, and the work folder is
// emptied before each test function and data row, so a test can compare the whole folder listing.
// Pages carry labels such as "D 7", and reading these back from an output shows which pages went
// in and in what order. Slots ending in _data fill the rows that the slot of the same name
// fetches. The program directory, the stop flag and the log outlive a single test, so a test that
// changes the first two relies on their being reset.
class TestPdfs : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Filled in by initTestCase, as are the work path and the document paths. Several tests read
    // the same fixtures, so a test that needs a changed document makes a copy under another name.
    QString fix;    // fixtures, made once
    QString work;   // emptied before every test function
    // The five doc files hold the number of pages in their name, labelled "D 1" upwards. other3
    // has three pages labelled "E", so after a merge the label tells which source a page came
    // from.
    QString doc12, doc25, doc5, doc1, doc9, other3;

    QString fixture(const QString &name) const { return QDir(fix).filePath(name); }
    // An empty name gives the work folder itself. The data rows use this: "" in a folder column
    // means the work folder, while "missing" means a path below it that does not exist.
    QString out(const QString &name = QString()) const { return name.isEmpty() ? work : QDir(work).filePath(name); }

    // Outline fixture of 9 pages: "B page 1".."B page 9".
    QString withOutline(const QString &name, const QList<Bookmark> &marks, int pages = 9)
    {
        // The outline goes into a second file, so the plain pages are built once per name and used
        // again. A name called twice with different page counts would keep the pages of the first
        // call.
        const QString plain = fixture(name + QStringLiteral(".plain.pdf"));
        if (!QFileInfo::exists(plain) && !makePdf(plain, pages, QStringLiteral("B")))
            return QString();
        const QString path = fixture(name + QStringLiteral(".pdf"));
        // The outlined file is made anew at each call, so a changed list of marks under the same
        // name takes effect.
        QFile::remove(path);
        addOutline(plain, path, marks);
        return path;
    }

    // Every file of `dir` (no hidden leftovers), each passing qpdf --check.
    void checkAllValid(const QString &dir)
    {
        // A failed QVERIFY2 returns from this helper alone: the calling test is marked as failed
        // but runs on. A folder without files passes, so the callers check the file names or their
        // number before they come here.
        for (const QString &name : entries(dir)) {
            QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
            QVERIFY2(qpdfCheck(QDir(dir).filePath(name)), qPrintable(name));
        }
    }

    // A failed run says so in the log: an error line, or a program's exit code other than 0
    // (the disk may fill before the program has written a byte, or after).
    static bool loggedFailure(const QStringList &lines)
    {
        // Matches "return code: 3" and "return code: -1" but not "return code: 0", since the first
        // character after the blank must be a digit from 1 to 9 or a minus sign.
        static const QRegularExpression code(QStringLiteral("return code: [1-9-]"));
        // Either sign is enough. A program that could not write may show up as an error line or
        // just as a logged exit code, depending on when the space ran out.
        return !testenv::LogTail::errors(lines).isEmpty() ||
               std::any_of(lines.begin(), lines.end(), [](const QString &l) { return code.match(l).hasMatch(); });
    }

    // A copy of `source` whose last cross-reference offset points at the header: qpdf repairs
    // it with a warning, the page count reads it.
    QString damagedCopy(const QString &source, int pages)
    {
        QFile src(source);
        if (!src.open(QIODevice::ReadOnly))
            return {};
        QByteArray bytes = src.readAll();
        // A PDF may hold more than one startxref, and readers start from the last one, so that is
        // the one to spoil. The bytes from there up to "%%EOF" are replaced, and the end marker
        // itself stays.
        const qsizetype at = bytes.lastIndexOf("startxref");
        const qsizetype end = bytes.indexOf("%%EOF", at);
        // Covers a missing startxref (-1) and a missing end marker after it. Going on with such
        // positions would cut the file at a wrong place.
        if (at <= 0 || end <= at)
            return {};
        // Offset 0 is where the file header begins, so a reader that follows it finds no
        // cross-reference table and has to rebuild one by scanning the objects.
        bytes.replace(at, end - at, "startxref\n0\n");
        const QString in = out("damaged.pdf");
        QFile dst(in);
        if (!dst.open(QIODevice::WriteOnly) || dst.write(bytes) != bytes.size())
            return {};
        // Closed before the checks, which open the file by its name and would otherwise miss bytes
        // still held in the buffer.
        dst.close();
        // The copy has to prove itself: qpdf's check must not pass on it and the page count must
        // still be right. If either does not hold, the result is empty and the caller's test
        // stops, instead of passing on a document that was never damaged.
        if (qpdfCheck(in) || pdfPageCount(in) != pages)
            return {};
        return in;
    }

    // A copy of `source` whose page `page` carries a thumbnail that cannot be decoded: qpdf
    // copies it as it is and ends with 3 ("succeeded with warnings") when it merges that page.
    QString undecodableThumbnailCopy(const QString &source, int page)
    {
        const QString in = out("thumbnail.pdf");
        try {
            // With the class keyword the name means the type even where a function or variable of
            // the same name is in scope.
            class QPDF pdf;
            pdf.processFile(QFile::encodeName(source).constData());
            QPDFObjectHandle thumb = QPDFObjectHandle::newStream(&pdf);
            // The filter promises hexadecimal digits, and "zz" are none, so decoding breaks after
            // the first two bytes. The ">" is the filter's normal end of data, which leaves the
            // bad digits as the one thing wrong with the stream.
            thumb.replaceStreamData("4142zz43>", QPDFObjectHandle::newName("/ASCIIHexDecode"), QPDFObjectHandle::newNull());
            // The dictionary describes a complete image of one grey pixel with 8 bits, so that the
            // thumbnail is well formed apart from its data.
            QPDFObjectHandle dict = thumb.getDict();
            dict.replaceKey("/Width", QPDFObjectHandle::newInteger(1));
            dict.replaceKey("/Height", QPDFObjectHandle::newInteger(1));
            dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
            dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            // Pages are counted from 1 by the caller and from 0 in the list: page 2 is element 1.
            // at() throws for a page that is not there, which the handler below turns into an
            // empty result.
            QPDFPageDocumentHelper(pdf).getAllPages().at(size_t(page - 1)).getObjectHandle().replaceKey("/Thumb", thumb);
            // Kept in a variable of its own because the writer is given a bare pointer into it. A
            // temporary would be gone after the statement that creates the writer.
            const QByteArray name = QFile::encodeName(in);
            QPDFWriter w(pdf, name.constData());
            w.setStreamDataMode(qpdf_s_preserve);   // the bytes go in as they are
            w.write();
        } catch (const std::exception &e) {
            // The warning puts the reason into the test output. The empty path returned after it
            // makes the caller's check fail.
            qWarning("%s", e.what());
            return {};
        }
        return in;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        fix = tmp.filePath(QStringLiteral("fixtures"));
        work = tmp.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(fix));
        testenv::startLog(tmp.filePath(QStringLiteral("log")));
        doc12 = fixture(QStringLiteral("twelve.pdf"));
        doc25 = fixture(QStringLiteral("twenty-five.pdf"));
        doc5 = fixture(QStringLiteral("five.pdf"));
        doc1 = fixture(QStringLiteral("one.pdf"));
        doc9 = fixture(QStringLiteral("nine.pdf"));
        other3 = fixture(QStringLiteral("other.pdf"));
        QVERIFY(makePdf(doc12, 12, QStringLiteral("D")));
        QVERIFY(makePdf(doc25, 25, QStringLiteral("D")));
        QVERIFY(makePdf(doc5, 5, QStringLiteral("D")));
        QVERIFY(makePdf(doc1, 1, QStringLiteral("D")));
        QVERIFY(makePdf(doc9, 9, QStringLiteral("D")));
        QVERIFY(makePdf(other3, 3, QStringLiteral("E")));
        // Checks the label reader together with the fixture maker before other tests depend on
        // both. If the labels could not be read back, the page comparisons further down would say
        // nothing about the functions under test.
        QCOMPARE(pageLabels(doc12), labels("D", 1, 12));
    }
    void init()
    {
        // Removing the folder also clears what a failed test left behind. It has to be created
        // again at once, since many tests write straight into it.
        QDir(work).removeRecursively();
        QVERIFY(QDir().mkpath(work));
        // Undoes a program directory set by an earlier test. metaWithoutTheProgram leaves its own
        // in place, and a failed check returns from a test before any reset at its end.
        setProgramDir(QString());
    }

    // ---- information and cover ------------------------------------------------------------

    void metaReadsTheInformation()
    {
        const QString titled = fixture(QStringLiteral("Annual report.pdf"));
        // The three blanks in the title are deliberate: the comparison below expects them back
        // unchanged, so a reader that squeezes runs of blanks fails here.
        addOutline(doc12, titled, {}, {{"/Title", "Annual   Plan"}, {"/Author", "Ann Lee"}});
        const QString cover = out(QStringLiteral("c1.jpg"));
        const PdfInfo info = getPDFMeta(titled, cover);
        QStringList keys;
        for (const auto &kv : info)
            keys << kv.first;
        // The keys are compared as a list, so their order counts as well as their presence. The
        // creator is listed although the document has none, and its value is then empty.
        QCOMPARE(keys, QStringList({"title", "author", "creator", "producer", "date", "pages", "encrypted",
                                    "pageSize", "pdfVersion"}));
        QCOMPARE(pdfInfoValue(info, "title"), QStringLiteral("Annual   Plan"));
        QCOMPARE(pdfInfoValue(info, "author"), QStringLiteral("Ann Lee"));
        QCOMPARE(pdfInfoValue(info, "creator"), QString());
        QCOMPARE(pdfInfoValue(info, "pages"), QStringLiteral("12"));
        QCOMPARE(pdfInfoValue(info, "encrypted"), QStringLiteral("no"));
        // In points, at 72 to the inch, this is the A6 sheet of the fixtures. The pixel sizes
        // expected further down follow from it: 297 / 72 * 20 = 82.5 and 420 / 72 * 20 = 116.7, so
        // 83 x 117 pixels at 20 DPI.
        QCOMPARE(pdfInfoValue(info, "pageSize"), QStringLiteral("297 x 420 pts"));
        QVERIFY(!pdfInfoValue(info, "pdfVersion").isEmpty());
        // The cover came with it: the first page, as JPEG.
        QImage img(cover);
        QVERIFY(!img.isNull());
        QVERIFY(img.width() > 100 && img.height() > img.width());
    }

    void metaWithoutTitleTakesTheStem()
    {
        const QString path = fixture(QStringLiteral("Annual.report.final.pdf"));
        QFile::copy(doc5, path);
        const PdfInfo info = getPDFMeta(path, out(QStringLiteral("c.jpg")));
        // The last extension alone is taken off, so the other dots stay in the title. Cutting at
        // the first dot would give "Annual".
        QCOMPARE(pdfInfoValue(info, "title"), QStringLiteral("Annual.report.final"));
        QCOMPARE(pdfInfoValue(info, "pages"), QStringLiteral("5"));
    }

    void metaOfAFileThatIsNoPdf()
    {
        const QString path = out(QStringLiteral("fake.pdf"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not a pdf");
        f.close();
        testenv::LogTail log;
        const PdfInfo info = getPDFMeta(path, out(QStringLiteral("fake.jpg")));
        // A file that cannot be read as a PDF gives no information at all, not even a title from
        // its name, and it counts as an ordinary answer: the next check wants no error line in the
        // log.
        QVERIFY(info.isEmpty());
        QVERIFY(testenv::LogTail::errors(log.lines()).isEmpty());
        // No cover, and nothing left behind by the failed render.
        QCOMPARE(entries(work), QStringList{"fake.pdf"});
    }

    void metaWithoutTheProgram()
    {
        QTemporaryDir empty;
        // The directory is empty, so the helper programs cannot be found below it. This stands
        // apart from the case of a bad document: here the title still comes from the file name and
        // the log does get errors.
        setProgramDir(empty.path());
        testenv::LogTail log;
        const PdfInfo info = getPDFMeta(doc5, out(QStringLiteral("c.jpg")));
        QCOMPARE(info, PdfInfo({{"title", "five"}}));
        const QStringList errors = testenv::LogTail::errors(log.lines());
        // One error for the information and one for the cover, in this order. The missing program
        // in the first step therefore must not keep the second from being tried.
        QCOMPARE(errors.size(), 2);
        QVERIFY(errors[0].startsWith("Get pdf meta data: "));
        QVERIFY(errors[1].startsWith("Get pdf cover: "));
        QVERIFY(entries(work).isEmpty());
    }

    void coverIsNeverReplaced()
    {
        const QString cover = out(QStringLiteral("cover.jpg"));
        QFile f(cover);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
        f.close();
        getPDFCover(doc5, cover);
        QFile g(cover);
        QVERIFY(g.open(QIODevice::ReadOnly));
        // The old content must survive byte for byte, and the folder listing after it shows that
        // no second file was put beside the cover under another name.
        QCOMPARE(g.readAll(), QByteArray("old"));
        QCOMPARE(entries(work), QStringList{"cover.jpg"});
    }

    void coverWithoutExtension()
    {
        // pdftoppm adds ".jpg" to the root it gets: the file asked for never exists.
        const QString cover = out(QStringLiteral("cover"));
        getPDFCover(doc5, cover);
        QCOMPARE(entries(work), QStringList{"cover.jpg"});
        // The second call cannot find a file under the name it was given, so it may well render
        // again. What matters is that there is still one file afterwards, under the same name.
        getPDFCover(doc5, cover);
        QCOMPARE(entries(work), QStringList{"cover.jpg"});
    }

    // ---- page choices ---------------------------------------------------------------------------

    void optionData_data()
    {
        QTest::addColumn<int>("tp");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("uiText");
        // The option goes into the table as an int, a type Qt Test can store without further
        // registration, and is cast back in optionData. fromUtf8 turns the literals into the
        // QString that the columns ask for.
        auto row = [](const char *name, PDFOption tp, const char *typed, const char *value, const char *ui) {
            QTest::newRow(name) << int(tp) << QString::fromUtf8(typed) << QString::fromUtf8(value) << QString::fromUtf8(ui);
        };
        row("specific", PDFOption::SPECIFIC, "1, 3-5,10", "1,3-5,10", "Specific pages: 1,3-5,10");
        row("specific downwards", PDFOption::SPECIFIC, "5-3,1", "5-3,1", "Specific pages: 5-3,1");
        row("blanks dropped", PDFOption::SPECIFIC, " 1 , 2 ", "1,2", "Specific pages: 1,2");
        // An exclusion is written as all pages followed by each typed part with an "x" before it:
        // "2, 5-7" becomes "1-z,x2,x5-7". The text for the user keeps the short form.
        row("exclude", PDFOption::EXCLUDE, "2, 5-7", "1-z,x2,x5-7", "Exclude pages: 2,5-7");
        row("exclude one", PDFOption::EXCLUDE, "3", "1-z,x3", "Exclude pages: 3");
        row("exclude order kept", PDFOption::EXCLUDE, "4-6,1", "1-z,x4-6,x1", "Exclude pages: 4-6,1");
        row("reverse ignores text", PDFOption::REVERSE, "1-3", "z-1", "Reverse pages");
        row("odd", PDFOption::ODD, "", "1-z:odd", "Odd pages");
        row("even", PDFOption::EVEN, "9", "1-z:even", "Even pages");
        row("all", PDFOption::ALL, "", "", "All pages");
    }
    void optionData()
    {
        QFETCH(int, tp);
        QFETCH(QString, typed);
        QFETCH(QString, value);
        QFETCH(QString, uiText);
        const PageOption o = getOptionData(PDFOption(tp), typed);
        QCOMPARE(int(o.tp), tp);
        QCOMPARE(o.value, value);
        QCOMPARE(o.uiText, uiText);
        // The way back is checked too: from "1-z,x2,x5-7" the typed "2,5-7" must come out again,
        // without its blanks. Other kinds of option have no such inverse here.
        if (o.tp == PDFOption::EXCLUDE)
            QCOMPARE(excludedPagesText(o.value), QString(typed).remove(' '));
    }

    void keptPages_data()
    {
        QTest::addColumn<QString>("excluded");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("kept");   // "error" when refused
        QTest::newRow("middle") << "2,5-7" << 12 << "1,3-4,8-12";
        QTest::newRow("first and last") << "1,12" << 12 << "2-11";
        QTest::newRow("downwards") << "7-5" << 12 << "1-4,8-12";
        // The two spans together cover pages 2 to 6, so of 8 pages 1 and 7-8 remain. Page numbers
        // named twice do no harm.
        QTest::newRow("overlapping") << "2-4,3-6" << 8 << "1,7-8";
        QTest::newRow("blanks") << " 2 , 3 " << 4 << "1,4";
        // With nothing left the result is an empty string and no exception. A caller must test for
        // it, because an empty range handed to the merge means every page, the opposite of what
        // was chosen.
        QTest::newRow("everything") << "1-3" << 3 << "";
        QTest::newRow("beyond the end") << "13" << 12 << "error";
        QTest::newRow("zero") << "0" << 12 << "error";
        QTest::newRow("malformed") << "1-" << 12 << "error";
    }
    void keptPages()
    {
        QFETCH(QString, excluded);
        QFETCH(int, pages);
        QFETCH(QString, kept);
        if (kept == QLatin1String("error")) {
            // Pages outside the document and malformed text are refused with an exception, so they
            // cannot be confused with the empty result for "everything excluded".
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, keptPageRange(excluded, pages));
            return;
        }
        QCOMPARE(keptPageRange(excluded, pages), kept);
    }

    // ---- merging --------------------------------------------------------------------------------

    void merge_data()
    {
        QTest::addColumn<QString>("firstRange");
        QTest::addColumn<QString>("secondRange");
        QTest::addColumn<QStringList>("pages");
        const QStringList e = labels("E", 1, 3);
        QTest::newRow("range and all") << "1-3" << "" << labels("D", 1, 3) + e;
        // A range that runs downwards keeps its direction: pages 5, 4, 3, then 1, then page 3 of
        // the second document. labels() counts down in the same way when its first number is the
        // larger.
        QTest::newRow("specific order") << "5-3,1" << "3" << labels("D", 5, 3) + QStringList{"D 1", "E 3"};
        // Takes the value from getOptionData instead of a literal, so the row fails if the
        // option's notation and what the merge accepts drift apart.
        QTest::newRow("exclude") << getOptionData(PDFOption::EXCLUDE, "2,5-7").value << ""
                                 << QStringList{"D 1", "D 3", "D 4"} + labels("D", 8, 12) + e;
        QTest::newRow("reverse") << "z-1" << "" << labels("D", 12, 1) + e;
        QTest::newRow("odd and even") << "1-z:odd" << "1-z:even"
                                      << QStringList{"D 1", "D 3", "D 5", "D 7", "D 9", "D 11", "E 2"};
    }
    void merge()
    {
        QFETCH(QString, firstRange);
        QFETCH(QString, secondRange);
        QFETCH(QStringList, pages);
        const QString target = out(QStringLiteral("merged.pdf"));
        QList<int> progress;
        std::mutex m;
        testenv::LogTail log;
        QVERIFY(mergePdf({{doc12, firstRange}, {other3, secondRange}}, target, [&](int p) {
            // Guards the list in case the reports come from another thread. It is read without the
            // lock below, after mergePdf has returned.
            std::lock_guard<std::mutex> lock(m);
            progress << p;
        }));
        QVERIFY(qpdfCheck(target));
        QCOMPARE(pageLabels(target), pages);
        QCOMPARE(entries(work), QStringList{"merged.pdf"});
        QVERIFY(!progress.isEmpty());
        // Checks the bounds alone, not that the values rise. The last report must be 100, so that
        // a progress bar ends full.
        for (int p : progress)
            QVERIFY(p >= 0 && p <= 100);
        QCOMPARE(progress.last(), 100);
        // The command line shows the choice as made, the target as named.
        const QString expected = QStringLiteral("INFO - Merge pdf command: ") + QPDF_PATH() + " --empty --pages " +
                                 doc12 + " " + rangeForQpdf(doc12, firstRange) + " " + other3 + " " + secondRange + " -- " + target +
                                 " --progress";
        // The first range is shown as rangeForQpdf rewrites it, the second as given. Where the
        // second is empty, the joined line has two blanks before "--", since the empty argument is
        // still there.
        QVERIFY2(log.lines().contains(expected), qPrintable(log.lines().join('\n')));
    }

    void mergeFailures_data()
    {
        QTest::addColumn<QString>("range");
        QTest::newRow("page beyond the end") << "1,99";
        // The value is well formed, "1-z,x1-12", but leaves no page of the twelve. The merge must
        // fail as a whole instead of writing the second document alone.
        QTest::newRow("every page excluded") << getOptionData(PDFOption::EXCLUDE, "1-12").value;
        QTest::newRow("excluded page beyond the end") << getOptionData(PDFOption::EXCLUDE, "13").value;
        QTest::newRow("malformed") << "1;2";
    }
    void mergeFailures()
    {
        QFETCH(QString, range);
        QVERIFY(!mergePdf({{doc12, range}, {other3, ""}}, out("merged.pdf"), {}));
        // A refused merge leaves neither a target nor a partial file under some other name.
        QVERIFY(entries(work).isEmpty());
    }

    void mergeNeverReplaces()
    {
        const QString name = QStringLiteral("Merge-") + QDate::currentDate().toString("yyyyMMdd");
        const QString first = mergePdfFiles({{doc5, ""}}, work, {});
        QCOMPARE(first, out(name + ".pdf"));
        // Same folder, same day, so the plain name is taken and " - 1" goes in before the
        // extension. The labels read below show that the two files hold different documents.
        const QString second = mergePdfFiles({{other3, ""}}, work, {});
        QCOMPARE(second, out(name + " - 1.pdf"));
        QCOMPARE(pageLabels(first), labels("D", 1, 5));
        QCOMPARE(pageLabels(second), labels("E", 1, 3));
        // Writing over an existing name directly is refused, the file stays as it was.
        QVERIFY(!mergePdf({{other3, ""}}, first, {}));
        QCOMPARE(pageLabels(first), labels("D", 1, 5));
        QCOMPARE(entries(work).size(), 2);
    }

    void mergeOnAFullDisk()
    {
        fulldisk::FullDisk disk(out("disk"), 8 * 1024);
        if (!disk.ok())
            QSKIP(qPrintable(disk.reason()));
        {
            // The space is held within this block and given back at its end, so the folder is
            // listed afterwards under normal conditions.
            const fulldisk::Hold full(disk, 300);
            QVERIFY(mergePdfFiles({{doc25, ""}, {doc12, "z-1"}}, disk.path(), {}).isEmpty());
        }
        QCOMPARE(entries(disk.path()), QStringList());
    }

    void writeProgress_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("percent");
        QTest::newRow("plain") << "qpdf: /tmp/out.pdf: write progress: 37%" << 37;
        // The folder name has a percent sign of its own. The number must be the one after "write
        // progress:", 8, and not the 50 from the path.
        QTest::newRow("path with a percent") << "qpdf: /tmp/50% off/out.pdf: write progress: 8%" << 8;
        QTest::newRow("above 100") << "qpdf: /tmp/a.pdf: write progress: 250%" << 100;
        // Far too large for an int. The result has to be capped at 100 and must not turn into the
        // -1 that stands for a line without progress.
        QTest::newRow("huge") << "qpdf: a.pdf: write progress: 99999999999999999999999%" << 100;
        QTest::newRow("only the path") << "qpdf: /tmp/100%/out.pdf: done" << -1;
        QTest::newRow("no percent") << "qpdf: warnings" << -1;
    }
    void writeProgress()
    {
        QFETCH(QString, line);
        QFETCH(int, percent);
        QCOMPARE(qpdfWriteProgress(line), percent);
    }

    // ---- rendering ----------------------------------------------------------------------------

    void renderMatchesOnePdftoppm()
    {
        const QString mine = out("mine");
        const QString ref = out("ref");
        QDir().mkpath(mine);
        QDir().mkpath(ref);
        QList<int> progress;
        std::mutex m;
        QVERIFY(pdf2Image(doc12, mine, {{"prefix", "out"}, {"first", "1"}, {"last", "12"}, {"outExt", "jpeg"},
                                        {"resolution", "30"}},
                          [&](int p) {
                              std::lock_guard<std::mutex> lock(m);
                              progress << p;
                          }));
        // The reference is one plain run over all twelve pages with the same format and
        // resolution. Comparing bytes, not just sizes, shows that however pdf2Image divides its
        // work, the images come out the same.
        QCOMPARE(run("pdftoppm", {"-jpeg", "-f", "1", "-l", "12", "-r", "30", doc12, ref + "/out"}).first, 0);
        QStringList names;
        // Twelve pages need two digits, so the first file is "out-01.jpg". The option says "jpeg"
        // while the extension is "jpg".
        for (int i = 1; i <= 12; ++i)
            names << QString::asprintf("out-%02d.jpg", i);
        QCOMPARE(entries(mine), names);
        QCOMPARE(entries(ref), names);
        for (const QString &n : names) {
            QFile a(mine + "/" + n), b(ref + "/" + n);
            QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            QVERIFY2(a.readAll() == b.readAll(), qPrintable(n));
        }
        QCOMPARE(progress.last(), 100);
        // Each report must be higher than the one before, so repeated values are not allowed
        // either.
        for (int i = 1; i < progress.size(); ++i)
            QVERIFY(progress[i] > progress[i - 1]);
    }

    void renderSpan_data()
    {
        QTest::addColumn<QVariantMap>("option");
        QTest::addColumn<QStringList>("files");
        // The numbers are padded to the width of the document's page count, not of the span: 3 to
        // 5 out of 12 gives "out-03". The five-page document used elsewhere gives "out-1".
        QTest::newRow("3 to 5") << QVariantMap{{"prefix", "out"}, {"first", "3"}, {"last", "5"}, {"outExt", "png"},
                                               {"resolution", "20"}}
                                << QStringList{"out-03.png", "out-04.png", "out-05.png"};
        QTest::newRow("one page") << QVariantMap{{"prefix", "out"}, {"first", "1"}, {"last", "1"}, {"resolution", "20"},
                                                 {"outExt", "jpeg"}}
                                  << QStringList{"out-01.jpg"};
        // Without a last page the span runs to the end of the document, here pages 11 and 12. The
        // row below shows that a last page of 40 is cut back to 12 and is not refused.
        QTest::newRow("no last page") << QVariantMap{{"prefix", "out"}, {"first", "11"}, {"resolution", "20"},
                                                     {"outExt", "jpeg"}}
                                      << QStringList{"out-11.jpg", "out-12.jpg"};
        QTest::newRow("last beyond the end") << QVariantMap{{"prefix", "pg"}, {"first", "12"}, {"last", "40"},
                                                            {"resolution", "20"}, {"outExt", "png"}}
                                             << QStringList{"pg-12.png"};
    }
    void renderSpan()
    {
        QFETCH(QVariantMap, option);
        QFETCH(QStringList, files);
        int last = -1;
        QVERIFY(pdf2Image(doc12, work, option, [&](int p) { last = p; }));
        QCOMPARE(entries(work), files);
        QCOMPARE(last, 100);
        for (const QString &f : files)
            QVERIFY(!QImage(out(f)).isNull());
    }

    void renderFailures_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QVariantMap>("option");
        const QVariantMap base{{"prefix", "out"}, {"first", "1"}, {"last", "2"}, {"resolution", "20"}};
        // Builds one faulty option map from the good one. A valid value replaces the key and an
        // invalid QVariant removes it. An empty string is a valid value, so "empty first" keeps
        // the key with nothing in it, which is another case than leaving it out.
        auto with = [&](const char *key, const QVariant &v) {
            QVariantMap m = base;
            if (v.isValid())
                m.insert(key, v);
            else
                m.remove(key);
            return m;
        };
        // One above the highest resolution let through here. 2400 itself passes this bound, as the
        // giant page rows show, where it is refused for the size of the page.
        QTest::newRow("resolution above the bound") << "" << with("resolution", "2401");
        QTest::newRow("resolution zero given") << "" << with("resolution", "0");
        QTest::newRow("first after last") << "" << QVariantMap{{"prefix", "out"}, {"first", "5"}, {"last", "3"}};
        QTest::newRow("empty first") << "" << with("first", "");
        QTest::newRow("no prefix") << "" << with("prefix", QVariant());
        QTest::newRow("missing folder") << "missing" << base;
        QTest::newRow("unknown format") << "" << with("outExt", "tiff");
    }
    void renderFailures()
    {
        QFETCH(QString, folder);
        QFETCH(QVariantMap, option);
        testenv::LogTail log;
        QVERIFY(!pdf2Image(doc12, out(folder), option, {}));
        QVERIFY(entries(work).isEmpty());
        const QStringList errors = testenv::LogTail::errors(log.lines());
        // Exactly one line, so a failure is neither silent nor reported once more by a caller
        // further out.
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith("Convert PDF to image: "));
    }

    void renderRunFolders()
    {
        const QVariantMap option{{"prefix", "out"}, {"first", "1"}, {"last", "1"}, {"resolution", "10"}, {"outExt", "png"}};
        const QString report = fixture("Report.pdf");
        QFile::copy(doc5, report);
        QCOMPARE(pdfToImages(report, work, option, {}), out("Report"));
        QCOMPARE(pdfToImages(report, work, option, {}), out("Report - 1"));
        // A folder name is made unique like a file name: before its last dot-extension.
        const QString annual = fixture("Annual.final.pdf");
        QFile::copy(doc5, annual);
        // Makes the plain name taken, so that the next run must choose another. "Annual.final"
        // then becomes "Annual - 1.final", as ".final" is treated as an extension.
        QDir().mkpath(out("Annual.final"));
        QCOMPARE(pdfToImages(annual, work, option, {}), out("Annual - 1.final"));
        QCOMPARE(entries(out("Annual - 1.final")), QStringList{"out-1.png"});
        // A failed run leaves no folder.
        QString made;
        // The last argument receives the folder's path even when the run fails and returns an
        // empty string. Two Report folders exist by now, so this run gets "Report - 2", which must
        // be gone afterwards.
        QVERIFY(pdfToImages(report, work, QVariantMap{{"prefix", "out"}, {"resolution", "9999"}}, {}, &made).isEmpty());
        QCOMPARE(made, out("Report - 2"));
        QVERIFY(!QFileInfo::exists(made));
    }

    // ---- splitting with qpdf --------------------------------------------------------------------

    void splitByNumber()
    {
        QVERIFY(splitPdfByNum(doc25, work, 10));
        // 25 pages in steps of 10 give two full files and a rest of five. The page numbers are
        // padded to two digits, which keeps the name order equal to the page order.
        QCOMPARE(entries(work), QStringList({"out_01-10.pdf", "out_11-20.pdf", "out_21-25.pdf"}));
        checkAllValid(work);
        QCOMPARE(pageLabels(out("out_01-10.pdf")), labels("D", 1, 10));
        QCOMPARE(pageLabels(out("out_11-20.pdf")), labels("D", 11, 20));
        QCOMPARE(pageLabels(out("out_21-25.pdf")), labels("D", 21, 25));
    }

    void splitByNumberRefused_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("n");
        QTest::newRow("zero") << "" << 0;
        QTest::newRow("negative") << "" << -3;
        QTest::newRow("missing folder") << "missing" << 2;
    }
    void splitByNumberRefused()
    {
        QFETCH(QString, folder);
        QFETCH(int, n);
        QVERIFY(!splitPdfByNum(doc12, out(folder), n));
        QVERIFY(entries(work).isEmpty());
    }

    void splitRanges_data()
    {
        QTest::addColumn<QString>("ranges");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QStringList>("checked");   // {"error"} when refused
        QTest::newRow("plain") << "1-3,5,7-9" << 9 << QStringList{"1-3", "5", "7-9"};
        // Blanks are dropped even inside a part, so " 1 - 3" reads as "1-3". The empty parts
        // between and after the commas are passed over without an error.
        QTest::newRow("blanks and empty parts") << " 1 - 3, 5 ,,7-9, " << 9 << QStringList{"1-3", "5", "7-9"};
        QTest::newRow("downwards") << "9-7" << 9 << QStringList{"9-7"};
        // Zeros in front are removed, "007" becoming "7". The range also makes the file name, so
        // two spellings of one range would otherwise give two files.
        QTest::newRow("leading zeros") << "007,01-02" << 9 << QStringList{"7", "1-2"};
        // A range given twice is kept once, since both would lead to the same file name.
        QTest::newRow("twice") << "2,2" << 9 << QStringList{"2"};
        // Text without any range gives an empty list here and not an exception. splitPdfByRange is
        // the one that treats it as a failure.
        QTest::newRow("nothing") << " , ," << 9 << QStringList{};
        QTest::newRow("beyond the end") << "1-3,10" << 9 << QStringList{"error"};
        QTest::newRow("zero") << "0-2" << 9 << QStringList{"error"};
        QTest::newRow("to the last page") << "1-z, 7-z" << 9 << QStringList{"1-z", "7-z"};
        // "r" counts from the end, so of 9 pages r1 is page 9 and r3 is page 7. The last legal one
        // is r9, page 1, which is why r10 is refused below.
        QTest::newRow("last page and from the end") << "z,r1,r03-r1" << 9 << QStringList{"z", "r1", "r3-r1"};
        QTest::newRow("from beyond the end to the last") << "20-z" << 9 << QStringList{"error"};
        QTest::newRow("from the end, too far") << "r10" << 9 << QStringList{"error"};
        QTest::newRow("exclusion alone") << "x3" << 9 << QStringList{"error"};
        // This is 2 to the power of 32, plus 1. Cut to 32 bits it would turn into page 1 and pass
        // as a legal page, so the length of the number has to be noticed.
        QTest::newRow("number too long") << "4294967297" << 9 << QStringList{"error"};
        QTest::newRow("three ends") << "1-2-3" << 9 << QStringList{"error"};
        QTest::newRow("letters") << "a" << 9 << QStringList{"error"};
        QTest::newRow("open end") << "3-" << 9 << QStringList{"error"};
    }
    void splitRanges()
    {
        QFETCH(QString, ranges);
        QFETCH(int, pages);
        QFETCH(QStringList, checked);
        if (checked == QStringList{"error"}) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, checkedSplitRanges(ranges, pages));
            return;
        }
        QCOMPARE(checkedSplitRanges(ranges, pages), checked);
    }

    void splitByRange()
    {
        QVERIFY(splitPdfByRange(doc9, work, "1-3, 5 ,,9-7"));
        QCOMPARE(entries(work), QStringList({"out_1-3.pdf", "out_5.pdf", "out_9-7.pdf"}));
        checkAllValid(work);
        QCOMPARE(pageLabels(out("out_1-3.pdf")), labels("D", 1, 3));
        QCOMPARE(pageLabels(out("out_5.pdf")), QStringList{"D 5"});
        // "9-7" is not put into rising order: the file holds page 9 first, and its name keeps the
        // range as typed.
        QCOMPARE(pageLabels(out("out_9-7.pdf")), labels("D", 9, 7));
    }

    void splitByRangeFailsAsAWhole()
    {
        // One good range does not hide a bad one: nothing is written, the run fails.
        testenv::LogTail log;
        QVERIFY(!splitPdfByRange(doc9, work, "1-3,12"));
        QVERIFY(entries(work).isEmpty());
        QVERIFY(testenv::LogTail::errors(log.lines()).first().startsWith("Split PDF by range: "));
        // Nothing but blanks and a comma leaves no range to write. A run without output counts as
        // a failure, not as a success with zero files.
        QVERIFY(!splitPdfByRange(doc9, work, " , "));
        QVERIFY(entries(work).isEmpty());
    }

    void splitByRangeInQpdfSyntax()
    {
        QVERIFY(splitPdfByRange(doc25, work, "20-z, z, r2, 1-z"));
        // The listing is in name order, not in the order the ranges were typed. Names use the
        // range text as it is, so page 24 of 25, asked for as "r2", is in "out_r2.pdf".
        QCOMPARE(entries(work), QStringList({"out_1-z.pdf", "out_20-z.pdf", "out_r2.pdf", "out_z.pdf"}));
        checkAllValid(work);
        QCOMPARE(pageLabels(out("out_20-z.pdf")), labels("D", 20, 25));
        QCOMPARE(pageLabels(out("out_z.pdf")), QStringList{"D 25"});
        QCOMPARE(pageLabels(out("out_r2.pdf")), QStringList{"D 24"});
        QCOMPARE(pageLabels(out("out_1-z.pdf")), labels("D", 1, 25));
        // qpdf's own parser decides, with the document's page count; its reason reaches the log.
        testenv::LogTail log;
        QVERIFY(!splitPdfByRange(doc9, work, "1-3,20-z"));
        const QStringList errors = testenv::LogTail::errors(log.lines());
        QCOMPARE(errors.size(), 1);
        // The message names the one range at fault, so the user can find it in a longer list. Its
        // second half, checked next, carries the reason.
        QVERIFY2(errors.first().startsWith("Split PDF by range: page range '20-z'"), qPrintable(errors.first()));
        QVERIFY(errors.first().contains("number 20 out of range"));
        // Still the four files of the first run: the good range "1-3" in the refused request was
        // not written either.
        QCOMPARE(entries(work).size(), 4);
    }

    void splitOddEven_data()
    {
        QTest::addColumn<bool>("odd");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("pages");
        // The number in the name counts the files, not the pages: "odd-2.pdf" holds page 3.
        QTest::newRow("odd") << true << QStringList{"odd-1.pdf", "odd-2.pdf", "odd-3.pdf"}
                             << QStringList{"D 1", "D 3", "D 5"};
        QTest::newRow("even") << false << QStringList{"even-1.pdf", "even-2.pdf"} << QStringList{"D 2", "D 4"};
    }
    void splitOddEven()
    {
        QFETCH(bool, odd);
        QFETCH(QStringList, files);
        QFETCH(QStringList, pages);
        QVERIFY(splitPdfByOddEven(doc5, work, odd));
        QCOMPARE(entries(work), files);
        checkAllValid(work);
        QStringList got;
        for (const QString &f : files)
            got += pageLabels(out(f));
        QCOMPARE(got, pages);
    }

    void splitEvenOfOnePageWritesNothing()
    {
        // qpdf ends well and writes nothing: that is no success.
        QVERIFY(!splitPdfByOddEven(doc1, work, false));
        // The document has no second page, so there is no even page to write. The caller has to
        // see a failure, because an empty folder would otherwise look like a finished job.
        QVERIFY(entries(work).isEmpty());
    }

    // ---- bookmarks ----------------------------------------------------------------------------------

    void tocNames_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("addIndex");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("punctuation") << QStringList{"Chapter 1: Intro", "Chapter 2: Usage/Notes"} << true
                                     << QStringList{"01_Chapter 1 Intro", "02_Chapter 2 UsageNotes"};
        QTest::newRow("no index") << QStringList{"Chapter 1: Intro", "Chapter 2: Usage/Notes"} << false
                                  << QStringList{"Chapter 1 Intro", "Chapter 2 UsageNotes"};
        // Uniqueness is judged on the title without its index. "02_Intro" would already differ
        // from "01_Intro", yet the second still gets "_1" and the third "_2".
        QTest::newRow("repeated") << QStringList{"Intro", "Intro", "Intro"} << true
                                  << QStringList{"01_Intro", "02_Intro_1", "03_Intro_2"};
        QTest::newRow("nothing left") << QStringList{"a", "b", "???"} << true
                                      << QStringList{"01_a", "02_b", "03_chapter_3"};
        QTest::newRow("other scripts kept") << QStringList{"Глава 1", "第二章 概要"} << true
                                            << QStringList{"01_Глава 1", "02_第二章 概要"};
        QTest::newRow("tabs and line breaks go") << QStringList{"\tPart\nOne\t"} << false << QStringList{"PartOne"};
        QTest::newRow("kept characters") << QStringList{" a_b-c.d e "} << false << QStringList{"a_b-c.d e"};
    }
    void tocNames()
    {
        QFETCH(QStringList, titles);
        QFETCH(bool, addIndex);
        QFETCH(QStringList, names);
        // The list is handed to each call of a row and carries the names already given out. With a
        // fresh list per call the repeated titles would come out alike and their files would
        // collide.
        QStringList used;
        QStringList got;
        for (int i = 0; i < titles.size(); ++i)
            got << tocFileName(titles[i], i + 1, used, addIndex);
        QCOMPARE(got, names);
    }

    void tocNameIndexWidth()
    {
        QStringList used;
        // The index has at least two digits and grows when it must, so 100 is written in full.
        QCOMPARE(tocFileName("x", 7, used, true), QStringLiteral("07_x"));
        QCOMPARE(tocFileName("y", 100, used, true), QStringLiteral("100_y"));
    }

    void tocNamesFitTheFileSystem()
    {
        // Three-byte characters: 300 of them are 900 bytes.
        const QString title(300, QChar(0x4E2D));
        QStringList used;
        const QString first = tocFileName(title, 1, used, true);
        const QString second = tocFileName(title, 2, used, true);
        // The limit of 255 counts bytes of the encoded name, extension included, not characters.
        // At three bytes each, fewer than 85 of the 300 characters fit beside "01_" and ".pdf".
        QVERIFY((first + ".pdf").toUtf8().size() <= 255);
        QVERIFY((second + ".pdf").toUtf8().size() <= 255);
        // The mark for a repeated title must survive the shortening. Cutting after it was added
        // would make both names equal again.
        QVERIFY(second.endsWith("_1"));
        QVERIFY(first.startsWith("01_"));
        // Surrogate pairs are never cut in half.
        QStringList used2;
        // Each of these characters takes two UTF-16 units. The "a" put in front moves the pairs to
        // odd positions, so a cut after an even number of units would fall inside a pair.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x93\x84").repeated(100);
        const QString name = tocFileName(QStringLiteral("a") + emoji, 1, used2, false);
        QVERIFY(!name.back().isHighSurrogate());
        // Lets the real file system decide as well: a name too long in bytes cannot be created.
        QVERIFY(QFile(out(name + ".pdf")).open(QIODevice::WriteOnly));
    }

    void splitByToc()
    {
        const QString path = withOutline("chapters", {{1, "Chapter 1: Intro", 1}, {2, "Section", 2},
                                                      {1, "Chapter 2: Usage/Notes", 5}});
        // By default the split uses level 1, so "Section" starts no file. Chapter 1 runs from page
        // 1 to the page before Chapter 2, that is 1 to 4, and the last chapter runs to the end, 5
        // to 9. The target folder does not exist yet and is made by the call.
        QVERIFY(splitPdfByToc(path, out("toc")));
        QCOMPARE(entries(out("toc")), QStringList({"01_Chapter 1 Intro.pdf", "02_Chapter 2 UsageNotes.pdf"}));
        checkAllValid(out("toc"));
        QCOMPARE(pageLabels(out("toc/01_Chapter 1 Intro.pdf")), labels("B", 1, 4));
        QCOMPARE(pageLabels(out("toc/02_Chapter 2 UsageNotes.pdf")), labels("B", 5, 9));

        QVERIFY(splitPdfByToc(path, out("plain"), 1, false));
        QCOMPARE(entries(out("plain")), QStringList({"Chapter 1 Intro.pdf", "Chapter 2 UsageNotes.pdf"}));
    }

    void splitByTocLevels()
    {
        const QString path = withOutline("levels", {{1, "One", 2}, {2, "One A", 3}, {2, "One B", 6}, {1, "Two", 8}});
        // Pages before the first entry belong to no file.
        QVERIFY(splitPdfByToc(path, out("l1")));
        QCOMPARE(pageLabels(out("l1/01_One.pdf")), labels("B", 2, 7));
        QCOMPARE(pageLabels(out("l1/02_Two.pdf")), labels("B", 8, 9));
        // At level 2 only entries of that level set the limits. "One B" therefore runs from 6 to
        // 9, across the start of "Two" on page 8, which belongs to level 1.
        QVERIFY(splitPdfByToc(path, out("l2"), 2));
        QCOMPARE(entries(out("l2")), QStringList({"01_One A.pdf", "02_One B.pdf"}));
        QCOMPARE(pageLabels(out("l2/01_One A.pdf")), labels("B", 3, 5));
        QCOMPARE(pageLabels(out("l2/02_One B.pdf")), labels("B", 6, 9));
        // A level that is not there falls back to the deepest.
        testenv::LogTail log;
        QVERIFY(splitPdfByToc(path, out("l5"), 5));
        QVERIFY(log.lines().contains("INFO - Requested level 5 not found. Fallback to level 2."));
        QCOMPARE(entries(out("l5")), entries(out("l2")));
    }

    void splitByTocSkipsEmptySpans()
    {
        // "Same" shares its page with "Next"; "Back" points before "Late": both spans are empty.
        const QString path = withOutline("empty-spans", {{1, "Same", 3}, {1, "Next", 3}, {1, "Late", 7},
                                                         {1, "Back", 5}, {1, "Nowhere", 0}});
        QVERIFY(splitPdfByToc(path, out("s")));
        // The spans are "Same" 3 to 2, "Next" 3 to 6, "Late" 7 to 4 and "Back" 5 to 9. "Nowhere"
        // has no page and sets no limit. The two backward spans are left out but keep their index,
        // which is why the files are numbered 02 and 04.
        QCOMPARE(entries(out("s")), QStringList({"02_Next.pdf", "04_Back.pdf"}));
        QCOMPARE(pageLabels(out("s/02_Next.pdf")), labels("B", 3, 6));
        QCOMPARE(pageLabels(out("s/04_Back.pdf")), labels("B", 5, 9));
    }

    void splitByTocFailures()
    {
        testenv::LogTail log;
        QVERIFY(!splitPdfByToc(doc5, out("none")));
        // The three failures are told apart in the log: a document without bookmarks, bookmarks
        // that lead to no page, and a file that cannot be opened. The first two are information
        // lines and only the last is an error.
        QVERIFY(log.take().contains("INFO - No TOC/bookmarks found."));
        QVERIFY(!QFileInfo::exists(out("none")));

        const QString nowhere = withOutline("nowhere", {{1, "Lost", 0}});
        QVERIFY(!splitPdfByToc(nowhere, out("nowhere")));
        QVERIFY(log.take().contains("INFO - Failed to parse TOC."));
        QVERIFY(!QFileInfo::exists(out("nowhere")));

        QFile f(out("bad.pdf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("no pdf here");
        f.close();
        QVERIFY(!splitPdfByToc(out("bad.pdf"), out("bad")));
        QVERIFY(testenv::LogTail::errors(log.take()).first().startsWith("Open PDF failed: "));
        QCOMPARE(entries(work), QStringList{"bad.pdf"});

        // An empty first span is skipped; the second is written.
        const QString firstEmpty = withOutline("first-empty", {{1, "A", 4}, {1, "B", 2}}, 4);
        QVERIFY(splitPdfByToc(firstEmpty, out("fe")));
        QCOMPARE(entries(out("fe")), QStringList{"02_B.pdf"});
        // "A" would run from page 4 to page 1 and is dropped, "B" runs from 2 to the end of this
        // four-page document.
        QCOMPARE(pageLabels(out("fe/02_B.pdf")), labels("B", 2, 4));
    }

    void readTocFlattens()
    {
        const QString path = withOutline("flat", {{1, "A", 1}, {2, "A1", 2}, {3, "A1x", 3}, {1, "B", 4}, {2, "B1", 0}});
        const QList<TocEntry> toc = readToc(path);
        QStringList got;
        for (const TocEntry &e : toc)
            got << QStringLiteral("%1 %2 %3").arg(e.level).arg(e.title).arg(e.page);
        // The tree becomes one list in reading order, with each child right after its parent and
        // the depth kept as a number. "B1" has no target page and is left out.
        QCOMPARE(got, QStringList({"1 A 1", "2 A1 2", "3 A1x 3", "1 B 4"}));
    }

    // ---- the split tool's runs ------------------------------------------------------------------------

    void splitRunFolders()
    {
        const QString report = fixture("report.pdf");
        QFile::copy(doc12, report);
        // The blanks around the number are ignored. The page count comes as text too, and 12 pages
        // in steps of 5 end with the short file 11-12.
        QCOMPARE(splitPdf(report, work, SplitMode::EachPage, " 5 ", "12"), out("report"));
        QCOMPARE(splitPdf(report, work, SplitMode::Odd, "", "12"), out("report - 1"));
        QCOMPARE(entries(out("report")), QStringList({"out_01-05.pdf", "out_06-10.pdf", "out_11-12.pdf"}));
        QCOMPARE(entries(out("report - 1")).size(), 6);
        // A run that fails leaves no folder, and does not use up the name.
        QVERIFY(splitPdf(report, work, SplitMode::EachPage, "", "12").isEmpty());
        QVERIFY(splitPdf(report, work, SplitMode::EachPage, "0", "12").isEmpty());
        QVERIFY(splitPdf(report, work, SplitMode::Range, "1-3,40", "12").isEmpty());
        QVERIFY(splitPdf(report, work, SplitMode::Toc, "", "12").isEmpty());
        // Four failed runs lie between, each for another reason: no number, zero, a page beyond
        // the end and no bookmarks. The next good run still gets "report - 2", so a failed run
        // must clear its folder away.
        QCOMPARE(entries(work), QStringList({"report", "report - 1"}));
        QCOMPARE(splitPdf(report, work, SplitMode::Range, "2", "12"), out("report - 2"));
    }

    void splitEqual_data()
    {
        QTest::addColumn<QString>("n");
        QTest::addColumn<QString>("pages");
        QTest::addColumn<QList<int>>("sizes");   // empty: the run fails
        // The pages per file are rounded up: 10 / 4 gives 3, so three files of 3 and one of 1. The
        // same rule gives five files instead of six in the next row, as 10 / 6 is rounded up to 2.
        QTest::newRow("four") << "4" << "10" << QList<int>{3, 3, 3, 1};
        QTest::newRow("six gives five") << "6" << "10" << QList<int>{2, 2, 2, 2, 2};
        // Asking for more parts than there are pages gives one file per page, with no empty files
        // to make up the number.
        QTest::newRow("more than pages") << "15" << "10" << QList<int>(10, 1);
        QTest::newRow("one") << "1" << "10" << QList<int>{10};
        QTest::newRow("zero") << "0" << "10" << QList<int>{};
        QTest::newRow("empty") << "" << "10" << QList<int>{};
        QTest::newRow("no page count") << "2" << "" << QList<int>{};
    }
    void splitEqual()
    {
        QFETCH(QString, n);
        QFETCH(QString, pages);
        QFETCH(QList<int>, sizes);
        const QString ten = fixture("ten.pdf");
        if (!QFileInfo::exists(ten))
            QVERIFY(makePdf(ten, 10, "D"));
        const QString folder = splitPdf(ten, work, SplitMode::Equal, n, pages);
        if (sizes.isEmpty()) {
            QVERIFY(folder.isEmpty());
            QVERIFY(entries(work).isEmpty());
            return;
        }
        QCOMPARE(folder, out("ten"));
        const QStringList files = entries(folder);
        QCOMPARE(files.size(), sizes.size());
        QStringList all;
        for (int i = 0; i < files.size(); ++i) {
            const QStringList got = pageLabels(QDir(folder).filePath(files[i]));
            QCOMPARE(got.size(), sizes[i]);
            all += got;
        }
        // Joined in name order, the parts must give the whole document again, with no page lost,
        // doubled or out of place.
        QCOMPARE(all, labels("D", 1, 10));
        checkAllValid(folder);
    }

    // ---- names and disks that qpdf and pdftoppm trip over ------------------------------------------

    void splitWithPercentInPaths_data()
    {
        QTest::addColumn<QString>("input");    // file name of the PDF
        QTest::addColumn<QString>("outDir");   // below the work folder
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("files");
        // qpdf reads "%d" in the output name of a page split as the place for the page numbers,
        // and "50%done" happens to contain it. Taken over as it is, the folder made from this name
        // would be misread. The last file is named "out_5-5.pdf" even though it holds one page.
        QTest::newRow("input name, every 2 pages") << "report 50%done.pdf" << "" << int(SplitMode::EachPage) << "2"
                                                   << QStringList{"out_1-2.pdf", "out_3-4.pdf", "out_5-5.pdf"};
        QTest::newRow("input name, odd") << "report 50%done.pdf" << "" << int(SplitMode::Odd) << ""
                                         << QStringList{"odd-1.pdf", "odd-2.pdf", "odd-3.pdf"};
        QTest::newRow("output folder, even") << "five.pdf" << "out %d %s" << int(SplitMode::Even) << ""
                                             << QStringList{"even-1.pdf", "even-2.pdf"};
        QTest::newRow("output folder, ranges") << "five.pdf" << "%d" << int(SplitMode::Range) << "2-3,z"
                                               << QStringList{"out_2-3.pdf", "out_z.pdf"};
    }
    void splitWithPercentInPaths()
    {
        QFETCH(QString, input);
        QFETCH(QString, outDir);
        QFETCH(int, mode);
        QFETCH(QString, value);
        QFETCH(QStringList, files);
        const QString in = out(input);
        QVERIFY(QFile::copy(doc5, in));
        const QString dir = out(outDir);
        QVERIFY(QDir().mkpath(dir));
        const QString folder = splitPdf(in, dir, SplitMode(mode), value, "5");
        // The folder takes its name from the input with the percent sign intact, so the sign may
        // not be dropped or replaced on the way.
        QCOMPARE(folder, QDir(dir).filePath(pathStem(input)));
        QCOMPARE(entries(folder), files);
        checkAllValid(folder);
    }

    // An input that qpdf repairs or copies with warnings: a damaged cross-reference table that it
    // rebuilds, a thumbnail it cannot decode (it ends with 3, "succeeded with warnings"). The
    // merge is made and whole, and such a run did its work: the log holds no failed helper.
    void mergeRepairedInput_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("cross-reference table") << "xref";
        QTest::newRow("undecodable thumbnail") << "thumbnail";
    }
    void mergeRepairedInput()
    {
        QFETCH(QString, damage);
        // The thumbnail sits on page 2 because the merge below takes pages 2-3. On a page outside
        // that range it would not be copied and would cause no warning.
        const QString in = damage == "xref" ? damagedCopy(doc9, 9) : undecodableThumbnailCopy(doc9, 2);
        QVERIFY(!in.isEmpty());
        const QString target = out("merged.pdf");
        testenv::LogTail log;
        QVERIFY(mergePdf({{in, "2-3"}, {other3, ""}}, target, {}));
        // The thumbnail goes along as it was, so qpdf's own check still finds it.
        if (damage == "xref")
            QVERIFY(qpdfCheck(target));
        QCOMPARE(pageLabels(target), QStringList({"D 2", "D 3"}) + labels("E", 1, 3));
        // Checks exit codes and error lines separately, since a run ending with 3 could be logged
        // as a failed program without any error line.
        QCOMPARE(testenv::LogTail::helperFailures(log.lines()), QStringList());
        QCOMPARE(testenv::LogTail::errors(log.lines()), QStringList());
    }

    void splitRepairedInput_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("pages");   // of every file, in name order
        QTest::newRow("every 4 pages") << int(SplitMode::EachPage) << "4"
                                       << QStringList{"out_1-4.pdf", "out_5-8.pdf", "out_9-9.pdf"} << labels("D", 1, 9);
        // 9 pages in 3 parts give 3 pages each. The names show the first and last page of a part,
        // not its number.
        QTest::newRow("equal parts") << int(SplitMode::Equal) << "3"
                                     << QStringList{"out_1-3.pdf", "out_4-6.pdf", "out_7-9.pdf"} << labels("D", 1, 9);
        QTest::newRow("ranges") << int(SplitMode::Range) << "2-3,z" << QStringList{"out_2-3.pdf", "out_z.pdf"}
                                << QStringList{"D 2", "D 3", "D 9"};
        QTest::newRow("odd") << int(SplitMode::Odd) << ""
                             << QStringList{"odd-1.pdf", "odd-2.pdf", "odd-3.pdf", "odd-4.pdf", "odd-5.pdf"}
                             << QStringList{"D 1", "D 3", "D 5", "D 7", "D 9"};
        QTest::newRow("even") << int(SplitMode::Even) << ""
                              << QStringList{"even-1.pdf", "even-2.pdf", "even-3.pdf", "even-4.pdf"}
                              << QStringList{"D 2", "D 4", "D 6", "D 8"};
    }
    void splitRepairedInput()
    {
        QFETCH(int, mode);
        QFETCH(QString, value);
        QFETCH(QStringList, files);
        QFETCH(QStringList, pages);
        const QString in = damagedCopy(doc9, 9);
        QVERIFY(!in.isEmpty());

        testenv::LogTail log;
        const QString folder = splitPdf(in, work, SplitMode(mode), value, "9");
        // damagedCopy writes "damaged.pdf" into the work folder, and the run's folder is named
        // after that. The folder name has no extension, so it does not clash with the input beside
        // it.
        QCOMPARE(folder, out("damaged"));
        QCOMPARE(entries(folder), files);
        checkAllValid(folder);
        QStringList got;
        for (const QString &f : files)
            got += pageLabels(QDir(folder).filePath(f));
        QCOMPARE(got, pages);
        QCOMPARE(testenv::LogTail::helperFailures(log.lines()), QStringList());
        QCOMPARE(testenv::LogTail::errors(log.lines()), QStringList());
    }

    void splitOnAFullDisk_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("value");
        QTest::newRow("every page") << int(SplitMode::EachPage) << "1";
        QTest::newRow("ranges") << int(SplitMode::Range) << "1,2,3,4,5,6,7,8,9,10";
        QTest::newRow("odd pages") << int(SplitMode::Odd) << "";
        QTest::newRow("bookmarks") << int(SplitMode::Toc) << "";
    }
    void splitOnAFullDisk()
    {
        QFETCH(int, mode);
        QFETCH(QString, value);
        QList<Bookmark> marks;
        // One chapter on each page, so the bookmark mode also has to write twenty files and runs
        // out of space like the others.
        for (int i = 1; i <= 20; ++i)
            marks << Bookmark{1, QStringLiteral("Chapter %1").arg(i), i};
        const QString in = withOutline("twenty-chapters", marks, 20);
        // Four pages of 4 KiB: far from twenty files.
        fulldisk::FullDisk disk(out("disk"), 16 * 1024);
        if (!disk.ok())
            QSKIP(qPrintable(disk.reason()));
        testenv::LogTail log;
        {
            const fulldisk::Hold full(disk, 300);
            QVERIFY(splitPdf(in, disk.path(), SplitMode(mode), value, "20").isEmpty());
        }
        // Nothing published, no empty or cut piece, no run folder, no hidden leftovers.
        QCOMPARE(entries(disk.path()), QStringList());
        // The log is looked at for this kind of disk alone. With another kind the test still
        // demands the failed result and the empty folder.
        if (disk.kind() == fulldisk::FullDisk::Kind::Tmpfs)
            QVERIFY(loggedFailure(log.lines()));
    }

    void renderOnAFullDisk()
    {
        fulldisk::FullDisk disk(out("disk"), 32 * 1024);
        if (!disk.ok())
            QSKIP(qPrintable(disk.reason()));
        testenv::LogTail log;
        {
            const fulldisk::Hold full(disk, 2000);
            // At 100 DPI the twelve pictures need far more than the 32 KiB of this disk, so the
            // run must break off part of the way.
            QVERIFY(!pdf2Image(doc12, disk.path(),
                               {{"prefix", "out"}, {"first", "1"}, {"last", "12"}, {"outExt", "png"}, {"resolution", "100"}}));
        }
        // The pages written before the disk filled are taken away again.
        QCOMPARE(entries(disk.path()), QStringList());
        if (disk.kind() == fulldisk::FullDisk::Kind::Tmpfs)
            QVERIFY(loggedFailure(log.lines()));
    }

    void renderNameWithALineBreak()
    {
        const QString in = fixture("two\nlines 1 2.pdf");
        // QFile::copy refuses to overwrite, so a copy still lying there would make the next line
        // fail.
        QFile::remove(in);
        QVERIFY(QFile::copy(doc5, in));
        const QString folder = pdfToImages(in, work, {{"prefix", "out"}, {"first", "1"}, {"last", "5"}, {"outExt", "jpeg"},
                                                      {"resolution", "20"}}, {});
        // The folder takes over the line break and the "1 2" from the file name. The renderer
        // reports lines made of page, last page and file path, so a path with a break splits a
        // report in two, and the second half must not be taken for progress or upset the run.
        QCOMPARE(folder, out("two\nlines 1 2"));
        QCOMPARE(entries(folder), QStringList({"out-1.jpg", "out-2.jpg", "out-3.jpg", "out-4.jpg", "out-5.jpg"}));
        for (const QString &name : entries(folder))
            QCOMPARE(identifySize(QDir(folder).filePath(name)), QSize(83, 117));
    }

    void renderTurnedPages()
    {
        // Each image is checked against its page's size: a page turned on its side is drawn on
        // its side.
        const QString turned = fixture("turned.pdf");
        QFile::remove(turned);
        // Turns pages 1 and 3 and leaves page 2, so both shapes occur in one run and a size worked
        // out once for the whole document would not do.
        QCOMPARE(run("qpdf", {"--rotate=+90:1,3", doc5, turned}).first, 0);
        QVERIFY(qpdfCheck(turned));
        QVERIFY(pdf2Image(turned, work, {{"prefix", "out"}, {"first", "1"}, {"last", "3"}, {"outExt", "jpeg"},
                                         {"resolution", "20"}}));
        QCOMPARE(entries(work), QStringList({"out-1.jpg", "out-2.jpg", "out-3.jpg"}));
        // The sides of 83 x 117 change places for a turned page. A size check that ignored the
        // rotation would reject this correct image.
        QCOMPARE(identifySize(out("out-1.jpg")), QSize(117, 83));
        QCOMPARE(identifySize(out("out-2.jpg")), QSize(83, 117));
        QCOMPARE(identifySize(out("out-3.jpg")), QSize(117, 83));
    }

    void renderRefusesGiantPages_data()
    {
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<QString>("message");
        // 14400 points are 200 inches, at 2400 DPI 480000 pixels a side. The advice of 70 DPI
        // follows from the limit: 200 * 70 = 14000, squared 196 million, while 71 DPI would give
        // 201.6 million.
        QTest::newRow("2400 DPI") << "2400"
                                  << "page 2 is 200 x 200 inches: 480000 x 480000 pixels at 2400 DPI, above the limit "
                                     "of 200 megapixels (70 DPI at most for this page)";
        QTest::newRow("default resolution") << ""
                                            << "page 2 is 200 x 200 inches: 30000 x 30000 pixels at 150 DPI, above the "
                                               "limit of 200 megapixels (70 DPI at most for this page)";
    }
    void renderRefusesGiantPages()
    {
        QFETCH(QString, resolution);
        QFETCH(QString, message);
        const QString giant = fixture("giant.pdf");
        // The first page is one inch square and harmless, the second is the giant. As nothing may
        // be written, the sizes of the whole span have to be checked before the first page is
        // drawn.
        makeBlankPdf(giant, {QSizeF(72, 72), QSizeF(14400, 14400)});
        // A page's size is just a few numbers in the file, so a document of less than 1000 bytes
        // can ask for a huge picture. The file size is no guide to the work ahead.
        QVERIFY(QFileInfo(giant).size() < 1000);
        QVERIFY(qpdfCheck(giant));
        QVariantMap option{{"prefix", "out"}, {"first", "1"}, {"last", "2"}, {"outExt", "png"}};
        if (!resolution.isEmpty())
            option.insert("resolution", resolution);
        testenv::LogTail log;
        QVERIFY(!pdf2Image(giant, work, option));
        QCOMPARE(testenv::LogTail::errors(log.lines()), QStringList{"Convert PDF to image: " + message});
        QVERIFY(entries(work).isEmpty());
    }

    void renderChecksWhatTheRendererWrote_data()
    {
        // Stand-ins for pdftoppm that run the real one and then go wrong the way it can: an
        // allocation it could not make (it then draws a 1 x 1 picture and ends well), a picture
        // of the wrong size, an image cut short.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("error");
        // Reads the arguments the way pdftoppm gets them: the value after -f and after -l, and the
        // last two as input and output root. While looping, input trails one step behind prev, so
        // at the end prev is the root and input the argument before it.
        const QString head = "#!/bin/sh\nfirst=1; last=1; prev=\nfor a in \"$@\"; do\n"
                             "  [ \"$prev\" = -f ] && first=$a; [ \"$prev\" = -l ] && last=$a\n"
                             "  input=$prev; prev=$a\ndone\nroot=$prev\n";
        // Reports each page as done on the error output, in the renderer's own form of page, last
        // page and file. The run therefore looks successful, and only a check of the files or
        // messages can catch the fault.
        const QString progress = "p=$first; while [ $p -le $last ]; do echo \"$p $last $root-$p.png\" >&2; p=$((p+1)); done\n";
        // At 1 DPI the picture has the wrong size as well, yet the expected text names the
        // allocation. The renderer's own message has to win over the size check, since it gives
        // the cause.
        QTest::newRow("allocation") << head + "echo 'Bogus memory allocation size' >&2\n"
                                              "/usr/bin/pdftoppm -png -r 1 -f $first -l $last \"$input\" \"$root\"\n" + progress
                                    << "the renderer could not hold page 1 (Bogus memory allocation size)";
        // 297 / 72 = 4.1 and 420 / 72 = 5.8, rounded up to 5 x 6 pixels at 1 DPI. The request was
        // for 20 DPI, hence 83 x 117.
        QTest::newRow("wrong size") << head + "/usr/bin/pdftoppm -png -r 1 -f $first -l $last \"$input\" \"$root\"\n" + progress
                                    << "page 1 came out 5 x 6 pixels, not 83 x 117";
        // Drawn at the right resolution, so the size in the file's header is correct. Six bytes
        // are missing at the end, which shows only when the file is checked to its last byte.
        QTest::newRow("cut short") << head + "/usr/bin/pdftoppm -png -r 20 -f $first -l $last \"$input\" \"$root\"\n"
                                             "for f in \"$root\"-*.png; do truncate -s -6 \"$f\"; done\n" + progress
                                   << "out-1.png is not a whole image";
    }
    void renderChecksWhatTheRendererWrote()
    {
        QFETCH(QString, script);
        QFETCH(QString, error);
        QTemporaryDir programs;
        QVERIFY(QDir().mkpath(programs.filePath("plugins/poppler")));
        QFile f(programs.filePath("plugins/poppler/pdftoppm"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(script.toUtf8());
        // Closed before it is run: the content must be on disk, and Linux refuses to execute a
        // file that is still open for writing.
        f.close();
        // A newly written file has no execute permission, and without it the script could not be
        // started.
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        setProgramDir(programs.path());
        testenv::LogTail log;
        QVERIFY(!pdf2Image(doc5, work, {{"prefix", "out"}, {"first", "1"}, {"last", "1"}, {"outExt", "png"},
                                        {"resolution", "20"}}));
        setProgramDir(QString());
        QCOMPARE(testenv::LogTail::errors(log.lines()), QStringList{"Convert PDF to image: " + error});
        QVERIFY(entries(work).isEmpty());
    }

    void renderStoppedKeepsFinishedPages()
    {
        // Closing the software mid-run: the pages finished stay, nothing else does.
        QList<int> progress;
        const QString folder = pdfToImages(doc25, work, {{"prefix", "out"}, {"first", "1"}, {"last", "25"},
                                                         {"outExt", "png"}, {"resolution", "30"}},
                                           [&](int p) {
                                               progress << p;
                                               // Asks for the stop at the first report, while most
                                               // of the 25 pages are probably still to come. Later
                                               // reports may still arrive, and asking again changes
                                               // nothing.
                                               requestStop();
                                           });
        // Done before any check, because a failed check returns at once and the stop request would
        // then carry over into the following tests.
        resetStopForTests();
        // A stopped run returns no folder, just like a failed one, but unlike it leaves the folder
        // with the finished pages in place.
        QVERIFY(folder.isEmpty());
        QVERIFY(!progress.isEmpty());
        const QStringList pages = entries(out("twenty-five"));
        QVERIFY(!pages.isEmpty());
        for (const QString &name : pages) {
            // The pattern lets through two-digit page names and nothing else, so an unfinished
            // file under a temporary name would be caught. The size read next shows that the page
            // is a readable image.
            QVERIFY2(QRegularExpression("^out-\\d\\d\\.png$").match(name).hasMatch(), qPrintable(name));
            QVERIFY(identifySize(out("twenty-five/" + name)).isValid());
        }
        QCOMPARE(entries(work), QStringList{"twenty-five"});
    }

    void coverOfAGiantPage()
    {
        // 100 x 100 inches: 15,000 pixels a side at the renderer's own resolution.
        const QString giant = fixture("poster.pdf");
        makeBlankPdf(giant, {QSizeF(7200, 7200), QSizeF(72, 72)});
        QVERIFY(qpdfCheck(giant));
        const QString cover = out("poster.jpg");
        getPDFCover(giant, cover);
        // The longer side is brought to COVER_SIDE, and for a square page both sides are. The
        // cover is thus made small however large the page is, where pdf2Image would refuse it.
        QCOMPARE(identifySize(cover), QSize(COVER_SIDE, COVER_SIDE));
        // An ordinary page keeps its shape.
        getPDFCover(doc5, out("a6.jpg"));
        const QSize a6 = identifySize(out("a6.jpg"));
        QCOMPARE(a6.height(), COVER_SIDE);
        // 105 x 148 are the millimetres of an A6 sheet. Multiplying before dividing keeps the
        // integer division exact to a pixel, and one pixel of difference is allowed for rounding.
        QVERIFY(qAbs(a6.width() - COVER_SIDE * 105 / 148) <= 1);
    }
};

// Supplies main() and runs the private slots. The class is declared in a .cpp file, so the code
// that moc generates for it has to be included after the class. Without it the program does not
// link.
QTEST_MAIN(TestPdfs)
#include "tst_pdfs.moc"
