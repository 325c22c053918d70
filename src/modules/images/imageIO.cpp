// The image library's header comes first: glib's `signals` must not meet Qt's keyword.
#include <vips/vips8>

#include "modules/images/imageIO.h"
#include "modules/images/imageVips.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "modules/core/fileOps.h"
#include "modules/core/output.h"
#include "modules/images/drawing.h"
#include "modules/images/images.h"

using vips::VImage;
using vips::VSource;
using vips::VTarget;

// Opens, changes and writes pictures through libvips, with Qt's readers and writers for BMP, ICO
// and ICNS and the drawing module for SVG. A file is recognised by its first bytes rather than its
// name and becomes an ImgImage, a shared handle on a lazily evaluated library image with its
// format, frame count and palette flag. An animation is one tall image of stacked frames, so frame
// count and page height have to stay in step. Changes return a handle and leave their input alone.
// Writing goes through OutputFile, whose name is published last, and library errors reach callers
// as ImgError.
struct ImgImage::Data {
    // Holds every loaded frame from top to bottom, so its height is the frame count times the
    // height of one frame.
    VImage image;
    ImgFormat format = ImgFormat::Unknown;
    // Must be at least 1, because height() divides by it; wrap sees to that.
    int frames = 1;
    bool palette = false;     // stored with a palette (PNG, GIF)
};

