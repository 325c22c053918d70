#pragma once
// The tool framework: the bases every tool derives from, their per-class descriptor, the
// registry of the running edition and the catalogue order.
//
// Writing a tool:
//
//   class EncryptFile : public BaseViewList {
//       Q_OBJECT
//   public:
//       static const ToolInfo &info() {
//           static const ToolInfo i = [] {
//               ToolInfo t = describeTool<EncryptFile>(BaseViewList::info(), "EncryptFile");
//               t.name = tr("Encrypt file");  t.description = ...;
//               t.category = {ProductList::Ultra, ProductList::Tool};  t.support = WIN;
//               t.inExts = QStringList{};   // std::nullopt: the tool takes no files
//               return t;
//           }();
//           return i;
//       }
//       explicit EncryptFile(QObject *parent = nullptr) : BaseViewList(info(), parent) {
//           ... option widgets into layArea ...
//           setUI();                        // always the last step
//       }
//       ItemMap getMeta(const Item &item) override;
//       QStringList getDisplay(const Item &item) override;
//       bool doTask(const Item &item) override;    // runs on a worker thread
//   };
//   void registerMiscTools() { registerTool<EncryptFile>(); ... }   // called by start-up
//
// Threads: getMeta, getDisplay and doTask run on worker threads and touch no widget. Options
// are copied from the widgets on the interface thread: fill `option` in `condition()` (or
// before) and read `taskOption()` / `taskOutputPath()` in doTask. A whole-job doTask of a
// list tool reads `taskItems()`, the list as it was when Start was pressed, never `items`.
// Record fields are read and written through ItemRecord's accessors, which are guarded.
// Every doTask call runs inside a UniqueNameScope opened by the framework, so the names it
// reserved are released when it returns, and stopRequested() turns true when the tool is shut
// down (or the software quits): long loops poll it, runProgram ends its program then.
//
// Owning a tool: call shutDown() before deleting it; it stops and joins the tool's threads
// while the whole object still exists.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "modules/core/stop.h"
#include "products.h"
#include "ui_pageTool.h"
#include "widgets/framework/item.h"
#include "widgets/framework/toolsModel.h"
#include "widgets/framework/wStatusArea.h"

class QHBoxLayout;
class QListView;
class QMovie;
class QStyledItemDelegate;
class QThread;
class QVBoxLayout;
class BaseTool;
class PageEmpty;
class PageStart;
class WProgress;

// The catalogue order: every tool class name of every edition.
extern const QStringList ORDEREDTOOLS;

// The class-level values of one tool class. A derived class starts from a copy of its
// base's descriptor and changes what it declares.
struct ToolInfo {
    QString className;            // the class name, as in ORDEREDTOOLS
    QList<ProductList> category;  // the editions that carry the tool
    bool support = false;         // whether the tool runs on this system (WIN, MAC, WIN11())
    mutable bool favorited = false;   // the one value changed at run time (interface thread)
    QString icon;
    QString name;
    QString description;
    ItemRecord initItem;          // template of every file's record
    TaskType taskType = TaskType::singleAnimation;
    std::optional<QStringList> inExts;   // nullopt: not declared (the tool takes no files)
    QStringList outExts;
    bool hasMovement = false;
    bool hasConfig = false;
    bool hasOutput = true;
    bool hasRemove = true;
    bool singlePage = false;      // a tool without files: no start page, no drop
    std::function<BaseTool *(QObject *parent)> create;   // makes an instance (the catalogue)
};

// A copy of `inherited` for the class T named `className`, with T's factory.
template <class T>
ToolInfo describeTool(const ToolInfo &inherited, const QString &className)
{
    ToolInfo t = inherited;
    t.className = className;
    t.favorited = false;
    t.create = [](QObject *parent) -> BaseTool * { return new T(parent); };
    return t;
}

// ---- registry ----------------------------------------------------------------------------

// The tool classes registered in the running edition, in registration order.
QList<const ToolInfo *> &allTools();
// Whether the edition of that class name ("QuilloTool") carries the tool; false for an
// unknown name.
bool carriedBy(const ToolInfo &info, const QString &editionClassName);
// Registers `info` when it is supported and `edition` is among its editions; answers
// whether it did.
bool registerTool(const ToolInfo &info, const QString &edition);
// The same against the running edition (the class of APP).
bool registerTool(const ToolInfo &info);
template <class T>
bool registerTool()
{
    return registerTool(T::info());
}
// The registered tool of that class name, or nullptr.
const ToolInfo *findTool(const QString &className);
// The registered tools in catalogue order (ORDEREDTOOLS); unlisted classes are left out.
QList<const ToolInfo *> orderedTools();

