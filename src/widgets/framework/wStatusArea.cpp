/*
 * Runs the status strip: the Add and Clear buttons and a stack that shows the idle, animation,
 * progress or result page. Every page change goes through setTaskPage(), which empties outPaths
 * and sets the bar to 0, so output paths and progress must be sent after the page they belong to.
 * A click on the result button then passes the paths to openPaths(). curTpStatus keeps the last
 * result, so that setUI() can choose the matching icon and style again.
 */
#include "widgets/framework/wStatusArea.h"

#include <QIcon>
#include <QMovie>

#include "modules/core/shell.h"
#include "widgets/framework/style.h"
#include "widgets/framework/svgIcon.h"
#include "widgets/framework/toolsEnv.h"

WStatusArea::WStatusArea(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    setMaximumHeight(50);
    outPaths.clear();
    curTpStatus.reset();

    btnAdd->setText(tr("Add"));
    btnAdd->setToolTip(tr("Add file(s)"));
    btnAdd->setIconSize(QSize(24, 24));
    btnAdd->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnClear->setText(tr("Clear"));
    btnClear->setToolTip(tr("Clear all"));
    btnClear->setIconSize(QSize(24, 24));
    btnClear->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    movie_ = new QMovie(Icons::process(), QByteArray(), this);
    movie_->setSpeed(100);
    movie_->setScaledSize(QSize(24, 24));
    // The animation starts here and is not stopped by page changes in this class.
    movie_->start();
    labGif->setMovie(movie_);
    labTask->setText(tr("Task is running..."));

    btnResult->setIconSize(QSize(24, 24));
    btnResult->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(btnResult, &QToolButton::clicked, this, &WStatusArea::slotBtnResult);

    barTask->setValue(0);
    barTask->setTextVisible(false);

    setButtonVisible();
    setTaskPage();
    setUI();
}

void WStatusArea::setUI()
{
    btnAdd->setIcon(svgIcon(Icons::add()));
    btnAdd->setStyleSheet(StyleSheet::toolbutton());
    btnClear->setIcon(svgIcon(Icons::clean()));
    btnClear->setStyleSheet(StyleSheet::toolbutton());
    labTask->setStyleSheet(StyleSheet::label());
    // While curTpStatus is unset both comparisons are false, and the result button gets no icon or
    // style until the first result.
    if (curTpStatus == StatusPage::Success) {
        btnResult->setStyleSheet(StyleSheet::toolbuttonIconLink());
        btnResult->setIcon(svgIcon(Icons::taskSuccess()));
    } else if (curTpStatus == StatusPage::Fail) {
        btnResult->setStyleSheet(StyleSheet::toolbuttonIconWarning());
        btnResult->setIcon(svgIcon(Icons::fail()));
    }
    barTask->setStyleSheet(StyleSheet::progressbar());
}

void WStatusArea::setButtonVisible(ButtonVisible tp)
{
    if (tp == ButtonVisible::Show) {
        btnAdd->show();
        btnClear->show();
    } else if (tp == ButtonVisible::Hide) {
        btnAdd->hide();
        btnClear->hide();
    }
}

void WStatusArea::setTaskPage(StatusPage tp)
{
    outPaths.clear();
    barTask->setValue(0);
    switch (tp) {
    case StatusPage::Common:
        stackStatus->setCurrentWidget(pageCommon);
        break;
    case StatusPage::Animate:
        stackStatus->setCurrentWidget(pageAnimation);
        break;
    case StatusPage::Progress:
        stackStatus->setCurrentWidget(pageProgress);
        break;
    case StatusPage::Success:
    case StatusPage::Fail:
        stackStatus->setCurrentWidget(pageIconText);
        // Set before setUI(), which picks the button's look from it. The other pages leave it
        // alone, so it still names the last result after a new task starts.
        curTpStatus = tp;
        setUI();
        btnResult->setText(tp == StatusPage::Success ? tr("Task accomplished") : tr("Task fail"));
        break;
    }
}

void WStatusArea::slotSetPage(WStatusArea::StatusPage page)
{
    setTaskPage(page);
}

void WStatusArea::slotSetProgress(double progress)
{
    // Drops the fraction, so 99.9 shows as 99. The page is not switched here; the caller must have
    // selected Progress.
    barTask->setValue(int(progress));
}

void WStatusArea::slotSetOutPaths(const QStringList &paths)
{
    outPaths = paths;
    btnResult->setCursor(Qt::PointingHandCursor);
}

void WStatusArea::slotBtnResult()
{
    // Without paths, as after a page change, a click does nothing.
    if (!outPaths.isEmpty())
        openPaths(outPaths);
}
