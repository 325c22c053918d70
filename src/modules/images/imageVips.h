#pragma once
// The library's own picture behind an ImgImage, for the image module's files that work on it
// directly (icons, PDF pages). Include before any Qt header (glib's `signals`).

#include <vips/vips8>

#include "modules/images/imageIO.h"

// Throws ImgError for a null image.
const vips::VImage &imgVips(const ImgImage &image);

// The library's reader of an input picture, on a descriptor of the shared opener (as
// imgInputFile): never a name the library opens for itself. Throws ImgError.
vips::VSource imgSource(const QString &path);
