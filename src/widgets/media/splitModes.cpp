/*
 * Builds the splitters' mode rows in two steps and keeps them in line with the chosen mode.
 * addSplitModes must run before addRangeMode, and styleSplitModes is to be called again whenever
 * the choice changes.
 */
#include "widgets/media/splitModes.h"

#include "modules/core/paths.h"
#include "widgets/framework/optionRows.h"
#include "widgets/framework/style.h"

#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTimeEdit>
#include <QVBoxLayout>

void SplitModes::addSplitModes(QVBoxLayout *area)
{
    labWarning = addWarningRow(area);

    radioFixed = new QRadioButton(::tr("Split by fixed duration"));
    radioFixed->setChecked(true);
    area->addWidget(radioFixed);
    timeFixed = new QTimeEdit(QTime(0, 1, 0));
    timeFixed->setFixedSize(90, 25);
    timeFixed->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    area->addWidget(timeFixed);
    area->addItem(spacer(10, 10));

    // Qt makes radio buttons under one parent exclude each other, so no button group is needed
    // here.
    radioEqual = new QRadioButton(::tr("Split into equal parts"));
    area->addWidget(radioEqual);
    txtEqual = new QLineEdit(QStringLiteral("3"));
    // The validator still lets the box be left empty, so a reader of the text has to handle that.
    txtEqual->setValidator(new QIntValidator(1, 99999, txtEqual));
    txtEqual->setFixedSize(90, 25);
    area->addWidget(txtEqual);
    area->addItem(spacer(20, 10));
}

void SplitModes::addRangeMode(QVBoxLayout *area, QObject *owner)
{
    radioRange = new QRadioButton(::tr("Split by time range"));
    area->addWidget(radioRange);
    timeRange = new TimeRange(area, owner);
}

void SplitModes::styleSplitModes() const
{
    // The range editor is built last, so once it exists all the widgets used below exist too.
    if (!timeRange)
        return;
    for (QRadioButton *r : {radioFixed, radioEqual, radioRange})
        r->setStyleSheet(StyleSheet::radiobox());
    const bool fixed = radioFixed->isChecked();
    const bool equal = radioEqual->isChecked();
    timeFixed->setReadOnly(!fixed);
    timeFixed->setStyleSheet(fixed ? StyleSheet::timeEdit() : StyleSheet::timeEditDisable());
    txtEqual->setReadOnly(!equal);
    txtEqual->setStyleSheet(equal ? StyleSheet::edit() : StyleSheet::editDisable());
    timeRange->setEnable(radioRange->isChecked());
    labWarning->setStyleSheet(StyleSheet::labelWarning());
}
