// The tool framework driven by small tools of the test's own, one per base: registry,
// adding files, the task engine, search, moves and removals.
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "modules/core/stop.h"
#include "fakeplatform.h"
#include "products.h"
#include "widgets/framework/style.h"
#include "widgets/framework/tools.h"
#include "widgets/framework/ui.h"
#include "widgets/framework/views.h"
#include "widgets/framework/wProgress.h"
#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Holds task workers until the test lets them go; counts how many run at once.
struct Gate {
    // Guards open alone. The three counters are atomic, so a test can poll them without taking
    // this lock.
    std::mutex m;
    std::condition_variable cv;
    // Starts open, so a tool whose test never calls close() goes through pass() with no wait
    // beyond the short sleep.
    bool open = true;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<int> calls{0};

    // Has to come before the task is started: a worker that has already got past the wait in
    // pass() is not called back by closing the gate.
    void close()
    {
        std::lock_guard<std::mutex> l(m);
        open = false;
    }
    // The flag changes under the mutex, so a worker that has just found the gate closed cannot
    // miss the wake-up between its check and its sleep. The inner block ends before notify_all(),
    // so woken workers do not run straight into a lock that is still held.
    void release()
    {
        {
            std::lock_guard<std::mutex> l(m);
            open = true;
        }
        cv.notify_all();
    }
    // The counters go up before the wait, so a test can close the gate, start a task and wait for
    // running to reach the expected number: those workers are then held inside doTask(). running
    // drops again once a worker leaves.
    void pass()
    {
        const int now = ++running;
        int seen = maxRunning.load();
        // Raises the high-water mark without a lock. A failed exchange reloads seen, so the loop
        // judges again: with now = 3 and seen = 1, if another worker stores 2 first, seen becomes
        // 2 and the exchange is retried; if that worker stored 3, the loop ends. A spurious
        // failure of the weak form is retried in the same way.
        while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
        }
        ++calls;
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [this] { return open; });
        // Unlocked before the sleep, so released workers spend their 5 ms side by side and overlap
        // in running. With the lock still held they would leave one after another.
        l.unlock();
        QThread::msleep(5);
        --running;
    }
    // Meant for the time between tests, when no worker is inside pass(). One that was still inside
    // would subtract itself from the zeroed counter and leave running at -1 for the next test.
    void reset()
    {
        running = 0;
        maxRunning = 0;
        calls = 0;
        release();
    }
};

Gate gate;
// Holds the add thread on files named "slowmeta" while set.
std::atomic_bool holdMeta{false};

// Per-record tool: output beside the input, failure for names holding "fail", an escaped
// error for names holding "throw".
class ListTool : public BaseViewList
{
public:
    // Built once, on the first call, and handed out by reference, so the class has one description
    // with one address. The registry works with such addresses: findTool() is compared with
    // &ThumbTool::info() further down.
    static const ToolInfo &info()
    {
        static const ToolInfo i = [] {
            ToolInfo t = describeTool<ListTool>(BaseViewList::info(), QStringLiteral("ListTool"));
            t.name = QStringLiteral("List tool");
            t.description = QStringLiteral("Rows of files");
            t.category = {ProductList::Tool};
            t.support = true;
            t.inExts = QStringList{QStringLiteral(".txt"), QStringLiteral(".png")};
            // Set on the template record, not on single files: records made by an add start from
            // initItem, and addByPathListAndDuplicates finds this flag on them.
            t.initItem.setHasProgress(true);
            return t;
        }();
        return i;
    }
    explicit ListTool(QObject *parent = nullptr) : BaseViewList(info(), parent) { setUI(); }
    // Called on the add thread, not on the thread of the test. The returned map ends up among the
    // record's own values, where the tests read "stem" back. An exception here drops that one file
    // from the add, and its text goes to the log.
    ItemMap getMeta(const Item &item) override
    {
        metaThread = QThread::currentThread();
        // Polls, so the test ends the hold just by clearing the flag. Until then the add thread
        // stays here and the add cannot end.
        while (holdMeta && item->inPath().contains(QLatin1String("slowmeta")))
            QThread::msleep(5);
        if (item->inPath().contains(QLatin1String("badmeta")))
            throw std::runtime_error("unreadable header");
        return {{QStringLiteral("stem"), QFileInfo(item->inPath()).completeBaseName()}};
    }
    QStringList getDisplay(const Item &item) override
    {
        return {QFileInfo(item->inPath()).completeBaseName(), QString::number(item->size())};
    }
    // Called by up to three workers at once, with a different record for each. Both returning
    // false and throwing leave the record marked as failed; "throw" is looked for first, so a name
    // holding both words throws.
    bool doTask(const Item &item) override
    {
        const QString name = QFileInfo(item->inPath()).fileName();
        // Reported before the gate, so the record has a progress other than zero while it is held.
        // engineWorkers then checks that it is back at 0 after the run.
        progress(item, 50);
        gate.pass();
        if (name.contains(QLatin1String("throw")))
            throw std::runtime_error("broken input");
        if (name.contains(QLatin1String("fail")))
            return false;
        // Names an output but writes no file. outputButtonReveals depends on that: it first asks
        // for an output that does not exist and then creates it by hand.
        item->setOutPath(item->inPath() + QStringLiteral(".out"));
        // Counts the successful runs of this record. A value not yet set converts to 0, so the
        // first run stores 1 and a rerun stores 2.
        item->setValue(QStringLiteral("done"), item->value(QStringLiteral("done")).toInt() + 1);
        return true;
    }
    // Atomic because the add thread writes it in getMeta() and the test thread reads it.
    std::atomic<QThread *> metaThread{nullptr};
};

// A list tool that wants thumbnails; the input picture is its own cover.
class ThumbTool : public BaseViewList
{
public:
    // The class derives from BaseViewList, yet its description starts from that of ListTool.
    // Category, support and extensions therefore come from ListTool without being repeated, which
    // frameworkBasesAndRunningEdition checks.
    static const ToolInfo &info()
    {
        static const ToolInfo i = [] {
            ToolInfo t = describeTool<ThumbTool>(ListTool::info(), QStringLiteral("ThumbTool"));
            t.initItem.setHasThumbnail(true);
            return t;
        }();
        return i;
    }
    explicit ThumbTool(QObject *parent = nullptr) : BaseViewList(info(), parent) { setUI(); }
    // Read by getMeta() during an add, so a test has to set it before calling addFiles(). When it
    // is false the record keeps its default cover path in the thumbnail folder, where nothing has
    // been written.
    bool pointCoverAtInput = true;
    ItemMap getMeta(const Item &item) override
    {
        if (item->inPath().contains(QLatin1String("badmeta")))
            throw std::runtime_error("unreadable header");
        // Replaces the default cover path on the record itself. The thumbnail is then made from
        // the input picture, and the returned map has nothing to add.
        if (pointCoverAtInput)
            item->setCover(item->inPath());
        return {};
    }
    QStringList getDisplay(const Item &item) override { return {QFileInfo(item->inPath()).fileName()}; }
};

// Whole-job icon tool: reads the list as it was at Start.
// Reserves an output name in every task and forgets to release it.
class ScopeTool : public BaseViewList
{
public:
    static const ToolInfo &info()
    {
        static const ToolInfo i = [] {
            ToolInfo t = describeTool<ScopeTool>(BaseViewList::info(), QStringLiteral("ScopeTool"));
            t.category = {ProductList::Tool};
            t.support = true;
            t.inExts = QStringList{QStringLiteral(".txt")};
            return t;
        }();
        return i;
    }
    explicit ScopeTool(QObject *parent = nullptr) : BaseViewList(info(), parent) { setUI(); }
    // Runs once per record on the worker threads. The result tells whether the name counts as
    // reserved while the task is still going on; namesReservedByATaskAreReleased asks the same
    // question again after the run and expects the opposite.
    bool doTask(const Item &item) override
    {
        const QString name = genUniqueFileName(item->inPath() + QStringLiteral(".reserved"));
        // Two workers may append at the same moment, and a QStringList takes no concurrent writes.
        // The name is obtained before the lock, so this mutex orders the appends and not the
        // reservations.
        std::lock_guard<std::mutex> lock(mutex);
        taken << name;
        return isUniqueNameReserved(name);
    }
    std::mutex mutex;
    QStringList taken;
};

