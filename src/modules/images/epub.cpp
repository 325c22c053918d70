/*
 * Builds an EPUB 2 book from a list of pictures and an optional cover, and offers helpers for
 * media types, escaping and percent-encoding. In imageToEpub, Packer turns each usable picture
 * into a file fit for the book, the XHTML builders wrap it in a page, and Archive collects the
 * members while manifest and spine entries grow alongside. The package document and the table of
 * contents come last because they describe what was added before. libzip reads the member data
 * when Archive::close runs, so buffers and converted files have to live until then, and publishing
 * follows it. Failures travel as exceptions to one handler, which logs them and returns false.
 */
#include "modules/images/epub.h"

#include "modules/core/fileOps.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/images/imageIO.h"
#include "modules/core/output.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <stdexcept>

#include <unistd.h>
#include <zip.h>

namespace epub {

// The content decides first and the name is the fallback, so a PNG named photo.jpg gives
// image/png. The name also decides when the file cannot be opened or its first bytes match no
// known signature.
QString mediaType(const QString &path)
{
    std::unique_ptr<QFile> file;
    try {
        // An ImgError here is not fatal: the pointer stays null, the sniffing is skipped and the
        // extension answers instead.
        file = imgInputFile(path);
    } catch (const ImgError &) {
    }
    if (file) {
        // The longest test needs bytes 0 to 11, so 16 are enough. A shorter file is harmless,
        // since mid() past the end gives an empty array that matches nothing.
        const QByteArray head = file->read(16);
        if (head.startsWith("\xFF\xD8\xFF"))
            return QStringLiteral("image/jpeg");
        if (head.startsWith("\x89PNG\r\n\x1A\n"))
            return QStringLiteral("image/png");
        if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
            return QStringLiteral("image/gif");
        // RIFF is a container shared with other formats such as WAV, so the form name at bytes 8
        // to 11 has to say WEBP as well.
        if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
            return QStringLiteral("image/webp");
        // In this container family the box type sits at bytes 4 to 7, after a 4-byte length, and
        // the major brand follows at 8 to 11. A brand outside the list falls through to the
        // extension table.
        if (head.mid(4, 4) == "ftyp") {
            const QByteArray brand = head.mid(8, 4);
            if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1"
                || brand == "heim" || brand == "heis" || brand == "hevc")
                return QStringLiteral("image/heic");
        }
    }
    // The keys are lower case and include the dot, so the lookup depends on a lower-cased suffix
    // that has its dot too.
    static const QHash<QString, QString> byExtension = {
        {QStringLiteral(".jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral(".jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral(".png"), QStringLiteral("image/png")},
        {QStringLiteral(".gif"), QStringLiteral("image/gif")},
        {QStringLiteral(".webp"), QStringLiteral("image/webp")},
        {QStringLiteral(".heic"), QStringLiteral("image/heic")},
        {QStringLiteral(".heif"), QStringLiteral("image/heif")},
        {QStringLiteral(".svg"), QStringLiteral("image/svg+xml")},
    };
    // An unknown or missing extension counts as JPEG, so callers get a non-empty type in every
    // case.
    return byExtension.value(pathSuffix(path).toLower(), QStringLiteral("image/jpeg"));
}

// The reverse of the extension table in mediaType, with one extension per type: both .jpg and
// .jpeg come back as .jpg. An unknown type gives .jpg, matching mediaType's own default.
QString extensionFor(const QString &type)
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("image/jpeg"), QStringLiteral(".jpg")},
        {QStringLiteral("image/png"), QStringLiteral(".png")},
        {QStringLiteral("image/gif"), QStringLiteral(".gif")},
        {QStringLiteral("image/webp"), QStringLiteral(".webp")},
        {QStringLiteral("image/heic"), QStringLiteral(".heic")},
        {QStringLiteral("image/heif"), QStringLiteral(".heif")},
        {QStringLiteral("image/svg+xml"), QStringLiteral(".svg")},
    };
    return table.value(type, QStringLiteral(".jpg"));
}

// Works in one pass over the input, so the ampersand of an entity just written is not escaped
// again: R&D becomes R&amp;D. Apostrophes pass through unchanged, so a result placed in an
// attribute needs double quotes around it, as the templates here use.
QString xmlEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

