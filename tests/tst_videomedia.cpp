// GIFs, merging, thumbnail sheets, splitting and audio tracks, with the real transcoder,
// prober and montage (stand-ins only where a failure must be provoked).

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/video/videos.h"
#include "testenv.h"
#include "videofixtures.h"

#include <QImageReader>
#include <QtTest>

using testenv::LogTail;

namespace {

// Turns literal JSON into the shared, read-only report a MergeInput carries, so the size and
// duration rules can be tested without any media file. A null pointer in the same place stands for
// an input that has no report.
VideoReport report(const char *json) { return std::make_shared<const VideoJson>(VideoJson::parse(json)); }

// Joins the offsets with commas so that a data row can hold its expected list in one text column.
// An empty list becomes an empty text, which is what the rows for refused sizes expect.
QString offsetsText(const QList<qint64> &offsets)
{
    QStringList out;
    for (qint64 o : offsets)
        out << QString::number(o);
    return out.join(',');
}

// Writes pieces as "start+length", separated by blanks. Both parts are texts and are not
// normalised, so a typed length of -60 from 120 shows up as "120+-60".
QString pieceTexts(const QList<MediaPiece> &pieces)
{
    QStringList out;
    for (const MediaPiece &p : pieces)
        out << p.start + "+" + p.length;
    return out.join(' ');
}

} // namespace

