/*
 * Exercises the audio helpers (reading facts and covers, converting, compressing, merging, editing
 * tags, planning splits) by running them on small generated files and probing what they leave on
 * disk. A set-up step builds a cover picture, a tagged song and a file with chapters in one
 * temporary folder, and the later slots read these or generate their own files beside them. Slots
 * with a matching "_data" slot run once per table row. Besides the return value, many tests check
 * the log written since a given point and look for hidden files, because a leftover temporary
 * would show up as one. The split tests are pure calculation and touch no file.
 */
#include "asrunner.h"
#include "hostilefixtures.h"
#include "modules/audio/audios.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "mediafixtures.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Pieces = QList<MediaPiece>;
using Ranges = QList<QPair<QString, QString>>;
// Lets the enum travel through QVariant, which addColumn and QFETCH in the split tests use to
// carry a column value.
Q_DECLARE_METATYPE(AudioSplitMode)

namespace {
// Returns empty bytes when the file cannot be opened, so a missing file and an empty one look the
// same to a comparison.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Names of the dot files directly inside dir, subfolders not searched. The tests expect an empty
// list after an operation, successful or not, as the sign that no temporary was left. QDir::Hidden
// is needed because entryList skips such names otherwise.
QStringList hidden(const QString &dir)
{
    QStringList out;
    for (const QString &n : QDir(dir).entryList(QDir::Files | QDir::Hidden))
        if (n.startsWith('.'))
            out << n;
    return out;
}
} // namespace

class TestAudios : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Paths filled in by initTestCase and shared by the slots that follow. Those slots use them as
    // sources, so a new test that edits a file in place should generate its own, as the tag tests
    // do.
    QString cover, tagged, chaptered;

    QString path(const QString &name) const { return tmp.filePath(name); }

