// Quitting while tools work: the main window's controller goes away while a worker of each
// kind of tool is inside doTask, running a program that started a helper of its own. The
// tool must stay whole until its worker has returned (the worker reads the tool's own
// members after the program ends), the program and its helper must end, and the whole
// close must be quick. Built with the sanitizers, a use of a destroyed tool fails here. An edit
// in place waiting for a file another program holds must end with the close too.
#include "fileholder.h"
#include "main.h"
#include "modules/core/editInPlace.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "modules/helpers/runner.h"
#include "modules/core/stop.h"
#include "modules/core/temporaries.h"
#include "products.h"
#include "widgets/framework/style.h"
#include "widgets/framework/tools.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <list>
#include <mutex>
#include <vector>

namespace {

// What the last worker saw when its program ended.
struct Seen {
    std::atomic_int finished{0};
    std::atomic_bool cancelled{false};
    std::atomic_bool membersWhole{false};
};
Seen &seen()
{
    static Seen s;
    return s;
}

QString g_pidFile;
// The helper's sleep, a time no other test's uses: a helper's own process number is that of its
// world, so it is found by its command line.
const QString g_nap = QStringLiteral("30.%1").arg(::getpid());

// Runs a program that starts a helper, then reads this tool's own members.
template <class Tool>
bool longTask(Tool *tool)
{
    const QString script = QStringLiteral("(exec sleep %2) & echo $! > '%1'; wait").arg(g_pidFile, g_nap);
    RunOptions o;
    o.writeFiles << g_pidFile;
    const RunResult r = runProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, o);
    seen().cancelled = r.cancelled;
    // A destroyed tool has lost these (the sanitizers see the read of freed memory).
    long sum = 0;
    for (int v : tool->numbers)
        sum += v;
    seen().membersWhole = tool->label == QStringLiteral("whole") && sum == 45;
    ++seen().finished;
    return r.ok();
}

// An edit of a file another program holds: what it said, once it returned.
QString g_editFile;
std::atomic_bool g_editWaits{false};
std::mutex g_editMutex;
QString g_editError;

bool editHeldFile()
{
    EditInPlace edit(g_editFile);
    bool ok = edit.copyTarget();
    if (ok) {
        QFile f(edit.newPath());
        ok = f.open(QIODevice::Append) && f.write("+edit") == 5;
    }
    ok = ok && edit.replace();
    {
        std::lock_guard<std::mutex> lock(g_editMutex);
        g_editError = edit.error();
    }
    ++seen().finished;
    return ok;
}

struct Members {
    QString label = QStringLiteral("whole");
    std::vector<int> numbers{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
};

ToolInfo describe(ToolInfo t, const QString &name)
{
    t.name = name;
    t.description = name;
    t.category = {ProductList::Tool};
    t.support = true;
    return t;
}

class SingleTool : public BaseSinglePage, public Members {
public:
    static const ToolInfo &info()
    {
        static const ToolInfo i = describe(describeTool<SingleTool>(BaseSinglePage::info(), QStringLiteral("QuitSingle")),
                                           QStringLiteral("Single"));
        return i;
    }
    explicit SingleTool(QObject *parent = nullptr) : BaseSinglePage(info(), parent) { setUI(); }
    bool doTask() override { return longTask(this); }
};

class MultipleTool : public BaseMultiplePage, public Members {
public:
    static const ToolInfo &info()
    {
        static const ToolInfo i = [] {
            ToolInfo t = describe(describeTool<MultipleTool>(BaseMultiplePage::info(), QStringLiteral("QuitMultiple")),
                                  QStringLiteral("Multiple"));
            t.inExts = QStringList{QStringLiteral(".txt")};
            return t;
        }();
        return i;
    }
    explicit MultipleTool(QObject *parent = nullptr) : BaseMultiplePage(info(), parent) { setUI(); }
    bool doTask() override { return longTask(this); }
};

class SequenceTool : public BaseViewList, public Members {
public:
    static const ToolInfo &info()
    {
        static const ToolInfo i = [] {
            ToolInfo t = describe(describeTool<SequenceTool>(BaseViewList::info(), QStringLiteral("QuitSequence")),
                                  QStringLiteral("Sequence"));
            t.inExts = QStringList{QStringLiteral(".txt")};
            return t;
        }();
        return i;
    }
    explicit SequenceTool(QObject *parent = nullptr) : BaseViewList(info(), parent) { setUI(); }
    bool doTask(const Item &) override { return longTask(this); }
};

class IconJobTool : public BaseViewIcon, public Members {
public:
    static const ToolInfo &info()
    {
        static const ToolInfo i = [] {
            ToolInfo t = describe(describeTool<IconJobTool>(BaseViewIcon::info(), QStringLiteral("QuitIconJob")),
                                  QStringLiteral("Icon job"));
            t.inExts = QStringList{QStringLiteral(".txt")};
            t.taskType = TaskType::singleProgress;
            return t;
        }();
        return i;
    }
    explicit IconJobTool(QObject *parent = nullptr) : BaseViewIcon(info(), parent) { setUI(); }
    bool doTask() override { return longTask(this); }
};

class EditTool : public BaseSinglePage {
public:
    static const ToolInfo &info()
    {
        static const ToolInfo i = describe(describeTool<EditTool>(BaseSinglePage::info(), QStringLiteral("QuitEdit")),
                                           QStringLiteral("Edit"));
        return i;
    }
    explicit EditTool(QObject *parent = nullptr) : BaseSinglePage(info(), parent) { setUI(); }
    bool doTask() override { return editHeldFile(); }
};

bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

// The running helper that sleeps for g_nap, or 0.
qint64 sleepingHelper()
{
    const QByteArray line = QByteArray("sleep") + '\0' + g_nap.toUtf8();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (entry.toLongLong() > 0 && f.open(QIODevice::ReadOnly) && f.readAll().startsWith(line) && !processGone(entry.toLongLong()))
            return entry.toLongLong();
    }
    return 0;
}

}  // namespace

