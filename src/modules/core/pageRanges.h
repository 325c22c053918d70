#pragma once
// Page ranges typed by the user: "1,3-5".

#include "modules/core/pyText.h"

#include <QList>
#include <QString>

QList<int> getRangeList(const QString &text, int maxValue);   // "1,3-5" -> [1,3,4,5]
bool isValidPageRange(const QString &rangeText);
