#include "modules/images/drawing.h"

#include "modules/images/imageIO.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QStringDecoder>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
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
// The renderer's work and memory grow with the elements and attributes it reads (some hundred
// bytes and microseconds an element), and a few kilobytes of packed data can hold millions of
// them. Detailed maps and charts hold a few hundred thousand elements; these bounds sit well above.
// They count every depth together, and a nested drawing once for each drawing it sits in: the
// renderer reads it again each time it reads one of those.
constexpr qint64 maxElements = 1'000'000;
constexpr qint64 maxAttributes = 5'000'000;
// What the cleaner writes back, at every depth together; a drawing file larger than this is not
// read at all.
constexpr qint64 maxWrittenBytes = 256ll << 20;
// The XML reader compares each attribute of a tag with every one before it, so one tag of a
// hundred thousand attributes costs it minutes before any count above sees the tag. Real elements
// hold a few dozen.
constexpr qsizetype maxAttributesPerTag = 256;

// Readers that never reach beyond the bytes they are given.
const QByteArrayList &pictureFormats()
{
    static const QByteArrayList formats{"png", "jpeg", "gif", "bmp", "webp"};
    return formats;
}

// A drawing past the bounds on work: refused whole, at whatever depth it is found.
struct TooMuchWork : ImgError {
    using ImgError::ImgError;
};

