/*
 * Keeps the registry of tools and supplies the machinery a tool page runs on: its widgets, its
 * worker threads, and the adding of files. A start passes through startTask, which checks the
 * conditions and copies the options, then startWholeJob, which runs doTask on a worker; the worker
 * reports by signalFinish, and slotFinish frees the page again. Adding runs on a worker too, while
 * runAdd keeps the interface alive in a nested event loop. The flags running, adding_ and hasItem
 * decide whether Start is enabled, so setUI must follow a change to them. Workers reach the page
 * through signals.
 */
#include "widgets/framework/tools.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

#include "modules/core/functions.h"
#include "widgets/framework/widgetHelpers.h"
#include "modules/core/log.h"
#include "widgets/framework/dialogs.h"
#include "widgets/framework/style.h"
#include "widgets/framework/toolsEnv.h"
#include "widgets/framework/ui.h"
#include "widgets/framework/wProgress.h"

// The display order of the tools, by class name. An entry must equal ToolInfo::className exactly,
// or that tool loses its place in the order.
const QStringList ORDEREDTOOLS{
    QStringLiteral("ImageConv"),         QStringLiteral("ImageCompression"),
    QStringLiteral("ImageToPDF"),        QStringLiteral("ImageResize"),
    QStringLiteral("ImageMeta"),         QStringLiteral("ImageToAnimation"),
    QStringLiteral("ImageToIcon"),       QStringLiteral("ImageToEpub"),
    QStringLiteral("AudioConv"),         QStringLiteral("AudioCompression"),
    QStringLiteral("AudioMerge"),        QStringLiteral("AudioSplit"),
    QStringLiteral("AudioMeta"),         QStringLiteral("VideoConv"),
    QStringLiteral("VideoExtractAudio"), QStringLiteral("VideoCompression"),
    QStringLiteral("VideoMerge"),        QStringLiteral("VideoSplit"),
    QStringLiteral("VideoMeta"),         QStringLiteral("VideoThumbnail"),
    QStringLiteral("VideoToGIF"),        QStringLiteral("BookConv"),
    QStringLiteral("BookToPDF"),         QStringLiteral("PDFToBook"),
    QStringLiteral("BookToWord"),        QStringLiteral("WordToBook"),
    QStringLiteral("BookMeta"),          QStringLiteral("PDFMerge"),
    QStringLiteral("PDFToImage"),        QStringLiteral("PDFSplit"),
    QStringLiteral("PDFMeta"),           QStringLiteral("Win11Menu"),
    QStringLiteral("FileChecksum"),      QStringLiteral("SplitFile"),
    QStringLiteral("MergeFile"),         QStringLiteral("EncryptFile"),
    QStringLiteral("DecryptFile"),       QStringLiteral("CleanDisk"),
};

// ---- registry ------------------------------------------------------------------------------

QList<const ToolInfo *> &allTools()
{
    // Built on first use, so a registration that runs during static initialisation finds a
    // constructed list, whatever the order of the source files.
    static QList<const ToolInfo *> tools;
    return tools;
}

bool carriedBy(const ToolInfo &info, const QString &editionClassName)
{
    // An edition name that is not found, such as an empty one with no edition behind it, carries
    // no tool.
    const Edition *e = findEdition(editionClassName);
    return e && info.category.contains(e->id);
}

bool registerTool(const ToolInfo &info, const QString &edition)
{
    if (!info.support)
        return false;
    if (!carriedBy(info, edition))
        return false;
    // The address is stored, not a copy, so info must live as long as the registry is used.
    allTools().append(&info);
    return true;
}

bool registerTool(const ToolInfo &info)
{
    return registerTool(info, toolsEnv::runningEdition());
}

const ToolInfo *findTool(const QString &className)
{
    // When two tools share a class name, the one registered first is returned.
    for (const ToolInfo *t : allTools())
        if (t->className == className)
            return t;
    return nullptr;
}

QList<const ToolInfo *> orderedTools()
{
    // Registered tools that ORDEREDTOOLS does not name are left out here, whereas ToolSet appends
    // them at the end.
    QList<const ToolInfo *> out;
    for (const QString &name : ORDEREDTOOLS)
        if (const ToolInfo *t = findTool(name))
            out.append(t);
    return out;
}

// ---- page -------------------------------------------------------------------------------------

