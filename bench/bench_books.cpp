// Converting EPUBs to DOCX on the "Book to Word" page against ebook-convert run by hand with
// three processes at once, on the same files, rounds alternating; books per second of each.
//
//   bench_books <folder of .epub files> <work folder> [rounds]
//
// The page's time runs from Start to the end of its run (adding the files, which reads each
// book's metadata, is not counted). bench/run-books.sh makes the books and runs this.
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "fakeplatform.h"
#include "products.h"
#include "widgets/books/bookTools.h"
#include "widgets/framework/style.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

void emptyFolder(const QString &dir)
{
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
}

// Runs the event loop until `done` holds, sleeping between events (a busy loop here would
// take a core from the converters).
template <typename Done>
void waitUntil(Done done)
{
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    timer.start();
    if (!done())
        loop.exec();
}

// ebook-convert on every file, three processes at a time, each writing its own name.
double byHand(const QStringList &books, const QString &outDir)
{
    emptyFolder(outDir);
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&] {
            for (int i = next++; i < books.size(); i = next++) {
                QProcess p;
                p.setProcessChannelMode(QProcess::MergedChannels);
                p.start(QStringLiteral("/usr/bin/ebook-convert"),
                        {books.at(i), QDir(outDir).filePath(QStringLiteral("book_%1.docx").arg(i))});
                p.waitForFinished(-1);
                p.readAll();
                if (p.exitCode() != 0)
                    ++failed;
            }
        });
    }
    for (auto &t : workers)
        t.join();
    const double s = clock.nsecsElapsed() / 1e9;
    if (failed)
        std::fprintf(stderr, "by hand: %d conversions failed\n", int(failed));
    return s;
}

// The page with the books already added: Start, then wait for the end of the run.
double onPage(BookToWord &page, const QString &outDir)
{
    emptyFolder(outDir);
    PROFILE().setValue(QStringLiteral("outputPath"), outDir);
    QElapsedTimer clock;
    clock.start();
    page.pageTool->btnStart->click();
    waitUntil([&] { return !page.running; });
    const double s = clock.nsecsElapsed() / 1e9;
    page.waitForThreads();
    int ok = 0;
    for (const Item &i : page.items)
        ok += i->status() == ToolViewStatus::success;
    if (ok != page.items.size())
        std::fprintf(stderr, "page: %d of %d conversions failed\n", int(page.items.size()) - ok, int(page.items.size()));
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_books <folder of .epub files> <work folder> [rounds]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString inDir = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString work = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 3;

    // The converter is found in plugins/ beside the program's executables.
    setProgramDir(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin")));
    if (!QFileInfo(BOOK_CONVERT()).isExecutable()) {
        std::fprintf(stderr, "no converter at %s\n", qPrintable(BOOK_CONVERT()));
        return 2;
    }
    FakePlatform fake;
    for (const char *d : {"local", "roaming", "home", "docs", "log"})
        QDir().mkpath(QDir(work).filePath(QString::fromLatin1(d)));
    fake.setEnv(QStringLiteral("LOCALAPPDATA"), QDir(work).filePath(QStringLiteral("local")));
    fake.setEnv(QStringLiteral("APPDATA"), QDir(work).filePath(QStringLiteral("roaming")));
    fake.setEnv(QStringLiteral("USERPROFILE"), QDir(work).filePath(QStringLiteral("home")));
    fake.regCreateKey(RegPaths::shellFolders);
    fake.regSetValue(RegPaths::shellFolders, RegPaths::personal, RegValue::string(QDir(work).filePath(QStringLiteral("docs"))));
    setPlatform(&fake);
    initLog(QDir(work).filePath(QStringLiteral("log")));
    setApp(std::make_unique<Product>(ProductList::Book));
    createProfile(APP());
    registerImageResources();
    Theme::setTheme(QStringLiteral("light"));

    QStringList books;
    for (const QFileInfo &fi : QDir(inDir).entryInfoList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name))
        books << fi.absoluteFilePath();
    if (books.isEmpty()) {
        std::fprintf(stderr, "no .epub files in %s\n", qPrintable(inDir));
        return 2;
    }

    BookToWord page;
    page.addFiles(books);
    waitUntil([&] { return page.items.size() == books.size() && !page.isAdding(); });
    std::printf("%d books, DOCX, %d rounds each, alternating\n", int(books.size()), rounds);

    std::vector<double> hand;
    std::vector<double> pageTimes;
    for (int r = 0; r < rounds; ++r) {
        hand.push_back(byHand(books, QDir(work).filePath(QStringLiteral("hand"))));
        pageTimes.push_back(onPage(page, QDir(work).filePath(QStringLiteral("page"))));
        std::printf("round %d: by hand %.2f s, page %.2f s\n", r + 1, hand.back(), pageTimes.back());
        std::fflush(stdout);
    }
    std::sort(hand.begin(), hand.end());
    std::sort(pageTimes.begin(), pageTimes.end());
    const double n = double(books.size());
    const double handBest = n / hand.front();
    const double pageBest = n / pageTimes.front();
    const double handMedian = n / hand[hand.size() / 2];
    const double pageMedian = n / pageTimes[pageTimes.size() / 2];
    std::printf("ebook-convert by hand, 3 at once: best %.2f books/s, median %.2f books/s\n", handBest, handMedian);
    std::printf("Book to Word page:                best %.2f books/s, median %.2f books/s\n", pageBest, pageMedian);
    std::printf("page / by hand: best %.3f, median %.3f (target >= 0.95)\n", pageBest / handBest, pageMedian / handMedian);
    setPlatform(nullptr);
    return 0;
}
