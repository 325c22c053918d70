// The image library's header comes first: glib's `signals` must not meet Qt's keyword.
#include "modules/images/vipsPath.h"

#include "modules/images/imagePdf.h"

#include "modules/core/log.h"
#include "modules/images/imageVips.h"
#include "modules/core/output.h"
#include "modules/images/images.h"
#include "modules/pdf/pdfShared.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string &text) { throw std::runtime_error(text); }

std::string vipsText(const std::exception &e) { return imgErrorText(e).toStdString(); }

// ---- reading headers ---------------------------------------------------------------------

struct JpegInfo {
    int width = 0, height = 0, components = 0;
    bool adobe = false;   // Adobe APP14: CMYK data is stored inverted
};

// The frame header of a baseline or progressive 8-bit JPEG; false for anything else.
bool readJpegInfo(QFile &file, JpegInfo &info)
{
    const QByteArray head = file.read(2);
    if (head != QByteArray("\xFF\xD8", 2))
        return false;
    for (;;) {
        char c;
        if (!file.getChar(&c))
            return false;
        if (quint8(c) != 0xFF)
            return false;
        quint8 marker;
        do {
            if (!file.getChar(&c))
                return false;
            marker = quint8(c);
        } while (marker == 0xFF);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD9 || marker == 0xDA)
            return false;   // no frame header before the scan
        const QByteArray lenBytes = file.read(2);
        if (lenBytes.size() != 2)
            return false;
        const int len = (quint8(lenBytes[0]) << 8) | quint8(lenBytes[1]);
        if (len < 2)
            return false;
        const QByteArray body = file.read(len - 2);
        if (body.size() != len - 2)
            return false;
        if (marker == 0xEE && body.startsWith("Adobe"))
            info.adobe = true;
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            // Arithmetic coding (C9-CB, CD-CF) and lossless (C3, C7) are not for DCTDecode readers.
            if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2)
                return false;
            if (body.size() < 6 || quint8(body[0]) != 8)
                return false;
            info.height = (quint8(body[1]) << 8) | quint8(body[2]);
            info.width = (quint8(body[3]) << 8) | quint8(body[4]);
            info.components = quint8(body[5]);
            return info.width > 0 && info.height > 0
                && (info.components == 1 || info.components == 3 || info.components == 4);
        }
    }
}

struct PngInfo {
    int width = 0, height = 0, depth = 0, colorType = 0, interlace = 0;
    bool transparency = false;
    QByteArray palette;
    std::vector<std::pair<qint64, quint32>> idat;   // offset and length of every IDAT chunk
};

quint32 be32(const char *p)
{
    return (quint32(quint8(p[0])) << 24) | (quint32(quint8(p[1])) << 16) | (quint32(quint8(p[2])) << 8) | quint8(p[3]);
}

bool readPngInfo(QFile &file, PngInfo &info)
{
    if (file.read(8) != QByteArray("\x89PNG\r\n\x1A\n", 8))
        return false;
    for (;;) {
        const QByteArray h = file.read(8);
        if (h.size() != 8)
            return false;
        const quint32 len = be32(h.constData());
        const QByteArray type = h.mid(4, 4);
        const qint64 at = file.pos();
        if (type == "IHDR" || type == "PLTE") {
            const QByteArray body = file.read(len);
            if (body.size() != qsizetype(len))
                return false;
            if (type == "IHDR") {
                if (len < 13)
                    return false;
                info.width = int(be32(body.constData()));
                info.height = int(be32(body.constData() + 4));
                info.depth = quint8(body[8]);
                info.colorType = quint8(body[9]);
                info.interlace = quint8(body[12]);
            } else {
                info.palette = body;
            }
        } else if (type == "tRNS") {
            info.transparency = true;
        } else if (type == "IDAT") {
            info.idat.emplace_back(at, len);
        } else if (type == "IEND") {
            return !info.idat.empty();
        }
        if (!file.seek(at + qint64(len) + 4))
            return false;
    }
}