struct Budget {
    qint64 bytesLeft;
    qint64 pixelsLeft = maxInlinePixels;
    qint64 elementsLeft = maxElements;
    qint64 attributesLeft = maxAttributes;
    qint64 writtenLeft = maxWrittenBytes;
    static bool take(qint64 &left, qint64 amount)
    {
        if (amount > left)
            return false;
        left -= amount;
        return true;
    }
    bool takeBytes(qint64 bytes) { return take(bytesLeft, bytes); }
    bool takePixels(const QSize &size) { return !size.isEmpty() && take(pixelsLeft, qint64(size.width()) * size.height()); }
    // An element with `attributes` attributes at `depth` (0: the document itself).
    static TooMuchWork tooManyElements()
    {
        return TooMuchWork(QStringLiteral("the drawing is too complex: more than %1 elements, drawings inside it included").arg(maxElements));
    }
    void takeElement(qsizetype attributes, int depth)
    {
        const qint64 times = depth + 1;
        if (!take(elementsLeft, times))
            throw tooManyElements();
        if (!take(attributesLeft, times * attributes))
            throw TooMuchWork(QStringLiteral("the drawing is too complex: more than %1 attributes, drawings inside it included")
                                  .arg(maxAttributes));
    }
    void takeWritten(qint64 bytes)
    {
        if (!take(writtenLeft, bytes))
            throw TooMuchWork(QStringLiteral("the drawing is too large: more than %1 MB when cleaned, drawings inside it included")
                                  .arg(maxWrittenBytes >> 20));
    }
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
        if (rc == Z_OK || rc == Z_STREAM_END) {
            // Grown by doubling: appending alone copies the whole each time.
            const qsizetype got = chunk.size() - qsizetype(z.avail_out);
            if (out.capacity() - out.size() < got)
                out.reserve(2 * (out.size() + got));
            out.append(chunk.constData(), got);
        }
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
    } catch (const TooMuchWork &) {
        throw;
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

TooMuchWork tooManyAttributes()
{
    return TooMuchWork(QStringLiteral("the drawing is too complex: an element with more than %1 attributes").arg(maxAttributesPerTag));
}

// Refuses a document with a start tag of more than maxAttributesPerTag attributes, or with more
// than `maxTags` start tags, counted in its text before the XML reader sees it: the '=' outside
// quoted values in each start tag, with comments, character data, processing instructions and the
// document type (its internal subset included) stepped over as the reader steps over them. The
// tags are counted so that the look stops where the reader's count of elements would stop it.
// `text` is UTF-8 (whose other characters never hold these bytes) or UTF-16.
template <typename Char>
void checkTags(std::basic_string_view<Char> text, qint64 maxTags)
{
    constexpr size_t none = std::basic_string_view<Char>::npos;
    const size_t n = text.size();
    const auto at = [&](size_t from, std::string_view marker) {
        if (n - from < marker.size())
            return false;
        for (size_t k = 0; k < marker.size(); ++k)
            if (text[from + k] != Char(marker[k]))
                return false;
        return true;
    };
    const auto past = [&](size_t from, std::string_view marker) {
        for (size_t found = text.find(Char(marker[0]), from); found != none; found = text.find(Char(marker[0]), found + 1))
            if (at(found, marker))
                return found + marker.size();
        return n;
    };
    const auto pastQuote = [&](size_t from) {
        const size_t found = text.find(text[from], from + 1);
        return found == none ? n : found + 1;
    };
    const auto isQuote = [](Char c) { return c == Char('"') || c == Char('\''); };
    size_t i = 0;
    while ((i = text.find(Char('<'), i)) != none) {
        ++i;
        if (at(i, "!--")) {
            i = past(i + 3, "-->");
        } else if (at(i, "![CDATA[")) {
            i = past(i + 8, "]]>");
        } else if (at(i, "?")) {
            i = past(i + 1, "?>");
        } else if (at(i, "!")) {
            int brackets = 0;
            while (i < n && (text[i] != Char('>') || brackets > 0)) {
                if (at(i, "<!--")) {
                    i = past(i + 4, "-->");
                } else if (at(i, "<?")) {
                    i = past(i + 2, "?>");
                } else if (isQuote(text[i])) {
                    i = pastQuote(i);
                } else {
                    brackets += text[i] == Char('[') ? 1 : text[i] == Char(']') ? -1 : 0;
                    ++i;
                }
            }
        } else if (!at(i, "/")) {
            if (--maxTags < 0)
                throw Budget::tooManyElements();
            qsizetype attributes = 0;
            while (i < n && text[i] != Char('>')) {
                if (isQuote(text[i])) {
                    i = pastQuote(i);
                    continue;
                }
                if (text[i] == Char('=') && ++attributes > maxAttributesPerTag)
                    throw tooManyAttributes();
                ++i;
            }
        }
        if (i >= n)
            return;
    }
}

// The encoding the declaration of `svg` names, as the reader reads it; empty when it names none.
// The reader decodes all it is given before its first token, so it is given the first bytes
// alone, and the whole only when the declaration does not end within them.
QByteArray declaredEncoding(const QByteArray &svg)
{
    QXmlStreamReader first(svg.left(qsizetype(64) << 10));
    if (first.readNext() == QXmlStreamReader::StartDocument)
        return first.documentEncoding().toLatin1();
    QXmlStreamReader whole(svg);
    whole.readNext();
    return whole.documentEncoding().toLatin1();
}

// `svg` decoded from `encoding`, or an error when it is not written in it.
QString decoded(const QByteArray &svg, const QByteArray &encoding)
{
    QStringDecoder decode(encoding.constData());
    if (!decode.isValid())
        throw ImgError(QStringLiteral("cannot read the drawing: unknown encoding ") + QString::fromLatin1(encoding));
    QString text = decode(svg);
    if (decode.hasError())
        throw ImgError(QStringLiteral("cannot read the drawing: it is not written in ") + QString::fromLatin1(encoding));
    return text;
}

// The encoding of `svg` when it is not UTF-8. The reader takes it from the first bytes, else
// from the declaration, which is its first token.
std::optional<QByteArray> otherEncoding(const QByteArray &svg)
{
    if (const auto byBytes = QStringConverter::encodingForData(svg, u'<'); byBytes && *byBytes != QStringConverter::Utf8)
        return QStringConverter::nameForEncoding(*byBytes);
    if (const QByteArray named = declaredEncoding(svg);
        !named.isEmpty() && QStringConverter::encodingForName(named.constData()) != QStringConverter::Utf8)
        return named;
    return std::nullopt;
}

QByteArray clean(const QByteArray &svg, int depth, Budget &budget)
{
    const qint64 maxTags = budget.elementsLeft / (depth + 1);
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(false);
    // A document in UTF-8 is looked over and read as it is; any other is decoded here and the
    // reader is given the text, so that it reads what was looked over.
    const std::optional<QByteArray> encoding = otherEncoding(svg);
    QString text;
    std::unique_ptr<QXmlStreamReader> reader;
    if (encoding) {
        text = decoded(svg, *encoding);
        checkTags(std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size())), maxTags);
        reader = std::make_unique<QXmlStreamReader>(text);
    } else {
        checkTags(std::string_view(svg.constData(), size_t(svg.size())), maxTags);
        reader = std::make_unique<QXmlStreamReader>(svg);
    }
    QXmlStreamReader &in = *reader;
    // Names are copied as written, prefixes and namespace declarations included.
    in.setNamespaceProcessing(false);
    qint64 written = 0;
    while (!in.atEnd()) {
        // What the last token wrote counts before the next one is read.
        budget.takeWritten(out.size() - written);
        written = out.size();
        switch (in.readNext()) {
        case QXmlStreamReader::StartDocument:
            w.writeStartDocument();
            break;
        case QXmlStreamReader::EndDocument:
            w.writeEndDocument();
            break;
        case QXmlStreamReader::StartElement: {
            const QString element = in.qualifiedName().toString();
            const QXmlStreamAttributes attributes = in.attributes();
            // A tag an internal entity holds is seen only here, once the reader has read it.
            if (attributes.size() > maxAttributesPerTag)
                throw tooManyAttributes();
            budget.takeElement(attributes.size(), depth);
            w.writeStartElement(element);
            for (const QXmlStreamAttribute &a : attributes) {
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
    budget.takeWritten(out.size() - written);
    return out;
}

// ---- the declared size ----------------------------------------------------------------------

// How far into a drawing its root's start tag is looked for. Only a declaration, a document type
// and comments come before it; real drawings start it within a few kilobytes.
constexpr qint64 maxHeadBytes = 1 << 20;

// At most the first `limit` bytes of the drawing `in` holds, unpacked when it is gzip-packed:
// only as much is read and unpacked as that takes. A packed stream cut short gives what it held.
QByteArray headOf(QIODevice &in, qint64 limit)
{
    QByteArray raw = in.read(limit);
    if (!raw.startsWith("\x1f\x8b"))
        return raw;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        throw ImgError(QStringLiteral("cannot unpack the drawing"));
    QByteArray out(limit, Qt::Uninitialized);
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    int rc = Z_OK;
    while (z.avail_out > 0 && !raw.isEmpty()) {
        z.next_in = reinterpret_cast<Bytef *>(raw.data());
        z.avail_in = uInt(raw.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            break;
        raw = z.avail_in > 0 ? raw.right(qsizetype(z.avail_in)) : in.read(qint64(1) << 16);
    }
    inflateEnd(&z);
    if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END)
        throw ImgError(QStringLiteral("cannot unpack the drawing"));
    out.truncate(out.size() - qsizetype(z.avail_out));
    return out;
}

// The renderer's reading of lengths: a unit named at the end (none is pixels), and the longest
// start of the rest that looks like a number, converted the way it converts one.
enum class Unit { Px, Percent, Pt, Pc, Mm, Cm, In, None };

double rendererNumber(QStringView s)
{
    QByteArray digits;
    qsizetype i = 0;
    const auto at = [&](qsizetype k) { return k < s.size() ? s[k] : QChar(); };
    const auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    if (at(i) == QLatin1Char('-'))
        digits += s[i++].toLatin1();
    else if (at(i) == QLatin1Char('+'))
        ++i;
    while (isDigit(at(i)))
        digits += s[i++].toLatin1();
    if (at(i) == QLatin1Char('.'))
        digits += s[i++].toLatin1();
    while (isDigit(at(i)))
        digits += s[i++].toLatin1();
    bool exponent = false;
    if (at(i) == QLatin1Char('e') || at(i) == QLatin1Char('E')) {
        exponent = true;
        digits += 'e';
        ++i;
        if (at(i) == QLatin1Char('-') || at(i) == QLatin1Char('+'))
            digits += s[i++].toLatin1();
        while (isDigit(at(i)))
            digits += s[i++].toLatin1();
    }
    // It reads up to 255 characters, and short plain numbers by its own arithmetic.
    digits.truncate(255);
    if (!exponent && digits.size() < 10) {
        const qsizetype point = digits.indexOf('.');
        const bool negative = digits.startsWith('-');
        const QByteArray whole = (point < 0 ? digits : digits.left(point)).mid(negative ? 1 : 0);
        const QByteArray fraction = point < 0 ? QByteArray() : digits.mid(point + 1);
        const double value = double((whole + fraction).toLongLong()) / std::pow(10.0, fraction.size());
        return negative ? -value : value;
    }
    const double value = digits.toDouble();
    return std::fpclassify(float(value)) == FP_NORMAL ? value : 0;
}

double rendererLength(QStringView text, Unit &unit)
{
    QStringView s = text.trimmed();
    if (s.isEmpty()) {
        unit = Unit::None;
        return 0;
    }
    static const std::pair<const char *, Unit> units[] = {{"%", Unit::Percent}, {"px", Unit::Px}, {"pc", Unit::Pc},
                                                          {"pt", Unit::Pt},     {"mm", Unit::Mm}, {"cm", Unit::Cm},
                                                          {"in", Unit::In}};
    unit = Unit::Px;
    for (const auto &[suffix, u] : units)
        if (s.endsWith(QLatin1String(suffix))) {
            s.chop(qsizetype(std::strlen(suffix)));
            unit = u;
            break;
        }
    return rendererNumber(s);
}

double inPixels(double length, Unit unit)
{
    switch (unit) {
    case Unit::Pt: return length * 1.25;
    case Unit::Mm: return length * 3.543307;
    case Unit::Cm: return length * 35.43307;
    case Unit::In: return length * 90;
    default: return length;
    }
}

// What the renderer makes of the root's width, height and viewBox; empty when it would measure
// what is drawn instead. A length in points is kept as written but for the view box it makes.
QSize rootSize(const QXmlStreamAttributes &attributes)
{
    Unit unit = Unit::Px;
    QSize size(-1, -1);
    bool widthPercent = false, heightPercent = false;
    double width = 0, height = 0;
    if (const QStringView w = attributes.value(QLatin1String("width")); !w.isEmpty()) {
        width = rendererLength(w, unit);
        if (unit != Unit::Pt)
            width = inPixels(width, unit);
        size.setWidth(int(width));
        widthPercent = unit == Unit::Percent;
    }
    if (const QStringView h = attributes.value(QLatin1String("height")); !h.isEmpty()) {
        height = rendererLength(h, unit);
        if (unit != Unit::Pt)
            height = inPixels(height, unit);
        size.setHeight(int(height));
        heightPercent = unit == Unit::Percent;
    }
    QString box = attributes.value(QLatin1String("viewBox")).toString();
    for (const char blank : {' ', '\r', '\n', '\t'})
        box.replace(QLatin1Char(blank), QLatin1Char(','));
    const QStringList values = box.split(QLatin1Char(','), Qt::SkipEmptyParts);
    QSizeF view;
    if (values.size() == 4) {
        Unit ignored;
        view = QSizeF(rendererLength(values[2], ignored), rendererLength(values[3], ignored));
    } else if (width != 0 && height != 0) {
        view = unit == Unit::Pt ? QSizeF(inPixels(width, unit), inPixels(height, unit)) : QSizeF(width, height);
    }
    const bool noView = view.width() == 0 && view.height() == 0;
    if (size.isEmpty())
        return noView ? QSize() : view.toSize();
    if (widthPercent || heightPercent) {
        if (noView)
            return {};
        return QSize(widthPercent ? qRound(0.01 * size.width() * view.width()) : size.width(),
                     heightPercent ? qRound(0.01 * size.height() * view.height()) : size.height());
    }
    return size;
}

// The declared size of the drawing whose (unpacked) start is `start`.
QSize sizeOfStart(const QByteArray &start)
{
    // A root of thousands of attributes would cost the reader minutes, as anywhere in a drawing.
    if (const std::optional<QByteArray> encoding = otherEncoding(start)) {
        QStringDecoder decode(encoding->constData());
        if (!decode.isValid())
            throw ImgError(QStringLiteral("cannot read the drawing: unknown encoding ") + QString::fromLatin1(*encoding));
        const QString text = decode(start);
        checkTags(std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size())), maxElements);
    } else {
        checkTags(std::string_view(start.constData(), size_t(start.size())), maxElements);
    }
    QXmlStreamReader in(start);
    in.setNamespaceProcessing(false);
    while (!in.atEnd()) {
        if (in.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (in.name() != QLatin1String("svg"))
            throw ImgError(QStringLiteral("cannot read the drawing: its root is not <svg>"));
        return rootSize(in.attributes());
    }
    if (in.hasError() && in.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        throw ImgError(QStringLiteral("cannot read the drawing: ") + in.errorString());
    throw ImgError(QStringLiteral("cannot read the drawing: no <svg> start tag within its first %1 MB").arg(maxHeadBytes >> 20));
}

} // namespace

QSize declaredSize(const QByteArray &head)
{
    QBuffer buffer;
    buffer.setData(head);
    buffer.open(QIODevice::ReadOnly);
    const QSize size = sizeOfStart(headOf(buffer, maxHeadBytes));
    return size.isEmpty() ? QSize(1024, 1024) : size;
}

QSize declaredSize(const QString &path)
{
    if (!QFileInfo::exists(path))
        throw ImgError(QStringLiteral("%1: no such file").arg(path));
    const std::unique_ptr<QFile> f = imgInputFile(path);
    const QSize size = sizeOfStart(headOf(*f, maxHeadBytes));
    if (!size.isEmpty())
        return size;
    // A root that declares no size is measured by what it draws, as the renderer does; that
    // costs a full read, so only for a small plain drawing.
    constexpr qint64 smallDrawing = 1 << 20;
    if (f->size() <= smallDrawing && f->seek(0) && !f->peek(2).startsWith("\x1f\x8b")) {
        f->close();
        return drawing::size(load(path));
    }
    return QSize(1024, 1024);
}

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
    // Read through the shared opener: a FIFO or a device is refused, never waited on.
    const std::unique_ptr<QFile> f = imgInputFile(path);
    // Its cleaned form would be about as large, which is more than a drawing may come to; one
    // that grows while it is read is cut short and refused the same way.
    const QString tooLarge = QStringLiteral("%1: the drawing is too large: more than %2 MB").arg(path).arg(maxWrittenBytes >> 20);
    if (f->size() > maxWrittenBytes)
        throw ImgError(tooLarge);
    const QByteArray svg = f->read(maxWrittenBytes + 1);
    if (svg.size() > maxWrittenBytes)
        throw ImgError(tooLarge);
    return withoutExternalReferences(svg);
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
