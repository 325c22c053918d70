// The PDF tools beside the programs they drive, on documents made here:
//
//   render  200 pages at 150 DPI: pdf2Image (page spans in parallel) against one pdftoppm over
//           the same pages; the images must be byte-identical.
//   merge   50 documents of 20 pages: mergePdf against qpdf --empty --pages ... -- run by hand.
//   toc     2,000 pages with 200 bookmarks: splitPdfByToc against qpdf --split-pages.
//   add     100 PDFs added to the merge page: files per second, and the time pdfinfo and the
//           cover render take on the same files, run alone.
//   giant   three renders at once of documents with two pages of 177 megapixels each: the
//           memory all renderers hold together at its highest (about 2 GB at most), and the
//           time. Not run unless named.
//
//   bench_pdf <work folder> [render|merge|toc|add|giant ...]
//
// Candidates alternate round by round; each figure is the best of three rounds.
#include "pdffixtures.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/helpers/runner.h"
#include "modules/pdf/pdfs.h"
#include "fakeplatform.h"
#include "products.h"
#include "widgets/framework/style.h"
#include "widgets/pdf/pdfTools.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

using namespace pdftest;

namespace {

// Absolute path of the work folder, set once near the top of main. path() resolves names against
// it, so nothing may call path() before that point.
QString g_work;

QString path(const QString &name) { return QDir(g_work).filePath(name); }

// Deletes the folder with everything in it and makes it again, missing parents included, so it
// also serves for a folder that does not exist yet. Pass only folders whose contents may be lost.
void fresh(const QString &dir)
{
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
}

// Wall-clock seconds of a single call. The callback's result reaches the caller only through ok
// and never changes the returned time.
double timed(const std::function<bool()> &fn, bool *ok = nullptr)
{
    QElapsedTimer t;
    t.start();
    const bool good = fn();
    if (ok)
        *ok = good;
    return t.nsecsElapsed() / 1e9;
}

// Best of three for each candidate, alternating; prepare runs before every round (untimed), so
// the outputs of the last round stay for checking.
QPair<double, double> bestOfThree(const std::function<void()> &prepare, const std::function<bool()> &mine,
                                  const std::function<bool()> &theirs)
{
    // A start value far above any real run, so the first round always replaces it.
    double a = 1e9, b = 1e9;
    for (int round = 0; round < 3; ++round) {
        bool okA = false, okB = false;
        // One prepare serves both candidates of a round, so it has to clear the outputs of both.
        prepare();
        a = std::min(a, timed(mine, &okA));
        b = std::min(b, timed(theirs, &okB));
        // This message is the only trace of a failed round; the returned pair holds nothing but
        // times.
        if (!okA || !okB)
            std::printf("  round %d failed: ours %d, reference %d\n", round + 1, okA, okB);
    }
    return {a, b};
}

// Compares the name lists, order included, and then the bytes of each pair. Two empty folders
// count as different, so runs that wrote nothing cannot pass as identical.
bool sameFiles(const QString &a, const QString &b)
{
    const QStringList names = entries(a);
    if (names != entries(b) || names.isEmpty())
        return false;
    for (const QString &n : names) {
        QFile x(QDir(a).filePath(n)), y(QDir(b).filePath(n));
        if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly) || x.readAll() != y.readAll())
            return false;
    }
    return true;
}