// Encodes the UTF-8 bytes of the name and leaves the slash alone so that folders survive:
// "Images/a b.png" becomes "Images/a%20b.png". The output is plain ASCII, which makes the Latin-1
// conversion lossless.
QString hrefEncode(const QString &name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name, "/"));
}

}  // namespace epub

namespace {

using namespace epub;

const QString kXhtmlDtd = QStringLiteral("http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd");
const QString kXhtmlNs = QStringLiteral("http://www.w3.org/1999/xhtml");
const QString kOpfNs = QStringLiteral("http://www.idpf.org/2007/opf");
const QString kDcNs = QStringLiteral("http://purl.org/dc/elements/1.1/");
const QString kNcxNs = QStringLiteral("http://www.daisy.org/z3986/2005/ncx/");

QString ind(int n) { return QString(n, QLatin1Char(' ')); }

// A reader opens this member first to find the package document, so the full-path must stay equal
// to the name under which imageToEpub adds content.opf. The XML declaration is not indented,
// because nothing may come before it in a document.
QString containerXml()
{
    return QStringList{
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
        ind(8) + QStringLiteral("<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"),
        ind(12) + QStringLiteral("<rootfiles>"),
        ind(16) + QStringLiteral("<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"),
        ind(12) + QStringLiteral("</rootfiles>"),
        ind(8) + QStringLiteral("</container>"),
    }.join(QLatin1Char('\n'));
}

// Expects an href relative to OEBPS and already percent-encoded. The page itself is stored in
// OEBPS/Text, hence the "../" in front of the image.
QString coverXhtml(const QString &imageHref)
{
    return QStringList{
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"),
        ind(12) + QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"%1\">").arg(kXhtmlDtd),
        ind(12) + QStringLiteral("<html xmlns=\"%1\">").arg(kXhtmlNs),
        ind(12) + QStringLiteral("<head>"),
        ind(16) + QStringLiteral("<title>Cover</title>"),
        ind(12) + QStringLiteral("<style type=\"text/css\">"),
        ind(16) + QStringLiteral("body { margin: 0; padding: 0; text-align: center; background-color: #000; }"),
        ind(16) + QStringLiteral("img { max-width: 100%; height: 100vh; object-fit: contain; }"),
        ind(12) + QStringLiteral("</style>"),
        ind(12) + QStringLiteral("</head>"),
        ind(12) + QStringLiteral("<body>"),
        ind(12) + QStringLiteral("<div>"),
        ind(16) + QStringLiteral("<img src=\"../%1\" alt=\"Cover\" />").arg(xmlEscape(imageHref)),
        ind(12) + QStringLiteral("</div>"),
        ind(12) + QStringLiteral("</body>"),
        ind(12) + QStringLiteral("</html>"),
    }.join(QLatin1Char('\n'));
}

// The same contract as coverXhtml for the href. The number n is the picture's position in the
// input list counted from 1, not a running page count, so it can jump where an input was skipped.
QString pageXhtml(const QString &title, int n, const QString &imageHref)
{
    return QStringList{
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"),
        ind(12) + QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"%1\">").arg(kXhtmlDtd),
        ind(12) + QStringLiteral("<html xmlns=\"%1\">").arg(kXhtmlNs),
        ind(12) + QStringLiteral("<head>"),
        ind(16) + QStringLiteral("<title>%1 - Page %2</title>").arg(xmlEscape(title)).arg(n),
        ind(16) + QStringLiteral("<style type=\"text/css\">"),
        ind(20) + QStringLiteral("body { margin: 0; padding: 0; text-align: center; }"),
        ind(20) + QStringLiteral("img { max-width: 100%; height: auto; }"),
        ind(16) + QStringLiteral("</style>"),
        ind(16) + QStringLiteral("</head>"),
        ind(16) + QStringLiteral("<body>"),
        ind(20) + QStringLiteral("<div>"),
        ind(24) + QStringLiteral("<img src=\"../%1\" alt=\"Image %2\" />").arg(xmlEscape(imageHref)).arg(n),
        ind(20) + QStringLiteral("</div>"),
        ind(16) + QStringLiteral("</body>"),
        ind(12) + QStringLiteral("</html>"),
    }.join(QLatin1Char('\n'));
}

