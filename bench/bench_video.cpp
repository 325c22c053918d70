// The video processing functions on big inputs, one job per run, so that a script can time
// each beside the same transcoder command run by hand and read the peak memory of the run.
//
//   bench_video convert IN OUT | compress IN OUT QUALITY | gif IN OUT START END QUALITY
//             | metaadd IN COVER | sheet IN OUT ROWS COLUMNS DURATION | split IN FOLDER STEP DURATION

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/video/videos.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

double seconds(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

int usage()
{
    std::fprintf(stderr, "usage: bench_video convert|compress|gif|metaadd|sheet|split ...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments().mid(1);
    if (a.isEmpty())
        return usage();
    // The programs are laid out beside the editions, not beside the benchmarks.
    setProgramDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
    QTemporaryDir logDir;
    initLog(logDir.path());
    const QString cmd = a[0];
    QElapsedTimer t;
    t.start();
    bool ok = false;
    if (cmd == "convert" && a.size() == 3) {
        ok = convertVideo(a[1], a[2], {});
    } else if (cmd == "compress" && a.size() == 4) {
        ok = compressVideo(a[1], a[2], a[3], {});
    } else if (cmd == "gif" && a.size() == 6) {
        const GifQuality q = gifQualityFor(a[5]);
        ok = video2gif(a[1], a[2], a[3], a[4], q.fps, q.width, "-1", {});
    } else if (cmd == "metaadd" && a.size() == 3) {
        // What adding a file to the metadata page costs: the framework's content hash (one
        // whole read), then the probe, the cover frame and the tag classes.
        QElapsedTimer h;
        h.start();
        const QString digest = fileHash(a[1]);
        const double read = seconds(h);
        QElapsedTimer m;
        m.start();
        const auto [r, k] = getVideoTagMeta(a[1], a[2]);
        const double meta = seconds(m);
        std::printf("hash %.2f s, probe+cover+tag classes %.2f s, add %.2f s = %.2fx of one read (%d tags)\n", read, meta,
                    read + meta, (read + meta) / read, int(k.editable.size() + k.nonEditable.size()));
        ok = !digest.isEmpty() && r.duration != "0:0:0";
    } else if (cmd == "sheet" && a.size() == 6) {
        ok = genVideoThumbnail(a[1], a[2], a[5], a[3], a[4]);
    } else if (cmd == "split" && a.size() == 5) {
        // The split page in fixed mode: pieces of STEP seconds of a video DURATION ("h:m:s") long.
        VideoSplitRequest request;
        request.step = a[3].toLongLong();
        UniqueNameScope names;
        ok = splitVideo(a[1], a[2], a[4], request, {});
    } else {
        return usage();
    }
    std::printf("%s: %s in %.2f s\n", qPrintable(cmd), ok ? "ok" : "FAILED", seconds(t));
    return ok ? 0 : 1;
}