// PNG data that a PDF reader can take as it is: no interlace, no transparency.
bool pngPassesThrough(const PngInfo &p)
{
    if (p.interlace != 0 || p.transparency || p.width <= 0 || p.height <= 0)
        return false;
    switch (p.colorType) {
    case 0: return p.depth == 1 || p.depth == 2 || p.depth == 4 || p.depth == 8 || p.depth == 16;
    case 2: return p.depth == 8 || p.depth == 16;
    case 3: return (p.depth == 1 || p.depth == 2 || p.depth == 4 || p.depth == 8) && !p.palette.isEmpty()
                   && p.palette.size() % 3 == 0 && p.palette.size() <= 768;
    default: return false;
    }
}

// ---- decoded frames ------------------------------------------------------------------------

enum class Space { Gray, Rgb, Cmyk };

// How a decoded frame is stored; decided from the header, so the page can be described
// before the pixels are decoded.
struct Plan {
    Space space = Space::Rgb;
    int depth = 8;
    bool alpha = false;
};

Plan planFor(const vips::VImage &image)
{
    Plan p;
    const VipsInterpretation in = image.interpretation();
    const int bands = image.bands();
    p.alpha = image.has_alpha();
    const int colourBands = bands - (p.alpha ? 1 : 0);
    if (in == VIPS_INTERPRETATION_CMYK && colourBands == 4)
        p.space = Space::Cmyk;
    else if (colourBands == 1)
        p.space = Space::Gray;
    else
        p.space = Space::Rgb;
    const bool sixteen = image.format() == VIPS_FORMAT_USHORT
        && ((p.space == Space::Gray && in == VIPS_INTERPRETATION_GREY16)
            || (p.space == Space::Rgb && in == VIPS_INTERPRETATION_RGB16));
    p.depth = sixteen ? 16 : 8;
    return p;
}

// The colour and alpha planes of a frame in the storage the plan says.
std::pair<vips::VImage, vips::VImage> planes(vips::VImage image, const Plan &p)
{
    vips::VImage alpha;
    if (p.alpha) {
        alpha = image.extract_band(image.bands() - 1);
        image = image.extract_band(0, vips::VImage::option()->set("n", image.bands() - 1));
        if (alpha.format() != VIPS_FORMAT_UCHAR)
            alpha = (alpha.format() == VIPS_FORMAT_USHORT ? alpha / 257 : alpha).cast(VIPS_FORMAT_UCHAR);
        alpha = alpha.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    }
    if (p.space == Space::Cmyk) {
        if (image.format() != VIPS_FORMAT_UCHAR)
            image = (image.format() == VIPS_FORMAT_USHORT ? image / 257 : image).cast(VIPS_FORMAT_UCHAR);
    } else if (p.depth == 8) {
        const VipsInterpretation want = p.space == Space::Gray ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
        if (image.interpretation() != want || image.format() != VIPS_FORMAT_UCHAR) {
            if (image.bands() == (p.space == Space::Gray ? 1 : 3)
                && (image.interpretation() == VIPS_INTERPRETATION_GREY16 || image.interpretation() == VIPS_INTERPRETATION_RGB16
                    || image.interpretation() == want || image.interpretation() == VIPS_INTERPRETATION_MULTIBAND))
                image = (image.format() == VIPS_FORMAT_USHORT ? image / 257 : image).cast(VIPS_FORMAT_UCHAR);
            else
                image = image.colourspace(want).cast(VIPS_FORMAT_UCHAR);
        }
        image = image.copy(vips::VImage::option()->set("interpretation", want));
    }
    return {image, alpha};
}

// The compressed rows of a PNG encoding (its IDAT data), for a Flate stream with the PNG
// predictors.
std::string idatOf(const vips::VImage &image)
{
    void *buf = nullptr;
    size_t len = 0;
    image.write_to_buffer(".png", &buf, &len,
                          vips::VImage::option()->set("compression", 6)->set("strip", true)
                              ->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL));
    std::unique_ptr<void, void (*)(void *)> hold(buf, g_free);
    const char *p = static_cast<const char *>(buf);
    std::string out;
    size_t at = 8;
    while (at + 8 <= len) {
        const quint32 n = be32(p + at);
        if (at + 12 + n > len)
            fail("broken PNG encoding");
        if (std::string(p + at + 4, 4) == "IDAT")
            out.append(p + at + 8, n);
        at += 12 + n;
    }
    return out;
}