void benchRender()
{
    // The document stays in the work folder for later runs. After a change to the makePdf
    // arguments, delete it by hand, or the old one is used again.
    const QString doc = path("render-200.pdf");
    if (!QFileInfo::exists(doc)) {
        std::printf("making a 200-page document\n");
        makePdf(doc, 200, "R", QPageSize(QPageSize::A4));
    }
    const QString mine = path("render-ours"), ref = path("render-pdftoppm");
    const auto [a, b] = bestOfThree(
        [&] {
            fresh(mine);
            fresh(ref);
        },
        [&] {
            // Range, resolution, format and the prefix "out" mirror the pdftoppm command below.
            // The prefix matters because sameFiles compares file names as well as contents.
            return pdf2Image(doc, mine, {{"prefix", "out"}, {"first", "1"}, {"last", "200"}, {"resolution", "150"},
                                        {"outExt", "jpeg"}});
        },
        [&] {
            return run("pdftoppm", {"-jpeg", "-f", "1", "-l", "200", "-r", "150", doc, ref + "/out"}).first == 0;
        });
    std::printf("render 200 pages, 150 DPI, JPEG (%d cores)\n", QThread::idealThreadCount());
    std::printf("  ours (page spans in parallel)  %.2f s\n", a);
    std::printf("  one pdftoppm                   %.2f s\n", b);
    // Reference time over our time, so above 1 means ours is faster: 12 s against 3 s prints
    // 4.00x. The merge and toc ratios are turned the other way round.
    std::printf("  speed-up                       %.2fx\n", b / a);
    // Reads what the last round left behind, so it has to come before both folders are emptied.
    std::printf("  images byte-identical          %s (%d files)\n", sameFiles(mine, ref) ? "yes" : "NO",
                int(entries(mine).size()));
    fresh(mine);
    fresh(ref);
}

void benchMerge()
{
    QList<QPair<QString, QString>> inDatas;
    QStringList byHand{"--empty", "--pages"};
    for (int i = 1; i <= 50; ++i) {
        const QString doc = path(QStringLiteral("merge/doc%1.pdf").arg(i, 2, 10, QLatin1Char('0')));
        if (!QFileInfo::exists(doc))
            makePdf(doc, 20, QStringLiteral("M%1").arg(i));
        inDatas.append({doc, QString()});
        // Each document is followed by its page range, where "1-z" means first to last page. The
        // arguments grow as --empty --pages doc01.pdf 1-z doc02.pdf 1-z and so on.
        byHand << doc << "1-z";
    }
    const QString ours = path("merged-ours.pdf"), ref = path("merged-qpdf.pdf");
    // The "--" closes the page list, so it must follow the last document and precede the output
    // name.
    byHand << "--" << ref;
    const auto [a, b] = bestOfThree(
        [&] {
            QFile::remove(ours);
            QFile::remove(ref);
        },
        [&] { return mergePdf(inDatas, ours, [](int) {}); },
        [&] { return run("qpdf", byHand).first == 0; });
    std::printf("merge 50 documents of 20 pages\n");
    std::printf("  ours (with progress)           %.3f s\n", a);
    std::printf("  qpdf by hand                   %.3f s\n", b);
    // Our time over the reference, so 2.00x means ours took twice as long.
    std::printf("  ratio                          %.2fx\n", a / b);
    // A complete merge gives 50 x 20 = 1000. The count needs the last round's file, hence its
    // place before the removal.
    std::printf("  pages in ours                  %d\n", int(pageLabels(ours).size()));
    QFile::remove(ours);
    QFile::remove(ref);
}

void benchToc()
{
    const QString doc = path("toc-2000.pdf");
    if (!QFileInfo::exists(doc)) {
        std::printf("making a 2,000-page document with 200 bookmarks\n");
        const QString raw = path("toc-raw.pdf");
        makePdf(raw, 2000, "K");
        QList<Bookmark> marks;
        // A bookmark every ten pages: i = 0 gives "Chapter 1: part" at page 1, i = 199 gives
        // chapter 200 at page 1991, so the last chapter also has ten pages.
        for (int i = 0; i < 200; ++i)
            marks.append({1, QStringLiteral("Chapter %1: part").arg(i + 1), i * 10 + 1});
        addOutline(raw, doc, marks);
        // Only the document with the outline is looked for on the next run, so the plain one can
        // go.
        QFile::remove(raw);
    }
    const QString ours = path("toc-ours"), ref = path("toc-qpdf");
    const auto [a, b] = bestOfThree(
        [&] {
            fresh(ours);
            fresh(ref);
        },
        [&] { return splitPdfByToc(doc, ours); },
        [&] { return run("qpdf", {doc, "--split-pages", ref + "/page.pdf"}).first == 0; });
    std::printf("split 2,000 pages at 200 bookmarks\n");
    // The two sides write different numbers of files, one per bookmark against one per page, so
    // the ratio compares whole jobs and not equal output.
    std::printf("  ours (libqpdf, 200 files)      %.2f s\n", a);
    std::printf("  qpdf --split-pages (2,000)     %.2f s\n", b);
    std::printf("  ratio                          %.2fx\n", a / b);
    std::printf("  files written                  %d\n", int(entries(ours).size()));
    fresh(ours);
    fresh(ref);
}

