/*
 * Dresses a generated form with two fixed-size pictures and their translated captions, leaving the
 * theme-dependent caption styling to a method that can run again.
 */
#include "widgets/clean/contextMenuPreview.h"

#include "modules/core/functions.h"
#include "widgets/framework/style.h"

WSwitchWinMenu::WSwitchWinMenu(QWidget *parent) : QWidget(parent)
{
    // Creates the labels used below, so it has to stay the first call.
    setupUi(this);
    // The pictures are stretched over the whole label, whatever their own size.
    labClassic->setFixedSize(200, 300);
    labClassic->setStyleSheet(QStringLiteral("QLabel{border-image: url(:menuClassic.png);}"));
    labTxtClassic->setText(::tr("Classic Menu"));
    labModern->setFixedSize(200, 300);
    labModern->setStyleSheet(QStringLiteral("QLabel{border-image: url(:menuModern.png);}"));
    labTxtModern->setText(::tr("Modern Menu"));
    setUI();
}

void WSwitchWinMenu::setUI()
{
    labTxtClassic->setStyleSheet(StyleSheet::label());
    labTxtModern->setStyleSheet(StyleSheet::label());
}
