// Opening input pictures through the image library by path. The library never opens the name
// itself: it reads from a descriptor of the shared opener (imgSource), so the file read is the
// regular file checked, and a name ending in "[...]" is not taken for the library's file name
// plus load options ("scan.jpg[shrink=2]" would otherwise open "scan.jpg" shrunk).
// For the formats the library decodes from sources (JPEG, PNG, WebP, GIF, TIFF, HEIF).
// Include before any Qt header (glib's `signals`).
#pragma once

#include <vips/vips8>

#include "modules/images/imageVips.h"

inline vips::VImage vipsLoadPath(const QString &path, vips::VOption *options = nullptr)
{
    vips::VSource source = imgSource(path);
    return vips::VImage::new_from_source(source, "", options);
}

inline vips::VImage vipsThumbnailPath(const QString &path, int width, vips::VOption *options = nullptr)
{
    vips::VSource source = imgSource(path);
    return vips::VImage::thumbnail_source(source, width, options);
}