// One archive being written; throws std::runtime_error with libzip's message on failure.
class Archive {
public:
    // ZIP_EXCL makes the open fail when the path already exists, so the archive starts empty. If
    // this throws, the destructor does not run, and there is no handle to release.
    explicit Archive(const QString &path)
    {
        int code = 0;
        za_ = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_EXCL, &code);
        if (!za_) {
            // With no archive handle there is nothing to ask for a message, so the code is turned
            // into text through a separate error object. The text is copied before zip_error_fini
            // releases the memory behind it.
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            const QString text = QString::fromUtf8(zip_error_strerror(&error));
            zip_error_fini(&error);
            throw std::runtime_error(text.toStdString());
        }
    }
    // A handle still present here means close() did not succeed or was never reached; the pending
    // members are dropped without writing the archive.
    ~Archive()
    {
        if (za_)
            zip_discard(za_);
    }
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;

    void addText(const QString &name, const QString &text, bool stored = false)
    {
        // The final 0 given to zip_source_buffer tells libzip not to take ownership, so it keeps a
        // bare pointer into this array. A deque does not move its elements on push_back, and the
        // arrays are not changed afterwards, so earlier pointers stay valid.
        buffers_.push_back(text.toUtf8());
        const QByteArray &data = buffers_.back();
        zip_source_t *src = zip_source_buffer(za_, data.constData(), zip_uint64_t(data.size()), 0);
        add(name, src, stored);
    }
    // The member's bytes come from a descriptor of the shared opener, read when the archive
    // is closed: a FIFO put in the picture's place is refused here instead of holding it up.
    void addFile(const QString &name, const QString &path)
    {
        int err = 0;
        const int fd = openRegularFile(path, &err);
        if (fd < 0)
            throw std::runtime_error(openErrorText(err, path).toStdString());
        FILE *file = ::fdopen(fd, "rb");
        // errno is saved before close(), which may overwrite it. Once fdopen succeeds the stream
        // owns the descriptor, and it must no longer be closed on its own.
        if (!file) {
            err = errno;
            ::close(fd);
            throw std::runtime_error(openErrorText(err, path).toStdString());
        }
        // Start 0 and length -1 mean the whole file. On success libzip owns the stream and closes
        // it with the source, so it must not be closed here; on failure it is still ours. add()
        // then meets the null source and throws.
        zip_source_t *src = zip_source_filep(za_, file, 0, -1);
        if (!src)
            std::fclose(file);
        add(name, src, false);
    }
    // This is where libzip reads the sources and writes the archive. On failure the handle stays
    // set, so that fail() can read its message and the destructor can discard it. On success the
    // handle is already freed, so it is cleared to keep the destructor away, and the text buffers
    // can go.
    void close()
    {
        if (zip_close(za_) != 0)
            fail();
        za_ = nullptr;
        buffers_.clear();
    }

private:
    // Needs a live handle, since the message belongs to it. The exception copies the text, so it
    // outlives the later discard.
    [[noreturn]] void fail()
    {
        throw std::runtime_error(zip_strerror(za_));
    }
    // Takes over src. Once zip_file_add succeeds the source belongs to the archive, so it is freed
    // here only when that call fails; a later failure to set the compression leaves it to the
    // destructor's discard.
    void add(const QString &name, zip_source_t *src, bool stored)
    {
        if (!src)
            fail();
        const zip_int64_t index =
            zip_file_add(za_, name.toUtf8().constData(), src, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(src);
            fail();
        }
        // Deflate at zlib's default level; the "mimetype" member must stay stored.
        if (zip_set_file_compression(za_, zip_uint64_t(index), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     stored ? 0 : 6) != 0)
            fail();
    }

    zip_t *za_ = nullptr;
    std::deque<QByteArray> buffers_;   // text members stay alive until the archive is closed
};

// Symbolic links are followed, so a link to a regular file passes, while a folder, a dangling link
// or an empty path does not.
bool isRegularFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo fi(path);
    return fi.exists() && fi.isFile();
}

