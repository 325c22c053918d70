// The audio tools beside the transcoder run by hand, in one run:
//   convert: 30 WAV files of three minutes to MP3 on the conversion page (three workers) vs
//            ffmpeg by hand over the same files, three processes at once;
//   split:   a one-hour MP3 into 30, 60 and 120 pieces (the split page's plan and splitter)
//            vs one stream copy of the whole file and the transcoder's segment muxer; every
//            piece checked against the same cut made by hand, and the pieces' packets against
//            the whole file's;
//   tags:    a tag edit of a 200 MB MP3 vs an ffmpeg stream copy of it with the same tag,
//            followed by a flush of the copy to disk; then the same edit of the file with a
//            second name, which writes the new content back into the file itself.
// Usage: bench_audio [work folder] [sections]   defaults: /tmp/audio-bench, "convert,split,tags"

#include "fakeplatform.h"
#include "modules/audio/audios.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "modules/media/media.h"
#include "products.h"
#include "widgets/audio/audioTools.h"
#include "widgets/framework/style.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()> &work)
{
    const auto t0 = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

QByteArray run(const QStringList &args, bool quiet = true)
{
    QProcess p;
    QStringList a = args;
    const QString program = a.takeFirst();
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, a);
    p.waitForFinished(-1);
    if (p.exitCode() != 0 && !quiet)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(args.join(' ')), p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

QString md5Audio(const QString &path)
{
    return QString::fromUtf8(run({FFMPEG(), "-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "md5", "-"})).trimmed();
}

int packets(const QString &path)
{
    return run({FFPROBE(), "-v", "error", "-select_streams", "a:0", "-count_packets", "-show_entries",
                "stream=nb_read_packets", "-of", "csv=p=0", path})
        .trimmed()
        .toInt();
}

// Runs `cmds` with at most `parallel` at once.
void runParallel(const QList<QStringList> &cmds, int parallel)
{
    QList<QProcess *> running;
    int next = 0;
    while (next < cmds.size() || !running.isEmpty()) {
        while (running.size() < parallel && next < cmds.size()) {
            auto *p = new QProcess;
            QStringList a = cmds[next++];
            const QString prog = a.takeFirst();
            p->setStandardOutputFile(QProcess::nullDevice());
            p->setStandardErrorFile(QProcess::nullDevice());
            p->start(prog, a);
            running << p;
        }
        for (int i = running.size() - 1; i >= 0; --i) {
            if (running[i]->waitForFinished(5)) {
                delete running[i];
                running.removeAt(i);
            }
        }
    }
}

void convertSection(const QString &work)
{
    const QString src = work + "/wav";
    QDir().mkpath(src);
    say("convert: making 30 WAV files of 3 minutes (about 950 MB)...\n");
    QList<QStringList> make;
    QStringList files;
    for (int i = 0; i < 30; ++i) {
        const QString f = QStringLiteral("%1/track%2.wav").arg(src).arg(i, 2, 10, QLatin1Char('0'));
        files << f;
        make << QStringList{FFMPEG(), "-y", "-v", "error", "-f", "lavfi", "-i",
                            QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=180").arg(200 + i * 20), "-ac", "2", f};
    }
    runParallel(make, 8);
    for (const QString &f : files)
        if (!QFileInfo(f).isFile()) {
            std::fprintf(stderr, "could not make %s\n", qPrintable(f));
            return;
        }

    AudioConv page;
    page.addFiles(files);
    while (page.items.size() < files.size() || page.isAdding())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    double best[2] = {1e9, 1e9};
    for (int round = 0; round < 2; ++round) {
        const QString handDir = work + "/hand";
        QDir(handDir).removeRecursively();
        QDir().mkpath(handDir);
        QList<QStringList> cmds;
        for (const QString &f : files)
            cmds << QStringList{FFMPEG(), "-y", "-i", f, handDir + "/" + QFileInfo(f).completeBaseName() + ".mp3"};
        const double hand = seconds([&] { runParallel(cmds, 3); });
        say("convert round %d: ffmpeg by hand, 3 at once: %.2f s\n", round + 1, hand);
        best[0] = std::min(best[0], hand);
        QDir(handDir).removeRecursively();

        const QString out = PROFILE().value("outputPath").toString();
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        const double pageTime = seconds([&] {
            page.pageTool->btnStart->click();
            while (page.running)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        });
        page.waitForThreads();
        int ok = 0;
        for (const Item &it : page.items)
            ok += it->status() == ToolViewStatus::success;
        say("convert round %d: conversion page:           %.2f s (%d of 30 converted)\n", round + 1, pageTime, ok);
        best[1] = std::min(best[1], pageTime);
        QDir(out).removeRecursively();
    }
    say("convert: best by hand %.2f s, best page %.2f s: page throughput = %.3f x by hand\n\n", best[0], best[1],
        best[0] / best[1]);
    QDir(src).removeRecursively();
}

void splitSection(const QString &work)
{
    const QString src = work + "/hour.mp3";
    say("split: making a one-hour MP3 (about 57 MB)...\n");
    run({FFMPEG(), "-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3600", "-ac",
         "2", "-b:a", "128k", src},
        false);
    const AudioFacts facts = getAudioMeta(src);
    const qint64 duration = time2second(facts.duration);
    const int whole = packets(src);
    say("split: %s, %d packets\n", qPrintable(facts.duration), whole);

    // Yardsticks: one stream copy of the whole file, and the transcoder's own segment muxer
    // cutting one-minute pieces in one run.
    double bestCopy = 1e9, bestSegment = 1e9;
    for (int round = 0; round < 2; ++round) {
        const QString copy = work + "/copy.mp3";
        bestCopy = std::min(bestCopy, seconds([&] { run({FFMPEG(), "-y", "-v", "error", "-i", src, "-c", "copy", copy}); }));
        QFile::remove(copy);
        const QString segments = work + "/segments";
        QDir(segments).removeRecursively();
        QDir().mkpath(segments);
        bestSegment = std::min(bestSegment, seconds([&] {
                                   run({FFMPEG(), "-y", "-v", "error", "-i", src, "-f", "segment", "-segment_time", "60",
                                        "-c", "copy", segments + "/part%03d.mp3"});
                               }));
        QDir(segments).removeRecursively();
    }
    say("split: one stream copy %.2f s; segment muxer, 60 pieces in one run %.2f s\n", bestCopy, bestSegment);

    for (const qint64 step : {qint64(120), qint64(60), qint64(30)}) {
        AudioSplitRequest req;
        req.mode = AudioSplitMode::Fixed;
        req.duration = facts.duration;
        req.seconds = facts.seconds;
        req.fixedStep = step;
        const AudioSplitPlan plan = planAudioSplit(req);
        const QString folder = work + "/pieces";
        double best = 1e9;
        bool ok = true;
        for (int round = 0; round < 2; ++round) {
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            best = std::min(best, seconds([&] {
                                UniqueNameScope names;   // as a task: the piece names are free again afterwards
                                ok = splitMedia(src, folder, duration, plan.pieces, [](int) {}) && ok;
                            }));
        }
        // The same pieces by hand with the seek after the input: each run reads the source
        // from its start up to the piece, so the cost grows with the square of the length.
        const double late = seconds([&] {
            for (const MediaPiece &p : plan.pieces) {
                QStringList a{FFMPEG(), "-y", "-v", "error", "-i", src};
                if (p.start != "0")
                    a << "-ss" << p.start;
                if (!p.length.isEmpty())
                    a << "-t" << p.length;
                run(a << "-c" << "copy" << work + "/late.mp3");
            }
        });
        QFile::remove(work + "/late.mp3");
        // Every piece against the same cut made by hand; the packets of all pieces against the
        // whole file's (a piece sought in the input starts at the packet holding its start, so
        // two neighbours can share one packet).
        int same = 0, pieceCount = 0;
        for (int i = 0; i < plan.pieces.size(); ++i) {
            const MediaPiece &p = plan.pieces[i];
            const QString mine = QStringLiteral("%1/hour - %2.mp3").arg(folder).arg(i + 1);
            const QString hand = work + "/hand.mp3";
            QStringList a{FFMPEG(), "-y", "-v", "error"};
            if (p.start != "0")
                a << "-ss" << p.start;
            a << "-i" << src;
            if (!p.length.isEmpty())
                a << "-t" << p.length;
            a << "-c" << "copy" << hand;
            run(a);
            same += md5Audio(mine) == md5Audio(hand);
            pieceCount += packets(mine);
            QFile::remove(hand);
        }
        say("split: %3lld pieces %6.2f s (%5.1f x one copy, %5.1f x the segment muxer; by hand with the seek after "
            "the input %.2f s)%s; %d of %lld equal to the cut by hand; packets in all pieces %d (%+d)\n",
            qlonglong(plan.pieces.size()), best, best / bestCopy, best / bestSegment, late, ok ? "" : " FAILED", same,
            qlonglong(plan.pieces.size()), pieceCount, pieceCount - whole);
        QDir(folder).removeRecursively();
    }
    say("\n");
    QFile::remove(src);
}

void tagsSection(const QString &work)
{
    say("tags: making a 200 MB MP3...\n");
    const QString part = work + "/part.mp3";
    run({FFMPEG(), "-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=300", "-ac",
         "2", "-b:a", "320k", part},
        false);
    const QString list = work + "/list.txt";
    {
        QFile f(list);
        f.open(QIODevice::WriteOnly);
        const int copies = int(200.0 * 1024 * 1024 / QFileInfo(part).size()) + 1;
        for (int i = 0; i < copies; ++i)
            f.write(("file '" + part + "'\n").toUtf8());
    }
    const QString big = work + "/big.mp3";
    run({FFMPEG(), "-y", "-v", "error", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy",
         "-metadata", "title=Start", big},
        false);
    QFile::remove(part);
    say("tags: %.0f MB\n", QFileInfo(big).size() / 1048576.0);
    // The yardstick is what a safe edit cannot do without: a stream copy, then the copy flushed
    // to disk (the edit flushes its new file and the folder too).
    const QString hashBefore = md5Audio(big);
    const QString second = work + "/second.mp3";
    for (const bool linked : {false, true}) {
        // A second name keeps the file from being replaced: the edit writes back into it.
        if (linked && ::link(QFile::encodeName(big).constData(), QFile::encodeName(second).constData()) != 0)
            say("tags: no second name could be made\n");
        const char *what = linked ? "tag edit with a second name" : "tag edit";
        double bestCopy = 1e9, bestFlushed = 1e9, bestEdit = 1e9;
        for (int round = 0; round < 3; ++round) {
            const QString copy = work + "/copy.mp3";
            double c = 0;
            const double cf = seconds([&] {
                c = seconds([&] {
                    run({FFMPEG(), "-y", "-loglevel", "error", "-i", big, "-c", "copy", "-metadata",
                         QStringLiteral("title=Round %1").arg(round), copy});
                });
                const int fd = ::open(QFile::encodeName(copy).constData(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || ::fsync(fd) != 0)
                    say("tags: the copy could not be flushed\n");
                if (fd >= 0)
                    ::close(fd);
            });
            QFile::remove(copy);
            bool ok = false;
            const double e = seconds([&] {
                ok = setAudioMeta(big, {{"title", QStringLiteral("Round %1%2").arg(round).arg(linked ? " linked" : "")}});
            });
            say("tags round %d: ffmpeg stream copy %.2f s, with its flush %.2f s, %s %.2f s (%s)\n", round + 1, c, cf, what,
                e, ok ? "written" : "FAILED");
            bestCopy = std::min(bestCopy, c);
            bestFlushed = std::min(bestFlushed, cf);
            bestEdit = std::min(bestEdit, e);
        }
        say("tags: best copy %.2f s, best copy and flush %.2f s, best %s %.2f s: %.2f x the flushed copy; audio "
            "packets unchanged: %s\n\n",
            bestCopy, bestFlushed, what, bestEdit, bestEdit / bestFlushed, md5Audio(big) == hashBefore ? "yes" : "NO");
    }
    QFile::remove(second);
    QFile::remove(big);
    QFile::remove(list);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/audio-bench");
    const QString sections = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("convert,split,tags");
    // The bundled programs: beside the executables of the build (bin/ or tests/).
    const QString appDir = QCoreApplication::applicationDirPath();
    for (const QString &dir : {appDir, appDir + "/../bin", appDir + "/../tests"})
        if (QFileInfo::exists(dir + "/plugins/ffmpeg/ffmpeg")) {
            setProgramDir(QDir(dir).absolutePath());
            break;
        }
    if (run({FFMPEG(), "-version"}).isEmpty()) {
        std::fprintf(stderr, "no transcoder at %s\n", qPrintable(FFMPEG()));
        return 1;
    }
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    for (const char *d : {"local", "roaming", "home", "docs", "xdg", "log", "out"})
        QDir().mkpath(work + "/" + d);
    qputenv("HOME", QFile::encodeName(work + "/home"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(work + "/xdg"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work + "/xdg"));
    FakePlatform fake;
    fake.setEnv("LOCALAPPDATA", work + "/local");
    fake.setEnv("APPDATA", work + "/roaming");
    fake.setEnv("USERPROFILE", work + "/home");
    fake.regCreateKey(RegPaths::shellFolders);
    fake.regSetValue(RegPaths::shellFolders, RegPaths::personal, RegValue::string(work + "/docs"));
    setPlatform(&fake);
    initLog(work + "/log");
    setApp(std::make_unique<Product>(ProductList::Audio));
    createProfile(APP());
    PROFILE().setValue("outputPath", work + "/out");
    registerImageResources();
    say("audio benchmark in %s (the machine may be shared with other builds)\n\n", qPrintable(work));
    if (sections.contains("convert"))
        convertSection(work);
    if (sections.contains("split"))
        splitSection(work);
    if (sections.contains("tags"))
        tagsSection(work);
    setPlatform(nullptr);
    QDir(work).removeRecursively();
    return 0;
}
