// Opening images by path through the image library without its file-name syntax:
// a name ending in "[...]" is read by the library as a file name plus load options, so
// "scan.jpg[shrink=2]" would open "scan.jpg" shrunk. Such names are opened as sources,
// which take the path as it is; every other name keeps the file loaders (some formats,
// BMP through the library's ImageMagick loader for one, have no source loader).
// Include before any Qt header (glib's `signals`).
#pragma once

#include <cstring>
#include <vips/vips8>

inline bool vipsNameHasOptions(const char *path)
{
    const size_t n = std::strlen(path);
    return n > 0 && path[n - 1] == ']';
}

inline vips::VImage vipsLoadPath(const char *path, vips::VOption *options = nullptr)
{
    if (!vipsNameHasOptions(path))
        return vips::VImage::new_from_file(path, options);
    vips::VSource source = vips::VSource::new_from_file(path);
    return vips::VImage::new_from_source(source, "", options);
}

inline vips::VImage vipsThumbnailPath(const char *path, int width, vips::VOption *options = nullptr)
{
    if (!vipsNameHasOptions(path))
        return vips::VImage::thumbnail(path, width, options);
    vips::VSource source = vips::VSource::new_from_file(path);
    return vips::VImage::thumbnail_source(source, width, options);
}

// The loader's name ("VipsForeignLoadJpegFile"), or null when no loader knows the file.
inline const char *vipsLoaderForPath(const char *path)
{
    if (!vipsNameHasOptions(path))
        return vips_foreign_find_load(path);
    try {
        vips::VSource source = vips::VSource::new_from_file(path);
        return vips_foreign_find_load_source(source.get_source());
    } catch (const vips::VError &) {
        return nullptr;
    }
}