// ---- the page --------------------------------------------------------------------------

class PageTool : public QWidget, public Ui_pageTool
{
    Q_OBJECT
public:
    explicit PageTool(QWidget *parent = nullptr);
};

// Threads of one tool: every body runs inside a catch-all, and the tool waits for them
// before it goes away, so no running thread outlives its tool.
class ToolThreads
{
public:
    ToolThreads() = default;
    ~ToolThreads();
    ToolThreads(const ToolThreads &) = delete;
    ToolThreads &operator=(const ToolThreads &) = delete;

    void start(const QString &label, std::function<void()> body);
    // Every thread started afterwards carries this stop request (see StopScope).
    void setStopToken(const StopToken &token) { stop_ = token; }
    int running() const;          // threads started and not yet ended
    bool waitAll(int timeoutMs = -1);

private:
    struct Entry {
        std::thread thread;
        bool done = false;
    };
    void reap();
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
    std::list<Entry> threads_;
    StopToken stop_;
};

// ---- BaseTool ----------------------------------------------------------------------------

class BaseTool : public QObject
{
    Q_OBJECT
public:
    using TaskType = ::TaskType;
    using TaskStatus = ::TaskStatus;
    using ProgressFn = std::function<void(int)>;

    // Descriptor of the framework bases (never registered: support false, no category).
    static const ToolInfo &info();

    // `parent` is the main window controller; its property "wMainWindow" (a QWidget*) is
    // the parent of the tool's dialogs. A plain widget parent serves as well.
    explicit BaseTool(const ToolInfo &info, QObject *parent = nullptr);
    ~BaseTool() override;

    // The class-level values of this instance's class.
    const ToolInfo &toolInfo() const { return *info_; }
    QString name() const { return info_->name; }
    QString description() const { return info_->description; }
    TaskType taskType() const { return info_->taskType; }
    std::optional<QStringList> inExts() const { return info_->inExts; }
    bool takesFiles() const { return !info_->singlePage; }

    // ---- hooks (interface thread unless said) ----
    virtual void setUI();
    virtual void clearUI() {}
    // Start condition; copy option widgets into `option` here.
    virtual bool condition() { return true; }
    virtual bool startTask();
    virtual void addFiles(const QStringList &files) { Q_UNUSED(files) }
    virtual void search(const QString &txt) { Q_UNUSED(txt) }
    virtual QStringList searchList(const Item &item) const
    {
        Q_UNUSED(item)
        return {};
    }
    // The whole-job task (worker thread); true on success.
    virtual bool doTask() { return false; }
    // One record of a sequence run (worker thread); true on success.
    virtual bool doTask(const Item &item)
    {
        Q_UNUSED(item)
        return false;
    }

    // Whole-job progress, 0 to 100; any thread.
    void setProgress(int value);
    ProgressFn progressCallback() { return [this](int v) { setProgress(v); }; }

    // Snapshot taken when Start was pressed, for the worker threads.
    QVariantMap taskOption() const;
    QString taskOutputPath() const;

    // Whole-job outputs: doTask assigns the paths it wrote (worker thread, before it returns).
    void setOutPaths(const QStringList &paths);

    // Tests and shut-down: wait until every thread of this tool has ended.
    bool waitForThreads(int timeoutMs = -1) { return threads_.waitAll(timeoutMs); }
    // For the owner, before it deletes the tool: asks the tool's threads to stop (its running
    // programs end, queued records fail untouched, an add ends early) and waits for them.
    // The tool is finished afterwards: no further add or task starts.
    void shutDown();
    bool isShutDown() const { return stop_.requested(); }
    int runningThreads() const { return threads_.running(); }
    // True while files are being added (Start, Clear and a further add wait for it).
    bool isAdding() const { return adding_; }

