#pragma once
// Image services shared by the framework and the image tools.

#include <QImage>
#include <QSize>
#include <QString>
#include <QVariantMap>

// Writes a copy of the picture `inPath`, turned upright by its EXIF orientation and fitted into
// `maxSize` with its proportions kept and never enlarged, to `outPath` (replacing a file there;
// written under a temporary name and renamed, so an interrupted write leaves no broken file).
// The image library is tried first (JPEG and PNG sources keep their format, everything else
// becomes PNG), Qt second; a drawing (SVG) is drawn without its external references, at the
// thumbnail's size. True when a file exists at `outPath` afterwards. Never throws; `quality` is
// not used.
bool createThumbnail(const QString &inPath, const QString &outPath,
                     const QSize &maxSize = QSize(200, 200), int quality = 85);

// Whether a thumbnail of `path` costs what drawing the whole picture costs, however small it is:
// a drawing (SVG) is drawn whole, where other pictures are read at a reduced scale or are small
// enough to read at once. False for a file that cannot be read. Never throws.
bool thumbnailDrawsWhole(const QString &path);

// {"resolution": QSize(width, height)} from the file's header, as the picture is shown (the
// sides swapped when its EXIF orientation turns it); (-1, -1) when Qt cannot read it either; an
// empty map only when both readers failed with an error. Never throws.
QVariantMap getImgMeta(const QString &inPath);

// The picture at `path` as it is shown: upright by its EXIF orientation, fitted into `box`
// (never enlarged), a drawing without its external references. A null image when it cannot be
// read. For covers and previews on any thread; never throws.
QImage imgPicture(const QString &path, const QSize &box);

// Starts the image library once (thread-safe); every function above calls it.
void initImageLibrary();