PageTool::PageTool(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
}

// ---- threads ----------------------------------------------------------------------------------

using toolsEnv::errorText;

ToolThreads::~ToolThreads()
{
    waitAll();
}

void ToolThreads::start(const QString &label, std::function<void()> body)
{
    // Clears away finished threads so the list does not grow with each start. It takes mutex_
    // itself, so it must run before the lock below.
    reap();
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the thread exists, so a waitAll that follows cannot see zero while the body
    // has yet to begin.
    ++running_;
    threads_.emplace_back();
    // A std::list keeps its elements in place when others are added or spliced out, so the worker
    // may hold this pointer.
    Entry *entry = &threads_.back();
    // The lock is still held while the thread is assigned. The worker needs the same lock to set
    // done, so reap cannot meet a finished entry whose thread member is not yet filled in.
    entry->thread = std::thread([this, entry, label, stop = stop_, body = std::move(body)] {
        // An exception that left the thread function would end the whole program, so it is logged
        // here instead.
        try {
            StopScope owner(stop);
            body();
        } catch (...) {
            logError(label + QStringLiteral(": ") + errorText(std::current_exception()));
        }
        // done and running_ change together under the lock, so reap and waitAll see them agree.
        std::lock_guard<std::mutex> lock(mutex_);
        entry->done = true;
        --running_;
        idle_.notify_all();
    });
}

int ToolThreads::running() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

// A negative timeout waits without limit, and 0 just tests the present state. On a timeout it
// returns false and the threads keep running.
bool ToolThreads::waitAll(int timeoutMs)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto done = [this] { return running_ == 0; };
        if (timeoutMs < 0)
            idle_.wait(lock, done);
        else if (!idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done))
            return false;
    }
    // running_ can reach zero while a worker is still leaving its last lines; joining waits for
    // those as well. The block above has released mutex_, which reap locks again.
    reap();
    return true;
}

// Joins the threads whose bodies have returned.
void ToolThreads::reap()
{
    // Finished entries are moved to a local list so that they are joined without holding mutex_.
    std::list<Entry> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            // Taken before the splice, because afterwards the iterator belongs to the other list
            // and stepping it would walk that one.
            auto next = std::next(it);
            if (it->done)
                done.splice(done.end(), threads_, it);
            it = next;
        }
    }
    for (Entry &e : done)
        if (e.thread.joinable())
            e.thread.join();
}

// ---- BaseTool ---------------------------------------------------------------------------------

namespace {

// Prefers the window named by the parent's wMainWindow property, then the parent itself when it is
// a widget. Otherwise the result is null.
QWidget *mainWindowOf(QObject *parent)
{
    if (!parent)
        return nullptr;
    const QVariant v = parent->property("wMainWindow");
    if (v.isValid())
        if (QObject *o = v.value<QObject *>())
            if (auto w = qobject_cast<QWidget *>(o))
                return w;
    return qobject_cast<QWidget *>(parent);
}

}  // namespace

// Built once and used as the starting record, which the info() of BaseSinglePage and
// BaseMultiplePage copy and then change.
const ToolInfo &BaseTool::info()
{
    static const ToolInfo i = [] {
        ToolInfo t;
        t.className = QStringLiteral("BaseTool");
        return t;
    }();
    return i;
}

