// Adding many photos to a list tool with thumbnails: files per second on a cold and on a
// warm thumbnail cache, and the longest stall of the interface thread meanwhile.
//
//   bench_addfiles <folder of .jpg files> <work folder>
//
// The work folder receives the edition's data folders (thumbnail cache included); it is
// emptied of thumbnails before the cold run. bench/run-addfiles.sh makes the photos and
// runs vipsthumbnail on the same files for comparison.
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "fakeplatform.h"
#include "products.h"
#include "widgets/framework/style.h"
#include "widgets/framework/tools.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

class PhotoTool : public BaseViewList
{
public:
    static const ToolInfo &info()
    {
        static const ToolInfo i = [] {
            ToolInfo t = describeTool<PhotoTool>(BaseViewList::info(), QStringLiteral("PhotoTool"));
            t.name = QStringLiteral("Photos");
            t.inExts = QStringList{QStringLiteral(".jpg")};
            t.initItem.setHasThumbnail(true);
            return t;
        }();
        return i;
    }
    explicit PhotoTool(QObject *parent = nullptr) : BaseViewList(info(), parent) { setUI(); }
    // The picture is its own cover, as with the image tools.
    ItemMap getMeta(const Item &item) override
    {
        item->setCover(item->inPath());
        return {};
    }
    QStringList getDisplay(const Item &item) override
    {
        return {QFileInfo(item->inPath()).fileName(), formatBytes(item->size())};
    }
};

struct Run {
    double seconds = 0;
    qint64 maxStallMs = 0;
};

// Adds every file in one go and watches the interface thread with a 10 ms timer.
Run addAll(const QStringList &files)
{
    PhotoTool tool;
    tool.pageTool->resize(1100, 700);
    tool.pageTool->show();
    QElapsedTimer tick;
    qint64 maxGap = 0;
    QTimer timer;
    timer.setInterval(10);
    QList<std::pair<qint64, int>> stalls;   // gap, records listed at that moment
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 gap = tick.restart();
        maxGap = std::max(maxGap, gap);
        if (gap > 40)
            stalls.append({gap, int(tool.items.size())});
    });
    QElapsedTimer clock;
    clock.start();
    tick.start();
    timer.start();
    tool.addFiles(files);
    timer.stop();
    Run r;
    r.seconds = clock.nsecsElapsed() / 1e9;
    r.maxStallMs = maxGap;
    if (tool.items.size() != files.size())
        std::fprintf(stderr, "expected %d records, got %d\n", int(files.size()), int(tool.items.size()));
    tool.waitForThreads();
    if (qEnvironmentVariableIsSet("BENCH_STALLS"))
        for (const auto &s : stalls)
            std::fprintf(stderr, "stall %lld ms at %d records\n", static_cast<long long>(s.first), s.second);
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <photo folder> <work folder>\n", argv[0]);
        return 2;
    }
    const QString photos = QString::fromLocal8Bit(argv[1]);
    const QString work = QString::fromLocal8Bit(argv[2]);
    for (const char *d : {"local", "home", "docs", "log"})
        QDir().mkpath(QDir(work).filePath(QString::fromLatin1(d)));

    auto *fake = new FakePlatform;
    fake->setEnv(QStringLiteral("LOCALAPPDATA"), QDir(work).filePath(QStringLiteral("local")));
    fake->setEnv(QStringLiteral("USERPROFILE"), QDir(work).filePath(QStringLiteral("home")));
    fake->regCreateKey(RegPaths::shellFolders);
    fake->regSetValue(RegPaths::shellFolders, RegPaths::personal,
                      RegValue::string(QDir(work).filePath(QStringLiteral("docs"))));
    setPlatform(fake);
    initLog(QDir(work).filePath(QStringLiteral("log")));
    setApp(std::make_unique<Product>(ProductList::Tool));
    registerImageResources();

    QStringList files;
    for (const QFileInfo &fi : QDir(photos).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        files << fi.absoluteFilePath();
    if (files.isEmpty()) {
        std::fprintf(stderr, "no .jpg files in %s\n", argv[1]);
        return 2;
    }
    QDir cache(APP().thumbnailPath());
    cache.removeRecursively();
    QDir().mkpath(cache.path());

    const Run cold = addAll(files);
    const Run warm = addAll(files);
    const int n = int(files.size());
    std::printf("files            %d\n", n);
    std::printf("cold cache       %.2f s  %.1f files/s  longest interface stall %lld ms\n", cold.seconds,
                n / cold.seconds, static_cast<long long>(cold.maxStallMs));
    std::printf("warm cache       %.2f s  %.1f files/s  longest interface stall %lld ms\n", warm.seconds,
                n / warm.seconds, static_cast<long long>(warm.maxStallMs));
    return 0;
}
