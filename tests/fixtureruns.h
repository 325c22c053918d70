#pragma once
// Fixture makers run their programs through the runner, which lets a program write only what
// its run names: they name the test's own folder that their output goes into.

#include "modules/helpers/runner.h"

#include <QFileInfo>
#include <QString>

namespace fixtures {

// A run that may write anywhere in the folder of `output` (a "FORMAT:" prefix is passed over).
inline RunOptions writingBeside(const QString &output, RunOptions o = {})
{
    QString path = output;
    const qsizetype colon = path.indexOf(QLatin1Char(':'));
    if (colon > 0 && colon < path.indexOf(QLatin1Char('/')))
        path = path.mid(colon + 1);
    o.writeFolders << QFileInfo(path).absolutePath();
    return o;
}

} // namespace fixtures
