#include "modules/images/drawing.h"

#include "modules/images/imageIO.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace drawing {

namespace {

bool keptReference(QStringView value)
{
    const QStringView v = value.trimmed();
    return v.startsWith(QLatin1Char('#')) || v.startsWith(QLatin1String("data:"), Qt::CaseInsensitive);
}

bool isHref(QStringView qualifiedName)
{
    const qsizetype colon = qualifiedName.lastIndexOf(QLatin1Char(':'));
    return qualifiedName.mid(colon + 1).compare(QLatin1String("href"), Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray withoutExternalReferences(const QByteArray &svg)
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
            w.writeStartElement(in.qualifiedName().toString());
            for (const QXmlStreamAttribute &a : in.attributes())
                if (!isHref(a.qualifiedName()) || keptReference(a.value()))
                    w.writeAttribute(a.qualifiedName().toString(), a.value().toString());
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

QByteArray load(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw ImgError(QStringLiteral("%1: no such file").arg(path));
    // Opening a FIFO or a device would wait or read without end.
    if (!info.isFile())
        throw ImgError(QStringLiteral("%1: not a regular file").arg(path));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ImgError(path + QStringLiteral(": ") + f.errorString());
    return withoutExternalReferences(f.readAll());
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
