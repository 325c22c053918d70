#pragma once
// Images into one animated GIF through ImageMagick.

#include <QString>
#include <QStringList>
#include <QVariantMap>

// The converter's arguments (after the program) for frames already named plainly, each with its
// coder ("png:frame-00001.png"), and an output named the same way: every frame
// fitted into width x height with its proportions kept and padded with transparency to exactly
// that size, the delay turned from milliseconds into ImageMagick's hundredths of a second.
// `option`: "width", "height", "delay" (ms) and "loop" (0: endless) as whole numbers in text.
// Throws std::invalid_argument when one of them is not a whole number in its range.
QStringList animationArguments(const QStringList &frames, const QString &output, const QVariantMap &option);

// Hundredths of a second for a delay in milliseconds, rounded; a positive delay is at least 1.
int delayTicks(int milliseconds);

// Writes the images `inPaths`, in order, as frames of one GIF at `outPath`. The converter only
// sees links (or copies) with plain names in a private folder beside the output, so no file
// name can be read as its syntax, and each frame's format is named to it from the program's own
// check of the bytes: JPEG, PNG, GIF and WebP as they are; drawings (SVG) drawn by the program
// itself, without their external references, at the frame's size; HEIF, TIFF, BMP, ICO and ICNS
// decoded by the program into PNG. A file of no format the check knows fails the whole run. True when it ended with exit code 0 and wrote the file;
// then the file is published at `outPath` without replacing anything. On failure (bad option,
// converter error, exit code other than 0 even with a file written, no end within `timeoutMs`,
// when it is killed) nothing is left behind and the reason is logged as
// "Convert images to animation image: ...".
bool images2animation(const QStringList &inPaths, const QString &outPath, const QVariantMap &option,
                      int timeoutMs = 1800 * 1000);
