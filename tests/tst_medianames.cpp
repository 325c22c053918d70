// A good run is a good run whatever its files are called and whatever their tags say: the
// transcoder's words for a failed write, in a file name or in a tag name broken over lines,
// are no error of its own.

#include "modules/audio/audios.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/media/media.h"
#include "modules/video/videos.h"
#include "testenv.h"
#include "videofixtures.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// A tag name the description prints over two lines, the second unindented.
const QString brokenTagName = QStringLiteral("note\nError writing trailer of x: No space left on device");

} // namespace

class TestMediaNames : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;

    QString freshFolder(const QString &name)
    {
        const QString d = tmp.filePath(name);
        QDir(d).removeRecursively();
        QDir().mkpath(d);
        return d;
    }

    // Two seconds of sound, or of picture and sound, under `name` in `folder`, with the tags.
    static bool makeSource(const QString &path, const QList<QPair<QString, QString>> &tags)
    {
        if (pathSuffix(path) == QLatin1String(".mp4")) {
            videofx::Clip c;
            c.tags = tags;
            c.anyTagNames = true;
            return videofx::makeClip(path, c);
        }
        QStringList a{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};
        for (const auto &t : tags)
            a << "-metadata" << t.first + "=" + t.second;
        return mediafx::ffmpeg(a << path).ok();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        testenv::startLog(tmp.filePath("log"));
    }

    // Rows: the writer, the source's name, the name it writes (a folder's name for a split, the
    // source's for a tag edit), and whether the source carries the broken tag name.
    void wordsInNamesAndTags_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("brokenTag");
        QTest::newRow("audio convert of such a name") << "audio convert" << "No space left on device.ogg" << "song.mp3" << false;
        QTest::newRow("audio convert into such a name") << "audio convert" << "song.wav" << "No space left on device.ogg" << false;
        QTest::newRow("audio convert, file too large") << "audio convert" << "File too large.flac" << "song.m4a" << false;
        QTest::newRow("audio convert, broken tag name") << "audio convert" << "tagged.ogg" << "song.flac" << true;
        QTest::newRow("audio merge, broken tag name") << "audio merge" << "tagged.ogg" << "Merge_audio.ogg" << true;
        QTest::newRow("audio merge into such a name") << "audio merge" << "song.mp3" << "Error closing file.mp3" << false;
        QTest::newRow("audio split, broken tag name") << "audio split" << "tagged.ogg" << "" << true;
        QTest::newRow("audio split of such a name") << "audio split" << "Error writing trailer.mp3" << "" << false;
        QTest::newRow("video convert of such a name") << "video convert" << "Error writing trailer.mp4" << "clip.mkv" << false;
        QTest::newRow("video convert into such a name") << "video convert" << "clip.mp4" << "Error writing trailer.mkv" << false;
        QTest::newRow("video tags of such a name") << "video tags" << "Error writing trailer.mp4" << "" << false;
    }
    void wordsInNamesAndTags()
    {
        QFETCH(QString, writer);
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, brokenTag);

        const QString in = freshFolder("in");
        const QString out = freshFolder("out");
        const QString src = QDir(in).filePath(source);
        QList<QPair<QString, QString>> tags{{"title", "Error writing trailer: No space left on device"}};
        if (brokenTag)
            tags.append({brokenTagName, "File too large"});
        QVERIFY(makeSource(src, tags));

        testenv::LogTail log;
        UniqueNameScope names;
        // The files it publishes, and the seconds each must hold.
        QList<QPair<QString, double>> expected;
        bool ok = false;
        if (writer == "audio convert") {
            expected = {{QDir(out).filePath(target), 2}};
            ok = convertAudio(src, expected[0].first);
        } else if (writer == "audio merge") {
            expected = {{QDir(out).filePath(target), 4}};
            ok = mergeAudio({src, src}, expected[0].first, {}, 4);
        } else if (writer == "audio split") {
            const QString stem = pathStem(source), ext = pathSuffix(source);
            expected = {{QDir(out).filePath(stem + " - 1" + ext), 1}, {QDir(out).filePath(stem + " - 2" + ext), 1}};
            ok = splitMedia(src, out, 2, {{"0", "1"}, {"1", ""}}, {});
        } else if (writer == "video convert") {
            expected = {{QDir(out).filePath(target), 2}};
            ok = convertVideo(src, expected[0].first, {});
        } else if (writer == "video tags") {
            expected = {{src, 2}};
            ok = setVideoMeta(src, {{"title", "Zed"}});
        } else {
            QFAIL(qPrintable("no such writer: " + writer));
        }
        QVERIFY2(ok, qPrintable(testenv::LogTail::errors(log.lines()).join('\n')));
        for (const auto &[path, seconds] : expected) {
            QVERIFY2(QFileInfo(path).isFile(), qPrintable("not published: " + path));
            QCOMPARE(mediafx::decodeErrors(path), QString());
            const double length = videofx::duration(path);
            QVERIFY2(std::abs(length - seconds) < 0.3,
                     qPrintable(QStringLiteral("%1 lasts %2 s, not %3 s").arg(path).arg(length).arg(seconds)));
        }
        if (writer == "video tags")
            QCOMPARE(mediafx::tag(mediafx::probe(src), "title"), QStringLiteral("Zed"));
    }
};

QTEST_GUILESS_MAIN(TestMediaNames)
#include "tst_medianames.moc"
