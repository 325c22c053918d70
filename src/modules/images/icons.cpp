// The image library's header comes first: glib's `signals` must not meet Qt's keyword.
#include "modules/images/vipsPath.h"
#include "modules/images/imageVips.h"

#include "modules/images/icons.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/images/imageIO.h"
#include "modules/core/output.h"
#include "modules/images/images.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace icons {

namespace {

// Builds ICO and ICNS files from PNG data and codes existing ones again in a smaller form.
// image2icon brings one picture to 8-bit RGBA, makes a rendition per requested size and hands PNG
// data to icoFile or icnsFile, which lay out the container. compressIco and compressIcns walk an
// existing container, code its pictures again and pass the entries to the same two builders. The
// compress functions throw on trouble, while image2icon logs the exception and returns false. ICO
// numbers are little-endian and ICNS numbers big-endian, hence the separate helpers.
void putLe16(QByteArray &b, quint16 v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}
void putLe32(QByteArray &b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}
void putBe32(QByteArray &b, quint32 v)
{
    for (int i = 3; i >= 0; --i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Writes a 6-byte header, one 16-byte directory record per entry, then the PNG data. The second
// loop must keep the order of the first, since the offsets were worked out from it.
QByteArray icoFile(const QList<QPair<QSize, QByteArray>> &entries)
{
    QByteArray out;
    putLe16(out, 0);   // reserved
    putLe16(out, 1);   // icon
    putLe16(out, quint16(entries.size()));
    // The first picture starts right behind the directory. With two entries of 100 and 200 bytes
    // that is 6 + 32 = 38, and the second picture starts at 138.
    quint32 offset = 6 + 16 * quint32(entries.size());
    for (const auto &[size, png] : entries) {
        // A side has one byte here, so a side above 256 would be recorded as 256 too; callers have
        // to drop or refuse such entries beforehand.
        out.append(char(size.width() >= 256 ? 0 : size.width()));   // 0 stands for 256
        out.append(char(size.height() >= 256 ? 0 : size.height()));
        out.append(char(0));   // no palette
        out.append(char(0));
        putLe16(out, 1);       // planes
        putLe16(out, 32);      // bits per pixel
        putLe32(out, quint32(png.size()));
        putLe32(out, offset);
        offset += quint32(png.size());
    }
    for (const auto &entry : entries)
        out.append(entry.second);
    return out;
}

// Table and picture data grow in the same loop, so both list the entries in one order with equal
// lengths. Each type must be four bytes long, as it is appended unchecked.
QByteArray icnsFile(const QList<QPair<QByteArray, QByteArray>> &entries)
{
    QByteArray toc("TOC ");
    putBe32(toc, 8 + 8 * quint32(entries.size()));
    QByteArray body;
    for (const auto &[type, png] : entries) {
        toc.append(type);
        putBe32(toc, 8 + quint32(png.size()));
        body.append(type);
        putBe32(body, 8 + quint32(png.size()));
        body.append(png);
    }
    QByteArray out("icns");
    // Each length counts its own 8-byte head. One entry with 100 bytes of data gives a table of
    // 16, a body of 108 and a file length of 8 + 16 + 108 = 132.
    putBe32(out, 8 + quint32(toc.size()) + quint32(body.size()));
    return out + toc + body;
}

// Edges 256 and 512 each stand under two type codes, so image2icon stores those pictures twice.
const QList<QPair<QByteArray, int>> &icnsTypes()
{
    static const QList<QPair<QByteArray, int>> types = {
        {"ic07", 128}, {"ic08", 256}, {"ic09", 512}, {"ic10", 1024},
        {"ic11", 32},  {"ic12", 64},  {"ic13", 256}, {"ic14", 512},
    };
    return types;
}

namespace {

// Goes from the last byte to the first, so the highest ends up on top: the bytes 00 01 give 256.
// The range is not checked here; callers compare sizes first.
quint32 le(const QByteArray &b, qsizetype at, int bytes)
{
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

quint32 be32(const QByteArray &b, qsizetype at)
{
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8)
        | quint8(b[at + 3]);
}

bool isPng(const QByteArray &data) { return data.startsWith("\x89PNG\r\n\x1A\n"); }

// A PNG entry decoded and coded again, the same size and kind of pixels, with the best compression.
QByteArray smallerPng(const QByteArray &png, QSize *size = nullptr)
{
    try {
        vips::VImage image = vips::VImage::new_from_buffer(png.constData(), size_t(png.size()), "",
                                                           vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
        // Loading has read the header alone, and the pixels are decoded by write_to_buffer.
        // Checking in between refuses a huge picture before memory is spent on it.
        if (qint64(image.width()) * image.height() > IMG_MAX_PIXELS)
            throw ImgError(QStringLiteral("an entry of %1 x %2 pixels is too large").arg(image.width()).arg(image.height()));
        void *buf = nullptr;
        size_t len = 0;
        image.write_to_buffer(".png", &buf, &len, vips::VImage::option()->set("compression", 9)->set("strip", true));
        // GLib allocated the buffer, so g_free has to release it, even if building the QByteArray
        // throws.
        std::unique_ptr<void, void (*)(void *)> hold(buf, g_free);
        if (size)
            *size = QSize(image.width(), image.height());
        return QByteArray(static_cast<const char *>(buf), qsizetype(len));
    } catch (const vips::VError &e) {
        throw ImgError(imgErrorText(e));
    }
}

QByteArray pngOfQt(const QImage &image)
{
    const ImgImage img = imgFromQImage(image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_RGBA8888
                                                                                      : QImage::Format_RGB888));
    return smallerPng(imgEncode(img, ImgFormat::PNG));
}

} // namespace

QByteArray compressIco(const QByteArray &ico)
{
    initImageLibrary();
    if (ico.size() < 6 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1)
        throw ImgError(QStringLiteral("not an icon file"));
    const int count = int(le(ico, 4, 2));
    // A count of 3 needs at least 6 + 48 = 54 bytes. Past this test the directory reads in the
    // loop stay inside the array.
    if (count == 0 || ico.size() < 6 + 16 * qsizetype(count))
        throw ImgError(QStringLiteral("the icon's directory is cut short"));
    QList<QPair<QSize, QByteArray>> entries;
    for (int i = 0; i < count; ++i) {
        const qsizetype at = 6 + 16 * qsizetype(i);
        const quint32 length = le(ico, at + 8, 4), offset = le(ico, at + 12, 4);
        // The sum is formed in 64 bits: as 32-bit values, 0xFFFFFFF0 + 0x20 would wrap round to 16
        // and pass.
        if (qint64(offset) + length > ico.size() || length == 0)
            throw ImgError(QStringLiteral("entry %1 of the icon lies outside the file").arg(i + 1));
        const QByteArray data = ico.mid(offset, length);
        if (isPng(data)) {
            QSize size;
            const QByteArray png = smallerPng(data, &size);
            // The size comes from the PNG itself, not from the old directory, whose bytes may say
            // something else.
            if (size.width() > 256 || size.height() > 256)
                throw ImgError(QStringLiteral("entry %1 of the icon is larger than 256 pixels").arg(i + 1));
            entries << qMakePair(size, png);
            continue;
        }
        // A bitmap entry: Qt's reader takes the entries in directory order.
        QBuffer buffer;
        buffer.setData(ico);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "ico");
        // The reader was given the whole file rather than `data`, because it finds entry i through
        // the directory.
        if (!reader.jumpToImage(i))
            throw ImgError(QStringLiteral("entry %1 of the icon cannot be read").arg(i + 1));
        const QImage image = reader.read();
        if (image.isNull())
            throw ImgError(QStringLiteral("entry %1 of the icon: %2").arg(i + 1).arg(reader.errorString()));
        entries << qMakePair(image.size(), pngOfQt(image));
    }
    return icoFile(entries);
}

QByteArray compressIcns(const QByteArray &icns)
{
    initImageLibrary();
    if (icns.size() < 8 || !icns.startsWith("icns"))
        throw ImgError(QStringLiteral("not an icns file"));
    // Bytes behind the declared end are ignored, and a declared length beyond the real end is cut
    // to it.
    const qint64 total = std::min<qint64>(be32(icns, 4), icns.size());
    QList<QPair<QByteArray, QByteArray>> entries;
    for (qint64 at = 8; at < total;) {
        if (at + 8 > total)
            throw ImgError(QStringLiteral("the icns file is cut short"));
        const QByteArray type = icns.mid(at, 4);
        const quint32 length = be32(icns, at + 4);
        // The length includes the entry's 8-byte head. A length of 0 would also keep the loop on
        // the same spot for ever.
        if (length < 8 || at + length > total)
            throw ImgError(QStringLiteral("the %1 entry of the icns file is cut short").arg(QString::fromLatin1(type)));
        const QByteArray data = icns.mid(at + 8, length - 8);
        // The table of contents is written anew.
        if (type != "TOC ")
            entries << qMakePair(type, isPng(data) ? smallerPng(data) : data);
        at += length;
    }
    if (entries.isEmpty())
        throw ImgError(QStringLiteral("the icns file holds no picture"));
    return icnsFile(entries);
}

}  // namespace icons

namespace {

[[noreturn]] void fail(const QString &text) { throw std::runtime_error(text.toStdString()); }

QList<QSize> sizesOf(const QVariant &value)
{
    QList<QSize> out;
    for (const QVariant &v : value.toList()) {
        if (v.canConvert<QSize>() && v.userType() == QMetaType::QSize)
            out << v.toSize();
        else if (v.toList().size() == 2)
            out << QSize(v.toList()[0].toInt(), v.toList()[1].toInt());
        else
            fail(QStringLiteral("a size is not a pair of numbers"));
    }
    return out;
}

// The picture as 8-bit sRGB with alpha (opaque where the source has no transparency).
vips::VImage toRgba(vips::VImage image)
{
    // 65535 / 257 is exactly 255, so white stays white; a cast without the division would clip
    // every value above 255.
    if (image.format() == VIPS_FORMAT_USHORT
        && (image.interpretation() == VIPS_INTERPRETATION_RGB16 || image.interpretation() == VIPS_INTERPRETATION_GREY16))
        image = (image / 257).cast(VIPS_FORMAT_UCHAR);
    const bool alpha = image.has_alpha();
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.bands() != (alpha ? 4 : 3))
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.format() != VIPS_FORMAT_UCHAR)
        image = image.cast(VIPS_FORMAT_UCHAR);
    // rendition premultiplies by the last band, so an alpha band has to exist.
    if (!image.has_alpha())
        image = image.bandjoin_const({255});
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Exactly `size`, stretched, resampled with Lanczos on premultiplied colours so that
// see-through pixels do not bleed into their neighbours.
vips::VImage rendition(const vips::VImage &rgba, const QSize &size)
{
    if (size.width() < 1 || size.height() < 1)
        fail(QStringLiteral("size %1x%2 is not valid").arg(size.width()).arg(size.height()));
    vips::VImage out = rgba.premultiply().resize(
        double(size.width()) / rgba.width(),
        vips::VImage::option()->set("vscale", double(size.height()) / rgba.height())->set("kernel", VIPS_KERNEL_LANCZOS3));
    out = out.unpremultiply().cast(VIPS_FORMAT_UCHAR);
    // Scaled sizes are rounded and can be a pixel off. embed cuts the surplus or repeats the edge,
    // so the result has the size that is recorded for it.
    if (out.width() != size.width() || out.height() != size.height())
        out = out.embed(0, 0, size.width(), size.height(), vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    return out.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

QByteArray pngOf(const vips::VImage &image, int dpi)
{
    // The library counts pixels per millimetre: 72 dpi becomes 72 / 25.4, about 2.83.
    const double perMm = dpi / 25.4;
    vips::VImage withRes = image.copy(vips::VImage::option()->set("xres", perMm)->set("yres", perMm));
    void *buf = nullptr;
    size_t len = 0;
    withRes.write_to_buffer(".png", &buf, &len, vips::VImage::option()->set("strip", true));
    std::unique_ptr<void, void (*)(void *)> hold(buf, g_free);
    return QByteArray(static_cast<const char *>(buf), qsizetype(len));
}

int dpiOf(const QVariantMap &option)
{
    // The default covers a missing key only: an empty text fails below, and so does "72.5".
    const QString text = option.value(QStringLiteral("dpi"), QStringLiteral("72")).toString().trimmed();
    bool ok = false;
    const int dpi = text.toInt(&ok);
    if (!ok || dpi < 1)
        fail(QStringLiteral("invalid DPI value: '%1'").arg(text));
    return dpi;
}

}  // namespace

QString iconOptionText(const QVariantMap &option)
{
    QStringList sizes;
    for (const QSize &s : sizesOf(option.value(QStringLiteral("sizes"))))
        sizes << QStringLiteral("(%1, %2)").arg(s.width()).arg(s.height());
    return QStringLiteral("{'sizes': [%1], 'dpi': %2, 'outExt': %3}")
        .arg(sizes.join(QStringLiteral(", ")), pyRepr(option.value(QStringLiteral("dpi"))),
             pyRepr(option.value(QStringLiteral("outExt"))));
}

bool image2icon(const QString &inPath, const QString &outPath, const QVariantMap &option)
{
    initImageLibrary();
    try {
        logInfo(QStringLiteral("Start to convert image to icon: ") + inPath + QStringLiteral(", out path: ") + outPath
                + QStringLiteral(", option: ") + iconOptionText(option));
        const QString ext = option.value(QStringLiteral("outExt")).toString().toLower();
        const QList<QSize> sizes = sizesOf(option.value(QStringLiteral("sizes")));
        if (sizes.isEmpty())
            fail(QStringLiteral("no icon size given"));

        vips::VImage source;
        // copy_memory decodes the picture once; otherwise each rendition would run the pipeline
        // again from the file. Evaluation is lazy, so decoding errors surface here as well.
        try {
            // The first frame through the program's own readers (BMP through Qt).
            source = toRgba(imgVips(imgOpen(inPath, {.allFrames = false, .sequential = false}))).copy_memory();
        } catch (const vips::VError &e) {
            fail(imgErrorText(e));
        }
        // Renditions largest first, as the page asks for its sizes in ascending order.
        QList<QPair<QSize, vips::VImage>> renditions;
        // Prepending puts the last requested size in front, where the ICNS branch takes its
        // fallback source. It is the largest only when the caller lists the sizes in ascending
        // order.
        for (const QSize &s : sizes)
            renditions.prepend({s, rendition(source, s)});
        const int dpi = dpiOf(option);

        QByteArray data;
        if (ext == QLatin1String(".ico")) {
            QList<QPair<QSize, QByteArray>> entries;
            QList<int> done;
            // Reversing restores the order of the request and the stable sort keeps it among equal
            // widths, so of two fitting sizes with one width the first requested wins.
            QList<QPair<QSize, vips::VImage>> ascending(renditions.rbegin(), renditions.rend());
            std::stable_sort(ascending.begin(), ascending.end(),
                             [](const auto &a, const auto &b) { return a.first.width() < b.first.width(); });
            for (const auto &[size, image] : ascending) {
                // An ICO entry describes square pictures of at most 256 pixels.
                if (size.width() > 256 || size.height() > 256 || done.contains(size.width()))
                    continue;
                done << size.width();
                // A size that is not square is stretched once more to its width: 32 x 48 is stored
                // as 32 x 32.
                entries << qMakePair(QSize(size.width(), size.width()), pngOf(size.width() == size.height() ? image : rendition(image, QSize(size.width(), size.width())), dpi));
            }
            if (entries.isEmpty())
                fail(QStringLiteral("no size of at most 256 pixels"));
            data = icons::icoFile(entries);
        } else if (ext == QLatin1String(".icns")) {
            QList<QPair<QByteArray, QByteArray>> entries;
            const vips::VImage &largest = renditions.first().second;
            for (const auto &[type, edge] : icons::icnsTypes()) {
                // Stays null when no rendition has exactly this edge, for example 1024 when 512
                // was the largest request; the fallback is then scaled to it, upwards if need be.
                const vips::VImage *own = nullptr;
                for (const auto &r : renditions)
                    if (r.first.width() == edge && r.first.height() == edge) {
                        own = &r.second;
                        break;
                    }
                entries << qMakePair(type, pngOf(own ? *own : rendition(largest, QSize(edge, edge)), dpi));
            }
            data = icons::icnsFile(entries);
        } else {
            // Nothing is written for another extension; the answer only tells whether a file
            // already stands at `outPath`.
            return QFileInfo::exists(outPath);
        }

        // All entries are encoded by now, so a failure above has not touched the output. A name
        // already taken makes this throw, which ends as false.
        imgWriteFile(outPath, data);
        return QFileInfo::exists(outPath);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Convert image to icon: ") + imgErrorText(e));
        return false;
    }
}
