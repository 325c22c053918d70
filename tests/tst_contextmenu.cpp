// The context-menu switch against the emulated registry and the Explorer-restart double.
#include "modules/clean/contextMenu.h"
#include "modules/core/log.h"
#include "fakeplatform.h"
#include "tst_cleanhelpers.h"

#include <QTemporaryDir>
#include <QTest>

using namespace cleantest;

// Drives toggleWinMenu through a table of starting registry states, style strings and injected
// failures. Each row of toggle_data seeds the platform double, makes one call, then checks the
// result, the two registry keys, whether an Explorer restart was attempted, and the log lines the
// call wrote. The log is opened once for the whole run, while init and cleanup start and stop the
// double around each row.
class TestContextMenu : public QObject {
    Q_OBJECT

    QTemporaryDir logDir_;
    // Rows rely on a fresh registry and call list from each start: "key cannot be created" expects
    // no parent key, although the row before it leaves one behind.
    FakePlatformFixture fake_;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(logDir_.isValid());
        initLog(logDir_.path());
    }
    void init() { fake_.start(); }
    void cleanup() { fake_.stop(); }

    // The paths are spelled out because the other tests use the constants both to seed and to
    // check, so a wrong path would pass there.
    void keyPaths()
    {
        QCOMPARE(CLASSIC_MENU_KEY,
                 "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32");
        QCOMPARE(CLASSIC_MENU_PARENT, "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}");
    }

    void toggle_data()
    {
        QTest::addColumn<QString>("start");       // "none", "classic", "classic+sibling"
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("failure");     // "", "create", "restart"
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("keyAfter");
        QTest::addColumn<bool>("parentAfter");
        QTest::addColumn<bool>("restarted");
        QTest::addColumn<QStringList>("log");

        const QString restart = "INFO - Restarting Explorer to apply changes...";
        const QString toClassic = "INFO - Switched to Classic Windows 10 Menu.";
        const QString toModern = "INFO - Reverted to Windows 11 Menu.";
        QTest::newRow("classic on the Windows 11 menu") << "none" << "classic" << "" << true << true << true << true
                                                        << QStringList{toClassic, restart};
        // Choosing classic twice is not a no-op: the messages are logged and Explorer restarts
        // again, unlike the repeated modern choice below.
        QTest::newRow("classic again") << "classic" << "classic" << "" << true << true << true << true
                                       << QStringList{toClassic, restart};
        QTest::newRow("modern from classic") << "classic" << "modern" << "" << true << false << false << true
                                             << QStringList{toModern, restart};
        QTest::newRow("empty style acts as modern") << "classic" << "" << "" << true << false << false << true
                                                    << QStringList{toModern, restart};
        QTest::newRow("Classic with capital is not classic") << "classic" << "Classic" << "" << true << false
                                                             << false << true << QStringList{toModern, restart};
        // Logged as an error yet returned as success, and Explorer is not restarted.
        QTest::newRow("modern already in force") << "none" << "modern" << "" << true << false << false << false
                                                 << QStringList{"ERROR - Menu is already in Windows 11 default state."};
        // The InprocServer32 key is already gone when the call fails, because the sibling
        // ShellFolder keeps the parent alive. A failed call can therefore still have changed the
        // registry.
        QTest::newRow("parent holds another key")
            << "classic+sibling" << "modern" << "" << false << false << true << false
            << QStringList{"ERROR - Error toggling Windows menu: "};
        QTest::newRow("key cannot be created") << "none" << "classic" << "create" << false << false << false << false
                                               << QStringList{"ERROR - Error toggling Windows menu: "};
        // Nothing is rolled back: the key stays, and the attempted restart is still recorded in
        // the calls.
        QTest::newRow("restart fails") << "none" << "classic" << "restart" << false << true << true << true
                                       << QStringList{toClassic, restart, "ERROR - Error toggling Windows menu: no shell"};
    }
    void toggle()
    {
        QFETCH(QString, start);
        QFETCH(QString, style);
        QFETCH(QString, failure);
        QFETCH(bool, result);
        QFETCH(bool, keyAfter);
        QFETCH(bool, parentAfter);
        QFETCH(bool, restarted);
        QFETCH(QStringList, log);

        if (start.startsWith("classic")) {
            QCOMPARE(fake_->regCreateKey(CLASSIC_MENU_KEY), RegResult::Ok);
            QCOMPARE(fake_->regSetValue(CLASSIC_MENU_KEY, "", RegValue::string("")), RegResult::Ok);
        }
        if (start == "classic+sibling")
            QCOMPARE(fake_->regCreateKey(CLASSIC_MENU_PARENT + "\\ShellFolder"), RegResult::Ok);
        if (failure == "create")
            fake_->failRegistry(CLASSIC_MENU_KEY, RegResult::Failed);
        if (failure == "restart")
            fake_->setRestartFails("no shell");

        // Taken after the seeding and right before the call, since rows share one log and the line
        // count below must match exactly.
        LogTail tail;
        QCOMPARE(toggleWinMenu(style), result);
        QCOMPARE(fake_->regKeyExists(CLASSIC_MENU_KEY), keyAfter);
        QCOMPARE(fake_->regKeyExists(CLASSIC_MENU_PARENT), parentAfter);
        QCOMPARE(fake_->calls().contains("restartExplorer"), restarted);
        const QStringList lines = tail.lines();
        // Comparing sizes first catches extra lines and keeps lines.at(i) in range, as a failed
        // QCOMPARE leaves the function.
        QCOMPARE(lines.size(), log.size());
        // Prefixes suffice, so a row can leave open the detail after "Error toggling Windows menu:
        // ".
        for (int i = 0; i < log.size(); ++i)
            QVERIFY2(lines.at(i).startsWith(log.at(i)), qPrintable(lines.at(i)));
        if (keyAfter) {
            // The classic menu needs the default value present and empty, not missing.
            const std::optional<RegValue> v = fake_->regGetValue(CLASSIC_MENU_KEY, "");
            // Leaves the function when the value is missing, before v is dereferenced.
            QVERIFY(v.has_value());
            QCOMPARE(v->type, RegValue::String);
            QCOMPARE(v->toString(), QString());
        }
    }
};

QTEST_GUILESS_MAIN(TestContextMenu)
#include "tst_contextmenu.moc"