std::string rawOf(const vips::VImage &image)
{
    size_t len = 0;
    void *mem = image.write_to_memory(&len);
    std::unique_ptr<void, void (*)(void *)> hold(mem, g_free);
    return std::string(static_cast<const char *>(mem), len);
}

vips::VImage loadFrame(const QString &path, int page, int pages, bool sequential)
{
    auto opts = vips::VImage::option();
    if (pages > 1)
        opts->set("page", page)->set("n", 1);
    if (sequential)
        opts->set("access", VIPS_ACCESS_SEQUENTIAL);
    // A truncated or damaged file fails the document rather than giving a partly grey page.
    opts->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    return vipsLoadPath(path, opts);
}

// The encoded planes of the last decoded frame: colour and soft mask are written as two
// streams, and the frame is decoded once for both.
struct FrameCache {
    QString path;
    int page = -1;
    std::string colour, alpha;
};

class DecodedFrame : public QPDFObjectHandle::StreamDataProvider {
public:
    // `decoded`: the picture already in memory (read by Qt, or drawn), else read from `path`.
    DecodedFrame(std::shared_ptr<FrameCache> cache, QString path, int page, int pages, Plan plan, bool alpha,
                 vips::VImage decoded = vips::VImage())
        : cache_(std::move(cache)), path_(std::move(path)), page_(page), pages_(pages), plan_(plan), alpha_(alpha),
          decoded_(std::move(decoded))
    {
    }
    void provideStreamData(QPDFObjGen const &, Pipeline *pipeline) override
    {
        FrameCache &c = *cache_;
        if (c.path != path_ || c.page != page_) {
            c.path.clear();
            c.colour.clear();
            c.alpha.clear();
            try {
                // Decoded once into memory: the colour and alpha planes both read it.
                const vips::VImage frame = decoded_.get_image() ? decoded_ : loadFrame(path_, page_, pages_, true);
                const auto [colour, alpha] = planes(frame.copy_memory(), plan_);
                c.colour = plan_.space == Space::Cmyk ? rawOf(colour) : idatOf(colour);
                if (plan_.alpha)
                    c.alpha = idatOf(alpha);
            } catch (const vips::VError &e) {
                fail(vipsText(e));
            }
            c.path = path_;
            c.page = page_;
        }
        const std::string &data = alpha_ ? c.alpha : c.colour;
        pipeline->write(reinterpret_cast<const unsigned char *>(data.data()), data.size());
        pipeline->finish();
    }

private:
    std::shared_ptr<FrameCache> cache_;
    QString path_;
    int page_, pages_;
    Plan plan_;
    bool alpha_;
    vips::VImage decoded_;
};

// Parts of a file copied into a stream as they are: a JPEG whole, a PNG's IDAT chunks.
class FileBytes : public QPDFObjectHandle::StreamDataProvider {
public:
    FileBytes(QString path, std::vector<std::pair<qint64, quint32>> ranges)
        : path_(std::move(path)), ranges_(std::move(ranges))
    {
    }
    void provideStreamData(QPDFObjGen const &, Pipeline *pipeline) override
    {
        const std::unique_ptr<QFile> in = imgInputFile(path_);
        QFile &file = *in;
        std::vector<unsigned char> buf(1 << 20);
        auto copy = [&](qint64 from, qint64 length) {
            if (!file.seek(from))
                fail(("cannot read " + path_).toStdString());
            while (length != 0) {
                const qint64 want = length < 0 ? qint64(buf.size()) : std::min<qint64>(length, qint64(buf.size()));
                const qint64 got = file.read(reinterpret_cast<char *>(buf.data()), want);
                if (got < 0 || (got == 0 && length > 0))
                    fail(("cannot read " + path_ + ": " + file.errorString()).toStdString());
                if (got == 0)
                    break;
                pipeline->write(buf.data(), size_t(got));
                if (length > 0)
                    length -= got;
            }
        };
        if (ranges_.empty())
            copy(0, -1);
        for (const auto &[from, length] : ranges_)
            copy(from, length);
        pipeline->finish();
    }

private:
    QString path_;
    std::vector<std::pair<qint64, quint32>> ranges_;
};

// ---- the document --------------------------------------------------------------------------