void benchAdd()
{
    QStringList files;
    for (int i = 1; i <= 100; ++i) {
        const QString doc = path(QStringLiteral("add/file%1.pdf").arg(i, 3, 10, QLatin1Char('0')));
        if (!QFileInfo::exists(doc))
            makePdf(doc, 5, QStringLiteral("A%1").arg(i), QPageSize(QPageSize::A4));
        files << doc;
    }
    const QString cache = APP().thumbnailPath();
    double add = 1e9, info = 1e9, cover = 1e9;
    for (int round = 0; round < 3; ++round) {
        // Without an empty cache, rounds two and three could find the covers of the round before,
        // and the minimum would pick those times.
        fresh(cache);
        {
            // The inner scope destroys the page before the two stand-alone timings begin.
            PDFMerge page;
            add = std::min(add, timed([&] {
                page.addFiles(files);
                return page.items.size() == files.size();
            }));
            // Waits outside the timed call, so work still running in the background is not part of
            // the add figure and does not overlap the measurements below.
            page.waitForThreads();
        }
        // One pdfinfo after another, with command logging off to keep log writing out of the time.
        info = std::min(info, timed([&] {
            for (const QString &f : files)
                runProgram(PDFINFO(), {f}, RunOptions{.logCommand = false});
            return true;
        }));
        const QString covers = path("covers");
        fresh(covers);
        // Covers go one at a time to a folder of their own, named 0.jpg to 99.jpg, and not into
        // the cache folder.
        cover = std::min(cover, timed([&] {
            for (int i = 0; i < files.size(); ++i)
                getPDFCover(files[i], QDir(covers).filePath(QString::number(i) + ".jpg"));
            return true;
        }));
    }
    std::printf("add 100 PDFs of 5 A4 pages to the merge page (cold cover cache)\n");
    // The 100 here has to match the file count of the loop above; an add of 2.5 s prints 40.0
    // files/s.
    std::printf("  add                            %.2f s  %.1f files/s\n", add, 100 / add);
    // Both shares come from separate runs, so they need not add up to 100%.
    std::printf("  pdfinfo alone                  %.2f s  (%.0f%% of the add)\n", info, info / add * 100);
    std::printf("  cover render alone             %.2f s  (%.0f%% of the add)\n", cover, cover / add * 100);
}