BaseTool::BaseTool(const ToolInfo &info, QObject *parent) : QObject(parent), info_(&info)
{
    // Queued signals copy their arguments between threads and need these types known to Qt. The
    // static makes the registration happen once, however many tools are created.
    static const int registered = [] {
        qRegisterMetaType<WStatusArea::StatusPage>();
        qRegisterMetaType<Item>();
        qRegisterMetaType<RectItem>();
        return 0;
    }();
    Q_UNUSED(registered)

    threads_.setStopToken(stop_);
    parentController = parent;
    wMainWindow = mainWindowOf(parent);

    // The folder where the file dialog opens; slotBtnAdd replaces it with the folder of the last
    // choice.
    addedPath = USERPATH();
    taskStatus = TaskStatus::Common;

    pageTool = new PageTool();
    option.clear();

    pageTool->labToolTitle->setText(info.name);
    pageTool->labToolTitle->setAlignment(Qt::AlignCenter);
    pageTool->labToolTitle->setWordWrap(true);
    pageTool->labToolDescription->setText(info.description);
    pageTool->labToolDescription->setWordWrap(true);

    // Measured once, before setUI makes the font bold.
    const QSize text = FONTMCS(pageTool->btnStart);
    // Room around the text: a label measuring 60 by 15 gives a button of at least 160 by 40.
    pageTool->btnStart->setMinimumSize(text.width() + 100, text.height() + 25);
    connect(pageTool->btnStart, &QPushButton::clicked, this, &BaseTool::slotStart);

    layArea = new QVBoxLayout();
    layArea->setContentsMargins(0, 0, 0, 0);
    layArea->setSpacing(10);
    layArea->setAlignment(Qt::AlignTop);
    pageTool->scrollAreaWidgetContents->setLayout(layArea);
    areaWidget = pageTool->areaOption->widget();

    // The start and empty pages exist just for tools that take files, which is why setUI tests
    // both pointers.
    if (takesFiles()) {
        pageTool->stackTool->setInExts(info.inExts.value_or(QStringList()));
        pageStart = new PageStart();
        connect(pageStart->btnAdd, &QToolButton::clicked, this, &BaseTool::slotBtnAdd);
        pageTool->stackTool->addWidget(pageStart);
        pageEmpty = new PageEmpty();
        pageTool->stackTool->addWidget(pageEmpty);
        pageTool->stackTool->setCurrentWidget(pageStart);
        // Queued: the drop event returns first, so the application that started the drag
        // is not held up while the files are read.
        connect(pageTool->stackTool, &StackTool::signalDrop, this, &BaseTool::slotAddFiles,
                Qt::QueuedConnection);
    }

    vlayTaskPage = new QVBoxLayout(pageTool->pageTask);
    vlayTaskPage->setContentsMargins(0, 0, 0, 0);
    wTaskArea = new QWidget();
    hlayTaskArea = new QHBoxLayout(wTaskArea);
    hlayTaskArea->setContentsMargins(0, 0, 0, 0);
    vlayTaskPage->addWidget(wTaskArea);

    wStatusArea = new WStatusArea(pageTool->pageTask);
    connect(wStatusArea->btnAdd, &QToolButton::clicked, this, &BaseTool::slotBtnAdd);
    connect(wStatusArea->btnClear, &QToolButton::clicked, this, &BaseTool::slotClear);
    vlayTaskPage->addWidget(wStatusArea);

    connect(this, &BaseTool::signalStatusAreaPage, wStatusArea, &WStatusArea::slotSetPage);
    connect(this, &BaseTool::signalStatusAreaProgress, wStatusArea,
            &WStatusArea::slotSetProgress);
    connect(this, &BaseTool::signalStatusAreaOutput, wStatusArea,
            &WStatusArea::slotSetOutPaths);
    // These two signals are sent from workers. The automatic connection queues them, so the slots
    // run on the thread this object lives on and may touch widgets.
    connect(this, &BaseTool::signalFinish, this, &BaseTool::slotFinish);
    connect(this, &BaseTool::signalAddEnded, this, &BaseTool::slotAddEnded);
}

BaseTool::~BaseTool()
{
    // The owner has called shutDown(): by now the derived parts are gone, and a worker still
    // inside doTask would call into them. Waiting here is the last guard, not the rule.
    if (threads_.running() > 0)
        logError(QStringLiteral("A tool was deleted while its threads ran: ") + info_->className);
    shutDown();
    // The page is owned by the main window's stack once shown there; a page that never
    // got a parent is ours.
    if (pageTool && !pageTool->parent())
        delete pageTool;
    if (wProgress && !wProgress->parent())
        delete wProgress;
}

