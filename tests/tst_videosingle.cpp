// The single-file video pages, splitting and tag editing, driven through their widgets on a
// private home and output folder with tiny generated clips.

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "fakeplatform.h"
#include "products.h"
#include "testenv.h"
#include "videofixtures.h"
#include "videopagehelpers.h"
#include "widgets/framework/style.h"
#include "widgets/media/timeRange.h"
#include "widgets/video/videoSinglePages.h"
#include "widgets/video/videoTools.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>

using testenv::LogTail;
using namespace videopages;

// Qt Test calls initTestCase() once, then init(), the test and cleanup() for each test or data
// row, and cleanupTestCase() last. The clips a.mp4 and plain.mp4 are shared by the split tests,
// which only read them. Tests that change tags build their own files in the "edit" folder and
// remove them at the end, so the shared clips keep their content and that folder can be compared
// name by name.
class TestVideoSingle : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Set up in initTestCase() and deleted in cleanupTestCase(); the tests themselves never touch
    // it.
    FakePlatform *fake = nullptr;
    QString out;
    QString in;
    QString sysTmp;
    QString clipA;   // a.mp4, 6 s, title "Trip: day/1", AUTHOR "Ann"
    QString plain;   // plain.mp4, 2 s, no tags of its own

    QString inFile(const QString &name) const { return QDir(in).filePath(name); }
    QString outFile(const QString &name) const { return QDir(out).filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        videopages::setUpWorld(tmp, "edit", fake, in, out, sysTmp);
        // A failed check inside a helper returns from that helper alone, so the state is asked for
        // here. Without it the clips would be made in folders that may not exist.
        if (QTest::currentTestFailed())
            return;

        clipA = inFile("a.mp4");
        videofx::Clip a;
        a.seconds = 6;   // long enough for a cover frame
        // The title holds a colon and a slash. The pieces and their folder are expected to be
        // called after the file, as in "a - 1.mp4", so neither character may show up in a path.
        a.tags = {{"title", "Trip: day/1"}, {"AUTHOR", "Ann"}};
        a.anyTagNames = true;
        QVERIFY(videofx::makeClip(clipA, a));
        plain = inFile("plain.mp4");
        QVERIFY(videofx::makeClip(plain));
    }
    void cleanupTestCase()
    {
        // The pointer is withdrawn before the object is deleted, so the program never holds a
        // dangling platform.
        setPlatform(nullptr);
        delete fake;
        fake = nullptr;
    }
    void init()
    {
        // Output names depend on what already exists, such as "a" or else "a - 1". Each test and
        // data row therefore starts with an empty folder, whatever ran before.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
    }
    // Runs after the test function has returned, so its page is already destroyed and has let go
    // of its temporary files. Whatever is still in the temporary folder then fails the test that
    // left it.
    void cleanup() { QCOMPARE(videofx::entries(sysTmp), QStringList()); }

    // ---- split page -----------------------------------------------------------------------------

    void splitControlsByMode()
    {
        // The state before any click comes first: fixed mode, one minute, three parts and a single
        // range row. Each mode then unlocks its own inputs and locks those of the other two.
        VideoSplit page;
        QVERIFY(page.radioFixed->isChecked());
        QCOMPARE(page.timeFixed->time(), QTime(0, 1, 0));
        QCOMPARE(page.txtEqual->text(), QString("3"));
        QCOMPARE(page.timeRange->rowCount(), 1);
        QVERIFY(!page.timeFixed->isReadOnly() && page.txtEqual->isReadOnly());
        QVERIFY(!page.timeRange->btnAdd->isEnabled() && page.timeRange->row(0).timeFrom->isReadOnly());
        QVERIFY(page.labWarning->isHidden());
        // click() takes the path of a real press and emits clicked() as well as toggled(), so the
        // page reacts whichever of the two it listens to.
        page.radioEqual->click();
        QVERIFY(page.timeFixed->isReadOnly() && !page.txtEqual->isReadOnly());
        QVERIFY(!page.timeRange->btnAdd->isEnabled() && !page.timeRange->removeButton(0)->isEnabled());
        page.radioRange->click();
        QVERIFY(page.timeFixed->isReadOnly() && page.txtEqual->isReadOnly());
        QVERIFY(page.timeRange->btnAdd->isEnabled() && !page.timeRange->row(0).timeTo->isReadOnly());
        // Read-only, never disabled; the values stay.
        QVERIFY(page.timeFixed->isEnabled() && page.txtEqual->isEnabled());
        QCOMPARE(page.timeFixed->time(), QTime(0, 1, 0));
        QVERIFY(!page.radioFixed->isChecked() && !page.radioEqual->isChecked());
    }

    void splitFixedTwice()
    {
        // The clip lasts 6 s and the step is 2 s, which gives three pieces. The second run checks
        // how a free folder name is found.
        VideoSplit page;
        addOne(page, clipA);
        // The facts and tags, read-only; the prober's report is no row.
        const QStringList rows = panelRows(page.wMeta);
        // value(0) yields an empty string when the panel has no rows, so the comparison fails
        // cleanly where an index would abort.
        QCOMPARE(rows.value(0), QString("Duration=0:0:6"));
        QVERIFY(rows.contains("Title=Trip: day/1"));
        QVERIFY(rows.contains("Major brand=isom"));
        QVERIFY(rows.filter(QRegularExpression("^Origin")).isEmpty());
        QVERIFY(page.wMeta->wItems.isEmpty());
        page.timeFixed->setTime(QTime(0, 0, 2));
        // Rows of another mode are shown (disabled) and play no part.
        page.radioRange->click();
        // The add button works only in range mode, and click() on a disabled button does nothing.
        // That is why the page is switched to ranges and back to fixed just to gain a second row.
        page.timeRange->btnAdd->click();
        page.radioFixed->click();
        shot(page, "split");
        // Progress arrives as a double and is cut to whole percent. Just the last value is
        // checked, which must be 100; the steps before it are left open.
        QList<int> seen;
        connect(&page, &BaseTool::signalStatusAreaProgress, this, [&](double p) { seen << int(p); });
        LogTail log;
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(page.outPaths, QStringList{outFile("a")});
        QCOMPARE(page.item->outPath(), outFile("a"));
        QCOMPARE(videofx::entries(outFile("a")), (QStringList{"a - 1.mp4", "a - 2.mp4", "a - 3.mp4"}));
        // Lengths may be off by less than half a second: a piece of 1.7 s passes, one of 3 s does
        // not.
        for (const QString &piece : videofx::entries(outFile("a")))
            QVERIFY2(qAbs(videofx::duration(outFile("a/" + piece)) - 2.0) < 0.5, qPrintable(piece));
        QCOMPARE(log.lines().filter("Split video duration: 0:0:6").size(), 1);
        QVERIFY(!seen.isEmpty() && seen.last() == 100);
        // Any entry takes a name, a file as well as a folder.
        QFile taken(outFile("a - 1"));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        run(page);
        // The first run took the folder "a" and the file made above took "a - 1", so "a - 2" is
        // the next free name. The pieces inside are still called after the clip, not after the
        // folder.
        QCOMPARE(page.outPaths, QStringList{outFile("a - 2")});
        QCOMPARE(videofx::entries(outFile("a - 2")), (QStringList{"a - 1.mp4", "a - 2.mp4", "a - 3.mp4"}));
    }

    void splitEqualAndRanges()
    {
        VideoSplit page;
        addOne(page, plain);
        // Zero parts, which the box takes while it is typed, means one piece per second.
        page.radioEqual->click();
        // For the 2 s clip, zero parts must give two pieces of one second, not an error or a
        // division by zero.
        page.txtEqual->setText("0");
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(videofx::entries(outFile("plain")), (QStringList{"plain - 1.mp4", "plain - 2.mp4"}));

        page.radioRange->click();
        // Two ranges that touch at second 1 split the clip into two pieces of one second each.
        page.timeRange->row(0).timeTo->setTime(QTime(0, 0, 1));
        page.timeRange->btnAdd->click();
        page.timeRange->row(1).timeFrom->setTime(QTime(0, 0, 1));
        page.timeRange->row(1).timeTo->setTime(QTime(0, 0, 2));
        run(page);
        // The equal split before this took the folder "plain", so the ranges land in "plain - 1"
        // and the run without rows further down in "plain - 2".
        QCOMPARE(page.outPaths, QStringList{outFile("plain - 1")});
        QCOMPARE(videofx::entries(outFile("plain - 1")), (QStringList{"plain - 1.mp4", "plain - 2.mp4"}));
        QVERIFY(qAbs(videofx::duration(outFile("plain - 1/plain - 2.mp4")) - 1.0) < 0.5);

        // No rows: nothing to cut, the new folder stays empty.
        page.timeRange->removeButton(1)->click();
        // The rows go from last to first, so index 0 still means the same row after row 1 has
        // gone.
        page.timeRange->removeButton(0)->click();
        QCOMPARE(page.timeRange->rowCount(), 0);
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(videofx::entries(outFile("plain - 2")), QStringList());

        // Clear forgets the file, not the settings.
        page.clearUI();
        QVERIFY(!page.hasItem);
        QVERIFY(page.wMeta->wStyles.isEmpty());
        QVERIFY(page.radioRange->isChecked());
        QCOMPARE(page.txtEqual->text(), QString("0"));
        // Having no range rows counts as a setting too: clearing the page does not bring back the
        // first row.
        QCOMPARE(page.timeRange->rowCount(), 0);
    }

    void splitRefusedAtStart_data()
    {
        // The first two rows spoil the setting and keep the good 2 s clip. The other three use a
        // clip of half a second and leave the settings usable, so its length is the reason for the
        // refusal.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("shortClip");
        QTest::newRow("step 0") << "fixed" << false;
        QTest::newRow("no count") << "equal" << false;
        QTest::newRow("fixed, no duration") << "fixed" << true;
        QTest::newRow("equal, no duration") << "equal" << true;
        QTest::newRow("range, no duration") << "range" << true;
    }
    void splitRefusedAtStart()
    {
        QFETCH(QString, mode);
        QFETCH(bool, shortClip);
        const QString flash = inFile("flash.mp4");
        // init() empties the output folder and not the input folder, so the half-second clip is
        // made by the first row that needs it and reused by the later ones.
        if (shortClip && !QFileInfo::exists(flash)) {
            videofx::Clip c;
            c.seconds = 0.5;
            QVERIFY(videofx::makeClip(flash, c));
        }
        VideoSplit page;
        addOne(page, shortClip ? flash : plain);
        if (mode == "fixed" && !shortClip)
            page.timeFixed->setTime(QTime(0, 0, 0));
        if (mode == "equal") {
            page.radioEqual->click();
            // An empty box differs from "0": splitEqualAndRanges() shows that zero is accepted,
            // while no number at all is refused.
            if (!shortClip)
                page.txtEqual->setText("");
        }
        if (mode == "range") {
            page.radioRange->click();
            page.timeRange->row(0).timeTo->setTime(QTime(0, 0, 1));
        }
        LogTail log;
        // Start is pressed directly, without the run() helper, because the page has to refuse
        // before any work begins.
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);
        QVERIFY(!page.labWarning->isHidden() && !page.labWarning->text().isEmpty());
        if (mode == "range")
            shot(page, "split-refused");
        const QStringList errors = LogTail::errors(log.lines());
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith("Split video: "));
        // A refusal leaves not even an empty folder, unlike a run with no range rows, which
        // succeeds and creates one.
        QCOMPARE(videofx::entries(out), QStringList());
    }

    // ---- metadata page --------------------------------------------------------------------------

    void metaRowsAndWrite()
    {
        QDir().mkpath(inFile("edit"));
        const QString f = inFile("edit/trip.mp4");
        videofx::Clip c;
        c.seconds = 6;
        c.tags = {{"title", "Trip"}, {"comment", "note"}};
        QVERIFY(videofx::makeClip(f, c));
        // 0640 differs both from the usual 0644 of a new file and from the 0600 of a temporary
        // one, so bits lost while the file is replaced would show.
        QVERIFY(::chmod(QFile::encodeName(f).constData(), 0640) == 0);
        const QStringList hashes = videofx::streamHashes(f);
        VideoMeta page;
        addOne(page, f);
        const QStringList rows = panelRows(page.wMeta);
        QCOMPARE(rows.mid(0, 3), (QStringList{"File path=" + f, "Size=" + QString::number(QFileInfo(f).size()),
                                              "Duration=0:0:6"}));
        // The star after the name marks a row that can be edited; the container's own rows, such
        // as "Major brand", lack it.
        QVERIFY(rows.contains("Title*=Trip"));
        QVERIFY(rows.contains("Comment*=note"));
        // The container writer's own tags are shown, not editable.
        QVERIFY(rows.contains("Major brand=isom"));
        QCOMPARE(rows.filter(QRegularExpression("^Encoder=Lavf")).size(), 1);
        QVERIFY(QFileInfo(page.item->cover()).size() > 0);
        shot(page, "meta");

        // Nothing edited: Start does nothing.
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);

        edit(rowEdit(page.wMeta, "title"), "Holiday");
        // Emptying a value is an edit as well: it stays in the list of writes and asks for the tag
        // to be removed.
        edit(rowEdit(page.wMeta, "comment"), "");
        QCOMPARE(page.wMeta->writes.size(), 2);
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        const auto p = mediafx::probe(f);
        QCOMPARE(videofx::formatTag(p, "title"), QString("Holiday"));
        QVERIFY(!videofx::hasFormatTag(p, "comment"));
        QCOMPARE(videofx::streamHashes(f), hashes);
        QCOMPARE(videofx::fileMode(f), 0640);
        // After a successful write the record behind the page holds the new values, so the page
        // agrees with the file without loading it again.
        QCOMPARE(storedValue(page.item, "title"), QString("Holiday"));
        QCOMPARE(storedValue(page.item, "comment"), QString());
        // The file is changed in place, so there is no output to report.
        QVERIFY(page.outPaths.isEmpty());
        // Start again: the same values once more.
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(videofx::formatTag(mediafx::probe(f), "title"), QString("Holiday"));

        // A cover alone is a change too.
        const QString picture = inFile("edit/cover.jpg");
        QVERIFY(mediafx::makePicture(picture, 64, 48, "red"));
        // A successful run keeps the edits, which is why Start could repeat them above. They are
        // dropped here so that the cover is the single change left.
        page.wMeta->writes.clear();
        page.wMeta->writes.insert("cover", picture);
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(mediafx::attachedPictures(mediafx::probe(f)), 1);
        QCOMPARE(videofx::streamHashes(f).mid(0, hashes.size() - 1), hashes.mid(0, hashes.size() - 1));
        // The exact listing also proves that no working copy stays beside the file.
        QCOMPARE(videofx::entries(inFile("edit")), (QStringList{"cover.jpg", "trip.mp4"}));
        QFile::remove(picture);
        QFile::remove(f);
    }

    // A tag named like a field of the record is a tag: it is shown and written as one and
    // never says which file is written.
    void metaTagsNamedLikeFields()
    {
        QDir().mkpath(inFile("edit"));
        // The victim is a real video at the path that the tag names. A write sent there by mistake
        // could succeed, and the changed checksum would give it away.
        const QString victim = inFile("edit/victim.mov");
        QVERIFY(QFile::copy(plain, victim));
        const QByteArray victimMd5 = videofx::fileMd5(victim);
        const QString f = inFile("edit/named.mov");
        videofx::Clip c;
        c.tags = {{"inPath", victim}, {"file_path", "/x/y.mkv"}, {"size", "1"}, {"title", "T"}};
        c.anyTagNames = true;
        QVERIFY(videofx::makeClip(f, c));
        VideoMeta page;
        addOne(page, f);
        QCOMPARE(page.item->inPath(), f);
        const QStringList rows = panelRows(page.wMeta);
        // The fixed rows keep their facts; the tags of those names are not rows of their own.
        QCOMPARE(rows.mid(0, 3), (QStringList{"File path=" + f, "Size=" + QString::number(QFileInfo(f).size()),
                                              "Duration=0:0:2"}));
        QCOMPARE(rows.filter("/x/y.mkv").size(), 0);
        // "inPath" matches none of the fixed rows, so it appears as an ordinary editable tag,
        // while the file's real path comes from the record.
        QVERIFY(rows.contains("Inpath*=" + victim));
        edit(rowEdit(page.wMeta, "title"), "New");
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(videofx::fileMd5(victim), victimMd5);
        QCOMPARE(videofx::formatTag(mediafx::probe(f), "title"), QString("New"));
        QCOMPARE(page.item->inPath(), f);
        QCOMPARE(QFileInfo(victim).size(), QFileInfo(plain).size());

        // The tag itself is written as any other, into this file.
        edit(rowEdit(page.wMeta, "inPath"), "/elsewhere.mov");
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(videofx::fileMd5(victim), victimMd5);
        const auto p = mediafx::probe(f);
        QCOMPARE(videofx::formatTag(p, "inPath"), QString("/elsewhere.mov"));
        QCOMPARE(videofx::formatTag(p, "title"), QString("New"));
        // This tag has no row and was never edited, yet it must survive both writes.
        QCOMPARE(videofx::formatTag(p, "file_path"), QString("/x/y.mkv"));
        QCOMPARE(storedValue(page.item, "inPath"), QString("/elsewhere.mov"));
        // Removed so that the next test finds nothing but its own file in the shared "edit"
        // folder.
        QFile::remove(victim);
        QFile::remove(f);
    }

    void metaFailureKeepsSource()
    {
        QDir().mkpath(inFile("edit"));
        const QString f = inFile("edit/locked.mp4");
        videofx::Clip c;
        c.tags = {{"title", "Old"}};
        QVERIFY(videofx::makeClip(f, c));
        // No one may write to the file, so the edit has to fail, and a failure must not alter
        // these bits either.
        QVERIFY(::chmod(QFile::encodeName(f).constData(), 0444) == 0);
        const QByteArray md5 = videofx::fileMd5(f);
        VideoMeta page;
        addOne(page, f);
        edit(rowEdit(page.wMeta, "title"), "New");
        LogTail log;
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Fail);
        QCOMPARE(videofx::fileMd5(f), md5);
        QCOMPARE(videofx::fileMode(f), 0444);
        QVERIFY(LogTail::errors(log.lines()).value(0).startsWith("Error setting video metadata: "));
        // The edit waits for the next Start; the stored value is the file's.
        QCOMPARE(page.wMeta->writes.value("title"), QString("New"));
        QCOMPARE(storedValue(page.item, "title"), QString("Old"));
        QCOMPARE(videofx::entries(inFile("edit")), QStringList{"locked.mp4"});
        QVERIFY(::chmod(QFile::encodeName(f).constData(), 0644) == 0);
        QFile::remove(f);
    }
};

// The pages are widgets, so this main creates a full QApplication. The moc file is included below
// because the Q_OBJECT class lives in a .cpp file and has no header of its own.
QTEST_MAIN(TestVideoSingle)
#include "tst_videosingle.moc"