private Q_SLOTS:
    // QtTest runs this slot before the others, and a failed check here keeps them from running, so
    // they can rely on the shared files being there.
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        testenv::startLog(tmp.filePath("log"));
        cover = path("cover.jpg");
        QVERIFY(mediafx::makePicture(cover, 48, 36, "green"));
        tagged = path("tagged.mp3");
        // The tags are chosen for the edge cases: blanks around the title must be trimmed on
        // reading, and album_artist stands before artist so that a search for "artist" meets it
        // first.
        QVERIFY(mediafx::makeSine(tagged, {.seconds = 3,
                                           .tags = {{"title", "  Blue Song  "}, {"album_artist", "Band Leader"},
                                                    {"artist", "The Band"}, {"album", "First"}, {"date", "2021"},
                                                    {"genre", "Jazz"}, {"copyright", "Me"}, {"comment", "Nice"}},
                                           .cover = cover}));
        const QString meta = path("chapters.txt");
        // Times are in milliseconds: 1500 comes back as "1.500000" in chaptersKeepTheirFractions.
        // The middle chapter has an empty title and the last one has blanks around its title, to
        // test the skipping and the trimming.
        QVERIFY(mediafx::writeMetadataFile(meta, {{0, 1500, "Intro"}, {1500, 2500, ""}, {2500, 4000, "  Outro "}}));
        chaptered = path("chaptered.mka");
        QVERIFY(mediafx::makeSine(chaptered, {.seconds = 4, .metadataFile = meta}));
    }

    // Reads the facts once with a cover path, so the same call must fill the fields and write the
    // picture.
    void factsOfTaggedFile()
    {
        const QString thumb = path("thumb1.jpg");
        const AudioFacts f = getAudioMeta(tagged, thumb);
        QCOMPARE(f.title, QString("Blue Song"));
        // "artist" also matches inside "album_artist", which the file lists first.
        QCOMPARE(f.author, QString("Band Leader"));
        QCOMPARE(f.description, QString("Nice"));
        QCOMPARE(f.album, QString("First"));
        QCOMPARE(f.date, QString("2021"));
        QCOMPARE(f.copyright, QString("Me"));
        QCOMPARE(f.genre, QString("Jazz"));
        QCOMPARE(f.duration, QString("00:00:03"));
        // The length gets a tolerance because MP3 stores whole frames, so the encoded sound need
        // not last exactly 3 seconds. The text form above is cut to whole seconds.
        QVERIFY(qAbs(f.seconds - 3.0) < 0.1);
        QVERIFY(!f.bitrate.isEmpty());
        QVERIFY(f.chapters.isEmpty());
        QCOMPARE(QImage(thumb).size(), QSize(48, 36));
        QVERIFY(f.hasCover);
        QStringList keys;
        // entries() has a fixed order, which is compared as a whole: a new or moved field must be
        // changed here too. The numeric seconds and hasCover are not among the keys.
        for (const auto &e : f.entries())
            keys << e.first;
        QCOMPARE(keys, (QStringList{"title", "author", "description", "album", "date", "copyright", "genre", "duration",
                                    "chapters", "bitrate"}));
        QCOMPARE(hidden(tmp.path()), QStringList{});
    }

    void factsWithoutTags()
    {
        // With no title tag the file name stands in, and just the last suffix is dropped:
        // "Live.at.home.wav" gives "Live.at.home", not "Live".
        const QString plain = path("Live.at.home.wav");
        QVERIFY(mediafx::makeSine(plain, {.seconds = 2}));
        const QString thumb = path("thumb-none.jpg");
        const AudioFacts f = getAudioMeta(plain, thumb);
        QCOMPARE(f.title, QString("Live.at.home"));
        QCOMPARE(f.author, QString());
        QCOMPARE(f.duration, QString("00:00:02"));
        QVERIFY(!f.hasCover);
        QVERIFY(!QFile::exists(thumb));
        // No cover path: the same facts and no picture anywhere, and no failure in the log (the
        // description is read from a run that has no output).
        testenv::LogTail tail;
        const AudioFacts g = getAudioMeta(tagged);
        QCOMPARE(g.title, QString("Blue Song"));
        QCOMPARE(tail.lines().filter("Helper program failed"), QStringList());
        QCOMPARE(hidden(tmp.path()), QStringList{});
    }

    // When nothing can be read, the title still falls back to the file name, and the duration text
    // is "00:00:01" as if the file lasted a second. The value -1.0 in seconds is what tells an
    // unknown length from a real one, and the split plans with unknown length start from this same
    // pair.
    void factsOfUnreadableFile()
    {
        const QString bad = path("bad.mp3");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not audio");
        f.close();
        const AudioFacts a = getAudioMeta(bad, path("t.jpg"));
        QCOMPARE(a.title, QString("bad"));
        QCOMPARE(a.duration, QString("00:00:01"));
        QCOMPARE(a.seconds, -1.0);
        QVERIFY(a.chapters.isEmpty());
    }

    // Chapter times keep their six decimals as text instead of being rounded to seconds. Of the
    // three chapters written, the untitled one from 1.5 to 2.5 is left out, and its neighbours
    // keep their own times rather than closing the gap.
    void chaptersKeepTheirFractions()
    {
        const AudioFacts f = getAudioMeta(chaptered);
        // The chapter without a title line is not found; each is listed once.
        QCOMPARE(f.chapters.size(), 2);
        QCOMPARE(f.chapters[0], (MediaChapter{"0.000000", "1.500000", "Intro"}));
        QCOMPARE(f.chapters[1], (MediaChapter{"2.500000", "4.000000", "Outro"}));
        QCOMPARE(f.duration, QString("00:00:04"));
        // No global title: the first chapter title is found first.
        QCOMPARE(f.title, QString("Intro"));
    }

    void proberDescription()
    {
        const QString thumb = path("thumb2.jpg");
        // The ordered JSON type keeps keys in the order the prober printed them; a plain
        // nlohmann::json object would sort them, putting album_artist before title and failing the
        // order check below.
        const nlohmann::ordered_json j = getAudioMeta2(tagged, thumb);
        QVERIFY(j.contains("format"));
        QStringList tags;
        for (const auto &[k, v] : j["format"]["tags"].items())
            tags << QString::fromStdString(k);
        QVERIFY2(tags.indexOf("title") < tags.indexOf("album_artist"), qPrintable(tags.join(',')));
        QVERIFY(QFile::exists(thumb));

        // A file the prober rejects: an empty description, the cover file untouched.
        const QString bad = path("bad2.mp3");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("nothing");
        f.close();
        const QByteArray before = readAll(thumb);
        QVERIFY(getAudioMeta2(bad, thumb).empty());
        QCOMPARE(readAll(thumb), before);

        // An empty cover path: the description still comes, the failed write is logged.
        testenv::LogTail tail;
        // The tail is created just before this call, so the count covers this one failed cover
        // write and not the runs above.
        QVERIFY(!getAudioMeta2(tagged, QString()).empty());
        QVERIFY(tail.lines().filter("Get audio cover:  ").size() == 1);
    }

    // The target already holds "old" bytes. When the source has no picture, the call must log one
    // error and leave those bytes alone, so a caller cannot take the survival of the file as a
    // sign that a cover was extracted.
    void coverOfFileWithout()
    {
        const QString plain = path("plain.flac");
        QVERIFY(mediafx::makeSine(plain, {.seconds = 1}));
        const QString thumb = path("thumb3.jpg");
        QFile t(thumb);
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write("old");
        t.close();
        testenv::LogTail tail;
        getAudioCover(plain, thumb);
        QCOMPARE(readAll(thumb), QByteArray("old"));
        QCOMPARE(testenv::LogTail::errors(tail.lines()).filter("There is no cover in audio: ").size(), 1);
    }

    // Every target from a file with a cover: the codec of the target, the picture kept as an
    // attached picture where the target holds one and dropped elsewhere, never a failed row.
    void convertTargets_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("pictures");
        QTest::newRow("mp3") << ".mp3" << "mp3" << 1;
        QTest::newRow("wav") << ".wav" << "pcm_s16le" << 0;
        QTest::newRow("aac") << ".aac" << "aac" << 0;
        QTest::newRow("flac") << ".flac" << "flac" << 1;
        QTest::newRow("ogg") << ".ogg" << "vorbis" << 0;
        QTest::newRow("m4a") << ".m4a" << "aac" << 1;
    }
    // Converts the shared tagged file into one target per row and probes the result. Both the name
    // of the codec and the number of streams matter, since comparing against a one-element list
    // also rejects a second audio stream.
    void convertTargets()
    {
        QFETCH(QString, ext);
        QFETCH(QString, codec);
        QFETCH(int, pictures);
        QVERIFY(audioTargets().contains(ext));
        const QString out = path("conv/Blue" + ext);
        QDir().mkpath(path("conv"));
        QList<int> seen;
        // Told by the facts that a cover is there, or left to find out.
        QVERIFY(convertAudio(tagged, out, [&](int p) { seen << p; }, ext == ".flac" ? CoverHint::Unknown : CoverHint::With));
        const auto p = mediafx::probe(out);
        QCOMPARE(mediafx::codecs(p, "audio"), QStringList{codec});
        QCOMPARE(mediafx::attachedPictures(p), pictures);
        // An attached picture is itself reported as a video stream, so both counts must agree. For
        // mp3 that is 1 and 1; a picture encoded as real video would give 1 video stream and 0
        // attached pictures.
        QCOMPARE(mediafx::codecs(p, "video").size(), pictures);   // no picture became a video
        QVERIFY(qAbs(mediafx::duration(p) - 3.0) < 0.2);
        // Progress must rise strictly, with no value repeated. The loop also accepts a run that
        // reported nothing or just one value.
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY(seen[i] > seen[i - 1]);
        QCOMPARE(hidden(path("conv")), QStringList{});
        QCOMPARE(audioTargetCodec(ext).isEmpty(), false);
    }

    // An existing target makes the conversion fail and keeps its bytes, so callers have to pick a
    // free name beforehand.
    void convertNeverReplaces()
    {
        const QString out = path("conv2/Taken.mp3");
        QDir().mkpath(path("conv2"));
        QFile f(out);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("mine");
        f.close();
        QVERIFY(!convertAudio(tagged, out));
        QCOMPARE(readAll(out), QByteArray("mine"));
        QCOMPARE(hidden(path("conv2")), QStringList{});
        // A source that cannot be read: false and nothing written.
        QVERIFY(!convertAudio(path("missing.wav"), path("conv2/None.mp3")));
        QVERIFY(!QFile::exists(path("conv2/None.mp3")));
    }

    // The transcoder wrote the whole output but failed, or said it could not finish writing
    // it: nothing is published and no temporary stays, with or without the cover retry.
    void failingTranscoder_data()
    {
        QTest::addColumn<bool>("compress");
        QTest::addColumn<QByteArray>("ending");
        const QByteArray exit1 = "exit 1\n";
        // The message imitates what the transcoder prints when the disk is full, followed by a
        // success code. The helpers must therefore read the error output as well as the exit code.
        const QByteArray trailer = "echo '[out#0/mp3] Error writing trailer: No space left on device' >&2\nexit 0\n";
        QTest::newRow("convert, exit code 1 after writing") << false << exit1;
        QTest::newRow("convert, write error with exit code 0") << false << trailer;
        QTest::newRow("compress, exit code 1 after writing") << true << exit1;
        QTest::newRow("compress, write error with exit code 0") << true << trailer;
    }
    // Puts a shell script in the place of the transcoder. It runs the real one first, so a
    // complete output exists, and then fails in the way the row says. The prober is linked to the
    // real program so that reading the source still works.
    void failingTranscoder()
    {
        QFETCH(bool, compress);
        QFETCH(QByteArray, ending);
        QTemporaryDir fake;
        const QString script = fake.filePath("plugins/ffmpeg/ffmpeg");
        QVERIFY(QDir().mkpath(fake.filePath("plugins/ffmpeg")));
        QVERIFY(QFile::link(FFPROBE(), fake.filePath("plugins/ffmpeg/ffprobe")));
        {
            // The inner scope closes the file before it is run: that flushes the buffered text,
            // and Linux refuses to execute a file that is still open for writing.
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // "$@" in quotes passes arguments with blanks through unchanged. A genuine failure of
            // the real program leaves with its own code, so the row's ending is reached just after
            // a successful write.
            f.write("#!/bin/sh\n'" + QFile::encodeName(FFMPEG()) + "' \"$@\" || exit $?\n" + ending);
        }
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString dir = path(compress ? "failcomp" : "failconv");
        QDir().mkpath(dir);
        const QString out = dir + "/Blue.mp3";
        setProgramDir(fake.path());
        const bool ok = compress ? compressAudio(tagged, out) : convertAudio(tagged, out);
        // The program folder is a global setting, so it is reset before the check. QVERIFY returns
        // from the slot on failure, which would otherwise leave later tests pointing at a deleted
        // folder.
        setProgramDir(QString());
        QVERIFY(!ok);
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // Encodes one source at both ends of the quality scale, where 0 is the best and largest and 9
    // the smallest, and compares the file sizes to show that the level really reaches the encoder.
    void compressQualities()
    {
        const QString src = path("long.wav");
        QVERIFY(mediafx::makeSine(src, {.seconds = 4, .frequency = 1000}));
        QDir().mkpath(path("comp"));
        qint64 sizes[2];
        int k = 0;
        for (const QString q : {"0", "9"}) {
            const QString out = path("comp/q" + q + ".mp3");
            testenv::LogTail tail;
            QList<int> seen;
            QVERIFY(compressAudio(src, out, [&](int p) { seen << p; }, q));
            // The blank after the level ends the match, so "-q:a 1 " would not be found in "-q:a
            // 10 ". One hit also means that the command was logged once.
            QVERIFY(tail.lines().filter("-q:a " + q + " ").size() == 1);
            const auto p = mediafx::probe(out);
            QCOMPARE(mediafx::codecs(p), QStringList{"mp3"});
            sizes[k++] = QFileInfo(out).size();
        }
        QVERIFY(sizes[0] > sizes[1]);
        // Without a level, or with one the encoder does not know: 5.
        testenv::LogTail tail;
        QVERIFY(compressAudio(src, path("comp/default.mp3")));
        // A level that is not accepted is replaced as a whole; no part of "-1 evil" gets into the
        // command. Together with the call before it, that makes the two "-q:a 5 " lines counted
        // below.
        QVERIFY(compressAudio(src, path("comp/odd.mp3"), {}, "-1 evil"));
        QCOMPARE(tail.lines().filter("-q:a 5 ").size(), 2);
        // A cover stays with the compressed file.
        QVERIFY(compressAudio(tagged, path("comp/tagged.mp3")));
        QCOMPARE(mediafx::attachedPictures(mediafx::probe(path("comp/tagged.mp3"))), 1);
    }

    // Joins three sources of different formats into each target. The lengths are 2, 3 and 1
    // seconds, which gives the total of 6 passed for the progress and expected from the probe.
    void mergeInOrder()
    {
        const QString a = path("m-a.wav");
        const QString b = path("m-b.flac");
        QVERIFY(mediafx::makeSine(a, {.seconds = 2}));
        QVERIFY(mediafx::makeSine(b, {.seconds = 1, .frequency = 880}));
        QDir().mkpath(path("merge"));
        for (const QString ext : {".mp3", ".wav", ".flac"}) {
            const QString out = path("merge/Merge_audio" + ext);
            QList<int> seen;
            testenv::LogTail tail;
            // The one with a cover joins without its picture becoming video.
            QVERIFY(mergeAudio({a, tagged, b}, out, [&](int p) { seen << p; }, 6));
            const auto p = mediafx::probe(out);
            // Counts streams of any kind, so a picture carried over from the tagged input would
            // make it 2.
            QCOMPARE(mediafx::codecs(p).size(), 1);
            QVERIFY2(qAbs(mediafx::duration(p) - 6.0) < 0.3, qPrintable(QString::number(mediafx::duration(p))));
            const QStringList lines = tail.lines();
            QCOMPARE(lines.filter("INFO - Start merge audio files").size(), 1);
            // The input labels follow the order of the list, and concat joins them in that order.
            // n=3 is the number of inputs, and v=0:a=1 asks for one audio stream and no video.
            QCOMPARE(lines.filter("[0:a][1:a][2:a]concat=n=3:v=0:a=1").size(), 1);
            QCOMPARE(lines.filter("Merge audio return code: 0, out file exist: True").size(), 1);
            for (int i = 1; i < seen.size(); ++i)
                QVERIFY(seen[i] > seen[i - 1]);
        }
        // One input still goes through the filter; no total: no progress, still merged.
        QList<int> none;
        // The total length is what progress is measured against, so with 0 the callback must stay
        // silent while the merge itself succeeds. An empty list of inputs, tried next, is a
        // failure.
        QVERIFY(mergeAudio({a}, path("merge/one.mp3"), [&](int p) { none << p; }, 0));
        QVERIFY(none.isEmpty());
        QVERIFY(qAbs(mediafx::duration(mediafx::probe(path("merge/one.mp3"))) - 2.0) < 0.2);
        QVERIFY(!mergeAudio({}, path("merge/none.mp3")));
        QCOMPARE(hidden(path("merge")), QStringList{});
    }

    // Tags keyed by their names; the audio packets untouched; the mode of the file kept.
    void tagEdits_data()
    {
        QTest::addColumn<QString>("ext");
        for (const char *e : {".mp3", ".flac", ".ogg", ".m4a"})
            QTest::newRow(e) << QString(e);
    }
    // Edits a file in place and checks three things that rewriting it could lose: the other
    // contents of the sound, the tags under their real names and the permissions.
    void tagEdits()
    {
        QFETCH(QString, ext);
        const QString f = path("edit" + ext);
        QVERIFY(mediafx::makeSine(f, {.seconds = 2, .tags = {{"title", "Old"}, {"album_artist", "Old AA"}}}));
        // 0640 differs from the usual 0644 of a new file and the 0600 of a temporary one, so
        // finding it afterwards shows that the mode was copied to the replacement rather than met
        // by chance.
        QVERIFY(::chmod(QFile::encodeName(f).constData(), 0640) == 0);
        const QString hash = mediafx::audioHash(f);
        QVERIFY(!hash.isEmpty());
        // The value contains "=" and a comma to show that it is not split again after the name.
        // The "cover" entry must be skipped without failing the edit: a picture is passed by the
        // separate argument, not as a tag.
        QVERIFY(setAudioMeta(f, {{"title", "New = Title, with blanks"}, {"album_artist", "New AA"}, {"cover", "/x.png"}}));
        const auto p = mediafx::probe(f);
        QCOMPARE(mediafx::tag(p, "title"), QString("New = Title, with blanks"));
        QCOMPARE(mediafx::tag(p, "album_artist"), QString("New AA"));
        QCOMPARE(mediafx::tag(p, "Album artist"), QString());
        QCOMPARE(mediafx::tag(p, "cover"), QString());
        QCOMPARE(mediafx::audioHash(f), hash);
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(f).constData(), &st) == 0);
        // The mask removes the file type bits from st_mode and leaves the permissions with the
        // setuid, setgid and sticky bits.
        QCOMPARE(int(st.st_mode & 07777), 0640);
        QCOMPARE(hidden(tmp.path()), QStringList{});
    }

    // The upper-case suffix is deliberate: the MP3 handling has to apply to "Song.MP3" as well. An
    // empty list of edits with a cover is a valid call and must keep the existing title.
    void coverWrittenAsId3v23()
    {
        const QString f = path("Song.MP3");
        QVERIFY(mediafx::makeSine(f, {.seconds = 2, .tags = {{"title", "T"}}}));
        const QString hash = mediafx::audioHash(f);
        testenv::LogTail tail;
        QVERIFY(setAudioMeta(f, {}, cover));
        QVERIFY(tail.lines().filter("-id3v2_version 3").size() == 1);
        // An ID3v2 tag starts with "ID3" followed by a byte with its major version, here 3. The
        // length is given explicitly so that exactly these four bytes are compared.
        QCOMPARE(readAll(f).left(4), QByteArray("ID3\x03", 4));
        const auto p = mediafx::probe(f);
        QCOMPARE(mediafx::attachedPictures(p), 1);
        QCOMPARE(mediafx::tag(p, "title"), QString("T"));
        QCOMPARE(mediafx::audioHash(f), hash);
        // Without a cover the version option is not given.
        QVERIFY(setAudioMeta(f, {{"genre", "Rock"}}));
        // The same tail spans both edits. The first one logged the option once, so a count still
        // at 1 means that the second added none.
        QCOMPARE(tail.take().filter("-id3v2_version").size(), 1);
        // The picture already there stays.
        QCOMPARE(mediafx::attachedPictures(mediafx::probe(f)), 1);
    }

    // A cover the user chooses is taken only as the JPEG or PNG its bytes are: a drawing named
    // cover.png that names a private picture, or a text, is refused before the transcoder runs
    // and the song stays as it was.
    void coverByContent_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("taken");
        QTest::newRow("drawing") << "drawing" << false;
        QTest::newRow("drawing after 4 KB") << "late drawing" << false;
        QTest::newRow("text") << "text" << false;
        QTest::newRow("png") << "png" << true;
        QTest::newRow("jpeg") << "jpeg" << true;
    }
    // The picture is named cover.png in every row while its bytes follow the kind, so a check by
    // suffix could not tell the rows apart. Refused rows compare the song byte for byte; accepted
    // rows extract the cover again and look at it.
    void coverByContent()
    {
        QFETCH(QString, kind);
        QFETCH(bool, taken);
        const QString secret = path("private/secret.png");
        QVERIFY(hostilefx::writeSecret(secret));
        const QString pic = hostilefx::chosenPicture(path("chosen"), "cover.png", kind, secret);
        QVERIFY(!pic.isEmpty());
        const QString f = path("covered.mp3");
        // The rows share this path, so the song of the row before is removed and each row starts
        // from a file without a cover.
        QFile::remove(f);
        QVERIFY(mediafx::makeSine(f, {.seconds = 1, .tags = {{"title", "T"}}}));
        const QByteArray before = readAll(f);
        testenv::LogTail tail;
        const bool ok = setAudioMeta(f, {{"title", "Covered"}}, pic);
        const QStringList errors = testenv::LogTail::errors(tail.lines());
        if (taken) {
            QVERIFY2(ok, qPrintable(errors.join('\n')));
            const QString back = path("chosen/back.png");
            QFile::remove(back);
            getAudioCover(f, back);
            QVERIFY(!hostilefx::showsSecret(back));
            // Compares one pixel with the expected colour. The margin of 30 in the green channel
            // allows for the loss in a JPEG.
            const QColor c = QImage(back).pixelColor(60, 80);
            QVERIFY2(qAbs(c.green() - hostilefx::pictureColour().green()) < 30, qPrintable(c.name()));
        } else {
            QVERIFY(!ok);
            QCOMPARE(readAll(f), before);
            // Comparing the whole list, not a filtered one, also shows that no second error was
            // logged.
            QCOMPARE(errors, QStringList{"Error setting audio metadata: " + pic + " is not a JPEG, PNG or WebP picture"});
            // Refused before the transcoder ran.
            QCOMPARE(tail.lines().filter("Set audio meta command: ").size(), 0);
        }
        QCOMPARE(hidden(tmp.path()), QStringList{});
    }

    // Failures leave the source byte for byte as it was and no temporary behind.
    void failedWrites_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("coverKind");   // "", "bad", "good"
        QTest::addColumn<QString>("label");
        QTest::newRow("aac stores no tags") << ".aac" << "" << "Error setting audio metadata: ";
        QTest::newRow("wav with a cover") << ".wav" << "good" << "Call error: ";
        QTest::newRow("unreadable cover") << ".mp3" << "bad" << "Call error: ";
        QTest::newRow("text as cover") << ".mp3" << "text" << "Error setting audio metadata: ";
        // The writer drops the picture and ends well: the edit does not.
        QTest::newRow("flac, WebP cover") << ".flac" << "webp" << "Error setting audio metadata: the .flac file cannot store the WEBP cover ";
        QTest::newRow("m4a custom tag") << ".m4a" << "" << "Error setting audio metadata: ";
    }
    // The expected label tells at which stage the edit failed. A text is turned down with "Error
    // setting audio metadata: ", while bytes that merely begin like a PNG pass that check and end
    // in "Call error: " from the transcoder. In each row the song must be unchanged.
    void failedWrites()
    {
        QFETCH(QString, ext);
        QFETCH(QString, coverKind);
        QFETCH(QString, label);
        const QString f = path("fail" + ext);
        QVERIFY(mediafx::makeSine(f, {.seconds = 1}));
        QString pic;
        if (coverKind == "good")
            pic = cover;
        if (coverKind == "webp")
            pic = hostilefx::chosenPicture(path("chosen"), "cover.webp", "webp", QString());
        if (coverKind == "bad" || coverKind == "text") {
            pic = path("broken.png");
            QFile b(pic);
            QVERIFY(b.open(QIODevice::WriteOnly));
            // A PNG by its first bytes, which the transcoder then cannot read; or no picture at all.
            b.write(coverKind == "bad" ? QByteArray("\x89PNG\r\n\x1A\n no picture") : QByteArray("no picture"));
        }
        const QByteArray before = readAll(f);
        testenv::LogTail tail;
        // The m4a row needs a tag name of its own, because a plain title can be stored in that
        // format and would let the edit succeed, as tagEdits shows.
        const AudioTagEdits edits = ext == ".m4a" ? AudioTagEdits{{"my_own_tag", "x"}} : AudioTagEdits{{"title", "X"}};
        QVERIFY(!setAudioMeta(f, edits, pic));
        QCOMPARE(readAll(f), before);
        // The label is anchored to the start of the line and escaped, since ".flac" in one of them
        // contains a dot that a pattern would match with any character.
        QCOMPARE(testenv::LogTail::errors(tail.lines()).filter(QRegularExpression("^" + QRegularExpression::escape(label))).size(), 1);
        QCOMPARE(hidden(tmp.path()), QStringList{});
    }

    void readOnlySourceAndMissingTranscoder()
    {
        const QString f = path("ro.mp3");
        QVERIFY(mediafx::makeSine(f, {.seconds = 1}));
        const QByteArray before = readAll(f);
        testenv::LogTail tail;
        QTemporaryDir empty;
        // An empty program folder makes the transcoder impossible to find. As in
        // failingTranscoder, the setting is reset before the first check that could leave the
        // slot.
        setProgramDir(empty.path());
        const bool ok = setAudioMeta(f, {{"title", "X"}});
        setProgramDir(QString());
        QVERIFY(!ok);
        QCOMPARE(readAll(f), before);
        QCOMPARE(testenv::LogTail::errors(tail.lines()).filter("FFmpeg not found: ").size(), 1);
        QCOMPARE(hidden(tmp.path()), QStringList{});

        // A read-only file in a folder its owner may write: refused, not replaced. Root may
        // write any file, so the owner is an unprivileged user.
        QTemporaryDir own;
        QVERIFY(own.isValid());
        const QString ro = own.filePath("ro.mp3");
        QVERIFY(QFile::copy(f, ro));
        // The folder and the copy go to the unprivileged user, who can then create and rename
        // files there. The mode 0444 on the song is thus the one thing that speaks against the
        // edit; replacing the file by a rename would otherwise work.
        asrunner::chownTree(own.path());
        QVERIFY(::chmod(QFile::encodeName(ro).constData(), 0444) == 0);
        // Starts as true so that the check below fails if the helper reports success without
        // setting the result. When the other user cannot be used at all, the test is skipped with
        // the reason instead.
        bool wrote = true;
        QString why;
        if (!asrunner::runOperationAsRunner({"audio-meta", ro, "title", "X"}, &wrote, &why))
            QSKIP(qPrintable(why));
        QVERIFY(!wrote);
        QCOMPARE(readAll(ro), before);
        QCOMPARE(QDir(own.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"ro.mp3"});
    }

    // A piece is a start and a length, both text in seconds, and an empty length means up to the
    // end of the file. Columns that the mode of a row does not use carry filler such as step 60 or
    // "3". The duration text has whole seconds and is the basis of the division, while a negative
    // seconds value marks the length as unknown.
    void splitPlans_data()
    {
        QTest::addColumn<AudioSplitMode>("mode");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("step");
        QTest::addColumn<QString>("equal");
        QTest::addColumn<QList<MediaChapter>>("chapters");
        QTest::addColumn<Ranges>("ranges");
        QTest::addColumn<Pieces>("pieces");
        QTest::addColumn<bool>("refused");
        const QList<MediaChapter> noCh;
        // Typed empty lists, because a bare {} cannot be passed to the << operator of a test row.
        const QList<QPair<QString, QString>> noR;
        // Starts are multiples of the step below 150: 0, 60 and 120. The last piece is left open
        // instead of getting length 30, so the fraction beyond the whole seconds is not cut off.
        QTest::newRow("fixed 150s by 60") << AudioSplitMode::Fixed << "00:02:30" << 150.4 << qint64(60) << "3" << noCh << noR
                                          << Pieces{{"0", "60"}, {"60", "60"}, {"120", ""}} << false;
        QTest::newRow("fixed one piece") << AudioSplitMode::Fixed << "00:00:25" << 25.7 << qint64(60) << "3" << noCh << noR
                                         << Pieces{{"0", ""}} << false;
        QTest::newRow("fixed step 0") << AudioSplitMode::Fixed << "00:00:25" << 25.7 << qint64(0) << "3" << noCh << noR
                                      << Pieces{} << true;
        QTest::newRow("fixed unknown length") << AudioSplitMode::Fixed << "00:00:01" << -1.0 << qint64(60) << "3" << noCh
                                              << noR << Pieces{} << true;
        // The piece length is a whole number: 25 / 3 gives 8, so the pieces start at 0, 8 and 16,
        // and the open last one takes the remaining seconds.
        QTest::newRow("equal 25s in 3") << AudioSplitMode::Equal << "00:00:25" << 25.7 << qint64(60) << "3" << noCh << noR
                                        << Pieces{{"0", "8"}, {"8", "8"}, {"16", ""}} << false;
        // Rounding down can give one piece more than asked: 10 / 4 is 2, and steps of 2 fill 10
        // seconds with five pieces. The blanks around the number are ignored.
        QTest::newRow("equal 10s in 4") << AudioSplitMode::Equal << "00:00:10" << 10.0 << qint64(60) << " 4 " << noCh << noR
                                        << Pieces{{"0", "2"}, {"2", "2"}, {"4", "2"}, {"6", "2"}, {"8", ""}} << false;
        // 3 / 100 would be 0, so the length is raised to one second and three pieces come out
        // instead of 100.
        QTest::newRow("equal more than seconds") << AudioSplitMode::Equal << "00:00:03" << 3.2 << qint64(60) << "100" << noCh
                                                 << noR << Pieces{{"0", "1"}, {"1", "1"}, {"2", ""}} << false;
        QTest::newRow("equal 0: pieces of a second")
            << AudioSplitMode::Equal << "00:00:05" << 5.2 << qint64(60) << "0" << noCh << noR
            << Pieces{{"0", "1"}, {"1", "1"}, {"2", "1"}, {"3", "1"}, {"4", ""}} << false;
        QTest::newRow("equal below 0") << AudioSplitMode::Equal << "00:00:02" << 2.0 << qint64(60) << "-3" << noCh << noR
                                       << Pieces{{"0", "1"}, {"1", ""}} << false;
        QTest::newRow("equal empty") << AudioSplitMode::Equal << "00:00:05" << 5.0 << qint64(60) << " " << noCh << noR
                                     << Pieces{} << true;
        QTest::newRow("equal unknown length") << AudioSplitMode::Equal << "00:00:01" << -1.0 << qint64(60) << "2" << noCh
                                              << noR << Pieces{} << true;
        // A length under one second gives the text "00:00:00", which leaves nothing to divide,
        // although the numeric value 0.4 is known.
        QTest::newRow("equal zero length") << AudioSplitMode::Equal << "00:00:00" << 0.4 << qint64(60) << "2" << noCh << noR
                                           << Pieces{} << true;
        // The end time becomes a length, and trailing zeros are dropped. The second chapter ends
        // at 300, the full whole-second length, so it is left open. A final piece from "0:0:0"
        // with no length covers the whole file.
        QTest::newRow("chapters") << AudioSplitMode::Chapters << "00:05:00" << 300.2 << qint64(60) << "3"
                                  << QList<MediaChapter>{{"0.000000", "185.500000", "A"}, {"185.500000", "300.000000", "B"}}
                                  << noR << Pieces{{"0", "185.5"}, {"185.5", ""}, {"0:0:0", ""}} << false;
        // Here the last chapter ends at 100 of 300 seconds, so it keeps its length, 100 - 20 = 80,
        // and the first one gets 20 - 10.25 = 9.75.
        QTest::newRow("chapters short of the end")
            << AudioSplitMode::Chapters << "00:05:00" << 300.2 << qint64(60) << "3"
            << QList<MediaChapter>{{"10.250000", "20.000000", "A"}, {"20.000000", "100.000000", "B"}} << noR
            << Pieces{{"10.25", "9.75"}, {"20", "80"}, {"0:0:0", ""}} << false;
        // Without chapters the whole-file piece remains, so this mode is not refused, not even
        // when the length is unknown.
        QTest::newRow("no chapters") << AudioSplitMode::Chapters << "00:05:00" << 300.0 << qint64(60) << "3" << noCh << noR
                                     << Pieces{{"0:0:0", ""}} << false;
        QTest::newRow("no chapters, unknown length") << AudioSplitMode::Chapters << "00:00:01" << -1.0 << qint64(60) << "3"
                                                     << noCh << noR << Pieces{{"0:0:0", ""}} << false;
        // Each range is already a start and a length, not a start and an end: {60, 30} runs from
        // 60 to 90.
        QTest::newRow("ranges") << AudioSplitMode::Range << "00:02:00" << 120.0 << qint64(60) << "3" << noCh
                                << QList<QPair<QString, QString>>{{"10", "30"}, {"60", "30"}}
                                << Pieces{{"10", "30"}, {"60", "30"}} << false;
        // 100 + 60 passes the end at 120, yet the piece is kept as given; a start inside the file
        // is enough.
        QTest::newRow("range past the end is cut by the end")
            << AudioSplitMode::Range << "00:02:00" << 120.0 << qint64(60) << "3" << noCh
            << QList<QPair<QString, QString>>{{"100", "60"}} << Pieces{{"100", "60"}} << false;
        QTest::newRow("untouched row") << AudioSplitMode::Range << "00:02:00" << 120.0 << qint64(60) << "3" << noCh
                                       << QList<QPair<QString, QString>>{{"0", "0"}} << Pieces{} << true;
        // A negative length stands for an end before the start: 300 - 240 is 60. One bad row
        // refuses the whole plan, so the valid {10, 5} yields no piece either.
        QTest::newRow("To before From") << AudioSplitMode::Range << "00:10:00" << 600.0 << qint64(60) << "3" << noCh
                                        << QList<QPair<QString, QString>>{{"10", "5"}, {"300", "-240"}} << Pieces{} << true;
        // The start is checked against the length of the file: 121 lies beyond 120.5.
        QTest::newRow("start past the end") << AudioSplitMode::Range << "00:02:00" << 120.5 << qint64(60) << "3" << noCh
                                            << QList<QPair<QString, QString>>{{"10", "5"}, {"121", "5"}} << Pieces{}
                                            << true;
        QTest::newRow("no rows") << AudioSplitMode::Range << "00:02:00" << 120.0 << qint64(60) << "3" << noCh << noR
                                 << Pieces{} << true;
    }
    // Copies the row into a request and compares the plan. The pieces are checked for refused rows
    // too, so a refusal has to come with an empty list and not with a partial one.
    void splitPlans()
    {
        QFETCH(AudioSplitMode, mode);
        QFETCH(QString, duration);
        QFETCH(double, seconds);
        QFETCH(qint64, step);
        QFETCH(QString, equal);
        QFETCH(QList<MediaChapter>, chapters);
        // The alias is needed here: QFETCH is a macro, and the comma inside QPair<QString,
        // QString> would split the type into two arguments.
        QFETCH(Ranges, ranges);
        QFETCH(Pieces, pieces);
        QFETCH(bool, refused);
        AudioSplitRequest r;
        r.mode = mode;
        r.duration = duration;
        r.seconds = seconds;
        r.fixedStep = step;
        r.equalText = equal;
        r.chapters = chapters;
        r.ranges = ranges;
        const AudioSplitPlan plan = planAudioSplit(r);
        QCOMPARE(!plan.ok(), refused);
        QCOMPARE(plan.pieces, pieces);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed; QImage works without one. The
// moc output is included after it because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAudios)
#include "tst_audios.moc"
