/*
 * Builds the option rows that pages share and styles them with the sheets of the current theme. An
 * add function puts new widgets into the page's layout and keeps pointers to them. The chosen
 * functions read those widgets and the style functions dress them, so the row has to be built
 * before a choice is read. A sheet holds the colours of the moment it was made, so styling must be
 * repeated after a theme change.
 */
#include "widgets/framework/optionRows.h"

#include "modules/core/paths.h"
#include "widgets/framework/style.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

QSpacerItem *spacer(int w, int h, QSizePolicy::Policy hp, QSizePolicy::Policy vp)
{
    return new QSpacerItem(w, h, hp, vp);
}

QLabel *addWarningRow(QVBoxLayout *area)
{
    auto *label = new QLabel;
    label->setWordWrap(true);
    // Hidden explicitly, so showing the page does not reveal the empty label; the page has to show
    // it itself.
    label->hide();
    area->addWidget(label);
    return label;
}

// ---- output format -----------------------------------------------------------------------

void FormatRow::addFormatRow(QVBoxLayout *area, const QStringList &exts)
{
    labFormat = new QLabel(::tr("Output format"));
    area->addWidget(labFormat);
    cboxFormat = new QComboBox;
    // The combobox sheet styles the popup through "QComboBox QListView" selectors, which this view
    // matches.
    cboxFormat->setView(new QListView(cboxFormat));
    cboxFormat->setMinimumSize(150, 30);
    // Drops the first character whatever it is: ".png" becomes "png", but "png" would become "ng".
    for (const QString &ext : exts)
        cboxFormat->addItem(ext.mid(1));
    area->addWidget(cboxFormat);
    area->addItem(spacer(10, 10));
}

QString FormatRow::chosenFormat() const { return cboxFormat->currentText().toLower().trimmed(); }

void FormatRow::styleFormatRow() const
{
    if (!cboxFormat)
        return;
    labFormat->setStyleSheet(StyleSheet::labelBlock());
    cboxFormat->setStyleSheet(StyleSheet::combobox());
}

// ---- radio choices -----------------------------------------------------------------------

ChoiceRow addChoiceRow(QVBoxLayout *area, const QString &title, const QStringList &choices, int checked)
{
    ChoiceRow row;
    row.label = new QLabel(title);
    area->addWidget(row.label);
    row.layout = new QHBoxLayout;
    row.layout->setContentsMargins(0, 0, 0, 0);
    row.layout->setSpacing(20);
    for (const QString &text : choices) {
        auto *radio = new QRadioButton(text);
        row.radios << radio;
        row.layout->addWidget(radio);
    }
    // `checked` counts from 0 and must be a valid index, so `choices` may not be empty.
    row.radios.at(checked)->setChecked(true);
    // Keeps the buttons at the left.
    row.layout->addItem(spacer(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    area->addLayout(row.layout);
    return row;
}

void styleChoiceRow(QLabel *label, const QList<QRadioButton *> &radios)
{
    label->setStyleSheet(StyleSheet::labelBlock());
    for (QRadioButton *r : radios)
        r->setStyleSheet(StyleSheet::radiobox());
}

// ---- quality -------------------------------------------------------------------------------

void QualityRow::addQualityRow(QVBoxLayout *area)
{
    const ChoiceRow row = addChoiceRow(area, ::tr("Quality"), {::tr("High"), ::tr("Medium"), ::tr("Low")}, 1);
    labQuality = row.label;
    // These indexes follow the order of the texts passed above; reordering those means changing
    // these too.
    radioHigh = row.radios.at(0);
    radioMedium = row.radios.at(1);
    radioLow = row.radios.at(2);
    layQuality = row.layout;
    layQuality->setObjectName(QStringLiteral("layQuality"));
}

QString QualityRow::chosenQuality(const QString &high, const QString &medium, const QString &low) const
{
    return radioHigh->isChecked() ? high : radioLow->isChecked() ? low : medium;
}

void QualityRow::styleQualityRow() const
{
    if (labQuality)
        styleChoiceRow(labQuality, {radioHigh, radioMedium, radioLow});
}
