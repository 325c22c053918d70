// Splitting into numbered parts, merge order and byte-exact round trips.

#include "modules/files/misc.h"
#include "tst_mischelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <random>

namespace {

using misctest::randomData;
using misctest::readFile;
using misctest::writeFile;

// Includes hidden entries and folders, so comparing with an exact list also shows that no
// temporary file was left behind.
QStringList allEntries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Calls the split, merge and naming functions directly, with no page or profile. Failures arrive
// as MiscError exceptions, and the error tests then list the folder to see that nothing partial
// remains.
class TestMiscSplit : public QObject
{
    Q_OBJECT

private:
    // Made in init() and deleted in cleanup(), so each test and each data row has its own folder.
    // Deleting the object also removes the folder from disk, which is what keeps the exact
    // listings valid.
    QTemporaryDir *m_dir = nullptr;
    QString path(const QString &name) const { return m_dir->filePath(name); }

private Q_SLOTS:
    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
    }
    void cleanup()
    {
        delete m_dir;
        m_dir = nullptr;
    }

    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("stem");
        QTest::newRow("part") << "movie.mkv.part01" << ".part01" << "movie.mkv";
        QTest::newRow("plain") << "report.pdf" << ".pdf" << "report";
        QTest::newRow("none") << "README" << "" << "README";
        // A dot at the start or the end of the name does not begin an extension, and dots in the
        // folder part are ignored.
        QTest::newRow("leading dot") << ".config" << "" << ".config";
        QTest::newRow("trailing dot") << "name." << "" << "name.";
        QTest::newRow("with folder") << "/a.b/file" << "" << "file";
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(QString, suffix);
        QFETCH(QString, stem);
        QCOMPARE(miscSuffix(name), suffix);
        QCOMPARE(miscStem(name), stem);
    }

    // Numbers are padded to the width of the part count, which is the file size divided by the
    // part size, rounded up. 26214400 / 10485760 = 2.5 means three parts and one digit; 1000 / 1
    // means four digits, so part 7 is part0007.
    void partNames_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("partSize");
        QTest::addColumn<qint64>("num");
        QTest::addColumn<QString>("name");
        QTest::newRow("3 parts") << "movie.mkv" << qint64(26214400) << qint64(10485760) << qint64(3) << "movie.mkv.part3";
        QTest::newRow("10 parts") << "data.bin" << qint64(1000) << qint64(100) << qint64(1) << "data.bin.part01";
        QTest::newRow("1000 parts") << "data.bin" << qint64(1000) << qint64(1) << qint64(7) << "data.bin.part0007";
        QTest::newRow("9 parts") << "notes" << qint64(81) << qint64(9) << qint64(9) << "notes.part9";
        QTest::newRow("empty") << "e" << qint64(0) << qint64(5) << qint64(1) << "e.part1";
        // Ten bytes in threes are four parts, so the width is one digit. A larger number is
        // written in full, not cut.
        QTest::newRow("wider than pad") << "x" << qint64(10) << qint64(3) << qint64(12) << "x.part12";
    }

    void partNames()
    {
        QFETCH(QString, file);
        QFETCH(qint64, fileSize);
        QFETCH(qint64, partSize);
        QFETCH(qint64, num);
        QFETCH(QString, name);
        QCOMPARE(partName(file, num, fileSize, partSize), name);
    }

    // A run reports 100 once, at its end; a slow disk (or a loaded machine) may add reports on
    // the way, every 0.3 s, rising and below 100.
    static bool endsAtHundred(const QList<int> &reports)
    {
        if (reports.isEmpty() || reports.last() != 100)
            return false;
        // Checks the reports before the last one: below 100 and never falling. Equal neighbours
        // are allowed, since progress may stay on the same percentage.
        for (qsizetype i = 0; i + 1 < reports.size(); ++i)
            if (reports[i] < 0 || reports[i] >= 100 || (i > 0 && reports[i] < reports[i - 1]))
                return false;
        return true;
    }
    static QString toText(const QList<int> &reports)
    {
        QStringList parts;
        for (int v : reports)
            parts << QString::number(v);
        return parts.join(QLatin1Char(' '));
    }

    // Each row gives the expected names and sizes. The sizes add up to the file size, and a
    // remainder goes into the last part: 10 in threes is 3, 3, 3, 1.
    void splitMergeRoundTrip_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("partSize");
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::newRow("10/3") << qint64(10) << qint64(3) << QStringList{"f.bin.part1", "f.bin.part2", "f.bin.part3", "f.bin.part4"}
                              << QList<qint64>{3, 3, 3, 1};
        QTest::newRow("10/2") << qint64(10) << qint64(2)
                              << QStringList{"f.bin.part1", "f.bin.part2", "f.bin.part3", "f.bin.part4", "f.bin.part5"}
                              << QList<qint64>{2, 2, 2, 2, 2};
        QStringList ten;
        // Ten parts need two digits, so the names run from part01 to part10.
        for (int i = 1; i <= 10; ++i)
            ten << QStringLiteral("f.bin.part%1").arg(i, 2, 10, QLatin1Char('0'));
        QTest::newRow("10/1") << qint64(10) << qint64(1) << ten << QList<qint64>(10, 1);
        QTest::newRow("exact multiple") << qint64(200000) << qint64(100000) << QStringList{"f.bin.part1", "f.bin.part2"}
                                        << QList<qint64>{100000, 100000};
        // The part size is a limit, not a length to fill up: a file smaller than it becomes one
        // part of its own size.
        QTest::newRow("part larger than file") << qint64(5000) << qint64(1 << 30) << QStringList{"f.bin.part1"}
                                               << QList<qint64>{5000};
        QTest::newRow("large parts") << qint64(40 * 1024 * 1024 + 3) << qint64(17 * 1024 * 1024)
                                     << QStringList{"f.bin.part1", "f.bin.part2", "f.bin.part3"}
                                     << QList<qint64>{17 * 1024 * 1024, 17 * 1024 * 1024, 6 * 1024 * 1024 + 3};
    }

    void splitMergeRoundTrip()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, partSize);
        QFETCH(QStringList, parts);
        QFETCH(QList<qint64>, sizes);
        const QByteArray data = randomData(size, quint32(size));
        writeFile(path("f.bin"), data);
        QList<int> reports;
        // Neither out nor out/f.bin exists yet, so the split has to create the whole path.
        QVERIFY(splitFile(path("f.bin"), path("out/f.bin"), partSize, [&](int v) { reports.append(v); }));
        QCOMPARE(allEntries(path("out/f.bin")), parts);
        QVERIFY2(endsAtHundred(reports), qPrintable(toText(reports)));
        QStringList partPaths;
        for (int i = 0; i < parts.size(); ++i) {
            partPaths << path("out/f.bin/" + parts[i]);
            QCOMPARE(QFileInfo(partPaths.last()).size(), sizes[i]);
        }
        // Merge in a scrambled order: the extension order puts them back.
        QStringList scrambled = partPaths;
        std::reverse(scrambled.begin(), scrambled.end());
        // Emptied so that the next check sees the merge's reports alone, not the 100 that ended
        // the split.
        reports.clear();
        QVERIFY(mergeFile(sortForMerge(scrambled), path("merged"), [&](int v) { reports.append(v); }));
        QVERIFY2(endsAtHundred(reports), qPrintable(toText(reports)));
        QVERIFY(readFile(path("merged")) == data);
        // The input is still there after the split, and neither step left a working file beside
        // its result.
        QCOMPARE(allEntries(m_dir->path()), QStringList({"f.bin", "merged", "out"}));
    }

    // An empty file has nothing to split: a message, no folder, no progress.
    void splitEmptyFileFails()
    {
        writeFile(path("e"), QByteArray());
        QList<int> reports;
        // Caught by hand because the text of the message is checked as well as its type.
        try {
            splitFile(path("e"), path("out/e"), 7, [&](int v) { reports.append(v); });
            QFAIL("an empty file was split");
        } catch (const MiscError &e) {
            QCOMPARE(e.message(), "Cannot split an empty file: " + path("e"));
        }
        QCOMPARE(reports, QList<int>{});
        // Not even the parent folder was made, so the size is checked before the disk is touched.
        QVERIFY(!QFileInfo::exists(path("out")));
    }

    void unpaddedPartsAboveNine()
    {
        // Parts numbered without zeros by another program still join in numeric order.
        QByteArray whole;
        QStringList paths;
        for (int i = 1; i <= 12; ++i) {
            const QByteArray chunk = randomData(1000 + i, quint32(i));
            whole += chunk;
            paths << path(QStringLiteral("x.part%1").arg(i));
            writeFile(paths.last(), chunk);
        }
        QStringList shuffled = paths;
        // The fixed seed keeps the shuffle the same from run to run.
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
        // Plain text order would put x.part10 ahead of x.part2 and garble the joined file.
        QCOMPARE(sortForMerge(shuffled), paths);
        QVERIFY(mergeFile(sortForMerge(shuffled), path("x")));
        QVERIFY(readFile(path("x")) == whole);
    }

    void mergeOrder_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("sorted");
        // Extensions are compared without regard to case, so PART2 falls between part1 and part3.
        QTest::newRow("case") << QStringList{"a.part3", "a.part1", "a.PART2"} << QStringList{"a.part1", "a.PART2", "a.part3"};
        QTest::newRow("numbers") << QStringList{"x.part10", "x.part2", "x.part1"} << QStringList{"x.part1", "x.part2", "x.part10"};
        QTest::newRow("zero padded") << QStringList{"m.part10", "m.part02", "m.part01"} << QStringList{"m.part01", "m.part02", "m.part10"};
        // 01 and 1 are equal as numbers, so their text decides and 01 comes first.
        QTest::newRow("padding ties keep text order") << QStringList{"b.part1", "b.part01"} << QStringList{"b.part01", "b.part1"};
        QTest::newRow("no extension first") << QStringList{"/d/z.b", "/d/y", "/d/z.a"} << QStringList{"/d/y", "/d/z.a", "/d/z.b"};
        // Extension alone decides the order: folders and stems differ here, yet the input order
        // stays.
        QTest::newRow("stable for equal extensions") << QStringList{"/2/k.part1", "/1/k.part1", "/0/j.part1"}
                                                     << QStringList{"/2/k.part1", "/1/k.part1", "/0/j.part1"};
        // Digit runs compare as numbers inside a longer extension too: 9 before 10, then b before
        // c.
        QTest::newRow("digits inside") << QStringList{"f.v10b", "f.v9c", "f.v9b"} << QStringList{"f.v9b", "f.v9c", "f.v10b"};
    }

    void mergeOrder()
    {
        QFETCH(QStringList, input);
        QFETCH(QStringList, sorted);
        QCOMPARE(sortForMerge(input), sorted);
    }

    void splitErrorsLeaveNothing()
    {
        writeFile(path("f"), randomData(100, 1));
        QVERIFY_THROWS_EXCEPTION(MiscError, splitFile(path("f"), path("out/f"), 0));
        QVERIFY_THROWS_EXCEPTION(MiscError, splitFile(path("missing"), path("out/f"), 10));
        QCOMPARE(allEntries(m_dir->path()), QStringList({"f"}));
        // A file in the folder's place: no part can be written.
        writeFile(path("blocker"), "x");
        // A plain file already has the folder's name, so the folder cannot be made, and that file
        // must survive unchanged.
        QVERIFY_THROWS_EXCEPTION(MiscError, splitFile(path("f"), path("blocker"), 10));
        QCOMPARE(readFile(path("blocker")), QByteArray("x"));
        QCOMPARE(allEntries(m_dir->path()), QStringList({"blocker", "f"}));
    }

    void splitFailingMidwayRemovesItsParts()
    {
        writeFile(path("f.bin"), randomData(30, 2));
        QVERIFY(QDir().mkpath(path("out/f.bin.part2")));   // takes the second part's name
        // Thirty bytes in tens need three parts. The first is written, the second meets a folder
        // of its name and fails, and the first is then removed. The folder that was there before
        // is left alone.
        QVERIFY_THROWS_EXCEPTION(MiscError, splitFile(path("f.bin"), path("out"), 10));
        QCOMPARE(allEntries(path("out")), QStringList({"f.bin.part2"}));
    }

    void mergeErrorsLeaveNothing()
    {
        writeFile(path("a"), "aaa");
        writeFile(path("taken"), "keep");
        QVERIFY_THROWS_EXCEPTION(MiscError, mergeFile({path("a"), path("missing")}, path("m")));
        // An existing target is refused rather than overwritten.
        QVERIFY_THROWS_EXCEPTION(MiscError, mergeFile({path("a")}, path("taken")));
        QCOMPARE(readFile(path("taken")), QByteArray("keep"));
        QVERIFY(QDir().mkpath(path("folder")));
        // A folder is not a readable input. It comes second, after a good one, so the failure must
        // also clear what was begun for m.
        QVERIFY_THROWS_EXCEPTION(MiscError, mergeFile({path("a"), path("folder")}, path("m")));
        QCOMPARE(allEntries(m_dir->path()), QStringList({"a", "folder", "taken"}));
    }

    void progressIsThrottled()
    {
        // Many small parts make a split long enough for periodic reports on most machines;
        // whatever the speed, reports rise, stay about 0.3 s apart and end with one 100.
        writeFile(path("big"), randomData(12 * 1024 * 1024, 5));
        QList<int> values;
        QList<qint64> times;
        QElapsedTimer clock;
        clock.start();
        // 12 MiB in parts of 4096 bytes makes 3072 files, the number checked at the end.
        QVERIFY(splitFile(path("big"), path("parts"), 4096, [&](int v) {
            values << v;
            times << clock.nsecsElapsed();
        }));
        QCOMPARE(values.last(), 100);
        QCOMPARE(values.count(100), 1);
        for (qsizetype i = 1; i < values.size(); ++i) {
            QVERIFY(values[i] >= values[i - 1]);
            // The final 100 is exempt from the spacing, as it comes when the work ends, however
            // soon after the previous report. The limit of 290 ms leaves 10 ms of slack under the
            // 0.3 s interval.
            if (i < values.size() - 1)
                QVERIFY(times[i] - times[i - 1] > 290'000'000);   // clock read a moment after the report
        }
        QCOMPARE(QDir(path("parts")).entryList(QDir::Files).size(), 3072);
    }

    void mergeSingleAndEmpty()
    {
        writeFile(path("one"), "single input");
        // The progress callback is optional, and a single input is simply copied.
        QVERIFY(mergeFile({path("one")}, path("copy")));
        QCOMPARE(readFile(path("copy")), QByteArray("single input"));
        writeFile(path("e1"), "");
        writeFile(path("e2"), "");
        QList<int> reports;
        QVERIFY(mergeFile({path("e1"), path("e2")}, path("empty"), [&](int v) { reports.append(v); }));
        QCOMPARE(QFileInfo(path("empty")).size(), 0);
        // With no bytes to merge there is no ratio to compute, but the closing 100 is still
        // reported once.
        QCOMPARE(reports, QList<int>{100});
    }
};

// These tests use no widgets, so this macro creates just the core application object and they run
// without a display.
QTEST_GUILESS_MAIN(TestMiscSplit)
#include "tst_miscsplit.moc"
