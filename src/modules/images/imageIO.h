#pragma once
// The one image back end of the image tools. libvips decodes and encodes JPEG, PNG, WebP,
// GIF, TIFF and HEIF (its other loaders are blocked); Qt reads ICO, ICNS and BMP, writes BMP,
// ICO and ICNS entries, and renders SVG (drawing.h: without external references, drawn once).
// Every call is independent: workers share nothing, and libvips' own thread pool is kept
// small (three workers already run at once).
//
//   ImgImage img = imgOpen(path);                       // first frame, format from the bytes
//   ImgImage all = imgOpen(path, {.allFrames = true});  // every frame of a GIF/WebP/TIFF/HEIF
//   if (img.mode() == "RGBA") img = imgFlatten(img);    // onto white
//   img = imgResize(img, 1920, 1080);                   // exact size, Lanczos
//   imgSave(img, outPath, ImgFormat::WEBP, {.quality = 75});   // own descriptor, then named
//   ImgImage fast = imgOpenResized(path, 1920, 1080);   // decode with shrink-on-load
//   QImage q = imgToQImage(img);  ImgImage back = imgFromQImage(q);
//   QByteArray png = imgEncode(img, ImgFormat::PNG);    // bytes for containers (ICO, EPUB, PDF)
//
// Errors throw ImgError with the library's own message.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <memory>
#include <stdexcept>

class QFile;

// An error's text on one line, as the log takes it: the image library reports one line per
// stage ("VipsJpeg: Premature end of input file" then "VipsJpeg: out of order read ..."),
// which are joined with "; ". Clears the library's pending error text after its own errors.
QString imgErrorText(const std::exception &e);
QString imgErrorText(const QString &text);

struct ImgError : std::runtime_error {
    explicit ImgError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

enum class ImgFormat { Unknown, JPEG, PNG, WEBP, GIF, TIFF, HEIF, BMP, ICO, ICNS, SVG };

// "JPEG", "PNG", "WEBP", "GIF", "TIFF", "HEIF", "BMP", "ICO", "ICNS", "SVG"; "" for Unknown.
QString imgFormatName(ImgFormat format);
// From a name as above (any case; "JPG" too); Unknown otherwise.
ImgFormat imgFormatFromName(const QString &name);
// From a file suffix with or without its dot (".jpg", "heic", ".tif"); Unknown otherwise.
ImgFormat imgFormatForSuffix(const QString &suffix);
// The format of the file's content, whatever its name says; Unknown when unreadable.
ImgFormat imgSniffFormat(const QString &path);
// An input picture open for reading through the shared opener (fileOps.h): the file read is
// the regular file checked, so a FIFO or a device put in its place after a task's check is
// refused at once instead of holding the read up. Throws ImgError with the opener's reason.
// The program's own pictures (":/...") are read from its resources.
std::unique_ptr<QFile> imgInputFile(const QString &path);
ImgFormat imgSniffBytes(const QByteArray &head);
// A picture the user chose for a book's, a song's or a video's cover: JPEG, PNG or WebP by its
// bytes, whatever its name says. Anything else (a drawing, a text, a FIFO) throws ImgError
// naming the file: "<path> is not a JPEG, PNG or WebP picture".
ImgFormat imgCoverFormat(const QString &path);

// Largest decoded picture accepted (width x height x frames), checked from the header before
// any pixel is decoded; also the cap on sizes asked of imgResize.
inline constexpr qint64 IMG_MAX_PIXELS = 200'000'000;

// Refuses width x height past `maxPixels` (or without pixels) with the message every tool gives
// for that bound: "the image of W x H pixels is larger than the N pixels allowed".
void imgCheckPixels(qint64 width, qint64 height, qint64 maxPixels = IMG_MAX_PIXELS);
// Refuses the picture at `path` when the size its header declares, every frame together, is past
// `maxPixels`; nothing is decoded, so a few bytes that declare gigapixels cost nothing. Throws
// ImgError as imgCheckPixels, or with the reader's message when the header cannot be read.
// A drawing's size is the one its root declares.
void imgCheckDeclaredSize(const QString &path, qint64 maxPixels = IMG_MAX_PIXELS);

// A decoded picture (one frame, or every frame stacked) with its metadata. Copies share pixels.
class ImgImage
{
public:
    ImgImage();
    ~ImgImage();
    ImgImage(const ImgImage &);
    ImgImage &operator=(const ImgImage &);

    bool isNull() const;
    int width() const;
    int height() const;          // of one frame
    int frames() const;          // 1 unless opened with allFrames
    int bands() const;
    bool hasAlpha() const;
    // "L", "LA", "RGB", "RGBA", "CMYK", or "P" for a palette image as stored; 16-bit images
    // add ";16" ("RGB;16").
    QString mode() const;
    ImgFormat format() const;    // what it was read from (Unknown when made in memory)
    int orientation() const;     // EXIF orientation, 1 when none
    QByteArray iccProfile() const;

    struct Data;
    std::shared_ptr<Data> d;
};

struct ImgOpenOptions {
    bool allFrames = false;
    // Pixels are read once, top to bottom (lowest memory); false for random access.
    bool sequential = true;
    qint64 maxPixels = IMG_MAX_PIXELS;
};

ImgImage imgOpen(const QString &path, const ImgOpenOptions &options = {});
// The first frame decoded straight to exactly width x height (Lanczos after shrink-on-load),
// turned upright by its EXIF orientation first (the result carries none).
ImgImage imgOpenResized(const QString &path, int width, int height, qint64 maxPixels = IMG_MAX_PIXELS);

ImgImage imgFromQImage(const QImage &image);
// The first frame as 8-bit Grayscale8, RGB888 or RGBA8888 (not premultiplied).
QImage imgToQImage(const ImgImage &image);

// Plain mode changes: alpha dropped (not blended), grey copied into three channels.
ImgImage imgToRGB(const ImgImage &image);
// Alpha blended onto white; the result has no alpha ("RGB" or "L").
ImgImage imgFlatten(const ImgImage &image);
// Exactly width x height with the Lanczos filter; every frame of an animation is resized.
ImgImage imgResize(const ImgImage &image, int width, int height);
// Pixels turned upright by the EXIF orientation, which is then 1.
ImgImage imgAutoRotate(const ImgImage &image);
// Drops every piece of metadata but the colour profile (and the animation's timing).
ImgImage imgStripMetadata(const ImgImage &image);

struct ImgSaveOptions {
    int quality = -1;            // JPEG, WebP, HEIF; -1: the encoder's default
    bool optimize = false;       // JPEG optimised coding, PNG best compression
    int effort = -1;             // WebP method 0..6
    bool palette = false;        // PNG: 256-colour adaptive palette
    bool keepMetadata = false;   // write what the image carries (after imgStripMetadata: ICC)
};

// Writes through a descriptor of the program's own (an unnamed file in the target's folder),
// checking every write and forcing the data to the disk, and only then gives it the name `path`,
// never replacing anything; nothing is left when it fails, and the error names the reason ("No
// space left on device"). Animations are written whole to GIF and WebP.
void imgSave(const ImgImage &image, const QString &path, ImgFormat format, const ImgSaveOptions &options = {});
// `bytes` as a new file at `path`, written and published as imgSave does.
void imgWriteFile(const QString &path, const QByteArray &bytes);
// The encoded bytes (first frame for formats without animation).
QByteArray imgEncode(const ImgImage &image, ImgFormat format, const ImgSaveOptions &options = {});
