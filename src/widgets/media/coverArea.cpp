#include "widgets/media/coverArea.h"

#include <QMouseEvent>

CoverArea::CoverArea(QWidget *parent) : QLabel(parent) {}

void CoverArea::mousePressEvent(QMouseEvent *event)
{
    // On press, not release: the panel reacts at once.
    if (event->button() == Qt::LeftButton)
        Q_EMIT sigClicked();
    QLabel::mousePressEvent(event);
}