// Applies the current theme and also brings the Start button into line with the flags, so it is
// called after state changes as well as after a theme change.
void BaseTool::setUI()
{
    if (pageStart)
        pageStart->setUI();
    if (pageEmpty)
        pageEmpty->setUI();
    pageTool->labToolTitle->setStyleSheet(StyleSheet::labelBlockBold());
    pageTool->labToolDescription->setStyleSheet(StyleSheet::labelBlock());
    QFont font = pageTool->btnStart->font();
    font.setBold(true);
    pageTool->btnStart->setFont(font);
    if (running || !hasItem || adding_) {
        pageTool->btnStart->setStyleSheet(StyleSheet::buttonDisable());
        pageTool->btnStart->setEnabled(false);
    } else {
        pageTool->btnStart->setStyleSheet(StyleSheet::button());
        pageTool->btnStart->setEnabled(true);
    }
    pageTool->wOption->setStyleSheet(
        StyleSheet::widgetBlock(QStringLiteral("#wOption")));
    pageTool->wOption->setMinimumWidth(320);
    pageTool->areaOption->setStyleSheet(StyleSheet::scrollArea());
    areaWidget->setStyleSheet(StyleSheet::widgetBlockInside(QLatin1Char('#') + areaWidget->objectName()));
    wTaskArea->setStyleSheet(StyleSheet::scrollArea());
    wStatusArea->setUI();
    if (wProgress)
        wProgress->setUI();
}

void BaseTool::shutDown()
{
    // The request comes before the wait, so a body that watches the stop token can finish early
    // instead of running to its end.
    stop_.request();
    threads_.waitAll();
}

void BaseTool::slotBtnAdd()
{
    logInfo(QStringLiteral("Click add button to add files."));
    if (!info_->inExts || adding_ || running)
        return;
    // An empty list means that nothing was chosen, and the remembered folder then stays as it was.
    const QStringList files = selDlgFiles(addedPath, *info_->inExts, nullptr);
    if (files.isEmpty())
        return;
    addedPath = QFileInfo(files.first()).absolutePath();
    addFiles(files);
    logInfo(QStringLiteral("Added files: ") + QString::number(files.size()));
}

bool BaseTool::startTask()
{
    // Start waits for a running add; the button is disabled then, this covers direct calls.
    if (adding_ || running || isShutDown())
        return false;
    // Tested before anything is changed, so a refused start leaves the earlier results and the
    // page as they were.
    if (!condition())
        return false;
    // Must come before the worker starts: the task reads these copies, so options edited during
    // the run do not reach it.
    snapshotTask();
    outPaths.clear();
    running = true;
    hasItem = true;
    setUI();
    return true;
}

void BaseTool::snapshotTask()
{
    std::lock_guard<std::mutex> lock(taskMutex_);
    taskOption_ = option;
    taskOutputPath_ = toolsEnv::outputPath();
}

QVariantMap BaseTool::taskOption() const
{
    // Returns a copy made under the lock, so the caller may keep using it without holding
    // anything.
    std::lock_guard<std::mutex> lock(taskMutex_);
    return taskOption_;
}

QString BaseTool::taskOutputPath() const
{
    std::lock_guard<std::mutex> lock(taskMutex_);
    return taskOutputPath_;
}

void BaseTool::setOutPaths(const QStringList &paths)
{
    // Read by slotFinish only, after the worker's finish signal.
    std::lock_guard<std::mutex> lock(taskMutex_);
    outPaths = paths;
}

void BaseTool::slotFinish()
{
    // A status other than Success or Fail leaves the status page as it is.
    const TaskStatus status = taskStatus;
    if (status == TaskStatus::Success)
        Q_EMIT signalStatusAreaPage(WStatusArea::StatusPage::Success);
    else if (status == TaskStatus::Fail)
        Q_EMIT signalStatusAreaPage(WStatusArea::StatusPage::Fail);
    QStringList paths;
    {
        std::lock_guard<std::mutex> lock(taskMutex_);
        paths = outPaths;
    }
    if (!paths.isEmpty())
        Q_EMIT signalStatusAreaOutput(paths);
    // Cleared before setUI, which would otherwise leave Start disabled.
    running = false;
    setUI();
}

void BaseTool::setProgress(int value)
{
    // Touches no widget, so a worker may call it; the status area receives the value on its own
    // thread.
    Q_EMIT signalStatusAreaProgress(value);
}

void BaseTool::startThread(const QString &label, std::function<void()> body)
{
    threads_.start(label, std::move(body));
}

WProgress *BaseTool::progressDialog()
{
    // Made at the first add and used again for later ones.
    if (!wProgress)
        wProgress = new WProgress(wMainWindow);
    return wProgress;
}

