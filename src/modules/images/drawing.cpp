#include "modules/images/drawing.h"

#include "modules/images/imageIO.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <optional>
#include <zlib.h>

namespace drawing {

namespace {

// Drawings held inline in a drawing are cleaned like the document itself, down to this depth;
// deeper ones are left out.
constexpr int maxNesting = 8;
// What unpacking inline data, at every depth, may add to the document's own size: a packed
// drawing may unpack to far more than it holds.
constexpr qint64 maxUnpackedBytes = 64ll << 20;
// The renderer decodes every inline picture and draws every nested drawing at its own size while
// it reads the document, and keeps them all: their pixels together stay within the raster cap.
constexpr qint64 maxInlinePixels = IMG_MAX_PIXELS;

// Readers that never reach beyond the bytes they are given.
const QByteArrayList &pictureFormats()
{
    static const QByteArrayList formats{"png", "jpeg", "gif", "bmp", "webp"};
    return formats;
}

struct Budget {
    qint64 bytesLeft;
    qint64 pixelsLeft = maxInlinePixels;
    static bool take(qint64 &left, qint64 amount)
    {
        if (amount > left)
            return false;
        left -= amount;
        return true;
    }
    bool takeBytes(qint64 bytes) { return take(bytesLeft, bytes); }
    bool takePixels(const QSize &size) { return !size.isEmpty() && take(pixelsLeft, qint64(size.width()) * size.height()); }
};

QByteArray clean(const QByteArray &svg, int depth, Budget &budget);

bool isHref(QStringView qualifiedName)
{
    const qsizetype colon = qualifiedName.lastIndexOf(QLatin1Char(':'));
    return qualifiedName.mid(colon + 1).compare(QLatin1String("href"), Qt::CaseInsensitive) == 0;
}

bool isImage(QStringView qualifiedName)
{
    const qsizetype colon = qualifiedName.lastIndexOf(QLatin1Char(':'));
    return qualifiedName.mid(colon + 1) == QLatin1String("image");
}

// The bytes a "data:" reference holds, read as leniently as the renderer reads them: percent
// escapes anywhere, and blanks or other strays inside base64 skipped.
std::optional<QByteArray> dataPayload(QStringView value)
{
    const QByteArray uri = QByteArray::fromPercentEncoding(value.toUtf8());
    const qsizetype comma = uri.indexOf(',');
    if (uri.left(5).toLower() != "data:" || comma < 0)
        return std::nullopt;
    const QByteArray payload = uri.mid(comma + 1);
    return uri.left(comma).trimmed().toLower().endsWith(";base64") ? QByteArray::fromBase64(payload) : payload;
}

// A gzip stream unpacked, or nothing when it is broken or unpacks to more than `limit` bytes.
std::optional<QByteArray> gunzip(const QByteArray &packed, qint64 limit)
{
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    z.avail_in = uInt(packed.size());
    QByteArray out;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(chunk.data());
        z.avail_out = uInt(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_OK || rc == Z_STREAM_END)
            out.append(chunk.constData(), chunk.size() - qsizetype(z.avail_out));
        if (out.size() > limit)
            rc = Z_MEM_ERROR;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// The format of a picture Qt decodes from `bytes` by a reader of pictureFormats(), or nothing.
// The renderer picks the reader by the bytes, as here, whatever the reference's label says; and
// it looks for a file named by the reference when the picture does not decode.
QByteArray pictureFormat(const QByteArray &bytes, Budget &budget)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    if (!pictureFormats().contains(format) || !budget.takePixels(reader.size()) || reader.read().isNull())
        return {};
    return format;
}

// `bytes` as a clean drawing the renderer can draw, or nothing.
std::optional<QByteArray> nestedDrawing(const QByteArray &bytes, int depth, Budget &budget)
{
    if (depth > maxNesting)
        return std::nullopt;
    QByteArray doc;
    try {
        doc = clean(bytes, depth, budget);
    } catch (const ImgError &) {
        return std::nullopt;
    }
    // One the renderer could not draw sends it to the file system too.
    QBuffer buffer(&doc);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.format().startsWith("svg"))
        return std::nullopt;
    if (!budget.takePixels(reader.size()))
        return std::nullopt;
    return doc;
}

// What an href of `element` becomes: the same, its inline data checked and written anew, or
// nothing (it is dropped). Inline data is judged by its bytes, never by its label: a drawing
// (plain or gzip) is cleaned in turn, a picture is kept when it decodes, anything else goes.
std::optional<QString> cleanReference(QStringView element, QStringView value, int depth, Budget &budget)
{
    const QStringView v = value.trimmed();
    // The renderer reads an image's reference as a file name when it is not inline data.
    if (v.startsWith(QLatin1Char('#')))
        return isImage(element) ? std::nullopt : std::optional<QString>(value.toString());
    if (!v.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return std::nullopt;
    std::optional<QByteArray> bytes = dataPayload(v);
    if (!bytes || !budget.takeBytes(bytes->size()))
        return std::nullopt;
    if (bytes->startsWith("\x1f\x8b")) {
        bytes = gunzip(*bytes, budget.bytesLeft);
        if (!bytes || !budget.takeBytes(bytes->size()))
            return std::nullopt;
    } else if (const QByteArray format = pictureFormat(*bytes, budget); !format.isEmpty()) {
        return QStringLiteral("data:image/%1;base64,%2").arg(QString::fromLatin1(format), QString::fromLatin1(bytes->toBase64()));
    }
    const std::optional<QByteArray> doc = nestedDrawing(*bytes, depth + 1, budget);
    if (!doc)
        return std::nullopt;
    return QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(doc->toBase64());
}

QByteArray clean(const QByteArray &svg, int depth, Budget &budget)
{
    QXmlStreamReader in(svg);
    // Names are copied as written, prefixes and namespace declarations included.
    in.setNamespaceProcessing(false);
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(false);
    while (!in.atEnd()) {
        switch (in.readNext()) {
        case QXmlStreamReader::StartDocument:
            w.writeStartDocument();
            break;
        case QXmlStreamReader::EndDocument:
            w.writeEndDocument();
            break;
        case QXmlStreamReader::StartElement: {
            const QString element = in.qualifiedName().toString();
            w.writeStartElement(element);
            for (const QXmlStreamAttribute &a : in.attributes()) {
                if (!isHref(a.qualifiedName())) {
                    w.writeAttribute(a.qualifiedName().toString(), a.value().toString());
                } else if (const std::optional<QString> value = cleanReference(element, a.value(), depth, budget)) {
                    w.writeAttribute(a.qualifiedName().toString(), *value);
                }
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            w.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            if (in.isCDATA())
                w.writeCDATA(in.text().toString());
            else
                w.writeCharacters(in.text().toString());
            break;
        default:
            // Comments, processing instructions, the document type and entity references that
            // were not expanded (external ones never are) are left out.
            break;
        }
    }
    if (in.hasError())
        throw ImgError(QStringLiteral("cannot read the drawing: ") + in.errorString());
    return out;
}

} // namespace

QByteArray withoutExternalReferences(const QByteArray &svg)
{
    // Inline data is unpacked once per depth it sits at; only what unpacking adds is bounded.
    Budget budget{maxUnpackedBytes + maxNesting * qint64(svg.size())};
    return clean(svg, 0, budget);
}

QByteArray load(const QString &path)
{
    if (!QFileInfo::exists(path))
        throw ImgError(QStringLiteral("%1: no such file").arg(path));
    return withoutExternalReferences(imgInputFile(path)->readAll());
}

QSize size(const QByteArray &svg)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        throw ImgError(QStringLiteral("cannot read the drawing"));
    const QSize s = renderer.defaultSize();
    return s.isEmpty() ? QSize(1024, 1024) : s;
}

QImage render(const QByteArray &svg, const QSize &size, qint64 maxPixels)
{
    if (size.isEmpty())
        throw ImgError(QStringLiteral("the drawing has no pixels"));
    if (qint64(size.width()) * size.height() > maxPixels)
        throw ImgError(QStringLiteral("the image of %1 x %2 pixels is larger than the %3 pixels allowed")
                           .arg(size.width()).arg(size.height()).arg(maxPixels));
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        throw ImgError(QStringLiteral("cannot read the drawing"));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        throw ImgError(QStringLiteral("not enough memory for %1 x %2 pixels").arg(size.width()).arg(size.height()));
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image;
}

} // namespace drawing