// Resolves links and ".." parts so that two spellings of one file compare equal. A missing file
// gives an empty string, so existence has to be checked first or two missing files would match.
QString canonical(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

// What goes into the book for one picture: EPUB 2 readers take JPEG, PNG and GIF, which go in
// byte for byte; any other picture (HEIC, WebP...) is decoded, turned upright and stored as PNG
// when it has transparency, else as JPEG, in a private folder beside the book.
struct Packed {
    QString type;     // media type
    QString source;   // the file whose bytes are stored
};

// Holds the state shared by all conversions of one book: the folder and the counter. It has to
// outlive the closing of the archive, because the converted files are stored from that folder.
class Packer {
public:
    explicit Packer(const QString &outFile) : folder_(pathParent(normPath(outFile))) {}

    // Returns the source file to store together with its type, which comes from the sniffed format
    // and not the file name. A JPEG, PNG or GIF hands back its own path; other input goes through
    // decoding and yields a new file.
    Packed operator()(const QString &path)
    {
        switch (imgSniffFormat(path)) {
        case ImgFormat::JPEG: return {QStringLiteral("image/jpeg"), path};
        case ImgFormat::PNG: return {QStringLiteral("image/png"), path};
        case ImgFormat::GIF: return {QStringLiteral("image/gif"), path};
        default: break;
        }
        // The folder is made at the first conversion, so a book of JPEG, PNG and GIF pictures
        // creates none. Later conversions share it.
        if (!work_) {
            work_ = std::make_unique<TempFolder>(folder_);
            if (!work_->ok())
                throw std::runtime_error(("cannot make a folder in " + folder_ + ": " + work_->errorString()).toStdString());
        }
        // The picture is turned upright before its metadata is stripped, as the orientation is
        // normally recorded in that metadata.
        const ImgImage image = imgStripMetadata(imgAutoRotate(imgOpen(path, {.allFrames = false, .sequential = false})));
        const bool png = image.hasAlpha();
        // The counter gives each conversion a fresh name, such as 1.png and then 2.jpg, so sources
        // with the same base name do not overwrite one another.
        const QString converted = work_->filePath(QStringLiteral("%1%2").arg(++count_).arg(png ? ".png" : ".jpg"));
        ImgSaveOptions o;
        o.quality = 90;
        o.keepMetadata = true;   // the colour profile alone
        // JPEG has no alpha channel, so an image without transparency is brought to RGB first; one
        // with transparency is saved as it is.
        imgSave(png ? image : imgToRGB(image), converted, png ? ImgFormat::PNG : ImgFormat::JPEG, o);
        return {png ? QStringLiteral("image/png") : QStringLiteral("image/jpeg"), converted};
    }

private:
    QString folder_;
    std::unique_ptr<TempFolder> work_;   // removed when the book is done
    int count_ = 0;
};

}  // namespace