QPDFObjectHandle name(const char *n) { return QPDFObjectHandle::newName(n); }
QPDFObjectHandle integer(long long v) { return QPDFObjectHandle::newInteger(v); }

QPDFObjectHandle predictorParms(int colors, int depth, int columns)
{
    QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
    d.replaceKey("/Predictor", integer(15));
    d.replaceKey("/Colors", integer(colors));
    d.replaceKey("/BitsPerComponent", integer(depth));
    d.replaceKey("/Columns", integer(columns));
    return d;
}

QPDFObjectHandle imageDict(int width, int height, QPDFObjectHandle colourSpace, int depth)
{
    QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
    d.replaceKey("/Type", name("/XObject"));
    d.replaceKey("/Subtype", name("/Image"));
    d.replaceKey("/Width", integer(width));
    d.replaceKey("/Height", integer(height));
    d.replaceKey("/ColorSpace", colourSpace);
    d.replaceKey("/BitsPerComponent", integer(depth));
    return d;
}

// The placement of a width x height picture on its page that shows it upright by its EXIF
// orientation (1 to 8), and the page's size: a turned picture gets a page of the turned size.
struct Placement {
    int pageWidth, pageHeight;
    std::string matrix;
};

Placement placement(int width, int height, int orientation)
{
    const std::string w = std::to_string(width), h = std::to_string(height);
    auto m = [](std::initializer_list<std::string> parts) {
        std::string out;
        for (const std::string &p : parts)
            out += p + ' ';
        return out + "cm";
    };
    switch (orientation) {
    case 2: return {width, height, m({"-" + w, "0", "0", h, w, "0"})};
    case 3: return {width, height, m({"-" + w, "0", "0", "-" + h, w, h})};
    case 4: return {width, height, m({w, "0", "0", "-" + h, "0", h})};
    case 5: return {height, width, m({"0", "-" + w, "-" + h, "0", h, w})};
    case 6: return {height, width, m({"0", "-" + w, h, "0", "0", w})};
    case 7: return {height, width, m({"0", w, h, "0", "0", "0"})};
    case 8: return {height, width, m({"0", w, "-" + h, "0", h, "0"})};
    default: return {width, height, m({w, "0", "0", h, "0", "0"})};
    }
}

// One page showing `image` at one point per pixel, turned upright by `orientation`.
void addPage(QPDF &pdf, QPDFPageDocumentHelper &pages, QPDFObjectHandle image, int width, int height, int orientation = 1)
{
    const Placement place = placement(width, height, orientation);
    const std::string content = "q " + place.matrix + " /Im0 Do Q\n";
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", name("/Page"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                     integer(0), integer(0), integer(place.pageWidth), integer(place.pageHeight)}));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    pages.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
}

QPDFObjectHandle newStream(QPDF &pdf, QPDFObjectHandle dict, std::shared_ptr<QPDFObjectHandle::StreamDataProvider> data,
                           QPDFObjectHandle filter, QPDFObjectHandle parms)
{
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf);
    s.replaceDict(dict);
    s.replaceStreamData(data, filter, parms);
    return s;
}

QPDFObjectHandle deviceSpace(Space s)
{
    return name(s == Space::Gray ? "/DeviceGray" : s == Space::Cmyk ? "/DeviceCMYK" : "/DeviceRGB");
}

int spaceColours(Space s) { return s == Space::Gray ? 1 : s == Space::Cmyk ? 4 : 3; }

// Decodes the whole picture once (a JPEG at an eighth of its size: every byte of its data is
// still read), so that a cut or damaged file fails the document here, before its bytes go in as
// they are. Answers its EXIF orientation.
int checkWhole(const QString &path, bool jpeg)
{
    try {
        vips::VSource source = imgSource(path);
        vips::VOption *o = vips::VImage::option()
                               ->set("access", VIPS_ACCESS_SEQUENTIAL)
                               ->set("fail_on", VIPS_FAIL_ON_ERROR);
        if (jpeg)
            o->set("shrink", 8);
        vips::VImage v = jpeg ? vips::VImage::jpegload_source(source, o) : vips::VImage::pngload_source(source, o);
        const int orientation = v.get_typeof(VIPS_META_ORIENTATION) ? v.get_int(VIPS_META_ORIENTATION) : 1;
        (void)v.avg();
        return orientation >= 1 && orientation <= 8 ? orientation : 1;
    } catch (const vips::VError &e) {
        fail(vipsText(e));
    }
}

