/*
 * Shows how far an add has come and tells its own closing from the user's. At the end
 * updateValue() raises closing_ around close(), which runs reject() on a visible dialog; reject()
 * emits closedByUser only when that flag is down.
 */
#include "widgets/framework/wProgress.h"

#include <QKeyEvent>

#include "widgets/framework/style.h"
#include "widgets/framework/toolsEnv.h"

WProgress::WProgress(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    resize(600, 90);
    setWindowTitle(tr("Add file(s)"));
    setUI();
}

void WProgress::setUI()
{
    setStyleSheet(StyleSheet::widget(QStringLiteral("#wProgress")));
    progressBar->setStyleSheet(StyleSheet::progressbar());
}

void WProgress::updateValue(const QString &data, double progress)
{
    progressBar->setValue(int(progress));
    setWindowTitle(data);
    if (progress >= 100) {
        progressBar->setValue(0);
        closing_ = true;
        close();
        closing_ = false;
    }
}

void WProgress::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void WProgress::reject()
{
    // Read before the base call, which hides the dialog and would make isVisible() false.
    const bool byUser = !closing_ && isVisible();
    QDialog::reject();
    if (byUser)
        Q_EMIT closedByUser();
}
