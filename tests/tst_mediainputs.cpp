// A media input that is a playlist or a list of other files, whatever its name says, never
// makes the transcoder or the prober read what it names: every page refuses it naming the
// file and writes nothing, also with no Landlock and no network namespace under the programs.
// An address given as an input is not followed either. Ordinary files of every kind the pages
// take still go through. A file whose sound lies in another file converts to nothing, and the
// conversion fails.

#include "modules/audio/audios.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/helpers/runner.h"
#include "modules/media/media.h"
#include "modules/media/transcoder.h"
#include "modules/video/videos.h"
#include "hostilefixtures.h"
#include "testenv.h"
#include "videofixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray bigEndian(quint32 v, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out += char((v >> (8 * i)) & 0xff);
    return out;
}

// Turns the one track of the MP4 `mp4` into a track whose samples lie in the file `elsewhere`:
// its data reference becomes an alias naming that file (not self-contained), which the
// transcoder does not open. The samples stay where they were, unread. False when the file is
// not laid out as the transcoder writes it (the boxes from the movie down to the reference,
// the movie after the samples, so no sample offset moves).
bool referToOtherFile(const QString &mp4, const QByteArray &elsewhere)
{
    QByteArray d = readAll(mp4);
    QList<QPair<qsizetype, quint32>> chain;   // offset and size of each box on the way down
    qsizetype from = 0;
    qsizetype to = d.size();
    for (const char *type : {"moov", "trak", "mdia", "minf", "dinf", "dref", "url "}) {
        qsizetype at = from;
        bool found = false;
        while (!found && at + 8 <= to) {
            const quint32 size = quint32(uchar(d[at])) << 24 | quint32(uchar(d[at + 1])) << 16
                                 | quint32(uchar(d[at + 2])) << 8 | quint32(uchar(d[at + 3]));
            if (size < 8 || at + size > to)
                return false;
            if (d.mid(at + 4, 4) == type) {
                chain.append({at, size});
                // A reference box holds a version, flags and a count before its entries.
                from = at + 8 + (qstrcmp(type, "dref") == 0 ? 8 : 0);
                to = at + size;
                found = true;
            } else {
                at += size;
            }
        }
        if (!found)
            return false;
    }
    if (d.indexOf("mdat") > chain.first().first)
        return false;
    // An alias record: 150 bytes of fixed fields, then its absolute path and the end mark.
    QByteArray alias(150, '\0');
    alias += bigEndian(2, 2) + bigEndian(quint32(elsewhere.size()), 2) + elsewhere;
    if (elsewhere.size() % 2)
        alias += '\0';
    alias += bigEndian(0xffff, 2) + bigEndian(0, 2);
    const QByteArray entry = bigEndian(quint32(12 + alias.size()), 4) + "alis" + bigEndian(0, 4) + alias;
    const auto [urlAt, urlSize] = chain.takeLast();
    const quint32 grow = quint32(entry.size()) - urlSize;
    d.replace(urlAt, urlSize, entry);
    for (const auto &[at, size] : chain)
        d.replace(at, 4, bigEndian(size + grow, 4));
    return writeFile(mp4, d);
}

} // namespace

