#pragma once
// Shared helpers of the whole program, one header for all of them. Processing code only: no
// widget is created here. New code may include the single headers instead.

#include "modules/core/fileOps.h"
#include "modules/core/pageRanges.h"
#include "modules/core/paths.h"
#include "modules/core/pyText.h"
#include "modules/core/timeText.h"
#include "modules/core/uniqueNames.h"

#include <QList>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
