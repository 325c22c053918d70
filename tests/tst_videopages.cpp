// The video list pages, driven through their widgets on a private home and output folder
// with tiny generated clips. QUILLO_SHOTS=<folder> saves a picture of each page with rows.

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "fakeplatform.h"
#include "products.h"
#include "testenv.h"
#include "videofixtures.h"
#include "videopagehelpers.h"
#include "widgets/framework/style.h"
#include "widgets/video/videoSinglePages.h"
#include "widgets/video/videoTools.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QRegularExpression>
#include <QtTest>

using testenv::LogTail;
using namespace videopages;

// Drives the video pages through their widgets, runs their tasks on small generated clips, and
// checks the row texts, task states and written files against fixed expectations. initTestCase
// builds the shared clips once. init empties the output folder before every test, so a test can
// compare the complete folder listing, and cleanup requires the temporary folder to be empty
// afterwards. The input folder is not reset, so tests that need further clips create them there
// under new names. A function ending in _data supplies the rows for the test of the same name,
// which runs once per row.
class TestVideoPages : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Owned here and deleted in cleanupTestCase. It starts null so that the delete does no harm if
    // set-up stops early.
    FakePlatform *fake = nullptr;
    // Removed and recreated by init, so nothing in it lasts from one test to the next.
    QString out;
    QString in;
    // Must be empty after every test; cleanup checks it.
    QString sysTmp;
    QString clipA;    // a.mp4, 2 s, title "Trip: day/1", AUTHOR "Ann"
    QString clipB;    // b/a.mov, 2 s, author "Bob", tag inPath, AC-3 sound
    QString clipA2;   // a copy of a.mp4 under another name
    QString plain;    // plain.mp4, no tags of its own

    // Builds a path below the input folder without creating anything; "b/a.mov" relies on the
    // folder b that setUpWorld is asked for.
    QString inFile(const QString &name) const { return QDir(in).filePath(name); }
    QString outFile(const QString &name) const { return QDir(out).filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        videopages::setUpWorld(tmp, "b", fake, in, out, sysTmp);
        // A failed check inside a helper returns from that helper alone, so the failure has to be
        // looked up here before the clips are built.
        if (QTest::currentTestFailed())
            return;

        clipA = inFile("a.mp4");
        videofx::Clip a;
        // The same six seconds appear as "0:0:6" in rowsAndSearch.
        a.seconds = 6;   // long enough for a cover frame
        // The colon and slash in the title cannot be used as they are in a file name, which
        // gifNamesFromTitles depends on. The upper-case AUTHOR is not taken as the author, so this
        // row's author column is empty.
        a.tags = {{"title", "Trip: day/1"}, {"AUTHOR", "Ann"}};
        a.anyTagNames = true;
        QVERIFY(videofx::makeClip(clipA, a));
        clipA2 = inFile("a2.mp4");
        // A byte-for-byte copy carries the same title, which gives gifNamesFromTitles two rows
        // competing for one output name.
        QVERIFY(QFile::copy(clipA, clipA2));
        // Shares the base name "a" with a.mp4 although folder and extension differ, so both rows
        // want the same output name in convertTwoOfOneName.
        clipB = inFile("b/a.mov");
        videofx::Clip b;
        // There is no title here, so the row falls back to the file name. The inPath tag holds a
        // path other than the clip's own, so mixing up tags and record fields would show.
        b.tags = {{"author", "Bob"}, {"inPath", "/nowhere/else.mkv"}};
        b.anyTagNames = true;
        // audioFolders expects the extracted track to end in .ac3 because of this codec.
        b.audio = {"ac3"};
        QVERIFY(videofx::makeClip(clipB, b));
        plain = inFile("plain.mp4");
        // Uses the fixture's defaults, which other tests rely on: two seconds of 160x120 picture.
        QVERIFY(videofx::makeClip(plain));
    }
    void cleanupTestCase()
    {
        // The platform is unset before the object is deleted, so no global pointer to freed memory
        // remains in between.
        setPlatform(nullptr);
        delete fake;
        fake = nullptr;
    }
    void init()
    {
        // This removes the folder itself along with its contents, so it has to be made again
        // before a page can write to it.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
    }
    // Runs after every test, so temporary files left behind are reported against the test that
    // made them.
    void cleanup() { QCOMPARE(videofx::entries(sysTmp), QStringList()); }

    // ---- catalogue ------------------------------------------------------------------------------

    void catalogue_data()
    {
        QTest::addColumn<QString>("edition");
        QTest::addColumn<QStringList>("tools");
        // The order counts: catalogue compares whole lists, so a tool registered in another
        // position fails as well.
        QTest::newRow("video") << "QuilloVideo"
                               << QStringList{"VideoConv", "VideoExtractAudio", "VideoCompression", "VideoMerge",
                                              "VideoSplit", "VideoMeta", "VideoThumbnail", "VideoToGIF"};
        QTest::newRow("image") << "QuilloImage" << QStringList{"VideoThumbnail", "VideoToGIF"};
        QTest::newRow("audio") << "QuilloAudio" << QStringList{"VideoExtractAudio"};
        // This edition gets no video tools, so the expected list is empty.
        QTest::newRow("tool") << "QuilloTool" << QStringList{};
    }
    void catalogue()
    {
        QFETCH(QString, edition);
        QFETCH(QStringList, tools);
        // The registry is shared by the whole program. Without clearing it, tools registered for
        // the previous row would be counted in this one.
        allTools().clear();
        registerVideoTools(edition);
        QStringList names;
        for (const ToolInfo *t : orderedTools())
            names << t->className;
        QCOMPARE(names, tools);
        // Leaves the registry empty for later tests. A failed comparison returns before this
        // point, which is why the clearing at the start is needed too.
        allTools().clear();
    }

    void descriptors_data()
    {
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("taskType");
        QTest::addColumn<bool>("hasProgress");
        QTest::addColumn<bool>("hasOutput");
        QTest::addColumn<bool>("hasMovement");
        QTest::addColumn<QStringList>("inExts");
        // Compared as a list, so the order of the extensions is part of the expectation.
        const QStringList all{".mp4", ".mkv", ".mov", ".webm", ".avi"};
        QTest::newRow("conv") << "VideoConv" << "Convert Video" << int(TaskType::sequence) << true << true << false << all;
        QTest::newRow("compress") << "VideoCompression" << "Compress Video" << int(TaskType::sequence) << true << true << false
                                  << all;
        QTest::newRow("gif") << "VideoToGIF" << "Video to GIF" << int(TaskType::sequence) << true << true << false << all;
        QTest::newRow("merge") << "VideoMerge" << "Merge Video" << int(TaskType::singleProgress) << true << false << true
                               << all;
        QTest::newRow("sheet") << "VideoThumbnail" << "Create Video Thumbnail" << int(TaskType::sequence) << false << true
                               << false << all;
        QTest::newRow("audio") << "VideoExtractAudio" << "Extract Audio From Video" << int(TaskType::sequence) << false << true
                               << false << all;
        // Taken from the base page, so the expectation for the split and metadata pages follows
        // the base if its setting changes.
        const bool singleOutput = BaseMultiplePage::info().hasOutput;
        QTest::newRow("split") << "VideoSplit" << "Split Video" << int(TaskType::singleProgress) << true << singleOutput
                               << false << all;
        // The task type also comes from the base page. This is the one row with a shorter
        // extension list, without .webm and .avi.
        QTest::newRow("meta") << "VideoMeta" << "Video Metadata" << int(BaseMultiplePage::info().taskType) << false
                              << singleOutput << false << QStringList{".mp4", ".mkv", ".mov"};
    }
    void descriptors()
    {
        QFETCH(QString, cls);
        QFETCH(QString, name);
        QFETCH(int, taskType);
        QFETCH(bool, hasProgress);
        QFETCH(bool, hasOutput);
        QFETCH(bool, hasMovement);
        QFETCH(QStringList, inExts);
        // Maps the class names of the data rows to the descriptors. A new data row needs an entry
        // here, because an unknown name gives a null pointer that is dereferenced just below.
        const QMap<QString, const ToolInfo *> all = {
            {"VideoConv", &VideoConv::info()},         {"VideoCompression", &VideoCompression::info()},
            {"VideoToGIF", &VideoToGIF::info()},       {"VideoMerge", &VideoMerge::info()},
            {"VideoThumbnail", &VideoThumbnail::info()}, {"VideoExtractAudio", &VideoExtractAudio::info()},
            {"VideoSplit", &VideoSplit::info()},       {"VideoMeta", &VideoMeta::info()}};
        const ToolInfo &i = *all.value(cls);
        QCOMPARE(i.className, cls);
        QCOMPARE(i.name, name);
        QCOMPARE(int(i.taskType), taskType);
        QCOMPARE(i.initItem.hasProgress(), hasProgress);
        QVERIFY(i.initItem.hasThumbnail());
        QCOMPARE(i.hasOutput, hasOutput);
        QCOMPARE(i.hasMovement, hasMovement);
        QVERIFY(i.support);
        // inExts is a pointer, so it is dereferenced to compare the extensions and not the
        // addresses.
        QCOMPARE(*i.inExts, inExts);
    }

    // ---- rows -----------------------------------------------------------------------------------

    void rowsAndSearch()
    {
        VideoCompression page;
        add(page, {clipA, clipB, plain});
        // The columns are name, author, duration, extension and size. The title tag takes the
        // place of the file name, so a.mp4 shows as "Trip: day/1".
        QCOMPARE(page.items[0]->display(),
                 (QStringList{"Trip: day/1", "", "0:0:6", "mp4", formatBytes(QFileInfo(clipA).size())}));
        // Leaves out the size column. The name is "a" because the clip has no title.
        QCOMPARE(page.items[1]->display().mid(0, 4), (QStringList{"a", "Bob", "0:0:2", "mov"}));
        QCOMPARE(page.items[2]->display().mid(0, 2), (QStringList{"plain", ""}));
        // A tag named like a record field stays a tag.
        QCOMPARE(page.items[1]->inPath(), clipB);
        QCOMPARE(tagValue(videoItem::tags(page.items[1]), "inPath"), QString("/nowhere/else.mkv"));
        // The compression page searches the author too; the conversion page does not.
        QCOMPARE(page.searchList(page.items[1]), (QStringList{"a", "Bob"}));
        // The other page is given the same row, so the differing search texts come from the pages
        // and not from the data.
        VideoConv conv;
        QCOMPARE(conv.searchList(page.items[1]), QStringList{"a"});
        // A cover frame of the six-second clip became the row's thumbnail.
        QVERIFY(QFileInfo(page.items[0]->cover()).size() > 0);
        shot(page, "compress");
    }

    // ---- conversion -----------------------------------------------------------------------------

    void convertTwoOfOneName()
    {
        VideoConv page;
        QCOMPARE(page.option.value("outExt").toString(), QString(".mp4"));
        // Changing the box updates the page's option at once, before any run.
        page.cboxFormat->setCurrentText("webm");
        QCOMPARE(page.option.value("outExt").toString(), QString(".webm"));
        // Both rows come down to "a.webm", so one of them has to be numbered.
        add(page, {clipA, clipB});
        shot(page, "convert");
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"success", "success"}));
        // Which row gets the plain name is left open; the next check asks just that the two paths
        // differ.
        QCOMPARE(videofx::entries(out), (QStringList{"a - 1.webm", "a.webm"}));
        QVERIFY(page.items[0]->outPath() != page.items[1]->outPath());
        QCOMPARE(videofx::videoStream(page.items[1]->outPath()).value(0), QString("vp9"));
        // A choice made now applies to the next run.
        page.cboxFormat->setCurrentText("avi");
        run(page);
        // Filtered because the two .webm files of the first run are still in the folder. Two .avi
        // files mean the name clash was resolved again for the new extension.
        QCOMPARE(videofx::entries(out).filter(".avi").size(), 2);
    }

    // ---- compression ----------------------------------------------------------------------------

    void compressDefaultsToMedium()
    {
        VideoCompression page;
        QVERIFY(page.radioMedium->isChecked());
        add(page, {clipB});
        // An empty file takes the name the page would use. The run has to move on to "a - 1.mov".
        QFile taken(outFile("a.mov"));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        LogTail log;
        run(page);
        QCOMPARE(page.taskOption().value("quality").toString(), QString("medium"));
        QCOMPARE(statuses(page.items), QStringList{"success"});
        QCOMPARE(page.items[0]->outPath(), outFile("a - 1.mov"));
        // Still zero bytes, so the existing file was not written to.
        QCOMPARE(QFileInfo(outFile("a.mov")).size(), qint64(0));
        // Codec, picture size and pixel format, in that order. The size is that of the source, so
        // compression does not scale.
        QCOMPARE(videofx::videoStream(outFile("a - 1.mov")), (QStringList{"h264", "160x120", "yuv420p"}));
    }

    // Each level as the encoder recorded it in the written stream (its settings line): the
    // quality factor and the look-ahead of the speed preset (slow 50, medium 40, fast 30).
    void compressLevels_data()
    {
        QTest::addColumn<QString>("level");   // "" leaves the page as built
        QTest::addColumn<QString>("crf");
        QTest::addColumn<QString>("lookahead");
        // The page's High must arrive as crf 18, which the encoder writes with one decimal as
        // "18.0".
        QTest::newRow("High") << "High" << "18.0" << "50";
        QTest::newRow("Medium, as built") << "" << "28.0" << "40";
        QTest::newRow("Low") << "Low" << "35.0" << "30";
    }
    void compressLevels()
    {
        QFETCH(QString, level);
        QFETCH(QString, crf);
        QFETCH(QString, lookahead);
        VideoCompression page;
        // The empty level of the second data row matches neither condition, so that run uses the
        // button checked when the page was built.
        if (level == "High")
            page.radioHigh->click();
        if (level == "Low")
            page.radioLow->click();
        add(page, {plain});
        run(page);
        QCOMPARE(statuses(page.items), QStringList{"success"});
        const QString written = outFile("plain.mp4");
        QCOMPARE(videofx::videoStream(written), (QStringList{"h264", "160x120", "yuv420p"}));
        QFile f(written);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Latin-1 turns each byte into one character, so the binary file can be searched as text
        // without losing anything.
        const QString settings = QString::fromLatin1(f.readAll());
        // The leading space keeps the pattern from matching the tail of a longer setting name.
        // Without a match the captured text is empty and the comparison fails.
        QCOMPARE(QRegularExpression(" crf=([0-9.]+)").match(settings).captured(1), crf);
        QCOMPARE(QRegularExpression(" rc_lookahead=([0-9]+)").match(settings).captured(1), lookahead);
    }

    // ---- GIF ------------------------------------------------------------------------------------

    void gifRangeControls()
    {
        VideoToGIF page;
        QVERIFY(page.radioMedium->isChecked() && page.radioFullRange->isChecked());
        QCOMPARE(page.timeFrom->time(), QTime(0, 0, 0));
        QCOMPARE(page.timeTo->time(), QTime(0, 1, 0));
        // With the full range chosen the fields are locked by read-only and not by disabling, as
        // the next check shows.
        QVERIFY(page.timeFrom->isReadOnly() && page.timeTo->isReadOnly());
        QVERIFY(page.timeFrom->isEnabled());
        page.radioCustomRange->click();
        QVERIFY(!page.timeFrom->isReadOnly() && !page.timeTo->isReadOnly());
        page.timeTo->setTime(QTime(0, 0, 2));
        page.radioFullRange->click();
        QVERIFY(page.timeFrom->isReadOnly());
        // Going back to the full range locks the field but keeps the typed two seconds.
        QCOMPARE(page.timeTo->time(), QTime(0, 0, 2));
    }

    // The quality's frame rate and width, over the whole video or the range typed.
    void gifChoices_data()
    {
        QTest::addColumn<QString>("quality");   // "" leaves the page as built
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("frames");
        QTest::addColumn<double>("seconds");
        // High means 15 frames a second at a width of 640: two seconds give 30 frames. Medium
        // gives 20 and Low 10, which is 10 and 5 frames a second. The heights follow from the 4:3
        // shape of the 160x120 source.
        QTest::newRow("High, Full Video") << "High" << false << "640x480" << 30 << 2.0;
        QTest::newRow("Medium, Full Video, as built") << "" << false << "320x240" << 20 << 2.0;
        QTest::newRow("Low, Full Video") << "Low" << false << "240x180" << 10 << 2.0;
        // From second 1 to second 2 is one second, so 15 frames at the High rate.
        QTest::newRow("High, one second") << "High" << true << "640x480" << 15 << 1.0;
    }
    void gifChoices()
    {
        QFETCH(QString, quality);
        QFETCH(bool, custom);
        QFETCH(QString, size);
        QFETCH(int, frames);
        QFETCH(double, seconds);
        VideoToGIF page;
        if (quality == "High")
            page.radioHigh->click();
        if (quality == "Low")
            page.radioLow->click();
        if (custom) {
            page.radioCustomRange->click();
            // The range ends exactly at the end of the two-second clip, so its last second is
            // converted.
            page.timeFrom->setTime(QTime(0, 0, 1));
            page.timeTo->setTime(QTime(0, 0, 2));
        }
        add(page, {plain});
        QCOMPARE(page.items[0]->value("duration").toString(), QString("0:0:2"));
        run(page);
        QCOMPARE(statuses(page.items), QStringList{"success"});
        const QString gif = outFile("plain.gif");
        QCOMPARE(videofx::videoStream(gif).mid(0, 2), (QStringList{"gif", size}));
        RunOptions o;
        // Keeps the error stream out of the output, which is read as a bare number below.
        o.mergeStderr = false;
        // The prober decodes the stream to count its frames, and csv=p=0 prints the number without
        // a section name.
        const RunResult counted = runProgram(FFPROBE(), {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                         "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", gif},
                                             o);
        QVERIFY(counted.ok());
        // One frame either way is allowed for rounding at the ends of the range. Text that is not
        // a number converts to 0 and fails, since the smallest expected count is 10.
        QVERIFY2(qAbs(counted.output.trimmed().toInt() - frames) <= 1, qPrintable(counted.output));
        QVERIFY2(qAbs(videofx::duration(gif) - seconds) < 0.25, qPrintable(QString::number(videofx::duration(gif))));
    }

    void gifNamesFromTitles()
    {
        VideoToGIF page;
        page.radioLow->click();
        page.radioCustomRange->click();
        page.timeFrom->setTime(QTime(0, 0, 1));
        page.timeTo->setTime(QTime(0, 0, 2));
        // Two rows of one title, one without a title.
        add(page, {clipA, clipA2, plain});
        shot(page, "gif");
        run(page);
        // Times are passed on without leading zeros, in the same form as the duration column.
        QCOMPARE(page.taskOption().value("from").toString(), QString("0:0:1"));
        QCOMPARE(statuses(page.items), (QStringList{"success", "success", "success"}));
        // The title's colon and slash are left out of the name; equal titles get two files.
        QCOMPARE(videofx::entries(out), (QStringList{"Trip day1 - 1.gif", "Trip day1.gif", "plain.gif"}));
        // The width of 240 shows that the Low button reached the task.
        QCOMPARE(videofx::videoStream(outFile("plain.gif")).value(1), QString("240x180"));
    }

    // ---- merge ----------------------------------------------------------------------------------

    void mergeInListOrder()
    {
        VideoMerge page;
        // The two inputs differ in container and sound, so the merge has to cope with unlike
        // files.
        add(page, {plain, clipB});
        shot(page, "merge");
        run(page);
        // Merging is one task for the whole list, so the result is read from the page and not from
        // the rows.
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(page.outPaths, QStringList{outFile("Merge_video.mp4")});
        // Two clips of two seconds each make about four seconds; the tolerance covers frame and
        // audio padding.
        QVERIFY(qAbs(videofx::duration(outFile("Merge_video.mp4")) - 4.0) < 0.3);
        page.cboxFormat->setCurrentText("mkv");
        run(page);
        // outPaths holds the result of the latest run alone. The .mkv needs no number because its
        // full name is still free.
        QCOMPARE(page.outPaths, QStringList{outFile("Merge_video.mkv")});
        page.cboxFormat->setCurrentText("mp4");
        run(page);
        // Merge_video.mp4 from the first run is still there, so the new file is numbered.
        QCOMPARE(page.outPaths, QStringList{outFile("Merge_video - 1.mp4")});
    }

    // The segments follow the rows: as added, then after a row was moved down.
    void mergeFollowsTheRows()
    {
        const QString red = inFile("red.mp4");
        const QString blue = inFile("blue.mp4");
        QVERIFY(videofx::makeColourClip(red, {"red"}));
        QVERIFY(videofx::makeColourClip(blue, {"blue"}));
        VideoMerge page;
        add(page, {red, blue});
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        const QString first = outFile("Merge_video.mp4");
        // One second per clip, so red should fill 0 to 1 and blue 1 to 2.
        QVERIFY(qAbs(videofx::duration(first) - 2.0) < 0.3);
        // Sampled at 0.5 and 1.5 seconds, the middle of each segment, so a cut that is a few
        // frames off does not matter.
        QVERIFY(videofx::near(videofx::frameColour(first, 0.5, tmp.path()), Qt::red));
        QVERIFY(videofx::near(videofx::frameColour(first, 1.5, tmp.path()), Qt::blue));

        // Does what the row's down button does: row 0 trades places with row 1.
        page.slotBarBtns(RectItem::down, 0);
        QCOMPARE(page.items[0]->inPath(), blue);
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        const QString second = outFile("Merge_video - 1.mp4");
        // The first result is kept, and the reordered merge is written beside it.
        QCOMPARE(page.outPaths, QStringList{second});
        QVERIFY(qAbs(videofx::duration(second) - 2.0) < 0.3);
        QVERIFY(videofx::near(videofx::frameColour(second, 0.5, tmp.path()), Qt::blue));
        QVERIFY(videofx::near(videofx::frameColour(second, 1.5, tmp.path()), Qt::red));
    }

    void mergeFailureOffersNothing()
    {
        const QString silent = inFile("silent.mp4");
        videofx::Clip c;
        // An empty list makes a clip without sound, and the merge is expected to fail on it.
        c.audio = {};
        c.seconds = 1;
        QVERIFY(videofx::makeClip(silent, c));
        VideoMerge page;
        add(page, {silent});
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Fail);
        // After a failure the page must neither offer a path nor leave a partial file in the
        // output folder.
        QVERIFY(page.outPaths.isEmpty());
        QCOMPARE(videofx::entries(out), QStringList());
    }

    // ---- thumbnail sheet ------------------------------------------------------------------------

    void sheetsPerRow()
    {
        VideoThumbnail page;
        QCOMPARE(page.txtRows->text(), QString("3"));
        page.txtRows->setText("2");
        // The spaces are deliberate: the number has to be read despite them.
        page.txtColumns->setText(" 2 ");
        add(page, {clipA, plain});
        shot(page, "thumbnail");
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"success", "success"}));
        QCOMPARE(videofx::entries(out), (QStringList{"a.jpg", "plain.jpg"}));
        // A sheet of one by one is refused and both rows fail.
        page.txtRows->setText("1");
        page.txtColumns->setText("1");
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"failure", "failure"}));
        // The listing is unchanged: the earlier sheets stay and the refused run adds no numbered
        // files.
        QCOMPARE(videofx::entries(out), (QStringList{"a.jpg", "plain.jpg"}));
    }

    // The sheet's frames are taken across the video's probed length: a clip that shows one
    // colour per second gives a 2 x 2 sheet with all four colours.
    void sheetSpansTheVideo()
    {
        const QString clip = inFile("four.mp4");
        // One second per colour, so a 2 x 2 sheet spread over four seconds can catch each colour
        // once.
        QVERIFY(videofx::makeColourClip(clip, {"red", "lime", "blue", "yellow"}, 1, false));
        VideoThumbnail page;
        page.txtRows->setText("2");
        page.txtColumns->setText("2");
        add(page, {clip});
        run(page);
        QCOMPARE(statuses(page.items), QStringList{"success"});
        const QString sheet = outFile("four.jpg");
        // The prober reports a JPEG picture as mjpeg.
        QCOMPARE(videofx::videoStream(sheet).value(0), QString("mjpeg"));
        const QImage image(sheet);
        QVERIFY(!image.isNull());
        QMap<QString, int> seen;
        const QList<QPair<QString, QColor>> colours{
            {"red", Qt::red}, {"lime", QColor(0, 255, 0)}, {"blue", Qt::blue}, {"yellow", Qt::yellow}};
        // Looking at every second pixel in both directions covers a quarter of the picture: 160 x
        // 120 / 4 = 4800 points per cell. The limit of 3000 leaves room for compression blur and
        // borders.
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                for (const auto &[name, colour] : colours)
                    if (videofx::near(image.pixelColor(x, y), colour))
                        ++seen[name];
        // A cell of 160 x 120 pixels is 4800 of the points looked at.
        for (const auto &[name, colour] : colours)
            QVERIFY2(seen.value(name) > 3000, qPrintable(name + ": " + QString::number(seen.value(name))));
    }

    // ---- audio tracks ---------------------------------------------------------------------------

    void audioFolders()
    {
        VideoExtractAudio page;
        add(page, {clipB});
        shot(page, "audio");
        // The track folder is named after the video, so an existing folder "a" forces the numbered
        // name "a - 1".
        QDir().mkpath(outFile("a"));
        run(page);
        QCOMPARE(statuses(page.items), QStringList{"success"});
        QCOMPARE(page.items[0]->outPath(), outFile("a - 1"));
        // The numbering applies to the folder; the file inside keeps the video's own name followed
        // by the track number.
        QCOMPARE(videofx::entries(outFile("a - 1")), QStringList{"a_0.ac3"});
    }
};

// The pages are widgets and need a full GUI application object, which this macro creates before
// running the tests.
QTEST_MAIN(TestVideoPages)
#include "tst_videopages.moc"