// Handles the whole list in a single doTask() without a record argument. It reads the list through
// taskItems(), which holds the records as they were at Start, whatever happens to the visible list
// meanwhile.
class IconTool : public BaseViewIcon
{
public:
    static const ToolInfo &info()
    {
        static const ToolInfo i = [] {
            ToolInfo t = describeTool<IconTool>(BaseViewIcon::info(), QStringLiteral("IconTool"));
            // Listed for the image edition alone while the tests run as the tool edition, so
            // registering this class has to be refused.
            t.category = {ProductList::Image};
            t.support = true;
            // Sets the optional to an empty list, where BaseViewIcon leaves it without a value.
            // The tests still add .txt files to this tool.
            t.inExts = QStringList{};
            return t;
        }();
        return i;
    }
    explicit IconTool(QObject *parent = nullptr) : BaseViewIcon(info(), parent) { setUI(); }
    QStringList getDisplay(const Item &item) override { return {QFileInfo(item->inPath()).fileName()}; }
    // Supplies the texts a search is matched against. Only the base name is given, so neither the
    // folder nor the extension can make a row match.
    QStringList searchList(const Item &item) const override
    {
        return {QFileInfo(item->inPath()).completeBaseName()};
    }
    bool doTask() override
    {
        // The gate comes before taskItems() is read. A test can thus change the visible list while
        // the task is held, and the count taken afterwards shows whether the change leaked into
        // the run.
        gate.pass();
        seen = int(taskItems().size());
        setOutPaths({taskOutputPath()});
        return true;
    }
    std::atomic<int> seen{0};
};

// Tool without files; `mode`: 0 succeeds, 1 fails, 2 throws.
class SingleTool : public BaseSinglePage
{
public:
    static const ToolInfo &info()
    {
        static const ToolInfo i = [] {
            ToolInfo t = describeTool<SingleTool>(BaseSinglePage::info(), QStringLiteral("SingleTool"));
            t.category = {ProductList::Tool};
            t.support = true;
            return t;
        }();
        return i;
    }
    // Delegates to the constructor below, which takes the description from outside. ProgressTool
    // uses that one to pass its own info(), so setUI() runs once for either class.
    explicit SingleTool(QObject *parent = nullptr) : SingleTool(info(), parent) {}
    SingleTool(const ToolInfo &i, QObject *parent) : BaseSinglePage(i, parent) { setUI(); }
    // Asked at Start, before anything else changes: when it returns false, startTask() returns
    // false too and leaves earlier outputs and the log alone. It is also where level is copied
    // into the options that the task sees.
    bool condition() override
    {
        option[QStringLiteral("level")] = level;
        return allow;
    }
    // The order carries the tests. Progress is set before the gate so the bar can be watched at 40
    // while the task is held, and the level is read after it, so a change made after Start would
    // show up if the options were shared.
    bool doTask() override
    {
        setProgress(40);
        gate.pass();
        seenLevel = taskOption().value(QStringLiteral("level")).toInt();
        // Throws before the outputs are set, so mode 2 ends with none. Mode 1 gets past this
        // point, sets both paths and then returns false, which gives a failure that still has two
        // outputs.
        if (mode == 2)
            throw std::runtime_error("escaped");
        setOutPaths({QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b")});
        return mode == 0;
    }
    bool allow = true;
    int level = 3;
    // Atomic because the test changes it from its own thread while doTask() reads it on a worker.
    std::atomic<int> mode{0};
    std::atomic<int> seenLevel{0};
};

// Behaves as SingleTool does and differs in its task type alone. That type makes the status area
// show the progress page during a run in place of the animation.
class ProgressTool : public SingleTool
{
public:
    static const ToolInfo &info()
    {
        static const ToolInfo i = [] {
            ToolInfo t = describeTool<ProgressTool>(SingleTool::info(), QStringLiteral("ProgressTool"));
            t.taskType = TaskType::singleProgress;
            return t;
        }();
        return i;
    }
    explicit ProgressTool(QObject *parent = nullptr) : SingleTool(info(), parent) {}
};

// One file at a time.
class FileTool : public BaseMultiplePage
{
public:
    static const ToolInfo &info()
    {
        static const ToolInfo i = [] {
            ToolInfo t = describeTool<FileTool>(BaseMultiplePage::info(), QStringLiteral("FileTool"));
            t.category = {ProductList::Tool};
            t.support = true;
            t.inExts = QStringList{QStringLiteral(".txt")};
            t.taskType = TaskType::singleProgress;
            return t;
        }();
        return i;
    }
    explicit FileTool(QObject *parent = nullptr) : BaseMultiplePage(info(), parent) { setUI(); }
    // Reads up to the first line break and trims it away, so a file holding "first line\nsecond"
    // gives "first line". An empty file gives an empty string.
    ItemMap getMeta(const Item &item) override
    {
        QFile f(item->inPath());
        f.open(QIODevice::ReadOnly);
        return {{QStringLiteral("firstLine"), QString::fromUtf8(f.readLine()).trimmed()}};
    }
    // Counts how often a newly read file is handed to the page. The tests use it to tell a real
    // load from an add that was ignored.
    void setItem() override { ++setItemCalls; }
    // Works on the member item instead of an argument. The path is checked after the gate, so if a
    // clear had got through during the run it would be empty here and the task would fail.
    bool doTask() override
    {
        gate.pass();
        return !item->inPath().isEmpty();
    }
    int setItemCalls = 0;
};

using testenv::logLinesSince;

}  // namespace

// Qt Test runs the private slots in the order they are declared: initTestCase() first, init()
// before each test and each data row, cleanupTestCase() at the end. Tests build their own tools
// but share the temporary folder, the fake platform, the gate, the tool registry, the theme and
// the log, so a test that changes one of these has to put it back or rely on init().
class TestFramework : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Owned here as a plain pointer, although setPlatform() also makes it known to the rest of the
    // program. cleanupTestCase() frees it.
    FakePlatform *fake = nullptr;
    // Position in the log up to which lines have been read. Calls of logLinesSince() whose result
    // is dropped skip what earlier steps wrote, so that later counts cover one step alone.
    qint64 logOffset = 0;

    // Writes below in/ in the temporary folder, creates missing parents and replaces a file of the
    // same name left by an earlier test. The data is on disk by the time the caller has the path,
    // since the QFile closes as the function returns.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = tmp.filePath(QStringLiteral("in/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }
    // Fills the picture with one fixed colour, so size is what sets two pictures apart. Equal size
    // and format give the same content, hence the same hash and the same cached thumbnail.
    QString writeImage(const QString &name, const QSize &size, const char *format)
    {
        const QString path = tmp.filePath(QStringLiteral("in/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage img(size, QImage::Format_RGB32);
        img.fill(QColor(40, 120, 200));
        img.save(path, format);
        return path;
    }
    // Waits in two steps: the first keeps the event loop turning until the tool has seen the end
    // of the run, the second waits for its threads. The check macros return from this helper only,
    // so after a timeout the calling test still goes on to its own checks.
    static void finish(BaseTool &tool)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!tool.running, 10000);
        QVERIFY(tool.waitForThreads(10000));
    }
    // Gives the base names in list order, which lets a test check content and order in one
    // comparison. completeBaseName() cuts at the last dot, so "holiday-2.txt" becomes "holiday-2".
    static QStringList names(const ItemList &items)
    {
        QStringList out;
        for (const Item &i : items)
            out << QFileInfo(i->inPath()).completeBaseName();
        return out;
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        // Taken out of use before it is deleted, so nobody can reach a platform object that is
        // already gone.
        setPlatform(nullptr);
        delete fake;
        fake = nullptr;
    }