// Adds the pages of one input. JPEG and plain PNG data are read through once to check them;
// other pictures are decoded while the document is written. Throws with the reader's message.
void addImage(QPDF &pdf, QPDFPageDocumentHelper &pages, const QString &path, const std::shared_ptr<FrameCache> &cache)
{
    // Every read of an input, here and while the document is written, goes through the shared
    // opener: an input that has become a FIFO since the task's check is refused, not waited on.
    std::unique_ptr<QFile> in = imgInputFile(path);
    QFile &file = *in;

    JpegInfo jpeg;
    if (readJpegInfo(file, jpeg)) {
        file.close();
        // Every page is refused past the pixel bound from its header, before a byte is decoded.
        imgCheckPixels(jpeg.width, jpeg.height);
        const int orientation = checkWhole(path, true);
        const Space s = jpeg.components == 1 ? Space::Gray : jpeg.components == 4 ? Space::Cmyk : Space::Rgb;
        QPDFObjectHandle dict = imageDict(jpeg.width, jpeg.height, deviceSpace(s), 8);
        if (s == Space::Cmyk && jpeg.adobe)
            dict.replaceKey("/Decode", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                           integer(1), integer(0), integer(1), integer(0),
                                           integer(1), integer(0), integer(1), integer(0)}));
        QPDFObjectHandle image = newStream(pdf, dict, std::make_shared<FileBytes>(path, std::vector<std::pair<qint64, quint32>>{}),
                                           name("/DCTDecode"), QPDFObjectHandle::newNull());
        addPage(pdf, pages, image, jpeg.width, jpeg.height, orientation);
        return;
    }

    file.seek(0);
    PngInfo png;
    if (readPngInfo(file, png) && pngPassesThrough(png)) {
        file.close();
        imgCheckPixels(png.width, png.height);
        const int orientation = checkWhole(path, false);
        QPDFObjectHandle space;
        int colours = 1;
        if (png.colorType == 0) {
            space = name("/DeviceGray");
        } else if (png.colorType == 2) {
            space = name("/DeviceRGB");
            colours = 3;
        } else {
            space = QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                name("/Indexed"), name("/DeviceRGB"), integer(png.palette.size() / 3 - 1),
                QPDFObjectHandle::newString(png.palette.toStdString())});
        }
        QPDFObjectHandle image = newStream(pdf, imageDict(png.width, png.height, space, png.depth),
                                           std::make_shared<FileBytes>(path, png.idat), name("/FlateDecode"),
                                           predictorParms(colours, png.depth, png.width));
        addPage(pdf, pages, image, png.width, png.height, orientation);
        return;
    }
    file.close();

    // Everything else is decoded by the image library, frame by frame, while writing; the
    // pictures it has Qt read (BMP, ICO, ICNS) or draws (SVG) are decoded here, once.
    const ImgFormat format = imgSniffFormat(path);
    if (format == ImgFormat::Unknown)
        fail((path + ": not a known image format").toStdString());
    const bool inMemory = format != ImgFormat::WEBP && format != ImgFormat::GIF && format != ImgFormat::TIFF
        && format != ImgFormat::HEIF && format != ImgFormat::PNG && format != ImgFormat::JPEG;
    try {
        vips::VImage decoded = inMemory ? imgVips(imgOpen(path)).copy_memory() : vips::VImage();
        vips::VImage head = inMemory ? decoded : vipsLoadPath(path);
        imgCheckPixels(head.width(), head.height());
        int count = 1;
        if (head.get_typeof("n-pages") != 0)
            count = std::max(1, head.get_int("n-pages"));
        int orientation = head.get_typeof(VIPS_META_ORIENTATION) ? head.get_int(VIPS_META_ORIENTATION) : 1;
        if (orientation < 1 || orientation > 8)
            orientation = 1;
        for (int i = 0; i < count; ++i) {
            vips::VImage frame = count > 1 ? loadFrame(path, i, count, false) : head;
            imgCheckPixels(frame.width(), frame.height());
            const Plan plan = planFor(frame);
            const int w = frame.width(), h = frame.height();
            QPDFObjectHandle dict = imageDict(w, h, deviceSpace(plan.space), plan.depth);
            if (plan.alpha) {
                QPDFObjectHandle mask = newStream(pdf, imageDict(w, h, name("/DeviceGray"), 8),
                                                  std::make_shared<DecodedFrame>(cache, path, i, count, plan, true, decoded),
                                                  name("/FlateDecode"), predictorParms(1, 8, w));
                dict.replaceKey("/SMask", mask);
            }
            auto colour = std::make_shared<DecodedFrame>(cache, path, i, count, plan, false, decoded);
            QPDFObjectHandle image = plan.space == Space::Cmyk
                ? newStream(pdf, dict, colour, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull())
                : newStream(pdf, dict, colour, name("/FlateDecode"), predictorParms(spaceColours(plan.space), plan.depth, w));
            addPage(pdf, pages, image, w, h, orientation);
        }
    } catch (const vips::VError &e) {
        fail(vipsText(e));
    }
}

