// Telling a video's editable container tags from the container writer's own, and writing
// tags and covers in place by stream copy: streams untouched, permission bits kept, the
// source unchanged on every failure, nothing left behind.

#include "asrunner.h"
#include "hostilefixtures.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/video/videos.h"
#include "testenv.h"
#include "videofixtures.h"

#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using testenv::LogTail;

namespace {

// Names of the container's own tags in a probe report; tags of single streams are left out. The
// keys are tested first because operator[] on a const JSON object must not be used with a missing
// key. A report without tags gives an empty set.
QSet<QString> tagNames(const nlohmann::ordered_json &p)
{
    QSet<QString> out;
    if (p.contains("format") && p["format"].contains("tags"))
        for (const auto &[k, v] : p["format"]["tags"].items())
            out.insert(QString::fromStdString(k));
    return out;
}

// A QSet has no fixed order, so it is turned into a sorted list before it is compared with a
// literal one. Capitals sort before small letters: COMMENT comes before title.
QStringList sorted(const QSet<QString> &s)
{
    QStringList l(s.begin(), s.end());
    l.sort();
    return l;
}

} // namespace

// Most tests follow one pattern: make a small tagged clip, note its checksum, stream hashes or
// permission bits, call setVideoMeta() or a classifying function, then probe the file again and
// read the new log lines. Qt Test runs cleanup() after each test and data row, which looks for
// leftovers in both the temporary and the input folder. The clips themselves may stay, since
// tagged() replaces any file of the same name.
class TestVideoTags : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Holds the clips and pictures. Videos are rewritten inside it, so a working copy left beside
    // one would be found here by cleanup().
    QString in;
    QString sysTmp;
    QString cover;   // a small JPEG

    QString inFile(const QString &name) const { return QDir(in).filePath(name); }

    // A fresh tagged clip of that name.
    QString tagged(const QString &name, const QList<QPair<QString, QString>> &tags = {{"title", "Trip"}, {"comment", "note"}})
    {
        const QString path = inFile(name);
        // A file left by an earlier test could be read-only or carry other tags, so it goes first.
        QFile::remove(path);
        videofx::Clip c;
        c.seconds = 1;
        c.tags = tags;
        // QVERIFY returns without a value and cannot be used in a function that returns a string.
        // Failure is therefore reported as an empty path, which the caller can check.
        if (!videofx::makeClip(path, c))
            return QString();
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        in = tmp.filePath("in");
        // A private temporary folder, so that anything found in it later was left by these tests
        // and not by another program.
        sysTmp = tmp.filePath("systmp");
        for (const QString &d : {in, sysTmp, tmp.filePath("log")})
            QVERIFY(QDir().mkpath(d));
        // The checks run as an unprivileged user reach their files in folders made below.
        QVERIFY(::chmod(QFile::encodeName(tmp.path()).constData(), 0755) == 0);
        // Qt reads TMPDIR for its temporary path and child processes inherit it. It is set before
        // the first picture or clip is made, so that temporary files land where cleanup() looks.
        qputenv("TMPDIR", QFile::encodeName(sysTmp));
        initLog(tmp.filePath("log"));
        cover = inFile("cover.jpg");
        QVERIFY(mediafx::makePicture(cover, 64, 48, "blue"));
    }
    void cleanup()
    {
        // Nothing may remain in the temporary folder. In the input folder just names containing
        // ".tmp" are refused: "w.mkv" may stay, "w.mkv.tmp" would fail.
        QCOMPARE(videofx::entries(sysTmp), QStringList());
        for (const QString &e : videofx::entries(in))
            QVERIFY2(!e.contains(".tmp"), qPrintable(e));
    }

    // ---- classification ------------------------------------------------------------------------

    // The short stripped copy tells the same writer's tags as a stripped copy of the whole file.
    void classifyPerContainer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("audio");
        // The names are listed in sorted order and in the spelling that the container reports, to
        // match what sorted() returns.
        QTest::addColumn<QStringList>("editable");
        QTest::newRow("mp4") << "c.mp4" << "aac" << QStringList{"comment", "title"};
        QTest::newRow("mov") << "c.mov" << "aac" << QStringList{"comment", "title"};
        // Matroska gives the comment tag back as COMMENT while title stays in small letters, so
        // the expected names differ from those the clip was made with.
        QTest::newRow("mkv") << "c.mkv" << "aac" << QStringList{"COMMENT", "title"};
        // WebM does not take AAC, so this clip gets an Opus track.
        QTest::newRow("webm") << "c.webm" << "libopus" << QStringList{"COMMENT", "title"};
        QTest::newRow("avi") << "c.avi" << "aac" << QStringList{"comment", "title"};
    }
    void classifyPerContainer()
    {
        QFETCH(QString, name);
        QFETCH(QString, audio);
        QFETCH(QStringList, editable);
        const QString path = inFile(name);
        videofx::Clip c;
        c.seconds = 3;
        c.audio = {audio};
        c.tags = {{"title", "Trip"}, {"comment", "note"}};
        QVERIFY(videofx::makeClip(path, c));
        const VideoTagClasses k = classifyVideoMeta(path);
        QCOMPARE(sorted(k.editable), editable);

        // The reference is a copy of the whole file with its metadata dropped (-map_metadata -1)
        // and its streams not encoded again. The tags it still has were added by the writer. The
        // same suffix makes ffmpeg choose the same container.
        const QString full = tmp.filePath("full" + pathSuffix(name));
        QVERIFY(mediafx::ffmpeg({"-i", path, "-map_metadata", "-1", "-c", "copy", full}).ok());
        const QSet<QString> sourceTags = tagNames(mediafx::probe(path));
        // Names found only in the stripped copy are of no interest, so the set is cut down to
        // those the source has too.
        const QSet<QString> writerOwn = tagNames(mediafx::probe(full)) & sourceTags;
        QFile::remove(full);
        QCOMPARE(sorted(k.nonEditable), sorted(writerOwn));
        // Without this check, two empty sets would count as agreement.
        QVERIFY(!k.nonEditable.isEmpty());
        // Every tag of the source is in exactly one set.
        QCOMPARE(k.editable | k.nonEditable, sourceTags);
        QVERIFY(!k.editable.intersects(k.nonEditable));

        // The same classes when the stripped copy is made while the source is probed.
        const VideoTagRecord both = getVideoTagMeta(path);
        QCOMPARE(sorted(both.classes.editable), editable);
        QCOMPARE(sorted(both.classes.nonEditable), sorted(k.nonEditable));
        QCOMPARE(both.record.duration, QString("0:0:3"));
        QFile::remove(path);
    }

    // Classifying never copies the whole file: with room for less than half of it (the
    // file-size limit stands in for a nearly full disk) the writer's own tags are still found.
    void classifyCopiesOnlyTheStart()
    {
        const QString path = inFile("long.mp4");
        videofx::Clip c;
        // Ten seconds without sound make a file in which the opening part is far less than half of
        // the whole.
        c.seconds = 10;
        c.audio = {};
        c.tags = {{"title", "Trip"}};
        QVERIFY(videofx::makeClip(path, c));
        const qint64 size = QFileInfo(path).size();
        struct rlimit old;
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
        // Writing past the limit sends SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write fail with an error as on a full disk. Child processes inherit both the
        // limit and the ignored signal.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Only the soft limit is lowered. The hard one stays, because a process without privileges
        // could not raise it again afterwards.
        small.rlim_cur = rlim_t(size / 2);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        // Both results are collected first and checked after the limit is lifted: a failing check
        // returns at once and would leave the limit in force for the tests that follow.
        const VideoTagClasses k = classifyVideoMeta(path);
        const VideoTagRecord both = getVideoTagMeta(path);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        QCOMPARE(sorted(k.editable), QStringList{"title"});
        // These two names come from the MP4 writer. Finding them shows that the short copy was
        // really made, since an empty answer would look the same as a failed one.
        QVERIFY(k.nonEditable.contains("major_brand") && k.nonEditable.contains("encoder"));
        QCOMPARE(both.classes.editable, k.editable);
        QCOMPARE(both.classes.nonEditable, k.nonEditable);
        QFile::remove(path);
    }

    void classifyWithoutTags()
    {
        const QString path = inFile("plain.ts");
        videofx::Clip c;
        c.seconds = 1;
        QVERIFY(videofx::makeClip(path, c));
        // Makes sure of the premise: the transport stream has no container tags at all, so two
        // empty classes are the right answer and not a hidden failure.
        QVERIFY(tagNames(mediafx::probe(path)).isEmpty());
        const VideoTagClasses k = classifyVideoMeta(path);
        QVERIFY(k.editable.isEmpty() && k.nonEditable.isEmpty());
    }

    void classifyWithoutPrograms()
    {
        const QString path = tagged("np.mkv");
        QTemporaryDir empty;
        // Pointing the program folder at an empty one makes the tools impossible to find. It is
        // set back straight after the call and before any check, because a failing check would
        // return and leave the later tests without them.
        setProgramDir(empty.path());
        LogTail log;
        const VideoTagClasses k = classifyVideoMeta(path);
        setProgramDir(QString());
        QVERIFY(k.editable.isEmpty() && k.nonEditable.isEmpty());
        const QStringList errors = LogTail::errors(log.lines());
        // More than one step may report that its program is missing, so the count has a lower
        // bound only, while each line must carry the same prefix.
        QVERIFY(errors.size() >= 2);
        for (const QString &e : errors)
            QVERIFY(e.startsWith("Error getting video metadata in classifyVideoMeta(): "));
    }

    // ---- argument lists --------------------------------------------------------------------------

    void writeArguments_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("format");   // what the bytes were checked to be
        QTest::addColumn<QStringList>("expected");   // empty: refused
        const VideoTags dummy;
        // MP4 takes the picture as a second input whose streams are mapped after those of the
        // film. In -disposition:v:1 the index counts video streams from zero, so it means the
        // second one, the picture, and marks it as a cover.
        QTest::newRow("mp4 with picture")
            << "/v/a.mp4" << "/p/c.jpg" << "JPEG"
            << QStringList{"-i", "/v/a.mp4", "-f", "jpeg_pipe", "-i", "/p/c.jpg", "-map", "0", "-map", "1", "-c", "copy",
                           "-disposition:v:1", "attached_pic", "-metadata", "title=Trip", "-metadata", "comment=", "-y", "/t"};
        // The suffix decides the container whatever its case, while the path itself is passed on
        // unchanged.
        QTest::newRow("MOV upper case") << "/v/a.MOV" << "/p/c.png" << "PNG"
                                        << QStringList{"-i", "/v/a.MOV", "-f", "png_pipe", "-i", "/p/c.png", "-map", "0", "-map", "1", "-c",
                                                       "copy", "-disposition:v:1", "attached_pic", "-metadata", "title=Trip",
                                                       "-metadata", "comment=", "-y", "/t"};
        // The reader follows the bytes, not the name.
        QTest::newRow("mp4, WebP named .png") << "/v/a.mp4" << "/p/c.png" << "WEBP"
            << QStringList{"-i", "/v/a.mp4", "-f", "webp_pipe", "-i", "/p/c.png", "-map", "0", "-map", "1", "-c", "copy",
                           "-disposition:v:1", "attached_pic", "-metadata", "title=Trip", "-metadata", "comment=", "-y", "/t"};
        // Matroska stores the picture as an attachment. It is no input, so it gets no reader, but
        // it needs a mimetype, which is set on the attachment streams with -metadata:s:t.
        QTest::newRow("mkv with picture")
            << "/v/a.mkv" << "/p/c.png" << "PNG"
            << QStringList{"-i", "/v/a.mkv", "-map", "0", "-attach", "/p/c.png", "-metadata:s:t", "mimetype=image/png",
                           "-c", "copy", "-metadata", "title=Trip", "-metadata", "comment=", "-y", "/t"};
        // The file is called c.png, yet the type is image/jpeg, because the checked format counts
        // and not the name.
        QTest::newRow("mkv with JPEG picture")
            << "/v/a.mkv" << "/p/c.png" << "JPEG"
            << QStringList{"-i", "/v/a.mkv", "-map", "0", "-attach", "/p/c.png", "-metadata:s:t", "mimetype=image/jpeg",
                           "-c", "copy", "-metadata", "title=Trip", "-metadata", "comment=", "-y", "/t"};
        // WebM has no place for the picture here. It is left out without an error and the tags are
        // still written.
        QTest::newRow("webm picture unused") << "/v/a.webm" << "/p/c.jpg" << "JPEG"
                                             << QStringList{"-i", "/v/a.webm", "-map", "0", "-c", "copy", "-metadata",
                                                            "title=Trip", "-metadata", "comment=", "-y", "/t"};
        QTest::newRow("no picture") << "/v/a.mp4" << "" << ""
                                    << QStringList{"-i", "/v/a.mp4", "-map", "0", "-c", "copy", "-metadata", "title=Trip",
                                                   "-metadata", "comment=", "-y", "/t"};
        // A picture of no checked format never gets a reader the transcoder would guess.
        QTest::newRow("mp4, unchecked picture") << "/v/a.mp4" << "/p/c.png" << "" << QStringList();
        // SVG is a known format but not an accepted one, so both ways of storing a cover refuse
        // it.
        QTest::newRow("mp4, drawing") << "/v/a.mp4" << "/p/c.png" << "SVG" << QStringList();
        QTest::newRow("mkv, drawing") << "/v/a.mkv" << "/p/c.png" << "SVG" << QStringList();
    }
    // The expected lists keep the order of the request: title comes before comment, which
    // alphabetical sorting would reverse. The empty comment stays in the list as "comment=", which
    // tells the transcoder to delete that tag.
    void writeArguments()
    {
        QFETCH(QString, source);
        QFETCH(QString, picture);
        QFETCH(QString, format);
        QFETCH(QStringList, expected);
        // The picture travels apart: its "cover" entry never becomes a tag.
        const VideoTags request{{"title", "Trip"}, {"cover", "/p/c.jpg"}, {"comment", ""}};
        // A refusal arrives as an exception and is right only for rows that expect an empty list.
        // If such a row does not throw, the comparison with the empty list fails, so both mistakes
        // are caught.
        try {
            QCOMPARE(setVideoMetaArgs(source, request, picture, "/t", imgFormatFromName(format)), expected);
        } catch (const std::invalid_argument &) {
            QVERIFY(expected.isEmpty());
        }
    }

    // ---- writing ---------------------------------------------------------------------------------

    void writeKeepsStreamsAndMode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mode");
        // The four modes all differ, so no fixed default could satisfy every row.
        QTest::newRow("mp4 0644") << "w.mp4" << 0644;
        QTest::newRow("mov 0664") << "w.mov" << 0664;
        QTest::newRow("mkv 0640") << "w.mkv" << 0640;
        QTest::newRow("MKV upper case 0604") << "w.MKV" << 0604;
    }
    void writeKeepsStreamsAndMode()
    {
        QFETCH(QString, name);
        QFETCH(int, mode);
        const QString path = tagged(name);
        QVERIFY(!path.isEmpty());
        // The mode is set explicitly, because the umask would otherwise decide it: with 022, for
        // example, a new file could not get the group write bit of 0664.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
        const QStringList before = videofx::streamHashes(path);
        // Guards the later comparison: if hashing failed both times, two empty lists would be
        // equal.
        QVERIFY(!before.isEmpty());
        LogTail log;
        QVERIFY(setVideoMeta(path, {{"title", "Holiday"}, {"comment", ""}}));
        // The file is read afresh, so the checks see what was stored and not what was asked for.
        // The removed comment is looked for in both spellings, since Matroska uses capitals.
        const auto p = mediafx::probe(path);
        QCOMPARE(videofx::formatTag(p, "title"), QString("Holiday"));
        // An empty value removes the tag.
        QVERIFY(!videofx::hasFormatTag(p, "comment") && !videofx::hasFormatTag(p, "COMMENT"));
        QCOMPARE(videofx::streamHashes(path), before);
        QCOMPARE(videofx::fileMode(path), mode);
        const QStringList lines = log.lines();
        // One command is enough for these common names; tagsOfAnyNameKept() shows the case that
        // takes two.
        QCOMPARE(lines.filter("Set video meta command: ").size(), 1);
        // -y follows the tags directly, so no extra writer option was added between them.
        QVERIFY(lines.filter("Set video meta command: ").first().contains(" -metadata title=Holiday -metadata comment= -y "));
    }

    void coverMp4()
    {
        const QString path = tagged("cov.mp4");
        const QStringList before = videofx::streamHashes(path);
        // The cover is given twice on purpose, as an entry of the request and as the picture
        // argument, the way the page may pass it. It must end up as one picture and not as a tag
        // holding a path.
        QVERIFY(setVideoMeta(path, {{"cover", cover}}, cover));
        const auto p = mediafx::probe(path);
        // The cover counts as a video stream of its own after the film, which is why two video
        // codecs are expected.
        QCOMPARE(mediafx::codecs(p, "video"), (QStringList{"h264", "mjpeg"}));
        QCOMPARE(mediafx::attachedPictures(p), 1);
        QCOMPARE(videofx::formatTag(p, "title"), QString("Trip"));
        QCOMPARE(videofx::streamHashes(path).mid(0, before.size() - 1), before.mid(0, before.size() - 1));
    }

    void coverMkv()
    {
        const QString path = tagged("cov.mkv");
        // An empty request with a picture is a valid edit: the cover is added and no tag is named.
        QVERIFY(setVideoMeta(path, {}, cover));
        const auto p = mediafx::probe(path);
        bool found = false;
        // The demuxer shows a picture attachment as a picture stream with its file tags.
        for (const auto &s : p["streams"])
            if (s.contains("tags") && s["tags"].contains("filename")) {
                // The type follows the content of the picture, and the stored name is the bare
                // file name without its folder.
                QCOMPARE(QString::fromStdString(s["tags"]["mimetype"].get<std::string>()), QString("image/jpeg"));
                QCOMPARE(QString::fromStdString(s["tags"]["filename"].get<std::string>()), QString("cover.jpg"));
                found = true;
            }
        // The checks in the loop run only if an attachment is met, so a file without one would
        // otherwise pass.
        QVERIFY(found);
    }

    // A cover the user chooses is taken only as the JPEG, PNG or WebP its bytes are, and named
    // so to the transcoder: a drawing named cover.png that names a private picture, or a text,
    // is refused before the transcoder runs and the video stays as it was.
    void coverByContent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("stored");   // the picture's codec (mp4) or type (mkv); empty: refused
        QTest::newRow("mp4, drawing") << "c.mp4" << "drawing" << "";
        QTest::newRow("mp4, drawing after 4 KB") << "c.mp4" << "late drawing" << "";
        QTest::newRow("mp4, text") << "c.mp4" << "text" << "";
        // The picture is copied as it is, not converted, so a PNG stays png and a JPEG is reported
        // under the codec name mjpeg. For Matroska the mimetype is compared instead.
        QTest::newRow("mp4, png") << "c.mp4" << "png" << "png";
        QTest::newRow("mp4, jpeg") << "c.mp4" << "jpeg" << "mjpeg";
        QTest::newRow("mkv, drawing") << "c.mkv" << "drawing" << "";
        QTest::newRow("mkv, png") << "c.mkv" << "png" << "image/png";
        QTest::newRow("mkv, webp") << "c.mkv" << "webp" << "image/webp";
    }
    void coverByContent()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, stored);
        const QString secret = tmp.filePath("private/secret.png");
        QVERIFY(hostilefx::writeSecret(secret));
        // Whatever the kind, the picture is named cover.png, so the name gives no hint and the
        // content has to decide.
        const QString pic = hostilefx::chosenPicture(tmp.filePath("chosen"), "cover.png", kind, secret);
        QVERIFY(!pic.isEmpty());
        const QString path = tagged(name);
        const QByteArray md5 = videofx::fileMd5(path);
        LogTail log;
        const bool ok = setVideoMeta(path, {{"title", "Covered"}}, pic);
        const QStringList errors = LogTail::errors(log.lines());
        // For a refused picture the title in the same request must not be written either: the
        // checksum is unchanged, there is exactly one error, and the missing command line in the
        // log shows that the transcoder was not started.
        if (stored.isEmpty()) {
            QVERIFY(!ok);
            QCOMPARE(videofx::fileMd5(path), md5);
            QCOMPARE(errors, QStringList{"Error setting video metadata: " + pic + " is not a JPEG, PNG or WebP picture"});
            QCOMPARE(log.lines().filter("Set video meta command: ").size(), 0);
            return;
        }
        QVERIFY2(ok, qPrintable(errors.join('\n')));
        const auto p = mediafx::probe(path);
        QStringList found;
        // The two containers keep a cover differently: MP4 flags a stream as attached_pic,
        // Matroska gives it a mimetype tag. Each match is collected, so a cover stored twice would
        // fail the comparison with a single entry.
        for (const auto &s : p["streams"]) {
            if (name.endsWith(".mp4") && s.contains("disposition") && s["disposition"].value("attached_pic", 0) == 1)
                found << QString::fromStdString(s["codec_name"].get<std::string>());
            if (name.endsWith(".mkv") && s.contains("tags") && s["tags"].contains("mimetype"))
                found << QString::fromStdString(s["tags"]["mimetype"].get<std::string>());
        }
        QCOMPARE(found, QStringList{stored});
    }

    void plainCopyWithoutRequest()
    {
        const QString path = tagged("plain.mkv");
        const QStringList before = videofx::streamHashes(path);
        // With neither tags nor picture the call still succeeds, and the streams and the existing
        // tags come through unchanged.
        QVERIFY(setVideoMeta(path));
        QCOMPARE(videofx::streamHashes(path), before);
        QCOMPARE(videofx::formatTag(mediafx::probe(path), "title"), QString("Trip"));
    }

    // ---- failures leave the source as it was ----------------------------------------------------

    void failedWriteKeepsSource()
    {
        const QString path = tagged("fail.mp4");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        const QByteArray md5 = videofx::fileMd5(path);
        // Not a picture: the transcoder refuses it.
        const QString bad = inFile("bad.png");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is no picture");
        // Closing writes the buffered bytes to disk, so the next call sees the full text and not
        // an empty file.
        f.close();
        // The title alone would be accepted. The bad picture has to stop the whole edit, so no
        // half of it reaches the file.
        QVERIFY(!setVideoMeta(path, {{"title", "New"}}, bad));
        QCOMPARE(videofx::fileMd5(path), md5);
        QCOMPARE(videofx::fileMode(path), 0644);
        QFile::remove(bad);
    }

    // The MP4 and MOV writers keep only names of their own unless told to keep every name:
    // an edit neither loses a tag of another name nor fails to write one.
    void tagsOfAnyNameKept()
    {
        const QString path = inFile("custom.mov");
        QFile::remove(path);
        videofx::Clip c;
        c.seconds = 1;
        // Two names are foreign to the MOV writer. The edit below changes inPath and leaves
        // com.example.camera alone, so both writing such a tag and carrying one over are covered.
        c.tags = {{"title", "Trip"}, {"inPath", "/v/other.mov"}, {"com.example.camera", "Model 7"}};
        c.anyTagNames = true;
        QVERIFY(videofx::makeClip(path, c));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        const QStringList hashes = videofx::streamHashes(path);
        LogTail log;
        QVERIFY(setVideoMeta(path, {{"title", "New"}, {"inPath", "/v/else.mov"}}));
        const auto p = mediafx::probe(path);
        QCOMPARE(videofx::formatTag(p, "title"), QString("New"));
        QCOMPARE(videofx::formatTag(p, "inPath"), QString("/v/else.mov"));
        QCOMPARE(videofx::formatTag(p, "com.example.camera"), QString("Model 7"));
        QCOMPARE(videofx::streamHashes(path), hashes);
        QCOMPARE(videofx::fileMode(path), 0640);
        const QStringList commands = log.lines().filter("Set video meta command: ");
        // Two commands are logged for one edit, and the second carries the option that keeps names
        // of any kind. The count is checked first, so that commands[1] exists.
        QCOMPARE(commands.size(), 2);
        QVERIFY(commands[1].contains(" -movflags use_metadata_tags -y "));
        // A file of the writer's own names only is written once, as it always was.
        const QString plain = tagged("own.mp4");
        // A new LogTail is used so that the two commands logged above are not counted again.
        LogTail again;
        QVERIFY(setVideoMeta(plain, {{"title", "New"}}));
        QCOMPARE(again.lines().filter("Set video meta command: ").size(), 1);
    }

    // A container that cannot hold a name: the write fails and the source stays as it was.
    void tagTheContainerCannotHold()
    {
        const QString path = tagged("info.avi");
        const QByteArray md5 = videofx::fileMd5(path);
        LogTail log;
        // AVI can hold the title but not inPath. The request is refused as a whole, and the
        // message names just the tag that does not fit.
        QVERIFY(!setVideoMeta(path, {{"title", "New"}, {"inPath", "/v/else.avi"}}));
        QCOMPARE(videofx::fileMd5(path), md5);
        QCOMPARE(LogTail::errors(log.lines()),
                 QStringList{"Error setting video metadata: the avi file cannot store the tags: inPath"});
        // The same file takes the title on its own, which shows that the other tag caused the
        // refusal and that the failed try did no lasting harm.
        QVERIFY(setVideoMeta(path, {{"title", "New"}}));
        QCOMPARE(videofx::formatTag(mediafx::probe(path), "title"), QString("New"));
    }

    void readOnlySource()
    {
        const QString path = tagged("ro.mkv");
        // Replacing a file needs write permission on its folder only, which is granted here. The
        // missing write bit on the file itself must therefore be enough to refuse the edit.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
        const QByteArray md5 = videofx::fileMd5(path);
        LogTail log;
        QVERIFY(!setVideoMeta(path, {{"title", "New"}}));
        QCOMPARE(videofx::fileMd5(path), md5);
        QCOMPARE(videofx::fileMode(path), 0444);
        const QStringList errors = LogTail::errors(log.lines());
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith("Error setting video metadata: "));
        // The write bit is put back, so the clip left in the input folder is an ordinary file
        // again.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    }

    // The folder refuses the copy beside the file. Root writes into any folder, so the write
    // is made by an unprivileged user whose file and folder they are.
    void folderWithoutRoomForTheCopy()
    {
        // A folder of its own, because everything in it changes owner below and the shared folders
        // must not.
        QTemporaryDir own;
        QVERIFY(own.isValid());
        const QString folder = own.filePath("locked");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + "/l.mkv";
        QVERIFY(QFile::copy(tagged("l.mkv"), path));
        asrunner::chownTree(own.path());
        const QByteArray md5 = videofx::fileMd5(path);
        // The folder is locked last, after the clip has been copied in and the owner changed. Mode
        // 0555 still lets the user list and read it but not create a file there.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
        LogTail log;
        // Starts as true, so an operation that never reports a result cannot pass for the expected
        // failure.
        bool ok = true;
        QString why;
        const bool ran = asrunner::runOperationAsRunner({"video-meta", path, "title", "New"}, &ok, &why);
        // Unlocked right after the run and ahead of the skip and the checks, so that the temporary
        // folder can be deleted on each way out of the test.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        if (!ran)
            QSKIP(qPrintable(why));
        QVERIFY(!ok);
        QCOMPARE(videofx::fileMd5(path), md5);
        const QStringList errors = LogTail::errors(log.lines());
        QCOMPARE(errors.size(), 1);
        // The message has to name the folder, because the folder and not the video is what the
        // user must change.
        QVERIFY2(errors.first().contains(folder), qPrintable(errors.first()));
        // Neither a partial copy nor a renamed original may be left beside the clip.
        QCOMPARE(videofx::entries(folder), QStringList{"l.mkv"});
    }

    // A disk that fills up during the copy: the file-size limit stands in for it.
    void fullDiskKeepsSource()
    {
        const QString path = tagged("full.mkv");
        const QByteArray md5 = videofx::fileMd5(path);
        const qint64 size = QFileInfo(path).size();
        struct rlimit old;
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // A stream copy is about as large as its source, so a limit of half the size stops it
        // midway: a file of 40000 bytes would be cut off at 20000.
        small.rlim_cur = rlim_t(size / 2);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        // Only the result is kept here. It is checked once the limit and the signal handler are
        // restored, since a failing check leaves the function at once.
        const bool ok = setVideoMeta(path, {{"title", "Full"}});
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(!ok);
        QCOMPARE(videofx::fileMd5(path), md5);
    }

    void linkIsFollowed()
    {
        const QString target = tagged("target.mkv");
        const QString link = inFile("link.mkv");
        // QFile::link() does not overwrite, so a link left from before has to go first.
        QFile::remove(link);
        QVERIFY(QFile::link(target, link));
        QVERIFY(setVideoMeta(link, {{"title", "Linked"}}));
        // Renaming a finished copy onto the link's own path would turn the link into a plain file
        // and leave the target with its old title. Both results are ruled out here.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(videofx::formatTag(mediafx::probe(target), "title"), QString("Linked"));
        QFile::remove(link);
    }

    void missingSource()
    {
        LogTail log;
        QVERIFY(!setVideoMeta(inFile("nothing.mp4"), {{"title", "x"}}));
        QCOMPARE(LogTail::errors(log.lines()).size(), 1);
        // The failed call must not create the missing file, not even an empty one.
        QVERIFY(!QFileInfo::exists(inFile("nothing.mp4")));
    }
};

// No widgets are used, so a QCoreApplication is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestVideoTags)
#include "tst_videotags.moc"
