// File-list tools: adding files, the task engine, search, list and icon modes.
#include "widgets/framework/tools.h"

#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QSet>

#include <charconv>
#include <deque>
#include <future>
#include <exception>

#include "modules/images/images.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/shell.h"
#include "modules/core/stop.h"
#include "widgets/framework/style.h"
#include "widgets/framework/toolsEnv.h"
#include "widgets/framework/toolsViews.h"
#include "widgets/framework/ui.h"
#include "widgets/framework/wProgress.h"

using toolsEnv::errorText;

namespace {

// Seconds as the shortest text that reads back as the same double ("0.5", "12.0").
QString secondsText(double s)
{
    // to_chars writes no terminating zero, hence the explicit length below. It is also independent
    // of the locale, so the decimal sign is always a point.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, s);
    QString out = QString::fromLatin1(buf, int(r.ptr - buf));
    // A whole number comes out bare: 12 becomes "12.0". Text with an exponent such as "1e+20" and
    // the words "inf" and "nan" are left as they are.
    if (!out.contains(QLatin1Char('.')) && !out.contains(QLatin1Char('e')) &&
        !out.contains(QLatin1Char('n')))
        out += QStringLiteral(".0");
    return out;
}

}  // namespace

// ---- TaskQueue -------------------------------------------------------------------------------

void TaskQueue::put(const Item &item)
{
    // The count goes up under the same lock as the push, so join() never sees a queued record that
    // is not counted.
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(item);
    ++unfinished_;
}

bool TaskQueue::take(Item &item)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopRequested() && !queue_.empty()) {
        // Quitting: records not yet taken fail untouched and count as done, so the join ends.
        for (const Item &rest : queue_)
            rest->setStatus(ToolViewStatus::failure);
        // Only the records still queued are written off; those held by other workers stay counted
        // until their taskDone(). With five records put, two in work and three queued, the count
        // drops from 5 to 2 and join() returns after those two.
        unfinished_ -= int(queue_.size());
        queue_.clear();
        if (unfinished_ <= 0) {
            unfinished_ = 0;
            allDone_.notify_all();
        }
    }
    if (queue_.empty())
        return false;
    item = queue_.front();
    queue_.pop_front();
    return true;
}

void TaskQueue::taskDone()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The check for a positive count keeps a surplus call from driving it below zero, where join()
    // would wait for ever.
    if (unfinished_ > 0 && --unfinished_ == 0)
        allDone_.notify_all();
}

void TaskQueue::join()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before the first wait, so a queue that is already finished, or never
    // had a record, returns at once.
    allDone_.wait(lock, [this] { return unfinished_ == 0; });
}

int TaskQueue::unfinished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return unfinished_;
}

// ---- BaseView -------------------------------------------------------------------------------

const ToolInfo &BaseView::info()
{
    static const ToolInfo i = [] {
        // Starts from a copy, so whatever is not set here keeps the value of BaseTool. The static
        // is built once, on the first call, and the reference stays valid afterwards.
        ToolInfo t = BaseTool::info();
        t.className = QStringLiteral("BaseView");
        return t;
    }();
    return i;
}

BaseView::BaseView(const ToolInfo &info, QObject *parent) : BaseTool(info, parent)
{
    connect(this, &BaseView::signalAddFile, this, &BaseView::slotAddFile);
    // Queued, so the slot runs on the interface thread although the late thread emits. That thread
    // starts after the add thread has emitted its last signalAddFile, so a row's own event is
    // posted ahead of the one for its thumbnail.
    connect(this, &BaseView::signalThumbnail, this, &BaseView::slotThumbnail, Qt::QueuedConnection);
}

void BaseView::addFiles(const QStringList &files)
{
    // Checked before the list is read: while an add runs, its records are still arriving and the
    // comparison below would miss them.
    if (adding_ || isShutDown())
        return;
    QStringList kept;
    // Paths are compared as exact text. With "a.png" in the list, a drop of "a.png", "b.png",
    // "b.png" keeps a single "b.png", in drop order.
    QSet<QString> seen;
    for (const Item &it : std::as_const(items))
        seen.insert(it->inPath());
    for (const QString &f : files) {
        // Duplicates inside one drop go like duplicates of the list.
        if (seen.contains(f))
            continue;
        seen.insert(f);
        kept << f;
    }
    if (kept.isEmpty())
        return;
    // The lambda holds its own copy of the list, since the caller's reference may be gone by the
    // time the add thread reads it.
    runAdd(QStringLiteral("Add files"), [this, kept] { thAddFiles(kept); });
}