// Returns true only after the finished book is published; any standard exception on the way is
// logged and gives false. A missing input is skipped, but one that passes the check and then
// cannot be decoded or opened fails the whole book.
bool imageToEpub(const QStringList &inFiles, const QString &outFile, const QString &cover,
                 const QString &title, const QString &author)
{
    try {
        // One identifier serves both the package document and the table of contents, where the
        // format requires the same value.
        const QString bookId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();

        Packer pack(outFile);

        // The cover, when it is one of the inputs, is that input's member.
        const bool hasCover = isRegularFile(cover);
        // Stays -1 when the cover is not among the inputs, which no loop index can equal, so the
        // later comparisons with i then treat every input as an ordinary picture.
        int coverInput = -1;
        QString coverMember;
        Packed coverData;
        if (hasCover) {
            const QString c = canonical(cover);
            for (int i = 0; i < inFiles.size(); ++i)
                if (isRegularFile(inFiles[i]) && canonical(inFiles[i]) == c) {
                    // The first match wins. If the same file is listed again later, that copy is
                    // packed as a separate picture.
                    coverInput = i;
                    break;
                }
            // The cover is packed before its member is named, because conversion may change the
            // type: a HEIC cover ends up as .png or .jpg. A cover that is the first input becomes
            // Images/image_001.jpg if it is a JPEG; one outside the list becomes Images/cover.jpg.
            coverData = pack(cover);
            coverMember = coverInput >= 0
                ? QStringLiteral("Images/image_%1%2").arg(coverInput + 1, 3, 10, QLatin1Char('0')).arg(extensionFor(coverData.type))
                : QStringLiteral("Images/cover%1").arg(extensionFor(coverData.type));
        }
        const QString coverType = coverData.type;

        // Which inputs become pages: missing ones are skipped and keep their numbers unused.
        QList<int> packed;
        // With three inputs and the second missing, the list holds 0 and 2, and the book gets
        // page_001 and page_003.
        for (int i = 0; i < inFiles.size(); ++i) {
            if (isRegularFile(inFiles[i]))
                packed.append(i);
            else
                std::fprintf(stdout, "Skipping missing file: %s\n", inFiles[i].toLocal8Bit().constData());
        }
        std::fflush(stdout);
        // A cover alone is enough for a book. The check comes before the output is set up, so an
        // empty request leaves nothing behind.
        if (packed.isEmpty() && !hasCover)
            throw std::runtime_error("no image to pack");

        // The archive is declared after the temporary output, so on an exception it is destroyed
        // first and lets go of the path before the output object is cleaned up.
        TempOutput out(outFile);
        Archive zip(out.path());
        // The EPUB container format wants this member first in the archive and uncompressed, so
        // that the type can be recognised at a fixed offset. It must stay the first add call.
        zip.addText(QStringLiteral("mimetype"), QStringLiteral("application/epub+zip"), true);
        zip.addText(QStringLiteral("META-INF/container.xml"), containerXml());

        // Entries are gathered here while members are added. Manifest hrefs are relative to
        // content.opf in OEBPS, so they leave out the OEBPS/ prefix that the archive names carry.
        // The spine order is the reading order: cover first, then pages in input order.
        QStringList manifest;
        QStringList spine;
        if (hasCover) {
            manifest << QStringLiteral("<item id=\"cover-image\" href=\"%1\" media-type=\"%2\"/>")
                            .arg(xmlEscape(hrefEncode(coverMember)), xmlEscape(coverType));
            manifest << QStringLiteral("<item id=\"cover-page\" href=\"Text/cover.xhtml\" media-type=\"application/xhtml+xml\"/>");
            spine << QStringLiteral("<itemref idref=\"cover-page\"/>");
            zip.addText(QStringLiteral("OEBPS/Text/cover.xhtml"), coverXhtml(hrefEncode(coverMember)));
            zip.addFile(QStringLiteral("OEBPS/") + coverMember, coverData.source);
        }

        QString firstPage;
        for (const int i : packed) {
            const int n = i + 1;
            // The cover's result is reused when it is also an input, which avoids a second
            // conversion and keeps the extension the same as in coverMember.
            const Packed data = i == coverInput ? coverData : pack(inFiles[i]);
            const QString type = data.type;
            // Three digits are a minimum width, not a limit: 7 gives image_007 and 1000 gives
            // image_1000.
            const QString member = QStringLiteral("Images/image_%1%2")
                                       .arg(n, 3, 10, QLatin1Char('0')).arg(extensionFor(type));
            const QString pageFile = QStringLiteral("page_%1.xhtml").arg(n, 3, 10, QLatin1Char('0'));
            // Remembers the first page that really exists, which is page_002 when the first input
            // is missing. The table of contents links to it.
            if (firstPage.isEmpty())
                firstPage = QStringLiteral("Text/") + pageFile;
            // The cover's image is declared once, as the cover; its page points at it.
            if (i != coverInput)
                manifest << QStringLiteral("<item id=\"img_%1\" href=\"%2\" media-type=\"%3\"/>")
                                .arg(n).arg(xmlEscape(hrefEncode(member)), xmlEscape(type));
            manifest << QStringLiteral("<item id=\"page_%1\" href=\"Text/%2\" media-type=\"application/xhtml+xml\"/>")
                            .arg(n).arg(pageFile);
            spine << QStringLiteral("<itemref idref=\"page_%1\"/>").arg(n);
            zip.addText(QStringLiteral("OEBPS/Text/") + pageFile,
                        pageXhtml(title, n, hrefEncode(i == coverInput ? coverMember : member)));
            // The cover's bytes are already in the archive under this same name, and adding them
            // again would make libzip fail on a duplicate member.
            if (i != coverInput)
                zip.addFile(QStringLiteral("OEBPS/") + member, data.source);
        }

        QStringList opf{
            QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"),
            ind(8) + QStringLiteral("<package xmlns=\"%1\" unique-identifier=\"BookId\" version=\"2.0\">").arg(kOpfNs),
            ind(8) + QStringLiteral("<metadata xmlns:dc=\"%1\" xmlns:opf=\"%2\">").arg(kDcNs, kOpfNs),
            ind(12) + QStringLiteral("<dc:title>%1</dc:title>").arg(xmlEscape(title)),
            ind(12) + QStringLiteral("<dc:creator opf:role=\"aut\">%1</dc:creator>").arg(xmlEscape(author)),
            ind(12) + QStringLiteral("<dc:language>en</dc:language>"),
            ind(12) + QStringLiteral("<dc:identifier id=\"BookId\" opf:scheme=\"UUID\">urn:uuid:%1</dc:identifier>").arg(bookId),
        };
        // The content value has to match the id of the cover's manifest item; readers use this
        // pair to find the cover picture.
        if (hasCover)
            opf << ind(4) + QStringLiteral("<meta name=\"cover\" content=\"cover-image\" />");
        // The toc attribute of the spine refers to the manifest item with the id ncx, so the two
        // must change together. The metadata, manifest and spine sections have to stay in this
        // order in an EPUB 2 package.
        opf << ind(8) + QStringLiteral("</metadata>")
            << ind(8) + QStringLiteral("<manifest>")
            << ind(12) + manifest.join(QLatin1Char('\n'))
            << ind(12) + QStringLiteral("<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>")
            << ind(8) + QStringLiteral("</manifest>")
            << ind(8) + QStringLiteral("<spine toc=\"ncx\">")
            << ind(12) + spine.join(QLatin1Char('\n'))
            << ind(8) + QStringLiteral("</spine>")
            << ind(8) + QStringLiteral("</package>");
        zip.addText(QStringLiteral("OEBPS/content.opf"), opf.join(QLatin1Char('\n')));

        QStringList ncx{
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
            ind(8) + QStringLiteral("<ncx xmlns=\"%1\" version=\"2005-1\">").arg(kNcxNs),
            ind(8) + QStringLiteral("<head>"),
            ind(12) + QStringLiteral("<meta name=\"dtb:uid\" content=\"urn:uuid:%1\"/>").arg(bookId),
            ind(12) + QStringLiteral("<meta name=\"dtb:depth\" content=\"1\"/>"),
            ind(12) + QStringLiteral("<meta name=\"dtb:totalPageCount\" content=\"0\"/>"),
            ind(12) + QStringLiteral("<meta name=\"dtb:maxPageNumber\" content=\"0\"/>"),
            ind(8) + QStringLiteral("</head>"),
            ind(8) + QStringLiteral("<docTitle><text>%1</text></docTitle>").arg(xmlEscape(title)),
            ind(8) + QStringLiteral("<navMap>"),
        };
        // Navigation holds at most two entries, the cover and the first page, and not one for each
        // picture. A book made of a cover alone has just the first.
        if (hasCover)
            ncx << ind(8) + QStringLiteral("<navPoint id=\"navPoint-cover\" playOrder=\"0\">")
                << ind(8) + QStringLiteral("<navLabel><text>Cover</text></navLabel>")
                << ind(8) + QStringLiteral("<content src=\"Text/cover.xhtml\"/>")
                << ind(8) + QStringLiteral("</navPoint>");
        if (!firstPage.isEmpty())
            ncx << ind(12) + QStringLiteral("<navPoint id=\"navPoint-1\" playOrder=\"1\">")
                << ind(12) + QStringLiteral("<navLabel><text>Start of Gallery</text></navLabel>")
                << ind(12) + QStringLiteral("<content src=\"%1\"/>").arg(firstPage)
                << ind(12) + QStringLiteral("</navPoint>");
        ncx << ind(8) + QStringLiteral("</navMap>") << ind(8) + QStringLiteral("</ncx>");
        zip.addText(QStringLiteral("OEBPS/toc.ncx"), ncx.join(QLatin1Char('\n')));

        // Closing must come before publishing, since the archive is written to the temporary path
        // only here. An unreadable source can therefore still fail at this point, before the final
        // name is touched.
        zip.close();
        if (!out.publish())
            throw std::runtime_error(("cannot publish " + outFile).toStdString());
        return true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Convert images to epub: ") + imgErrorText(e));
        return false;
    }
}
