#pragma once
// Image services shared by the framework and the image tools.

#include <QSize>
#include <QString>
#include <QVariantMap>

// Writes a copy of the picture `inPath`, fitted into `maxSize` with its proportions kept and
// never enlarged, to `outPath` (replacing a file there; written under a temporary name and
// renamed, so an interrupted write leaves no broken file). The image library is tried first
// (JPEG and PNG sources keep their format, everything else becomes PNG), Qt second. True when
// a file exists at `outPath` afterwards. Never throws; `quality` is not used.
bool createThumbnail(const QString &inPath, const QString &outPath,
                     const QSize &maxSize = QSize(200, 200), int quality = 85);

// {"resolution": QSize(width, height)} from the file's header; (-1, -1) when Qt cannot read
// it either; an empty map only when both readers failed with an error. Never throws.
QVariantMap getImgMeta(const QString &inPath);

// Starts the image library once (thread-safe); every function above calls it.
void initImageLibrary();
