// The five audio pages driven through their widgets on a private home and output folder,
// with real transcoder runs on small generated files.

#include "modules/audio/audios.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "modules/media/metadata.h"
#include "fakeplatform.h"
#include "pagehelpers.h"
#include "mediafixtures.h"
#include "products.h"
#include "testenv.h"
#include "widgets/audio/audioTools.h"
#include "widgets/framework/style.h"
#include "widgets/media/wMeta.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>

#include <limits>

using pages::add;
using pages::addOne;
using pages::run;
using pages::statuses;

namespace {

// Pictures of the pages (QUILLO_SHOTS=<folder> keeps them as audio-<name>.png).
void shoot(BaseTool &page, const QString &name)
{
    // The page is hidden only after its picture is taken, so no window stays open while the test
    // goes on.
    pages::shot(page.pageTool, QStringLiteral("audio-") + name);
    page.pageTool->hide();
}

// The mean loudness in dB of `length` seconds from `from` on, as the transcoder measures it.
double meanVolume(const QString &path, double from, double length)
{
    // This run is the test's own measurement, so its command is kept out of the log, which the
    // tests search for the pages' commands.
    RunOptions o;
    o.logCommand = false;
    // -ss and -t stand before -i, so the transcoder seeks to `from` and reads only `length`
    // seconds of the input. The null output writes no file: volumedetect prints its figure as
    // text, which is then searched for in the run's output.
    const RunResult r = runProgram(FFMPEG(), {"-hide_banner", "-nostdin", "-ss", QString::number(from), "-t",
                                              QString::number(length), "-i", path, "-af", "volumedetect", "-f", "null", "-"},
                                   o);
    const QRegularExpressionMatch m = QRegularExpression("mean_volume: (-?[0-9.]+|-inf) dB").match(r.output);
    if (!r.ok() || !m.hasMatch())
        return std::numeric_limits<double>::quiet_NaN();   // nothing measured: fails either comparison
    // A report of "-inf" has no usable number, so it becomes -1000, well under the -60 the merge
    // test asks of silence.
    return m.captured(1) == "-inf" ? -1000 : m.captured(1).toDouble();
}

} // namespace

