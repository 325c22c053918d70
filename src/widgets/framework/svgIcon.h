// The program's own pictures (SVG files among its resources, named ":…svg") drawn with the
// vector renderer directly: each picture is read once per size, and neither the icon-engine nor
// the image-format plugins are looked up for them. Other paths go through Qt as usual.
#pragma once

#include <QIcon>
#include <QList>
#include <QPair>
#include <QImage>
#include <QSize>
#include <QString>

// Whether path names one of the program's own SVG pictures.
bool isOwnSvg(const QString &path);

// An icon of any size from path; for other paths, QIcon(path).
QIcon svgIcon(const QString &path);

// The picture stretched to exactly size on a transparent background, or a null image when the
// file cannot be read.
QImage svgImage(const QString &path, const QSize &size);

// Draws the given pictures at the given sizes ahead of their first paint, on the calling thread
// (start-up calls it on another thread while the window is being built); icons of svgIcon()
// then take these drawings instead of drawing them again.
void prepareSvgIcons(const QList<QPair<QString, QSize>> &wanted);
