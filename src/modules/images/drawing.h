#pragma once
// Drawings (SVG) from outside. A downloaded drawing must not pull anything else into the
// picture: every reference to something outside the document is removed before Qt's renderer
// sees it (an <image> keeps only an inline "data:" picture, and a drawing inline in a drawing
// is cleaned the same way), so no local file, device or FIFO is ever opened. Only regular files
// are read, and a drawing is rendered once, at the size asked, within the pixel cap of the
// raster path.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace drawing {

// The document of the regular file `path` with its external references removed. Throws
// ImgError when it is not a regular file, not a well-formed document or past the bounds on work
// that withoutExternalReferences keeps.
QByteArray load(const QString &path);

// `svg` with every href (xlink:href, href, any prefix) that names something outside the
// document dropped: a value starting with "#" is kept except on an <image>, and "data:" is
// judged by the bytes it holds, not its label: a picture Qt decodes as PNG, JPEG, GIF, BMP or
// WebP is kept, a drawing (plain or gzip) is cleaned the same way, down to a bounded depth and
// within a bound on all the data unpacked, and written back as plain base64; anything else is
// dropped. Processing instructions, the document type (with its entities) and unresolved entity
// references go too. Throws ImgError on a document that is not well formed, on one with an
// element of too many attributes, and on one whose elements, attributes or cleaned size, counted
// at every depth together, pass the bounds of what the renderer may be given: such a drawing is
// refused whole, never drawn in part. The result is UTF-8, whatever encoding the input used.
QByteArray withoutExternalReferences(const QByteArray &svg);

// The drawing's own size; 1024 x 1024 when it declares none. Throws ImgError when Qt's renderer
// cannot read it.
QSize size(const QByteArray &svg);

// The size the drawing in the regular file `path` declares on its root element (width, height
// and viewBox, read with the renderer's rules for units), without reading the rest: the cost
// does not grow with the drawing. A gzip-packed drawing is unpacked only as far as its root.
// 1024 x 1024 when the root declares none (the renderer would measure what is drawn). Throws
// ImgError when the file cannot be read or holds no <svg> start tag near its beginning.
QSize declaredSize(const QString &path);
// The same for the start of a document (plain or gzip-packed) in memory.
QSize declaredSize(const QByteArray &head);

// The drawing scaled to exactly `size` on a transparent background, in
// QImage::Format_ARGB32_Premultiplied. Throws ImgError when it cannot be read or `size` is
// empty or above `maxPixels`.
QImage render(const QByteArray &svg, const QSize &size, qint64 maxPixels);

} // namespace drawing