    // ---- instance state (interface thread) ----
    QObject *parentController = nullptr;
    QWidget *wMainWindow = nullptr;
    WProgress *wProgress = nullptr;
    QStringList outPaths;
    QString addedPath;
    std::atomic<TaskStatus> taskStatus{TaskStatus::Common};
    bool running = false;
    bool hasItem = false;
    PageTool *pageTool = nullptr;
    QVariantMap option;
    QVBoxLayout *layArea = nullptr;
    QWidget *areaWidget = nullptr;
    PageStart *pageStart = nullptr;
    PageEmpty *pageEmpty = nullptr;
    QVBoxLayout *vlayTaskPage = nullptr;
    QWidget *wTaskArea = nullptr;
    QHBoxLayout *hlayTaskArea = nullptr;
    WStatusArea *wStatusArea = nullptr;

public Q_SLOTS:
    void slotBtnAdd();
    void slotFinish();
    void slotClear() { clearUI(); }
    void slotStart() { startTask(); }
    void slotAddFiles(const QStringList &files) { addFiles(files); }

Q_SIGNALS:
    void signalFinish();
    // The add thread has ended (after its last signalAddFile).
    void signalAddEnded();
    void signalStatusAreaPage(WStatusArea::StatusPage page);
    void signalStatusAreaProgress(double progress);
    void signalStatusAreaOutput(const QStringList &outPaths);

protected:
    // Runs `body` on a new thread of this tool; every escape is caught and logged.
    void startThread(const QString &label, std::function<void()> body);
    // The add-files dialog, made at the first add with the main window as parent.
    WProgress *progressDialog();
    // Takes the snapshot the workers read.
    void snapshotTask();
    // The start of every add: refuses while an add or a task runs, runs `body` on the add
    // thread and shows the add dialog until the add ends or the user closes the dialog (the
    // add goes on behind it; Start, Clear and Add wait for its end).
    void runAdd(const QString &label, std::function<void()> body);
    // The start of every whole-job task: status page by task type, then doTask() on a worker
    // (`logLine` logged first unless empty).
    void startWholeJob(const QString &logLine, const QString &label);
    // A whole-job task on the worker: doTask() inside a name scope, then the finish signal.
    void runWholeJob();
    // One record of a sequence run on a worker: doTask(item) inside a name scope.
    bool runItemTask(const Item &item);
    // The files a whole-job task reads (worker thread); each is checked before doTask runs.
    virtual QStringList taskInputs() const { return {}; }

    bool adding_ = false;
    const ToolInfo *info_;
    ToolThreads threads_;

private Q_SLOTS:
    void slotAddEnded();

private:
    mutable std::mutex taskMutex_;
    QVariantMap taskOption_;
    QString taskOutputPath_;
    StopToken stop_;
};

// ---- tools without files -----------------------------------------------------------------

class BaseSinglePage : public BaseTool
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit BaseSinglePage(const ToolInfo &info, QObject *parent = nullptr);
    bool startTask() override;

protected:
    void thTask();
};

// ---- tools with one file at a time ---------------------------------------------------------

class BaseMultiplePage : public BaseTool
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit BaseMultiplePage(const ToolInfo &info, QObject *parent = nullptr);

    void clearUI() override;
    void addFiles(const QStringList &files) override;
    bool startTask() override;
    // Fills the task page from `item` (interface thread).
    virtual void setItem() {}
    // Further keys of a new record (add thread); every tool of this base defines it.
    virtual ItemMap getMeta(const Item &item)
    {
        Q_UNUSED(item)
        return {};
    }

    // The record in hand: replaced by an add, emptied by a clear (interface thread); the
    // whole-job doTask reads it on the worker, and neither happens while a task runs.
    Item item;

public Q_SLOTS:
    void slotAddFile(const QString &inPath, double progress);

Q_SIGNALS:
    void signalAddFile(const QString &inPath, double progress);

protected:
    void thAddFile(const QString &inPath);
    void thTask();
    QStringList taskInputs() const override;

private:
    std::mutex pendingMutex_;
    Item pending_;
};

// ---- file-list tools -------------------------------------------------------------------------

// One run's work queue: filled completely before the workers start, never refilled.
class TaskQueue
{
public:
    void put(const Item &item);
    // The next record; false when the queue is empty (the worker then ends).
    bool take(Item &item);
    void taskDone();
    // Waits until every record put has been marked done.
    void join();
    int unfinished() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable allDone_;
    std::deque<Item> queue_;
    int unfinished_ = 0;
};