void BaseTool::runAdd(const QString &label, std::function<void()> body)
{
    taskStatus = TaskStatus::Common;
    Q_EMIT signalStatusAreaPage(WStatusArea::StatusPage::Common);
    adding_ = true;
    setUI();
    // The dialog's close button only hides it: the add goes on, and the page keeps refusing
    // Start, Clear and Add until signalAddEnded. The loop also ends when the software quits.
    // Both are connected before the thread starts, so its end cannot pass unseen.
    WProgress *dialog = progressDialog();
    QEventLoop loop;
    connect(this, &BaseTool::signalAddEnded, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    connect(dialog, &WProgress::closedByUser, &loop, &QEventLoop::quit);
    // body is moved into the closure because the thread may outlive this call once the dialog has
    // been closed. signalAddEnded follows a failure too; without it adding_ would stay set and the
    // page would go on refusing work.
    startThread(label, [this, body = std::move(body)] {
        try {
            body();
        } catch (...) {
            logError(QStringLiteral("Add files failed: ") + errorText(std::current_exception()));
        }
        Q_EMIT signalAddEnded();
    });
    dialog->open();
    // Holds the caller here while interface events are still handled. On return the add may still
    // be under way, so callers must go by adding_.
    loop.exec();
}

void BaseTool::slotAddEnded()
{
    // Cleared first, because setUI below reads it to enable Start.
    adding_ = false;
    if (wProgress && wProgress->isVisible())
        wProgress->updateValue(wProgress->windowTitle(), 100);
    setUI();
}

void BaseTool::startWholeJob(const QString &logLine, const QString &label)
{
    if (!logLine.isEmpty())
        logInfo(logLine);
    // Set before the thread starts, so it cannot overwrite the result the worker stores. Task
    // types other than the two tested here keep the page they have.
    taskStatus = TaskStatus::Running;
    if (taskType() == TaskType::singleProgress)
        Q_EMIT signalStatusAreaPage(WStatusArea::StatusPage::Progress);
    else if (taskType() == TaskType::singleAnimation)
        Q_EMIT signalStatusAreaPage(WStatusArea::StatusPage::Animate);
    startThread(label, [this] { runWholeJob(); });
}

// ---- BaseSinglePage -----------------------------------------------------------------------

const ToolInfo &BaseSinglePage::info()
{
    static const ToolInfo i = [] {
        ToolInfo t = BaseTool::info();
        t.className = QStringLiteral("BaseSinglePage");
        t.singlePage = true;
        return t;
    }();
    return i;
}

BaseSinglePage::BaseSinglePage(const ToolInfo &info, QObject *parent) : BaseTool(info, parent)
{
    // Such a page has no file to wait for, so Start can be enabled from the beginning.
    hasItem = true;
    wStatusArea->setButtonVisible(WStatusArea::ButtonVisible::Hide);
}

bool BaseSinglePage::startTask()
{
    if (!BaseTool::startTask())
        return false;
    startWholeJob(QStringLiteral("Start single task."), QStringLiteral("Single task"));
    return true;
}

namespace {

// Runs a task hook; an escaped error counts as a failure and is logged.
template <class F>
bool runGuarded(const QString &label, F &&f)
{
    // Turning an exception into false lets runWholeJob go on to send signalFinish; otherwise
    // running would never be cleared.
    try {
        return f();
    } catch (...) {
        logError(label + QStringLiteral(": ") + errorText(std::current_exception()));
        return false;
    }
}

}  // namespace

void BaseTool::runWholeJob()
{
    const bool ok = runGuarded(QStringLiteral("Task failed"), [this] {
        // An input may have been replaced since it was added.
        for (const QString &in : taskInputs()) {
            // The exception is caught by runGuarded, which logs its text, and the task counts as
            // failed before doTask is reached.
            if (isSpecialFile(in))
                throw std::runtime_error(notRegularFileText(in).toStdString());
        }
        UniqueNameScope names;
        return doTask();
    });
    // Stored before the signal, because slotFinish chooses the status page from it.
    taskStatus = ok ? TaskStatus::Success : TaskStatus::Fail;
    Q_EMIT signalFinish();
}

// Handles one item on the calling thread and turns an error into false, so a caller working
// through several items can go on with the next. It neither changes taskStatus nor sends
// signalFinish.
bool BaseTool::runItemTask(const Item &item)
{
    try {
        toolsEnv::refuseNotRegular(item->inPath());
        UniqueNameScope names;
        return doTask(item);
    } catch (...) {
        logError(QStringLiteral("Task failed: ") + item->inPath() + QStringLiteral(": ") +
                 errorText(std::current_exception()));
        return false;
    }
}

void BaseSinglePage::thTask()
{
    runWholeJob();
}

// ---- BaseMultiplePage -------------------------------------------------------------------

const ToolInfo &BaseMultiplePage::info()
{
    static const ToolInfo i = [] {
        ToolInfo t = BaseTool::info();
        t.className = QStringLiteral("BaseMultiplePage");
        return t;
    }();
    return i;
}

// item starts as an empty record rather than null, so addFiles can compare paths before any file
// has been added.
BaseMultiplePage::BaseMultiplePage(const ToolInfo &info, QObject *parent)
    : BaseTool(info, parent), item(std::make_shared<ItemRecord>())
{
    connect(this, &BaseMultiplePage::signalAddFile, this, &BaseMultiplePage::slotAddFile);
}

void BaseMultiplePage::addFiles(const QStringList &files)
{
    // The record in hand is what a running task works on: it is not replaced meanwhile.
    if (files.isEmpty() || adding_ || running || isShutDown())
        return;
    // This kind of page holds one file at a time, so the first of the list is taken, and choosing
    // the file already loaded does nothing.
    const QString path = files.first();
    if (path == item->inPath())
        return;
    runAdd(QStringLiteral("Add file"), [this, path] { thAddFile(path); });
}

void BaseMultiplePage::thAddFile(const QString &inPath)
{
    Item rec;
    try {
        toolsEnv::refuseUnreachableName(inPath);
        toolsEnv::refuseNotRegular(inPath);
        // A clone, so that filling in this file's values leaves the tool's initial record
        // unchanged for the next add.
        rec = info_->initItem.clone();
        rec->setInPath(inPath);
        rec->setSize(QFileInfo(inPath).size());
        // The hash also determines the cover path, so it has to be known before setCover.
        const QString hash = fileHash(inPath);
        rec->setHash(hash);
        rec->setCover(toolsEnv::coverPath(hash));
        rec->merge(getMeta(rec));
    } catch (...) {
        logError(QStringLiteral("Add file failed: ") + inPath + QStringLiteral(": ") +
                 errorText(std::current_exception()));
        // A null record tells slotAddFile that the add failed, and the item already on the page is
        // kept.
        rec.reset();
    }
    {
        // The record is handed over through pending_ under its lock; the signal carries just the
        // path and the progress.
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pending_ = rec;
    }
    // Sent even after a failure, so the dialog reaches its end.
    Q_EMIT signalAddFile(inPath, 100);
}

void BaseMultiplePage::slotAddFile(const QString &inPath, double progress)
{
    Item rec;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // The swap takes the record and leaves pending_ null, so the same record cannot be shown
        // twice.
        rec.swap(pending_);
    }
    if (rec)
        pageTool->stackTool->setCurrentWidget(pageTool->pageTask);
    if (wProgress)
        wProgress->updateValue(inPath, progress);
    if (rec) {
        // Replaced here and not in the worker, so the interface never sees a record that is half
        // filled in.
        item = rec;
        hasItem = true;
        setItem();
    }
    // adding_ is still set at this point, since the worker sends signalAddEnded after
    // signalAddFile. Start is therefore enabled later, by the setUI call in slotAddEnded.
    setUI();
}

void BaseMultiplePage::clearUI()
{
    if (adding_ || running)
        return;
    // A fresh record with an empty path, so the file just cleared can be added again without being
    // taken for a repeat.
    item = std::make_shared<ItemRecord>();
    pageTool->stackTool->setCurrentWidget(pageStart);
    hasItem = false;
    setUI();
}

bool BaseMultiplePage::startTask()
{
    if (!BaseTool::startTask())
        return false;
    startWholeJob(QStringLiteral("Start multiple task."), QStringLiteral("Multiple task"));
    return true;
}

void BaseMultiplePage::thTask()
{
    runWholeJob();
}

QStringList BaseMultiplePage::taskInputs() const
{
    // Without a file the list is empty and runWholeJob has no input to check. The worker may read
    // item here because addFiles and clearUI refuse to replace it while a task runs.
    if (!item || item->inPath().isEmpty())
        return {};
    return {item->inPath()};
}
