/*
 * Tests how the program runs its transcoder and prober and how it reads what they print. Pure text
 * functions are fed from data tables: progress lines, durations, percentages, output names and
 * prober reports. Running and judging is tested with a shell script put in the transcoder's place,
 * so that exact bytes, carriage returns and exit codes can be chosen. Other tests run the real
 * programs on small media made on the spot. The program folder is shared state: tests that
 * redirect it must set it back, or later tests would run the wrong transcoder.
 */
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/media/transcoder.h"
#include "mediafixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <thread>

// A stand-in transcoder: a script in a program folder of its own that prints the given text
// (with its CRs) on its error stream and exits with the given code.
class StandIn
{
public:
    // Writes a script whose last bytes are the text itself: tail -c copies that many bytes of the
    // script to the error stream. For "boom\n" the count is 5. The exit line stands before the
    // text, so the shell never reaches the text as commands.
    StandIn(const QByteArray &stderrText, int exitCode = 0)
    {
        const QString dir = root.filePath("plugins/ffmpeg");
        QDir().mkpath(dir);
        // The text rides at the end of the script: the one file of its own a program may read.
        QFile f(dir + "/ffmpeg");
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\ntail -c " + QByteArray::number(stderrText.size()) + " \"$0\" >&2\nexit "
                + QByteArray::number(exitCode) + "\n" + stderrText);
        // Closing flushes the script to disk; until then a run could find it cut short.
        f.close();
        // Without the execute permission the script could not be started as a program.
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        setProgramDir(root.path());
    }
    // The body runs before the member folder is deleted, so the program folder never points at a
    // directory that is gone.
    ~StandIn() { setProgramDir(QString()); }

private:
    QTemporaryDir root;
};