// All tests share one profile, one output folder and one input folder. The output folder is
// emptied before each test, so numbered names such as "Song - 1.mp3" can be foretold. The input
// folder is never emptied: the files made in initTestCase must stay as they are, and a test that
// writes tags into a file makes its own first.
class TestAudioPages : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Owned here through a plain pointer: made in initTestCase and deleted in cleanupTestCase,
    // once it is no longer the installed platform.
    FakePlatform *fake = nullptr;
    // The same path as the profile's outputPath. emptyOut makes the folder again under this name,
    // so the setting holds for the whole suite.
    QString out;
    QString in;
    QString cover;

    QString inFile(const QString &name) const { return QDir(in).filePath(name); }
    QString outFile(const QString &name) const { return QDir(out).filePath(name); }
    // Names in the output folder, or in its subfolder `sub`, sorted. Hidden entries are included,
    // so a leftover temporary file breaks an exact comparison. A blank sorts before a dot, which
    // is why "Song - 1.mp3" comes before "Song.mp3" in the expected lists. A folder that does not
    // exist gives an empty list.
    QStringList outEntries(const QString &sub = QString()) const
    {
        return QDir(sub.isEmpty() ? out : outFile(sub))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Removes subfolders too, since each split leaves a folder of pieces, then puts the empty
    // folder back for the next test.
    void emptyOut()
    {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
    }

private Q_SLOTS:
    // The order matters: the folders exist first, the environment and the platform point into them
    // before a profile is made, setApp comes before createProfile(APP()), and outputPath is set
    // once there is a profile to hold it.
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        for (const char *d : {"local", "roaming", "home", "docs", "xdg", "log", "in"})
            QVERIFY(QDir().mkpath(tmp.filePath(QString::fromLatin1(d))));
        qputenv("HOME", QFile::encodeName(tmp.filePath("home")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath("xdg")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.filePath("xdg")));
        fake = new FakePlatform;
        // These variables are set on the fake platform alone, not in the process environment as
        // HOME and the XDG ones above are.
        fake->setEnv("LOCALAPPDATA", tmp.filePath("local"));
        fake->setEnv("APPDATA", tmp.filePath("roaming"));
        fake->setEnv("USERPROFILE", tmp.filePath("home"));
        fake->regCreateKey(RegPaths::shellFolders);
        fake->regSetValue(RegPaths::shellFolders, RegPaths::personal, RegValue::string(tmp.filePath("docs")));
        setPlatform(fake);
        initLog(tmp.filePath("log"));
        setApp(std::make_unique<Product>(ProductList::Audio));
        out = tmp.filePath("out");
        in = tmp.filePath("in");
        QDir().mkpath(out);
        createProfile(APP());
        PROFILE().setValue("outputPath", out);
        registerImageResources();
        Theme::setTheme("light");

        cover = inFile("cover.png");
        // The picture must exist before Song.mp3 is made, because it is embedded there as the
        // cover.
        QVERIFY(mediafx::makePicture(cover, 60, 60, "orange"));
        // Later tests count on these values: the title and artist are shown and searched in
        // convertPage, and the lengths 3, 2 and 2 of Song.mp3, Live.2019.wav and Song.flac add up
        // to the 7 seconds of mergePage.
        QVERIFY(mediafx::makeSine(inFile("Song.mp3"), {.seconds = 3, .tags = {{"title", "Beat It"}, {"artist", "Ann"}},
                                                       .cover = cover}));
        // The dot inside the name shows that just the last suffix is taken off: the converted file
        // must be Live.2019.mp3, not Live.mp3.
        QVERIFY(mediafx::makeSine(inFile("Live.2019.wav"), {.seconds = 2, .frequency = 660}));
        // This file and the next share the base name Song, so compressing both to mp3 makes their
        // output names collide.
        QVERIFY(mediafx::makeSine(inFile("Song.flac"), {.seconds = 2, .frequency = 550}));
        QVERIFY(mediafx::makeSine(inFile("Song.wav"), {.seconds = 2, .frequency = 770}));
    }
    void cleanupTestCase()
    {
        // The fake is uninstalled before it is deleted, so the program is not left with a pointer
        // to a dead object.
        setPlatform(nullptr);
        delete fake;
        fake = nullptr;
    }
    // Qt Test calls this before each test function, and before each data row of splitRefusals.
    void init() { emptyOut(); }

    void catalogue()
    {
        // The tool list is global to the process. It is emptied first so that the order below is
        // that of the audio tools alone, and emptied again at the end to leave nothing behind.
        allTools().clear();
        registerAudioTools();
        QStringList names;
        for (const ToolInfo *t : orderedTools())
            names << t->className;
        QCOMPARE(names, (QStringList{"AudioConv", "AudioCompression", "AudioMerge", "AudioSplit", "AudioMeta"}));
        // An .m4b can have its tags edited but is not accepted for merging.
        QCOMPARE(AudioMerge::info().inExts->contains(".m4b"), false);
        QCOMPARE(AudioMeta::info().inExts->contains(".m4b"), true);
        QCOMPARE(AudioConv::info().outExts, (QStringList{".mp3", ".wav", ".aac", ".flac", ".ogg", ".m4a"}));
        QCOMPARE(AudioMerge::info().taskType, TaskType::singleProgress);
        QVERIFY(AudioMerge::info().hasMovement && !AudioMerge::info().hasOutput);
        QCOMPARE(AudioSplit::info().taskType, TaskType::singleProgress);
        QCOMPARE(AudioMeta::info().taskType, TaskType::singleAnimation);
        allTools().clear();
    }

    // One page with the same two rows is run through four formats. The output folder is not
    // emptied in between, so files of earlier runs stay beside the later ones.
    void convertPage()
    {
        AudioConv page;
        QStringList items;
        for (int i = 0; i < page.cboxFormat->count(); ++i)
            items << page.cboxFormat->itemText(i);
        QCOMPARE(items, (QStringList{"mp3", "wav", "aac", "flac", "ogg", "m4a"}));
        // mp3 is in force before anything is chosen, so a run works without touching the format
        // box.
        QCOMPARE(page.option.value("outExt").toString(), QString(".mp3"));
        add(page, {inFile("Song.mp3"), inFile("Live.2019.wav")});
        page.addFiles({inFile("Song.mp3")});   // already listed: no second row
        // Adding may go on after addFiles returns, so the test waits for its end; counting rows
        // earlier could miss a duplicate still on its way.
        QTRY_VERIFY(!page.isAdding());
        QCOMPARE(page.items.size(), 2);
        // The first column is the title tag, where the file has one; the next row has no title and
        // falls back to the file name without its suffix.
        QCOMPARE(page.items[0]->display(), (QStringList{"Beat It", "Ann", "00:00:03", formatBytes(page.items[0]->size())}));
        QCOMPARE(page.items[1]->display().at(0), QString("Live.2019"));
        // Searching ignores case, and it hides rows of the view without removing them from the
        // items.
        page.search("beat");
        QVERIFY(!page.viewList->isRowHidden(0) && page.viewList->isRowHidden(1));
        page.search("");

        // A file of that name already there is never replaced.
        QFile taken(outFile("Song.mp3"));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("mine");
        // Closed before the run, so that the file is complete on disk when the page looks for a
        // free name.
        taken.close();
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"success", "success"}));
        QCOMPARE(outEntries(), (QStringList{"Live.2019.mp3", "Song - 1.mp3", "Song.mp3"}));
        // The row must carry the numbered path really written, not the one first wished for.
        QCOMPARE(page.items[0]->outPath(), outFile("Song - 1.mp3"));
        QCOMPARE(mediafx::attachedPictures(mediafx::probe(outFile("Song - 1.mp3"))), 1);
        shoot(page, "convert");

        page.cboxFormat->setCurrentText("flac");
        QCOMPARE(page.option.value("outExt").toString(), QString(".flac"));
        // The rows already stand at success from the first run; they must be converted again, not
        // skipped.
        run(page);
        QVERIFY(outEntries().contains("Song.flac") && outEntries().contains("Live.2019.flac"));
        // The codec is read from the file itself, since a right suffix alone would not show that
        // the format choice reached the transcoder.
        QCOMPARE(mediafx::codecs(mediafx::probe(outFile("Live.2019.flac"))), QStringList{"flac"});

        // The cover never costs the row: ogg drops it, m4a keeps it.
        page.cboxFormat->setCurrentText("ogg");
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"success", "success"}));
        QCOMPARE(mediafx::codecs(mediafx::probe(outFile("Song.ogg"))), QStringList{"vorbis"});
        page.cboxFormat->setCurrentText("m4a");
        run(page);
        QCOMPARE(mediafx::attachedPictures(mediafx::probe(outFile("Song.m4a"))), 1);
        // No name may start with a dot: after four runs no hidden working file is left over.
        QCOMPARE(outEntries().filter(QRegularExpression("^\\.")), QStringList{});
    }

    void convertFailureKeepsGoing()
    {
        AudioConv page;
        const QString broken = inFile("Broken.mp3");
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not audio");
        f.close();
        // The broken file comes first on purpose: the success of the second row then shows that
        // the run went on after a failure.
        add(page, {broken, inFile("Live.2019.wav")});
        // A file whose length cannot be read is still listed, with one second as its length and
        // not zero.
        QCOMPARE(page.items[0]->value("duration").toString(), QString("00:00:01"));
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"failure", "success"}));
        // A failed row goes back to no progress, and the line after checks that it leaves no
        // partial file either.
        QCOMPARE(page.items[0]->progress(), 0);
        QCOMPARE(outEntries(), QStringList{"Live.2019.mp3"});
    }

    void compressPage()
    {
        AudioCompression page;
        // The scale runs backwards: a smaller number means better quality. Medium is 5, high is 0
        // and low is 9.
        QCOMPARE(page.quality(), QString("5"));
        QVERIFY(page.radioMedium->isChecked());
        add(page, {inFile("Song.flac"), inFile("Song.wav")});
        page.search("song");
        QVERIFY(!page.viewList->isRowHidden(0));
        page.search("beat");   // titles are not searched here
        QVERIFY(page.viewList->isRowHidden(0));
        page.search("");
        // Clicked as a user would, so the button's own signals have to carry the level into the
        // options that the run reads.
        page.radioHigh->click();
        QCOMPARE(page.quality(), QString("0"));
        QCOMPARE(page.option.value("quality").toString(), QString("0"));
        // Made just before the run, so the count below concerns the two commands of this run, one
        // for each row.
        testenv::LogTail tail;
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"success", "success"}));
        // Both inputs want Song.mp3; the one that finds the name taken gets the number.
        QCOMPARE(outEntries(), (QStringList{"Song - 1.mp3", "Song.mp3"}));
        QCOMPARE(tail.lines().filter("-q:a 0 ").size(), 2);
        for (const QString &n : outEntries())
            QCOMPARE(mediafx::codecs(mediafx::probe(outFile(n))), QStringList{"mp3"});
        shoot(page, "compress");
        page.radioLow->click();
        QCOMPARE(page.quality(), QString("9"));
        // The level reaches the files: the low one is written at a far lower bit rate.
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"success", "success"}));
        // The prober gives the bit rate as text. A missing value becomes an empty string and then
        // 0, which the check below turns into a failure.
        auto bitRate = [&](const QString &name) -> qint64 {
            return QString::fromStdString(mediafx::probe(outFile(name))["format"].value("bit_rate", std::string()))
                .toLongLong();
        };
        // The files of the high level hold the first two names, so those of the low level were
        // numbered on as 2 and 3. The weakest high file is set against the strongest low one,
        // which makes the comparison hold for every pair.
        const qint64 lowest = std::min(bitRate("Song.mp3"), bitRate("Song - 1.mp3"));
        const qint64 highest = std::max(bitRate("Song - 2.mp3"), bitRate("Song - 3.mp3"));
        // The low level must stay under two thirds of the high one: with 90000 for the high file,
        // the low one must be below 60000. The test for more than 0 catches an unreadable low
        // file.
        QVERIFY2(highest > 0 && highest * 3 < lowest * 2, qPrintable(QString("%1 %2").arg(highest).arg(lowest)));
    }

    void mergePage()
    {
        AudioMerge page;
        QStringList items;
        for (int i = 0; i < page.cboxFormat->count(); ++i)
            items << page.cboxFormat->itemText(i);
        QCOMPARE(items, (QStringList{"mp3", "wav", "flac"}));
        add(page, {inFile("Song.mp3"), inFile("Live.2019.wav"), inFile("Song.flac")});
        page.search("beat");   // hidden rows are merged as well
        testenv::LogTail tail;
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        // The sum of the whole seconds of the three rows: 3 + 2 + 2.
        QCOMPARE(page.allDuration(), qint64(7));
        QCOMPARE(outEntries(), QStringList{"Merge_audio.mp3"});
        QCOMPARE(page.outPaths, QStringList{outFile("Merge_audio.mp3")});
        const auto p = mediafx::probe(outFile("Merge_audio.mp3"));
        QCOMPARE(mediafx::codecs(p), QStringList{"mp3"});
        // The tolerance leaves room for the padding that mp3 encoding adds.
        QVERIFY(qAbs(mediafx::duration(p) - 7.0) < 0.3);
        const QStringList lines = tail.take();
        // On the first run the options are logged without allDuration. Once the run has stored it
        // they keep it, so the flac run further down logs 'allDuration': 7 as well.
        QCOMPARE(lines.filter("INFO - Merge audio option: {'outExt': '.mp3'}").size(), 1);
        const QString cmd = lines.filter("Merge audio command: ").value(0);
        // The names must stand in the command in the order of the rows, because that order decides
        // the order of the sound.
        QVERIFY(cmd.indexOf("Song.mp3") < cmd.indexOf("Live.2019.wav") && cmd.indexOf("Live.2019.wav") < cmd.indexOf("Song.flac"));
        // Merging is one task for the whole list: its outcome is in the page's taskStatus, and the
        // rows keep their neutral state.
        QCOMPARE(statuses(page.items), (QStringList{"other", "other", "other"}));
        page.search("");
        shoot(page, "merge");

        page.cboxFormat->setCurrentText("flac");
        run(page);
        page.cboxFormat->setCurrentText("mp3");
        run(page);
        // A number is added only when the same name with the same suffix is taken: the flac gets
        // the plain name, the second mp3 does not.
        QCOMPARE(outEntries(), (QStringList{"Merge_audio - 1.mp3", "Merge_audio.flac", "Merge_audio.mp3"}));
        QCOMPARE(tail.lines().filter("Merge audio option: {'outExt': '.flac', 'allDuration': 7}").size(), 1);
    }

    // The rows' order is the order of the parts: a tone then silence, and after the silence's
    // row was moved up, silence first. The loudness of the first second tells which came first.
    void mergeFollowsMovedRows()
    {
        const QString tone = inFile("Tone.wav");
        const QString quiet = inFile("Quiet.wav");
        QVERIFY(mediafx::makeSine(tone, {.seconds = 1}));
        // True silence of one second, as long as the tone, so the join falls at 1 second in either
        // order.
        QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "1", quiet}).ok());
        AudioMerge page;
        add(page, {tone, quiet});
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(mediafx::codecs(mediafx::probe(outFile("Merge_audio.mp3"))), QStringList{"mp3"});
        // The measured windows run from 0 to 0.8 and from 1.2 to 2.0 seconds, leaving 0.2 seconds
        // free on each side of the join so that encoder delay cannot mix the parts. The limits of
        // -40 and -60 dB lie well apart, so neither part can pass for the other.
        QVERIFY2(meanVolume(outFile("Merge_audio.mp3"), 0, 0.8) > -40, "the tone first");
        QVERIFY2(meanVolume(outFile("Merge_audio.mp3"), 1.2, 0.8) < -60, "then the silence");

        // Rows count from 0, so this moves the second row to the top.
        page.slotBarBtns(RectItem::up, 1);
        QCOMPARE(page.items[0]->inPath(), quiet);
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        // outPaths holds the result of the latest run alone; the file of the first run still has
        // the plain name.
        QCOMPARE(page.outPaths, QStringList{outFile("Merge_audio - 1.mp3")});
        QCOMPARE(mediafx::codecs(mediafx::probe(outFile("Merge_audio - 1.mp3"))), QStringList{"mp3"});
        QVERIFY2(meanVolume(outFile("Merge_audio - 1.mp3"), 0, 0.8) < -60, "the silence first");
        QVERIFY2(meanVolume(outFile("Merge_audio - 1.mp3"), 1.2, 0.8) > -40, "then the tone");
    }

    void splitPage()
    {
        const QString src = inFile("Talk.mp3");
        // Deliberately not a whole number of seconds: the page counts 3, and the 0.6 left over
        // must turn up in the last piece.
        QVERIFY(mediafx::makeSine(src, {.seconds = 3.6}));
        AudioSplit page;
        QVERIFY(page.radioFixed->isChecked());
        QCOMPARE(page.timeFixed->time(), QTime(0, 1, 0));
        QCOMPARE(page.txtEqual->text(), QString("3"));
        addOne(page, src);
        QCOMPARE(page.item->value("duration").toString(), QString("00:00:03"));
        QStringList rows;
        for (const WMeta::Row &r : page.wMeta->wStyles)
            rows << r.label->text();
        QCOMPARE(rows.size(), 9);
        // The split page shows the file's details but offers no tag for editing.
        QVERIFY(page.wMeta->wItems.isEmpty());   // nothing to edit here
        shoot(page, "split");

        page.timeFixed->setTime(QTime(0, 0, 1));
        QList<int> seen;
        // Collects each progress value as a whole number; the loop below asks for strictly rising
        // ones, so a repeated value fails just as a falling one does.
        connect(&page, &BaseTool::signalStatusAreaProgress, this, [&](double p) { seen << int(p); });
        testenv::LogTail tail;
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        // The result is the folder, not the separate pieces.
        QCOMPARE(page.outPaths, QStringList{outFile("Talk")});
        // Three pieces and not four: the cuts fall at 1 and 2 seconds, and the third piece takes
        // the remaining 1.6.
        QCOMPARE(outEntries("Talk"), (QStringList{"Talk - 1.mp3", "Talk - 2.mp3", "Talk - 3.mp3"}));
        // The odd spelling is part of the text the program logs; the two must be changed together
        // or the search finds nothing.
        QCOMPARE(tail.lines().filter("INFO - Split audio duraiton: 00:00:03").size(), 1);
        // The last piece runs to the end: no fraction of a second is lost.
        double sum = 0;
        for (const QString &n : outEntries("Talk"))
            sum += mediafx::duration(mediafx::probe(outFile("Talk/" + n)));
        QVERIFY2(qAbs(sum - mediafx::duration(mediafx::probe(src))) < 0.15, qPrintable(QString::number(sum)));
        QVERIFY(!seen.isEmpty());
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY(seen[i] > seen[i - 1]);

        // Equal parts, into a new folder beside the first.
        page.radioEqual->click();
        // Just the input of the chosen mode can be edited; the others are locked but keep their
        // values.
        QVERIFY(page.timeFixed->isReadOnly() && !page.txtEqual->isReadOnly());
        page.txtEqual->setText("4");
        run(page);
        // 3 seconds in 4 parts: as many parts as whole seconds.
        QCOMPARE(outEntries("Talk - 1"), (QStringList{"Talk - 1.mp3", "Talk - 2.mp3", "Talk - 3.mp3"}));
        // A count of 0 asks for the same: pieces of one second.
        page.txtEqual->setText("0");
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(outEntries("Talk - 2"), (QStringList{"Talk - 1.mp3", "Talk - 2.mp3", "Talk - 3.mp3"}));
        // The middle piece is measured because the last one also carries the remainder and is
        // longer than a second.
        QVERIFY(qAbs(mediafx::duration(mediafx::probe(outFile("Talk - 2/Talk - 2.mp3"))) - 1.0) < 0.1);

        // Time ranges.
        page.radioRange->click();
        QVERIFY(page.timeRange->btnAdd->isEnabled());
        // From is left at its start value of zero, so the range covers the first 2 seconds.
        page.timeRange->row(0).timeTo->setTime(QTime(0, 0, 2));
        run(page);
        // One range gives one piece: what lies outside the ranges is not written, unlike the
        // chapters mode, which adds a copy of the whole file.
        QCOMPARE(outEntries("Talk - 3"), QStringList{"Talk - 1.mp3"});
        QVERIFY(qAbs(mediafx::duration(mediafx::probe(outFile("Talk - 3/Talk - 1.mp3"))) - 2.0) < 0.1);

        // Clear keeps the mode and the inputs.
        page.wStatusArea->btnClear->click();
        QVERIFY(page.radioRange->isChecked());
        QCOMPARE(page.txtEqual->text(), QString("0"));
        QCOMPARE(page.timeRange->rowCount(), 1);
    }

    // What gives no usable pieces is refused at Start with a message; nothing runs.
    void splitRefusals_data()
    {
        // The mode decides how the value is read: as a time for "fixed", as the text of the count
        // for "equal", and as a keyword for what to do to the first row for "range", where an
        // empty value leaves that row untouched.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("value");
        QTest::newRow("fixed 00:00:00") << "fixed" << "00:00:00";
        QTest::newRow("empty count") << "equal" << "";
        QTest::newRow("untouched range") << "range" << "";
        QTest::newRow("To before From") << "range" << "reversed";
        QTest::newRow("start past the end") << "range" << "late";
        QTest::newRow("no rows") << "range" << "none";
    }
    void splitRefusals()
    {
        QFETCH(QString, mode);
        QFETCH(QString, value);
        const QString src = inFile("Short.mp3");
        // The data rows share this file: the input folder is not emptied between them, so the
        // first row makes it and the others find it.
        if (!QFile::exists(src))
            QVERIFY(mediafx::makeSine(src, {.seconds = 2}));
        AudioSplit page;
        addOne(page, src);
        if (mode == "fixed") {
            page.timeFixed->setTime(QTime::fromString(value, "HH:mm:ss"));
        } else if (mode == "equal") {
            page.radioEqual->click();
            page.txtEqual->setText(value);
        } else {
            page.radioRange->click();
            if (value == "reversed") {
                page.timeRange->row(0).timeFrom->setTime(QTime(0, 0, 2));
                page.timeRange->row(0).timeTo->setTime(QTime(0, 0, 1));
            } else if (value == "late") {
                // Both ends lie beyond the 2 seconds of the file, though the range itself is in
                // the right order.
                page.timeRange->row(0).timeFrom->setTime(QTime(0, 0, 5));
                page.timeRange->row(0).timeTo->setTime(QTime(0, 0, 9));
            } else if (value == "none") {
                page.timeRange->removeButton(0)->click();
            }
        }
        // Start is clicked directly since there should be no run to wait for: the refusal has to
        // be in place as soon as the click returns.
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);
        // isHidden asks about the label's own state. isVisible would also be false merely because
        // the page around it is not on screen.
        QVERIFY(!page.labWarning->isHidden());
        QVERIFY(!page.labWarning->text().isEmpty());
        QCOMPARE(outEntries(), QStringList{});
        if (mode == "fixed") {
            // Mended input: the message goes and the split runs.
            page.timeFixed->setTime(QTime(0, 0, 1));
            // The same page is used again, which shows that a refusal does not block it: 2 seconds
            // in pieces of 1 give two files.
            run(page);
            QVERIFY(page.labWarning->isHidden());
            QCOMPARE(outEntries("Short"), (QStringList{"Short - 1.mp3", "Short - 2.mp3"}));
        }
    }

    void splitByChapters()
    {
        const QString meta = inFile("ch.txt");
        // The chapter times are in milliseconds: 0 to 1500 and 1500 to 4000 give the 1.5 and 2.5
        // seconds expected below. The cut between them lies off a whole second, so rounding to
        // seconds would be noticed.
        QVERIFY(mediafx::writeMetadataFile(meta, {{0, 1500, "One"}, {1500, 4000, "Two"}}));
        const QString src = inFile("Book.mp3");
        QVERIFY(mediafx::makeSine(src, {.seconds = 4, .metadataFile = meta}));
        AudioSplit page;
        addOne(page, src);
        page.radioChapters->click();
        // The chapters come from the file, so this mode locks the inputs of all three others.
        QVERIFY(page.timeFixed->isReadOnly() && page.txtEqual->isReadOnly() && !page.timeRange->btnAdd->isEnabled());
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        // One piece per chapter, then the whole file.
        QCOMPARE(outEntries("Book"), (QStringList{"Book - 1.mp3", "Book - 2.mp3", "Book - 3.mp3"}));
        const double a = mediafx::duration(mediafx::probe(outFile("Book/Book - 1.mp3")));
        const double b = mediafx::duration(mediafx::probe(outFile("Book/Book - 2.mp3")));
        QVERIFY2(qAbs(a - 1.5) < 0.1 && qAbs(b - 2.5) < 0.15, qPrintable(QString("%1 %2").arg(a).arg(b)));
        // An equal hash shows that the extra piece holds the same audio as the source, which a
        // check of its length could not.
        QCOMPARE(mediafx::audioHash(outFile("Book/Book - 3.mp3")), mediafx::audioHash(src));

        // Without chapters: one whole copy of the file.
        AudioSplit other;
        addOne(other, inFile("Song.mp3"));
        other.radioChapters->click();
        run(other);
        QCOMPARE(outEntries("Song"), QStringList{"Song - 1.mp3"});
        QCOMPARE(mediafx::audioHash(outFile("Song/Song - 1.mp3")), mediafx::audioHash(inFile("Song.mp3")));
    }

    void metaPage()
    {
        const QString f = inFile("Tagged.mp3");
        QVERIFY(mediafx::makeSine(f, {.seconds = 2, .tags = {{"title", "One"}, {"album_artist", "AA"}, {"genre", "Pop"}}}));
        // Taken before any edit: both writes further down must leave this hash as it is, so
        // changing tags may not encode the audio again.
        const QString hash = mediafx::audioHash(f);
        AudioMeta page;
        addOne(page, f);
        const MetaMap edit = page.item->value("editMeta").value<MetaMap>();
        QStringList keys = edit.keys();
        // The map keeps its own order instead of sorting by key: the fixed file details come
        // first, then the tags. That order is what the page shows.
        QCOMPARE(keys.mid(0, 4), (QStringList{"file_path", "size", "duration", "bit_rate"}));
        QVERIFY(keys.indexOf("title") < keys.indexOf("album_artist") && keys.indexOf("album_artist") < keys.indexOf("genre"));
        QVERIFY(!edit.value("duration").value<MetaValue>().writable);
        QVERIFY(edit.value("title").value<MetaValue>().writable);
        shoot(page, "meta");

        // Nothing edited: Start does nothing.
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);

        QLineEdit *aa = nullptr;
        // The field is found by its tag and not by its position, so a new row does not break the
        // test.
        for (const WMeta::Row &r : page.wMeta->wItems)
            if (r.tag == "album_artist")
                aa = r.edit;
        QVERIFY(aa);
        aa->setText("New AA");
        // setText does not emit textEdited, which Qt keeps for typing by the user, so the signal
        // is sent by hand to have the change noted in `writes`.
        Q_EMIT aa->textEdited("New AA");
        QCOMPARE(page.wMeta->writes.value("album_artist"), QString("New AA"));
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        const auto p = mediafx::probe(f);
        QCOMPARE(mediafx::tag(p, "album_artist"), QString("New AA"));
        // The new value must replace the old tag under its own name, not be added as a second tag
        // with another spelling.
        QCOMPARE(mediafx::tag(p, "Album artist"), QString());
        QCOMPARE(mediafx::audioHash(f), hash);
        // After the write the page's own data must show the new value too, not just the file.
        QCOMPARE(page.item->value("editMeta").value<MetaMap>().value("album_artist").value<MetaValue>().value.toString(),
                 QString("New AA"));
        // The tags are written into the input file, so there is no output path to report.
        QVERIFY(page.outPaths.isEmpty());
        // A cover alone is a change too; writing again keeps the audio as it was.
        page.wMeta->writes.insert("cover", cover);
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(mediafx::attachedPictures(mediafx::probe(f)), 1);
        QCOMPARE(mediafx::audioHash(f), hash);
    }

    // A file the prober rejects: the path with no length and no bit rate, nothing to edit,
    // and Start does nothing.
    void metaPageUnreadableFile()
    {
        const QString f = inFile("Noise.mp3");
        QFile file(f);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is not audio at all");
        file.close();
        AudioMeta page;
        addOne(page, f);
        QStringList rows;
        for (const WMeta::Row &r : page.wMeta->wStyles)
            rows << r.label->text() + "=" + r.edit->text();
        // Zero is shown for an unknown length here, where the convert page's row has one second
        // for a broken file.
        QCOMPARE(rows, (QStringList{"File path=" + f, "Duration=0", "Bit rate=0"}));
        QVERIFY(page.wMeta->wItems.isEmpty());
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file is read again from disk to show that the refused Start did not touch it.
        QCOMPARE(file.readAll(), QByteArray("this is not audio at all"));
    }

    void metaPageFailure()
    {
        const QString f = inFile("Raw.aac");
        QVERIFY(mediafx::makeSine(f, {.seconds = 1}));
        QFile file(f);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The whole content is kept, not a hash of the audio, so that any changed byte after the
        // failed write shows up.
        const QByteArray before = file.readAll();
        file.close();
        AudioMeta page;
        addOne(page, f);
        // No tags: the three fixed rows only, none editable.
        QCOMPARE(page.wMeta->wItems.size(), 0);
        // There is no field to type into, so the change is put directly into the pending writes to
        // make Start go ahead and reach the failure.
        page.wMeta->writes.insert("title", "X");
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Fail);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A failed write must leave the user's file exactly as it was.
        QCOMPARE(file.readAll(), before);
    }
};

// Widgets need a full QApplication, which this macro makes before initTestCase runs; the
// environment set there therefore changes after the application object exists.
QTEST_MAIN(TestAudioPages)
#include "tst_audiopages.moc"