namespace {

QString vipsText(const std::exception &e) { return imgErrorText(e); }

// Chooses between the library's path and Qt's. A format added here also needs a case in loadVips
// and in saveVipsTarget, whose default branches throw.
bool isVipsFormat(ImgFormat f)
{
    switch (f) {
    case ImgFormat::JPEG: case ImgFormat::PNG: case ImgFormat::WEBP:
    case ImgFormat::GIF: case ImgFormat::TIFF: case ImgFormat::HEIF:
        return true;
    default:
        return false;
    }
}

// Formats whose loaders take the page count option `n`; the JPEG and PNG loaders do not have it.
bool animates(ImgFormat f) { return f == ImgFormat::GIF || f == ImgFormat::WEBP || f == ImgFormat::TIFF || f == ImgFormat::HEIF; }

ImgImage wrap(const VImage &v, ImgFormat format, int frames, bool palette)
{
    ImgImage out;
    out.d = std::make_shared<ImgImage::Data>();
    out.d->image = v;
    out.d->format = format;
    out.d->frames = std::max(1, frames);
    out.d->palette = palette;
    return out;
}

// Carries the source's format over to a changed picture. A negative `frames` keeps the count,
// while the palette flag is dropped unless the caller passes it on, since changed pixels need not
// fit a palette any more.
ImgImage derived(const ImgImage &from, const VImage &v, int frames = -1, bool palette = false)
{
    return wrap(v, from.format(), frames < 0 ? from.frames() : frames, palette);
}

// The common gate to the pixels: a handle without data ends as an ImgError here instead of a null
// dereference.
const VImage &vimg(const ImgImage &i)
{
    if (i.isNull())
        throw ImgError(QStringLiteral("no image"));
    return i.d->image;
}

// The product is formed in 64 bits, as 100000 x 100000 would overflow an int. For an animation
// imgOpen passes the stacked height, so the limit covers all frames together.
void checkPixels(qint64 width, qint64 height, qint64 maxPixels)
{
    if (width <= 0 || height <= 0)
        throw ImgError(QStringLiteral("the image has no pixels"));
    if (width * height > maxPixels)
        throw ImgError(QStringLiteral("the image of %1 x %2 pixels is larger than the %3 pixels allowed")
                           .arg(width).arg(height).arg(maxPixels));
}

// Reads the header only; pixels are decoded when something asks for them. With sequential access
// the rows come once, from top to bottom, so a caller that goes over the picture several times has
// to open it with random access.
VImage loadVips(const QString &path, ImgFormat format, const ImgOpenOptions &o)
{
    VSource source = imgSource(path);
    vips::VOption *opt = VImage::option()
                             ->set("access", o.sequential ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM)
                             ->set("fail_on", VIPS_FAIL_ON_ERROR);
    // -1 asks for all pages; without the option the loaders take the first one alone.
    if (o.allFrames && animates(format))
        opt->set("n", -1);
    switch (format) {
    case ImgFormat::JPEG: return VImage::jpegload_source(source, opt);
    case ImgFormat::PNG: return VImage::pngload_source(source, opt);
    case ImgFormat::WEBP: return VImage::webpload_source(source, opt);
    case ImgFormat::GIF: return VImage::gifload_source(source, opt);
    case ImgFormat::TIFF: return VImage::tiffload_source(source, opt);
    case ImgFormat::HEIF: return VImage::heifload_source(source, opt);
    default: break;
    }
    throw ImgError(QStringLiteral("no reader for this format"));
}

// A drawing rendered once at its own size and handed to the library without a copy: the
// library's picture keeps the rendered buffer alive and frees it when it goes.
VImage fromDrawing(const QString &path, qint64 maxPixels)
{
    const QByteArray doc = drawing::load(path);
    QImage *rendered = new QImage(drawing::render(doc, drawing::size(doc), maxPixels));
    const int w = rendered->width(), h = rendered->height();
    // Nothing is copied: the library points into the pixels of `rendered`. 32-bit pixels leave no
    // padding at the row ends, so width, height and four bands describe the buffer exactly.
    VipsImage *raw = vips_image_new_from_memory(rendered->constBits(), size_t(rendered->sizeInBytes()), w, h, 4,
                                                VIPS_FORMAT_UCHAR);
    if (!raw) {
        delete rendered;
        throw vips::VError();
    }
    // From here on the QImage belongs to the library's picture. Only the failure branch above,
    // where no picture exists, deletes it by hand.
    g_signal_connect(raw, "postclose", G_CALLBACK(+[](VipsImage *, gpointer data) { delete static_cast<QImage *>(data); }),
                     rendered);
    // The wrapper takes over the reference held in `raw`, so no unref follows.
    VImage v(raw);
    // Premultiplied 0xAARRGGBB words: B G R A in memory on little-endian machines.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    v = VImage::bandjoin({v[2], v[1], v[0], v[3]});
#else
    v = VImage::bandjoin({v[1], v[2], v[3], v[0]});
#endif
    v = v.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // Dividing the alpha out again gives floating-point values, which the cast brings back to 8
    // bits.
    return v.unpremultiply().cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

QImage readQt(const QString &path, ImgFormat format, qint64 maxPixels)
{
    const std::unique_ptr<QFile> file = imgInputFile(path);
    QImageReader reader(file.get(), imgFormatName(format).toLower().toLatin1());
    // The limit is in megabytes at four bytes per pixel, plus one for the remainder: 100 million
    // pixels give 381 + 1 = 382. A tighter limit could make Qt refuse pictures that pass
    // checkPixels.
    reader.setAllocationLimit(int(std::min<qint64>(maxPixels * 4 / (1024 * 1024) + 1, 1 << 30)));
    // Containers: the largest entry (an icon's 256-pixel image).
    const int count = std::max(1, reader.imageCount());
    QImage best;
    for (int i = 0; i < count; ++i) {
        // A fresh reader already stands at image 0, so jumping starts with the second.
        if (i > 0 && !reader.jumpToImage(i))
            break;
        const QSize s = reader.size();
        // The declared size is checked before the entry is decoded. An oversized entry ends the
        // whole call, whereas one that merely fails to decode is passed over below.
        if (s.isValid())
            checkPixels(s.width(), s.height(), maxPixels);
        QImage img = reader.read();
        if (img.isNull())
            continue;
        // Strictly larger, so among entries of equal area the earliest stays.
        if (best.isNull() || qint64(img.width()) * img.height() > qint64(best.width()) * best.height())
            best = img;
    }
    if (best.isNull())
        throw ImgError(reader.errorString());
    return best;
}

VImage fromQt(const QImage &q)
{
    if (q.isNull())
        throw ImgError(QStringLiteral("empty picture"));
    QImage img;
    int bands;
    if (q.hasAlphaChannel()) {
        img = q.convertToFormat(QImage::Format_RGBA8888);
        bands = 4;
    } else if (q.isGrayscale()) {
        img = q.convertToFormat(QImage::Format_Grayscale8);
        bands = 1;
    } else {
        img = q.convertToFormat(QImage::Format_RGB888);
        bands = 3;
    }
    const int w = img.width(), h = img.height();
    // QImage pads its rows to a multiple of four bytes, while the library expects them back to
    // back. Five RGB pixels make 15 bytes but take 16 in the QImage, so rows are copied one by
    // one.
    const size_t row = size_t(w) * bands;
    QByteArray buf(qsizetype(row * h), Qt::Uninitialized);
    for (int y = 0; y < h; ++y)
        std::memcpy(buf.data() + row * y, img.constScanLine(y), row);
    // `buf` ends with this function, so the library has to make its own copy.
    VipsImage *raw = vips_image_new_from_memory_copy(buf.constData(), size_t(buf.size()), w, h, bands, VIPS_FORMAT_UCHAR);
    if (!raw)
        throw vips::VError();
    VImage v(raw);
    return v.copy(VImage::option()->set("interpretation", bands < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
}

// 8-bit sRGB or grey, alpha kept.
VImage to8bit(VImage v)
{
    // CMYK and Lab numbers are not RGB values: they need a real conversion, since the cast below
    // would keep the numbers and change the colours.
    if (v.interpretation() == VIPS_INTERPRETATION_CMYK || v.interpretation() == VIPS_INTERPRETATION_LAB
        || v.interpretation() == VIPS_INTERPRETATION_LABS)
        v = v.colourspace(VIPS_INTERPRETATION_sRGB);
    // Dividing by 257 maps 0 to 0 and 65535 to 255. A cast alone would clip everything above 255.
    if (v.format() == VIPS_FORMAT_USHORT)
        v = (v / 257).cast(VIPS_FORMAT_UCHAR);
    else if (v.format() != VIPS_FORMAT_UCHAR)
        v = v.cast(VIPS_FORMAT_UCHAR);
    // The 16-bit kinds would make the writers store 16 bits again.
    if (v.interpretation() == VIPS_INTERPRETATION_RGB16)
        v = v.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    else if (v.interpretation() == VIPS_INTERPRETATION_GREY16)
        v = v.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    return v;
}

VImage firstFrame(const ImgImage &i)
{
    // Frames lie one below another, so the first is the top image.height() rows: of a 100 x 300
    // stack of three frames, the upper 100 x 100.
    VImage v = vimg(i);
    if (i.frames() > 1)
        v = v.crop(0, 0, v.width(), i.height());
    return v;
}

vips::VOption *saveOptions(const ImgSaveOptions &o)
{
    return VImage::option()->set("strip", !o.keepMetadata);
}

void saveVipsTarget(const VImage &v, VTarget &target, ImgFormat format, const ImgSaveOptions &o, bool palette)
{
    // The save call that receives `opt` also deletes it. The default branch makes no such call and
    // so has to delete it itself.
    vips::VOption *opt = saveOptions(o);
    switch (format) {
    case ImgFormat::JPEG:
        // A quality of 0 or below sets nothing and leaves the library's default in force; WebP and
        // HEIF do the same.
        if (o.quality > 0)
            opt->set("Q", o.quality);
        if (o.optimize)
            opt->set("optimize_coding", true);
        v.jpegsave_target(target, opt);
        return;
    case ImgFormat::PNG:
        if (o.optimize)
            opt->set("compression", 9);
        // Either the caller asks for a palette or the picture still carries the flag from the file
        // it was read from.
        if (o.palette || palette) {
            // A palette holds 8-bit colours: a 16-bit picture is reduced first.
            opt->set("palette", true);
            to8bit(v).pngsave_target(target, opt);
            return;
        }
        v.pngsave_target(target, opt);
        return;
    case ImgFormat::WEBP:
        if (o.quality > 0)
            opt->set("Q", o.quality);
        // Unlike quality, 0 is a real setting here, so only a negative effort means the library's
        // default.
        if (o.effort >= 0)
            opt->set("effort", o.effort);
        v.webpsave_target(target, opt);
        return;
    case ImgFormat::GIF:
        v.gifsave_target(target, opt);
        return;
    case ImgFormat::TIFF:
        v.tiffsave_target(target, opt);
        return;
    case ImgFormat::HEIF:
        if (o.quality > 0)
            opt->set("Q", o.quality);
        // imgSniffBytes counts AVIF files as HEIF too, so a picture read from one is written with
        // HEVC when saved in this format.
        opt->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC);
        v.heifsave_target(target, opt);
        return;
    default:
        delete opt;
        throw ImgError(QStringLiteral("no writer for this format"));
    }
}

QByteArray qtBytes(const ImgImage &image, ImgFormat format)
{
    // The conversion also reduces the picture to its first frame and to 8 bits.
    const QImage q = imgToQImage(image);
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, imgFormatName(format).toLower().toLatin1());
    if (!writer.write(q))
        throw ImgError(writer.errorString());
    return buf.data();
}

// The animation's frames are written as frames only where the format has them.
VImage forFormat(const ImgImage &image, ImgFormat format)
{
    // TIFF and HEIF files can be opened with all their pages but are saved with the first alone.
    // Without the crop the whole stack would be written as one tall picture.
    if (image.frames() > 1 && !(format == ImgFormat::GIF || format == ImgFormat::WEBP))
        return firstFrame(image);
    return vimg(image);
}

} // namespace

// ---- errors ---------------------------------------------------------------------------------

QString imgErrorText(const QString &text)
{
    // The library's error buffer gathers a line per failed step and may repeat itself: the lines
    // "a", "b", "a" become "a; b".
    QStringList lines;
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
        const QString l = line.trimmed();
        if (!l.isEmpty() && !lines.contains(l))
            lines << l;
    }
    return lines.join(QStringLiteral("; "));
}

