#include "widgets/framework/optionRows.h"

#include "modules/core/paths.h"
#include "widgets/framework/style.h"

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QSpacerItem>
#include <QVBoxLayout>

QSpacerItem *spacer(int w, int h, QSizePolicy::Policy hp, QSizePolicy::Policy vp)
{
    return new QSpacerItem(w, h, hp, vp);
}

// ---- output format -----------------------------------------------------------------------

void FormatRow::addFormatRow(QVBoxLayout *area, const QStringList &exts)
{
    labFormat = new QLabel(::tr("Output format"));
    area->addWidget(labFormat);
    cboxFormat = new QComboBox;
    cboxFormat->setView(new QListView(cboxFormat));
    cboxFormat->setMinimumSize(150, 30);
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
