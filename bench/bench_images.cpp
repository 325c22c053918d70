// Throughput of the image list pages' processing (three workers in one process) on a folder
// of photos: bench_images <compress|convert|resize> <in folder> <out folder>
// With "drawing", every SVG of the folder is converted to PNG instead (its peak memory shows
// how many copies of the picture a conversion holds).
#include "modules/images/imageTasks.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const QString mode = argv[1];
    const QDir in(argv[2]), out(argv[3]);
    const QStringList files = in.entryList({mode == "drawing" ? "*.svg" : "*.jpg"}, QDir::Files, QDir::Name);
    std::atomic<int> next{0}, failed{0};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&] {
            for (int i; (i = next++) < files.size();) {
                const QString src = in.filePath(files[i]);
                bool ok = false;
                if (mode == "compress")
                    ok = compressImage(src, out.filePath(files[i]), {{"quality", 75}});
                else if (mode == "convert")
                    ok = convImage(src, out.filePath(QFileInfo(files[i]).completeBaseName() + ".webp"));
                else if (mode == "drawing")
                    ok = convImage(src, out.filePath(QFileInfo(files[i]).completeBaseName() + ".png"));
                else
                    ok = resizeImage(src, out.filePath(files[i]), 1920, 1080);
                if (!ok)
                    ++failed;
            }
        });
    for (auto &t : workers)
        t.join();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%s: %lld files in %.2f s, %d failed, peak RSS %ld MiB\n", argv[1], (long long)files.size(),
                clock.elapsed() / 1000.0, failed.load(), ru.ru_maxrss / 1024);
    return failed ? 1 : 0;
}