QString imgErrorText(const std::exception &e)
{
    // Only the library's own errors leave text in its buffer (and it is started then).
    if (dynamic_cast<const vips::VError *>(&e))
        vips_error_clear();
    // The exception took its own copy of the text when it was made, so what() still holds after
    // the clearing. Without the clearing, this text would turn up again in the next error.
    return imgErrorText(QString::fromUtf8(e.what()));
}

// ---- formats -------------------------------------------------------------------------------

QString imgFormatName(ImgFormat f)
{
    // Lower-cased, these names are also the format keys given to Qt's readers and writers, so
    // their spelling matters beyond display.
    switch (f) {
    case ImgFormat::JPEG: return QStringLiteral("JPEG");
    case ImgFormat::PNG: return QStringLiteral("PNG");
    case ImgFormat::WEBP: return QStringLiteral("WEBP");
    case ImgFormat::GIF: return QStringLiteral("GIF");
    case ImgFormat::TIFF: return QStringLiteral("TIFF");
    case ImgFormat::HEIF: return QStringLiteral("HEIF");
    case ImgFormat::BMP: return QStringLiteral("BMP");
    case ImgFormat::ICO: return QStringLiteral("ICO");
    case ImgFormat::ICNS: return QStringLiteral("ICNS");
    case ImgFormat::SVG: return QStringLiteral("SVG");
    case ImgFormat::Unknown: break;
    }
    return {};
}

ImgFormat imgFormatFromName(const QString &name)
{
    const QString n = name.trimmed().toUpper();
    if (n == QLatin1String("JPG"))
        return ImgFormat::JPEG;
    if (n == QLatin1String("TIF"))
        return ImgFormat::TIFF;
    if (n == QLatin1String("HEIC"))
        return ImgFormat::HEIF;
    for (ImgFormat f : {ImgFormat::JPEG, ImgFormat::PNG, ImgFormat::WEBP, ImgFormat::GIF, ImgFormat::TIFF,
                        ImgFormat::HEIF, ImgFormat::BMP, ImgFormat::ICO, ImgFormat::ICNS, ImgFormat::SVG})
        if (imgFormatName(f) == n)
            return f;
    return ImgFormat::Unknown;
}