class TestQuit : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    FakePlatform *fake = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        fake = new FakePlatform;
        testenv::useFakeMachine(tmp, fake);
        setPlatform(fake);
        initLog(tmp.filePath(QStringLiteral("log")));
        setApp(std::make_unique<Product>(ProductList::Tool));
        createProfile(APP());
        registerImageResources();
        g_pidFile = tmp.filePath(QStringLiteral("helper.pid"));
        for (const ToolInfo *t : {&SingleTool::info(), &MultipleTool::info(), &SequenceTool::info(), &IconJobTool::info(),
                                  &EditTool::info()})
            QVERIFY(registerTool(*t, QStringLiteral("QuilloTool")));
    }

    void cleanupTestCase()
    {
        setPlatform(nullptr);
        delete fake;
    }

    void quitDuringARun_data()
    {
        QTest::addColumn<QString>("className");
        QTest::newRow("single page") << "QuitSingle";
        QTest::newRow("one file") << "QuitMultiple";
        QTest::newRow("list, one row at a time") << "QuitSequence";
        QTest::newRow("icons, whole job") << "QuitIconJob";
    }
    void quitDuringARun()
    {
        QFETCH(QString, className);
        seen().finished = 0;
        seen().membersWhole = false;
        QFile::remove(g_pidFile);
        const QString input = tmp.filePath(QStringLiteral("input.txt"));
        {
            QFile f(input);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("some text");
        }

        auto *main = new Main;
        main->run();
        main->slotOpenTool(findTool(className));
        QCOMPARE(main->openedTools.size(), 1);
        BaseTool *tool = main->openedTools.first();
        if (tool->takesFiles())
            tool->addFiles({input});
        QVERIFY(tool->pageTool->btnStart->isEnabled());
        QVERIFY(tool->startTask());
        QTRY_VERIFY_WITH_TIMEOUT(QFile(g_pidFile).size() > 0, 10000);
        qint64 helper = 0;
        QTRY_VERIFY_WITH_TIMEOUT((helper = sleepingHelper()) > 1, 5000);

        QElapsedTimer t;
        t.start();
        delete main;
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(seen().finished.load(), 1);
        QVERIFY(seen().cancelled);
        QVERIFY(seen().membersWhole);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(helper), 3000);
        QCOMPARE(runningProgramCount(), 0);
    }

    // Quitting while an edit waits for a file another program holds: the wait ends with the
    // close, which stays quick, and nothing is written, then or once the other program lets go.
    void quitWhileAnEditWaitsForItsFile()
    {
        seen().finished = 0;
        const QString folder = tmp.filePath(QStringLiteral("held"));
        g_editFile = folder + QStringLiteral("/song.txt");
        QVERIFY(QDir().mkpath(folder));
        {
            QFile f(g_editFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("song\n");
        }
        FileHolder holder(g_editFile);
        QVERIFY(holder.holding());
        // Far longer than the close may take: only the close can end the wait in time.
        setFileLockWaitForTests(120000);
        g_editWaits = false;
        setLockWaitTestHook([] { g_editWaits = true; });
        auto reset = qScopeGuard([] {
            setFileLockWaitForTests(0);
            setLockWaitTestHook(nullptr);
        });

        auto *main = new Main;
        main->run();
        main->slotOpenTool(findTool(QStringLiteral("QuitEdit")));
        QCOMPARE(main->openedTools.size(), 1);
        QVERIFY(main->openedTools.first()->startTask());
        QTRY_VERIFY_WITH_TIMEOUT(g_editWaits.load(), 10000);

        QElapsedTimer t;
        t.start();
        delete main;
        QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(seen().finished.load(), 1);
        {
            std::lock_guard<std::mutex> lock(g_editMutex);
            QVERIFY2(g_editError.contains(QStringLiteral("stopped while waiting for another program")),
                     qPrintable(g_editError));
        }
        holder.letGo();
        QFile f(g_editFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("song\n"));
        // The edit's private folder stays for the next start's sweep, as any stopped tool's does.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"song.txt"});
    }

    // A tool shut down during an add: the add thread ends early and the tool refuses a
    // later add or start.
    void shutDownToolRefusesWork()
    {
        SequenceTool tool;
        tool.shutDown();
        const QString input = tmp.filePath(QStringLiteral("late.txt"));
        QFile f(input);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        tool.addFiles({input});
        QVERIFY(tool.items.isEmpty());
        QVERIFY(!tool.startTask());
        QCOMPARE(tool.runningThreads(), 0);
    }
};

QTEST_MAIN(TestQuit)
#include "tst_quit.moc"
