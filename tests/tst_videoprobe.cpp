// Reading videos (report, duration text, container tags, cover frame) and re-encoding them
// (conversion, compression, the progress loop), with the real transcoder and prober and,
// for scripted output, stand-in programs.

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/video/videos.h"
#include "testenv.h"
#include "videofixtures.h"

#include <QImage>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <stdexcept>

using testenv::LogTail;

// Calls the video functions directly and compares their records, return values, written files and
// log lines with fixed expectations. Most tests use two clips built once by initTestCase with the
// real transcoder. Where exact output or a failure is needed, a test writes a small shell script
// in place of the transcoder or prober and points the program folder at it through StandIn. init
// empties the output folder before every test. cleanup then checks that neither the temporary
// folder nor the output folder holds leftovers.
class TestVideoProbe : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QString in;       // inputs
    QString out;      // outputs
    QString sysTmp;   // the system's temporary folder for this program
    QString clip;     // 2 s, tags title / AUTHOR / inPath / duration / origin, aac
    QString longClip; // 6 s, for a cover frame

    QString inFile(const QString &name) const { return QDir(in).filePath(name); }
    QString outFile(const QString &name) const { return QDir(out).filePath(name); }

    // Runs the code under test with a stand-in program folder.
    struct StandIn {
        QString dir;
        // The program folder is global, so it is changed for the lifetime of this object.
        explicit StandIn(const QString &d) : dir(d) { setProgramDir(d); }
        // Runs on every way out of a test, including an early return from a failed check, so the
        // next test does not start with the scripts.
        ~StandIn() { setProgramDir(QString()); }
    };

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        in = tmp.filePath("in");
        out = tmp.filePath("out");
        sysTmp = tmp.filePath("systmp");
        for (const QString &d : {in, out, sysTmp, tmp.filePath("log")})
            QVERIFY(QDir().mkpath(d));
        // Set after tmp itself was created, so tmp lies outside this folder. Temporary folders
        // that tests make later land inside it and have to be gone by the time cleanup looks;
        // being local objects, they are.
        qputenv("TMPDIR", QFile::encodeName(sysTmp));
        // The log has to be running before a test opens a LogTail on it.
        initLog(tmp.filePath("log"));
        clip = inFile("clip.mp4");
        videofx::Clip c;
        // inPath, duration and origin are also names of record fields. Their values differ from
        // the real ones, for example 999 against two seconds, so a tag that overwrote a field
        // would be noticed.
        c.tags = {{"title", "Holiday"}, {"AUTHOR", "Ann"}, {"inPath", "/elsewhere/other.mp4"},
                  {"duration", "999"}, {"origin", "somewhere"}};
        c.anyTagNames = true;
        QVERIFY(videofx::makeClip(clip, c));
        longClip = inFile("long.mkv");
        videofx::Clip l;
        // Longer than the five seconds at which the cover is taken, so coverFrame exercises the
        // ordinary case.
        l.seconds = 6;
        QVERIFY(videofx::makeClip(longClip, l));
    }
    void init()
    {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
    }
    void cleanup()
    {
        // No call leaves anything in the temporary folder, nor temporary names beside outputs.
        QCOMPARE(videofx::entries(sysTmp), QStringList());
        // Outputs are first written under a name containing ".tmp". Such a name left here would
        // mean that a call ended without renaming or removing it.
        for (const QString &e : videofx::entries(out))
            QVERIFY2(!e.contains(".tmp"), qPrintable(e));
    }

    // ---- durations -------------------------------------------------------------------------

    void durationTexts_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0:0:0";
        QTest::newRow("12 s") << qint64(12) << "0:0:12";
        QTest::newRow("59 s") << qint64(59) << "0:0:59";
        // 1358 = 22 x 60 + 38. The parts are not padded with zeros, as the next row shows with
        // "1:2:5".
        QTest::newRow("22:38") << qint64(1358) << "0:22:38";
        QTest::newRow("1:2:5") << qint64(3725) << "1:2:5";
        QTest::newRow("1:5:0") << qint64(3900) << "1:5:0";
        // Hours do not wrap into days: 86400 / 3600 = 24, and 90000 gives 25.
        QTest::newRow("a day") << qint64(86400) << "24:0:0";
        QTest::newRow("more than a day") << qint64(90000) << "25:0:0";
    }
    void durationTexts()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(durationText(seconds), text);
    }

    // The report's duration as the prober prints it, through a stand-in prober.
    void reportDurations_data()
    {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<bool>("parseError");
        // The fraction is cut off and not rounded, so 59.999 stays at 59 seconds.
        QTest::newRow("59.999") << QByteArray(R"({"format": {"duration": "59.999"}})") << "0:0:59" << false;
        QTest::newRow("3600") << QByteArray(R"({"format": {"duration": "3600.000000"}})") << "1:0:0" << false;
        QTest::newRow("86400.5") << QByteArray(R"({"format": {"duration": "86400.5"}})") << "24:0:0" << false;
        // A duration that is not a number counts as a parse error, yet the title read before it
        // must survive.
        QTest::newRow("unknown") << QByteArray(R"({"format": {"duration": "N/A", "tags": {"title": "t"}}})") << "0:0:0"
                                 << true;
        // Valid JSON without a format section is not an error; the duration just stays at zero.
        // Empty output, in the last row, is not JSON and is logged.
        QTest::newRow("no format") << QByteArray(R"({"streams": []})") << "0:0:0" << false;
        QTest::newRow("empty object") << QByteArray("{}") << "0:0:0" << false;
        QTest::newRow("nothing") << QByteArray("") << "0:0:0" << true;
    }
    void reportDurations()
    {
        QFETCH(QByteArray, report);
        QFETCH(QString, duration);
        QFETCH(bool, parseError);
        QTemporaryDir fake;
        // The quoted EOF keeps the shell from expanding anything in the report, so the script
        // prints it as written here.
        QVERIFY(videofx::writeStandIn(fake.path(), "ffmpeg/ffprobe", "cat <<'EOF'\n" + report + "\nEOF\n"));
        // Declared after the folder, so it is destroyed first: the program folder is reset before
        // the script is deleted.
        StandIn s(fake.path());
        LogTail log;
        // The script ignores its arguments, so the clip's real content has no influence. No cover
        // path is given, so an error about a missing transcoder cannot disturb the count below.
        const VideoRecord r = getVideoMeta(clip);
        QCOMPARE(r.duration, duration);
        const QStringList errors = LogTail::errors(log.lines());
        QCOMPARE(errors.size(), parseError ? 1 : 0);
        if (parseError)
            QVERIFY(errors.first().startsWith("Parse video meta: "));
        // Tags read before a bad duration stay.
        if (report.contains("\"title\""))
            QCOMPARE(tagValue(r.tags, "title"), QString("t"));
    }

    // ---- probing ---------------------------------------------------------------------------

    void tagsStayInTheirOwnList()
    {
        LogTail log;
        const VideoRecord r = getVideoMeta(clip);
        // The two seconds come from the container, not from the tag that says 999.
        QCOMPARE(r.duration, QString("0:0:2"));
        QCOMPARE(tagValue(r.tags, "title"), QString("Holiday"));
        QCOMPARE(tagValue(r.tags, "AUTHOR"), QString("Ann"));
        // Tag names are matched with their case: AUTHOR is present and author is not.
        QVERIFY(!hasTag(r.tags, "author"));
        // Tags that share a name with a record field are kept as tags and change nothing else.
        QCOMPARE(tagValue(r.tags, "inPath"), QString("/elsewhere/other.mp4"));
        QCOMPARE(tagValue(r.tags, "duration"), QString("999"));
        QCOMPARE(tagValue(r.tags, "origin"), QString("somewhere"));
        // origin keeps the prober's whole report as JSON, so details outside the record can still
        // be read from it.
        QVERIFY(r.origin->contains("streams"));
        QCOMPARE(QString::fromStdString((*r.origin)["streams"][0]["codec_name"].get<std::string>()), QString("h264"));
        // Report order is kept.
        QStringList names;
        for (const auto &t : r.tags)
            names << t.first;
        // The tags are a list of pairs and not a sorted map. Sorting by character code would put
        // AUTHOR first.
        QVERIFY(names.indexOf("title") < names.indexOf("AUTHOR"));
        QCOMPARE(LogTail::errors(log.lines()), QStringList());
    }

    void coverFrame()
    {
        const QString cover = outFile("cover.jpg");
        QFile f(cover);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // An old file at the cover path must be overwritten, unlike the target of a conversion.
        f.write("old");
        f.close();
        getVideoMeta(longClip, cover);
        // Replaced by the frame at five seconds.
        QCOMPARE(videofx::videoStream(cover).value(0), QString("mjpeg"));
        // The cover keeps the video's own size.
        QCOMPARE(videofx::videoStream(cover).value(1), QString("160x120"));
    }

    // A video shorter than five seconds has no frame there: the cover is its middle frame.
    void coverFrameOfShortVideo()
    {
        const QString video = inFile("colours.mp4");
        // Red lasts 1 s, lime 1.5 s and blue 1 s, 3.5 s in all. The middle, 1.75 s, lies well
        // inside the lime part, which runs from 1 to 2.5 s.
        QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=10:d=1", "-f", "lavfi", "-i",
                                 "color=c=lime:s=64x48:r=10:d=1.5", "-f", "lavfi", "-i", "color=c=blue:s=64x48:r=10:d=1",
                                 "-filter_complex", "[0][1][2]concat=n=3:v=1:a=0", "-c:v", "libx264", "-preset",
                                 "ultrafast", "-pix_fmt", "yuv420p", video})
                    .ok());
        const QString cover = outFile("short.jpg");
        LogTail log;
        const VideoRecord r = getVideoMeta(video, cover);
        // 3.5 seconds, cut to whole seconds.
        QCOMPARE(r.duration, QString("0:0:3"));
        QCOMPARE(videofx::videoStream(cover).value(0), QString("mjpeg"));
        const QImage picture(cover);
        QCOMPARE(picture.size(), QSize(64, 48));
        // The centre of the 64x48 picture, away from any edge.
        const QColor middle = picture.pixelColor(32, 24);
        // Video and JPEG compression both shift colours, so this asks for clearly green and not
        // for an exact value.
        QVERIFY2(middle.green() > 200 && middle.red() < 60 && middle.blue() < 60, qPrintable(middle.name()));
        QCOMPARE(LogTail::errors(log.lines()), QStringList());
    }

    void unreadableFile()
    {
        const QString text = inFile("notes.mp4");
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The name promises a video but the content is plain text, so it is the prober that has to
        // turn it down.
        f.write("not a video");
        f.close();
        LogTail log;
        const VideoRecord r = getVideoMeta(text);
        QCOMPARE(r.duration, QString("0:0:0"));
        QVERIFY(r.tags.isEmpty());
        // origin points to a JSON object even when nothing could be read, so callers can look into
        // it without a null check.
        QVERIFY(r.origin && r.origin->is_object());
    }

    void missingPrograms()
    {
        QTemporaryDir empty;
        // An empty folder, so neither the prober nor the transcoder can be started.
        StandIn s(empty.path());
        LogTail log;
        // Asks for a cover as well. The failed report does not stop the cover attempt, which gives
        // two log entries, the report's first.
        const VideoRecord r = getVideoMeta(longClip, outFile("c.jpg"));
        QCOMPARE(r.duration, QString("0:0:0"));
        QVERIFY(r.origin->empty());
        const QStringList errors = LogTail::errors(log.lines());
        QCOMPARE(errors.size(), 2);
        QVERIFY(errors[0].startsWith("Get video meta: "));
        QVERIFY(errors[1].startsWith("Get video cover: "));
        // Both calls report failure through their return value and leave no file behind. The empty
        // callback must be accepted too.
        QVERIFY(!convertVideo(clip, outFile("x.mkv"), {}));
        QVERIFY(!compressVideo(clip, outFile("x.mp4"), "low", {}));
        QCOMPARE(videofx::entries(out), QStringList());
    }

    // ---- conversion ------------------------------------------------------------------------

    void convertContainers_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("videoCodec");
        QTest::addColumn<QString>("audioCodec");
        // Sound depends on the container as well as the picture does: Matroska gets Vorbis while
        // MP4 and MOV get AAC.
        QTest::newRow("mkv") << ".mkv" << "h264" << "vorbis";
        QTest::newRow("mov") << ".mov" << "h264" << "aac";
        QTest::newRow("webm") << ".webm" << "vp9" << "opus";
        QTest::newRow("avi") << ".avi" << "mpeg4" << "mp3";
        QTest::newRow("mp4") << ".mp4" << "h264" << "aac";
    }
    void convertContainers()
    {
        QFETCH(QString, ext);
        QFETCH(QString, videoCodec);
        QFETCH(QString, audioCodec);
        const QString target = outFile("clip" + ext);
        // Collects the reported percentages in order of arrival for the check at the end.
        QList<int> seen;
        QVERIFY(convertVideo(clip, target, [&](int p) { seen << p; }));
        const auto p = mediafx::probe(target);
        // Comparing with a list of one also proves that the target has exactly one picture stream,
        // and the next line does the same for sound.
        QCOMPARE(mediafx::codecs(p, "video"), QStringList{videoCodec});
        QCOMPARE(mediafx::codecs(p, "audio"), QStringList{audioCodec});
        QVERIFY(qAbs(videofx::duration(target) - 2.0) < 0.2);
        // The finished file is alone in the folder, so the temporary name is gone.
        QCOMPARE(videofx::entries(out), QStringList{"clip" + ext});
        // Strictly growing whole percentages.
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY(seen[i] > seen[i - 1]);
    }

    void convertNeverReplaces()
    {
        const QString target = outFile("taken.mkv");
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
        f.close();
        // convertVideo refuses a target that exists instead of numbering it, so finding a free
        // name is up to the caller.
        QVERIFY(!convertVideo(clip, target, {}));
        QFile r(target);
        QVERIFY(r.open(QIODevice::ReadOnly));
        // The content is read back because a false result alone would not show that the file was
        // left untouched.
        QCOMPARE(r.readAll(), QByteArray("keep me"));
        QCOMPARE(videofx::entries(out), QStringList{"taken.mkv"});
    }

    void convertUnknownExtension()
    {
        // No container belongs to this extension, so the call fails and must not create the file.
        QVERIFY(!convertVideo(clip, outFile("clip.nosuchformat"), {}));
        QCOMPARE(videofx::entries(out), QStringList());
    }

    // ---- compression -------------------------------------------------------------------------

    void qualityTable_data()
    {
        QTest::addColumn<QString>("quality");
        QTest::addColumn<QString>("crf");
        QTest::addColumn<QString>("preset");
        QTest::newRow("high") << "high" << "18" << "slow";
        QTest::newRow("medium") << "medium" << "28" << "medium";
        QTest::newRow("low") << "low" << "35" << "fast";
        // Quality names are matched with their case. "HIGH" is not recognised and gets the medium
        // values, as does an empty name.
        QTest::newRow("upper case") << "HIGH" << "28" << "medium";
        QTest::newRow("empty") << "" << "28" << "medium";
    }
    void qualityTable()
    {
        QFETCH(QString, quality);
        QFETCH(QString, crf);
        QFETCH(QString, preset);
        // The whole list is compared, since the transcoder applies options to the file that
        // follows them: the encoder settings have to stand between input and output.
        QCOMPARE(compressArgs("/v/in.mkv", "/o/out.mkv", quality),
                 (QStringList{"-i", "/v/in.mkv", "-c:v", "libx264", "-crf", crf, "-preset", preset, "-y", "/o/out.mkv",
                              "-hide_banner"}));
        // WebM takes VP9 at the same quality, constant quality with a bit rate of 0.
        const QStringList webm = compressArgs("/v/in.webm", "/o/out.webm", quality);
        // Pins the first eight arguments here and the last three below, and leaves what stands
        // between them open.
        QCOMPARE(webm.mid(0, 8), (QStringList{"-i", "/v/in.webm", "-c:v", "libvpx-vp9", "-crf", crf, "-b:v", "0"}));
        QVERIFY(!webm.contains("libx264"));
        QCOMPARE(webm.mid(webm.size() - 3), (QStringList{"-y", "/o/out.webm", "-hide_banner"}));
        // The encoder writes its settings into the picture stream: the level reached the file.
        const QString target = outFile("q.mkv");
        // The argument list is checked above; this run shows that the values take effect. "HIGH",
        // for example, has to leave crf=28.0 in the file.
        QVERIFY(compressVideo(clip, target, quality, {}));
        QCOMPARE(videofx::videoStream(target).value(0), QString("h264"));
        QFile written(target);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The space in front and ".0 " behind make the match exact, so 18 could not pass as part
        // of a longer number.
        QVERIFY(written.readAll().contains(" crf=" + crf.toLatin1() + ".0 "));
    }

    void compressKeepsContainer_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("videoCodec");
        QTest::newRow("mp4") << ".mp4" << "h264";
        QTest::newRow("webm") << ".webm" << "vp9";
    }
    void compressKeepsContainer()
    {
        QFETCH(QString, ext);
        QFETCH(QString, videoCodec);
        const QString source = inFile("source" + ext);
        videofx::Clip c;
        // WebM does not take AAC sound, so the source for that row needs Opus.
        c.audio = {ext == ".webm" ? "libopus" : "aac"};
        QVERIFY(videofx::makeClip(source, c));
        const QString target = outFile("source" + ext);
        QVERIFY(compressVideo(source, target, "low", {}));
        // The codec follows the extension, while picture size and pixel format stay as in the
        // source.
        QCOMPARE(videofx::videoStream(target), (QStringList{videoCodec, "160x120", "yuv420p"}));
        QVERIFY(qAbs(videofx::duration(target) - 2.0) < 0.2);
    }

    // ---- the progress loop, with scripted transcoder lines ---------------------------------------

    void progressLoop_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QList<int>>("expected");
        // The doubled backslashes leave \n and \r as two characters each; printf in the script
        // turns them into real line ends. The length is 200 seconds, so one second is half a
        // percent.
        const QByteArray d200 = "Input #0\\n  Duration: 00:03:20.00, start: 0.000000, bitrate: 1 kb/s\\n";
        // 3.50 seconds count as 3: one second is then 33 percent, where 3.5 would give 28.
        const QByteArray d3 = "  Duration: 00:00:03.50, start: 0.000000\\n";
        // The first two times stay below one percent and are not reported, since 0 is not above
        // the starting value. Two seconds of 200 make 1.
        QTest::newRow("not above the last") << d200 + "size=1kB time=00:00:01.00\\rsize=1kB time=00:00:01.50\\rsize=2kB time=00:00:02.00\\r"
                                            << QList<int>{1};
        // 1/3, 2/3 and 3/3 give 33, 66 and 100; 66.7 is cut and not rounded.
        QTest::newRow("thirds") << d3 + "size=1kB time=00:00:01.00\\rsize=1kB time=00:00:02.00\\rsize=1kB time=00:00:03.00\\r"
                                << QList<int>{33, 66, 100};
        // The value is not capped: 4 of 3 seconds is reported as 133, so a receiver has to expect
        // more than 100.
        QTest::newRow("past the end") << d3 + "size=1kB time=00:00:04.00\\r" << QList<int>{133};
        // A line without size= is not a progress line. If it counted, 66 would come first and 33
        // would then be dropped as lower.
        QTest::newRow("time without size") << d3 + "frame=1 time=00:00:02.00\\rsize=1kB time=00:00:01.00\\r"
                                           << QList<int>{33};
        // Lines may end in CR LF or in LF alone, not just in the lone CR the other rows use.
        QTest::newRow("CRLF and LF") << d3 + "size=1kB time=00:00:01.00\\r\\nsize=1kB time=00:00:02.00\\n" << QList<int>{33, 66};
        // Without a length no percentage can be worked out. The conversion still succeeds and
        // nothing is reported.
        QTest::newRow("no duration") << QByteArray("size=1kB time=00:00:01.00\\rsize=1kB time=00:00:02.00\\r")
                                     << QList<int>{};
    }
    void progressLoop()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QList<int>, expected);
        QTemporaryDir fake;
        // Prints the lines on its error stream and writes its output (the temporary name).
        QVERIFY(videofx::writeStandIn(fake.path(), "ffmpeg/ffmpeg",
                                      "printf '" + lines + "' >&2\nfor a in \"$@\"; do case \"$a\" in *.tmp.*) printf x > \"$a\";; esac; done\n"));
        // From here the script runs in place of the transcoder. It finds its output by the ".tmp."
        // in the argument and writes one byte there, which is enough for the call to succeed.
        StandIn s(fake.path());
        LogTail log;
        QList<int> seen;
        QVERIFY(convertVideo(clip, outFile("p.mkv"), [&](int p) { seen << p; }));
        QCOMPARE(seen, expected);
        const QStringList errors = LogTail::errors(log.lines());
        if (expected.isEmpty()) {
            // No duration: said once, never a division by zero.
            QCOMPARE(errors.size(), 1);
            QVERIFY(errors.first().startsWith("Convert video progress: "));
        } else {
            QCOMPARE(errors, QStringList());
        }
        // Compression has to get through the same lines without a callback. The log was read
        // before this, so its messages are not counted above.
        QVERIFY(compressVideo(clip, outFile("q.mkv"), "low", {}));
    }

    void failingCallbackGoesOn()
    {
        LogTail log;
        int calls = 0;
        QVERIFY(convertVideo(clip, outFile("cb.mkv"), [&](int) {
            ++calls;
            // The exception must stop inside the progress loop: the file is still finished and the
            // call returns true.
            throw std::runtime_error("callback broke");
        }));
        QVERIFY(calls > 0);
        const QStringList errors = LogTail::errors(log.lines());
        // One entry per call and no others. The callback goes on being called after it has thrown.
        QCOMPARE(errors.size(), calls);
        QCOMPARE(errors.first(), QString("Convert video progress: callback broke"));
    }

    void exitCodeDecides()
    {
        QTemporaryDir fake;
        // Writes its output but fails: nothing may stay.
        QVERIFY(videofx::writeStandIn(fake.path(), "ffmpeg/ffmpeg",
                                      "for a in \"$@\"; do case \"$a\" in *.tmp.*) printf x > \"$a\";; esac; done\nexit 1\n"));
        // The script exits with 1 after writing its output, so an existing file alone must not
        // count as success.
        StandIn s(fake.path());
        QVERIFY(!convertVideo(clip, outFile("f.mkv"), {}));
        QCOMPARE(videofx::entries(out), QStringList());
    }

    // A full disk while the trailer is written: the transcoder says so and still ends with
    // exit code 0. The whole-looking file must not be published.
    void writeErrorWithExitZero()
    {
        QTemporaryDir fake;
        QVERIFY(videofx::writeStandIn(fake.path(), "ffmpeg/ffmpeg",
                                      "'" + QFile::encodeName(FFMPEG()) + "' \"$@\" || exit $?\n"
                                      "echo '[out#0/matroska] Error writing trailer: No space left on device' >&2\nexit 0\n"));
        // Has to come after FFMPEG() was used for the script above. That call must give the real
        // transcoder's path; with the folder already switched, the script would call itself.
        StandIn s(fake.path());
        // The real transcoder has written a complete file and the exit code is 0, so the message
        // on the error stream is the one sign of failure that convertVideo can go by.
        QVERIFY(!convertVideo(clip, outFile("full.mkv"), {}));
        QCOMPARE(videofx::entries(out), QStringList());
    }
};

// These functions need no widgets, so the tests run with a core application object and no display.
QTEST_GUILESS_MAIN(TestVideoProbe)
#include "tst_videoprobe.moc"
