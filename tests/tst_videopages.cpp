// The video pages, driven through their widgets on a private home and output folder
// with tiny generated clips. QUILLO_SHOTS=<folder> saves a picture of each page with rows.

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "fakeplatform.h"
#include "products.h"
#include "testenv.h"
#include "videofixtures.h"
#include "widgets/framework/style.h"
#include "widgets/media/wMeta.h"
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
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>

using testenv::LogTail;

namespace {

QStringList statuses(const ItemList &items)
{
    QStringList out;
    for (const Item &i : items)
        out << (i->status() == ToolViewStatus::success   ? "success"
                : i->status() == ToolViewStatus::failure ? "failure"
                                                         : "other");
    return out;
}

// The panel's rows as "Label=value" ("*" after the label: editable).
QStringList panelRows(const WMeta *panel)
{
    QStringList out;
    for (const WMeta::Row &r : panel->wStyles)
        out << r.label->text() + (r.edit->isReadOnly() ? "" : "*") + "=" + r.edit->text();
    return out;
}

QLineEdit *rowEdit(const WMeta *panel, const QString &tag)
{
    for (const WMeta::Row &r : panel->wItems)
        if (r.tag == tag)
            return r.edit;
    return nullptr;
}

void edit(QLineEdit *line, const QString &text)
{
    line->setText(text);
    Q_EMIT line->textEdited(text);
}

QString storedValue(const Item &item, const QString &key)
{
    return item->value("editMeta").value<MetaMap>().value(key).value<MetaValue>().value.toString();
}

} // namespace

