/*
 * Builds two option pages that act on the system instead of on files. Both follow the same path:
 * condition copies the widget choices into option on the interface thread, and doTask works from
 * taskOption on the task thread. The disk page runs a list of cleaning functions and reports each
 * result through signals to a read-only text box. Its "Select All" box and target boxes keep each
 * other in step through applySelectAll and setChboxAll. The menu page passes one style word to
 * toggleWinMenu.
 */
#include "widgets/clean/cleanTools.h"

#include "modules/clean/cleanBrowser.h"
#include "modules/clean/contextMenu.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "widgets/clean/contextMenuPreview.h"
#include "widgets/framework/style.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <exception>

namespace {

// The pointer must not be null, as rethrowing a null one is undefined. Its one caller passes
// current_exception() from inside a catch block, where it is set.
QString errorMessage(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

// ---- CleanDisk -----------------------------------------------------------------------------

const ToolInfo &CleanDisk::info()
{
    static const ToolInfo i = [] {
        ToolInfo t = describeTool<CleanDisk>(BaseSinglePage::info(), QStringLiteral("CleanDisk"));
        t.category = {ProductList::Ultra, ProductList::Tool};
        t.support = WIN ? WIN : MAC;
        t.name = ::tr("Clean Disk");
        t.description = ::tr("Free up disk space by removing temporary files, caches, and unused system data.");
        return t;
    }();
    return i;
}

CleanDisk::CleanDisk(QObject *parent) : BaseSinglePage(info(), parent)
{
    txtTask = new QPlainTextEdit(QString(), wTaskArea);
    txtTask->setReadOnly(true);
    hlayTaskArea->addWidget(txtTask);

    chboxAll = new QCheckBox(::tr("Select All"));
    layArea->addWidget(chboxAll);
    connect(chboxAll, &QCheckBox::toggled, this, [this] { setUI(); });
    // clicked fires only for user action, while toggled also fires when code changes the state.
    // Connecting setChboxAll to toggled would let applySelectAll, after a click on a single
    // target, overwrite the other targets.
    connect(chboxAll, &QCheckBox::clicked, this, &CleanDisk::setChboxAll);
    layArea->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Fixed));

    if (WIN) {
        // Each entry ties a box to its function and starting state. The order here is the order on
        // the page and the order of execution, and doTask relies on it to match choices by index.
        cleanTargets = {
            {new QCheckBox(::tr("Empty Recycle Bin")), [] { return cleanRecyleWin(); }, true},
            {new QCheckBox(::tr("Delete Temporary Files")), [] { return cleanTmpWin(); }, true},
            {new QCheckBox(::tr("Web Browser Cache")), [] { return cleanBrowsersAll(); }, false},
        };
    } else {
        cleanTargets = {
            {new QCheckBox(::tr("Empty Trash")), [] { return cleanTrashMac(); }, true},
            {new QCheckBox(::tr("Delete Temporary Files")), [] { return cleanTmpMac(); }, true},
            {new QCheckBox(::tr("Web Browser Cache")), [] { return cleanBrowsersAll(); }, false},
        };
    }
    QList<bool> initial;
    for (const CleanTargets &t : std::as_const(cleanTargets))
        initial << t.checked;
    // The starting states true, true, false give a partial check. Qt counts partial as checked, so
    // toggled fires here and runs setUI, which is why txtTask and cleanTargets must already exist.
    applySelectAll(initial);

    btnsAlgo = new QButtonGroup(this);
    // A button group is exclusive by default and would allow one checked target at a time; these
    // are independent choices.
    btnsAlgo->setExclusive(false);
    for (const CleanTargets &t : std::as_const(cleanTargets)) {
        if (t.checked)
            t.checkBtn->setChecked(true);
        btnsAlgo->addButton(t.checkBtn);
        layArea->addWidget(t.checkBtn);
        layArea->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    }

    connect(btnsAlgo, &QButtonGroup::buttonClicked, this, &CleanDisk::btnsClick);
    // The signals are emitted on the task thread, while txtTask lives on the interface thread.
    // Qt's automatic connection queues them, so the text box is only touched by its own thread.
    connect(this, &CleanDisk::sigTaskMsg, txtTask, &QPlainTextEdit::appendPlainText);
    connect(this, &CleanDisk::sigTaskMsgClear, txtTask, &QPlainTextEdit::clear);
    setUI();
}

// Derives the overall box from the single ones: 3 of 3 gives checked, 0 of 3 unchecked, 2 of 3
// partial. It changes chboxAll alone and leaves the target boxes untouched.
void CleanDisk::applySelectAll(const QList<bool> &states)
{
    const qsizetype on = std::count(states.begin(), states.end(), true);
    if (on == states.size())
        chboxAll->setCheckState(Qt::Checked);
    else if (on == 0)
        chboxAll->setCheckState(Qt::Unchecked);
    else
        chboxAll->setCheckState(Qt::PartiallyChecked);
}

void CleanDisk::btnsClick(QAbstractButton *button)
{
    Q_UNUSED(button)
    QList<bool> states;
    // The clicked button does not matter, because the overall state is counted afresh from all
    // boxes.
    for (const CleanTargets &t : std::as_const(cleanTargets))
        states << t.checkBtn->isChecked();
    applySelectAll(states);
    setUI();
}

