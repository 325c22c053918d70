#pragma once
// Web pages as a browser saves them: the page, its companion folder ("<stem>_files") with a
// stylesheet and two pictures of colours no other fixture uses, and a second page it links to.
// Also what shows that an output holds them: the pictures a converted book or document holds,
// read back after unpacking (zip) or extracting (pdfimages) them with the real programs.

#include "hostilefixtures.h"
#include "modules/helpers/runner.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QStringList>

#include <cstdlib>

namespace webpagefx {

inline QColor firstColour() { return QColor(220, 120, 20); }
inline QColor secondColour() { return QColor(20, 60, 220); }
// The stylesheet's text colour, as it may come back in a book's CSS or a document's XML.
inline QString styleColour() { return QStringLiteral("3a7b2c"); }
inline QString secondPageText() { return QStringLiteral("Tides of the second page"); }

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

inline bool writePicture(const QString &path, const QColor &colour)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage img(90, 60, QImage::Format_RGB32);
    img.fill(colour);
    return img.save(path, "PNG");
}

// Saves `dir`/`stem`.html with `dir`/`stem`_files (style.css, one.png, two.png) and a second page
// `dir`/`stem`-more.html it links to. `extra` goes into the first page's body as it is (pictures
// the page names elsewhere). The page's path, or empty when it could not be written.
// With `moreInCompanion` the second page lies in the companion folder (as a saved frame does)
// instead of beside the page.
inline QString savePage(const QString &dir, const QString &stem, const QString &extra = QString(), bool moreInCompanion = false)
{
    const QString files = stem + QStringLiteral("_files");
    const QString more = moreInCompanion ? files + QStringLiteral("/more.html") : stem + QStringLiteral("-more.html");
    const QString moreStyle = moreInCompanion ? QStringLiteral("style.css") : files + QStringLiteral("/style.css");
    const QString page = QDir(dir).filePath(stem + QStringLiteral(".html"));
    const QString html =
        QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Harbour Guide</title>"
                       "<link rel=\"stylesheet\" href=\"%1/style.css\"></head><body>"
                       "<h1>Harbour Guide</h1><p class=\"note\">The boats come in at noon.</p>"
                       "<p><img src=\"%1/one.png\" alt=\"one\"></p><p><img src=\"%1/two.png\" alt=\"two\"></p>%3"
                       "<p><a href=\"%2\">More tides</a></p></body></html>")
            .arg(files, more, extra);
    const QString second = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>More</title>"
                                          "<link rel=\"stylesheet\" href=\"%1\"></head><body>"
                                          "<h1>More</h1><p class=\"note\">%2.</p></body></html>")
                               .arg(moreStyle, secondPageText());
    const QByteArray css = ".note { color: #" + styleColour().toLatin1() + "; font-weight: bold; }\n";
    const bool ok = writeFile(page, html.toUtf8()) && writeFile(QDir(dir).filePath(more), second.toUtf8())
        && writeFile(QDir(dir).filePath(files + QStringLiteral("/style.css")), css)
        && writePicture(QDir(dir).filePath(files + QStringLiteral("/one.png")), firstColour())
        && writePicture(QDir(dir).filePath(files + QStringLiteral("/two.png")), secondColour());
    return ok ? page : QString();
}

// Whether any frame of the picture holds a pixel near `colour`.
inline bool shows(const QString &path, const QColor &colour, int tolerance = 40)
{
    QImageReader reader(path);
    for (QImage frame = reader.read(); !frame.isNull(); frame = reader.canRead() ? reader.read() : QImage()) {
        const QImage rgb = frame.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < rgb.width(); ++x) {
                const QRgb p = rgb.pixel(x, y);
                if (qAlpha(p) > 128 && std::abs(qRed(p) - colour.red()) < tolerance
                    && std::abs(qGreen(p) - colour.green()) < tolerance && std::abs(qBlue(p) - colour.blue()) < tolerance)
                    return true;
            }
    }
    return false;
}

// What an output holds, unpacked into a folder of its own: its text (the markup of a zip's
// members, or a PDF's text), and its pictures.
struct Contents {
    QString text;
    QStringList pictures;
    QString error;   // why it could not be read

    int showing(const QColor &colour) const
    {
        int n = 0;
        for (const QString &p : pictures)
            n += shows(p, colour);
        return n;
    }
};

inline Contents readBack(const QString &output, const QString &into)
{
    Contents c;
    QDir().mkpath(into);
    RunOptions opts;
    opts.logCommand = false;
    opts.writeFolders << into;
    opts.timeoutMs = 60000;
    if (output.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        const RunResult images = runProgram(QStringLiteral("/usr/bin/pdfimages"), {QStringLiteral("-png"), output, into + QStringLiteral("/img")}, opts);
        const RunResult text = runProgram(QStringLiteral("/usr/bin/pdftotext"), {output, QStringLiteral("-")}, opts);
        if (!images.ok() || !text.ok())
            c.error = images.output + text.output + images.errorString + text.errorString;
        c.text = text.output;
    } else {
        const RunResult r = runProgram(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), output, QStringLiteral("-d"), into}, opts);
        if (!r.ok())
            c.error = r.output + r.errorString;
    }
    QDirIterator it(into, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!QImageReader(file).format().isEmpty() && !QImage(file).isNull()) {
            // The cover a converter draws for a book without one is none of the page's.
            if (!QFileInfo(file).fileName().contains(QLatin1String("cover"), Qt::CaseInsensitive))
                c.pictures << file;
            continue;
        }
        const QString suffix = QFileInfo(file).suffix().toLower();
        if (suffix == QLatin1String("xml") || suffix == QLatin1String("css") || suffix.contains(QLatin1String("htm"))) {
            QFile f(file);
            if (f.open(QIODevice::ReadOnly))
                c.text += QString::fromUtf8(f.readAll()) + QLatin1Char('\n');
        }
    }
    return c;
}

// A font no system folder has: the system's DejaVu Sans under the family `family` (its
// PostScript name the same without blanks), written to `path` by fontTools.
inline bool makeFont(const QString &path, const QString &family)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString script = QStringLiteral(
        "import sys\n"
        "from fontTools.ttLib import TTFont\n"
        "src, dst, family = sys.argv[1:4]\n"
        "font = TTFont(src)\n"
        "ps = family.replace(' ', '')\n"
        "for rec in font['name'].names:\n"
        "    if rec.nameID in (1, 4, 16):\n"
        "        rec.string = family\n"
        "    elif rec.nameID in (3, 6):\n"
        "        rec.string = ps\n"
        "    elif rec.nameID == 17:\n"
        "        rec.string = 'Book'\n"
        "font.save(dst)\n");
    RunOptions opts;
    opts.logCommand = false;
    opts.writeFiles << path;
    opts.timeoutMs = 60000;
    const RunResult r = runProgram(QStringLiteral("/usr/bin/python3"),
                                   {QStringLiteral("-c"), script, QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), path, family}, opts);
    return r.ok() && QFileInfo(path).size() > 0;
}

} // namespace webpagefx
