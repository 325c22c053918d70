// Helper of bench/run-imagedocs.sh: makes photo-like test pictures and runs one document
// writer at a time, so that the script can time it and read its peak memory beside the
// reference tools.
//
//   bench_imagedocs make DIR COUNT WIDTH HEIGHT jpg|png   pictures DIR/photo_0001.jpg ...
//   bench_imagedocs pdf OUT LIST                          images of LIST (one path a line) to PDF
//   bench_imagedocs epub OUT LIST                         images of LIST to EPUB
#include <vips/vips8>

#include "modules/core/log.h"
#include "modules/images/epub.h"
#include "modules/images/imagePdf.h"
#include "modules/images/images.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: bench_imagedocs make DIR COUNT WIDTH HEIGHT jpg|png | pdf OUT LIST | epub OUT LIST\n");
    return 2;
}

// Smooth noise in three channels with fine grain on top: it compresses like a photograph.
int make(const QString &dir, int count, int width, int height, const QString &ext)
{
    initImageLibrary();
    QDir().mkpath(dir);
    for (int i = 1; i <= count; ++i) {
        std::vector<vips::VImage> bands;
        for (int b = 0; b < 3; ++b)
            bands.push_back(vips::VImage::perlin(width, height, vips::VImage::option()->set("cell_size", 256 + 37 * b + i)
                                ->set("seed", i * 3 + b)) * 100 + 128);
        vips::VImage grain = vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 6)->set("mean", 0)->set("seed", i));
        vips::VImage img = (vips::VImage::bandjoin(bands) + grain).cast(VIPS_FORMAT_UCHAR)
                               .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        const QString path = dir + QStringLiteral("/photo_%1.%2").arg(i, 4, 10, QLatin1Char('0')).arg(ext);
        if (ext == QLatin1String("jpg"))
            img.jpegsave(QFile::encodeName(path).constData(), vips::VImage::option()->set("Q", 90));
        else
            img.pngsave(QFile::encodeName(path).constData(), vips::VImage::option()->set("compression", 6));
        std::fprintf(stderr, "\r  made %d of %d", i, count);
    }
    std::fprintf(stderr, "\n");
    return 0;
}

QStringList readList(const QString &listFile)
{
    QFile f(listFile);
    QStringList out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 2)
        return usage();
    if (a[1] == QLatin1String("make") && a.size() == 7)
        return make(a[2], a[3].toInt(), a[4].toInt(), a[5].toInt(), a[6]);
    if ((a[1] == QLatin1String("pdf") || a[1] == QLatin1String("epub")) && a.size() == 4) {
        const QStringList inputs = readList(a[3]);
        QElapsedTimer clock;
        clock.start();
        const bool ok = a[1] == QLatin1String("pdf") ? imageToPDF(inputs, a[2]) : imageToEpub(inputs, a[2], inputs.value(0));
        std::fprintf(stderr, "  %s of %lld images: %s in %.2f s\n", qPrintable(a[1]), qint64(inputs.size()),
                     ok ? "written" : "FAILED", clock.elapsed() / 1000.0);
        return ok ? 0 : 1;
    }
    return usage();
}