// Resident memory of every pdftoppm now running, in bytes.
qint64 renderersMemory()
{
    // Entries of /proc that are not processes have no comm file and drop out at the first open.
    // Pages shared between renderers are counted once for each of them.
    qint64 total = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile comm(QStringLiteral("/proc/") + pid + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "pdftoppm")
            continue;
        // A renderer may exit between the two reads; it is then left out of this sample.
        QFile status(QStringLiteral("/proc/") + pid + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        // A line such as "VmRSS:  123456 kB" loses its label, is trimmed and cut at the space;
        // 123456 x 1024 gives 126418944 bytes.
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                total += line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return total;
}

void benchGiant()
{
    // 200 x 180.6 inches at 70 DPI: 14,000 x 12,639 pixels, just under the page bound.
    QStringList docs;
    for (int i = 1; i <= 3; ++i) {
        const QString doc = path(QStringLiteral("giant-%1.pdf").arg(i));
        makeBlankPdf(doc, {QSizeF(14400, 13000), QSizeF(14400, 13000)});
        docs << doc;
    }
    // The sampler thread holds references to both atomics, so they must outlive its join.
    std::atomic<bool> running{true};
    std::atomic<qint64> peak{0};
    std::thread sampler([&] {
        while (running) {
            // Only this thread writes peak, so the separate load and store lose no update. A spike
            // shorter than the 20 ms pause can be missed.
            peak = std::max(peak.load(), renderersMemory());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::atomic<int> good{0};
    const double seconds = timed([&] {
        std::vector<std::thread> rows;
        // One thread per document, each with its own output folder. The index is captured by value
        // because the loop changes it while the threads run.
        for (int i = 0; i < 3; ++i)
            rows.emplace_back([&, i] {
                const QString out = path(QStringLiteral("giant-out-%1").arg(i + 1));
                fresh(out);
                if (pdf2Image(docs[i], out, {{"prefix", "out"}, {"first", "1"}, {"last", "2"}, {"resolution", "70"},
                                             {"outExt", "jpeg"}}))
                    ++good;
                QDir(out).removeRecursively();
            });
        for (std::thread &t : rows)
            t.join();
        return true;
    });
    // Sampling ends only after the renders have been joined. The join comes before peak is
    // printed, and a thread still joinable at destruction would terminate the program.
    running = false;
    sampler.join();
    std::printf("three renders at once, two pages of 177 megapixels each\n");
    std::printf("  renders that succeeded         %d of 3\n", good.load());
    std::printf("  time                           %.1f s\n", seconds);
    std::printf("  renderers' memory at its peak  %.2f GB\n", peak.load() / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this must come first;
    // offscreen lets the merge page be created without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <work folder> [render|merge|toc|add ...]\n", argv[0]);
        return 2;
    }
    // Made absolute so that paths handed to other programs do not depend on the current folder.
    g_work = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    QStringList which;
    for (int i = 2; i < argc; ++i)
        which << QString::fromLocal8Bit(argv[i]);
    if (which.isEmpty())
        which = QStringList{"render", "merge", "toc", "add"};
    for (const char *d : {"local", "home", "docs", "log"})
        QDir().mkpath(path(QString::fromLatin1(d)));
    // The programs are laid out beside the editions (build/bin/plugins).
    setProgramDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
    if (!QFileInfo(QPDF_PATH()).isExecutable() || !QFileInfo(PDFTOPPM()).isExecutable()) {
        std::fprintf(stderr, "no plugins folder beside %s\n", qPrintable(QCoreApplication::applicationDirPath()));
        return 2;
    }
    // The environment and registry values given here point into the work folder, in place of the
    // user's own folders.
    auto *fake = new FakePlatform;
    fake->setEnv(QStringLiteral("LOCALAPPDATA"), path("local"));
    fake->setEnv(QStringLiteral("USERPROFILE"), path("home"));
    fake->regCreateKey(RegPaths::shellFolders);
    fake->regSetValue(RegPaths::shellFolders, RegPaths::personal, RegValue::string(path("docs")));
    setPlatform(fake);
    initLog(path("log"));
    // Set before the benchmarks because benchAdd asks APP() for the thumbnail folder.
    setApp(std::make_unique<Product>(ProductList::Pdf));
    registerImageResources();

    // The order is fixed whatever the order of the arguments, and an unknown name is ignored.
    if (which.contains("render"))
        benchRender();
    if (which.contains("merge"))
        benchMerge();
    if (which.contains("toc"))
        benchToc();
    if (which.contains("add"))
        benchAdd();
    if (which.contains("giant"))
        benchGiant();
    // Zero means the chosen benchmarks ran to their end; failed rounds show up in the printed text
    // alone.
    return 0;
}
