/*
 * Measures a widget's text in its own font, splits a time edit's value into fields, and empties a
 * layout together with the layouts inside it.
 */
#include "widgets/framework/widgetHelpers.h"

#include <QFontMetrics>
#include <QLayout>
#include <QTimeEdit>
#include <QWidget>

QSize FONTMCS(const QWidget *widget)
{
    const QFontMetrics fm(widget->font());
    return QSize(fm.horizontalAdvance(widget->property("text").toString()), fm.height());
}

Hms timeEdit2hms(const QTimeEdit *timeEdit)
{
    const QTime t = timeEdit->time();
    return Hms{t.hour(), t.minute(), double(t.second())};
}

void clearLayout(QLayout *layout)
{
    if (!layout)
        return;
    while (layout->count() > 0) {
        // takeAt() passes ownership of the item to this loop; deleting the item later does not
        // delete its widget, which is released separately.
        QLayoutItem *item = layout->takeAt(0);
        if (QWidget *w = item->widget()) {
            w->setParent(nullptr);
            w->deleteLater();
            delete item;
        } else if (QLayout *nested = item->layout()) {
            // A nested layout is itself the layout item, so `item` must not be deleted as well.
            clearLayout(nested);
            nested->setParent(nullptr);
            nested->deleteLater();
        } else {
            delete item;
        }
    }
}