    // The steps depend on each other: the fake machine is prepared before it becomes the platform,
    // and the product is set before createProfile(), which takes it through APP(). The log goes
    // into the temporary folder as well.
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        fake = new FakePlatform;
        testenv::useFakeMachine(tmp, fake);
        setPlatform(fake);
        initLog(tmp.filePath(QStringLiteral("log")));
        QVERIFY(!doc_path().isEmpty());
        setApp(std::make_unique<Product>(ProductList::Tool));
        createProfile(APP());
        registerImageResources();
        // Skips the lines written during start-up.
        logLinesSince(logOffset);
    }

    // stopRequestEndsTheQueue leaves a stop request behind, and a test that failed half-way may
    // leave the gate closed. Either one would upset the next test, so both are put back here.
    void init()
    {
        gate.reset();
        resetStopForTests();
    }

    // ---- registry ----------------------------------------------------------------------

    void orderedToolsIsTheCatalogue()
    {
        QCOMPARE(ORDEREDTOOLS.size(), 38);
        QCOMPARE(ORDEREDTOOLS.first(), QStringLiteral("ImageConv"));
        QCOMPARE(ORDEREDTOOLS.at(31), QStringLiteral("Win11Menu"));
        QCOMPARE(ORDEREDTOOLS.last(), QStringLiteral("CleanDisk"));
        // A set drops repeated names, so the same size as the list shows that no tool is named
        // twice.
        QCOMPARE(QSet<QString>(ORDEREDTOOLS.begin(), ORDEREDTOOLS.end()).size(), 38);
    }

    // The first row meets all the conditions: support, and a category that holds the running
    // edition. The others break one at a time, with an empty category and an empty edition as the
    // two edge cases.
    void registration_data()
    {
        QTest::addColumn<bool>("support");
        QTest::addColumn<QStringList>("category");
        QTest::addColumn<QString>("edition");
        QTest::addColumn<bool>("registered");
        const QStringList both{QStringLiteral("QuilloUltra"), QStringLiteral("QuilloTool")};
        QTest::newRow("supported, edition listed") << true << both << "QuilloTool" << true;
        QTest::newRow("edition listed, not supported") << false << both << "QuilloTool" << false;
        QTest::newRow("supported, other edition") << true << both << "QuilloImage" << false;
        QTest::newRow("no category") << true << QStringList() << "QuilloTool" << false;
        QTest::newRow("no running edition") << true << both << "" << false;
    }
    void registration()
    {
        QFETCH(bool, support);
        QFETCH(QStringList, category);
        QFETCH(QString, edition);
        QFETCH(bool, registered);
        // A copy of the registry to go back to. The list holds pointers and info below is a local,
        // so the old list has to be restored before the function ends.
        const QList<const ToolInfo *> before = allTools();
        ToolInfo info = ListTool::info();
        info.support = support;
        info.category = testenv::editionsOf(category);
        QCOMPARE(registerTool(info, edition), registered);
        QCOMPARE(allTools().size(), before.size() + (registered ? 1 : 0));
        allTools() = before;
    }

    void frameworkBasesAndRunningEdition()
    {
        const QList<const ToolInfo *> before = allTools();
        // Bases have no category and no support, so they stay out of the registry whatever edition
        // is running.
        for (const ToolInfo *base : {&BaseTool::info(), &BaseSinglePage::info(), &BaseMultiplePage::info(),
                                     &BaseView::info(), &BaseViewList::info(), &BaseViewIcon::info()}) {
            QVERIFY(!base->support);
            QVERIFY(base->category.isEmpty());
            QVERIFY(!registerTool(*base));
        }
        // The running edition is QuilloTool: the icon tool (image edition only) stays out,
        // and a class derived without declarations registers as a separate entry.
        QVERIFY(registerTool<ListTool>());
        QVERIFY(!registerTool<IconTool>());
        QVERIFY(registerTool<ThumbTool>());
        QCOMPARE(allTools().size(), before.size() + 2);
        // Compares addresses, not texts: the registry has to give back the object that info()
        // owns.
        QCOMPARE(findTool(QStringLiteral("ThumbTool")), &ThumbTool::info());
        QCOMPARE(ThumbTool::info().category, ListTool::info().category);
        QVERIFY(orderedTools().isEmpty());   // neither name is in the catalogue order
        allTools() = before;
    }

    void classValuesPerBase()
    {
        QCOMPARE(BaseViewList::info().taskType, TaskType::sequence);
        // A list that is present but empty, in contrast to the bases in the loop below, where the
        // optional has no value at all. Code that reads inExts has to tell the two apart.
        QCOMPARE(BaseViewList::info().inExts, std::optional<QStringList>(QStringList()));
        QVERIFY(!BaseViewList::info().hasMovement && !BaseViewList::info().hasConfig);
        QVERIFY(BaseViewList::info().hasOutput && BaseViewList::info().hasRemove);
        for (const ToolInfo *base : {&BaseSinglePage::info(), &BaseMultiplePage::info(), &BaseViewIcon::info()}) {
            QCOMPARE(base->taskType, TaskType::singleAnimation);
            QVERIFY(!base->inExts.has_value());
        }
        QCOMPARE(BaseTool::info().initItem.keys(), ItemRecord::templateKeys());
        const ItemRecord::View v = BaseTool::info().initItem.view();
        QCOMPARE(v.status, ToolViewStatus::normal);
        QCOMPARE(v.coverSize, QSize(0, 0));
        QVERIFY(!v.hasProgress && !v.hasThumbnail && v.display.isEmpty() && v.progress == 0);
    }

    // Changes one clone in two ways, through a named field and through a free value, then looks at
    // the other clone and at the template. If they shared data, files added to one list would show
    // each other's texts and tags.
    void recordsAreDeepCopies()
    {
        ToolInfo info = ListTool::info();
        info.initItem.setValue(QStringLiteral("tags"), QStringList{QStringLiteral("a")});
        Item a = info.initItem.clone();
        Item b = info.initItem.clone();
        a->setDisplay({QStringLiteral("x")});
        // The list is taken out, extended and put back, because toStringList() returns a copy and
        // appending to that alone would change no record.
        QStringList tags = a->value(QStringLiteral("tags")).toStringList();
        tags << QStringLiteral("b");
        a->setValue(QStringLiteral("tags"), tags);
        QVERIFY(b->display().isEmpty());
        QCOMPARE(b->value(QStringLiteral("tags")).toStringList(), QStringList{QStringLiteral("a")});
        QCOMPARE(info.initItem.value(QStringLiteral("tags")).toStringList(), QStringList{QStringLiteral("a")});
        QVERIFY(info.initItem.display().isEmpty());
        QCOMPARE(a->keys().last(), QStringLiteral("tags"));
    }

    // ---- pages ---------------------------------------------------------------------------

    void pagesOfEachKind()
    {
        SingleTool single;
        // A tool without files has nothing to wait for, so it has the task page alone and Start is
        // enabled from the beginning. The list tool below has three pages in the order task 0,
        // start 1, empty 2; searchRows relies on these numbers.
        QCOMPARE(single.pageTool->stackTool->count(), 1);
        QVERIFY(!single.pageStart && !single.pageEmpty);
        QVERIFY(single.pageTool->btnStart->isEnabled());
        QVERIFY(single.wStatusArea->btnAdd->isHidden() && single.wStatusArea->btnClear->isHidden());

        ListTool list;
        QCOMPARE(list.pageTool->stackTool->count(), 3);
        QCOMPARE(list.pageTool->stackTool->widget(0), list.pageTool->pageTask);
        // QCOMPARE wants both sides to have the same type, and widget() returns a plain QWidget
        // pointer, hence the casts here and in later tests.
        QCOMPARE(list.pageTool->stackTool->widget(1), static_cast<QWidget *>(list.pageStart));
        QCOMPARE(list.pageTool->stackTool->widget(2), static_cast<QWidget *>(list.pageEmpty));
        QCOMPARE(list.pageTool->stackTool->currentWidget(), static_cast<QWidget *>(list.pageStart));
        QVERIFY(!list.pageTool->btnStart->isEnabled());
        QCOMPARE(list.pageTool->labToolTitle->text(), QStringLiteral("List tool"));
        QCOMPARE(list.pageTool->stackTool->inExts(), *ListTool::info().inExts);
        QCOMPARE(list.addedPath, USERPATH());
        QCOMPARE(list.coverSize(), QSize(100, 55));
        IconTool icon;
        QCOMPARE(icon.coverSize(), QSize(110, 124));
    }

    void minimalListToolAndTheme()
    {
        // A list tool declaring only its name, texts, editions, support and extensions.
        ListTool tool;
        auto *delegate = qobject_cast<DelegateList *>(tool.delegateList);
        QVERIFY(delegate);
        QCOMPARE(delegate->barBtns, (QList<RectItem>{RectItem::remove, RectItem::output}));
        QCOMPARE(tool.viewList->dragDropMode(), QAbstractItemView::NoDragDrop);
        QCOMPARE(tool.taskType(), TaskType::sequence);

        // The Start button's size is measured once, before the bold font.
        QFont plain = tool.pageTool->btnStart->font();
        // Measured on a copy with bold turned off, since bold text is usually wider and would give
        // another minimum. The size is text width plus 100 by line height plus 25: a text 30 wide
        // and 15 high gives 130 by 40.
        plain.setBold(false);
        const QFontMetrics fm(plain);
        QCOMPARE(tool.pageTool->btnStart->minimumSize(),
                 QSize(fm.horizontalAdvance(QStringLiteral("Start")) + 100, fm.height() + 25));
        QVERIFY(tool.pageTool->btnStart->font().bold());

        // A theme change reaches the page, its status area and a dialog kept from an add.
        tool.addFiles({writeFile(QStringLiteral("theme.txt"), "t")});
        Theme::setTheme(Theme::dark());
        tool.setUI();
        QCOMPARE(tool.pageTool->labToolTitle->styleSheet(), StyleSheet::labelBlockBold());
        QCOMPARE(tool.wProgress->progressBar->styleSheet(), StyleSheet::progressbar());
        QCOMPARE(tool.wStatusArea->barTask->styleSheet(), StyleSheet::progressbar());
        QCOMPARE(tool.viewList->styleSheet(), StyleSheet::viewList());
        // The theme is shared by all tools, so it goes back to light for the tests that follow.
        Theme::setTheme(Theme::light());
        tool.setUI();
        QCOMPARE(tool.wProgress->progressBar->styleSheet(), StyleSheet::progressbar());
    }

    // ---- adding files ----------------------------------------------------------------------

    void addByPathListAndDuplicates()
    {
        ListTool tool;
        const QString a = writeFile(QStringLiteral("alpha.txt"), "aaaa");
        const QString b = writeFile(QStringLiteral("beta.txt"), "bb");
        const QString c = writeFile(QStringLiteral("gamma.txt"), "c");
        // Counts page changes over the whole test: one for the first add, one for the second, and
        // none for the add that brings nothing new.
        QSignalSpy pages(&tool, &BaseTool::signalStatusAreaPage);
        tool.addFiles({a});
        QCOMPARE(tool.items.size(), 1);

        // One listed path, a new one given twice in the same drop, and another new one.
        QSignalSpy added(&tool, &BaseView::signalAddFile);
        tool.addFiles({a, b, b, c});
        QVERIFY(tool.waitForThreads(10000));   // the spy records on the add thread
        QCOMPARE(names(tool.items), (QStringList{"alpha", "beta", "gamma"}));
        QCOMPARE(added.size(), 2);
        // Percentages are taken over the files that remain after known and repeated paths are
        // dropped. Four paths were given but two are new, so the steps are 50 and 100, not 25
        // each.
        QCOMPARE(added.at(0).at(1).toDouble(), 50.0);
        QCOMPARE(added.at(1).at(1).toDouble(), 100.0);
        QCOMPARE(tool.model()->rowCount(), 3);
        QCOMPARE(tool.wProgress->windowTitle(), c);
        QCOMPARE(tool.wProgress->progressBar->value(), 0);
        QVERIFY(!tool.wProgress->isVisible());
        QCOMPARE(pages.size(), 2);
        QCOMPARE(pages.last().at(0).value<WStatusArea::StatusPage>(), WStatusArea::StatusPage::Common);
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), tool.pageTool->pageTask);
        QVERIFY(tool.hasItem && tool.pageTool->btnStart->isEnabled());
        QVERIFY(tool.metaThread.load() != QThread::currentThread());

        // Only known paths: nothing at all happens.
        added.clear();
        tool.addFiles({b, a});
        QCOMPARE(added.size(), 0);
        QCOMPARE(pages.size(), 2);

        const ItemRecord::View v = tool.items.at(0)->view();
        QCOMPARE(v.size, qint64(4));
        QCOMPARE(v.hash, fileHash(a));
        // The default cover is a path in the thumbnail folder named after the content hash. It is
        // set whether or not a picture exists there.
        QCOMPARE(v.cover, QDir(APP().thumbnailPath()).filePath(v.hash + QStringLiteral(".jpg")));
        QCOMPARE(v.display, (QStringList{"alpha", "4"}));
        QVERIFY(v.hasProgress);   // from the tool's template
        QCOMPARE(v.extra.value(QStringLiteral("stem")).toString(), QStringLiteral("alpha"));
        // The first add handled one file and the second two, so files(2) appears once. The add of
        // known paths leaves no such line.
        QVERIFY(logLinesSince(logOffset).filter(QStringLiteral("Spend time to get file meta: files(2), ")).size() == 1);
    }

    void failedFileStillEndsTheAdd()
    {
        ListTool tool;
        const QString a = writeFile(QStringLiteral("good1.txt"), "1");
        const QString bad = writeFile(QStringLiteral("badmeta.txt"), "2");
        const QString b = writeFile(QStringLiteral("good2.txt"), "3");
        QSignalSpy added(&tool, &BaseView::signalAddFile);
        tool.addFiles({a, bad, b});
        QVERIFY(tool.waitForThreads(10000));   // the spy records on the add thread
        // The failed file is signalled too: three signals for three files, though only two records
        // result. Without it the progress would stop short of 100.
        QCOMPARE(added.size(), 3);
        QCOMPARE(added.last().at(1).toDouble(), 100.0);
        QCOMPARE(names(tool.items), (QStringList{"good1", "good2"}));
        QCOMPARE(tool.model()->rowCount(), 2);
        QVERIFY(!tool.wProgress->isVisible());
        QVERIFY(!tool.isAdding() && tool.pageTool->btnStart->isEnabled());
        QVERIFY(logLinesSince(logOffset).filter(QStringLiteral("unreadable header")).size() == 1);

        // A failing file alone: the list stays empty and the start page stays.
        ListTool empty;
        empty.addFiles({bad});
        QVERIFY(empty.items.isEmpty() && !empty.hasItem);
        QCOMPARE(empty.pageTool->stackTool->currentWidget(), static_cast<QWidget *>(empty.pageStart));
    }

    // A name stored in bytes that are not UTF-8 (Latin-1 from an old archive) cannot be reached
    // by its text: the add says so and adds nothing for it; the other files go in, a name that
    // holds U+FFFD as real UTF-8 among them.
    void namesNotUtf8AreRefusedAtAdd()
    {
        QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("in"))));
        // Builds the paths as raw bytes, since a name that is not valid UTF-8 would not survive a
        // trip through QString. The hex escapes below end where they look to end, because the
        // characters after them, '.', 'j' and '/', are not hex digits.
        const QByteArray in = QFile::encodeName(tmp.filePath(QStringLiteral("in")));
        const QByteArray file = in + "/caf\xe9.txt";
        const QByteArray inFolder = in + "/d\xe9j\xe0/inside.txt";
        ::mkdir((in + "/d\xe9j\xe0").constData(), 0755);
        for (const QByteArray &raw : {file, inFolder}) {
            // Uses the system call because QFile takes its name as text and would encode it again,
            // which would create a file with other bytes in its name.
            const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            QVERIFY(::write(fd, "x", 1) == 1);
            ::close(fd);
        }
        const QString good = writeFile(QStringLiteral("good.txt"), "g");
        const QString replacement = writeFile(QStringLiteral("real\uFFFD.txt"), "r");
        const QStringList refused{QFile::decodeName(file), QFile::decodeName(inFolder)};
        auto saidWhy = [this](const QString &path) {
            return logLinesSince(logOffset).contains(QStringLiteral("ERROR - Add file failed: ") + path
                                                     + QStringLiteral(": the file name is not valid UTF-8; rename the file to add it"));
        };

        ListTool list;
        logLinesSince(logOffset);
        list.addFiles({refused.at(0), good, refused.at(1), replacement});
        QCOMPARE(names(list.items), (QStringList{"good", QStringLiteral("real\uFFFD")}));
        // Reads the log once and checks both refused paths against the same lines. Going through
        // saidWhy() for each path would not do, as each call reads on from logOffset.
        const QStringList lines = logLinesSince(logOffset);
        for (const QString &path : refused)
            QVERIFY2(lines.contains(QStringLiteral("ERROR - Add file failed: ") + path
                                    + QStringLiteral(": the file name is not valid UTF-8; rename the file to add it")),
                     qPrintable(lines.join('\n')));

        FileTool single;
        single.addFiles({refused.at(0)});
        QVERIFY(!single.hasItem);
        QCOMPARE(single.pageTool->stackTool->currentWidget(), static_cast<QWidget *>(single.pageStart));
        QVERIFY(saidWhy(refused.at(0)));
    }

    // Closing the window while a very large file is being added: its content hash stops between
    // two blocks, so the tool's threads end at once instead of after the whole file.
    void closingDuringALongAddEndsSoon()
    {
        QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("in"))));
        const QString big = tmp.filePath(QStringLiteral("in/big.txt"));
        {
            // The block closes the file before the add opens it.
            QFile f(big);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 400 << 30 is 400 GiB. The widening to qint64 is needed because the shift would
            // overflow an int.
            QVERIFY(f.resize(qint64(400) << 30));   // sparse: a stand-in for a long film
        }
        ListTool tool;
        // -1 means the timer has not fired yet. The wait below ends on 0 or more, so a close that
        // takes less than a millisecond counts as well.
        qint64 closeTook = -1;
        // Set up before addFiles(), which keeps the event loop running while the dialog is open,
        // so the timer fires in the middle of the add. The lambda writes to a local by reference,
        // so the test must not end before it has run.
        QTimer::singleShot(300, &tool, [&] {
            QElapsedTimer t;
            t.start();
            tool.shutDown();   // what closing the main window does with each tool
            closeTook = t.elapsed();
        });
        tool.addFiles({big});
        QTRY_VERIFY_WITH_TIMEOUT(closeTook >= 0, 30000);
        QVERIFY2(closeTook < 5000, qPrintable(QString::number(closeTook)));
        QFile::remove(big);
    }

    void pathsWrittenDifferentlyAreNewRecords()
    {
        ListTool tool;
        const QString a = writeFile(QStringLiteral("same.txt"), "x");
        // Names the same file with an extra "/./" in its path. Paths are compared as written,
        // without being resolved, so this makes a second record.
        const QString other = QFileInfo(a).absolutePath() + QStringLiteral("/./same.txt");
        tool.addFiles({a});
        tool.addFiles({other});
        QCOMPARE(tool.items.size(), 2);
    }

    void unreadableFileStillLoads()
    {
        ThumbTool tool;
        tool.pointCoverAtInput = false;
        // Neither file is ever created. The add still makes records for them, with size 0, no hash
        // and the built-in cover as thumbnail.
        const QString missing = tmp.filePath(QStringLiteral("in/vanished.png"));
        const QString other = tmp.filePath(QStringLiteral("in/vanished2.png"));
        tool.addFiles({missing, other});
        QCOMPARE(tool.items.size(), 2);
        const ItemRecord::View v = tool.items.at(0)->view();
        QVERIFY(v.hash.isEmpty());
        QCOMPARE(v.size, qint64(0));
        QCOMPARE(v.thumbnail, Icons::cover());
        // Files without a digest never share a cover entry.
        QVERIFY(v.cover != tool.items.at(1)->cover());
        QVERIFY(v.coverSize.width() > 0 && v.coverSize.width() <= 100 && v.coverSize.height() <= 55);
    }

    void thumbnailsAreCachedByContent()
    {
        ThumbTool tool;
        // 400 by 100 has a ratio of 4. The cached thumbnail is 200 by 50, and on screen it has to
        // fit into 100 by 55: the width is the limit, which gives 100 by 25.
        const QString a = writeImage(QStringLiteral("pic.png"), QSize(400, 100), "PNG");
        const QString copy = tmp.filePath(QStringLiteral("in/pic-copy.png"));
        QFile::copy(a, copy);
        tool.addFiles({a});
        const QString thumb = tool.items.at(0)->thumbnail();
        QCOMPARE(QFileInfo(thumb).fileName(), fileHash(a) + QStringLiteral(".thumbnail.png"));
        QCOMPARE(QImageReader(thumb).size(), QSize(200, 50));
        QCOMPARE(tool.items.at(0)->coverSize(), QSize(100, 25));

        // Same content again: the cached file is reused as it is, not rewritten.
        QFile f(thumb);
        // One extra byte at the end serves as a mark. If the second add wrote the thumbnail again,
        // the byte would be gone and the size would differ from marked.
        QVERIFY(f.open(QIODevice::Append));
        f.write("#");
        f.close();
        const qint64 marked = QFileInfo(thumb).size();
        tool.addFiles({copy});
        QCOMPARE(tool.items.at(1)->thumbnail(), thumb);
        QCOMPARE(QFileInfo(thumb).size(), marked);

        // The cover left in the cache (no picture written there): the built-in cover.
        ThumbTool plain;
        // Here the cover stays at its default place in the cache, and the input is no picture
        // either, so nothing exists to make a thumbnail from.
        plain.pointCoverAtInput = false;
        const QString txt = writeFile(QStringLiteral("nocover.png"), "not a picture");
        plain.addFiles({txt});
        QCOMPARE(plain.items.at(0)->thumbnail(), Icons::cover());
    }

    void manyThumbnailsInOneAdd()
    {
        ThumbTool tool;
        QStringList files;
        // Widths run from 220 to 340 in steps of 20. Different sizes mean different hashes, so a
        // thumbnail given to the wrong record shows in its file name.
        for (int i = 0; i < 7; ++i)
            files << writeImage(QStringLiteral("many%1.png").arg(i), QSize(220 + 20 * i, 100), "PNG");
        files.insert(3, tmp.filePath(QStringLiteral("in/badmeta-missing.png")));   // fails mid-way
        tool.addFiles(files);
        QCOMPARE(tool.items.size(), 7);
        for (int i = 0; i < 7; ++i) {
            const ItemRecord::View v = tool.items.at(i)->view();
            // The failed file sat at index 3 and left no record, so records from 3 on match the
            // path one place further: record 3 is files[4].
            QCOMPARE(v.inPath, files.at(i < 3 ? i : i + 1));
            // Each record carries the thumbnail of its own picture.
            QCOMPARE(QFileInfo(v.thumbnail).fileName(), fileHash(v.inPath) + QStringLiteral(".thumbnail.png"));
            const QSize size = QImageReader(v.thumbnail).size();
            const double ratio = (220.0 + 20 * i) / 100;
            // Width and height are whole pixels. Rounding the height by up to one pixel moves the
            // expected width by up to the ratio, and the width itself may be off by one. For 260
            // by 100 the ratio is 2.6, so the width may differ by 3.6.
            QVERIFY2(qAbs(size.width() - size.height() * ratio) <= ratio + 1, qPrintable(QString::number(i)));
            QCOMPARE(v.display, QStringList{QFileInfo(v.inPath).fileName()});
        }
    }

    void brokenCachedThumbnailFallsBack()
    {
        ThumbTool tool;
        const QString a = writeImage(QStringLiteral("broken.png"), QSize(60, 60), "PNG");
        // Puts garbage under the very name the cache would use for this picture. The add takes it
        // for a cached thumbnail, cannot read it and falls back to the built-in cover.
        const QString thumb = QDir(APP().thumbnailPath()).filePath(fileHash(a) + QStringLiteral(".thumbnail.png"));
        QFile f(thumb);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("garbage, not a png");
        f.close();
        tool.addFiles({a});
        QCOMPARE(tool.items.at(0)->thumbnail(), Icons::cover());
    }

    void clearEmptiesList()
    {
        ListTool tool;
        QSignalSpy removed(tool.model(), &QAbstractItemModel::rowsRemoved);
        // Clearing an empty list must not announce a removal, since there is no valid row range to
        // report.
        tool.clearUI();
        QCOMPARE(removed.size(), 0);
        for (int i = 0; i < 5; ++i)
            tool.addFiles({writeFile(QStringLiteral("c%1.txt").arg(i), "x")});
        tool.clearUI();
        // All five rows go in one signal for the range 0 to 4. The arguments are parent, first row
        // and last row, hence positions 1 and 2.
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.at(0).at(1).toInt(), 0);
        QCOMPARE(removed.at(0).at(2).toInt(), 4);
        QVERIFY(tool.items.isEmpty() && !tool.hasItem);
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), static_cast<QWidget *>(tool.pageStart));
        QVERIFY(!tool.pageTool->btnStart->isEnabled());
    }

    void dropIsHandledAfterTheEvent()
    {
        ListTool tool;
        const QString a = writeFile(QStringLiteral("dropped.txt"), "d");
        // The list is still empty when the emit returns and fills later, from the event loop. The
        // code that delivers the drop is therefore not held up by the add.
        Q_EMIT tool.pageTool->stackTool->signalDrop({a});
        QVERIFY(tool.items.isEmpty());
        QTRY_COMPARE(tool.items.size(), 1);
        QCOMPARE(tool.addedPath, USERPATH());
    }

    // ---- task engine ----------------------------------------------------------------------

    void engineWorkers_data()
    {
        // The number of workers is the number of records, capped at three: 1, 2, and 3 for five
        // records.
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("workers");
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("2") << 2 << 2;
        QTest::newRow("5") << 5 << 3;
    }
    void engineWorkers()
    {
        QFETCH(int, n);
        QFETCH(int, workers);
        ListTool tool;
        QStringList files;
        for (int i = 0; i < n; ++i)
            files << writeFile(QStringLiteral("e%1.txt").arg(i), QByteArray(i + 1, 'e'));
        tool.addFiles(files);
        QSignalSpy finished(&tool, &BaseTool::signalFinish);
        QSignalSpy pages(&tool, &BaseTool::signalStatusAreaPage);
        logLinesSince(logOffset);

        // Closed before the start so that the workers stay inside doTask(). Otherwise they might
        // finish before the test has looked at their number and at the running state of the
        // records.
        gate.close();
        QVERIFY(tool.startTask());
        QVERIFY(tool.running && !tool.pageTool->btnStart->isEnabled());
        for (const Item &it : tool.items)
            QCOMPARE(it->status(), ToolViewStatus::running);
        QTRY_COMPARE(gate.running.load(), workers);
        QCOMPARE(tool.lastWorkerCount(), workers);
        QCOMPARE(tool.runningThreads(), workers + 1);   // the joining thread too
        gate.release();
        finish(tool);

        QCOMPARE(finished.size(), 1);
        QCOMPARE(pages.size(), 0);   // a queue run leaves the status area alone
        QVERIFY(gate.maxRunning.load() <= 3);
        QCOMPARE(gate.calls.load(), n);
        // A queue run reports its results on the records, so the overall status stays at Running,
        // where single tasks end in Success or Fail. The outputs are likewise on the records, and
        // outPaths stays empty.
        QCOMPARE(tool.taskStatus.load(), TaskStatus::Running);
        QVERIFY(tool.pageTool->btnStart->isEnabled());
        QVERIFY(tool.outPaths.isEmpty());
        for (const Item &it : tool.items) {
            QCOMPARE(it->status(), ToolViewStatus::success);
            QCOMPARE(it->progress(), 0);
            QCOMPARE(it->outPath(), it->inPath() + QStringLiteral(".out"));
        }
        QCOMPARE(tool.runningThreads(), 0);   // workers end once the queue is empty
        const QStringList lines = logLinesSince(logOffset);
        QCOMPARE(lines.filter(QStringLiteral("Start view task.")).size(), 1);
        // One line per worker, not per record: five records on three workers give three lines.
        QCOMPARE(lines.filter(QStringLiteral("Start convert...")).size(), workers);
        QCOMPARE(lines.filter(QStringLiteral("Waiting all tasks in threads to finish.")).size(), 1);
        QCOMPARE(lines.filter(QStringLiteral("All tasks have been finished, spend time: ")).size(), 1);
    }

    void rerunReprocessesEveryRecord()
    {
        ListTool tool;
        tool.addFiles({writeFile(QStringLiteral("r1.txt"), "1"), writeFile(QStringLiteral("r2.txt"), "2")});
        QVERIFY(tool.startTask());
        finish(tool);
        gate.close();
        QVERIFY(tool.startTask());
        for (const Item &it : tool.items) {
            QCOMPARE(it->status(), ToolViewStatus::running);
            // Outputs of the previous run are cleared at Start, before a worker reaches the
            // record. The gate is closed, so this cannot be an effect of the new run.
            QVERIFY(it->outPath().isEmpty());
        }
        gate.release();
        finish(tool);
        for (const Item &it : tool.items)
            QCOMPARE(it->value(QStringLiteral("done")).toInt(), 2);
    }

    void failuresInsideDoTask()
    {
        ListTool tool;
        tool.addFiles({writeFile(QStringLiteral("ok1.txt"), "1"), writeFile(QStringLiteral("fail.txt"), "2"),
                       writeFile(QStringLiteral("throw.txt"), "3"), writeFile(QStringLiteral("ok2.txt"), "4")});
        QSignalSpy finished(&tool, &BaseTool::signalFinish);
        QVERIFY(tool.startTask());
        finish(tool);
        // One end signal for the run as a whole. A failure or an exception ends its own record,
        // and the records after it are still processed.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(tool.items.at(0)->status(), ToolViewStatus::success);
        QCOMPARE(tool.items.at(1)->status(), ToolViewStatus::failure);
        QCOMPARE(tool.items.at(2)->status(), ToolViewStatus::failure);
        QCOMPARE(tool.items.at(3)->status(), ToolViewStatus::success);
        QVERIFY(logLinesSince(logOffset).filter(QStringLiteral("broken input")).size() == 1);
    }

    void emptyListStart()
    {
        ListTool tool;
        QSignalSpy finished(&tool, &BaseTool::signalFinish);
        logLinesSince(logOffset);
        // The result is left unchecked on purpose: what counts is that no run is left going. The
        // start is still written to the log.
        tool.startTask();
        QVERIFY(!tool.running && !tool.hasItem && !tool.pageTool->btnStart->isEnabled());
        QCOMPARE(tool.runningThreads(), 0);
        QCOMPARE(logLinesSince(logOffset).filter(QStringLiteral("Start view task.")).size(), 1);
    }

    void clearingDuringARun()
    {
        ListTool tool;
        QStringList files;
        for (int i = 0; i < 4; ++i)
            files << writeFile(QStringLiteral("k%1.txt").arg(i), "k");
        tool.addFiles(files);
        // Keeps hold of the four records after clearUI() has emptied the list, so their final
        // states can be read at the end.
        const ItemList held = tool.items;
        gate.close();
        QVERIFY(tool.startTask());
        // Three records are in hand and the fourth is still queued. Clearing the list takes none
        // of them out of the run, which is why four calls are expected below.
        QTRY_COMPARE(gate.running.load(), 3);
        tool.clearUI();
        QVERIFY(tool.items.isEmpty());
        QCOMPARE(tool.model()->rowCount(), 0);
        // Files added meanwhile are not part of the run.
        tool.addFiles({writeFile(QStringLiteral("late.txt"), "l")});
        gate.release();
        finish(tool);
        QCOMPARE(gate.calls.load(), 4);
        for (const Item &it : held)
            QCOMPARE(it->status(), ToolViewStatus::success);
        QCOMPARE(tool.items.at(0)->status(), ToolViewStatus::normal);
        QVERIFY(tool.pageTool->btnStart->isEnabled());
    }

    void stopRequestEndsTheQueue()
    {
        ListTool tool;
        QStringList files;
        for (int i = 0; i < 5; ++i)
            files << writeFile(QStringLiteral("s%1.txt").arg(i), "s");
        tool.addFiles(files);
        QSignalSpy finished(&tool, &BaseTool::signalFinish);
        gate.close();
        QVERIFY(tool.startTask());
        QTRY_COMPARE(gate.running.load(), 3);
        // Asked for while the three workers are held. If the gate opened first, a worker could
        // finish and take the fourth record before seeing the request.
        requestStop();
        gate.release();
        finish(tool);
        // The three records in hand finish; the two still queued are never started.
        QCOMPARE(gate.calls.load(), 3);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(tool.runningThreads(), 0);
        // Records are taken in list order, so the first three are the ones in hand. The two left
        // over end as failure, not as running, and have no output.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(tool.items.at(i)->status(), i < 3 ? ToolViewStatus::success : ToolViewStatus::failure);
        QVERIFY(tool.items.at(4)->outPath().isEmpty());
    }

    void wholeJobOnAList()
    {
        IconTool tool;
        tool.addFiles({writeFile(QStringLiteral("i1.txt"), "1"), writeFile(QStringLiteral("i2.txt"), "2")});
        QSignalSpy pages(&tool, &BaseTool::signalStatusAreaPage);
        gate.close();
        QVERIFY(tool.startTask());
        QTRY_COMPARE(gate.running.load(), 1);
        // Changes to the list during the run do not reach the task's copy.
        tool.slotItemRemove(0);
        gate.release();
        finish(tool);
        QCOMPARE(tool.seen.load(), 2);
        QCOMPARE(pages.size(), 2);
        QCOMPARE(pages.at(0).at(0).value<WStatusArea::StatusPage>(), WStatusArea::StatusPage::Animate);
        QCOMPARE(pages.at(1).at(0).value<WStatusArea::StatusPage>(), WStatusArea::StatusPage::Success);
        QCOMPARE(tool.wStatusArea->outPaths, QStringList{PROFILE().text(QStringLiteral("outputPath"))});
    }

    // ---- single tasks ----------------------------------------------------------------------

    void singleTaskResults_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("progressType");
        QTest::addColumn<WStatusArea::StatusPage>("running");
        QTest::addColumn<WStatusArea::StatusPage>("result");
        QTest::addColumn<int>("outputs");
        // The columns are mode, whether the progress type is used, the page during the run, the
        // page at the end and the number of outputs. The failure row expects two outputs because
        // mode 1 sets them before it returns false.
        QTest::newRow("animation, success") << 0 << false << WStatusArea::StatusPage::Animate << WStatusArea::StatusPage::Success << 2;
        QTest::newRow("progress, failure") << 1 << true << WStatusArea::StatusPage::Progress << WStatusArea::StatusPage::Fail << 2;
        QTest::newRow("escaped error") << 2 << false << WStatusArea::StatusPage::Animate << WStatusArea::StatusPage::Fail << 0;
    }
    void singleTaskResults()
    {
        QFETCH(int, mode);
        QFETCH(bool, progressType);
        QFETCH(WStatusArea::StatusPage, running);
        QFETCH(WStatusArea::StatusPage, result);
        QFETCH(int, outputs);
        // Both tools fit the same pointer because ProgressTool derives from SingleTool. Deleting
        // through the base works, as QObject has a virtual destructor.
        std::unique_ptr<SingleTool> tool(progressType ? new ProgressTool : new SingleTool);
        tool->mode = mode;
        tool->level = 7;
        QSignalSpy pages(tool.get(), &BaseTool::signalStatusAreaPage);
        QSignalSpy outs(tool.get(), &BaseTool::signalStatusAreaOutput);
        gate.close();
        QVERIFY(tool->startTask());
        tool->level = 9;   // a change after Start does not reach the running task
        QCOMPARE(tool->wStatusArea->stackStatus->currentWidget(),
                 progressType ? tool->wStatusArea->pageProgress : tool->wStatusArea->pageAnimation);
        QTRY_COMPARE(tool->wStatusArea->barTask->value(), 40);
        gate.release();
        finish(*tool);
        QCOMPARE(tool->seenLevel.load(), 7);
        QCOMPARE(pages.size(), 2);
        QCOMPARE(pages.at(0).at(0).value<WStatusArea::StatusPage>(), running);
        QCOMPARE(pages.at(1).at(0).value<WStatusArea::StatusPage>(), result);
        // The output signal comes once when there are paths and stays away when the task threw
        // before setting some.
        QCOMPARE(outs.size(), outputs ? 1 : 0);
        QCOMPARE(tool->wStatusArea->outPaths.size(), outputs);
        QVERIFY(tool->pageTool->btnStart->isEnabled());
        // The next start empties the outputs first.
        tool->mode = 2;
        QVERIFY(tool->startTask());
        QVERIFY(tool->outPaths.isEmpty());
        finish(*tool);
    }

    void falseConditionChangesNothing()
    {
        SingleTool tool;
        QVERIFY(tool.startTask());
        finish(tool);
        // Two paths from the successful run. They and the success text must survive the refused
        // start below.
        const QStringList outs = tool.outPaths;
        tool.allow = false;
        logLinesSince(logOffset);
        QVERIFY(!tool.startTask());
        QVERIFY(!tool.running);
        QCOMPARE(tool.outPaths, outs);
        QCOMPARE(tool.runningThreads(), 0);
        QVERIFY(logLinesSince(logOffset).isEmpty());
        QCOMPARE(tool.wStatusArea->btnResult->text(), QStringLiteral("Task accomplished"));
    }

    // ---- one file at a time -------------------------------------------------------------------

    void singleFileTool()
    {
        FileTool tool;
        const QString a = writeFile(QStringLiteral("one.txt"), "first line\nsecond");
        const QString b = writeFile(QStringLiteral("two.txt"), "other");
        // Two files are offered and the first one is taken. The second leaves no trace: setItem()
        // is called once.
        tool.addFiles({a, b});
        QCOMPARE(tool.item->inPath(), a);
        QCOMPARE(tool.item->value(QStringLiteral("firstLine")).toString(), QStringLiteral("first line"));
        QCOMPARE(tool.item->hash(), fileHash(a));
        QCOMPARE(tool.setItemCalls, 1);
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), tool.pageTool->pageTask);
        QVERIFY(tool.pageTool->btnStart->isEnabled());

        tool.addFiles({a});   // the file in hand: nothing happens
        QCOMPARE(tool.setItemCalls, 1);

        // A run works on the record in hand; adding and clearing wait for its end.
        gate.close();
        QVERIFY(tool.startTask());
        // Both calls come while the task is held and are ignored. They are not stored up either:
        // after the run the record is still the first file.
        tool.addFiles({b});
        tool.clearUI();
        QCOMPARE(tool.item->inPath(), a);
        gate.release();
        finish(tool);
        QCOMPARE(tool.taskStatus.load(), TaskStatus::Success);

        tool.clearUI();
        QVERIFY(tool.item->inPath().isEmpty() && !tool.hasItem);
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), static_cast<QWidget *>(tool.pageStart));
        // The same path was ignored while it was in hand. The clear has forgotten it, so it loads
        // again and setItem() is called a second time.
        tool.addFiles({a});   // read again after a clear
        QCOMPARE(tool.setItemCalls, 2);
    }

    // ---- search, moves and removals ---------------------------------------------------------

    void searchRows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<bool>>("hidden");
        QTest::addColumn<int>("page");   // 0 task, 2 empty
        // " HOLI " matches two of the three names, so blanks around the text and letter case do
        // not count. With no match the empty page comes up, and an empty text shows all the rows
        // again.
        QTest::newRow("case and blanks") << " HOLI " << QList<bool>{false, false, true} << 0;
        QTest::newRow("nothing") << "zzz" << QList<bool>{true, true, true} << 2;
        QTest::newRow("empty") << "" << QList<bool>{false, false, false} << 0;
    }
    void searchRows()
    {
        QFETCH(QString, text);
        QFETCH(QList<bool>, hidden);
        QFETCH(int, page);
        ListTool tool;
        // A search on an empty list leaves the start page in place. The empty page is for a list
        // that has files but no match.
        tool.search(QStringLiteral("x"));
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), static_cast<QWidget *>(tool.pageStart));
        tool.addFiles({writeFile(QStringLiteral("Holiday.txt"), "1"), writeFile(QStringLiteral("holiday-2.txt"), "2"),
                       writeFile(QStringLiteral("Report.txt"), "3")});
        tool.search(text);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(tool.view()->isRowHidden(i), hidden.at(i));
        QCOMPARE(tool.pageTool->stackTool->currentIndex(), page);
    }

    void movesAndRemovalsKeepSearch()
    {
        ListTool tool;
        tool.addFiles({writeFile(QStringLiteral("Holiday.txt"), "1"), writeFile(QStringLiteral("Report.txt"), "2"),
                       writeFile(QStringLiteral("holiday-2.txt"), "3")});
        tool.search(QStringLiteral("holi"));
        // Turns hidden rows back into file names. Row numbers change with each move, so the names
        // tell whether the hidden state went along with its record.
        auto hiddenNames = [&] {
            QStringList out;
            for (int i = 0; i < tool.items.size(); ++i)
                if (tool.view()->isRowHidden(i))
                    out << QFileInfo(tool.items.at(i)->inPath()).completeBaseName();
            return out;
        };
        QCOMPARE(hiddenNames(), QStringList{"Report"});
        tool.slotBarBtns(RectItem::down, 1);   // Report moves below holiday-2
        QCOMPARE(names(tool.items), (QStringList{"Holiday", "holiday-2", "Report"}));
        QCOMPARE(hiddenNames(), QStringList{"Report"});
        tool.slotBarBtns(RectItem::up, 1);
        QCOMPARE(names(tool.items), (QStringList{"holiday-2", "Holiday", "Report"}));
        QCOMPARE(hiddenNames(), QStringList{"Report"});
        tool.slotBarBtns(RectItem::up, 0);     // nothing above the first row
        tool.slotBarBtns(RectItem::down, 2);   // nothing below the last
        QCOMPARE(names(tool.items), (QStringList{"holiday-2", "Holiday", "Report"}));
        tool.slotBarBtns(RectItem::remove, 0);
        QCOMPARE(names(tool.items), (QStringList{"Holiday", "Report"}));
        QCOMPARE(hiddenNames(), QStringList{"Report"});
        // Removes from the bottom up, so the number of the remaining row does not shift between
        // the two calls.
        tool.slotBarBtns(RectItem::remove, 1);
        tool.slotBarBtns(RectItem::remove, 0);
        QVERIFY(tool.items.isEmpty() && !tool.hasItem);
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), static_cast<QWidget *>(tool.pageStart));
        QVERIFY(!tool.pageTool->btnStart->isEnabled());
    }

    void iconMenuMoves()
    {
        IconTool tool;
        tool.addFiles({writeFile(QStringLiteral("p1.txt"), "1"), writeFile(QStringLiteral("p2.txt"), "2"),
                       writeFile(QStringLiteral("p3.txt"), "3")});
        // The menu actions work on currentRow, so setting it stands for a menu opened on that
        // cell. Forward means towards the end: from row 0, p1 changes places with p2.
        tool.currentRow = 2;
        tool.slotActForward();   // last cell: nothing
        tool.currentRow = 0;
        tool.slotActBackward();  // first cell: nothing
        QCOMPARE(names(tool.items), (QStringList{"p1", "p2", "p3"}));
        tool.slotActForward();
        QCOMPARE(names(tool.items), (QStringList{"p2", "p1", "p3"}));
        tool.currentRow = 2;
        tool.slotActBackward();
        QCOMPARE(names(tool.items), (QStringList{"p2", "p3", "p1"}));
        tool.currentRow = 1;
        tool.slotActRemove();
        QCOMPARE(names(tool.items), (QStringList{"p2", "p1"}));
        tool.search(QStringLiteral("p1"));
        QVERIFY(tool.view()->isRowHidden(0) && !tool.view()->isRowHidden(1));
        tool.slotItemRemove(0);
        tool.slotItemRemove(0);
        QVERIFY(!tool.hasItem);
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), static_cast<QWidget *>(tool.pageStart));
    }

    void outputButtonReveals()
    {
        ListTool tool;
        const QString a = writeFile(QStringLiteral("reveal.txt"), "r");
        tool.addFiles({a});
        QVERIFY(tool.startTask());
        finish(tool);
        // Counts both ways of showing a path, since the tool may reveal an entry or open a folder.
        // The test requires exactly one of them per click.
        const int before = fake->revealed().size() + fake->opened().size();
        tool.slotBarBtns(RectItem::output, 0);   // output never written: the output folder
        QCOMPARE(fake->revealed().size() + fake->opened().size(), before + 1);
        const QString outputFolder = PROFILE().text(QStringLiteral("outputPath"));
        QVERIFY(!outputFolder.isEmpty());
        const QString shown = fake->opened().isEmpty() ? QString() : fake->opened().last().toLocalFile();
        const QStringList revealed = fake->revealed().isEmpty() ? QStringList() : fake->revealed().last();
        QVERIFY2(QDir(shown) == QDir(outputFolder) || revealed == QStringList{outputFolder},
                 qPrintable(shown + QLatin1Char('|') + revealed.join(QLatin1Char('|'))));
        // The record's output path is the input path with ".out" added, and writeFile() places
        // this file exactly there. The next click finds it and reveals the file itself.
        writeFile(QStringLiteral("reveal.txt.out"), "o");
        tool.slotBarBtns(RectItem::output, 0);
        QVERIFY(!fake->revealed().isEmpty());
        QVERIFY(fake->revealed().last().join(QLatin1Char('|')).contains(QStringLiteral("reveal.txt.out")));
    }

    // The Add button: the chooser opens in the folder remembered from the last add (the home
    // at first), the chosen files are added and counted in the log; a cancel changes nothing.
    void addButtonRemembersTheFolder()
    {
        ListTool tool;
        const QString folder = tmp.filePath(QStringLiteral("picked"));
        QDir().mkpath(folder);
        for (const char *name : {"one.txt", "two.txt"}) {
            QFile f(folder + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QCOMPARE(tool.addedPath, USERPATH());
        QString startDir;
        // slotBtnAdd() does not return while the chooser is open, so the reply has to be arranged
        // beforehand. A timer polls every 20 ms for a visible file dialog, notes the folder it
        // opened in and then lets act answer it.
        auto answer = [&](std::function<void(QFileDialog *)> act) {
            auto *timer = new QTimer(&tool);
            connect(timer, &QTimer::timeout, &tool, [timer, act, &startDir] {
                for (QWidget *w : QApplication::topLevelWidgets()) {
                    auto *dlg = qobject_cast<QFileDialog *>(w);
                    if (!dlg || !dlg->isVisible())
                        continue;
                    // Stopped before act runs, so that the same chooser is not answered twice. The
                    // lambda returns right after it, and the timer is deleted later because this
                    // is its own signal being handled.
                    timer->stop();
                    timer->deleteLater();
                    startDir = dlg->directory().absolutePath();
                    // A way out if the answer does not close the dialog: after three seconds it is
                    // rejected, so the test fails on its checks and does not hang. With dlg as
                    // context the call lapses once the dialog is destroyed.
                    QTimer::singleShot(3000, dlg, [dlg] {
                        if (dlg->isVisible())
                            dlg->reject();
                    });
                    act(dlg);
                    return;
                }
            });
            timer->start(20);
        };
        answer([&](QFileDialog *dlg) {
            dlg->setDirectory(folder);
            // Looks up the name field of Qt's own dialog by its object name. Several files are
            // entered as quoted names separated by a blank, relative to the folder set above.
            if (auto *edit = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                edit->setText(QStringLiteral("\"one.txt\" \"two.txt\""));
            // accept() is protected in QFileDialog but public in QDialog. The cast makes it
            // callable, and being virtual it still runs the version of the file dialog.
            static_cast<QDialog *>(dlg)->accept();
        });
        logLinesSince(logOffset);
        tool.slotBtnAdd();
        QCOMPARE(QDir(startDir), QDir(USERPATH()));
        QCOMPARE(names(tool.items), (QStringList{"one", "two"}));
        QCOMPARE(QDir(tool.addedPath), QDir(folder));
        QStringList lines = logLinesSince(logOffset);
        QVERIFY(lines.contains(QStringLiteral("INFO - Click add button to add files.")));
        QVERIFY(lines.contains(QStringLiteral("INFO - Added files: 2")));

        answer([](QFileDialog *dlg) { dlg->reject(); });
        tool.slotBtnAdd();
        // The second chooser opens in the folder of the first choice, which shows that the folder
        // was remembered. The cancel then leaves both the list and that folder as they were.
        QCOMPARE(QDir(startDir), QDir(folder));
        QCOMPARE(names(tool.items), (QStringList{"one", "two"}));
        QCOMPARE(QDir(tool.addedPath), QDir(folder));
        lines = logLinesSince(logOffset);
        QVERIFY(lines.contains(QStringLiteral("INFO - Click add button to add files.")));
        QVERIFY(!lines.join(QLatin1Char('\n')).contains(QStringLiteral("Added files")));
    }

    // The add dialog's close button hides it while the add goes on behind; until the add
    // ends, Start, Clear and a further add are refused, then the page is usable again.
    void addDialogClosesWhileTheAddGoesOn()
    {
        ListTool tool;
        const QString first = writeFile(QStringLiteral("kept.txt"), "k");
        tool.addFiles({first});
        // Set before the add, so the add thread is stuck on the slow file for as long as the test
        // needs.
        holdMeta = true;
        bool shownBeforeClose = false;
        // Fires while addFiles() is waiting behind its dialog. Closing the dialog is what lets
        // addFiles() return with the add still unfinished, so the checks below can run at all.
        QTimer::singleShot(100, &tool, [&] {
            shownBeforeClose = tool.wProgress && tool.wProgress->isVisible();
            if (tool.wProgress)
                tool.wProgress->close();
        });
        tool.addFiles({writeFile(QStringLiteral("slowmeta.txt"), "s"), writeFile(QStringLiteral("after.txt"), "a")});
        QVERIFY(shownBeforeClose);
        QVERIFY(tool.isAdding());
        QVERIFY(!tool.wProgress->isVisible());
        QVERIFY(!tool.pageTool->btnStart->isEnabled());
        QVERIFY(!tool.startTask());
        tool.clearUI();
        tool.addFiles({writeFile(QStringLiteral("refused.txt"), "r")});
        // No new name is listed yet, neither from the held add nor from the refused one. After the
        // hold ends, the two files of the held add appear and "refused" stays out.
        QCOMPARE(names(tool.items), QStringList{"kept"});
        holdMeta = false;
        QTRY_VERIFY_WITH_TIMEOUT(!tool.isAdding(), 10000);
        QCOMPARE(names(tool.items), (QStringList{"kept", "slowmeta", "after"}));
        QVERIFY(!tool.wProgress->isVisible());
        QVERIFY(tool.pageTool->btnStart->isEnabled());
        QVERIFY(tool.waitForThreads(10000));
    }

    // Every doTask runs inside a name scope: a name it reserved is free again once it returns.
    void namesReservedByATaskAreReleased()
    {
        ScopeTool tool;
        tool.addFiles({writeFile(QStringLiteral("scope1.txt"), "1"), writeFile(QStringLiteral("scope2.txt"), "2")});
        QVERIFY(tool.startTask());
        finish(tool);
        // One name per record, so both tasks really ran. Without this check the loop below would
        // pass on an empty list.
        QCOMPARE(tool.taken.size(), 2);
        for (const QString &name : tool.taken)
            QVERIFY2(!isUniqueNameReserved(name), qPrintable(name));
    }

    // The icon grid's item menu as a user meets it: the menu of a cell, one of its entries.
    void iconItemMenuActions_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("forward") << 0 << "Move forward" << QStringList{"m2", "m1", "m3"};
        QTest::newRow("forward from the last") << 2 << "Move forward" << QStringList{"m1", "m2", "m3"};
        QTest::newRow("backward") << 2 << "Move backward" << QStringList{"m1", "m3", "m2"};
        QTest::newRow("backward from the first") << 0 << "Move backward" << QStringList{"m1", "m2", "m3"};
        QTest::newRow("remove") << 1 << "Remove" << QStringList{"m1", "m3"};
    }
    void iconItemMenuActions()
    {
        QFETCH(int, row);
        QFETCH(QString, entry);
        QFETCH(QStringList, expected);
        IconTool tool;
        tool.addFiles({writeFile(QStringLiteral("m1.txt"), "1"), writeFile(QStringLiteral("m2.txt"), "2"),
                       writeFile(QStringLiteral("m3.txt"), "3")});
        QStringList offered;
        auto *timer = new QTimer(&tool);
        // slotItemMenu() does not return while the menu is open, so the choice is made from a
        // timer that waits for the popup. The entry is made active and Return pressed, the way a
        // user would pick it with the keyboard.
        connect(timer, &QTimer::timeout, &tool, [&, timer] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            timer->stop();
            QAction *chosen = nullptr;
            for (QAction *a : menu->actions()) {
                offered << a->text();
                if (a->text() == entry)
                    chosen = a;
            }
            if (chosen)
                menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        timer->start(20);
        tool.slotItemMenu(row);
        // The same three entries are offered for every row, also for the first and last, where
        // moving further has no effect.
        QCOMPARE(offered, (QStringList{"Move forward", "Move backward", "Remove"}));
        QCOMPARE(names(tool.items), expected);
    }
};

// Supplies main() with an application object and runs the tests. The include after it brings in
// the generated meta-object code, which a Q_OBJECT class defined in a source file needs.
QTEST_MAIN(TestFramework)
#include "tst_framework.moc"
