// Media pieces by time (the real transcoder on generated sound) and the output searches.

#include "fixtureruns.h"
#include "modules/core/functions.h"
#include "modules/helpers/runner.h"
#include "modules/media/media.h"
#include "testenv.h"
#include "videofixtures.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test keeps table columns in QVariant, so the list type must be known to the meta-type system
// before QFETCH can hand it back. The macro has to stand at global scope, which is why it comes
// before the unnamed namespace.
Q_DECLARE_METATYPE(QList<MediaPiece>)

namespace {

// Builds pieces from pairs of start and length in whole seconds, not start and end: {10, 15}
// covers seconds 10 to 25. A MediaPiece holds texts, so a test that needs an h:m:s form or an
// empty length writes its pieces out itself.
QList<MediaPiece> pieces(std::initializer_list<std::pair<int, int>> list)
{
    QList<MediaPiece> out;
    for (const auto &[s, l] : list)
        out.append({QString::number(s), QString::number(l)});
    return out;
}

// Seconds of a media file as the prober measures them.
double probeSeconds(const QString &path)
{
    const RunResult r = runProgram(FFPROBE(), {"-v", "error", "-show_entries", "format=duration", "-of",
                                               "default=noprint_wrappers=1:nokey=1", path});
    // A failed run gives -1, which cannot pass the length checks below: its distance from 3
    // seconds is 4, far over the 0.1 allowed.
    return r.ok() ? r.output.trimmed().toDouble() : -1;
}

} // namespace