ImgFormat imgFormatForSuffix(const QString &suffix)
{
    QString s = suffix.trimmed().toLower();
    if (s.startsWith(QLatin1Char('.')))
        s = s.mid(1);
    if (s == QLatin1String("jpeg") || s == QLatin1String("jpe"))
        return ImgFormat::JPEG;
    if (s == QLatin1String("heif") || s == QLatin1String("hif"))
        return ImgFormat::HEIF;
    if (s == QLatin1String("tiff"))
        return ImgFormat::TIFF;
    // jpg, tif and heic have their aliases in imgFormatFromName; only the remaining spellings are
    // mapped above.
    return imgFormatFromName(s);
}

ImgFormat imgSniffBytes(const QByteArray &h)
{
    // mid() near or past the end returns fewer bytes, so a head that is too short does not match.
    auto at = [&](int pos, const char *magic) { return h.mid(pos, qsizetype(std::strlen(magic))) == magic; };
    if (h.startsWith("\xFF\xD8\xFF"))
        return ImgFormat::JPEG;
    if (h.startsWith("\x89PNG\r\n\x1A\n"))
        return ImgFormat::PNG;
    if (h.startsWith("GIF87a") || h.startsWith("GIF89a"))
        return ImgFormat::GIF;
    if (at(0, "RIFF") && at(8, "WEBP"))
        return ImgFormat::WEBP;
    // These marks contain a zero byte, at which a plain literal would end, so their length is
    // given.
    if (h.startsWith(QByteArray("II*\0", 4)) || h.startsWith(QByteArray("MM\0*", 4)))
        return ImgFormat::TIFF;
    if (at(4, "ftyp")) {
        // MP4 videos start with the same "ftyp" box, so the brand is what tells a picture. Only
        // the major brand is looked at, not the list of compatible ones behind it.
        const QByteArray brand = h.mid(8, 4);
        static const QList<QByteArray> heif = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                               "hevm", "hevs", "mif1", "msf1", "avif"};
        if (heif.contains(brand))
            return ImgFormat::HEIF;
    }
    // Any text may start with these two letters; 14 bytes is the length of a BMP file header.
    if (h.startsWith("BM") && h.size() >= 14)
        return ImgFormat::BMP;
    if (h.startsWith(QByteArray("\0\0\1\0", 4)))
        return ImgFormat::ICO;
    if (h.startsWith("icns"))
        return ImgFormat::ICNS;
    // A drawing: XML text whose root is <svg>.
    QByteArray text = h;
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.mid(3);
    text = text.trimmed();
    // "<svg" may stand anywhere in the bytes given. From imgSniffFormat these are the first 4096,
    // so a drawing whose root comes later is not recognised.
    if ((text.startsWith("<?xml") || text.startsWith("<svg") || text.startsWith("<!--") || text.startsWith("<!DOCTYPE"))
        && text.contains("<svg"))
        return ImgFormat::SVG;
    return ImgFormat::Unknown;
}

ImgFormat imgSniffFormat(const QString &path)
{
    try {
        // An unreadable file gives Unknown just as a foreign one does. imgOpen and
        // imgCheckDeclaredSize therefore call imgInputFile again on Unknown, to have the reason
        // thrown.
        return imgSniffBytes(imgInputFile(path)->read(4096));
    } catch (const ImgError &) {
        return ImgFormat::Unknown;
    }
}

namespace {

// "<path> is not a regular file", or the system's reason after the name, as Qt's files say it.
[[noreturn]] void refuseInput(const QString &path, int err)
{
    if (err == NotRegularFile)
        throw ImgError(notRegularFileText(path));
    throw ImgError(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err)));
}

}  // namespace

std::unique_ptr<QFile> imgInputFile(const QString &path)
{
    // The program's own pictures, built into it (":/..."), are no user's file.
    if (path.startsWith(QLatin1Char(':'))) {
        auto resource = std::make_unique<QFile>(path);
        if (!resource->open(QIODevice::ReadOnly))
            throw ImgError(path + QStringLiteral(": ") + resource->errorString());
        return resource;
    }
    int err = 0;
    const int fd = openRegularFile(path, &err);
    if (fd < 0)
        refuseInput(path, err);
    auto file = std::make_unique<QFile>();
    // After a successful open the QFile owns the descriptor and closes it; only when the open
    // fails does it have to be closed here.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw ImgError(path + QStringLiteral(": ") + file->errorString());
    }
    return file;
}

