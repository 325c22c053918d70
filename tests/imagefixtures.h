#pragma once
// Pictures made for the image tests with Qt's painter and ImageMagick, and what the
// independent prober (ImageMagick's identify) and the metadata tool say about written files.

#include "fixtureruns.h"
#include "modules/core/functions.h"
#include "modules/core/runner.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QStringList>

namespace imgtest {

// A picture with a diagonal band and a circle, so that turns and scales are visible.
inline QImage picture(int w, int h, bool alpha = false)
{
    QImage img(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    img.fill(alpha ? QColor(0, 0, 0, 0) : QColor(30, 90, 200));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(240, 200, 40));
    p.drawEllipse(QRectF(w * 0.1, h * 0.1, w * 0.5, h * 0.5));
    p.setBrush(QColor(200, 30, 30));
    p.drawRect(QRectF(0, 0, w * 0.25, h * 0.25));   // top left marks the orientation
    return img;
}

inline QString save(const QImage &img, const QString &path, const char *format)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return img.save(path, format, 90) ? path : QString();
}

// ImageMagick's convert with the given arguments (the output path last).
inline bool magick(const QStringList &args)
{
    return runProgram(QStringLiteral("convert"), args, args.isEmpty() ? RunOptions{} : fixtures::writingBeside(args.last())).ok();
}

// identify's view of a file: one "FORMAT WxH" entry per frame.
inline QStringList identify(const QString &path)
{
    RunOptions o;
    o.mergeStderr = false;
    const RunResult r = runProgram(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %wx%h\\n"), path}, o);
    if (!r.ok())
        return {};
    return r.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// One tag as the metadata tool prints it bare (-n: numbers, not words).
inline QString exifTag(const QString &path, const QString &tag, bool numeric = true)
{
    QStringList args{QStringLiteral("-s"), QStringLiteral("-s"), QStringLiteral("-s")};
    if (numeric)
        args << QStringLiteral("-n");
    args << QLatin1Char('-') + tag << path;
    RunOptions o;
    o.mergeStderr = false;
    o.logCommand = false;
    return runProgram(EXIFTOOL(), args, o).output.trimmed();
}

// Visible entries of a folder, hidden ones too (a temporary left behind would show).
inline QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace imgtest
