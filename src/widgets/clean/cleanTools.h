#pragma once
// The two tools without files of the miscellaneous edition: disk cleaning and the
// context-menu switch.

#include "modules/clean/clean.h"
#include "widgets/framework/tools.h"

#include <QList>

class QButtonGroup;
class QCheckBox;
class QPlainTextEdit;
class QRadioButton;
class QAbstractButton;
class WSwitchWinMenu;

// One cleaning target of the page: its box (whose text is the label), its operation, and
// whether the box starts checked.
struct CleanTargets {
    QCheckBox *checkBtn = nullptr;
    CleanFunc func;
    bool checked = false;
};

class CleanDisk : public BaseSinglePage
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit CleanDisk(QObject *parent = nullptr);

    void setUI() override;
    // Takes the checked targets for the run (interface thread).
    bool condition() override;
    // Runs the checked targets one after the other (task thread); false when any failed.
    bool doTask() override;

    QPlainTextEdit *txtTask = nullptr;
    QCheckBox *chboxAll = nullptr;
    QButtonGroup *btnsAlgo = nullptr;
    QList<CleanTargets> cleanTargets;   // built once by the constructor, never changed

public Q_SLOTS:
    void btnsClick(QAbstractButton *button);
    void setChboxAll(bool state);

Q_SIGNALS:
    void sigTaskMsg(const QString &line);
    void sigTaskMsgClear();

private:
    void applySelectAll(const QList<bool> &states);
};

class Win11Menu : public BaseSinglePage
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit Win11Menu(QObject *parent = nullptr);

    void setUI() override;
    // Takes the chosen style for the run (interface thread).
    bool condition() override;
    bool doTask() override;

    QRadioButton *radioClassic = nullptr;
    QRadioButton *radioModern = nullptr;
    WSwitchWinMenu *wSwitchWinMenu = nullptr;
};

// Registers both tools in the running edition (as far as they run on this system).
void registerCleanTools();
// The same for a named edition (tests, and start-up before the edition is known to the registry).
void registerCleanTools(const QString &edition);
