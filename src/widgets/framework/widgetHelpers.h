#pragma once
// Small helpers over widgets shared by the pages and dialogs.

#include "modules/core/functions.h"

#include <QSize>

class QLayout;
class QTimeEdit;
class QWidget;

QSize FONTMCS(const QWidget *widget);       // width of its "text" property, font height
Hms timeEdit2hms(const QTimeEdit *timeEdit);
void clearLayout(QLayout *layout);          // empties it; widgets and nested layouts deleteLater
