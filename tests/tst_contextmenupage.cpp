// The context-menu switch page and its preview panel, on a platform double that says
// Windows 11.
#include "modules/clean/contextMenu.h"
#include "modules/core/log.h"
#include "fakeplatform.h"
#include "tst_cleanhelpers.h"
#include "widgets/clean/cleanTools.h"
#include "widgets/clean/contextMenuPreview.h"
#include "widgets/framework/style.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace cleantest;

// Exercises the switch page and its preview panel as real widgets, from the tool's descriptor and
// its place in each edition's catalogue to runs started with the button. A run goes from the
// checked radio button through the page's thread to the registry double, and the tests then
// compare the page's status with the keys and the recorded Explorer restarts. initTestCase has to
// prepare the home, the log, the images and a Windows 11 double before any page is made. init then
// gives each test a newly started double and the light theme.
class TestContextMenuPage : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    // Declared after home_, so it is destroyed first, while the folder it points to still exists.
    EnvScope env_;
    FakePlatformFixture fake_;

    // Clicks start and waits for the work to end; the QTRY macro keeps the event loop turning so
    // the page can receive what its thread posts. A failed check here returns only from this
    // helper, so callers go on and check taskStatus themselves.
    static void run(Win11Menu &page)
    {
        QVERIFY(page.pageTool->btnStart->isEnabled());
        page.pageTool->btnStart->click();
        QTRY_VERIFY_WITH_TIMEOUT(!page.running, 10000);
        QVERIFY(page.waitForThreads(5000));
    }
    void installFake() { fake_.start()->setWindows11(true); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home_.isValid());
        useFakeHome(env_, home_.path());
        startLog(home_.filePath("log"));
        registerImageResources();
        // The switch's support flag is read once, like the system release it stands for.
        installFake();
        // This first call to info() must come after installFake, or the flag would be fixed from a
        // platform not yet set to Windows 11.
        QVERIFY(Win11Menu::info().support);
    }
    // There is no cleanup between tests: init starts the double again over the previous one, and
    // this stops the last.
    void cleanupTestCase() { fake_.stop(); }
    void init()
    {
        installFake();
        // previewTheme leaves the dark theme set, so the light one is restored before each test.
        Theme::setTheme("light");
    }

    void descriptor()
    {
        const ToolInfo &i = Win11Menu::info();
        QCOMPARE(i.className, "Win11Menu");
        QCOMPARE(i.name, "Switch Windows Classic Menu");
        QCOMPARE(i.description, "Toggle between Windows modern and classic context menus instantly.");
        // The outer parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        QCOMPARE(i.category, (QList<ProductList>{ProductList::Ultra, ProductList::Tool}));
        QCOMPARE(i.taskType, TaskType::singleAnimation);
    }

    void catalogueWithSwitch_data()
    {
        QTest::addColumn<QString>("edition");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("tool edition") << "QuilloTool" << QStringList{"Win11Menu", "CleanDisk"};
        QTest::newRow("all tools") << "QuilloUltra" << QStringList{"Win11Menu", "CleanDisk"};
        QTest::newRow("PDF edition") << "QuilloPDF" << QStringList();
    }
    void catalogueWithSwitch()
    {
        QFETCH(QString, edition);
        QFETCH(QStringList, expected);
        // The catalogue is shared state that registration adds to, so it is emptied before each
        // row as well as after. The first clear also covers a row whose failed comparison skipped
        // the last one.
        allTools().clear();
        registerCleanTools(edition);
        QStringList names;
        for (const ToolInfo *t : orderedTools())
            names << t->className;
        QCOMPARE(names, expected);
        allTools().clear();
    }

    void pageLayout()
    {
        Win11Menu page;
        QCOMPARE(page.radioClassic->text(), "Classic Menu");
        QCOMPARE(page.radioModern->text(), "Modern Menu");
        QVERIFY(page.radioModern->isChecked());
        QVERIFY(!page.radioClassic->isChecked());
        QCOMPARE(page.layArea->indexOf(page.radioClassic), 0);
        QCOMPARE(page.layArea->indexOf(page.radioModern), 2);
        QVERIFY(page.layArea->itemAt(1)->spacerItem());
        QCOMPARE(page.layArea->itemAt(1)->sizeHint(), QSize(20, 10));
        QCOMPARE(page.wSwitchWinMenu->parentWidget(), page.wTaskArea);
        QCOMPARE(page.hlayTaskArea->indexOf(page.wSwitchWinMenu), 0);
        // The two buttons exclude each other by sharing their parent.
        QCOMPARE(page.radioClassic->parentWidget(), page.radioModern->parentWidget());
        page.radioClassic->click();
        QVERIFY(!page.radioModern->isChecked());
        QCOMPARE(page.radioClassic->styleSheet(), StyleSheet::radiobox());

        QVERIFY(saveShotIfAsked(page.pageTool, "QUILLO_MENU_SCREENSHOT", QSize(1000, 620)));
    }

    void switchBothWays()
    {
        Win11Menu page;
        // A new page starts on Modern, so Classic has to be chosen before the run.
        page.radioClassic->click();
        LogTail tail;
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QVERIFY(fake_->regKeyExists(CLASSIC_MENU_KEY));
        QCOMPARE(fake_->regGetValue(CLASSIC_MENU_KEY, "")->toString(), QString());
        // The double is not restarted within this test, so the count accumulates over the three
        // runs: 1, then 2, then still 2.
        QCOMPARE(fake_->calls().count("restartExplorer"), 1);
        QVERIFY(tail.lines().contains("INFO - Switched to Classic Windows 10 Menu."));

        page.radioModern->click();
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QVERIFY(!fake_->regKeyExists(CLASSIC_MENU_KEY));
        // The parent goes too, as nothing else was stored under it; failureShown covers the case
        // where something is.
        QVERIFY(!fake_->regKeyExists(CLASSIC_MENU_PARENT));
        QCOMPARE(fake_->calls().count("restartExplorer"), 2);

        // Nothing to revert: the page still shows success, Explorer is left alone.
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(fake_->calls().count("restartExplorer"), 2);
    }

    void failureShown()
    {
        QCOMPARE(fake_->regCreateKey(CLASSIC_MENU_KEY), RegResult::Ok);
        // A second key under the parent stops the revert from removing it, which makes
        // toggleWinMenu return false and the page show Fail.
        QCOMPARE(fake_->regCreateKey(CLASSIC_MENU_PARENT + "\\Other"), RegResult::Ok);
        Win11Menu page;
        QVERIFY(page.radioModern->isChecked());   // whatever menu is in force
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Fail);
        QVERIFY(fake_->regKeyExists(CLASSIC_MENU_PARENT));
        // The failure comes before the restart step, so Explorer is left alone.
        QVERIFY(!fake_->calls().contains("restartExplorer"));
    }

    void previewForm()
    {
        WSwitchWinMenu panel;
        QCOMPARE(panel.objectName(), "wSwitchWinMenu");
        QCOMPARE(panel.windowTitle(), "Form");
        QCOMPARE(panel.horizontalLayout->spacing(), 30);
        QCOMPARE(panel.verticalLayout->spacing(), 20);
        QCOMPARE(panel.verticalLayout_2->spacing(), 20);
        QCOMPARE(panel.labTxtClassic->text(), "Classic Menu");
        QCOMPARE(panel.labTxtModern->text(), "Modern Menu");
        QCOMPARE(panel.labClassic->text(), "image 1");
        QCOMPARE(panel.labModern->text(), "image 2");
        QCOMPARE(panel.labClassic->alignment(), Qt::AlignCenter);
        QCOMPARE(panel.labClassic->styleSheet(), "QLabel{border-image: url(:menuClassic.png);}");
        QCOMPARE(panel.labModern->styleSheet(), "QLabel{border-image: url(:menuModern.png);}");
        // A style sheet naming a missing picture would still compare equal above, so loading each
        // image proves that the resource is registered and readable.
        QVERIFY(!QImage(":menuClassic.png").isNull());
        QVERIFY(!QImage(":menuModern.png").isNull());
        // Captions above the pictures, in that order.
        QCOMPARE(panel.verticalLayout->indexOf(panel.labTxtClassic), 1);
        QCOMPARE(panel.verticalLayout->indexOf(panel.labClassic), 2);
        QCOMPARE(panel.verticalLayout_2->indexOf(panel.labTxtModern), 1);
        QCOMPARE(panel.verticalLayout_2->indexOf(panel.labModern), 2);
    }

    // A large panel keeps both pictures at 200 x 300, side by side in the middle.
    void previewCentred()
    {
        WSwitchWinMenu panel;
        panel.resize(1000, 800);
        panel.show();
        // The layout must have been applied to the shown window before the geometries are read.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        const QRect c = panel.labClassic->geometry();
        const QRect m = panel.labModern->geometry();
        QCOMPARE(c.size(), QSize(200, 300));
        QCOMPARE(m.size(), QSize(200, 300));
        // QRect::right() is left + width - 1, hence the extra 1. With the pair centred in 1000
        // pixels, the left picture spans 285 to 484 and the right one starts at 515: 515 - 484 - 1
        // = 30.
        QCOMPARE(m.left() - c.right() - 1, 30);
        const int leftGap = c.left();
        const int rightGap = panel.width() - m.right() - 1;
        // Two pixels are allowed for rounding when the spare width is shared out; in the exact
        // case both gaps are 285.
        QVERIFY(qAbs(leftGap - rightGap) <= 2);
        // A 300-pixel picture centred alone in 800 would start at 250, and the caption above
        // pushes it lower, so a top at 200 or less means the column is not centred.
        QVERIFY(c.top() > 200);
    }

    void previewTheme()
    {
        WSwitchWinMenu panel;
        // Taken under the light theme set by init, to compare with after the switch.
        const QString light = panel.labTxtClassic->styleSheet();
        const QString picture = panel.labClassic->styleSheet();
        Theme::setTheme("dark");
        // Restyles the existing panel after the theme change: the captions must take the new
        // style, while the pictures keep theirs, which does not depend on the theme.
        panel.setUI();
        QVERIFY(panel.labTxtClassic->styleSheet() != light);
        QCOMPARE(panel.labTxtModern->styleSheet(), StyleSheet::label());
        QCOMPARE(panel.labClassic->styleSheet(), picture);
    }
};

QTEST_MAIN(TestContextMenuPage)
#include "tst_contextmenupage.moc"