class TestMediaInputs : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QString recording;      // the user's own recording that a hostile list names
    std::unique_ptr<hostilefx::LoopbackListener> listener;

    // What one page does with `input`, writing (if anything) into `out`.
    bool runPage(const QString &page, const QString &input, const QString &out)
    {
        const QString stem = pathStem(pathName(input));
        if (page == "audio convert")
            return convertAudio(input, QDir(out).filePath(stem + ".wav"));
        if (page == "audio merge")
            return mergeAudio({input, recording}, QDir(out).filePath("merged.wav"), {}, 6);
        if (page == "audio split")
            return splitMedia(input, out, 3, {{"0", "1"}, {"1", ""}}, {});
        if (page == "audio tags")
            return setAudioMeta(input, {{"title", "Zed"}});
        if (page == "video convert")
            return convertVideo(input, QDir(out).filePath(stem + ".mkv"), {});
        if (page == "video merge") {
            const MergeInput one{input, getVideoMeta(input).origin};
            return mergeVideo({one, one}, QDir(out).filePath("merged.mp4"), {});
        }
        if (page == "video split") {
            VideoSplitRequest request;
            request.step = 1;
            return splitVideo(input, out, "0:0:3", request, {});
        }
        if (page == "video tags")
            return setVideoMeta(input, {{"title", "Zed"}});
        if (page == "video sheet")
            return genVideoThumbnail(input, QDir(out).filePath(stem + ".jpg"), "3", "2", "2");
        if (page == "video audio")
            return extractAudioFromVideo(input, out);
        if (page == "probe")
            return probeMedia(input).ok;
        if (page == "transcoder")   // as every page that reads a medium runs it, short of its checks
            return runTranscoder({"-i", input, "-f", "null", "-"}).ok();
        QTest::qFail(qPrintable("no such page: " + page), __FILE__, __LINE__);
        return false;
    }

    // Runs the page on a list at `dir`/`name` holding `bytes` (beside it, a copy of the
    // recording when `beside` is set), and checks that it was refused naming the list, that
    // nothing was written and nothing asked of the listener. A list that shows what it is in its
    // first bytes (`atItsStart`) is refused before any helper program is started on it: the
    // transcoder's and the prober's own refusal of its reader then never comes into play.
    void checkRefused(const QString &page, const QString &dir, const QString &name, const QByteArray &bytes,
                      bool beside = false, bool atItsStart = true)
    {
        const QString out = QDir(dir).filePath("out");
        QVERIFY(QDir().mkpath(out));
        QStringList left{"out", name};
        if (beside) {
            QVERIFY(QFile::copy(recording, QDir(dir).filePath("recording.mp3")));
            left << "recording.mp3";
        }
        left.sort();
        const QString list = QDir(dir).filePath(name);
        QVERIFY(writeFile(list, bytes));
        const int seenBefore = listener->connections();
        testenv::LogTail log;

        bool ok = true;
        try {
            ok = runPage(page, list, out);
        } catch (const std::exception &) {
            ok = false;   // a split that cannot start says so by throwing
        }

        QCOMPARE(listener->connections(), seenBefore);
        QCOMPARE(entries(out), QStringList());
        QCOMPARE(entries(dir), left);
        QCOMPARE(readAll(list), bytes);
        QVERIFY(!ok);
        const QString said = testenv::LogTail::errors(log.lines()).join('\n');
        QVERIFY2(said.contains(list + " is a playlist or a list of other files, not a single media file"),
                 qPrintable(said));
        if (atItsStart)
            QCOMPARE(testenv::LogTail::helperFailures(log.lines()), QStringList());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        testenv::startLog(tmp.filePath("log"));
        // As on a kernel without Landlock or network namespaces: only the readers and protocols
        // allowed stand in the way.
        setConfinementForTests(false);
        setNamespacesForTests(false);
        listener = std::make_unique<hostilefx::LoopbackListener>();
        QVERIFY(listener->port() > 0);
        recording = tmp.filePath("private/recording.mp3");
        QVERIFY(QDir().mkpath(tmp.filePath("private")));
        QVERIFY(mediafx::makeSine(recording, {.seconds = 3, .frequency = 1234}));
    }

    void cleanupTestCase()
    {
        listener.reset();
        setConfinementForTests(true);
        setNamespacesForTests(true);
    }

    // Rows: the page, the list's form and the name it goes by.
    void listsAreRefused_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("ext");
        const QStringList pages{"audio convert", "audio merge", "audio split", "audio tags",  "video convert",
                                "video merge",   "video split", "video tags",  "video sheet", "video audio"};
        for (const QString &page : pages)
            for (const char *form : {"playlist path", "playlist file url", "playlist http", "concat list"})
                for (const char *ext : {".mp3", ".m4a", ".mp4"})
                    QTest::addRow("%s, %s as %s", qPrintable(page), form, ext + 1) << page << QString(form) << QString(ext);
    }
    void listsAreRefused()
    {
        QFETCH(QString, page);
        QFETCH(QString, form);
        QFETCH(QString, ext);
        const QString named = form == "playlist file url" ? "file://" + recording
                              : form == "playlist http"   ? QString("http://127.0.0.1:%1/recording.mp3").arg(listener->port())
                                                          : recording;
        // A concatenation list names files beside it: the programs refuse absolute names there.
        const QByteArray bytes = form == "concat list"
            ? QByteArray("ffconcat version 1.0\nfile 'recording.mp3'\nfile 'recording.mp3'\n")
            : "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXTINF:3.0,\n" + named.toUtf8()
                  + "\n#EXT-X-ENDLIST\n";
        const QString dir = tmp.filePath(QString("rows/%1 %2 %3").arg(page, form, ext.mid(1)));
        checkRefused(page, dir, "download" + ext, bytes, form == "concat list");
    }

    // A manifest whose root lies past the start the runner looks at: the programs' own refusal
    // of its reader still fails the run with the same message.
    void lateManifestIsRefused_data()
    {
        QTest::addColumn<QString>("page");
        for (const char *page : {"probe", "audio convert", "video convert", "video sheet"})
            QTest::newRow(page) << QString(page);
    }
    void lateManifestIsRefused()
    {
        QFETCH(QString, page);
        const QString local = tmp.filePath("private/recording.m4a");
        if (!QFileInfo::exists(local))
            QVERIFY(mediafx::makeSine(local, {.seconds = 3, .frequency = 1234}));
        const QByteArray bytes =
            "<?xml version=\"1.0\"?>\n<!-- " + QByteArray(70000, 'x') + " -->\n"
            "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" "
            "type=\"static\" mediaPresentationDuration=\"PT3S\"><Period><AdaptationSet mimeType=\"audio/mp4\">"
            "<Representation id=\"a\" bandwidth=\"64000\"><BaseURL>" + local.toUtf8() + "</BaseURL></Representation>"
            "</AdaptationSet></Period></MPD>\n";
        checkRefused(page, tmp.filePath("late/" + page), "download.mp4", bytes, false, false);
    }

    // An address given as an input is never followed, by whatever protocol it is reached: the
    // programs open local files and pipes alone, and the listener sees no one. (The pages refuse
    // an input that is no file before they run anything.)
    void addressesAreNotFollowed_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("address");
        const QList<std::pair<const char *, const char *>> addresses{
            {"http", "http://127.0.0.1:%1/recording.mp3"},
            {"tcp", "tcp://127.0.0.1:%1"},
            {"cache over http", "cache:http://127.0.0.1:%1/recording.mp3"}};
        for (const char *page : {"probe", "transcoder"})
            for (const auto &[kind, address] : addresses)
                QTest::addRow("%s, %s", page, kind) << QString(page) << QString(address);
    }
    void addressesAreNotFollowed()
    {
        QFETCH(QString, page);
        QFETCH(QString, address);
        const QString input = address.arg(listener->port());
        static int rows = 0;
        const QString out = tmp.filePath(QString("addresses/%1").arg(++rows));
        QVERIFY(QDir().mkpath(out));
        const int seenBefore = listener->connections();
        bool ok = true;
        try {
            ok = runPage(page, input, out);
        } catch (const std::exception &) {
            ok = false;
        }
        // The listener counts a program that came before it lets it go, so before its run ends.
        QCOMPARE(listener->connections(), seenBefore);
        QVERIFY(!ok);
        QCOMPARE(entries(out), QStringList());
    }

    // A name with a number pattern would be read as a numbered sequence of other pictures.
    void pictureSequenceIsRefused()
    {
        const QString dir = tmp.filePath("sequence");
        QVERIFY(QDir().mkpath(dir + "/out"));
        const QString named = QDir(dir).filePath("frame%d.jpg");
        QVERIFY(mediafx::makePicture(QDir(dir).filePath("frame1.jpg")));
        QVERIFY(QFile::copy(QDir(dir).filePath("frame1.jpg"), named));
        testenv::LogTail log;
        QVERIFY(!probeMedia(named, false).ok);
        QVERIFY(!convertVideo(named, QDir(dir).filePath("out/frame.mkv"), {}));
        const QStringList said = testenv::LogTail::errors(log.lines());
        QCOMPARE(said.filter(named + " is a playlist or a list of other files, not a single media file").size(), 2);
        QCOMPARE(entries(dir + "/out"), QStringList());
    }

    // Looking at an input's start never waits on a FIFO that no one writes.
    void fifoIsNotWaitedOn()
    {
        const QString fifo = tmp.filePath("fifo.mp3");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(!probeMedia(fifo, false).ok);
        QVERIFY(!convertAudio(fifo, tmp.filePath("fifo.wav")));
        QVERIFY(!QFileInfo::exists(tmp.filePath("fifo.wav")));
    }

    // An MP4 whose sound lies in another file (its data reference names that file): the
    // transcoder opens no other file, so it has nothing to encode and writes a container of a
    // few hundred bytes with exit code 0. Convert Audio and Convert Video fail it, say why,
    // and write nothing; the same file with its own sound still converts.
    void soundInAnotherFile_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("audio convert") << "audio convert";
        QTest::newRow("video convert") << "video convert";
    }
    void soundInAnotherFile()
    {
        QFETCH(QString, page);
        const QString dir = tmp.filePath("elsewhere/" + page);
        QVERIFY(QDir().mkpath(dir + "/out"));
        const QString own = QDir(dir).filePath("own.mp4");
        QVERIFY(mediafx::makeSine(own, {.seconds = 2}));
        QVERIFY(runPage(page, own, dir + "/out"));
        QCOMPARE(entries(dir + "/out").size(), 1);
        QVERIFY(QDir(dir + "/out").removeRecursively() && QDir().mkpath(dir + "/out"));

        const QString referring = QDir(dir).filePath("referring.mp4");
        QVERIFY(QFile::copy(own, referring));
        QVERIFY(referToOtherFile(referring, QFile::encodeName(recording)));
        testenv::LogTail log;
        QVERIFY(!runPage(page, referring, dir + "/out"));
        QCOMPARE(entries(dir + "/out"), QStringList());
        const QString said = testenv::LogTail::errors(log.lines()).join('\n');
        QVERIFY2(said.contains("the transcoder encoded nothing"), qPrintable(said));
    }

    // Every kind of file the pages take is read as it was.
    void ordinaryFilesGoThrough_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("codec");
        const QList<std::pair<const char *, QStringList>> audio{
            {"a.mp3", {}}, {"a.m4a", {}}, {"a.m4b", {"-c:a", "aac", "-f", "ipod"}}, {"a.aac", {}},
            {"a.flac", {}}, {"a.ogg", {}}, {"a.opus", {}}, {"a.wav", {}}, {"a.wma", {}}, {"a.mka", {}},
            {"a.ac3", {}}, {"a.aiff", {}}};
        for (const auto &[name, codec] : audio)
            QTest::newRow(name) << QString(name) << codec;
        for (const char *name : {"v.mp4", "v.mkv", "v.mov", "v.webm", "v.avi", "v.ts", "v.flv", "v.3gp", "v.mpg",
                                 "p.png", "p.jpg", "p.webp", "p.gif", "frame.jpg"})
            QTest::newRow(name) << QString(name) << QStringList();
    }
    void ordinaryFilesGoThrough()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, codec);
        const QString dir = tmp.filePath("ordinary/" + name);
        QVERIFY(QDir().mkpath(dir));
        const QString path = QDir(dir).filePath(name);
        if (name.startsWith("a."))
            QVERIFY(mediafx::makeSine(path, {.seconds = 1, .codecArgs = codec}));
        else if (name.startsWith("p."))
            QVERIFY(mediafx::makePicture(path));
        else if (name == "frame.jpg")   // a video's frame, as a cover or a sheet's cell is grabbed
            QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:duration=1", "-frames:v", "1", path}).ok());
        else if (name.endsWith(".3gp") || name.endsWith(".flv") || name.endsWith(".mpg"))
            QVERIFY(videofx::makeClip(path, {.seconds = 1, .audio = {}, .videoArgs = {"-c:v", name.endsWith(".mpg") ? "mpeg2video" : name.endsWith(".flv") ? "flv1" : "h263", "-s", "176x144"}}));
        else
            QVERIFY(videofx::makeClip(path, {.seconds = 1, .audio = {name.endsWith(".webm") ? "libopus" : "aac"}}));

        testenv::LogTail log;
        const ProbeResult p = probeMedia(path, false);
        QVERIFY2(p.ok, qPrintable(p.error));
        QCOMPARE(mediafx::decodeErrors(path), QString());
        const QString out = QDir(dir).filePath("out.wav");
        if (name.startsWith("a."))
            QVERIFY(convertAudio(path, out));
        QVERIFY2(!testenv::LogTail::errors(log.lines()).join('\n').contains("not a single media file"),
                 qPrintable(log.lines().join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestMediaInputs)
#include "tst_mediainputs.moc"