class BaseView : public BaseTool
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit BaseView(const ToolInfo &info, QObject *parent = nullptr);

    void clearUI() override;
    void addFiles(const QStringList &files) override;
    // Further keys of a new record (add thread).
    virtual ItemMap getMeta(const Item &item)
    {
        Q_UNUSED(item)
        return {};
    }
    // Column texts of a list row, or the one text of an icon tile (add thread).
    virtual QStringList getDisplay(const Item &item)
    {
        Q_UNUSED(item)
        return {};
    }
    QStringList searchList(const Item &item) const override;
    // The box each cover is fitted into (read on the add thread).
    virtual QSize coverSize() const = 0;
    virtual QListView *view() const = 0;
    virtual ItemListModel *model() const = 0;
    bool startTask() override;
    void search(const QString &txt) override;

    // Per-record progress callback for the processing functions (worker thread).
    void progress(const Item &key, int value);
    ProgressFn progressCallback(const Item &item)
    {
        return [this, item](int v) { progress(item, v); };
    }

    // The list as it was when Start was pressed (whole-job doTask on the worker).
    ItemList taskItems() const;

    // The tool's records in row order; changed only on the interface thread, through model().
    ItemList items;

    // Threads a sequence run started for workers (not the joining thread), for tests.
    int lastWorkerCount() const { return lastWorkerCount_; }

public Q_SLOTS:
    void slotAddFile(const QString &inPath, double progress);

Q_SIGNALS:
    void signalAddFile(const QString &inPath, double progress);
    void signalUpdateUI();
    // A thumbnail drawn after its row was shown (see AddJob), for the interface thread.
    void signalThumbnail(const Item &item, const QString &thumbnail, const QSize &coverSize);

protected:
    void thAddFiles(const QStringList &files);
    QStringList taskInputs() const override;
    void thTaskSingle();
    void thTaskSequence(const std::shared_ptr<TaskQueue> &taskQueue);
    void thFinish(const std::shared_ptr<TaskQueue> &taskQueue);
    // Removes one row and its record; the last one returns the page to its start.
    void removeRow(int row);

private:
    // A record being made: its first half (size, digest, metadata) is done on the add
    // thread, its thumbnail may still be written beside while the next files are read. A
    // drawing's thumbnail costs the whole drawing: its row shows the built-in cover first.
    struct AddJob;
    struct LateThumbnail;
    void startRecord(AddJob &job);
    void finishRecord(AddJob &job);
    // Writes the thumbnails the rows did not wait for, one after another, fitted into `box`
    // (tool thread).
    void thLateThumbnails(const std::vector<LateThumbnail> &late, const QSize &box);
    void slotThumbnail(const Item &item, const QString &thumbnail, const QSize &coverSize);

protected:

private:
    mutable std::mutex taskItemsMutex_;
    ItemList taskItems_;
    std::mutex pendingMutex_;
    std::deque<Item> pending_;   // records made by the add thread, in path order
    int lastWorkerCount_ = 0;
};

class BaseViewList : public BaseView
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit BaseViewList(const ToolInfo &info, QObject *parent = nullptr);

    void setUI() override;
    QListView *view() const override { return viewList; }
    ItemListModel *model() const override { return modelList; }
    QSize coverSize() const override;
    virtual void startConfig(int row) { Q_UNUSED(row) }

    QListView *viewList = nullptr;
    ItemListModel *modelList = nullptr;
    QStyledItemDelegate *delegateList = nullptr;

public Q_SLOTS:
    void slotBarBtns(RectItem tp, int row);
};

class BaseViewIcon : public BaseView
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit BaseViewIcon(const ToolInfo &info, QObject *parent = nullptr);

    void setUI() override;
    QListView *view() const override { return viewIcon; }
    ItemListModel *model() const override { return modelIcon; }
    QSize coverSize() const override;

    void removeItem(int row);

    int currentRow = -1;
    QListView *viewIcon = nullptr;
    ItemListModel *modelIcon = nullptr;
    QStyledItemDelegate *delegateIcon = nullptr;

public Q_SLOTS:
    void slotItemMenu(int row);
    void slotActForward();
    void slotActBackward();
    void slotActRemove();
    void slotItemRemove(int row);
};