// The bool cannot tell partial from checked, so the real check state is read instead. Once a
// partial state has been set, Qt cycles unchecked, partial, checked; a click on an empty box
// therefore lands on partial and is raised to checked here, so the user never has to click twice.
void CleanDisk::setChboxAll(bool state)
{
    Q_UNUSED(state)
    if (chboxAll->checkState() == Qt::PartiallyChecked)
        chboxAll->setCheckState(Qt::Checked);
    const Qt::CheckState s = chboxAll->checkState();
    if (s == Qt::Checked || s == Qt::Unchecked)
        for (const CleanTargets &t : std::as_const(cleanTargets))
            t.checkBtn->setChecked(s == Qt::Checked);
    setUI();
}

// Only applies styles, so it can run again after each change of a box without affecting the
// choices.
void CleanDisk::setUI()
{
    BaseSinglePage::setUI();
    chboxAll->setStyleSheet(StyleSheet::checkbox());
    txtTask->setStyleSheet(StyleSheet::editTask());
    txtTask->verticalScrollBar()->setStyleSheet(StyleSheet::scrollbar());
    for (const CleanTargets &t : std::as_const(cleanTargets))
        t.checkBtn->setStyleSheet(StyleSheet::checkbox());
}

bool CleanDisk::condition()
{
    // The task thread reads no widget: which targets run, and their labels, go with the task.
    QVariantList checked;
    QStringList labels;
    // Both lists get one entry per target, including unchecked ones, so that position i in them
    // still means cleanTargets[i] in doTask.
    for (const CleanTargets &t : std::as_const(cleanTargets)) {
        checked << t.checkBtn->isChecked();
        labels << t.checkBtn->text();
    }
    option.insert(QStringLiteral("checked"), checked);
    option.insert(QStringLiteral("labels"), labels);
    return true;
}

// A target that reports failure does not stop the others, but makes the final result false. If the
// first of two checked targets fails, the second still runs and the run returns false. With
// nothing checked the result is true.
bool CleanDisk::doTask()
{
    const QVariantMap opt = taskOption();
    const QVariantList checked = opt.value(QStringLiteral("checked")).toList();
    const QStringList labels = opt.value(QStringLiteral("labels")).toStringList();
    bool allOk = true;
    Q_EMIT sigTaskMsgClear();
    // The second bound keeps the index valid for the copied choices; without a stored "checked"
    // list nothing is run.
    for (int i = 0; i < cleanTargets.size() && i < checked.size(); ++i) {
        if (!checked.at(i).toBool())
            continue;
        const QString label = labels.value(i);
        try {
            logInfo(QStringLiteral("Executing clean task: ") + label);
            const CleanResult r = cleanTargets.at(i).func();
            const QString line = r.success
                                     ? label + QStringLiteral(" - Success, free size ") + formatBytes(qint64(r.bytes))
                                     : label + QStringLiteral(" - Failed");
            Q_EMIT sigTaskMsg(line);
            if (!r.success)
                allOk = false;
        } catch (...) {
            // An exception, unlike a reported failure, ends the run at once: later targets are
            // skipped, and the message goes to the log, not to the text box.
            logError(QStringLiteral("Error occurred while executing ") + label + QStringLiteral(": ")
                     + errorMessage(std::current_exception()));
            return false;
        }
    }
    return allOk;
}

// ---- Win11Menu -----------------------------------------------------------------------------

const ToolInfo &Win11Menu::info()
{
    static const ToolInfo i = [] {
        ToolInfo t = describeTool<Win11Menu>(BaseSinglePage::info(), QStringLiteral("Win11Menu"));
        t.category = {ProductList::Ultra, ProductList::Tool};
        // Narrower than the disk page: the tool is offered only where WIN11() holds.
        t.support = WIN11();
        t.name = ::tr("Switch Windows Classic Menu");
        t.description = ::tr("Toggle between Windows modern and classic context menus instantly.");
        return t;
    }();
    return i;
}

Win11Menu::Win11Menu(QObject *parent) : BaseSinglePage(info(), parent)
{
    radioClassic = new QRadioButton(::tr("Classic Menu"));
    layArea->addWidget(radioClassic);
    layArea->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    radioModern = new QRadioButton(::tr("Modern Menu"));
    // One choice is checked from the start, so a run without a click sends "modern".
    radioModern->setChecked(true);
    layArea->addWidget(radioModern);

    // Must be created before the setUI call below, which uses it.
    wSwitchWinMenu = new WSwitchWinMenu(wTaskArea);
    hlayTaskArea->addWidget(wSwitchWinMenu);
    setUI();
}

void Win11Menu::setUI()
{
    BaseSinglePage::setUI();
    wSwitchWinMenu->setUI();
    radioClassic->setStyleSheet(StyleSheet::radiobox());
    radioModern->setStyleSheet(StyleSheet::radiobox());
}

bool Win11Menu::condition()
{
    // Anything but a checked radioClassic counts as modern, so the stored style is one of exactly
    // two words.
    option.insert(QStringLiteral("style"),
                  radioClassic->isChecked() ? QStringLiteral("classic") : QStringLiteral("modern"));
    return true;
}

bool Win11Menu::doTask()
{
    // The task's success is whatever toggleWinMenu returns for the style taken at the start.
    return toggleWinMenu(taskOption().value(QStringLiteral("style")).toString());
}

// ---- registration ----------------------------------------------------------------------------

void registerCleanTools()
{
    registerTool<Win11Menu>();
    registerTool<CleanDisk>();
}

// Lists the same tools in the same order as the overload above; a tool added to one has to be
// added to the other.
void registerCleanTools(const QString &edition)
{
    registerTool(Win11Menu::info(), edition);
    registerTool(CleanDisk::info(), edition);
}