// The state of one file between startRecord() and finishRecord(). An empty `thumbnail` means the
// record wants none. The future comes from std::async, so destroying a job waits for a write still
// under way.
struct BaseView::AddJob {
    QString path;
    Item rec;
    ItemMap meta;
    QString thumbnail;          // where the thumbnail is, when the record wants one
    std::future<bool> written;  // a thumbnail being written
    bool later = false;         // the thumbnail is written after the row shows
};

struct BaseView::LateThumbnail {
    Item rec;
    QString cover;
    QString thumbnail;
};

// Thumbnails written at once while the add thread reads the next files.
static constexpr int ThumbnailsInFlight = 3;

namespace {

// Turns every exception into false, so the get() in finishRecord() cannot rethrow and a failed
// thumbnail costs the row only its picture, not the whole record.
bool writeThumbnail(const QString &cover, const QString &out)
{
    try {
        return createThumbnail(cover, out);
    } catch (...) {
        return false;
    }
}

}  // namespace

// First half of a record, on the add thread. It throws for a file that must be refused, and
// thAddFiles() then logs it and marks the job as failed. The checks come before anything that
// reads the file, because opening a FIFO for the digest could block the add for good.
void BaseView::startRecord(AddJob &job)
{
    toolsEnv::refuseUnreachableName(job.path);
    toolsEnv::refuseNotRegular(job.path);
    // A clone, so that what is set on this record does not alter the class-wide template.
    Item rec = info_->initItem.clone();
    job.rec = rec;
    rec->setInPath(job.path);
    rec->setSize(QFileInfo(job.path).size());
    const QString hash = fileHash(job.path);
    rec->setHash(hash);
    const QString cacheDir = toolsEnv::thumbnailPath();
    // A file whose digest is unknown gets a cover name of its own: such files must not
    // share cache entries with each other.
    const bool cached = !hash.isEmpty() && !cacheDir.isEmpty();
    rec->setCover(toolsEnv::coverPath(hash));
    // Runs after path, size, digest and cover path are set, so a tool can read them from the
    // record. The keys it returns are kept aside and merged in finishRecord(); whether a thumbnail
    // is wanted is asked of the record only afterwards.
    job.meta = getMeta(rec);
    if (!rec->hasThumbnail())
        return;
    // The fallback: if the function returns just below, for want of a digest or a cache folder,
    // the row shows the built-in cover.
    job.thumbnail = Icons::cover();
    if (!cached)
        return;
    // The thumbnail takes the suffix of the cover: digest "ab12" with a cover ending in ".jpg"
    // gives "ab12.thumbnail.jpg". Files with equal content have the same digest and so share it.
    const QString suffix = QFileInfo(rec->cover()).suffix();
    job.thumbnail = QDir(cacheDir).filePath(hash + QStringLiteral(".thumbnail") +
                                            (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
    // An existing thumbnail is reused; a new one is written whole or not at all.
    if (QFileInfo::exists(job.thumbnail))
        return;
    // A drawing may take seconds to draw however small its thumbnail is: its row does not wait.
    if (thumbnailDrawsWhole(rec->cover())) {
        job.later = true;
        return;
    }
    // The task gets copies of the two paths and never touches the record, which the add thread
    // goes on using. The launch policy forces a thread of its own; the default one could put the
    // work off until get().
    job.written = std::async(std::launch::async, [cover = rec->cover(), out = job.thumbnail] {
        return writeThumbnail(cover, out);
    });
}

// Second half of a record, still on the add thread: waits for the thumbnail, then fills in size,
// metadata and display texts. The order matters: getDisplay() runs last so that it sees the merged
// keys.
void BaseView::finishRecord(AddJob &job)
{
    const Item &rec = job.rec;
    if (!job.thumbnail.isEmpty()) {
        QString thumbnail = job.thumbnail;
        // get() blocks until the write has ended. The future is not valid when an existing
        // thumbnail is reused or the built-in cover was chosen, and then there is nothing to wait
        // for.
        if (job.later || (job.written.valid() && !job.written.get()))
            thumbnail = Icons::cover();
        // Asks the image reader for the dimensions alone, without decoding the picture.
        QSize size = QImageReader(thumbnail).size();
        if (!size.isValid()) {
            // An unreadable cached file shows the built-in cover instead.
            thumbnail = Icons::cover();
            size = QImageReader(thumbnail).size();
        }
        rec->setThumbnail(thumbnail);
        rec->setCoverSize(adjustSize(size.isValid() ? size : QSize(0, 0), coverSize()));
    }
    rec->merge(job.meta);
    rec->setDisplay(getDisplay(rec));
}

// Body of the add thread. Files pass through a small window: each is started in turn, and once
// three are open the oldest is finished and handed over. With files A to D, A is handed over after
// C has started and B after D; the closing loop then hands over C and D.
void BaseView::thAddFiles(const QStringList &files)
{
    QElapsedTimer timer;
    timer.start();
    const int n = int(files.size());
    std::deque<AddJob> window;
    // Runs in step with `window`: one flag per job, pushed and popped together.
    std::deque<bool> failed;
    std::vector<LateThumbnail> late;
    int handed = 0;
    // Finishes the oldest record and hands it over; records leave in the order of the paths.
    auto handOver = [&] {
        AddJob &job = window.front();
        Item rec;
        if (!failed.front()) {
            try {
                finishRecord(job);
                rec = job.rec;
                if (job.later)
                    late.push_back({rec, rec->cover(), job.thumbnail});
            } catch (...) {
                logError(QStringLiteral("Add file failed: ") + job.path + QStringLiteral(": ") +
                         errorText(std::current_exception()));
            }
        }
        {
            // Exactly one entry goes in for each signalAddFile, a null one for a failed file.
            // slotAddFile() takes one entry per signal, so leaving out a failure would pair later
            // paths with the wrong records.
            std::lock_guard<std::mutex> lock(pendingMutex_);
            pending_.push_back(rec);
        }
        ++handed;
        // Copied before the pop, because `job` refers to the element that pop_front() destroys.
        const QString path = job.path;
        window.pop_front();
        failed.pop_front();
        // Emitted after the entry is in `pending_`, so the slot finds it there. With four files
        // the progress runs 25, 50, 75, 100; failed files count as well.
        Q_EMIT signalAddFile(path, double(handed) / n * 100);
    };
    for (int i = 0; i < n; ++i) {
        // Shutting down: the files not yet read are left out.
        if (stopRequested())
            break;
        window.emplace_back();
        window.back().path = files.at(i);
        bool bad = false;
        try {
            startRecord(window.back());
        } catch (...) {
            logError(QStringLiteral("Add file failed: ") + files.at(i) + QStringLiteral(": ") +
                     errorText(std::current_exception()));
            bad = true;
        }
        failed.push_back(bad);
        if (int(window.size()) >= ThumbnailsInFlight)
            handOver();
    }
    // Runs after a stop too: files already started are still finished and handed over, and only
    // the unread ones are dropped.
    while (!window.empty())
        handOver();
    logInfo(QStringLiteral("Spend time to get file meta: files(") + QString::number(n) +
            QStringLiteral("), ") + secondsText(timer.nsecsElapsed() / 1e9));
    // The add ends with its rows; the drawings are drawn behind them.
    if (!late.empty())
        startThread(QStringLiteral("Late thumbnails"),
                    [this, late = std::move(late), box = coverSize()] { thLateThumbnails(late, box); });
}

// The box is passed in because this runs beside the interface thread, after the add thread has
// asked for it. A stop is noticed between two drawings, so one that has begun is completed first.
void BaseView::thLateThumbnails(const std::vector<LateThumbnail> &late, const QSize &box)
{
    for (const LateThumbnail &t : late) {
        if (stopRequested())
            return;
        // A failed drawing keeps the built-in cover its row already shows.
        if (!QFileInfo::exists(t.thumbnail) && !writeThumbnail(t.cover, t.thumbnail))
            continue;
        const QSize size = QImageReader(t.thumbnail).size();
        if (!size.isValid())
            continue;
        // The record is not changed here; the slot does that on the interface thread, together
        // with the repaint.
        Q_EMIT signalThumbnail(t.rec, t.thumbnail, adjustSize(size, box));
    }
}

void BaseView::slotThumbnail(const Item &item, const QString &thumbnail, const QSize &coverSize)
{
    item->setThumbnail(thumbnail);
    item->setCoverSize(coverSize);
    // A row removed meanwhile has nothing to repaint.
    model()->itemChanged(item);
}

// Interface-thread end of an add, called once per file. It takes the oldest pending entry, which
// belongs to `inPath` because entries and signals are made in the same order.
void BaseView::slotAddFile(const QString &inPath, double progress)
{
    Item rec;
    {
        // Held only for the pop, so the add thread is not kept waiting while the model and the
        // views are updated.
        std::lock_guard<std::mutex> lock(pendingMutex_);
        if (!pending_.empty()) {
            rec = pending_.front();
            pending_.pop_front();
        }
    }
    // The record enters the list here, on the interface thread, between the model's
    // notifications; a file that failed enters nothing.
    if (rec)
        model()->appendItem(rec);
    // Judged by the list, not by this file: a failed file leaves the task page up if other rows
    // exist, and the start page if there are none.
    if (!items.isEmpty()) {
        pageTool->stackTool->setCurrentWidget(pageTool->pageTask);
        if (wProgress)
            wProgress->updateValue(inPath, progress);
        if (progress >= 100)
            view()->scrollToBottom();
        hasItem = true;
    } else {
        if (wProgress)
            wProgress->updateValue(inPath, progress);
        pageTool->stackTool->setCurrentWidget(pageStart);
        hasItem = false;
    }
    // The page is restyled once, when the add ends (addFiles), not once per file.
    if (!adding_)
        setUI();
}

// Refused during an add, whose queued signals would otherwise put rows back into the list just
// emptied.
void BaseView::clearUI()
{
    if (adding_)
        return;
    model()->clearItems();
    pageTool->stackTool->setCurrentWidget(pageStart);
    hasItem = false;
    setUI();
}

// Only the first display text is searched unless a tool overrides this. A record without texts
// gives an empty list and so matches nothing.
QStringList BaseView::searchList(const Item &item) const
{
    const QStringList display = item->display();
    if (display.isEmpty())
        return {};
    return {display.first()};
}

// Hides rows in the view only; `items` is untouched, so a task started during a search still
// processes the hidden records.
void BaseView::search(const QString &txt)
{
    const QString needle = txt.trimmed().toLower();
    bool any = false;
    for (int i = 0; i < items.size(); ++i) {
        bool match = false;
        for (const QString &t : searchList(items.at(i))) {
            // Case is ignored on both sides. An empty needle is contained in every text, so
            // clearing the search brings back each row that has a text to search.
            if (t.toLower().contains(needle)) {
                match = true;
                break;
            }
        }
        view()->setRowHidden(i, !match);
        any = any || match;
    }
    if (items.isEmpty())
        pageTool->stackTool->setCurrentWidget(pageStart);
    else if (!any)
        pageTool->stackTool->setCurrentWidget(pageEmpty);
    else
        pageTool->stackTool->setCurrentWidget(pageTool->pageTask);
}

// Runs on the interface thread and returns once the threads are started. The task type decides the
// path: a single type makes one doTask() call for the whole list, any other type one doTask(item)
// call per record.
bool BaseView::startTask()
{
    if (!BaseTool::startTask())
        return false;
    logInfo(QStringLiteral("Start view task."));
    // No thread is started for an empty list, so no finish signal would follow; the running state
    // is taken back here instead.
    if (items.isEmpty()) {
        running = false;
        hasItem = false;
        setUI();
        return true;
    }
    if (taskType() == TaskType::singleProgress || taskType() == TaskType::singleAnimation) {
        {
            // Must happen before startWholeJob(): the worker reads this copy through taskItems()
            // and taskInputs() while the interface thread may go on changing `items`.
            std::lock_guard<std::mutex> lock(taskItemsMutex_);
            taskItems_ = items;
        }
        taskStatus = TaskStatus::Running;
        startWholeJob(QString(), QStringLiteral("Single task"));
        return true;
    }
    taskStatus = TaskStatus::Running;
    auto queue = std::make_shared<TaskQueue>();
    // The queue has to be full before a thread starts. A worker ends as soon as it finds the queue
    // empty, and the join would return at once on a count of zero. The old output path is cleared
    // so that a record failing this time does not point to an earlier result.
    for (const Item &rec : std::as_const(items)) {
        rec->setStatus(ToolViewStatus::running);
        rec->setOutPath(QString());
        queue->put(rec);
    }
    // One worker per record, up to three: two files get 2, ten files get 3.
    const int workers = std::min(int(items.size()), 3);
    lastWorkerCount_ = workers;
    view()->viewport()->update();
    // The queue is shared by pointer, so it lives until the last of these threads lets go of it.
    // The joining thread may start first because put() has already counted every record.
    startThread(QStringLiteral("Join tasks"), [this, queue] { thFinish(queue); });
    for (int k = 0; k < workers; ++k)
        startThread(QStringLiteral("Task worker"), [this, queue] { thTaskSequence(queue); });
    return true;
}

// Returns a copy made under the lock, so the caller can loop over it without holding anything.
ItemList BaseView::taskItems() const
{
    std::lock_guard<std::mutex> lock(taskItemsMutex_);
    return taskItems_;
}

QStringList BaseView::taskInputs() const
{
    QStringList paths;
    for (const Item &rec : taskItems())
        paths << rec->inPath();
    return paths;
}

void BaseView::thTaskSingle()
{
    runWholeJob();
}

void BaseView::thTaskSequence(const std::shared_ptr<TaskQueue> &taskQueue)
{
    logInfo(QStringLiteral("Start convert..."));
    Item rec;
    // Ends when the queue is empty. After a stop, take() first marks the remaining records as
    // failed, so the loop also ends then, once the current record is done.
    while (taskQueue->take(rec)) {
        const bool ok = runItemTask(rec);
        rec->setStatus(ok ? ToolViewStatus::success : ToolViewStatus::failure);
        // The status now carries the outcome, so the progress goes back to zero for a later run.
        rec->setProgress(0);
        Q_EMIT signalUpdateUI();
        // Exactly once per record taken, after its repaint request.
        taskQueue->taskDone();
        // Drops this worker's hold on the record before it asks for the next.
        rec.reset();
    }
}

void BaseView::thFinish(const std::shared_ptr<TaskQueue> &taskQueue)
{
    logInfo(QStringLiteral("Waiting all tasks in threads to finish."));
    QElapsedTimer timer;
    timer.start();
    // Waits for records, not for threads: it returns when the last one is marked done, whichever
    // worker had it. The finish signal is therefore emitted once per run, after the final repaint
    // request.
    taskQueue->join();
    logInfo(QStringLiteral("All tasks have been finished, spend time: ") +
            secondsText(timer.nsecsElapsed() / 1e9));
    Q_EMIT signalFinish();
}

// Called on worker threads, so it stores the value and asks for a repaint by signal instead of
// touching the view.
void BaseView::progress(const Item &key, int value)
{
    key->setProgress(value);
    Q_EMIT signalUpdateUI();
}

void BaseView::removeRow(int row)
{
    // The model removes the row between its own notifications; if it refuses, the page must stay
    // as it is.
    if (!model()->removeItem(row))
        return;
    // Page and flag are set here as well because clearUI() returns early while an add is running.
    if (items.isEmpty()) {
        pageTool->stackTool->setCurrentWidget(pageStart);
        hasItem = false;
        clearUI();
    }
}

// ---- BaseViewList ----------------------------------------------------------------------------

const ToolInfo &BaseViewList::info()
{
    static const ToolInfo i = [] {
        ToolInfo t = BaseView::info();
        t.className = QStringLiteral("BaseViewList");
        // An empty list, not nullopt: these tools do take files, and a derived class fills in its
        // own extensions.
        t.inExts = QStringList();
        t.outExts = QStringList();
        // List tools run one doTask(item) per record unless a derived class changes this.
        t.taskType = TaskType::sequence;
        t.hasMovement = false;
        t.hasConfig = false;
        t.hasOutput = true;
        t.hasRemove = true;
        return t;
    }();
    return i;
}

BaseViewList::BaseViewList(const ToolInfo &info, QObject *parent) : BaseView(info, parent)
{
    makeListParts(this);
}

QSize BaseViewList::coverSize() const
{
    return listCoverSize();
}

void BaseViewList::setUI()
{
    BaseView::setUI();
    viewList->setStyleSheet(StyleSheet::viewList());
    viewList->verticalScrollBar()->setStyleSheet(StyleSheet::scrollbar());
    viewList->repaint();
}

void BaseViewList::slotBarBtns(RectItem tp, int row)
{
    // The row comes from the view and may no longer exist, so it is checked once here for all the
    // buttons.
    if (row < 0 || row >= items.size())
        return;
    if (tp == RectItem::remove) {
        removeRow(row);
    } else if (tp == RectItem::output) {
        // Opens the record's own result if it is still on disk, otherwise the output folder, as
        // before the first run or after the result was deleted.
        const QString out = items.at(row)->outPath();
        if (!out.isEmpty() && QFileInfo::exists(out))
            openPaths({out});
        else
            openPaths({toolsEnv::outputPath()});
    } else if (tp == RectItem::config) {
        startConfig(row);
    } else if (tp == RectItem::up) {
        // The first row cannot go up and the last cannot go down; in both cases the click does
        // nothing.
        if (row != 0)
            modelList->swapItems(row - 1, row);
    } else if (tp == RectItem::down) {
        if (row != items.size() - 1)
            modelList->swapItems(row, row + 1);
    }
}

// ---- BaseViewIcon ----------------------------------------------------------------------------

const ToolInfo &BaseViewIcon::info()
{
    static const ToolInfo i = [] {
        // Sets only the name, so the task type and extensions remain those inherited through
        // BaseView.
        ToolInfo t = BaseView::info();
        t.className = QStringLiteral("BaseViewIcon");
        return t;
    }();
    return i;
}

BaseViewIcon::BaseViewIcon(const ToolInfo &info, QObject *parent) : BaseView(info, parent)
{
    currentRow = -1;
    makeIconParts(this);
}

QSize BaseViewIcon::coverSize() const
{
    // The cell less 10 pixels in width, and less the delegate's icon height plus 6 in height. If
    // the cell were 160 by 180 and IconSize 24, covers would be fitted into 150 by 150.
    return iconCellSize() - QSize(10, ToolIconDelegate::IconSize + 6);
}

void BaseViewIcon::setUI()
{
    BaseView::setUI();
    viewIcon->verticalScrollBar()->setStyleSheet(StyleSheet::scrollbar());
    viewIcon->setStyleSheet(StyleSheet::viewIcon());
}

void BaseViewIcon::slotItemMenu(int row)
{
    // Stored before the menu opens, because the triggered actions carry no row and their slots
    // read it from here.
    currentRow = row;
    QMenu menu;
    menu.setStyleSheet(StyleSheet::menu());
    QAction *forward = menu.addAction(tr("Move forward"));
    QAction *backward = menu.addAction(tr("Move backward"));
    QAction *remove = menu.addAction(tr("Remove"));
    connect(forward, &QAction::triggered, this, &BaseViewIcon::slotActForward);
    connect(backward, &QAction::triggered, this, &BaseViewIcon::slotActBackward);
    connect(remove, &QAction::triggered, this, &BaseViewIcon::slotActRemove);
    menu.move(QCursor::pos() + QPoint(-10, 10));
    // Blocks until the menu closes, which lets the menu live on the stack: the chosen slot has run
    // before it is destroyed.
    menu.exec();
}

void BaseViewIcon::slotActForward()
{
    // Forward means towards the end of the list: row 0 changes places with row 1. The last row
    // stays, and so does the initial value of -1.
    if (currentRow >= 0 && currentRow < items.size() - 1)
        modelIcon->swapItems(currentRow, currentRow + 1);
}

void BaseViewIcon::slotActBackward()
{
    // The mirror case, towards the start: row 0 has no neighbour before it and is left alone.
    if (currentRow > 0 && currentRow < items.size())
        modelIcon->swapItems(currentRow - 1, currentRow);
}

void BaseViewIcon::slotActRemove()
{
    removeItem(currentRow);
}

void BaseViewIcon::slotItemRemove(int row)
{
    // Takes the row from the caller and leaves `currentRow` alone, unlike the menu's Remove
    // action.
    removeItem(row);
}

void BaseViewIcon::removeItem(int row)
{
    removeRow(row);
}