// Reads back what was written through the same file (not its name, which it has not got yet):
// it must open with libqpdf without repairs and hold every page.
void checkWritten(int fd, size_t pageCount)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int readFd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (readFd < 0)
        return;   // no /proc: every write, the flush and the close are still checked
    FILE *in = ::fdopen(readFd, "rb");
    if (!in) {
        ::close(readFd);
        fail(std::string("cannot read the document back: ") + std::strerror(errno));
    }
    try {
        QPDF back;
        back.setSuppressWarnings(true);
        back.setAttemptRecovery(false);
        back.processFile("document", in, true);
        const size_t pages = QPDFPageDocumentHelper(back).getAllPages().size();
        if (pages != pageCount || back.anyWarnings())
            fail("the document written is not whole");
    } catch (const std::exception &e) {
        fail(std::string("the document written is not whole: ") + e.what());
    }
}

std::string pdfDate(const QDateTime &utc)
{
    return utc.toString(QStringLiteral("'D:'yyyyMMddHHmmss'Z'")).toStdString();
}

}  // namespace

bool imageToPDF(const QStringList &inPaths, const QString &outPath)
{
    initImageLibrary();
    try {
        if (inPaths.isEmpty())
            fail("no image to write");
        QPDF pdf;
        pdf.emptyPDF();
        QPDFPageDocumentHelper pages(pdf);
        auto cache = std::make_shared<FrameCache>();
        // Every input is described (headers only) before a byte of the document is written.
        for (const QString &path : inPaths)
            addImage(pdf, pages, path, cache);

        const std::string now = pdfDate(QDateTime::currentDateTimeUtc());
        QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
        info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(QFileInfo(outPath).completeBaseName().toStdString()));
        info.replaceKey("/CreationDate", QPDFObjectHandle::newString(now));
        info.replaceKey("/ModDate", QPDFObjectHandle::newString(now));
        pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));

        OutputFile out(outPath);
        if (!out.ok())
            fail(("cannot write " + outPath + ": " + QString::fromLocal8Bit(std::strerror(out.error()))).toStdString());
        writePdf(pdf, out, [](QPDFWriter &writer) {
            writer.setDecodeLevel(qpdf_dl_none);   // image data goes out as it was given
            writer.setCompressStreams(true);
            writer.setMinimumPDFVersion("1.5");
        });
        // On the disk before it is read back and named: a full disk fails here, not later.
        if (::fsync(out.fd()) != 0 && errno != EINVAL && errno != EROFS)
            fail(("cannot write " + outPath + ": " + QString::fromLocal8Bit(std::strerror(errno))).toStdString());
        checkWritten(out.fd(), pages.getAllPages().size());
        if (!out.publish()) {
            const int error = out.error();
            fail((error == EEXIST ? "cannot publish " + outPath + ": a file of that name exists"
                                  : "cannot publish " + outPath + ": " + QString::fromLocal8Bit(std::strerror(error)))
                     .toStdString());
        }
        return true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Images to PDF: ") + imgErrorText(e));
        return false;
    }
}
