#pragma once
// Files a hostile download may hold: a drawing that names a local picture, dressed up as
// something else. The local picture is one solid colour that no other fixture uses, so a single
// pixel of it in an output shows that a helper program read it. A book that fetches from the
// network, and a listener on this machine's loopback that counts who came.

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QString>

#include "modules/helpers/runner.h"

#include <QList>
#include <QPair>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace hostilefx {

inline QColor secretColour() { return QColor(250, 20, 210); }

// The user's private picture: `side` x `side` of the secret colour, as PNG.
inline bool writeSecret(const QString &path, int side = 48)
{
    QImage img(side, side, QImage::Format_RGB32);
    img.fill(secretColour());
    QDir().mkpath(QFileInfo(path).absolutePath());
    return img.save(path, "PNG");
}

// An SVG whose picture is `href` (an absolute path or one relative to wherever it is read),
// with `preamble` bytes of comment before the <svg> tag: past 4 KB, no reader that looks only at
// a file's start takes it for a drawing, but a drawing reader that knows "<?xml" still does.
inline QByteArray drawing(const QString &href, int preamble = 5000)
{
    QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- ";
    doc += QByteArray(preamble, 'x');
    doc += " -->\n<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""
           " width=\"48\" height=\"48\">\n<image xlink:href=\"";
    doc += href.toUtf8();
    doc += "\" x=\"0\" y=\"0\" width=\"48\" height=\"48\"/>\n</svg>\n";
    return doc;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

inline QColor pictureColour() { return QColor(30, 160, 60); }

// A picture a user might choose as a cover, at `dir`/`name` whatever it holds: "drawing" (an
// SVG naming `secret`), "late drawing" (the same with its <svg> after 5 KB), "text" (a line of
// words), or a picture of the plain colour as "png", "jpeg" or "webp". Empty when not written.
inline QString chosenPicture(const QString &dir, const QString &name, const QString &kind, const QString &secret)
{
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name);
    QFile::remove(path);
    bool ok = false;
    if (kind == QLatin1String("drawing") || kind == QLatin1String("late drawing")) {
        ok = writeFile(path, drawing(secret, kind == QLatin1String("drawing") ? 0 : 5000));
    } else if (kind == QLatin1String("text")) {
        ok = writeFile(path, "The cover of the summer album, see the other file.\n");
    } else {
        QImage img(120, 160, QImage::Format_RGB32);
        img.fill(pictureColour());
        ok = img.save(path, kind.toUpper().toLatin1().constData(), 95);
    }
    return ok ? path : QString();
}

// Whether any frame of the picture at `path` (read by Qt) holds a pixel near the secret colour.
inline bool showsSecret(const QString &path, int tolerance = 40)
{
    QImageReader reader(path);
    const QColor s = secretColour();
    bool any = false;
    for (QImage frame = reader.read(); !frame.isNull(); frame = reader.canRead() ? reader.read() : QImage()) {
        const QImage rgb = frame.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < rgb.width(); ++x) {
                const QRgb p = rgb.pixel(x, y);
                if (qAlpha(p) > 128 && std::abs(qRed(p) - s.red()) < tolerance
                    && std::abs(qGreen(p) - s.green()) < tolerance && std::abs(qBlue(p) - s.blue()) < tolerance)
                    any = true;
            }
    }
    return any;
}

// An EPUB at `epub` holding `files` (paths inside the book; its package file is
// "OEBPS/content.opf"), zipped by the real zip program. False when it could not be made.
inline bool writeEpub(const QString &epub, const QList<QPair<QString, QByteArray>> &files)
{
    QTemporaryDir src;
    QList<QPair<QString, QByteArray>> all{
        {QStringLiteral("mimetype"), "application/epub+zip"},
        {QStringLiteral("META-INF/container.xml"),
         "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
         "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
         "</rootfiles></container>"}};
    all += files;
    for (const auto &[name, data] : std::as_const(all)) {
        const QString path = src.filePath(name);
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !writeFile(path, data))
            return false;
    }
    RunOptions zip;
    zip.logCommand = false;
    zip.workingDirectory = src.path();
    zip.writeFolders << QFileInfo(epub).absolutePath() << src.path();
    QStringList rest;
    for (const auto &entry : std::as_const(all))
        if (entry.first != QLatin1String("mimetype"))
            rest << entry.first;
    // The type first and unpacked, as readers expect.
    return runProgram(QStringLiteral("/usr/bin/zip"), {QStringLiteral("-X"), QStringLiteral("-0"), QStringLiteral("-q"), epub, QStringLiteral("mimetype")}, zip).ok()
        && runProgram(QStringLiteral("/usr/bin/zip"), QStringList{QStringLiteral("-X"), QStringLiteral("-q"), epub} + rest, zip).ok();
}