VSource imgSource(const QString &path)
{
    int err = 0;
    const int fd = openRegularFile(path, &err);
    if (fd < 0)
        refuseInput(path, err);
    // The library keeps a duplicate of the descriptor for as long as it reads.
    try {
        // Because of that duplicate, `fd` is closed on both ways out; left open, it would cost one
        // descriptor per picture.
        VSource source = VSource::new_from_descriptor(fd);
        ::close(fd);
        return source;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

ImgFormat imgCoverFormat(const QString &path)
{
    int error = 0;
    const int fd = openRegularFile(path, &error);
    if (fd < 0)
        throw ImgError(openErrorText(error, path));
    QFile f;
    QByteArray head;
    // When the open fails, `head` stays empty and sniffs as Unknown, so the file is refused below
    // like any other unsuitable one.
    if (f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        head = f.read(4096);
    else
        ::close(fd);
    const ImgFormat format = imgSniffBytes(head);
    if (format != ImgFormat::JPEG && format != ImgFormat::PNG && format != ImgFormat::WEBP)
        throw ImgError(path + QStringLiteral(" is not a JPEG, PNG or WebP picture"));
    return format;
}

// ---- the picture -----------------------------------------------------------------------------

ImgImage::ImgImage() = default;
ImgImage::~ImgImage() = default;
ImgImage::ImgImage(const ImgImage &) = default;
ImgImage &ImgImage::operator=(const ImgImage &) = default;

bool ImgImage::isNull() const { return !d; }
int ImgImage::width() const { return d ? d->image.width() : 0; }
// The height of one frame, not of the stack: three frames in 300 rows give 100.
int ImgImage::height() const { return d ? d->image.height() / d->frames : 0; }
int ImgImage::frames() const { return d ? d->frames : 0; }
int ImgImage::bands() const { return d ? d->image.bands() : 0; }
bool ImgImage::hasAlpha() const { return d && d->image.has_alpha(); }
ImgFormat ImgImage::format() const { return d ? d->format : ImgFormat::Unknown; }

QString ImgImage::mode() const
{
    if (!d)
        return {};
    const VImage &v = d->image;
    QString m;
    // CMYK has to be tested first, because its four bands would otherwise be named RGBA.
    if (v.interpretation() == VIPS_INTERPRETATION_CMYK)
        m = QStringLiteral("CMYK");
    else if (d->palette)
        m = QStringLiteral("P");
    else
        switch (v.bands()) {
        case 1: m = QStringLiteral("L"); break;
        case 2: m = QStringLiteral("LA"); break;
        case 3: m = QStringLiteral("RGB"); break;
        default: m = QStringLiteral("RGBA"); break;
        }
    if (v.format() == VIPS_FORMAT_USHORT)
        m += QStringLiteral(";16");
    return m;
}

int ImgImage::orientation() const
{
    // Many pictures have no such tag, and asking for a missing field would throw. 1 stands for
    // upright.
    if (!d || !d->image.get_typeof(VIPS_META_ORIENTATION))
        return 1;
    return d->image.get_int(VIPS_META_ORIENTATION);
}

QByteArray ImgImage::iccProfile() const
{
    if (!d || !d->image.get_typeof(VIPS_META_ICC_NAME))
        return {};
    size_t len = 0;
    const void *data = d->image.get_blob(VIPS_META_ICC_NAME, &len);
    return QByteArray(static_cast<const char *>(data), qsizetype(len));
}

const VImage &imgVips(const ImgImage &image) { return vimg(image); }

// ---- opening ---------------------------------------------------------------------------------

ImgImage imgOpen(const QString &path, const ImgOpenOptions &o)
{
    initImageLibrary();
    const ImgFormat format = imgSniffFormat(path);
    if (!QFile::exists(path))
        throw ImgError(QStringLiteral("%1: no such file").arg(path));
    if (format == ImgFormat::Unknown) {
        // A file that cannot be read says why, rather than passing for a foreign format.
        imgInputFile(path);
        throw ImgError(QStringLiteral("%1: not a known image format").arg(path));
    }
    try {
        if (format == ImgFormat::SVG)
            return wrap(fromDrawing(path, o.maxPixels), format, 1, false);
        if (!isVipsFormat(format))
            return wrap(fromQt(readQt(path, format, o.maxPixels)), format, 1, false);
        VImage v = loadVips(path, format, o);
        // Only the header has been read so far, so an oversized picture is refused before it is
        // decoded.
        checkPixels(v.width(), v.height(), o.maxPixels);
        int frames = 1;
        if (o.allFrames && v.get_typeof(VIPS_META_PAGE_HEIGHT)) {
            const int ph = v.get_int(VIPS_META_PAGE_HEIGHT);
            // The page height counts only when it divides the stack evenly: 300 rows at 100 make
            // three frames, while 250 rows at 100 are treated as one picture.
            if (ph > 0 && ph < v.height() && v.height() % ph == 0)
                frames = v.height() / ph;
        }
        // The PNG loader leaves this field only on files stored with a palette; a GIF has one by
        // its nature.
        const bool palette = format == ImgFormat::GIF
            || (format == ImgFormat::PNG && v.get_typeof("palette-bit-depth"));
        return wrap(v, format, frames, palette);
    } catch (const vips::VError &e) {
        throw ImgError(vipsText(e));
    }
}

void imgCheckPixels(qint64 width, qint64 height, qint64 maxPixels) { checkPixels(width, height, maxPixels); }

void imgCheckDeclaredSize(const QString &path, qint64 maxPixels)
{
    initImageLibrary();
    const ImgFormat format = imgSniffFormat(path);
    if (format == ImgFormat::Unknown) {
        imgInputFile(path);
        throw ImgError(QStringLiteral("%1: not a known image format").arg(path));
    }
    if (format == ImgFormat::SVG) {
        const QSize size = drawing::declaredSize(path);
        checkPixels(size.width(), size.height(), maxPixels);
        return;
    }
    if (!isVipsFormat(format)) {
        const std::unique_ptr<QFile> file = imgInputFile(path);
        QImageReader reader(file.get(), imgFormatName(format).toLower().toLatin1());
        const int count = std::max(1, reader.imageCount());
        for (int i = 0; i < count; ++i) {
            if (i > 0 && !reader.jumpToImage(i))
                break;
            // Asks each entry for its size without reading pixels. An entry whose size the reader
            // cannot tell is left unjudged.
            if (const QSize s = reader.size(); s.isValid())
                checkPixels(s.width(), s.height(), maxPixels);
        }
        return;
    }
    try {
        // The library reads the header alone until pixels are asked for; every frame is stacked.
        const VImage v = loadVips(path, format, {true, true, maxPixels});
        checkPixels(v.width(), v.height(), maxPixels);
    } catch (const vips::VError &e) {
        throw ImgError(vipsText(e));
    }
}

ImgImage imgOpenResized(const QString &path, int width, int height, qint64 maxPixels)
{
    initImageLibrary();
    checkPixels(width, height, maxPixels);
    const ImgFormat format = imgSniffFormat(path);
    // These formats are decoded at full size and then scaled. The library's own can be shrunk
    // while they are decoded, which saves time and memory on large JPEG files.
    if (!isVipsFormat(format))
        return imgResize(imgOpen(path, {false, true, maxPixels}), width, height);
    try {
        // The header alone: refuses oversized inputs before anything is decoded.
        const ImgImage header = imgOpen(path, {false, true, maxPixels});
        VSource source = imgSource(path);
        // VIPS_SIZE_FORCE stretches to exactly width x height; without it the picture would be
        // fitted into that box with its proportions kept.
        VImage v = VImage::thumbnail_source(source, width,
                                            VImage::option()
                                                ->set("height", height)
                                                ->set("size", VIPS_SIZE_FORCE));
        if (v.width() != width || v.height() != height)
            v = v.resize(double(width) / v.width(), VImage::option()->set("vscale", double(height) / v.height()));
        return wrap(v, format, 1, false);
    } catch (const vips::VError &e) {
        throw ImgError(vipsText(e));
    }
}

ImgImage imgFromQImage(const QImage &image)
{
    initImageLibrary();
    try {
        // A QImage carries no file format, so the handle says Unknown and the caller names one
        // when encoding.
        return wrap(fromQt(image), ImgFormat::Unknown, 1, false);
    } catch (const vips::VError &e) {
        throw ImgError(vipsText(e));
    }
}

QImage imgToQImage(const ImgImage &image)
{
    try {
        VImage v = to8bit(firstFrame(image));
        QImage::Format fmt;
        if (v.bands() == 1) {
            fmt = QImage::Format_Grayscale8;
        } else if (v.bands() == 2) {
            // Grey with alpha is spread to RGBA, the grey band standing for all three colours.
            VImage grey = v.extract_band(0);
            v = VImage::bandjoin({grey, grey, grey, v.extract_band(1)});
            fmt = QImage::Format_RGBA8888;
        } else if (v.bands() == 3) {
            fmt = QImage::Format_RGB888;
        } else {
            // Bands beyond the fourth are dropped, as the QImage format chosen here has exactly
            // four bytes per pixel.
            v = v.extract_band(0, VImage::option()->set("n", 4));
            fmt = QImage::Format_RGBA8888;
        }
        size_t size = 0;
        void *mem = v.write_to_memory(&size);
        QImage out(v.width(), v.height(), fmt);
        // Source rows are packed while QImage's are padded, so the copy goes row by row, as in
        // fromQt.
        const size_t row = size_t(v.width()) * v.bands();
        for (int y = 0; y < v.height(); ++y)
            std::memcpy(out.scanLine(y), static_cast<const char *>(mem) + row * y, row);
        g_free(mem);
        return out;
    } catch (const vips::VError &e) {
        throw ImgError(vipsText(e));
    }
}

// ---- changes ---------------------------------------------------------------------------------

ImgImage imgToRGB(const ImgImage &image)
{
    try {
        VImage v = vimg(image);
        if (v.interpretation() == VIPS_INTERPRETATION_CMYK)
            v = v.colourspace(VIPS_INTERPRETATION_sRGB);
        if (v.bands() >= 3) {
            // Alpha is cut off, not blended, so the hidden colours of see-through pixels become
            // visible. Where a white ground is wanted, imgFlatten has to come first.
            v = v.extract_band(0, VImage::option()->set("n", 3));
        } else {
            const VImage grey = v.extract_band(0);
            v = VImage::bandjoin({grey, grey, grey});
        }
        v = v.copy(VImage::option()->set("interpretation",
                                         v.format() == VIPS_FORMAT_USHORT ? VIPS_INTERPRETATION_RGB16
                                                                          : VIPS_INTERPRETATION_sRGB));
        return derived(image, v);
    } catch (const vips::VError &e) {
        throw ImgError(vipsText(e));
    }
}

ImgImage imgFlatten(const ImgImage &image)
{
    try {
        VImage v = vimg(image);
        if (!v.has_alpha())
            return derived(image, v, -1, image.d->palette);
        const double white = v.format() == VIPS_FORMAT_USHORT ? 65535 : 255;
        // One background value per colour band, alpha not counted: an 8-bit RGBA picture gets
        // {255, 255, 255}.
        v = v.flatten(VImage::option()->set("background", std::vector<double>(size_t(v.bands() - 1), white)));
        return derived(image, v);
    } catch (const vips::VError &e) {
        throw ImgError(vipsText(e));
    }
}

ImgImage imgResize(const ImgImage &image, int width, int height)
{
    if (width <= 0 || height <= 0)
        throw ImgError(QStringLiteral("width and height must be above 0, not %1 x %2").arg(width).arg(height));
    // The limit applies to the whole result: ten frames of 1000 x 1000 count as 10 million pixels.
    checkPixels(width, qint64(height) * std::max(1, image.frames()), IMG_MAX_PIXELS);
    try {
        const VImage all = vimg(image);
        const int frameHeight = image.height();
        // Scales a single frame. Scaling the stack in one go would let the filter mix the last
        // rows of a frame with the first rows of the next.
        auto one = [&](const VImage &frame) {
            VImage r = frame.resize(double(width) / frame.width(),
                                    VImage::option()
                                        ->set("vscale", double(height) / frame.height())
                                        ->set("kernel", VIPS_KERNEL_LANCZOS3));
            // Rounding may leave one pixel over or short.
            if (r.width() != width || r.height() != height)
                r = r.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
            return r;
        };
        if (image.frames() <= 1)
            return derived(image, one(all), 1, false);
        std::vector<VImage> frames;
        for (int i = 0; i < image.frames(); ++i)
            frames.push_back(one(all.crop(0, i * frameHeight, all.width(), frameHeight)));
        VImage joined = VImage::arrayjoin(frames, VImage::option()->set("across", 1));
        // Metadata may be changed only on a picture nobody else shares, hence the copy. The new
        // page height is needed because writers split the stack by it.
        joined = joined.copy();
        joined.set(VIPS_META_PAGE_HEIGHT, height);
        return derived(image, joined, image.frames(), false);
    } catch (const vips::VError &e) {
        throw ImgError(vipsText(e));
    }
}

ImgImage imgAutoRotate(const ImgImage &image)
{
    try {
        // Also taken for a missing tag and for a null handle, since orientation() returns 1 for
        // both.
        if (image.orientation() == 1)
            return image;
        // Turning needs the whole picture in memory.
        VImage v = vimg(image).copy_memory().autorot();
        return derived(image, v, -1, image.d->palette);
    } catch (const vips::VError &e) {
        throw ImgError(vipsText(e));
    }
}

ImgImage imgStripMetadata(const ImgImage &image)
{
    try {
        // The copy has its own header over the same pixels, so removing fields does not reach the
        // picture passed in.
        VImage v = vimg(image).copy();
        gchar **fields = vips_image_get_fields(v.get_image());
        QList<QByteArray> names;
        for (gchar **f = fields; f && *f; ++f)
            names << QByteArray(*f);
        g_strfreev(fields);
        // Neither the ICC profile nor the page height matches a prefix here, so colours and the
        // division into frames survive.
        static const QList<QByteArray> prefixes = {"exif-", "xmp-", "iptc-", "png-comment", "gif-comment",
                                                   "jpeg-", "heif-", "tiff-", "orientation"};
        for (const QByteArray &n : names)
            for (const QByteArray &p : prefixes)
                if (n.startsWith(p)) {
                    v.remove(n.constData());
                    break;
                }
        return derived(image, v, -1, image.d->palette);
    } catch (const vips::VError &e) {
        throw ImgError(vipsText(e));
    }
}

// ---- writing ---------------------------------------------------------------------------------

namespace {

// The library writes a WebP file's EXIF chunk with the "Exif\0\0" start of a JPEG segment,
// which the format does not have there (checkers call it an improper EXIF header): the chunk
// is made to start with the TIFF header, as it should.
QByteArray properWebpExif(QByteArray webp)
{
    if (!webp.startsWith("RIFF") || webp.mid(8, 4) != "WEBP")
        return webp;
    auto le32 = [&](qsizetype at) {
        return quint32(quint8(webp[at])) | (quint32(quint8(webp[at + 1])) << 8) | (quint32(quint8(webp[at + 2])) << 16)
            | (quint32(quint8(webp[at + 3])) << 24);
    };
    auto put32 = [&](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            webp[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    static const QByteArray jpegStart("Exif\0\0", 6);
    // Chunks begin behind the 12-byte RIFF head. Each has a name, a length and data padded to an
    // even size: with length 101 the next one starts 8 + 101 + 1 bytes further on.
    for (qsizetype at = 12; at + 8 <= webp.size();) {
        const quint32 length = le32(at + 4);
        // A chunk that claims to reach past the end stops the walk, and the bytes are returned as
        // they came.
        if (at + 8 + qint64(length) > webp.size())
            break;
        if (webp.mid(at, 4) == "EXIF" && length >= 6 && webp.mid(at + 8, 6) == jpegStart) {
            // Six bytes fewer keep the chunk's padding to an even length as it was.
            webp.remove(at + 8, 6);
            put32(at + 4, length - 6);
            // The file's own length at position 4 has to shrink along with the chunk's, which goes
            // from, say, 100 to 94; otherwise the file would claim six bytes it no longer has.
            put32(4, le32(4) - 6);
            break;
        }
        at += 8 + length + (length & 1);
    }
    return webp;
}

} // namespace

QByteArray imgEncode(const ImgImage &image, ImgFormat format, const ImgSaveOptions &o)
{
    if (!isVipsFormat(format)) {
        if (format == ImgFormat::BMP || format == ImgFormat::ICO || format == ImgFormat::ICNS)
            return qtBytes(image, format);
        throw ImgError(QStringLiteral("no writer for this format"));
    }
    try {
        VTarget target = VTarget::new_to_memory();
        saveVipsTarget(forFormat(image, format), target, format, o, image.d->palette);
        VipsBlob *blob = nullptr;
        // Reading the property yields a reference of its own, so the bytes are copied into `out`
        // before that reference is given back.
        g_object_get(target.get_target(), "blob", &blob, nullptr);
        size_t len = 0;
        const void *data = blob ? vips_blob_get(blob, &len) : nullptr;
        QByteArray out(static_cast<const char *>(data), qsizetype(len));
        if (blob)
            vips_area_unref(VIPS_AREA(blob));
        return format == ImgFormat::WEBP ? properWebpExif(out) : out;
    } catch (const vips::VError &e) {
        throw ImgError(vipsText(e));
    }
}

namespace {

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The encoder's worker threads meet the saving thread through GLib's locks, which the thread
// sanitizer cannot see into; its builds are told of each hand-over.
#if defined(__SANITIZE_THREAD__)
void handOver(void *p) { __tsan_release(p); }
void takeOver(void *p) { __tsan_acquire(p); }
#else
void handOver(void *) {}
void takeOver(void *) {}
#endif

// The library's encoder writing straight into a descriptor the program owns, from its worker
// threads; the first failed write is kept, so the reason ("No space left on device") can be
// named. The sink belongs to the connection: it lives as long as the target does, whichever
// thread lets go of the target last.
struct DescriptorSink {
    int fd = -1;
    // Number of the first failed write, 0 as long as all went well; imgSave reads it once the
    // encoder has returned.
    int error = 0;
    static gint64 write(VipsTargetCustom *, const void *data, gint64 length, void *self)
    {
        auto *s = static_cast<DescriptorSink *>(self);
        takeOver(s);
        // After a failure nothing more is written: later blocks would follow a gap, and a later
        // error would hide the first reason.
        if (s->error == 0)
            s->error = writeFully(s->fd, static_cast<const char *>(data), length);
        const gint64 written = s->error == 0 ? length : -1;
        handOver(s);
        return written;
    }
    static void release(gpointer self, GClosure *) { delete static_cast<DescriptorSink *>(self); }
};

OutputFile &opened(OutputFile &out, const QString &path)
{
    if (!out.ok())
        throw ImgError(path + QStringLiteral(": ") + systemText(out.error()));
    return out;
}

// The data on the disk, then the name: nothing is published unless whole.
void finish(OutputFile &out, const QString &path)
{
    // EINVAL and EROFS mean that this kind of file cannot be synced, not that data was lost. Any
    // other error keeps the file from being published.
    if (::fdatasync(out.fd()) != 0 && errno != EINVAL && errno != EROFS)
        throw ImgError(path + QStringLiteral(": ") + systemText(errno));
    if (!out.publish())
        throw ImgError(out.error() == EEXIST ? path + QStringLiteral(": a file of that name exists")
                                             : path + QStringLiteral(": ") + systemText(out.error()));
}

} // namespace

void imgWriteFile(const QString &path, const QByteArray &bytes)
{
    OutputFile out(path);
    // writeFully gives 0 or an error number. On an error finish is not reached, so a partly
    // written file never gets its name.
    if (const int error = writeFully(opened(out, path).fd(), bytes.constData(), bytes.size()))
        throw ImgError(path + QStringLiteral(": ") + systemText(error));
    finish(out, path);
}

void imgSave(const ImgImage &image, const QString &path, ImgFormat format, const ImgSaveOptions &o)
{
    // Refuses a null picture before an output file is begun; further down `image.d` is used
    // without a test.
    vimg(image);
    // TIFF's writer goes back over what it wrote, and WebP's metadata is mended afterwards:
    // both are encoded in memory first (as WebP's encoder does anyway).
    if (!isVipsFormat(format) || format == ImgFormat::TIFF || format == ImgFormat::WEBP) {
        imgWriteFile(path, imgEncode(image, format, o));
        return;
    }
    // Declared before `target`, so it is destroyed after it: the descriptor stays valid for as
    // long as the target might write to it.
    OutputFile out(path);
    const int fd = opened(out, path).fd();
    VipsTargetCustom *custom = vips_target_custom_new();
    VTarget target(VIPS_TARGET(custom));
    auto *sink = new DescriptorSink;
    sink->fd = fd;
    handOver(sink);
    g_signal_connect_data(custom, "write", G_CALLBACK(&DescriptorSink::write), sink,
                          &DescriptorSink::release, GConnectFlags(0));
    try {
        saveVipsTarget(forFormat(image, format), target, format, o, image.d->palette);
        takeOver(sink);
    } catch (const vips::VError &e) {
        takeOver(sink);
        // A failed write is named by the system's reason, which says more than the library's text
        // about the same event.
        if (const int error = sink->error)
            throw ImgError(path + QStringLiteral(": ") + systemText(error));
        throw ImgError(vipsText(e));
    }
    // Looked at once more after a save that did not throw, so a failed write cannot be published
    // even if the library kept quiet about it.
    if (const int error = sink->error)
        throw ImgError(path + QStringLiteral(": ") + systemText(error));
    finish(out, path);
}