class TestVideoPages : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    FakePlatform *fake = nullptr;
    QString out;
    QString in;
    QString sysTmp;
    QString clipA;    // a.mp4, 2 s, title "Trip: day/1", AUTHOR "Ann"
    QString clipB;    // b/a.mov, 2 s, author "Bob", tag inPath, AC-3 sound
    QString clipA2;   // a copy of a.mp4 under another name
    QString plain;    // plain.mp4, no tags of its own

    QString inFile(const QString &name) const { return QDir(in).filePath(name); }
    QString outFile(const QString &name) const { return QDir(out).filePath(name); }

    static void add(BaseView &page, const QStringList &files)
    {
        const qsizetype before = page.items.size();
        page.addFiles(files);
        QTRY_COMPARE_WITH_TIMEOUT(page.items.size(), before + files.size(), 20000);
        QTRY_VERIFY(!page.isAdding());
    }
    static void addOne(BaseMultiplePage &page, const QString &file)
    {
        page.addFiles({file});
        QTRY_VERIFY_WITH_TIMEOUT(page.item && page.item->inPath() == file && !page.isAdding(), 20000);
        QTRY_VERIFY(page.hasItem);
    }
    static void run(BaseTool &page)
    {
        QVERIFY(page.pageTool->btnStart->isEnabled());
        page.pageTool->btnStart->click();
        QVERIFY(page.running);
        QTRY_VERIFY_WITH_TIMEOUT(!page.running, 40000);
        QVERIFY(page.waitForThreads(10000));
    }
    static void shot(BaseTool &page, const QString &name)
    {
        const QString folder = qEnvironmentVariable("QUILLO_SHOTS");
        page.pageTool->resize(1100, 640);
        page.pageTool->show();
        QCoreApplication::processEvents();
        const QImage image = page.pageTool->grab().toImage();
        QVERIFY(!image.isNull());
        if (!folder.isEmpty())
            image.save(QDir(folder).filePath("video-" + name + ".png"));
        page.pageTool->hide();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        for (const char *d : {"local", "roaming", "home", "docs", "xdg", "log", "in/b", "systmp"})
            QVERIFY(QDir().mkpath(tmp.filePath(QString::fromLatin1(d))));
        sysTmp = tmp.filePath("systmp");
        qputenv("TMPDIR", QFile::encodeName(sysTmp));
        fake = new FakePlatform;
        testenv::useFakeMachine(tmp, fake);
        setPlatform(fake);
        initLog(tmp.filePath("log"));
        setApp(std::make_unique<Product>(ProductList::Video));
        out = tmp.filePath("home");
        in = tmp.filePath("in");
        createProfile(APP());
        PROFILE().setValue("outputPath", out);
        registerImageResources();
        Theme::setTheme("light");

        clipA = inFile("a.mp4");
        videofx::Clip a;
        a.seconds = 6;   // long enough for a cover frame
        a.tags = {{"title", "Trip: day/1"}, {"AUTHOR", "Ann"}};
        a.anyTagNames = true;
        QVERIFY(videofx::makeClip(clipA, a));
        clipA2 = inFile("a2.mp4");
        QVERIFY(QFile::copy(clipA, clipA2));
        clipB = inFile("b/a.mov");
        videofx::Clip b;
        b.tags = {{"author", "Bob"}, {"inPath", "/nowhere/else.mkv"}};
        b.anyTagNames = true;
        b.audio = {"ac3"};
        QVERIFY(videofx::makeClip(clipB, b));
        plain = inFile("plain.mp4");
        QVERIFY(videofx::makeClip(plain));
    }
    void cleanupTestCase() { setPlatform(nullptr); }
    void init()
    {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
    }
    void cleanup() { QCOMPARE(videofx::entries(sysTmp), QStringList()); }

    // ---- catalogue ------------------------------------------------------------------------------

    void catalogue_data()
    {
        QTest::addColumn<QString>("edition");
        QTest::addColumn<QStringList>("tools");
        QTest::newRow("video") << "QuilloVideo"
                               << QStringList{"VideoConv", "VideoExtractAudio", "VideoCompression", "VideoMerge",
                                              "VideoSplit", "VideoMeta", "VideoThumbnail", "VideoToGIF"};
        QTest::newRow("image") << "QuilloImage" << QStringList{"VideoThumbnail", "VideoToGIF"};
        QTest::newRow("audio") << "QuilloAudio" << QStringList{"VideoExtractAudio"};
        QTest::newRow("tool") << "QuilloTool" << QStringList{};
    }
    void catalogue()
    {
        QFETCH(QString, edition);
        QFETCH(QStringList, tools);
        allTools().clear();
        registerVideoTools(edition);
        QStringList names;
        for (const ToolInfo *t : orderedTools())
            names << t->className;
        QCOMPARE(names, tools);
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
        const bool singleOutput = BaseMultiplePage::info().hasOutput;
        QTest::newRow("split") << "VideoSplit" << "Split Video" << int(TaskType::singleProgress) << true << singleOutput
                               << false << all;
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
        QCOMPARE(*i.inExts, inExts);
    }

    // ---- rows -----------------------------------------------------------------------------------

    void rowsAndSearch()
    {
        VideoCompression page;
        add(page, {clipA, clipB, plain});
        QCOMPARE(page.items[0]->display(),
                 (QStringList{"Trip: day/1", "", "0:0:6", "mp4", formatBytes(QFileInfo(clipA).size())}));
        QCOMPARE(page.items[1]->display().mid(0, 4), (QStringList{"a", "Bob", "0:0:2", "mov"}));
        QCOMPARE(page.items[2]->display().mid(0, 2), (QStringList{"plain", ""}));
        // A tag named like a record field stays a tag.
        QCOMPARE(page.items[1]->inPath(), clipB);
        QCOMPARE(tagValue(videoItem::tags(page.items[1]), "inPath"), QString("/nowhere/else.mkv"));
        // The compression page searches the author too; the conversion page does not.
        QCOMPARE(page.searchList(page.items[1]), (QStringList{"a", "Bob"}));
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
        page.cboxFormat->setCurrentText("webm");
        QCOMPARE(page.option.value("outExt").toString(), QString(".webm"));
        add(page, {clipA, clipB});
        shot(page, "convert");
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"success", "success"}));
        QCOMPARE(videofx::entries(out), (QStringList{"a - 1.webm", "a.webm"}));
        QVERIFY(page.items[0]->outPath() != page.items[1]->outPath());
        QCOMPARE(videofx::videoStream(page.items[1]->outPath()).value(0), QString("vp9"));
        // A choice made now applies to the next run.
        page.cboxFormat->setCurrentText("avi");
        run(page);
        QCOMPARE(videofx::entries(out).filter(".avi").size(), 2);
    }

    // ---- compression ----------------------------------------------------------------------------

    void compressDefaultsToMedium()
    {
        VideoCompression page;
        QVERIFY(page.radioMedium->isChecked());
        add(page, {clipB});
        QFile taken(outFile("a.mov"));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        LogTail log;
        run(page);
        QCOMPARE(page.taskOption().value("quality").toString(), QString("medium"));
        QCOMPARE(statuses(page.items), QStringList{"success"});
        QCOMPARE(page.items[0]->outPath(), outFile("a - 1.mov"));
        QCOMPARE(QFileInfo(outFile("a.mov")).size(), qint64(0));
        QCOMPARE(videofx::videoStream(outFile("a - 1.mov")), (QStringList{"h264", "160x120", "yuv420p"}));
    }

    // ---- GIF ------------------------------------------------------------------------------------

    void gifRangeControls()
    {
        VideoToGIF page;
        QVERIFY(page.radioMedium->isChecked() && page.radioFullRange->isChecked());
        QCOMPARE(page.timeFrom->time(), QTime(0, 0, 0));
        QCOMPARE(page.timeTo->time(), QTime(0, 1, 0));
        QVERIFY(page.timeFrom->isReadOnly() && page.timeTo->isReadOnly());
        QVERIFY(page.timeFrom->isEnabled());
        page.radioCustomRange->click();
        QVERIFY(!page.timeFrom->isReadOnly() && !page.timeTo->isReadOnly());
        page.timeTo->setTime(QTime(0, 0, 2));
        page.radioFullRange->click();
        QVERIFY(page.timeFrom->isReadOnly());
        QCOMPARE(page.timeTo->time(), QTime(0, 0, 2));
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
        QCOMPARE(page.taskOption().value("from").toString(), QString("0:0:1"));
        QCOMPARE(statuses(page.items), (QStringList{"success", "success", "success"}));
        // The title's colon and slash are left out of the name; equal titles get two files.
        QCOMPARE(videofx::entries(out), (QStringList{"Trip day1 - 1.gif", "Trip day1.gif", "plain.gif"}));
        QCOMPARE(videofx::videoStream(outFile("plain.gif")).value(1), QString("240x180"));
    }

    // ---- merge ----------------------------------------------------------------------------------

    void mergeInListOrder()
    {
        VideoMerge page;
        add(page, {plain, clipB});
        shot(page, "merge");
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(page.outPaths, QStringList{outFile("Merge_video.mp4")});
        QVERIFY(qAbs(videofx::duration(outFile("Merge_video.mp4")) - 4.0) < 0.3);
        page.cboxFormat->setCurrentText("mkv");
        run(page);
        QCOMPARE(page.outPaths, QStringList{outFile("Merge_video.mkv")});
        page.cboxFormat->setCurrentText("mp4");
        run(page);
        QCOMPARE(page.outPaths, QStringList{outFile("Merge_video - 1.mp4")});
    }

    void mergeFailureOffersNothing()
    {
        const QString silent = inFile("silent.mp4");
        videofx::Clip c;
        c.audio = {};
        c.seconds = 1;
        QVERIFY(videofx::makeClip(silent, c));
        VideoMerge page;
        add(page, {silent});
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Fail);
        QVERIFY(page.outPaths.isEmpty());
        QCOMPARE(videofx::entries(out), QStringList());
    }

    // ---- thumbnail sheet ------------------------------------------------------------------------

    void sheetsPerRow()
    {
        VideoThumbnail page;
        QCOMPARE(page.txtRows->text(), QString("3"));
        page.txtRows->setText("2");
        page.txtColumns->setText(" 2 ");
        add(page, {clipA, plain});
        shot(page, "thumbnail");
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"success", "success"}));
        QCOMPARE(videofx::entries(out), (QStringList{"a.jpg", "plain.jpg"}));
        page.txtRows->setText("1");
        page.txtColumns->setText("1");
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"failure", "failure"}));
        QCOMPARE(videofx::entries(out), (QStringList{"a.jpg", "plain.jpg"}));
    }

    // ---- audio tracks ---------------------------------------------------------------------------

    void audioFolders()
    {
        VideoExtractAudio page;
        add(page, {clipB});
        shot(page, "audio");
        QDir().mkpath(outFile("a"));
        run(page);
        QCOMPARE(statuses(page.items), QStringList{"success"});
        QCOMPARE(page.items[0]->outPath(), outFile("a - 1"));
        QCOMPARE(videofx::entries(outFile("a - 1")), QStringList{"a_0.ac3"});
    }

    // ---- split page -----------------------------------------------------------------------------

    void splitControlsByMode()
    {
        VideoSplit page;
        QVERIFY(page.radioFixed->isChecked());
        QCOMPARE(page.timeFixed->time(), QTime(0, 1, 0));
        QCOMPARE(page.txtEqual->text(), QString("3"));
        QCOMPARE(page.timeRange->rowCount(), 1);
        QVERIFY(!page.timeFixed->isReadOnly() && page.txtEqual->isReadOnly());
        QVERIFY(!page.timeRange->btnAdd->isEnabled() && page.timeRange->row(0).timeFrom->isReadOnly());
        QVERIFY(page.labWarning->isHidden());
        page.radioEqual->click();
        QVERIFY(page.timeFixed->isReadOnly() && !page.txtEqual->isReadOnly());
        QVERIFY(!page.timeRange->btnAdd->isEnabled() && !page.timeRange->removeButton(0)->isEnabled());
        page.radioRange->click();
        QVERIFY(page.timeFixed->isReadOnly() && page.txtEqual->isReadOnly());
        QVERIFY(page.timeRange->btnAdd->isEnabled() && !page.timeRange->row(0).timeTo->isReadOnly());
        // Read-only, never disabled; the values stay.
        QVERIFY(page.timeFixed->isEnabled() && page.txtEqual->isEnabled());
        QCOMPARE(page.timeFixed->time(), QTime(0, 1, 0));
        QVERIFY(!page.radioFixed->isChecked() && !page.radioEqual->isChecked());
    }

    void splitFixedTwice()
    {
        VideoSplit page;
        addOne(page, clipA);
        // The facts and tags, read-only; the prober's report is no row.
        const QStringList rows = panelRows(page.wMeta);
        QCOMPARE(rows.value(0), QString("Duration=0:0:6"));
        QVERIFY(rows.contains("Title=Trip: day/1"));
        QVERIFY(rows.contains("Major brand=isom"));
        QVERIFY(rows.filter(QRegularExpression("^Origin")).isEmpty());
        QVERIFY(page.wMeta->wItems.isEmpty());
        page.timeFixed->setTime(QTime(0, 0, 2));
        // Rows of another mode are shown (disabled) and play no part.
        page.radioRange->click();
        page.timeRange->btnAdd->click();
        page.radioFixed->click();
        shot(page, "split");
        QList<int> seen;
        connect(&page, &BaseTool::signalStatusAreaProgress, this, [&](double p) { seen << int(p); });
        LogTail log;
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(page.outPaths, QStringList{outFile("a")});
        QCOMPARE(page.item->outPath(), outFile("a"));
        QCOMPARE(videofx::entries(outFile("a")), (QStringList{"a - 1.mp4", "a - 2.mp4", "a - 3.mp4"}));
        for (const QString &piece : videofx::entries(outFile("a")))
            QVERIFY2(qAbs(videofx::duration(outFile("a/" + piece)) - 2.0) < 0.5, qPrintable(piece));
        QCOMPARE(log.lines().filter("Split video duration: 0:0:6").size(), 1);
        QVERIFY(!seen.isEmpty() && seen.last() == 100);
        // Any entry takes a name, a file as well as a folder.
        QFile taken(outFile("a - 1"));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        run(page);
        QCOMPARE(page.outPaths, QStringList{outFile("a - 2")});
        QCOMPARE(videofx::entries(outFile("a - 2")), (QStringList{"a - 1.mp4", "a - 2.mp4", "a - 3.mp4"}));
    }

    void splitEqualAndRanges()
    {
        VideoSplit page;
        addOne(page, plain);
        // Zero parts, which the box takes while it is typed, means one piece per second.
        page.radioEqual->click();
        page.txtEqual->setText("0");
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(videofx::entries(outFile("plain")), (QStringList{"plain - 1.mp4", "plain - 2.mp4"}));

        page.radioRange->click();
        page.timeRange->row(0).timeTo->setTime(QTime(0, 0, 1));
        page.timeRange->btnAdd->click();
        page.timeRange->row(1).timeFrom->setTime(QTime(0, 0, 1));
        page.timeRange->row(1).timeTo->setTime(QTime(0, 0, 2));
        run(page);
        QCOMPARE(page.outPaths, QStringList{outFile("plain - 1")});
        QCOMPARE(videofx::entries(outFile("plain - 1")), (QStringList{"plain - 1.mp4", "plain - 2.mp4"}));
        QVERIFY(qAbs(videofx::duration(outFile("plain - 1/plain - 2.mp4")) - 1.0) < 0.5);

        // No rows: nothing to cut, the new folder stays empty.
        page.timeRange->removeButton(1)->click();
        page.timeRange->removeButton(0)->click();
        QCOMPARE(page.timeRange->rowCount(), 0);
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(videofx::entries(outFile("plain - 2")), QStringList());

        // Clear forgets the file, not the settings.
        page.clearUI();
        QVERIFY(!page.hasItem);
        QVERIFY(page.wMeta->wStyles.isEmpty());
        QVERIFY(page.radioRange->isChecked());
        QCOMPARE(page.txtEqual->text(), QString("0"));
        QCOMPARE(page.timeRange->rowCount(), 0);
    }

    void splitRefusedAtStart_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("shortClip");
        QTest::newRow("step 0") << "fixed" << false;
        QTest::newRow("no count") << "equal" << false;
        QTest::newRow("fixed, no duration") << "fixed" << true;
        QTest::newRow("equal, no duration") << "equal" << true;
        QTest::newRow("range, no duration") << "range" << true;
    }
    void splitRefusedAtStart()
    {
        QFETCH(QString, mode);
        QFETCH(bool, shortClip);
        const QString flash = inFile("flash.mp4");
        if (shortClip && !QFileInfo::exists(flash)) {
            videofx::Clip c;
            c.seconds = 0.5;
            QVERIFY(videofx::makeClip(flash, c));
        }
        VideoSplit page;
        addOne(page, shortClip ? flash : plain);
        if (mode == "fixed" && !shortClip)
            page.timeFixed->setTime(QTime(0, 0, 0));
        if (mode == "equal") {
            page.radioEqual->click();
            if (!shortClip)
                page.txtEqual->setText("");
        }
        if (mode == "range") {
            page.radioRange->click();
            page.timeRange->row(0).timeTo->setTime(QTime(0, 0, 1));
        }
        LogTail log;
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);
        QVERIFY(!page.labWarning->isHidden() && !page.labWarning->text().isEmpty());
        const QStringList errors = LogTail::errors(log.lines());
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith("Split video: "));
        QCOMPARE(videofx::entries(out), QStringList());
    }

    // ---- metadata page --------------------------------------------------------------------------

    void metaRowsAndWrite()
    {
        QDir().mkpath(inFile("edit"));
        const QString f = inFile("edit/trip.mp4");
        videofx::Clip c;
        c.seconds = 6;
        c.tags = {{"title", "Trip"}, {"comment", "note"}};
        QVERIFY(videofx::makeClip(f, c));
        QVERIFY(::chmod(QFile::encodeName(f).constData(), 0640) == 0);
        const QStringList hashes = videofx::streamHashes(f);
        VideoMeta page;
        addOne(page, f);
        const QStringList rows = panelRows(page.wMeta);
        QCOMPARE(rows.mid(0, 3), (QStringList{"File path=" + f, "Size=" + QString::number(QFileInfo(f).size()),
                                              "Duration=0:0:6"}));
        QVERIFY(rows.contains("Title*=Trip"));
        QVERIFY(rows.contains("Comment*=note"));
        // The container writer's own tags are shown, not editable.
        QVERIFY(rows.contains("Major brand=isom"));
        QCOMPARE(rows.filter(QRegularExpression("^Encoder=Lavf")).size(), 1);
        QVERIFY(QFileInfo(page.item->cover()).size() > 0);
        shot(page, "meta");

        // Nothing edited: Start does nothing.
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);

        edit(rowEdit(page.wMeta, "title"), "Holiday");
        edit(rowEdit(page.wMeta, "comment"), "");
        QCOMPARE(page.wMeta->writes.size(), 2);
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        const auto p = mediafx::probe(f);
        QCOMPARE(videofx::formatTag(p, "title"), QString("Holiday"));
        QVERIFY(!videofx::hasFormatTag(p, "comment"));
        QCOMPARE(videofx::streamHashes(f), hashes);
        QCOMPARE(videofx::fileMode(f), 0640);
        QCOMPARE(storedValue(page.item, "title"), QString("Holiday"));
        QCOMPARE(storedValue(page.item, "comment"), QString());
        QVERIFY(page.outPaths.isEmpty());
        // Start again: the same values once more.
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(videofx::formatTag(mediafx::probe(f), "title"), QString("Holiday"));

        // A cover alone is a change too.
        const QString picture = inFile("edit/cover.jpg");
        QVERIFY(mediafx::makePicture(picture, 64, 48, "red"));
        page.wMeta->writes.clear();
        page.wMeta->writes.insert("cover", picture);
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(mediafx::attachedPictures(mediafx::probe(f)), 1);
        QCOMPARE(videofx::streamHashes(f).mid(0, hashes.size() - 1), hashes.mid(0, hashes.size() - 1));
        QCOMPARE(videofx::entries(inFile("edit")), (QStringList{"cover.jpg", "trip.mp4"}));
        QFile::remove(picture);
        QFile::remove(f);
    }

    // A tag named like a field of the record is a tag: it is shown and written as one and
    // never says which file is written.
    void metaTagsNamedLikeFields()
    {
        QDir().mkpath(inFile("edit"));
        const QString victim = inFile("edit/victim.mov");
        QVERIFY(QFile::copy(plain, victim));
        const QByteArray victimMd5 = videofx::fileMd5(victim);
        const QString f = inFile("edit/named.mov");
        videofx::Clip c;
        c.tags = {{"inPath", victim}, {"file_path", "/x/y.mkv"}, {"size", "1"}, {"title", "T"}};
        c.anyTagNames = true;
        QVERIFY(videofx::makeClip(f, c));
        VideoMeta page;
        addOne(page, f);
        QCOMPARE(page.item->inPath(), f);
        const QStringList rows = panelRows(page.wMeta);
        // The fixed rows keep their facts; the tags of those names are not rows of their own.
        QCOMPARE(rows.mid(0, 3), (QStringList{"File path=" + f, "Size=" + QString::number(QFileInfo(f).size()),
                                              "Duration=0:0:2"}));
        QCOMPARE(rows.filter("/x/y.mkv").size(), 0);
        QVERIFY(rows.contains("Inpath*=" + victim));
        edit(rowEdit(page.wMeta, "title"), "New");
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(videofx::fileMd5(victim), victimMd5);
        QCOMPARE(videofx::formatTag(mediafx::probe(f), "title"), QString("New"));
        QCOMPARE(page.item->inPath(), f);
        QCOMPARE(QFileInfo(victim).size(), QFileInfo(plain).size());

        // MOV keeps only its own tag names: a write of this one cannot be stored, and the
        // run says so instead of dropping it.
        const QByteArray md5 = videofx::fileMd5(f);
        edit(rowEdit(page.wMeta, "inPath"), "/elsewhere.mov");
        LogTail log;
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Fail);
        QCOMPARE(videofx::fileMd5(f), md5);
        QCOMPARE(videofx::fileMd5(victim), victimMd5);
        QCOMPARE(LogTail::errors(log.lines()).value(0),
                 QString("Error setting video metadata: the mov file cannot store the tags: inPath"));
        QFile::remove(victim);
        QFile::remove(f);
    }

    void metaFailureKeepsSource()
    {
        QDir().mkpath(inFile("edit"));
        const QString f = inFile("edit/locked.mp4");
        videofx::Clip c;
        c.tags = {{"title", "Old"}};
        QVERIFY(videofx::makeClip(f, c));
        QVERIFY(::chmod(QFile::encodeName(f).constData(), 0444) == 0);
        const QByteArray md5 = videofx::fileMd5(f);
        VideoMeta page;
        addOne(page, f);
        edit(rowEdit(page.wMeta, "title"), "New");
        LogTail log;
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Fail);
        QCOMPARE(videofx::fileMd5(f), md5);
        QCOMPARE(videofx::fileMode(f), 0444);
        QVERIFY(LogTail::errors(log.lines()).value(0).startsWith("Error setting video metadata: "));
        // The edit waits for the next Start; the stored value is the file's.
        QCOMPARE(page.wMeta->writes.value("title"), QString("New"));
        QCOMPARE(storedValue(page.item, "title"), QString("Old"));
        QCOMPARE(videofx::entries(inFile("edit")), QStringList{"locked.mp4"});
        QVERIFY(::chmod(QFile::encodeName(f).constData(), 0644) == 0);
        QFile::remove(f);
    }
};

QTEST_MAIN(TestVideoPages)
#include "tst_videopages.moc"