// A word-processor document at `docx` with a line of text ("The harbour log.") and one
// picture for each of `links` that it links to instead of holding: the address (a file address
// or a path) its relationship names, as a template names a logo on a shared drive. Only the four
// parts a reader needs, zipped by the real zip program. False when it could not be made.
inline bool writeLinkingDocx(const QString &docx, const QStringList &links)
{
    QByteArray body;
    QByteArray relations;
    for (qsizetype i = 0; i < links.size(); ++i) {
        const QByteArray n = QByteArray::number(i + 1);
        body += "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"914400\" cy=\"914400\"/><wp:docPr id=\"" + n
            + "\" name=\"Picture " + n + "\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
              "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"" + n + "\" name=\"linked" + n + ".png\"/><pic:cNvPicPr/></pic:nvPicPr>"
              "<pic:blipFill><a:blip r:link=\"rIdPic" + n + "\"/></pic:blipFill><pic:spPr/></pic:pic>"
              "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
        relations += "<Relationship Id=\"rIdPic" + n + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\""
                     " Target=\"" + links.at(i).toHtmlEscaped().toUtf8() + "\" TargetMode=\"External\"/>";
    }
    const QList<QPair<QString, QByteArray>> parts{
        {QStringLiteral("[Content_Types].xml"),
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
        {QStringLiteral("_rels/.rels"),
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rIdDoc\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\""
         " Target=\"word/document.xml\"/></Relationships>"},
        {QStringLiteral("word/document.xml"),
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
         " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
         " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
         " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
         " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>"
         "<w:p><w:r><w:t>The harbour log.</w:t></w:r></w:p>" + body + "</w:body></w:document>"},
        {QStringLiteral("word/_rels/document.xml.rels"),
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             + relations + "</Relationships>"},
    };
    // Zipped in a folder of its own and copied into place: the zip program may not write
    // wherever the document is to lie.
    QTemporaryDir src;
    QStringList names;
    for (const auto &[name, data] : parts) {
        const QString path = src.filePath(QStringLiteral("parts/") + name);
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !writeFile(path, data))
            return false;
        names << name;
    }
    RunOptions zip;
    zip.logCommand = false;
    zip.workingDirectory = src.filePath(QStringLiteral("parts"));
    zip.writeFolders << src.path();
    const QString made = src.filePath(QStringLiteral("made.docx"));
    QFile::remove(docx);
    return runProgram(QStringLiteral("/usr/bin/zip"), QStringList{QStringLiteral("-X"), QStringLiteral("-q"), made} + names, zip).ok()
        && QFile::copy(made, docx);
}

// Files of this machine a linked picture may name, each with what of it must not reach an
// output: its lines as this process reads them (the whole of a one-line file). The
// environment's stands for the secrets a shell exports: `token`, which the caller puts into
// this process's environment. A file that is not here has nothing to find.
struct MachineFile {
    QString path;
    QByteArrayList marks;
};
inline QList<MachineFile> machineFiles(const QByteArray &token)
{
    QList<MachineFile> out{{QStringLiteral("/proc/self/environ"), {token}}};
    for (const char *path : {"/etc/passwd", "/etc/machine-id", "/sys/class/net/lo/address", "/proc/self/mountinfo"}) {
        MachineFile m{QString::fromLatin1(path), {}};
        QFile f(m.path);
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    m.marks << line.trimmed();
        out << m;
    }
    return out;
}

// The files below `folder` whose bytes hold `mark`, whatever they are named or hold else.
inline QStringList filesHolding(const QString &folder, const QByteArray &mark)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(mark))
            out << f.fileName();
    }
    return out;
}

// A TCP listener on 127.0.0.1 that takes every connection, closes it at once (so that a
// program that came does not wait for an answer) and counts it. It stops when it goes, or by
// itself after `lifetime`.
class LoopbackListener {
public:
    explicit LoopbackListener(std::chrono::seconds lifetime = std::chrono::seconds(600))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(fd_, 16) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, end = std::chrono::steady_clock::now() + lifetime] {
            while (!stop_.load() && std::chrono::steady_clock::now() < end) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) > 0) {
                    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) {
                        ++connections_;
                        ::close(c);
                    }
                }
            }
        });
    }
    ~LoopbackListener()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    quint16 port() const { return port_; }   // 0 when it could not listen
    int connections() const { return connections_.load(); }

private:
    int fd_ = -1;
    quint16 port_ = 0;
    std::atomic_bool stop_{false};
    std::atomic_int connections_{0};
    std::thread thread_;
};

}  // namespace hostilefx
