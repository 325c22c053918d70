/*
 * Keeps a list of time ranges as rows inside a layout that belongs to the page. The add button
 * appends a row, and a button group sends a click on any remove button to delItem, which finds the
 * row by that button. The vector of rows is the one record of what exists: styling, enabling and
 * getRanges all walk it, so it must change together with the layout and the group.
 */
#include "widgets/media/timeRange.h"

#include "modules/core/functions.h"
#include "widgets/framework/style.h"
#include "widgets/framework/svgIcon.h"
#include "widgets/framework/widgetHelpers.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QSpacerItem>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton *makeToolButton(const QString &tip)
{
    auto *b = new QToolButton;
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setIconSize(QSize(18, 18));
    b->setToolTip(tip);
    return b;
}

QTimeEdit *makeTimeEdit()
{
    auto *t = new QTimeEdit;
    t->setFixedSize(90, 25);
    t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    return t;
}

void styleTimeEdit(QTimeEdit *t, bool enable)
{
    t->setReadOnly(!enable);
    t->setStyleSheet(enable ? StyleSheet::timeEdit() : StyleSheet::timeEditDisable());
}

} // namespace

TimeRange::TimeRange(QVBoxLayout *layMain_, QObject *parent) : QObject(parent), layMain(layMain_)
{
    btnsRange = new QButtonGroup(this);
    // One connection serves all rows, as the group passes on the button that was clicked; later
    // rows only have to join the group.
    connect(btnsRange, &QButtonGroup::buttonClicked, this, &TimeRange::delItem);

    auto *layAdd = new QHBoxLayout;
    layAdd->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Fixed));
    btnAdd = makeToolButton(tr("Add new time range"));
    connect(btnAdd, &QToolButton::clicked, this, &TimeRange::addRange);
    layAdd->addWidget(btnAdd);
    if (layMain)
        layMain->addLayout(layAdd);
    // The add button has to exist by now, because addRange ends in setEnable, which uses it.
    addRange();
    setUI();
}

void TimeRange::setUI()
{
    setEnable(true);
}

void TimeRange::addRange()
{
    auto *layRange = new QHBoxLayout;
    layRange->setContentsMargins(0, 0, 0, 0);
    layRange->setSpacing(6);
    auto *labelFrom = new QLabel(tr("From"));
    QTimeEdit *timeFrom = makeTimeEdit();
    auto *labelTo = new QLabel(tr("To"));
    QTimeEdit *timeTo = makeTimeEdit();
    QToolButton *btnDel = makeToolButton(tr("Remove this range"));
    layRange->addWidget(labelFrom);
    layRange->addWidget(timeFrom);
    layRange->addWidget(labelTo);
    layRange->addWidget(timeTo);
    layRange->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Fixed));
    layRange->addWidget(btnDel);
    // The remove button is the key by which delItem finds this row again.
    ranges.emplace_back(btnDel, Row{layRange, timeFrom, timeTo});
    btnsRange->addButton(btnDel);
    if (layMain)
        layMain->addLayout(layRange);
    // Styles the new row, and switches every other row on as well.
    setUI();
}

// A button that belongs to no row changes nothing. The last row can be removed too, which leaves
// getRanges with an empty list.
void TimeRange::delItem(QAbstractButton *button)
{
    for (auto it = ranges.begin(); it != ranges.end(); ++it) {
        if (it->first != button)
            continue;
        // Taken out first, since erasing the entry makes the iterator invalid.
        QHBoxLayout *layout = it->second.layout;
        ranges.erase(it);
        btnsRange->removeButton(button);
        clearLayout(layout);
        // The emptied row leaves the page's layout too, so nothing of it stays behind.
        if (layMain)
            layMain->removeItem(layout);
        // Removing a layout from its parent layout does not delete it, so that is done here, once
        // control is back in the event loop.
        layout->deleteLater();
        return;
    }
}

void TimeRange::setEnable(bool enable)
{
    btnAdd->setEnabled(enable);
    // The add button sits outside the row layouts, so setlayoutStyle, which gives tool buttons the
    // delete icon, never reaches it.
    btnAdd->setIcon(svgIcon(Icons::append()));
    btnAdd->setStyleSheet(StyleSheet::toolbutton());
    for (const auto &[button, row] : ranges) {
        button->setEnabled(enable);
        setlayoutStyle(row.layout, enable);
        styleTimeEdit(row.timeFrom, enable);
        styleTimeEdit(row.timeTo, enable);
    }
}

void TimeRange::setlayoutStyle(QLayout *layout, bool enable)
{
    if (!layout)
        return;
    // A spacer has neither a widget nor a layout and falls through both branches.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *w = item->widget()) {
            // The exact class decides, as a subclass may look different.
            const QString cls = QString::fromLatin1(w->metaObject()->className());
            if (cls == QLatin1String("QLabel")) {
                w->setStyleSheet(StyleSheet::labelBlock());
            } else if (cls == QLatin1String("QToolButton")) {
                // The cast holds because the class name was matched exactly.
                auto *b = static_cast<QToolButton *>(w);
                b->setStyleSheet(StyleSheet::toolbutton());
                b->setIcon(svgIcon(Icons::delete_()));
            } else if (cls == QLatin1String("QTimeEdit")) {
                styleTimeEdit(static_cast<QTimeEdit *>(w), enable);
            }
        } else if (QLayout *nested = item->layout()) {
            setlayoutStyle(nested, enable);
        }
    }
}

QList<QPair<QString, QString>> TimeRange::getRanges() const
{
    QList<QPair<QString, QString>> out;
    for (const auto &[button, row] : ranges) {
        Q_UNUSED(button)
        const Hms from = timeEdit2hms(row.timeFrom);
        const Hms to = timeEdit2hms(row.timeTo);
        const qint64 start = hms2second(from.hour, from.minute, qint64(from.second));
        const qint64 end = hms2second(to.hour, to.minute, qint64(to.second));
        // The second value is a length, not an end time: 00:01:30 to 00:02:00 gives "90" and "30".
        out.append({QString::number(start), QString::number(end - start)});
    }
    return out;
}