// Checks how media is cut, from planning the pieces to publishing the files. Table tests cover
// genSplits, mediaSeconds and the two output searches on fixed text; the rest make a source in
// `tmp`, run splitMedia into a fresh folder and compare the folder, the log and the progress
// values. The program directory is state shared by the whole process, so a test that changes it
// must reset it before the next one runs.
class TestMediaSplit : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;

    // A sine tone of `seconds`, made by the transcoder.
    QString makeTone(const QString &name, int seconds)
    {
        // The suffix decides which format the transcoder writes, so one function serves for wav
        // and mp3. A name with a folder in it, such as "starts/tone.wav", needs that folder to
        // exist already.
        const QString path = tmp.filePath(name);
        // The sound comes from the transcoder's own sine generator, so no sample file is needed;
        // one channel at 8000 Hz keeps the result small.
        const RunResult r = runProgram(FFMPEG(), {"-y", "-hide_banner", "-f", "lavfi", "-i",
                                                  QStringLiteral("sine=frequency=440:duration=%1").arg(seconds),
                                                  "-ac", "1", "-ar", "8000", path},
                                        fixtures::writingBeside(path));
        // An empty path reports a failed run. Checking it first keeps a missing source from being
        // taken for a failure of the split.
        return r.ok() ? path : QString();
    }
    // Table tests come back with the same folder name for every row, so the old folder is removed
    // first. A leftover piece would show in entries() and, being a taken name, would also change
    // the names of the new pieces.
    QString freshFolder(const QString &name)
    {
        const QString d = tmp.filePath(name);
        QDir(d).removeRecursively();
        QDir().mkpath(d);
        return d;
    }
    // Everything in a folder, hidden entries and folders too.
    static QStringList entries(const QString &dir)
    {
        // Sorted by name, so expected lists must be in that order too: "a.b - 1 - 1.wav" comes
        // before "a.b - 1.wav", because a blank sorts before a dot.
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Switches the program directory for one scope. The destructor resets it even when a failed
    // check returns early. It sets an empty path and does not remember the previous one, so these
    // scopes must not be nested.
    struct StandIn {
        explicit StandIn(const QString &d) { setProgramDir(d); }
        ~StandIn() { setProgramDir(QString()); }
    };

private Q_SLOTS:
    void initTestCase()
    {
        // Qt Test runs this once before the other slots and skips them if it fails, so they can
        // rely on a usable folder and a started log.
        QVERIFY(tmp.isValid());
        testenv::startLog(tmp.filePath("log"));
    }

    // Each expected list holds starts and lengths. With `segment` set, a remainder is joined to
    // the last whole piece: 25 seconds in steps of 10 give lengths 10 and 15, where the plain mode
    // gives 10, 10 and 5.
    void genSplitsTable_data()
    {
        QTest::addColumn<int>("dur");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("segment");
        QTest::addColumn<QList<MediaPiece>>("expected");
        QTest::newRow("remainder") << 25 << 10 << false << pieces({{0, 10}, {10, 10}, {20, 5}});
        QTest::newRow("remainder joined") << 25 << 10 << true << pieces({{0, 10}, {10, 15}});
        QTest::newRow("exact") << 30 << 10 << false << pieces({{0, 10}, {10, 10}, {20, 10}});
        QTest::newRow("exact segment") << 30 << 10 << true << pieces({{0, 10}, {10, 10}, {20, 10}});
        // Three steps of 33 cover 99 of the 100 seconds; the one left over goes to the last piece,
        // which runs from 66 for 34 seconds.
        QTest::newRow("equal parts") << 100 << 33 << true << pieces({{0, 33}, {33, 33}, {66, 34}});
        QTest::newRow("shorter than step") << 5 << 10 << false << pieces({{0, 5}});
        // There is no whole piece for the 5 seconds to join, so they stay a piece of their own, as
        // in the plain mode.
        QTest::newRow("shorter segment") << 5 << 10 << true << pieces({{0, 5}});
        // The step divides the length evenly, so no third piece of length 0 may follow at second
        // 20.
        QTest::newRow("no third piece") << 20 << 10 << false << pieces({{0, 10}, {10, 10}});
        QTest::newRow("one over") << 21 << 10 << true << pieces({{0, 10}, {10, 11}});
        QTest::newRow("empty source") << 0 << 10 << false << QList<MediaPiece>();
        // A step of zero or less never advances through the source, so the answer must be an empty
        // list, not an endless one.
        QTest::newRow("zero step") << 25 << 0 << false << QList<MediaPiece>();
        QTest::newRow("zero step segment") << 25 << 0 << true << QList<MediaPiece>();
        QTest::newRow("negative step") << 25 << -3 << false << QList<MediaPiece>();
    }
    void genSplitsTable()
    {
        QFETCH(int, dur);
        QFETCH(int, step);
        QFETCH(bool, segment);
        QFETCH(QList<MediaPiece>, expected);
        QCOMPARE(genSplits(dur, step, segment), expected);
    }

    // The number of groups in the pattern decides what comes back: with none or one it is the
    // whole match, with two or more the last group.
    void search_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("expected");
        // The double blank inside the title and the blank after it show that the found text is
        // returned untrimmed.
        const QString probe = "  Duration: 00:01:05.32, start: 0.000000, bitrate: 128 kb/s\n    TITLE           : My  Song \n";
        // The group repeats, so its last capture is just "01:"; returning the whole match is what
        // gives "00:01:05". The lookbehind keeps the label out of that match.
        QTest::newRow("one group: whole match") << "(?<=Duration: )([0-9]+:){2}[0-9]{2}" << probe << "00:01:05";
        QTest::newRow("last group") << "(title *: *)(.*)" << probe << "My  Song ";
        QTest::newRow("no group") << "bitrate: [0-9]+" << probe << "bitrate: 128";
        QTest::newRow("case ignored") << "(DURATION: )([0-9:]+)" << probe << "00:01:05";
        QTest::newRow("no match") << "(album *: *)(.*)" << probe << "";
        QTest::newRow("dot stops at line end") << "(start: )(.*)" << probe << "0.000000, bitrate: 128 kb/s";
        // The third group stops after two digits of seconds, which drops the fraction:
        // "00:00:30.50" gives "00:00:30".
        QTest::newRow("progress line") << "(size=.*)(time=)([0-9]{2,}:[0-9]{2}:[0-9]{2})"
                                       << "size=     256kB time=00:00:30.50 bitrate= 64.0kbits/s" << "00:00:30";
        // The time is there, but the pattern wants "size=" before it, so the match fails as a
        // whole and the result is empty.
        QTest::newRow("time without size") << "(size=.*)(time=)([0-9]{2,}:[0-9]{2}:[0-9]{2})"
                                           << "frame=1 time=00:00:30.50" << "";
    }
    void search()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, content);
        QFETCH(QString, expected);
        QCOMPARE(searchMediaMeta(pattern, content), expected);
    }

    // A pattern that cannot be used gives an empty result and a logged error, not an exception.
    void searchErrors()
    {
        testenv::LogTail log;
        QCOMPARE(searchMediaMeta("(unclosed", "text"), QString());
        QVERIFY(searchMediaChapters("(a)(b", "ab").isEmpty());
        // Fewer than six groups in chapter mode.
        QVERIFY(searchMediaChapters("(a)(b)", "ab").isEmpty());
        const QStringList errors = testenv::LogTail::errors(log.lines());
        // One error per call: the last pattern is well formed, yet having two groups is logged as
        // an error as well.
        QCOMPARE(errors.size(), 3);
        // The message must name both the pattern and the text searched. What follows "error: " is
        // left open here.
        QVERIFY(errors[0].startsWith("Search pattern: (unclosed, content: text, error: "));
    }

    void chapters()
    {
        // Six groups, of which the third, fifth and sixth carry start, end and title. The \s*
        // parts run across line breaks to reach the title line, while the final dot stops at the
        // end of that line, so one chapter does not swallow the next.
        const QString pattern =
            "(Chapter #[0-9]+:[0-9]+: )(start )([0-9.]+)(, end )([0-9.]+)\\s*Metadata:\\s*title\\s*:(.*)";
        const QString listing = "    Chapter #0:0: start 0.000000, end 10.500000\n    Metadata:\n      title           :  Intro  \n"
                                "    Chapter #0:1: start 10.500000, end 20.000000\n    Metadata:\n      title           : Part two\n";
        const QList<MediaChapter> found = searchMediaChapters(pattern, listing);
        // Times stay the texts that were printed, trailing zeros included. The title is trimmed
        // here, "  Intro  " becoming "Intro", unlike the text from searchMediaMeta.
        QCOMPARE(found, (QList<MediaChapter>{{"0.000000", "10.500000", "Intro"}, {"10.500000", "20.000000", "Part two"}}));
        QVERIFY(searchMediaChapters(pattern, "no chapters here").isEmpty());
    }

    // Plain seconds and h:m:s are both accepted: "0:10:00" is 10 times 60, or 600. The value -1
    // means no usable time, so a true zero must stay 0 and "-5" must give -1, not -5.
    void mediaSecondsForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds");
        QTest::newRow("seconds") << "600" << 600.0;
        QTest::newRow("fraction") << "12.5" << 12.5;
        QTest::newRow("hms") << "0:10:00" << 600.0;
        QTest::newRow("zero hms") << "0:0:0" << 0.0;
        QTest::newRow("empty") << "" << -1.0;
        QTest::newRow("words") << "abc" << -1.0;
        QTest::newRow("negative") << "-5" << -1.0;
    }
    void mediaSecondsForms()
    {
        QFETCH(QString, text);
        QFETCH(double, seconds);
        QCOMPARE(mediaSeconds(text), seconds);
    }

    // Names, lengths, progress over all pieces, log lines, and no temporary left behind.
    void splitTwoPieces()
    {
        // The dot inside the base name checks that just the last suffix is taken off: pieces are
        // called "a.b - 1.wav", not "a - 1.wav".
        const QString src = makeTone("a.b.wav", 6);
        QVERIFY(!src.isEmpty());
        const QString out = freshFolder("two");
        // An empty file takes the first piece's name, so that piece must move on to "a.b - 1 -
        // 1.wav". The second piece's name is free and stays as it is.
        QFile(QDir(out).filePath("a.b - 1.wav")).open(QIODevice::WriteOnly);   // taken name
        testenv::LogTail log;
        QList<int> seen;
        UniqueNameScope names;
        QVERIFY(splitMedia(src, out, 6, pieces({{0, 3}, {3, 3}}), [&](int p) { seen << p; }));
        QCOMPARE(entries(out), (QStringList{"a.b - 1 - 1.wav", "a.b - 1.wav", "a.b - 2.wav"}));
        QVERIFY(qAbs(probeSeconds(QDir(out).filePath("a.b - 1 - 1.wav")) - 3) < 0.1);
        QVERIFY(qAbs(probeSeconds(QDir(out).filePath("a.b - 2.wav")) - 3) < 0.1);
        // Growing only, half way after the first piece, whole at the end.
        QVERIFY(!seen.isEmpty());
        // The comparison is strict, so reporting the same percentage twice in a row fails as well.
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY(seen[i] > seen[i - 1]);
        // The first piece is 3 of the 6 seconds, hence 50.
        QVERIFY(seen.contains(50));
        QCOMPARE(seen.last(), 100);
        const QStringList lines = log.lines();
        QVERIFY(lines.contains("INFO - Start split media file"));
        QCOMPARE(lines.filter("Split media return code: 0, out file exist: True").size(), 2);
        // The first piece reads from the start; the second seeks in the input (before "-i"),
        // and its length limits the output (after it).
        const QStringList commands = lines.filter("INFO - Split media command: ");
        // A wrong count returns from the test here, before the two entries are indexed below.
        QCOMPARE(commands.size(), 2);
        const QString head = "INFO - Split media command: " + FFMPEG() + " -y -hide_banner -v verbose ";
        QVERIFY2(commands[0].startsWith(head + "-i " + src + " -t 3 -c copy "), qPrintable(commands[0]));
        QVERIFY2(commands[1].startsWith(head + "-ss 3 -i " + src + " -t 3 -c copy "), qPrintable(commands[1]));
        // Each names the piece it makes, not the temporary file that becomes it.
        QVERIFY2(commands[0].endsWith(" -c copy " + QDir(out).filePath("a.b - 1 - 1.wav")), qPrintable(commands[0]));
        QVERIFY2(commands[1].endsWith(" -c copy " + QDir(out).filePath("a.b - 2.wav")), qPrintable(commands[1]));
    }

    // The transcoder wrote the piece but failed, or said it could not finish writing it:
    // nothing is published and the split fails.
    void failingTranscoder_data()
    {
        QTest::addColumn<QByteArray>("ending");
        QTest::newRow("exit code 1 after writing") << QByteArray("exit 1\n");
        QTest::newRow("write error with exit code 0")
            << QByteArray("echo '[out#0/wav] Error writing trailer: No space left on device' >&2\nexit 0\n");
    }
    void failingTranscoder()
    {
        QFETCH(QByteArray, ending);
        const QString src = makeTone("fail.wav", 4);
        QVERIFY(!src.isEmpty());
        QTemporaryDir fake;
        QVERIFY(videofx::writeStandIn(fake.path(), "ffmpeg/ffmpeg",
                                      "'" + QFile::encodeName(FFMPEG()) + "' \"$@\" || exit $?\n" + ending));
        const QString out = freshFolder("standin");
        testenv::LogTail log;
        // Starts as true, so the check below passes just when splitMedia really returned false.
        bool ok = true;
        {
            StandIn s(fake.path());
            UniqueNameScope names;
            ok = splitMedia(src, out, 4, pieces({{0, 2}, {2, 2}}), [](int) {});
        }
        QVERIFY(!ok);
        QCOMPARE(entries(out), QStringList());
        // Two lines for two pieces: the second is still attempted after the first has failed.
        QCOMPARE(log.lines().filter("out file exist: False").size(), 2);
    }

    // One transcoder start per piece: what the transcoder reports of the piece it wrote tells
    // its length, and only a piece that ends up about as short as a cut at the source's end is
    // measured by the prober too. The pieces are the same as before, and such a cut still fails.
    void oneProgramStartPerPiece_data()
    {
        // `published` lists the files expected in the folder, and `probes` counts the starts of
        // the prober.
        QTest::addColumn<QString>("source");   // "tone.wav", "tone.mp3", "clip.mp4"
        QTest::addColumn<QList<MediaPiece>>("list");
        QTest::addColumn<QStringList>("published");
        QTest::addColumn<int>("probes");
        QTest::newRow("wav in three") << "tone.wav" << pieces({{0, 2}, {2, 2}, {4, 2}})
                                      << QStringList{"tone - 1.wav", "tone - 2.wav", "tone - 3.wav"} << 0;
        // An empty length means up to the end of the source, so the second piece covers seconds 3
        // to 6.
        QTest::newRow("mp3 to the end") << "tone.mp3" << QList<MediaPiece>{{"0", "3"}, {"3", ""}}
                                        << QStringList{"tone - 1.mp3", "tone - 2.mp3"} << 0;
        QTest::newRow("video in two") << "clip.mp4" << pieces({{0, 2}, {2, 2}})
                                      << QStringList{"clip - 1.mp4", "clip - 2.mp4"} << 0;
        // From the end on, the transcoder copies the last key-frame group and gives it no length.
        QTest::newRow("video from its end") << "clip.mp4" << pieces({{0, 2}, {4, 2}}) << QStringList{"clip - 1.mp4"} << 1;
    }
    void oneProgramStartPerPiece()
    {
        QFETCH(QString, source);
        QFETCH(QList<MediaPiece>, list);
        QFETCH(QStringList, published);
        QFETCH(int, probes);
        // The source stays in its own folder between rows and is made when first needed; both
        // clip.mp4 rows use the same file.
        const QString src = tmp.filePath("starts/" + source);
        if (!QFileInfo::exists(src)) {
            QVERIFY(QDir().mkpath(tmp.filePath("starts")));
            if (source == "clip.mp4") {
                videofx::Clip c;
                c.seconds = 4;
                // A key frame at least every 20 frames gives the copied video places to start a
                // piece, since copying cannot begin cleanly between them.
                c.videoArgs = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "20", "-pix_fmt", "yuv420p"};
                QVERIFY(videofx::makeClip(src, c));
            } else {
                QVERIFY(!makeTone("starts/" + source, 6).isEmpty());
            }
        }
        // The real programs, each start written down first.
        QTemporaryDir wrap;
        const QString starts = wrap.filePath("starts.txt");
        // Each wrapper appends its program's name to the list and then becomes the real program
        // through exec, so arguments, output and exit code pass through unchanged.
        for (const char *program : {"ffmpeg", "ffprobe"}) {
            const QString real = QStringLiteral("ffmpeg/") + program;
            // Comparing against a QByteArray compares the text; two plain char pointers would be
            // compared by address.
            const QString realPath = program == QByteArray("ffmpeg") ? FFMPEG() : FFPROBE();
            QVERIFY(videofx::writeStandIn(wrap.path(), real,
                                          "echo " + QByteArray(program) + " >> '" + QFile::encodeName(starts) + "'\n"
                                              "exec '" + QFile::encodeName(realPath) + "' \"$@\"\n"));
        }
        const QString out = freshFolder("starts-out");
        bool ok = false;
        {
            StandIn s(wrap.path());
            UniqueNameScope names;
            // The stand-ins write their count outside their run, which confinement forbids.
            setConfinementForTests(false);
            // The total length: 4 seconds for the clip, 4 + 2 = 6 for the tones.
            ok = splitMedia(src, out, 4 + 2 * (source != "clip.mp4"), list, [](int) {});
            setConfinementForTests(true);
        }
        // Success is expected just when every piece was published. The last row asks for a piece
        // at second 4 of a 4-second clip, so it publishes one of two and must return false.
        QCOMPARE(ok, published.size() == list.size());
        QCOMPARE(entries(out), published);
        QFile f(starts);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> seen = f.readAll().split('\n');
        // Counted against the pieces asked for, not those published: a piece that fails has still
        // cost one start.
        QCOMPARE(seen.count("ffmpeg"), list.size());
        QCOMPARE(seen.count("ffprobe"), probes);
        // The same pieces as the same cut made by hand.
        for (int i = 0; i < published.size(); ++i) {
            // Pairing by index works because the one row that loses a piece loses its last.
            const MediaPiece &p = list[i];
            const QString hand = wrap.filePath("hand" + pathSuffix(source));
            QStringList a{"-y", "-v", "error"};
            // The start option is left out for "0" and otherwise stands before the input, as in
            // the split's own command. The files are compared byte for byte, so the two commands
            // must cut alike.
            if (p.start != "0")
                a << "-ss" << p.start;
            a << "-i" << src;
            if (!p.length.isEmpty())
                a << "-t" << p.length;
            // Confinement is on again by now, so the run has to name the file it will write.
            RunOptions byHand;
            byHand.writeFiles << hand;
            QVERIFY(runProgram(FFMPEG(), a << "-c" << "copy" << hand, byHand).ok());
            QCOMPARE(videofx::fileMd5(QDir(out).filePath(published[i])), videofx::fileMd5(hand));
            QFile::remove(hand);
        }
    }

    void failedPieceLeavesNothing()
    {
        const QString src = makeTone("talk.wav", 6);
        QVERIFY(!src.isEmpty());
        const QString out = freshFolder("fail");
        QList<MediaPiece> list = pieces({{0, 2}, {2, 2}, {4, 2}});
        // The middle piece gets a start that is no time. The third must still be made and keep its
        // number, so the folder ends up with 1 and 3 and a gap between them.
        list[1].start = "not-a-time";
        UniqueNameScope names;
        QVERIFY(!splitMedia(src, out, 6, list, [](int) {}));
        QCOMPARE(entries(out), (QStringList{"talk - 1.wav", "talk - 3.wav"}));
    }

    void emptyListAndNoDuration()
    {
        const QString src = makeTone("short.wav", 2);
        const QString out = freshFolder("empty");
        // Nothing to cut counts as success. QFAIL returns from the callback alone, but it still
        // marks the test as failed.
        QVERIFY(splitMedia(src, out, 0, {}, [](int) { QFAIL("no progress expected"); }));
        QVERIFY(entries(out).isEmpty());
        // Pieces given as h:m:s texts: progress still runs over the pieces.
        QList<int> seen;
        UniqueNameScope names;
        // The total length is given as 0, so reaching 100 has to come from the piece's own length,
        // "0:0:2".
        QVERIFY(splitMedia(src, out, 0, {{"0:0:0", "0:0:2"}}, [&](int p) { seen << p; }));
        QCOMPARE(seen.last(), 100);
        QCOMPARE(entries(out), QStringList{"short - 1.wav"});
    }

    void missingTranscoderThrows()
    {
        // The tone is made before the program directory changes, since makeTone needs the real
        // transcoder.
        const QString src = makeTone("x.wav", 1);
        QTemporaryDir empty;
        setProgramDir(empty.path());
        bool threw = false;
        try {
            splitMedia(src, freshFolder("missing"), 1, pieces({{0, 1}}), [](int) {});
        } catch (const std::runtime_error &) {
            // The result is only noted here and checked after the reset below. A failing QVERIFY
            // returns at once and would leave later runs looking in the empty folder.
            threw = true;
        }
        setProgramDir(QString());
        QVERIFY(threw);
    }
};

// Runs with a core application and no GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestMediaSplit)
#include "tst_mediasplit.moc"