// Drives the GIF, merge, sheet, split and audio functions on small clips made at the start, then
// checks the return value, the files left behind, the log lines and the progress values. Qt Test
// calls initTestCase once and wraps every test function and data row in init and cleanup, so the
// clips are shared while the output folder starts empty each time. Tests that need a broken or
// absent program swap the program folder through StandIn for as long as that object lives.
class TestVideoMedia : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Sources live here for the whole run and are not cleared between tests. QFile::copy does not
    // overwrite, so a test that copies a clip here has to remove it or use a name of its own.
    QString in;
    QString out;
    // Temporary files are directed here, which lets cleanup notice any that a test or the code
    // under it left behind.
    QString sysTmp;
    QString clip;    // 4 s, 160x120, aac
    QString other;   // 2 s, 171x97 (odd), 4:4:4, aac, mkv

    QString inFile(const QString &name) const { return QDir(in).filePath(name); }
    QString outFile(const QString &name) const { return QDir(out).filePath(name); }

    struct StandIn {
        explicit StandIn(const QString &d) { setProgramDir(d); }
        ~StandIn() { setProgramDir(QString()); }
    };
    // A program folder with the real transcoder and prober and the given montage stand-in.
    static void realTranscoder(const QString &dir)
    {
        // QFile::link does not create missing parent folders, so the path has to exist before the
        // two links are made.
        QDir().mkpath(dir + "/plugins/ffmpeg");
        // These are links, not copies. A test that wants its own transcoder must remove the link
        // first, because writing through it would reach the real program.
        QFile::link(FFMPEG(), dir + "/plugins/ffmpeg/ffmpeg");
        QFile::link(FFPROBE(), dir + "/plugins/ffmpeg/ffprobe");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        in = tmp.filePath("in");
        out = tmp.filePath("out");
        sysTmp = tmp.filePath("systmp");
        for (const QString &d : {in, out, sysTmp, tmp.filePath("log")})
            QVERIFY(QDir().mkpath(d));
        // On Unix Qt reads TMPDIR for its temporary path and child processes inherit it, so both
        // end up in the watched folder. The member tmp was created earlier and therefore lies
        // outside it. The QTemporaryDir objects local to a test do land here, but are gone before
        // cleanup looks.
        qputenv("TMPDIR", QFile::encodeName(sysTmp));
        initLog(tmp.filePath("log"));
        clip = inFile("clip.mp4");
        videofx::Clip c;
        c.seconds = 4;
        QVERIFY(videofx::makeClip(clip, c));
        other = inFile("other.mkv");
        videofx::Clip o;
        // Both sides are odd, which 4:2:0 cannot hold because it halves the colour planes in each
        // direction. That is why this clip is encoded as yuv444p, and why a merge to yuv420p has
        // to settle on even sides.
        o.size = "171x97";
        o.videoArgs = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p"};
        QVERIFY(videofx::makeClip(other, o));
    }
    // Runs before each data row too, so a row never sees the files of the row before it and the
    // exact folder listings in the tests hold.
    void init()
    {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
    }
    // Runs after each test and data row, also after a failed one. It checks that the temporary
    // folder is empty again and that no entry with ".tmp" in its name remains among the results,
    // so these two rules need no check in the tests themselves.
    void cleanup()
    {
        QCOMPARE(videofx::entries(sysTmp), QStringList());
        for (const QString &e : videofx::entries(out))
            QVERIFY2(!e.contains(".tmp"), qPrintable(e));
    }

    // ---- GIF ------------------------------------------------------------------------------------

    void gifNames_data()
    {
        // Forbidden and control characters are dropped, not replaced: "a/b: c" loses the slash and
        // the colon and becomes "ab c". When nothing usable is left, as with an empty title or
        // "..", the base name of the source path, here "clip", takes its place.
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "Trip" << "Trip";
        QTest::newRow("slash and colon") << "a/b: c" << "ab c";
        QTest::newRow("all forbidden") << "\\/:*?\"<>|" << "clip";
        QTest::newRow("control characters") << QString("x\x01y\ty") << "xyy";
        QTest::newRow("empty") << "" << "clip";
        QTest::newRow("dots only") << ".." << "clip";
    }
    void gifNames()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(safeTitleName(title, "/v/clip.mp4"), name);
    }

    // An unknown quality word gets the medium width of 320. The two filter texts belong to two
    // passes: the first ends in the palette [p], the second reads that palette as its input [1:v].
    // Both use the same fps and scale, so the colours are picked from the very frames that are
    // drawn. A height of -1 lets the scale filter keep the aspect ratio.
    void gifQualities()
    {
        QCOMPARE(gifQualityFor("high").fps, QString("15"));
        QCOMPARE(gifQualityFor("high").width, QString("640"));
        QCOMPARE(gifQualityFor("medium").fps, QString("10"));
        QCOMPARE(gifQualityFor("medium").width, QString("320"));
        QCOMPARE(gifQualityFor("low").fps, QString("5"));
        QCOMPARE(gifQualityFor("low").width, QString("240"));
        QCOMPARE(gifQualityFor("other").width, QString("320"));
        QCOMPARE(gifPaletteFilter("10", "320", "-1"),
                 QString("[0:v]fps=10,scale=320:-1:flags=lanczos,split[s0][s1];[s0]palettegen[p]"));
        QCOMPARE(gifUseFilter("10", "320", "-1"), QString("[0:v]fps=10,scale=320:-1:flags=lanczos[s];[s][1:v]paletteuse"));
    }

    void gifOfRange()
    {
        const QString gif = outFile("range.gif");
        QList<int> seen;
        LogTail log;
        QVERIFY(video2gif(clip, gif, "0:0:1", "0:0:3", "10", "320", "-1", [&](int p) { seen << p; }));
        // The clip is 160x120, so a width of 320 with the height left at -1 gives 240. Only codec
        // and size are compared; the pixel format is cut off by mid().
        QCOMPARE(videofx::videoStream(gif).mid(0, 2), (QStringList{"gif", "320x240"}));
        // The two times are start and end, not start and length: 0:0:1 to 0:0:3 must last 2
        // seconds, not 3. At 10 frames a second the tolerance of 0.25 is about two frames.
        QVERIFY(qAbs(videofx::duration(gif) - 2.0) < 0.25);
        // Repeats endlessly: the loop extension with a count of 0.
        QFile f(gif);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The length is passed because the bytes contain zeros, at which a plain C string would
        // end. The name has 11 bytes and the escapes add 4; the 16th is the literal's own closing
        // zero, which matches the block terminator in the GIF.
        QVERIFY(f.readAll().contains(QByteArray("NETSCAPE2.0\x03\x01\x00\x00", 16)));
        QVERIFY(!seen.isEmpty());
        // Progress must rise strictly: a repeated value fails here just as a step back does.
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY(seen[i] > seen[i - 1]);
        // The palette pass is the first half of the job.
        QVERIFY(seen.last() >= 50);
        // value(0) yields an empty text when no line matches, so a missing log line shows as a
        // failed comparison and not as an access outside the list.
        QCOMPARE(log.lines().filter("Video to gif return code: ").value(0),
                 QString("INFO - Video to gif return code: 0, out file exist: True"));
        QCOMPARE(videofx::entries(out), QStringList{"range.gif"});
    }

    // Start and end are the same, so there is nothing to draw. The transcoder is still run, as the
    // single return code line shows, but no file appears and the call fails. The return code
    // itself is left open: only the end of the line is compared.
    void gifEmptyRange()
    {
        QList<int> seen;
        LogTail log;
        QVERIFY(!video2gif(clip, outFile("e.gif"), "0:0:2", "0:0:2", "5", "240", "-1", [&](int p) { seen << p; }));
        QCOMPARE(seen, QList<int>());
        QCOMPARE(log.lines().filter("Video to gif return code: ").size(), 1);
        QVERIFY(log.lines().filter("Video to gif return code: ").first().endsWith("out file exist: False"));
        QCOMPARE(videofx::entries(out), QStringList());
    }

    // An empty program folder hides the transcoder. Unlike the empty range, no return code may be
    // logged, since no process ran; a single error line reports the failure.
    void gifWithoutTranscoder()
    {
        QTemporaryDir empty;
        StandIn s(empty.path());
        LogTail log;
        QVERIFY(!video2gif(clip, outFile("m.gif"), "0:0:0", "0:0:1", "5", "240", "-1", {}));
        QCOMPARE(log.lines().filter("Video to gif return code: ").size(), 0);
        QCOMPARE(LogTail::errors(log.lines()).size(), 1);
    }

    // ---- merging ----------------------------------------------------------------------------------

    void mergeSizes_data()
    {
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QSize>("size");
        const QString hd = R"({"streams": [{"width": 1920, "height": 1080}]})";
        const QString p720 = R"({"streams": [{"width": 1280, "height": 720}]})";
        const QString wide = R"({"streams": [{"width": 1920, "height": 800}]})";
        QTest::newRow("720 then 1080") << QStringList{p720, hd} << QSize(1920, 1080);
        QTest::newRow("1080 then 720") << QStringList{hd, p720} << QSize(1920, 1080);
        // Only the widths are compared and the first of equals is kept: 1920x800 stays ahead of
        // the 1920x1080 that follows, although the latter is higher.
        QTest::newRow("first of the widest") << QStringList{wide, hd} << QSize(1920, 800);
        // The first listed stream has no size here, and the 4000x3000 picture listed behind it is
        // passed over. The report thus adds nothing and the second input decides with 1280x720.
        QTest::newRow("audio listed first") << QStringList{R"({"streams": [{"codec_type": "audio"}, {"width": 4000, "height": 3000}]})", p720}
                                            << QSize(1280, 720);
        QTest::newRow("empty reports") << QStringList{"{}", R"({"streams": []})"} << QSize(1920, 1080);
        // Odd sides are rounded down to the next even number, 171 to 170 and 97 to 96.
        QTest::newRow("odd sides made even") << QStringList{R"({"streams": [{"width": 171, "height": 97}]})"} << QSize(170, 96);
        // A width alone is not enough: the result is the same 1920x1080 default as for empty
        // reports.
        QTest::newRow("width without height") << QStringList{R"({"streams": [{"width": 640}]})"} << QSize(1920, 1080);
    }
    void mergeSizes()
    {
        QFETCH(QStringList, reports);
        QFETCH(QSize, size);
        QList<MergeInput> inputs;
        // The path names no real file, so the size can only come from the report. The temporary
        // bytes of toUtf8() live until the end of the statement, long enough for report() to parse
        // them.
        for (const QString &r : reports)
            inputs.append({"/v/x.mp4", report(r.toUtf8().constData())});
        QCOMPARE(mergeSize(inputs), size);
    }

    // Durations are cut to whole seconds before they are added: 10.9 and 10.900000 give 10 + 10 =
    // 20, whereas adding first would give 21. A duration that is no number and a missing report
    // both count as 0.
    void mergeDurations()
    {
        QCOMPARE(mergeDuration({{"a", report(R"({"format": {"duration": "10.9"}})")},
                                {"b", report(R"({"format": {"duration": "10.900000"}})")}}),
                 qint64(20));
        QCOMPARE(mergeDuration({{"a", report(R"({"format": {"duration": "N/A"}})")}, {"b", nullptr}}), qint64(0));
    }

    // Inputs are shrunk or enlarged to fit the frame, centred with padding and given square
    // pixels, because concat needs segments of equal shape. Its inputs are listed segment by
    // segment, picture then sound, so the order [v0][0:a][v1][1:a] matters. The graph names a
    // sound stream for each input.
    void mergeGraphs()
    {
        QCOMPARE(mergeGraph(2, QSize(1920, 1080)),
                 QString("[0:v]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,"
                         "setsar=1[v0];[1:v]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:"
                         "(oh-ih)/2,setsar=1[v1];[v0][0:a][v1][1:a]concat=n=2:v=1:a=1[v][a]"));
        QVERIFY(mergeGraph(1, QSize(320, 240)).endsWith("[v0][0:a]concat=n=1:v=1:a=1[v][a]"));
    }

    void mergeOddSizes()
    {
        const QString merged = outFile("Merge_video.mp4");
        QList<MergeInput> inputs{{clip, std::make_shared<const VideoJson>(mediafx::probe(clip))},
                                 {other, std::make_shared<const VideoJson>(mediafx::probe(other))}};
        // The odd input is the widest: its size, made even, wins.
        QList<int> seen;
        // Created right before the call, so that the first line it returns is the first one the
        // merge wrote; lines.value(0) relies on this.
        LogTail log;
        QVERIFY(mergeVideo(inputs, merged, [&](int p) { seen << p; }));
        QCOMPARE(videofx::videoStream(merged), (QStringList{"h264", "170x96", "yuv420p"}));
        // The clips last 4 and 2 seconds. The tolerance covers lengths that do not end exactly on
        // a frame or sound packet.
        QVERIFY(qAbs(videofx::duration(merged) - 6.0) < 0.3);
        QVERIFY(!seen.isEmpty());
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY(seen[i] > seen[i - 1]);
        const QStringList lines = log.lines();
        QCOMPARE(lines.value(0), QString("INFO - Start merge video files"));
        QCOMPARE(lines.filter("Merge video scale width: ").value(0), QString("INFO - Merge video scale width: 170, height: 96"));
        QCOMPARE(lines.filter("Merge video all duration: ").value(0), QString("INFO - Merge video all duration: 6"));
        QCOMPARE(lines.filter("Merge video command: ").size(), 1);
        QCOMPARE(lines.filter("Merge video return code: ").value(0),
                 QString("INFO - Merge video return code: 0, out file exist: True"));
        QCOMPARE(videofx::entries(out), QStringList{"Merge_video.mp4"});
    }

    void mergeWithoutReports()
    {
        // No report: 1920x1080 and no progress at all.
        QList<int> seen;
        QVERIFY(mergeVideo({{other, nullptr}}, outFile("m.avi"), [&](int p) { seen << p; }));
        QCOMPARE(seen, QList<int>());
        // The .avi name leads to mpeg4, where the .mp4 merge above gives h264. The clip is 171x97,
        // so 1920x1080 can only be the default size.
        QCOMPARE(videofx::videoStream(outFile("m.avi")), (QStringList{"mpeg4", "1920x1080", "yuv420p"}));
    }

    void mergeInputWithoutSound()
    {
        const QString silent = inFile("silent.mp4");
        videofx::Clip c;
        c.audio = {};
        c.seconds = 1;
        QVERIFY(videofx::makeClip(silent, c));
        // The merge graph asks for the sound of the second input, which has none, so the
        // transcoder cannot build it. The call must fail and leave no partial output.
        QVERIFY(!mergeVideo({{clip, nullptr}, {silent, nullptr}}, outFile("s.mp4"), {}));
        QCOMPARE(videofx::entries(out), QStringList());
    }

    // ---- thumbnail sheet --------------------------------------------------------------------------

    void offsets_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("columns");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("offsets");
        QTest::addColumn<bool>("logged");
        // The step is the duration divided by one less than the number of cells, rounded down: 9
        // cells give 100.5 / 8, so 12, and the last offset is 96. The first frame is at 0.
        QTest::newRow("100.5 s, 3x3") << "3" << "3" << "100.5" << "0,12,24,36,48,60,72,84,96" << false;
        QTest::newRow("80 s, 3x3") << "3" << "3" << "80" << "0,10,20,30,40,50,60,70,80" << false;
        QTest::newRow("2x1") << "2" << "1" << "7.9" << "0,7" << false;
        QTest::newRow("3x4") << "3" << "4" << "11" << "0,1,2,3,4,5,6,7,8,9,10,11" << false;
        // With 4 cells the step is 2 / 3, rounded down to 0, so the same first frame fills the
        // sheet. That is accepted and not logged as an error.
        QTest::newRow("shorter than the cells") << "2" << "2" << "2" << "0,0,0,0" << false;
        QTest::newRow("no duration") << "2" << "2" << "0" << "0,0,0,0" << false;
        // One cell leaves 1 - 1 = 0 as the divisor, so the size is refused and logged. A count of
        // 0 also gives no offsets, but without an error line.
        QTest::newRow("1x1") << "1" << "1" << "60" << "" << true;
        QTest::newRow("count 0") << "0" << "3" << "60" << "" << false;
        QTest::newRow("empty count") << "" << "3" << "60" << "" << true;
        QTest::newRow("duration no number") << "2" << "2" << "N/A" << "" << true;
        // 99999 times 99999 is close to ten thousand million, more than a 32-bit int can hold.
        // Such a size must be refused, not wrapped round to some smaller count.
        QTest::newRow("far too many") << "99999" << "99999" << "60" << "" << true;
    }
    void offsets()
    {
        QFETCH(QString, rows);
        QFETCH(QString, columns);
        QFETCH(QString, duration);
        QFETCH(QString, offsets);
        QFETCH(bool, logged);
        LogTail log;
        QCOMPARE(offsetsText(getOffsets(rows, columns, duration)), offsets);
        const QStringList errors = LogTail::errors(log.lines());
        QCOMPARE(errors.size(), logged ? 1 : 0);
        if (logged)
            QVERIFY(errors.first().startsWith("Invalid thumbnail size: "));
    }

    // The time parts are not padded and the hours do not wrap at 24: 90000 seconds is 25:0:0.
    // Sizes step by 1024, so 12582912 / 1048576 is exactly 12.0 MB, while 1000 stays below the
    // first step.
    void sheetTitles()
    {
        QCOMPARE(thumbnailTitle("100.5", 12582912), QString("0:1:40 - 12.0 MB"));
        QCOMPARE(thumbnailTitle("90000", 1000), QString("25:0:0 - 1000 Btyes"));
    }

    void sheet()
    {
        // A name with %d: montage never sees it, so it cannot write clip0.jpg or the like.
        const QString video = inFile("clip%d.mp4");
        QVERIFY(QFile::copy(clip, video));
        const QString sheet = outFile("clip%d.jpg");
        LogTail log;
        // Four cells over 4 seconds give a step of 4 / 3, rounded down to 1, hence the offsets 0,
        // 1, 2 and 3 expected in the log below.
        QVERIFY(genVideoThumbnail(video, sheet, "4.000000", "2", "2"));
        QCOMPARE(videofx::entries(out), QStringList{"clip%d.jpg"});
        // Read with Qt: the prober would take the %d for a numbered series.
        QImageReader reader(sheet);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QSize size = reader.size();
        // Two tiles of 160x120 in each direction would fill exactly 320x240. The sheet must be
        // larger than that, as the tiles are not all it holds.
        QVERIFY2(size.width() > 2 * 160 && size.height() > 2 * 120, qPrintable(QString("%1x%2").arg(size.width()).arg(size.height())));
        const QStringList lines = log.lines();
        QCOMPARE(lines.filter("Extract video thumbnail with offsets: ").value(0),
                 QString("INFO - Extract video thumbnail with offsets: [0, 1, 2, 3]"));
        QVERIFY(lines.filter("Create video thumbnail from images: ").value(0).contains("'0:0:3')]"));
        QVERIFY(lines.filter("tmpDir: ").value(0).endsWith(", exist: False"));
        QFile::remove(video);
    }

    void sheetOnlyFromFramesThatExist()
    {
        // Offsets past the end of a 4-second clip write no frames; the rest still make a sheet.
        LogTail log;
        // The duration is overstated on purpose: 9 seconds over 4 cells gives a step of 3 and
        // offsets 0, 3, 6 and 9, of which only the first two lie inside the clip.
        QVERIFY(genVideoThumbnail(clip, outFile("late.jpg"), "9", "2", "2"));
        const QString frames = log.lines().filter("Create video thumbnail from images: ").value(0);
        QVERIFY(frames.contains("'0:0:0'") && frames.contains("'0:0:3'"));
        QVERIFY(!frames.contains("'0:0:6'") && !frames.contains("'0:0:9'"));
    }

    void sheetOneCell()
    {
        LogTail log;
        QVERIFY(!genVideoThumbnail(clip, outFile("one.jpg"), "4", "1", "1"));
        QCOMPARE(videofx::entries(out), QStringList());
        QVERIFY(LogTail::errors(log.lines()).value(0).startsWith("Invalid thumbnail size: "));
    }

    void sheetMontageFails_data()
    {
        // The three scripts fail in different ways: a bad exit code with a file written, a good
        // code with no file, and a good code with an empty file. Success therefore depends on the
        // exit code, the file's existence and its size together.
        QTest::addColumn<QByteArray>("script");
        // The sheet is the last argument, after its coder ("jpeg:/…/sheet.jpg").
        QTest::newRow("exit code 1") << QByteArray("for a; do out=\"${a#jpeg:}\"; done; printf x > \"$out\"; exit 1\n");
        QTest::newRow("exit 0, nothing written") << QByteArray("exit 0\n");
        QTest::newRow("exit 0, empty file") << QByteArray("for a; do out=\"${a#jpeg:}\"; done; : > \"$out\"; exit 0\n");
    }
    void sheetMontageFails()
    {
        QFETCH(QByteArray, script);
        QTemporaryDir fake;
        // The transcoder stays real so that the frames are extracted and the failure arises in the
        // montage step, not before it.
        realTranscoder(fake.path());
        QVERIFY(videofx::writeStandIn(fake.path(), "magick", script));
        StandIn s(fake.path());
        LogTail log;
        QVERIFY(!genVideoThumbnail(clip, outFile("f.jpg"), "4", "2", "1"));
        QCOMPARE(videofx::entries(out), QStringList());
        QVERIFY(LogTail::errors(log.lines()).value(0).startsWith("Error generating video thumbnail: "));
    }

    void sheetWithoutTranscoder()
    {
        QTemporaryDir empty;
        StandIn s(empty.path());
        LogTail log;
        QVERIFY(!genVideoThumbnail(clip, outFile("f.jpg"), "4", "2", "1"));
        QVERIFY(LogTail::errors(log.lines()).value(0).startsWith("Error generating video thumbnail: "));
        // The folder for the frames must be removed on the failure path as well.
        QVERIFY(log.lines().filter("tmpDir: ").value(0).endsWith(", exist: False"));
    }

    // ---- splitting ------------------------------------------------------------------------------

    void splitPieces_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("step");
        QTest::addColumn<QString>("count");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QString>("pieces");   // "start+length" joined by blanks; "refused"
        // The modes travel through the data table as int, which Qt's meta types know without
        // registration, and are cast back in the test.
        const int fixed = int(VideoSplitMode::fixed), equal = int(VideoSplitMode::equal);
        const int range = int(VideoSplitMode::range);
        // The last piece takes what is left: 150 is 60 + 60 + 30. When the step divides the
        // duration exactly, as 40 does 120, no empty piece may follow.
        QTest::newRow("fixed 60 of 150") << fixed << qint64(60) << "" << qint64(150) << "0+60 60+60 120+30";
        QTest::newRow("fixed 60 of 30") << fixed << qint64(60) << "" << qint64(30) << "0+30";
        QTest::newRow("fixed 40 of 120") << fixed << qint64(40) << "" << qint64(120) << "0+40 40+40 80+40";
        QTest::newRow("fixed 300 of 120") << fixed << qint64(300) << "" << qint64(120) << "0+120";
        QTest::newRow("fixed step 0") << fixed << qint64(0) << "" << qint64(150) << "refused";
        QTest::newRow("fixed of no duration") << fixed << qint64(60) << "" << qint64(0) << "refused";
        // The piece length is rounded down, 100 / 3 to 33, and the last piece takes the remaining
        // second, 33 + 1 = 34.
        QTest::newRow("equal 3 of 100") << equal << qint64(0) << "3" << qint64(100) << "0+33 33+33 66+34";
        QTest::newRow("equal 3 of 10, blanks") << equal << qint64(0) << " 3 " << qint64(10) << "0+3 3+3 6+4";
        // 10 / 4 is rounded down to 2, and four such pieces leave 2 seconds. That rest is as long
        // as a whole piece, so it becomes a fifth one: the count asked for is not a promise.
        QTest::newRow("equal 4 of 10: five") << equal << qint64(0) << "4" << qint64(10) << "0+2 2+2 4+2 6+2 8+2";
        // 10 / 50 would round down to 0, but a piece lasts at least one second, so ten pieces come
        // out. A count of 0 ends the same way.
        QTest::newRow("equal 50 of 10") << equal << qint64(0) << "50" << qint64(10)
                                        << "0+1 1+1 2+1 3+1 4+1 5+1 6+1 7+1 8+1 9+1";
        QTest::newRow("equal 0 of 10") << equal << qint64(0) << "0" << qint64(10)
                                       << "0+1 1+1 2+1 3+1 4+1 5+1 6+1 7+1 8+1 9+1";
        QTest::newRow("equal 1 of 7") << equal << qint64(0) << "1" << qint64(7) << "0+7";
        QTest::newRow("equal of no duration") << equal << qint64(0) << "3" << qint64(0) << "refused";
        QTest::newRow("equal empty") << equal << qint64(0) << "" << qint64(10) << "refused";
        // Only the start is judged against the duration. 120 lies before 121, so the range is
        // accepted and its negative length is handed on untouched.
        QTest::newRow("range as typed") << range << qint64(0) << "" << qint64(121) << "10+10 60+30 120+-60";
        // Cutting there would copy the last key-frame group as a piece without length.
        QTest::newRow("range starting at the end") << range << qint64(0) << "" << qint64(120) << "refused";
        QTest::newRow("range starting after the end") << range << qint64(0) << "" << qint64(100) << "refused";
        QTest::newRow("range of no duration") << range << qint64(0) << "" << qint64(0) << "refused";
    }
    void splitPieces()
    {
        QFETCH(int, mode);
        QFETCH(qint64, step);
        QFETCH(QString, count);
        QFETCH(qint64, duration);
        QFETCH(QString, pieces);
        VideoSplitRequest r;
        r.mode = VideoSplitMode(mode);
        r.step = step;
        r.count = count;
        // The ranges are set for the fixed and equal rows too, which shows that those modes ignore
        // them.
        r.ranges = {{"10", "10"}, {"60", "30"}, {"120", "-60"}};
        const VideoSplitPlan plan = planVideoSplit(r, duration);
        QCOMPARE(plan.ok() ? pieceTexts(plan.pieces) : QString("refused"), pieces);
        // A plan is usable exactly when it carries no refusal text, so callers may test either
        // one.
        QCOMPARE(plan.ok(), plan.refusal.isEmpty());
    }

    // An empty list of ranges is a valid plan without pieces, not a refusal, so the split reports
    // success.
    void splitWithoutRanges()
    {
        VideoSplitRequest r;
        r.mode = VideoSplitMode::range;
        const VideoSplitPlan plan = planVideoSplit(r, 100);
        QVERIFY(plan.ok());
        QVERIFY(plan.pieces.isEmpty());
        // Nothing to cut: the folder is made and stays empty.
        QVERIFY(splitVideo(clip, outFile("none"), "0:0:4", r, {}));
        QCOMPARE(videofx::entries(outFile("none")), QStringList());
    }

    void splitIntoFolder()
    {
        VideoSplitRequest r;
        // The mode is left at its default, which cuts by step: 4 seconds with a step of 3 gives
        // one piece of 3 and one of 1.
        r.step = 3;
        QList<int> seen;
        LogTail log;
        QVERIFY(splitVideo(clip, outFile("clip"), "0:0:4", r, [&](int p) { seen << p; }));
        QCOMPARE(videofx::entries(outFile("clip")), (QStringList{"clip - 1.mp4", "clip - 2.mp4"}));
        // Stream copy cuts at key frames: the lengths are near the asked ones, not exact.
        QVERIFY(qAbs(videofx::duration(outFile("clip/clip - 1.mp4")) - 3.0) < 0.5);
        QVERIFY(qAbs(videofx::duration(outFile("clip/clip - 2.mp4")) - 1.0) < 0.5);
        // Streams copied: the first piece holds the picture as it was.
        QCOMPARE(videofx::videoStream(outFile("clip/clip - 1.mp4")), (QStringList{"h264", "160x120", "yuv420p"}));
        QCOMPARE(log.lines().filter("Split video duration: ").value(0), QString("INFO - Split video duration: 0:0:4"));
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.last(), 100);
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY(seen[i] > seen[i - 1]);
    }

    // A name that looks like an option, given relative to the working folder.
    void splitRelativeDashName()
    {
        const QString dash = inFile("-dash.mp4");
        QVERIFY(QFile::copy(clip, dash));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(in));
        VideoSplitRequest r;
        r.step = 2;
        const bool ok = splitVideo("-dash.mp4", "-pieces", "0:0:4", r, {});
        // The working folder belongs to the whole process, so it is restored before the result is
        // checked. A QVERIFY that fails returns at once and would leave the later tests in the
        // wrong folder.
        QDir::setCurrent(before);
        QVERIFY(ok);
        QCOMPARE(videofx::entries(inFile("-pieces")), (QStringList{"-dash - 1.mp4", "-dash - 2.mp4"}));
        // These pieces lie in the source folder, which init does not clear.
        QDir(inFile("-pieces")).removeRecursively();
        QFile::remove(dash);
    }

    void splitRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("step");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("error");   // "" : any refusal
        QTest::newRow("step 0") << int(VideoSplitMode::fixed) << qint64(0) << "0:0:4" << "0" << "";
        QTest::newRow("equal, no duration") << int(VideoSplitMode::equal) << qint64(60) << "0:0:0" << "0" << "";
        QTest::newRow("range, no duration") << int(VideoSplitMode::range) << qint64(60) << "0:0:0" << "0" << "";
        // The same rule and words as for audio.
        QTest::newRow("range from the end") << int(VideoSplitMode::range) << qint64(60) << "0:0:4" << "4"
                                            << "Split video: A time range starts after the end of the video.";
        QTest::newRow("range after the end") << int(VideoSplitMode::range) << qint64(60) << "0:0:4" << "0:0:9"
                                             << "Split video: A time range starts after the end of the video.";
    }
    void splitRefused()
    {
        QFETCH(int, mode);
        QFETCH(qint64, step);
        QFETCH(QString, duration);
        QFETCH(QString, start);
        QFETCH(QString, error);
        VideoSplitRequest r;
        r.mode = VideoSplitMode(mode);
        r.step = step;
        // The first range is valid, so the rows with a late start show that one bad range refuses
        // the whole split, not just its own piece.
        r.ranges = {{"0", "1"}, {start, "1"}};
        LogTail log;
        QVERIFY(!splitVideo(clip, outFile("zero"), duration, r, {}));
        // The request is judged before the output folder is made, so a refusal leaves nothing on
        // disk.
        QVERIFY(!QFileInfo::exists(outFile("zero")));
        const QStringList errors = LogTail::errors(log.lines());
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith("Split video: "));
        if (!error.isEmpty())
            QCOMPARE(errors.first(), error);
    }

    // A piece from the end on: the transcoder copies the last key-frame group and gives it no
    // length, with packets and exit code 0. Such a piece is a failed piece.
    void splitPieceWithoutLength_data()
    {
        QTest::addColumn<QString>("start");
        QTest::newRow("at the end") << "4";
        QTest::newRow("after the end") << "7";
    }
    void splitPieceWithoutLength()
    {
        QFETCH(QString, start);
        LogTail log;
        // Output names stay reserved for the life of this scope. Both rows write "clip - 1.mp4"
        // and need the name to be free again.
        UniqueNameScope names;
        // Calls splitMedia directly because splitVideo would refuse a range that starts at or
        // after the end, and the transcoder would never be reached.
        QVERIFY(!splitMedia(clip, out, 4, {{"0", "2"}, {start, "2"}}, {}));
        QCOMPARE(videofx::entries(out), QStringList{"clip - 1.mp4"});
        QCOMPARE(log.lines().filter("out file exist: False").size(), 1);
    }

    // A piece the transcoder fails on does not stop the others; the run fails.
    void splitPieceFails()
    {
        QTemporaryDir fake;
        realTranscoder(fake.path());
        // Removes the link first, so that the script becomes a file of its own and does not
        // overwrite the real transcoder.
        QFile::remove(fake.path() + "/plugins/ffmpeg/ffmpeg");
        // Fails only when the arguments contain "-ss 1 ", the piece that starts at second 1; the
        // blank keeps longer numbers from matching. Otherwise exec replaces the shell with the
        // real transcoder, so its output and exit code arrive unchanged.
        QVERIFY(videofx::writeStandIn(fake.path(), "ffmpeg/ffmpeg",
                                      "case \"$*\" in *\"-ss 1 \"*) echo broken >&2; exit 1;; esac\nexec "
                                          + FFMPEG().toUtf8() + " \"$@\"\n"));
        VideoSplitRequest r;
        r.mode = VideoSplitMode::range;
        r.ranges = {{"0", "1"}, {"1", "1"}, {"2", "1"}};
        StandIn s(fake.path());
        LogTail log;
        QVERIFY(!splitVideo(clip, outFile("bad"), "0:0:4", r, {}));
        // Numbers follow the position in the request. The failed second piece leaves a gap, and
        // the third keeps its own number.
        QCOMPARE(videofx::entries(outFile("bad")), (QStringList{"clip - 1.mp4", "clip - 3.mp4"}));
        QCOMPARE(log.lines().filter("Split media return code: 1, out file exist: False").size(), 1);
    }

    // 40 s, a key frame every 10 s, reordered frames (the encoder's default preset), the index
    // before the data (so a cut copy keeps its header).
    QString keyClip()
    {
        // The clip is made once and reused, whichever test asks first. This function stands among
        // the slots but is not run as a test, because Qt Test only calls slots that return void.
        // An empty result means the clip could not be made, which the callers check.
        const QString video = inFile("keys.mp4");
        if (QFileInfo::exists(video))
            return video;
        videofx::Clip c;
        c.seconds = 40;
        c.rate = 5;
        c.size = "64x48";
        // 50 frames at 5 a second put a key frame every 10 seconds, and the scene cut threshold of
        // 0 stops the encoder from adding others in between.
        c.videoArgs = {"-c:v", "libx264", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt", "yuv420p",
                       "-movflags", "+faststart"};
        return videofx::makeClip(video, c) ? video : QString();
    }

    // Pieces that start between two key frames: each begins at its key frame and holds its
    // ten seconds of picture beside its sound.
    void splitKeepsThePicture()
    {
        const QString video = keyClip();
        QVERIFY(!video.isEmpty());
        VideoSplitRequest r;
        r.mode = VideoSplitMode::equal;
        r.count = "4";
        QVERIFY(splitVideo(video, outFile("keys"), "0:0:40", r, {}));
        const QStringList names = videofx::entries(outFile("keys"));
        QCOMPARE(names, (QStringList{"keys - 1.mp4", "keys - 2.mp4", "keys - 3.mp4", "keys - 4.mp4"}));
        for (const QString &n : names) {
            const QString piece = outFile("keys/" + n);
            // Packets are counted because a length alone would not show a missing picture. An AAC
            // packet holds 1024 samples, so ten seconds at 48 kHz are 48000 * 10 / 1024, about
            // 469.
            const QMap<QString, qint64> count = mediafx::packets(piece);
            // Ten seconds (what the copy keeps around the cut can add a fraction): 50 pictures
            // at five a second, about 469 packets of sound at 48 kHz.
            QVERIFY2(count.value("video") >= 48 && count.value("video") <= 55 && count.value("audio") >= 460
                         && count.value("audio") <= 520,
                     qPrintable(n + QString(": %1 video, %2 audio").arg(count.value("video")).arg(count.value("audio"))));
        }
    }

    // The header promises 40 s, the data ends after about 13: the pieces past the data would
    // be files without a frame. They fail the split and are not kept. The transcoder's own
    // statistics tell, or, where it prints none, the prober.
    void splitTruncated_data()
    {
        QTest::addColumn<bool>("hideStatistics");
        QTest::newRow("statistics of the transcoder") << false;
        QTest::newRow("packets counted by the prober") << true;
    }
    void splitTruncated()
    {
        QFETCH(bool, hideStatistics);
        const QString whole = keyClip();
        QVERIFY(!whole.isEmpty());
        const QString cut = inFile("cut.mp4");
        {
            // The inner block closes both files, so the shortened copy is fully written before the
            // prober opens it.
            QFile from(whole);
            QVERIFY(from.open(QIODevice::ReadOnly));
            QFile to(cut);
            QVERIFY(to.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(to.write(from.read(from.size() / 3)) > 0);
        }
        // Makes sure the cut copy still claims the full length. Without that the split would plan
        // shorter pieces, and none would lie past the data.
        QVERIFY(qAbs(videofx::duration(cut) - 40) < 0.5);
        QTemporaryDir fake;
        if (hideStatistics) {
            realTranscoder(fake.path());
            QFile::remove(fake.path() + "/plugins/ffmpeg/ffmpeg");
            // The script collects the transcoder's messages in a file and passes them on without
            // the line that has the packet statistics. The exit code is saved right after the run,
            // before grep can replace it. The file is deleted because mktemp puts it into the
            // folder cleanup expects to be empty.
            QVERIFY(videofx::writeStandIn(fake.path(), "ffmpeg/ffmpeg",
                                          "t=$(mktemp)\n'" + QFile::encodeName(FFMPEG()) + "' \"$@\" 2>\"$t\"\nrc=$?\n"
                                          "grep -v 'packets muxed' \"$t\" >&2\nrm -f \"$t\"\nexit $rc\n"));
        }
        VideoSplitRequest r;
        r.mode = VideoSplitMode::equal;
        r.count = "4";
        LogTail log;
        bool ok = true;
        {
            std::unique_ptr<StandIn> s(hideStatistics ? new StandIn(fake.path()) : nullptr);
            UniqueNameScope names;   // as a task: the names are free again for the next row
            ok = splitVideo(cut, outFile("cut"), "0:0:40", r, {});
        }
        QVERIFY(!ok);
        // The pieces start at 0, 10, 20 and 30 seconds. With data for about 13, the first is
        // whole, the second has about three seconds, and the last two have nothing and are
        // dropped.
        QCOMPARE(videofx::entries(outFile("cut")), (QStringList{"cut - 1.mp4", "cut - 2.mp4"}));
        for (const QString &n : {"cut - 1.mp4", "cut - 2.mp4"}) {
            const QMap<QString, qint64> count = mediafx::packets(outFile("cut/" + n));
            QVERIFY2(count.value("video") > 0 && count.value("audio") > 0, qPrintable(n));
        }
        QCOMPARE(LogTail::errors(log.lines()).filter("Split media: the piece holds nothing: ").size(), 2);
        // The transcoder itself reports success for the two empty pieces, so its exit code alone
        // cannot decide whether a piece counts.
        QCOMPARE(log.lines().filter("Split media return code: 0, out file exist: False").size(), 2);
    }

    // ---- audio tracks -------------------------------------------------------------------------------

    void codecExtensions_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("ext");
        // Codecs without an extension of their own fall back to mka, as does an empty codec name.
        // PCM is split: the 16-bit, 24-bit and float rows give wav, while pcm_s32le gives mka.
        const QList<QPair<QString, QString>> table{{"aac", "aac"},   {"mp3", "mp3"},        {"opus", "opus"},
                                                   {"vorbis", "ogg"}, {"flac", "flac"},     {"alac", "m4a"},
                                                   {"ac3", "ac3"},   {"eac3", "eac3"},      {"dts", "dts"},
                                                   {"truehd", "thd"}, {"pcm_s16le", "wav"}, {"pcm_s24le", "wav"},
                                                   {"pcm_f32le", "wav"}, {"pcm_s32le", "mka"}, {"wmav2", "mka"},
                                                   {"", "mka"}};
        for (const auto &[c, e] : table)
            QTest::newRow(qPrintable(c.isEmpty() ? QString("none") : c)) << c << e;
    }
    void codecExtensions()
    {
        QFETCH(QString, codec);
        QFETCH(QString, ext);
        QCOMPARE(codecExt(codec), ext);
    }

    void tracksOfDifferentCodecs()
    {
        // The extra dot shows that only the last suffix is cut off: the tracks are named after
        // "my.video", not "my".
        const QString video = inFile("my.video.mkv");
        videofx::Clip c;
        c.seconds = 1;
        c.audio = {"aac", "ac3", "libopus", "pcm_s16le"};
        QVERIFY(videofx::makeClip(video, c));
        const QString folder = outFile("my.video");
        QVERIFY(extractAudioFromVideo(video, folder));
        // The number counts sound tracks only and starts at 0, although the file also holds a
        // picture stream. The extension follows each track's own codec.
        QCOMPARE(videofx::entries(folder),
                 (QStringList{"my.video_0.aac", "my.video_1.ac3", "my.video_2.opus", "my.video_3.wav"}));
        QCOMPARE(mediafx::codecs(mediafx::probe(folder + "/my.video_1.ac3")), QStringList{"ac3"});
        QCOMPARE(mediafx::codecs(mediafx::probe(folder + "/my.video_3.wav")), QStringList{"pcm_s16le"});
    }

    // A video without sound is not an error: the call succeeds and the folder is made but stays
    // empty.
    void noTracks()
    {
        const QString silent = inFile("quiet.mp4");
        videofx::Clip c;
        c.seconds = 1;
        c.audio = {};
        QVERIFY(videofx::makeClip(silent, c));
        QVERIFY(extractAudioFromVideo(silent, outFile("quiet")));
        QCOMPARE(videofx::entries(outFile("quiet")), QStringList());
    }

    // The source is checked before anything is created, so the failure leaves no output folder and
    // logs a single error.
    void missingVideo()
    {
        LogTail log;
        QVERIFY(!extractAudioFromVideo(inFile("gone.mp4"), outFile("gone")));
        QCOMPARE(LogTail::errors(log.lines()), QStringList{"Video file is not exist."});
        QVERIFY(!QFileInfo::exists(outFile("gone")));
    }

    void secondTrackFails()
    {
        const QString video = inFile("two.mkv");
        videofx::Clip c;
        c.seconds = 1;
        c.audio = {"aac", "ac3", "aac"};
        QVERIFY(videofx::makeClip(video, c));
        QTemporaryDir fake;
        realTranscoder(fake.path());
        QFile::remove(fake.path() + "/plugins/ffmpeg/ffmpeg");
        // Only the call that selects the second sound track, 0:a:1, fails; the others reach the
        // real transcoder.
        QVERIFY(videofx::writeStandIn(fake.path(), "ffmpeg/ffmpeg",
                                      "case \"$*\" in *0:a:1*) echo broken >&2; exit 1;; esac\nexec " + FFMPEG().toUtf8()
                                          + " \"$@\"\n"));
        StandIn s(fake.path());
        LogTail log;
        QVERIFY(!extractAudioFromVideo(video, outFile("two")));
        // The third track is missing too, although nothing is wrong with it: extraction stops at
        // the first failure and keeps what it has, whereas a split goes on with its remaining
        // pieces.
        QCOMPARE(videofx::entries(outFile("two")), QStringList{"two_0.aac"});
        QVERIFY(LogTail::errors(log.lines()).value(0).startsWith("Extract audio from video result: "));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestVideoMedia)
#include "tst_videomedia.moc"
