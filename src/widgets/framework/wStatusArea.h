#pragma once
// The strip at the bottom of a tool's task page: Add, a page of status, Clear.

#include <QStringList>
#include <optional>
#include <QWidget>

#include "ui_wStatusArea.h"

class QMovie;

class WStatusArea : public QWidget, public Ui_wStatusArea
{
    Q_OBJECT
public:
    enum class ButtonVisible { Show = 1, Hide };
    Q_ENUM(ButtonVisible)
    enum class StatusPage { Common = 1, Progress, Animate, Success, Fail };
    Q_ENUM(StatusPage)

    explicit WStatusArea(QWidget *parent = nullptr);

    void setUI();
    void setButtonVisible(ButtonVisible tp = ButtonVisible::Show);
    void setTaskPage(StatusPage tp = StatusPage::Common);

    // Outputs of the last finished task; emptied by every page change.
    QStringList outPaths;
    // The last result shown (Success or Fail); unset until the first result.
    std::optional<StatusPage> curTpStatus;

    QMovie *movie() const { return movie_; }

public Q_SLOTS:
    void slotSetPage(WStatusArea::StatusPage page);
    void slotSetProgress(double progress);
    void slotSetOutPaths(const QStringList &outPaths);
    void slotBtnResult();

private:
    QMovie *movie_ = nullptr;
};
