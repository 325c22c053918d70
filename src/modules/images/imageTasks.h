#pragma once
// The processing of the image list pages: one call per row, on a worker thread. Each writes
// through a descriptor of the program's own and names the file `outPath` only when it is whole
// (never over an existing file); on failure it logs "<Action> image: <reason>" on one line (a
// full disk as "No space left on device"), leaves nothing and answers false.

#include <QString>
#include <QVariantMap>

// Saves the image again in its own format (as read from its bytes) with option["quality"]
// (75 when absent) and the writers' optimisation. The picture shows as before: the EXIF
// orientation is applied to the pixels, the colour profile and every animation frame are
// kept, other metadata is dropped. PNG loses its alpha onto white (16-bit pictures too) and,
// below quality 70, becomes a 256-colour palette; WebP uses its slowest, smallest method. An
// ICO or ICNS file keeps every picture it holds, each coded again at its own size.
bool compressImage(const QString &inPath, const QString &outPath, const QVariantMap &option);

// Converts the first frame (an icon's largest entry; SVG drawn once at its own size, without
// its external references, within the pixel cap) to the
// format named by outPath's suffix; JPEG gets plain RGB (alpha dropped, grey spread).
bool convImage(const QString &inPath, const QString &outPath);

// Scales the first frame, turned upright by its orientation tag, to exactly width x height
// (Lanczos) in the format of outPath's suffix. Sizes of 0, or above the pixel cap, are refused
// before anything is decoded.
bool resizeImage(const QString &inPath, const QString &outPath, int width, int height);
