#pragma once
// Pictures made for the image tests with Qt's painter and ImageMagick, and what the
// independent prober (ImageMagick's identify) and the metadata tool say about written files.

#include "fixtureruns.h"
#include "modules/core/functions.h"
#include "modules/helpers/runner.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <zlib.h>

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

// `head`, `count` copies of `unit` and `tail` in one gzip stream, made without holding it
// unpacked.
inline QByteArray gzipRepeated(const QByteArray &head, const QByteArray &unit, qint64 count, const QByteArray &tail)
{
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    const qint64 perBlock = std::max<qint64>(1, (1 << 20) / unit.size());
    const QByteArray block = unit.repeated(perBlock);
    bool ok = true;
    auto feed = [&](const QByteArray &data, int flush) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        z.avail_in = uInt(data.size());
        do {
            z.next_out = reinterpret_cast<Bytef *>(chunk.data());
            z.avail_out = uInt(chunk.size());
            ok = ok && deflate(&z, flush) != Z_STREAM_ERROR;
            out.append(chunk.constData(), chunk.size() - qsizetype(z.avail_out));
        } while (ok && z.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    for (qint64 left = count; left > 0; left -= perBlock)
        feed(left >= perBlock ? block : unit.repeated(left), Z_NO_FLUSH);
    feed(tail, Z_FINISH);
    deflateEnd(&z);
    return ok ? out : QByteArray();
}

// A drawing of 15 million empty groups, packed by gzip and held inline in a small drawing, as a
// base64 data: address: under 100 KB on disk, some 60 MB unpacked.
inline QByteArray drawingOfMillions()
{
    const QByteArray packed = gzipRepeated("<svg xmlns=\"http://www.w3.org/2000/svg\">", "<g/>", 15'000'000, "</svg>");
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100\" height=\"100\">"
           "<image width=\"100\" height=\"100\" xlink:href=\"data:image/svg+xml;base64," + packed.toBase64() + "\"/></svg>";
}

// A drawing of 41 MB just under the bounds on work (19,000 tags of 255 attributes) whose root
// declares 640 x 480: cheap to measure by its root, seconds to draw whole.
inline QByteArray largeDrawing()
{
    QByteArray tag("<g");
    for (int i = 0; i < 255; ++i)
        tag += " a" + QByteArray::number(i) + "=\"1\"";
    tag += "/>";
    QByteArray doc("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"480\">");
    doc.reserve(doc.size() + 19'000 * tag.size() + 6);
    for (int i = 0; i < 19'000; ++i)
        doc += tag;
    return doc + "</svg>";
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
