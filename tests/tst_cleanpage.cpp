// The disk-cleaning page, driven through its widgets on a fake home.
#include "modules/clean/cleanBrowser.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "fakeplatform.h"
#include "tst_cleanhelpers.h"
#include "widgets/clean/cleanTools.h"
#include "widgets/framework/style.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace cleantest;

// Builds CleanDisk pages, clicks their check boxes and Start button, and reads the outcome back
// from the widgets, the status signals, the log and the calls the fake platform recorded. The home
// and log are set up once, while the fake platform is started and stopped around each test, so a
// test sets its recycle bin and variables in its own body. Cleaning tests go through run(), which
// waits for the worker threads, so results are read only after the work is over.
class TestCleanPage : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    // Declared after home_, so it is destroyed first, while the temporary folder still exists.
    EnvScope env_;
    FakePlatformFixture fake_;

    static QStringList lines(const CleanDisk &page)
    {
        // Skipping empty parts means a trailing line break adds no entry and an empty box gives an
        // empty list.
        return page.txtTask->toPlainText().split('\n', Qt::SkipEmptyParts);
    }
    static QList<bool> targetStates(const CleanDisk &page)
    {
        // States come in table order: recycle bin, temporary files, browser cache. Tests use the
        // same indexes 0, 1 and 2.
        QList<bool> s;
        for (const CleanTargets &t : page.cleanTargets)
            s << t.checkBtn->isChecked();
        return s;
    }
    // Presses Start and waits until the run has ended.
    static void run(CleanDisk &page)
    {
        // A failed check in this helper returns from the helper only; the calling test is marked
        // failed but carries on.
        QVERIFY(page.pageTool->btnStart->isEnabled());
        page.pageTool->btnStart->click();
        // The flag must already be set when click() returns, or the wait below would succeed
        // before the run had begun.
        QVERIFY(page.running);
        // The wait keeps the event loop turning, so signals queued by a worker thread can reach
        // the page.
        QTRY_VERIFY_WITH_TIMEOUT(!page.running, 10000);
        QVERIFY(page.waitForThreads(5000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // When this check fails, Qt Test runs none of the tests, so none starts without the fake
        // home.
        QVERIFY(home_.isValid());
        // Nothing here may reach the machine's own home.
        useFakeHome(env_, home_.path());
        startLog(home_.filePath("log"));
        registerImageResources();
    }
    void init()
    {
        fake_.start();
        // The theme is global and themeChange leaves it dark, so every test starts by setting it
        // again.
        Theme::setTheme("light");
    }
    void cleanup()
    {
        fake_.stop();
        // Done here and not at the end of erroredTarget, because cleanup also runs after a failed
        // check has left a test early.
        setBrowserOsNameForTest(QString());
    }

    void descriptor()
    {
        const ToolInfo &i = CleanDisk::info();
        QCOMPARE(i.className, "CleanDisk");
        QCOMPARE(i.name, "Clean Disk");
        QCOMPARE(i.description, "Free up disk space by removing temporary files, caches, and unused system data.");
        // The outer parentheses stop the macro from taking the comma inside the braces as an
        // argument separator.
        QCOMPARE(i.category, (QList<ProductList>{ProductList::Ultra, ProductList::Tool}));
        QVERIFY(i.support);
        QCOMPARE(i.taskType, TaskType::singleAnimation);
    }

    // Without Windows 11 the switch stays out of the catalogue and the cleaner comes last.
    void catalogueWithoutSwitch()
    {
        // The tool list is shared by the whole process, so it is emptied before and after to keep
        // registrations from mixing.
        allTools().clear();
        registerCleanTools("QuilloImage");
        QVERIFY(allTools().isEmpty());
        registerCleanTools("QuilloTool");
        QStringList names;
        for (const ToolInfo *t : orderedTools())
            names << t->className;
        QCOMPARE(names, QStringList{"CleanDisk"});
        QCOMPARE(ORDEREDTOOLS.last(), "CleanDisk");
        allTools().clear();
    }

    void firstOpening()
    {
        CleanDisk page;
        QStringList labels;
        for (const CleanTargets &t : page.cleanTargets)
            labels << t.checkBtn->text();
        QCOMPARE(labels, (QStringList{"Empty Recycle Bin", "Delete Temporary Files", "Web Browser Cache"}));
        QCOMPARE(targetStates(page), (QList<bool>{true, true, false}));
        QCOMPARE(page.chboxAll->text(), "Select All");
        QCOMPARE(page.chboxAll->checkState(), Qt::PartiallyChecked);
        // An exclusive group would uncheck one target as soon as another was checked.
        QVERIFY(!page.btnsAlgo->exclusive());
        QCOMPARE(page.btnsAlgo->buttons().size(), 3);
        QVERIFY(page.txtTask->isReadOnly());
        QCOMPARE(page.hlayTaskArea->indexOf(page.txtTask), 0);
        // "Select All" first, then the targets in table order.
        QCOMPARE(page.layArea->indexOf(page.chboxAll), 0);
        // Starts at the index of "Select All". A box missing from the layout has index -1, so it
        // fails the comparison too.
        int last = 0;
        for (const CleanTargets &t : page.cleanTargets) {
            const int at = page.layArea->indexOf(t.checkBtn);
            QVERIFY(at > last);
            last = at;
        }
        QVERIFY(page.pageTool->btnStart->isEnabled());
    }

    void selectAllClicks()
    {
        CleanDisk page;
        page.chboxAll->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::Checked);
        QCOMPARE(targetStates(page), (QList<bool>{true, true, true}));
        page.chboxAll->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::Unchecked);
        QCOMPARE(targetStates(page), (QList<bool>{false, false, false}));
        // A plain tristate QCheckBox would go from unchecked to partially checked on a click; this
        // one must go straight to checked.
        page.chboxAll->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::Checked);
        QCOMPARE(targetStates(page), (QList<bool>{true, true, true}));
    }

    void targetClicks_data()
    {
        QTest::addColumn<QList<int>>("clicks");   // target boxes clicked, in order
        QTest::addColumn<int>("state");
        // Each row starts from the default states true, true, false, and a click flips one box.
        // Here box 2 turns on and all three are checked.
        QTest::newRow("browser too: all") << QList<int>{2} << int(Qt::Checked);
        QTest::newRow("none left") << QList<int>{0, 1} << int(Qt::Unchecked);
        // Box 2 on gives three checked, then box 0 off leaves false, true, true.
        QTest::newRow("mixture") << QList<int>{2, 0} << int(Qt::PartiallyChecked);
        QTest::newRow("back to none, then one") << QList<int>{0, 1, 2} << int(Qt::PartiallyChecked);
    }
    void targetClicks()
    {
        QFETCH(QList<int>, clicks);
        QFETCH(int, state);
        CleanDisk page;
        for (int i : clicks)
            page.cleanTargets.at(i).checkBtn->click();
        QCOMPARE(int(page.chboxAll->checkState()), state);
    }

    // The default run: Recycle Bin first, temporary files second, browser data untouched.
    void defaultRun()
    {
        QTemporaryDir tree;
        // The two files add up to 1000 + 536 = 1536 bytes, which is the 1.5 KB expected below.
        writeFile(tree.filePath("Temp/a.tmp"), 1000);
        writeFile(tree.filePath("Temp/sub/b.tmp"), 536);
        writeFile(tree.filePath("Local/Google/Chrome/User Data/Default/Cookies"), 300);
        fake_->setEnv("TEMP", tree.filePath("Temp"));
        fake_->setEnv("LOCALAPPDATA", tree.filePath("Local"));
        fake_->setRecycleBin({true, 2, 2048});

        CleanDisk page;
        // Old text that the run must clear, since the lines are compared exactly later.
        page.txtTask->setPlainText("left over");
        // Connected before the run, so the first page change is caught as well.
        QSignalSpy pages(&page, &BaseTool::signalStatusAreaPage);
        LogTail tail;
        run(page);
        // The busy animation while the targets run, then the result.
        QCOMPARE(pages.size(), 2);
        QCOMPARE(pages.first().first().value<WStatusArea::StatusPage>(), WStatusArea::StatusPage::Animate);
        QCOMPARE(pages.last().first().value<WStatusArea::StatusPage>(), WStatusArea::StatusPage::Success);
        QCOMPARE(lines(page), (QStringList{"Empty Recycle Bin - Success, free size 2.0 KB",
                                          "Delete Temporary Files - Success, free size 1.5 KB"}));
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        // Subfolders count as entries, so "sub" must be gone too and not just the files.
        QVERIFY(QDir(tree.filePath("Temp")).isEmpty());
        QVERIFY(QFileInfo::exists(tree.filePath("Local/Google/Chrome/User Data/Default/Cookies")));
        const QStringList log = tail.lines();
        const int first = log.indexOf("INFO - Executing clean task: Empty Recycle Bin");
        // indexOf gives -1 for a missing line, so without this check the order test below could
        // pass with the first line absent.
        QVERIFY(first >= 0);
        QVERIFY(log.indexOf("INFO - Executing clean task: Delete Temporary Files") > first);
        QVERIFY(!log.join('\n').contains("Web Browser Cache"));
        QCOMPARE(fake_->calls(), (QStringList{"queryRecycleBin", "emptyRecycleBin"}));

        QVERIFY(saveShotIfAsked(page.pageTool, "QUILLO_CLEAN_SCREENSHOT", QSize(900, 600)));
    }

    // A failed target gets its line, the next one still runs, and the run reports failure.
    void failedTarget()
    {
        QTemporaryDir tree;
        writeFile(tree.filePath("Temp/a.tmp"), 10);
        fake_->setEnv("TEMP", tree.filePath("Temp"));
        fake_->setRecycleBin({false, 0, 0});
        CleanDisk page;
        run(page);
        // The failed target's line carries no size, and sizes below 1024 are shown as whole bytes.
        QCOMPARE(lines(page), (QStringList{"Empty Recycle Bin - Failed",
                                          "Delete Temporary Files - Success, free size 10 Btyes"}));
        QCOMPARE(page.taskStatus.load(), TaskStatus::Fail);
    }

    // A target that raises an error ends the run there and reports failure.
    void erroredTarget()
    {
        setBrowserOsNameForTest("Plan9");
        CleanDisk page;
        // Leaves the recycle bin and browser boxes checked. Targets run in table order, whatever
        // the order of the clicks.
        page.cleanTargets.at(2).checkBtn->click();
        page.cleanTargets.at(1).checkBtn->click();
        LogTail tail;
        run(page);
        // Unlike a failed target, one that raises an error adds no line to the box; its message
        // goes to the log.
        QCOMPARE(lines(page), QStringList{"Empty Recycle Bin - Success, free size 0 Btyes"});
        QVERIFY(tail.lines().contains(
            "ERROR - Error occurred while executing Web Browser Cache: cleanBrowsers() does not support Plan9. "
            "Only Windows and macOS are currently supported."));
        QCOMPARE(page.taskStatus.load(), TaskStatus::Fail);
    }

    void nothingChecked()
    {
        CleanDisk page;
        // The first click goes from partly checked to all checked, the second clears every box.
        page.chboxAll->click();
        page.chboxAll->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::Unchecked);
        page.txtTask->setPlainText("earlier run");
        run(page);
        // Compared as raw text because lines() would hide leftover line breaks.
        QCOMPARE(page.txtTask->toPlainText(), QString());
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QVERIFY(fake_->calls().isEmpty());
    }

    // The second run starts with an empty log box; the boxes are read when Start is pressed.
    void secondRun()
    {
        fake_->setRecycleBin({true, 1, 5});
        CleanDisk page;
        page.cleanTargets.at(1).checkBtn->click();
        run(page);
        QCOMPARE(lines(page), QStringList{"Empty Recycle Bin - Success, free size 5 Btyes"});
        // Changed after the page was built: a single line showing 7 proves that the box was
        // cleared and the size read afresh.
        fake_->setRecycleBin({true, 1, 7});
        run(page);
        QCOMPARE(lines(page), QStringList{"Empty Recycle Bin - Success, free size 7 Btyes"});
    }

    void themeChange()
    {
        CleanDisk page;
        const QString light = page.chboxAll->styleSheet();
        QCOMPARE(light, StyleSheet::checkbox());
        Theme::setTheme("dark");
        page.setUI();
        // Makes sure the two themes differ; otherwise the next comparison would pass even if
        // setUI() changed nothing.
        QVERIFY(page.chboxAll->styleSheet() != light);
        QCOMPARE(page.chboxAll->styleSheet(), StyleSheet::checkbox());
        QCOMPARE(page.cleanTargets.at(2).checkBtn->styleSheet(), StyleSheet::checkbox());
        QCOMPARE(page.txtTask->styleSheet(), StyleSheet::editTask());
        QCOMPARE(page.txtTask->verticalScrollBar()->styleSheet(), StyleSheet::scrollbar());
    }
};

// The test class is declared in this source file, so the moc output has to be included after it.
QTEST_MAIN(TestCleanPage)
#include "tst_cleanpage.moc"
