// Every audio and video writer that goes through the transcoder, run into a folder with too
// little room: it either fails, leaving the user's file as it was and nothing new behind, or
// what it published decodes whole.

#include "fulldisk.h"
#include "modules/audio/audios.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/media/media.h"
#include "modules/video/videos.h"
#include "videofixtures.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

qint64 pageRound(qint64 bytes) { return (bytes + 4095) / 4096 * 4096; }

// One published file and the seconds it must hold (below 0: a picture, no length).
struct Expected {
    QString name;
    double seconds;
};

} // namespace

class TestMediaFullDisk : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QString in;

    QString inFile(const QString &name) const { return QDir(in).filePath(name); }

    // Two seconds of noise, which no encoder squeezes into the room.
    bool makeNoise(const QString &path)
    {
        return mediafx::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=duration=2:sample_rate=44100:amplitude=0.3", path}).ok();
    }
    // Two seconds of picture (a key frame every second) and noise, in codecs the container takes.
    bool makeVideo(const QString &path)
    {
        const QString ext = pathSuffix(path);
        QStringList a{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=2",
                      "-f", "lavfi", "-i", "anoisesrc=duration=2:sample_rate=48000:amplitude=0.3"};
        if (ext == ".webm")
            a << "-c:v" << "libvpx-vp9" << "-deadline" << "realtime" << "-cpu-used" << "8" << "-g" << "10" << "-c:a" << "libopus";
        else
            a << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-g" << "10" << "-c:a" << (ext == ".avi" ? "libmp3lame" : "aac");
        a << "-pix_fmt" << "yuv420p" << path;
        return mediafx::ffmpeg(a).ok();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        in = tmp.filePath("in");
        for (const QString &d : {in, tmp.filePath("log"), tmp.filePath("systmp")})
            QVERIFY(QDir().mkpath(d));
        qputenv("TMPDIR", QFile::encodeName(tmp.filePath("systmp")));
        initLog(tmp.filePath("log"));
        for (const char *ext : {".wav", ".mp3", ".aac", ".m4a", ".flac", ".ogg"})
            QVERIFY(makeNoise(inFile(QStringLiteral("noise") + ext)));
        for (const char *ext : {".mp4", ".mkv", ".mov", ".webm", ".avi"})
            QVERIFY(makeVideo(inFile(QStringLiteral("clip") + ext)));
    }

    // Rows: the writer, the container it writes (or reads, for stream copies and tags), and
    // the room left on the disk. 8 KiB fills up at the first packets; 32 KiB holds most of
    // a small compressed sound, so the write fails near its end or while closing it (videos
    // are larger: they fail there at 32 KiB, or fit and must then be whole).
    void writesOnAFullDisk_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<int>("room");
        const QList<QPair<QString, QStringList>> table{
            {"audio convert", audioTargets()},
            {"audio compress", {".mp3"}},
            {"audio merge", {".mp3", ".wav", ".flac", ".ogg"}},
            {"audio split", {".mp3", ".wav", ".aac", ".m4a", ".flac", ".ogg"}},
            {"audio tags", {".mp3", ".wav", ".m4a", ".flac", ".ogg"}},
            {"video convert", {".mp4", ".mkv", ".mov", ".webm", ".avi"}},
            {"video compress", {".mp4", ".mkv", ".mov", ".webm", ".avi"}},
            {"video merge", {".mp4", ".mkv", ".mov", ".webm", ".avi"}},
            {"video split", {".mp4", ".mkv", ".mov", ".webm", ".avi"}},
            {"video gif", {".gif"}},
            {"video audio", {".aac"}},
            {"video tags", {".mp4", ".mkv", ".mov"}},
            {"video sheet", {".jpg"}},
        };
        for (const auto &[writer, exts] : table)
            for (const QString &ext : exts)
                for (const int kib : writer.startsWith("audio") ? QList<int>{8, 32} : QList<int>{32})
                    QTest::addRow("%s %s %d KiB", qPrintable(writer), qPrintable(ext.mid(1)), kib)
                        << writer << ext << kib * 1024;
    }
    void writesOnAFullDisk()
    {
        QFETCH(QString, writer);
        QFETCH(QString, ext);
        QFETCH(int, room);

        const bool audio = writer.startsWith("audio");
        const bool inPlace = writer.endsWith("tags");
        const bool copies = writer.endsWith("split") || inPlace;
        QString source = audio ? inFile("noise" + (copies ? ext : QStringLiteral(".wav")))
                               : inFile("clip" + (copies || writer == "video compress" ? ext : QStringLiteral(".mp4")));
        const QByteArray before = videofx::fileMd5(source);
        QVERIFY(!before.isEmpty());

        // A tag edit rewrites the file where it lies: it goes on the disk, with the room beside it.
        const qint64 extra = inPlace ? pageRound(QFileInfo(source).size()) : 0;
        fulldisk::FullDisk disk(tmp.filePath(QString("disk-%1-%2-%3").arg(writer, ext.mid(1)).arg(room).replace(' ', '-')),
                                room + extra);
        if (disk.kind() != fulldisk::FullDisk::Kind::Tmpfs)
            QSKIP(qPrintable("a writer's children need a full disk, not a file-size limit: " + disk.reason()));
        QStringList sources;
        if (inPlace) {
            const QString copy = disk.filePath(pathName(source));
            QVERIFY(QFile::copy(source, copy));
            source = copy;
            sources << pathName(copy);
        }

        const QString stem = pathStem(pathName(source));
        QList<Expected> expected;
        bool ok = false;
        if (writer == "audio convert") {
            expected = {{stem + ext, 2}};
            ok = convertAudio(source, disk.filePath(stem + ext));
        } else if (writer == "audio compress") {
            expected = {{stem + ext, 2}};
            ok = compressAudio(source, disk.filePath(stem + ext));
        } else if (writer == "audio merge") {
            expected = {{"Merge_audio" + ext, 4}};
            ok = mergeAudio({source, source}, disk.filePath("Merge_audio" + ext), {}, 4);
        } else if (writer == "audio split") {
            expected = {{stem + " - 1" + ext, 1}, {stem + " - 2" + ext, 1}};
            ok = splitMedia(source, disk.path(), 2, {{"0", "1"}, {"1", ""}}, {});
        } else if (writer == "audio tags") {
            expected = {{pathName(source), 2}};
            ok = setAudioMeta(source, {{"title", "Zed"}});
        } else if (writer == "video convert" || writer == "video compress") {
            expected = {{stem + ext, 2}};
            ok = writer == "video convert" ? convertVideo(source, disk.filePath(stem + ext), {})
                                           : compressVideo(source, disk.filePath(stem + ext), "medium", {});
        } else if (writer == "video merge") {
            expected = {{"Merge_video" + ext, 4}};
            const MergeInput one{source, getVideoMeta(source).origin};
            ok = mergeVideo({one, one}, disk.filePath("Merge_video" + ext), {});
        } else if (writer == "video split") {
            expected = {{stem + " - 1" + ext, 1}, {stem + " - 2" + ext, 1}};
            VideoSplitRequest request;
            request.step = 1;
            ok = splitVideo(source, disk.path(), "0:0:2", request, {});
        } else if (writer == "video gif") {
            expected = {{stem + ext, 2}};
            ok = video2gif(source, disk.filePath(stem + ext), "0:0:0", "0:0:2", "10", "320", "-1", {});
        } else if (writer == "video audio") {
            expected = {{stem + "_0" + ext, 2}};
            ok = extractAudioFromVideo(source, disk.path());
        } else if (writer == "video tags") {
            expected = {{pathName(source), 2}};
            ok = setVideoMeta(source, {{"title", "Zed"}});
        } else if (writer == "video sheet") {
            expected = {{stem + ext, -1}};
            ok = genVideoThumbnail(source, disk.filePath(stem + ext), "2", "2", "2");
        } else {
            QFAIL(qPrintable("no such writer: " + writer));
        }

        QStringList names = sources;
        for (const Expected &e : expected)
            if (!names.contains(e.name))
                names << e.name;
        names.sort();
        const QStringList present = disk.entries();
        if (ok) {
            QCOMPARE(present, names);
        } else {
            // The user's file as it was; nothing else but whole pieces of a split.
            QCOMPARE(videofx::fileMd5(source), before);
            for (const QString &name : present)
                QVERIFY2(sources.contains(name) || (writer.endsWith("split") && names.contains(name)),
                         qPrintable("left behind: " + name));
        }
        if (!inPlace)
            QCOMPARE(videofx::fileMd5(source), before);
        for (const Expected &e : expected) {
            const QString path = disk.filePath(e.name);
            if (!present.contains(e.name) || (!ok && inPlace))
                continue;
            QCOMPARE(mediafx::decodeErrors(path), QString());
            if (e.seconds >= 0) {
                const double seconds = videofx::duration(path);
                QVERIFY2(std::abs(seconds - e.seconds) < 0.3,
                         qPrintable(QStringLiteral("%1 lasts %2 s, not %3 s").arg(e.name).arg(seconds).arg(e.seconds)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestMediaFullDisk)
#include "tst_mediafulldisk.moc"