// One temporary folder serves all tests of the class, so tests that must not see each other's
// files use different names in it.
class TestTranscoder : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

    QString path(const QString &name) const { return tmp.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        QDir().mkpath(tmp.filePath("log"));
        initLog(tmp.filePath("log"));
    }

    void progressLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("whole");
        QTest::newRow("typical") << "size=     256kB time=00:00:30.48 bitrate=  68.8kbits/s speed=61x" << 30.48 << qint64(30);
        // 1 * 3600 + 2 * 60 + 3.99 = 3723.99; the whole-second reading drops the fraction instead
        // of rounding up to 3724.
        QTest::newRow("hours") << "size=N/A time=01:02:03.99 bitrate=N/A" << 3723.99 << qint64(3723);
        // Hours may have more than two digits: 123 * 3600 = 442800.
        QTest::newRow("many hours") << "size=1kB time=123:00:00.00 bitrate=1" << 442800.0 << qint64(442800);
        QTest::newRow("Lsize") << "size=     480kB time=00:00:10.00 bitrate= 393.2kbits/s" << 10.0 << qint64(10);
        QTest::newRow("no fraction") << "size=1kB time=00:01:05 bitrate=1" << 65.0 << qint64(65);
        // -1 means that the line gives no position. It cannot be mistaken for a real one, as 0 is
        // a valid position.
        QTest::newRow("time N/A") << "size=       0kB time=N/A bitrate=N/A speed=N/A" << -1.0 << qint64(-1);
        // The time counts only when it comes after the size, so other lines that happen to hold a
        // time are not taken for progress.
        QTest::newRow("time before size") << "time=00:00:05.00 size=1kB" << -1.0 << qint64(-1);
        QTest::newRow("no size") << "frame=1 time=00:00:05.00" << -1.0 << qint64(-1);
        QTest::newRow("duration line") << "  Duration: 00:03:25.70, start: 0.0, bitrate: 128 kb/s" << -1.0 << qint64(-1);
        QTest::newRow("empty") << "" << -1.0 << qint64(-1);
        // The product is about 3.96e19, above the 9.22e18 a qint64 can hold. The double still
        // carries it, while the whole-second form gives -1 instead of overflowing.
        QTest::newRow("hours beyond 64 bits") << "size=time=11011000010111110:00:00" << 11011000010111110.0 * 3600
                                              << qint64(-1);
    }
    void progressLines()
    {
        QFETCH(QString, line);
        QFETCH(double, seconds);
        QFETCH(qint64, whole);
        QCOMPARE(progressSeconds(line), seconds);
        QCOMPARE(progressWholeSeconds(line), whole);
    }

    void durations_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("hms");
        // 3 * 60 + 25.70 = 205.7. The text form keeps the printed hours, minutes and seconds and
        // cuts the fraction, so .70 does not round up to 26.
        QTest::newRow("typical") << "  Duration: 00:03:25.70, start: 0.025056, bitrate: 128 kb/s" << 205.7 << "00:03:25";
        QTest::newRow("video") << "Duration: 00:22:38.19, start" << 1358.19 << "00:22:38";
        QTest::newRow("long") << "Duration: 100:00:00.00," << 360000.0 << "100:00:00";
        // An unknown length gives -1 as a number and an empty string as text.
        QTest::newRow("N/A") << "  Duration: N/A, bitrate: N/A" << -1.0 << "";
        QTest::newRow("among lines") << "Input #0, wav\n  Duration: 00:00:03.00, bitrate: 705 kb/s\n" << 3.0 << "00:00:03";
        QTest::newRow("none") << "nothing here" << -1.0 << "";
    }
    void durations()
    {
        QFETCH(QString, text);
        QFETCH(double, seconds);
        QFETCH(QString, hms);
        QCOMPARE(durationSeconds(text), seconds);
        QCOMPARE(durationHms(text), hms);
    }

    void percentages_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("total");
        QTest::addColumn<int>("percent");
        // 57 / 100 * 100 comes to just under 57 in binary floating point, and cutting the fraction
        // leaves 56. The row pins this order of operations and the truncation.
        QTest::newRow("57 of 100 truncates in double") << 57.0 << 100.0 << 56;
        QTest::newRow("half") << 30.0 << 60.0 << 50;
        // The result is not capped at 100; a caller may see more when the position passes the
        // total.
        QTest::newRow("beyond") << 120.0 << 100.0 << 120;
        QTest::newRow("zero") << 0.0 << 10.0 << 0;
        // A total of zero or less gives -1, so there is no division by zero.
        QTest::newRow("no total") << 5.0 << 0.0 << -1;
        QTest::newRow("negative total") << 5.0 << -3.0 << -1;
        // 4.0e15 / 3603 * 100 is about 1.1e14, too large for an int. Converting such a double
        // directly is undefined in C++, so the result is held at the largest int.
        QTest::newRow("far beyond") << 4.0e15 << 3603.0 << std::numeric_limits<int>::max();
    }
    void percentages()
    {
        QFETCH(double, position);
        QFETCH(double, total);
        QFETCH(int, percent);
        QCOMPARE(percentOf(position, total), percent);
    }

    void trackerNeverGoesBack()
    {
        QList<int> sent;
        ProgressTracker t([&](int p) { sent << p; }, 100);
        // Against a total of 100, 10.4 truncates to 10 again, 5 and 29 fall back, and 30.9 repeats
        // 30. Only a percentage above the last one sent reaches the callback.
        for (double s : {10.0, 10.4, 5.0, 30.0, 29.0, 30.9, 60.0})
            t.report(s);
        QCOMPARE(sent, (QList<int>{10, 30, 60}));
        // 40 is below the 60 already sent, so the call returns -1 and sends nothing. A percentage
        // that is accepted is returned as it is.
        QCOMPARE(t.reportPercent(40), -1);
        QCOMPARE(t.reportPercent(100), 100);
        QCOMPARE(sent.last(), 100);
    }

    // Pieces run one after another: each piece reports from 0, the whole grows over all.
    void trackerOverPieces()
    {
        QList<int> sent;
        ProgressTracker t([&](int p) { sent << p; }, 100);
        t.setOffset(0);
        t.report(20);
        t.report(40);
        // From here a piece's own position is added to the 40 seconds already done: 0 gives 40,
        // which is not new, and 30 gives 70.
        t.setOffset(40);
        t.report(0);     // the second piece starts: no step back
        t.report(30);    // 70 in all
        t.setOffset(70);
        t.report(30);
        QCOMPARE(sent, (QList<int>{20, 40, 70, 100}));
    }

    void trackerFromThreads()
    {
        QList<int> sent;
        std::mutex m;
        // The callback's mutex protects only the list. That the values arrive in rising order has
        // to come from the tracker itself, and the loop after the joins checks it.
        ProgressTracker t([&](int p) { std::lock_guard<std::mutex> l(m); sent << p; }, 1000);
        std::vector<std::thread> threads;
        for (int k = 0; k < 4; ++k)
            threads.emplace_back([&t, k] {
                // Thread k reports up to 999 + k, so the threads overlap and keep offering values
                // already passed. The highest is 1002, which is 100.2 percent and truncates to
                // 100.
                for (int i = 0; i < 1000; ++i)
                    t.report(double(i + k));
            });
        for (auto &th : threads)
            th.join();
        // Strictly greater also rules out duplicates, which two threads could cause by passing the
        // same percentage at once.
        for (int i = 1; i < sent.size(); ++i)
            QVERIFY(sent[i] > sent[i - 1]);
        QCOMPARE(t.last(), 100);   // 1002 of 1000
    }

    // The stand-in prints its description and CR-ended progress lines like the transcoder.
    void progressFromStandIn_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("total");
        QTest::addColumn<QList<int>>("sent");
        // Of 60 seconds, 6.00 gives 10, 6.50 truncates to 10 again, 30 gives 50, 20 falls back to
        // 33 and 60 gives 100. So five progress lines make three calls.
        QTest::newRow("duration from description")
            << QByteArray("Input #0, wav, from 'x.wav':\n  Duration: 00:01:00.00, bitrate: 1411 kb/s\r\n"
                          "size=       1kB time=00:00:06.00 bitrate=1\rsize=       2kB time=00:00:06.50 bitrate=1\r"
                          "size=       3kB time=00:00:30.00 bitrate=1\rsize=4kB time=00:00:20.00 bitrate=1\r"
                          "size=5kB time=00:01:00.00 bitrate=1\n")
            << 0.0 << QList<int>{10, 50, 100};
        // 5 of the given 100 seconds is 5 percent; the printed duration of 10 seconds would have
        // made it 50.
        QTest::newRow("given total wins") << QByteArray("  Duration: 00:00:10.00,\nsize=1kB time=00:00:05.00 x\r") << 100.0
                                          << QList<int>{5};
        // The first position has no total to be measured against and sends nothing. The same
        // position after the duration line gives 5 / 10, so 50.
        QTest::newRow("progress before duration")
            << QByteArray("size=1kB time=00:00:05.00 x\r  Duration: 00:00:10.00,\nsize=1kB time=00:00:05.00 x\r")
            << 0.0 << QList<int>{50};
        QTest::newRow("no duration") << QByteArray("size=1kB time=00:00:05.00 x\r") << 0.0 << QList<int>{};
        QTest::newRow("CRLF and bad bytes")
            << QByteArray("  Duration: 00:00:10.00,\r\nsize=1kB \xff\xfe time=00:00:02.00 x\r\n") << 0.0 << QList<int>{20};
        // The opening position of 0 sends nothing, because 0 is not above the starting value. The
        // absurd hour count then goes past the int range and arrives as the largest int.
        QTest::newRow("position far beyond the length")
            << QByteArray("  Duration: 01:00:03.03, start: 0.025057, bitrate: 64 kb/s\n"
                          "size=       0kB time=00:00:00.00 bitrate=4022.3kbits/s speed=N/A    \r"
                          "size=     259kB time=01111111111110:00:00.00 bitrate= 706.1kbits/s\r")
            << 0.0 << QList<int>{std::numeric_limits<int>::max()};
    }
    void progressFromStandIn()
    {
        QFETCH(QByteArray, text);
        QFETCH(double, total);
        QFETCH(QList<int>, sent);
        StandIn standIn(text);
        QList<int> seen;
        TranscodeOptions o;
        o.totalSeconds = total;
        o.progress = [&](int p) { seen << p; };
        const TranscodeResult r = runTranscoder({"-i", "x"}, o);
        QVERIFY(r.ok());
        QCOMPARE(seen, sent);
        // With no percentage sent, the last one stays at its starting value of 0.
        QCOMPARE(r.lastPercent, sent.isEmpty() ? 0 : sent.last());
    }

    void exitCodeOfStandIn()
    {
        StandIn standIn("boom\n", 3);
        const TranscodeResult r = runTranscoder({"-i", "x"});
        QVERIFY(!r.ok());
        QCOMPARE(r.run.exitCode, 3);
        // Lines are stored without their line ending.
        QCOMPARE(r.run.lines, QStringList{"boom"});
    }

    void outputNamedByArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("output");
        QTest::newRow("last") << QStringList{"-y", "-i", "/a.wav", "/b.mp3"} << "/b.mp3";
        QTest::newRow("flags after it") << QStringList{"-i", "/a", "-vn", "/b.mp3", "-hide_banner"} << "/b.mp3";
        // The 1 is the value of -frames:v, and -y takes none, so the last argument is free to be
        // the output.
        QTest::newRow("after a flag") << QStringList{"-i", "/a", "-frames:v", "1", "-y", "/c.jpg"} << "/c.jpg";
        // The -1 begins with a dash yet is the value of -map_metadata. Read as an option, it would
        // swallow /b.mkv as its own value and leave no output.
        QTest::newRow("after a negative value") << QStringList{"-i", "/a", "-map_metadata", "-1", "/b.mkv"} << "/b.mkv";
        // Standard output and pipes leave no file to check afterwards, so they count as no output
        // name.
        QTest::newRow("null output") << QStringList{"-i", "/a", "-f", "null", "-"} << "";
        QTest::newRow("pipe") << QStringList{"-i", "/a", "-f", "wav", "pipe:1"} << "";
        // x is the last argument but belongs to -i; taking it would make the input look like the
        // output.
        QTest::newRow("an option's value") << QStringList{"-i", "x"} << "";
        QTest::newRow("an option") << QStringList{"-version"} << "";
        QTest::newRow("empty name") << QStringList{"-i", "/a", "-c", "copy", ""} << "";
        QTest::newRow("nothing") << QStringList{} << "";
    }
    void outputNamedByArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, output);
        QCOMPARE(transcoderOutput(args), output);
    }

    // Exit code 0 is not enough: the write-error lines and the output file judge the run too.
    void judgesWhatWasWritten_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("content");   // the output file's; "-": none at all
        QTest::addColumn<bool>("nullOutput");
        QTest::addColumn<bool>("ok");
        // OUT stands for the name the run writes to, as the transcoder prints it.
        const QByteArray trailer = "size=4kB time=00:00:00.04 \rError writing trailer of OUT: No space left on device\n"
                                   "Error closing file OUT: No space left on device\n";
        QTest::newRow("whole") << QByteArray() << QByteArray("data") << false << true;
        QTest::newRow("trailer not written") << trailer << QByteArray("data") << false << false;
        // A write error counts even when the line names no output file.
        QTest::newRow("file too large") << QByteArray("av_interleaved_write_frame(): File too large\n")
                                        << QByteArray("data") << false << false;
        // A content of "-" leaves the file out, while an empty content in the next row creates one
        // of zero bytes. Both fail despite exit code 0.
        QTest::newRow("no file") << QByteArray() << QByteArray("-") << false << false;
        QTest::newRow("empty file") << QByteArray() << QByteArray() << false << false;
        // An indented tag line may hold the words of a write error as its value, and must not fail
        // the run.
        QTest::newRow("a tag with those words") << QByteArray("    title           : No space left on device\n")
                                                << QByteArray("data") << false << true;
        QTest::newRow("null output") << QByteArray() << QByteArray("-") << true << true;
        // Without a file to look at, the printed errors still decide.
        QTest::newRow("null output, write error") << trailer << QByteArray("-") << true << false;
        QTest::newRow("closing only") << QByteArray("Error closing file OUT: File too large\n") << QByteArray("data")
                                      << false << false;
        // The same message may come behind a label in brackets and without a file name, and has to
        // be recognised in that form too.
        QTest::newRow("labelled by the output") << QByteArray("[out#0/flac @ 0x55d1c0] Error writing trailer: No space left on device\n")
                                                << QByteArray("data") << false << false;
        // Words in a file name or in tag text are no error of the transcoder's.
        QTest::newRow("an input's name") << QByteArray("Input #0, wav, from '/in/No space left on device.wav':\n")
                                         << QByteArray("data") << false << true;
        QTest::newRow("the output's name") << QByteArray("Output #0, flac, to '/out/Error writing trailer.flac':\n"
                                                         "Output file #0 (/out/Error closing file.flac):\n")
                                           << QByteArray("data") << false << true;
        // An input that gave no frame: only a container was written.
        const QByteArray none = "video:0kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\n"
                                "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)\n";
        // The file has content, so its size alone would pass; the message that nothing was encoded
        // is what fails the run.
        QTest::newRow("nothing encoded") << none << QByteArray("data") << false << false;
        QTest::newRow("nothing encoded, labelled by the output")
            << QByteArray("[out#0/mp4 @ 0x55d1c0] video:0KiB audio:0KiB subtitle:0KiB other streams:0KiB global headers:0KiB muxing overhead: unknown\n"
                          "[out#0/mp4 @ 0x55d1c0] Output file is empty, nothing was encoded(check -ss / -t / -frames parameters if used)\n")
            << QByteArray("data") << false << false;
        QTest::newRow("null output, nothing encoded") << none << QByteArray("-") << true << false;
        // Under half a kilobyte of each kind and a codec's headers: the file's packets decide.
        const QByteArray little = "video:0kB audio:0kB subtitle:0kB other streams:0kB global headers:3kB muxing overhead: unknown\n";
        // All stream sizes are printed as 0 but the line saying that nothing was encoded is
        // absent. The content "data" holds no packets to count, so the run fails.
        QTest::newRow("little, no packets") << little << QByteArray("data") << false << false;
        // With a null output there is no file whose packets could be counted, so the doubt goes in
        // favour of the run.
        QTest::newRow("little, null output") << little << QByteArray("-") << true << true;
        // The message counts only after the statistics line. Here it comes earlier, as part of a
        // tag, and the 16kB of audio show that something was written.
        QTest::newRow("those words before the statistics")
            << QByteArray("    Metadata:\n      note\nOutput file is empty, nothing was encoded\n"
                          "video:0kB audio:16kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 1.97%\n")
            << QByteArray("data") << false << true;
        // A tag name with a line break: the description prints its second line unindented.
        QTest::newRow("a tag name over two lines")
            << QByteArray("    Metadata:\n      note\nError writing trailer of x.flac: No space left on device: 1\n"
                          "      k\rError closing file y: File too large\n")
            << QByteArray("data") << false << true;
    }
    void judgesWhatWasWritten()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, content);
        QFETCH(bool, nullOutput);
        QFETCH(bool, ok);
        const QString out = path("judged.flac");
        // Standard output ("-") is "pipe:" to the transcoder.
        StandIn standIn(text.replace("OUT", QFile::encodeName(nullOutput ? QStringLiteral("pipe:") : out)));
        // The rows share one output path. A file left by the row before would make the row without
        // a file look as if something had been written.
        QFile::remove(out);
        if (content != "-") {
            QFile f(out);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const TranscodeResult r = runTranscoder(nullOutput ? QStringList{"-i", "/in.wav", "-f", "null", "-"}
                                                           : QStringList{"-i", "/in.wav", out});
        // The exit code is 0 in these rows, so the process itself counts as fine; only the
        // judgement of the result differs.
        QVERIFY(r.run.ok());
        QCOMPARE(r.ok(), ok);
        // The reason is filled in exactly when the result is not ok, so a caller can show it
        // without further checks.
        QCOMPARE(r.writeError.isEmpty(), ok);
        QCOMPARE(r.output, nullOutput ? QString() : out);
    }

    // A small whole file is printed as none of each kind too: its packets are counted, and
    // it passes.
    void smallOutputIsWhole_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QString>("name");
        QTest::newRow("one small picture") << QStringList{"-f", "lavfi", "-i", "color=c=red:s=16x16:d=1", "-frames:v", "1"}
                                           << "small.png";
        // At the sine source's usual 44100 samples a second, 0.002 seconds is about 88 samples.
        // That is under 200 bytes at 16 bits and rounds to 0 in the statistics.
        QTest::newRow("a few samples") << QStringList{"-f", "lavfi", "-i", "sine=duration=0.002"} << "small.wav";
    }
    void smallOutputIsWhole()
    {
        QFETCH(QStringList, input);
        QFETCH(QString, name);
        const QString out = path(name);
        const TranscodeResult r = runTranscoder(QStringList{"-y"} + input + QStringList{out});
        QVERIFY2(r.ok(), qPrintable(r.writeError + "\n" + r.run.output));
        // Confirms that the statistics really left the question open, so that the pass came from
        // counting packets and not from a size large enough to print.
        QVERIFY(transcoderEncoded(r.run.lines) == EncodedAmount::little);
        QVERIFY(QFileInfo(out).size() > 0);
    }

    void missingTranscoder()
    {
        QTemporaryDir empty;
        // An empty program folder holds neither the transcoder nor the prober, so both calls have
        // to report failure instead of a result.
        setProgramDir(empty.path());
        const TranscodeResult r = runTranscoder({"-version"});
        const ProbeResult p = probeMedia("/nonexistent.mp3");
        // Set back before the checks: a failing check returns from the test at once and would
        // leave the empty folder in force for the tests after it.
        setProgramDir(QString());
        QVERIFY(!r.run.started);
        QVERIFY(!p.ok);
        QVERIFY(!p.error.isEmpty());
    }

    void probeKeepsOrderAndTypes()
    {
        const QString f = path("tags.mp3");
        // The tags are given in reverse alphabetical order, so a JSON type that sorts its keys
        // would fail the order check below.
        QVERIFY(mediafx::makeSine(f, {.seconds = 2, .tags = {{"title", "Zeta"}, {"artist", "Alpha"}, {"album", "Mid"}}}));
        const ProbeResult p = probeMedia(f);
        QVERIFY2(p.ok, qPrintable(p.error));
        QStringList top;
        for (const auto &[k, v] : p.json.items())
            top << QString::fromStdString(k);
        // Sorted keys would read chapters, format, streams.
        QCOMPARE(top, (QStringList{"streams", "chapters", "format"}));
        QStringList tags;
        for (const auto &[k, v] : p.json["format"]["tags"].items())
            tags << QString::fromStdString(k);
        // The prober's own order (the order the file stores them in), not sorted.
        QVERIFY2(tags.indexOf("title") < tags.indexOf("artist") && tags.indexOf("artist") < tags.indexOf("album"),
                 qPrintable(tags.join(',')));
        QCOMPARE(probeText(p.json["format"], "format_name", "?"), QString("mp3"));
        // A missing key gives the fallback text passed by the caller.
        QCOMPARE(probeText(p.json["format"], "missing", "0"), QString("0"));
        // The index is a number in the report, and probeText turns it into text.
        QCOMPARE(probeText(p.json["streams"][0]["index"]), QString("0"));
        // MP3 audio is stored in whole frames, so the length need not be exactly 2 seconds.
        QVERIFY(qAbs(probeText(p.json["format"], "duration", "").toDouble() - 2.0) < 0.1);
    }

    // The prober's standard output as the program reads it, and the covers found in it.
    void proberOutputs_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QList<int>>("covers");
        // The list holds the stream's own index field. The first stream has no disposition at all
        // and is passed over without an error.
        QTest::newRow("cover stream") << R"({"streams": [{"index": 0, "codec_type": "audio"},
                                            {"index": 1, "disposition": {"attached_pic": 1}}]})"
                                      << true << QList<int>{1};
        QTest::newRow("no cover") << R"({"streams": [{"index": 0, "disposition": {"attached_pic": 0}}]})" << true
                                  << QList<int>{};
        // The first stream is still a cover, but 1e300 fits no int, so its index becomes -1. In
        // the second stream 1e300 is the flag itself and does not count as set.
        QTest::newRow("numbers far out of range")
            << R"({"streams":[{"index": 1e300, "disposition":{"attached_pic":1}}, {"disposition":{"attached_pic":1e300}}]})"
            << true << QList<int>{-1};
        QTest::newRow("undecodable characters dropped") << QString::fromUtf8("{\"format\": {\"tags\": {\"a\": \"x\xff\"}}}")
                                                        << true << QList<int>{};
        QTest::newRow("not JSON") << "Invalid data found when processing input" << false << QList<int>{};
        // 100000 nested arrays have to be refused with an exception; following them by recursion
        // could exhaust the stack.
        QTest::newRow("nested too deep") << "{\"format\": " + QString(100000, u'[') + QString(100000, u']') + "}"
                                         << false << QList<int>{};
    }
    void proberOutputs()
    {
        QFETCH(QString, output);
        QFETCH(bool, parses);
        QFETCH(QList<int>, covers);
        // Parsing reports bad input by throwing. Reaching the checks is right only for rows that
        // should parse, and landing in the handler only for those that should not.
        try {
            const nlohmann::ordered_json report = parseProbeOutput(output);
            QVERIFY(parses);
            QCOMPARE(attachedPictureStreams(report), covers);
        } catch (const std::exception &e) {
            QVERIFY2(!parses, e.what());
        }
    }

    void probeRejects()
    {
        // The extension promises MP3 but the content is plain text, so the prober does start and
        // then fails by its exit code. The report stays empty in that case.
        const QString f = path("not-media.mp3");
        QFile out(f);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("this is not audio at all");
        out.close();
        const ProbeResult p = probeMedia(f);
        QVERIFY(!p.ok);
        QVERIFY(p.json.empty());
        QVERIFY(p.error.contains("exit code"));
    }

    void attachedPictures()
    {
        const QString pic = path("cover.png");
        QVERIFY(mediafx::makePicture(pic, 32, 24));
        const QString with = path("with-cover.mp3");
        const QString without = path("without-cover.mp3");
        QVERIFY(mediafx::makeSine(with, {.seconds = 1, .cover = pic}));
        QVERIFY(mediafx::makeSine(without, {.seconds = 1}));
        const ProbeResult a = probeMedia(with);
        const ProbeResult b = probeMedia(without);
        QVERIFY(a.ok && b.ok);
        // The sound is stream 0 and the picture is stored as stream 1.
        QCOMPARE(attachedPictureStreams(a.json), QList<int>{1});
        QVERIFY(hasAttachedPicture(a.json));
        QVERIFY(!hasAttachedPicture(b.json));
        // A report without a streams key has no picture and must not throw.
        QVERIFY(!hasAttachedPicture(nlohmann::ordered_json::object()));
    }

    void extractsCover()
    {
        const QString pic = path("c2.png");
        QVERIFY(mediafx::makePicture(pic, 40, 30, "blue"));
        const QString media = path("cover-src.flac");
        QVERIFY(mediafx::makeSine(media, {.seconds = 1, .cover = pic}));
        const QString cover = path("thumb/x.jpg");
        QDir().mkpath(path("thumb"));
        QString why;
        QVERIFY2(extractCover(media, cover, &why), qPrintable(why));
        const QImage img(cover);
        QCOMPARE(img.size(), QSize(40, 30));
        // Hidden files are listed too, because temporary names begin with a dot and a leftover
        // would otherwise go unseen.
        QCOMPARE(QDir(path("thumb")).entryList(QDir::Files | QDir::Hidden), QStringList{"x.jpg"});

        // No picture: false, the old file untouched, no temporary left.
        const QString plain = path("plain.wav");
        QVERIFY(mediafx::makeSine(plain, {.seconds = 1}));
        QFile old(cover);
        // The old cover's bytes are kept to show that a failed extraction leaves the target as it
        // was; the size alone would not prove it.
        const QByteArray before = [&] { old.open(QIODevice::ReadOnly); return old.readAll(); }();
        old.close();
        QVERIFY(!extractCover(plain, cover, &why));
        QVERIFY(why.contains("exit status"));
        QFile again(cover);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), before);
        QCOMPARE(QDir(path("thumb")).entryList(QDir::Files | QDir::Hidden), QStringList{"x.jpg"});
        // The source does have a cover here, so the empty target name is the only cause for
        // failure.
        QVERIFY(!extractCover(media, QString(), &why));
    }

    void coverTargets_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<bool>("holds");
        // The check ignores case and accepts the extension with or without its dot.
        for (const char *e : {".mp3", ".MP3", ".m4a", ".m4b", ".mp4", ".flac", "flac"})
            QTest::newRow(e) << QString(e) << true;
        // The empty extension gets the row name "none", as an empty row name could not be told
        // apart in the results.
        for (const char *e : {".wav", ".aac", ".ogg", ".opus", ""})
            QTest::newRow(e[0] ? e : "none") << QString(e) << false;
    }
    void coverTargets()
    {
        QFETCH(QString, ext);
        QFETCH(bool, holds);
        QCOMPARE(containerHoldsCover(ext), holds);
        const QStringList a = coverMapArgs(true, ext);
        QCOMPARE(a.contains("attached_pic"), holds);
        // -vn alone drops video streams, covers included. It is the answer when the container
        // cannot hold a cover and also, below, when the source has none.
        QCOMPARE(a == QStringList{"-vn"}, !holds);
        QCOMPARE(coverMapArgs(false, ext), QStringList{"-vn"});
        // The ID3 version option applies to MP3 only: .MP3 gets it as well, while .m4a and .flac
        // hold covers without it.
        QCOMPARE(a.contains("-id3v2_version"), holds && ext.compare(".mp3", Qt::CaseInsensitive) == 0);
    }

    void tempNames()
    {
        const TempPath t = transcoderTempPath("/x/y/Song.final.m4a");
        // The temporary file lies in the target's own folder, so it can be renamed into place
        // without copying between file systems.
        QVERIFY(t.path().startsWith("/x/y/.Song.final."));
        // The real extension stays last because the transcoder chooses the container by it; a name
        // ending in .tmp would tell it nothing.
        QVERIFY(t.path().endsWith(".tmp.m4a"));
        // Two calls for the same target give different names, so two runs at once do not write
        // into the same file.
        QVERIFY(transcoderTempPath("/x/y/Song.final.m4a").path() != t.path());
        // Each of the 250 characters takes 2 bytes in UTF-8, so the name is 504 bytes with its
        // extension. Common file systems allow 255 bytes, so the stem has to be cut by bytes, not
        // characters, and the extension kept.
        const QString longName = "/x/" + QString(250, QChar(0x00e9)) + ".mp3";
        QVERIFY(pathName(transcoderTempPath(longName).path()).toUtf8().size() <= 255);
        QVERIFY(transcoderTempPath(longName).path().endsWith(".mp3"));
    }
};

// Runs with a QCoreApplication and so needs no display; QImage works without a GUI application.
QTEST_GUILESS_MAIN(TestTranscoder)
#include "tst_transcoder.moc"
