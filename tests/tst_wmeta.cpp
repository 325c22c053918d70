// The metadata editor panel driven through its widgets.

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "widgets/framework/style.h"
#include "widgets/media/wMeta.h"
#include "testenv.h"

#include <QApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Wraps a value the way editMeta stores its text fields: a MetaValue with its writable and visible
// flags, inside a QVariant. Entries are visible unless the third argument says otherwise.
QVariant mv(const QVariant &value, bool writable, bool visible = true)
{
    return QVariant::fromValue(MetaValue{value, writable, visible});
}

// A record whose editMeta holds text fields and entries that must not get a row.
Item sampleItem(const QString &cover = {})
{
    // Ten entries go in and four should become rows: file_path, Artist, MIME Type and
    // user_comment. The others cover the reasons for having none: a bare number that is no
    // MetaValue (size), a list, a map, a hidden entry (Directory), a MetaValue holding an int
    // (number) and a nested MetaMap.
    auto item = std::make_shared<ItemRecord>();
    item->setInPath("/tmp/a.jpg");
    item->setCover(cover);
    MetaMap edit;
    edit.insert("file_path", mv("/tmp/a.jpg", false));
    edit.insert("size", QVariant::fromValue<qint64>(2048));
    edit.insert("Artist", mv("Ann", true));
    edit.insert("list", mv(QStringList{"a", "b"}, true));
    edit.insert("map", mv(QVariantMap{{"k", 1}}, true));
    edit.insert("Directory", mv("/tmp", false, false));
    edit.insert("MIME Type", mv("image/jpeg", false));
    edit.insert("user_comment", mv("hello", true));
    edit.insert("number", mv(7, true));
    edit.insert("editMeta", QVariant::fromValue(MetaMap{}));
    item->setValue("editMeta", QVariant::fromValue(edit));
    return item;
}

// Reads the label column from top to bottom, so a comparison checks the order of the rows as well
// as their texts. Each row must have a QLabel there, since the cast result is used directly.
QStringList labels(const WMeta &w)
{
    QStringList out;
    for (int r = 0; r < w.layMeta->rowCount(); ++r)
        out << qobject_cast<QLabel *>(w.layMeta->itemAt(r, QFormLayout::LabelRole)->widget())->text();
    return out;
}

// Looks the row up by its raw tag, such as "user_comment", not by the label shown. It searches
// wStyles because that holds the read-only rows too, while wItems has just the editable ones.
// Gives null when no row has the tag.
QLineEdit *editFor(const WMeta &w, const QString &tag)
{
    for (const WMeta::Row &r : w.wStyles)
        if (r.tag == tag)
            return r.edit;
    return nullptr;
}

QStringList writeKeys(const WMeta &w) { return w.writes.keys(); }

// Answers the next file dialog with `path` (or cancels it when empty); true once answered.
std::shared_ptr<bool> answerDialog(const QString &path)
{
    // The flag is shared because the caller reads it after the click, while the timer's lambda
    // sets it from inside the dialog's event loop. Call this before the click: the click does not
    // return until the dialog is closed, so nothing after it could answer.
    auto answered = std::make_shared<bool>(false);
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, path, answered] {
        auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        // The dialog is not up yet; the next tick, 20 ms later, looks again.
        if (!dlg)
            return;
        // Stopped before the dialog is answered, so that one call answers one dialog. Deletion is
        // deferred because this code runs inside the timer's own signal.
        timer->stop();
        timer->deleteLater();
        *answered = true;
        if (path.isEmpty()) {
            dlg->reject();
            return;
        }
        // Typed as a user would: the dialog's list may still be loading the folder.
        dlg->findChild<QLineEdit *>("fileNameEdit")->setText(path);
        // QFileDialog declares accept() protected while QDialog has it public. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog *>(dlg)->accept();
    });
    timer->start(20);
    return answered;
}

} // namespace

class TestWMeta : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;

    // Saves a plain red picture in the temporary folder, with the format taken from the extension
    // in the name. An empty path means that saving failed.
    QString picture(const QString &name, int w, int h)
    {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::red);
        const QString path = tmp.filePath(name);
        return img.save(path) ? path : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Checked first because the log and the pictures are written into this folder.
        QVERIFY(tmp.isValid());
        testenv::startLog(tmp.filePath("log"));
        registerImageResources();
        // The theme is shared by all tests, so one that changes it must set "light" again.
        Theme::setTheme("light");
    }

    void labelTexts_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("label");
        // Underscores become spaces, the first letter is upper case and the rest lower, so "MIME
        // Type" loses its capitals. A leading digit stays as it is.
        QTest::newRow("underscores") << "file_path" << "File path";
        QTest::newRow("upper words") << "MIME Type" << "Mime type";
        QTest::newRow("one letter") << "x" << "X";
        QTest::newRow("digits first") << "35mm_focal" << "35mm focal";
    }
    void labelTexts()
    {
        QFETCH(QString, tag);
        QFETCH(QString, label);
        QCOMPARE(WMeta::labelText(tag), label);
    }

    void coverSizes_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("shown");
        // Expected sizes for a box of 350x300. The smaller of the two ratios counts and fractions
        // are cut off: 100x800 is scaled by 300/800, giving 37.5 and so 37 wide. Pictures that
        // already fit are not enlarged.
        QTest::newRow("square") << QSize(1000, 1000) << QSize(300, 300);
        QTest::newRow("tall") << QSize(100, 800) << QSize(37, 300);
        QTest::newRow("small") << QSize(50, 50) << QSize(50, 50);
        QTest::newRow("fits") << QSize(200, 100) << QSize(200, 100);
        QTest::newRow("wide") << QSize(700, 300) << QSize(350, 150);
    }
    void coverSizes()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, shown);
        QCOMPARE(WMeta::fitCover(picture, QSize(350, 300)), shown);
        // And drawn so in the panel.
        WMeta w;
        // The fetched size hides the method of the same name, hence this->.
        const QString path = this->picture(QStringLiteral("c%1x%2.png").arg(picture.width()).arg(picture.height()),
                                           picture.width(), picture.height());
        w.setItem(sampleItem(path));
        QCOMPARE(w.labCover->pixmap().size(), shown);
        // The label keeps the full box whatever the picture's size, so the layout does not shift
        // with the cover.
        QCOMPARE(w.labCover->size(), QSize(350, 300));
    }

    void rows()
    {
        WMeta w(nullptr, false);
        w.setItem(sampleItem());
        // The rows follow the order of insertion; sorted keys would put Artist first.
        QCOMPARE(labels(w), (QStringList{"File path", "Artist", "Mime type", "User comment"}));
        // Only the two editable rows, Artist and user_comment, are listed here.
        QCOMPARE(w.wItems.size(), 2);
        QCOMPARE(w.wItems[1].tag, QString("user_comment"));
        QVERIFY(editFor(w, "file_path")->isReadOnly());
        QVERIFY(!editFor(w, "Artist")->isReadOnly());
        QCOMPARE(editFor(w, "Artist")->minimumHeight(), 25);
        QVERIFY(w.writes.isEmpty());
        // No cover of its own: the built-in one.
        QVERIFY(!w.labCover->pixmap().isNull());
        // An empty record changes nothing.
        w.setItem(Item());
        // A null item is ignored and does not clear the panel; clearUI() is what empties it.
        QCOMPARE(labels(w).size(), 4);
    }

    void edits()
    {
        WMeta w;
        w.show();
        w.setItem(sampleItem());
        QLineEdit *artist = editFor(w, "Artist");
        QLineEdit *comment = editFor(w, "user_comment");
        artist->setFocus();
        artist->selectAll();
        QTest::keyClicks(artist, "Bob");
        // Three keystrokes leave a single pending entry, holding the final text.
        QCOMPARE(writeKeys(w), QStringList{"Artist"});
        QCOMPARE(w.writes.value("Artist"), QString("Bob"));
        comment->selectAll();
        QTest::keyClicks(comment, "x");
        QCOMPARE(writeKeys(w), (QStringList{"Artist", "user_comment"}));
        // Back to the record's value: no longer pending.
        artist->selectAll();
        QTest::keyClicks(artist, "Ann");
        // Pending is decided by comparing with the record, not by whether the field was touched:
        // "A" and "An" differ from "Ann", but the last keystroke matches and the entry goes.
        QCOMPARE(writeKeys(w), QStringList{"user_comment"});
        comment->selectAll();
        QTest::keyClicks(comment, "hello");
        QVERIFY(w.writes.isEmpty());
        // Read-only rows cannot be typed into.
        QLineEdit *path = editFor(w, "file_path");
        QTest::keyClicks(path, "zzz");
        QCOMPARE(path->text(), QString("/tmp/a.jpg"));
        QVERIFY(w.writes.isEmpty());
        // A second file drops the pending edits.
        artist->selectAll();
        QTest::keyClicks(artist, "Carl");
        QVERIFY(!w.writes.isEmpty());
        w.setItem(sampleItem());
        QVERIFY(w.writes.isEmpty());
    }

    void coverChoice()
    {
        // Small enough to be shown unscaled, so its 20x10 size later proves that this picture is
        // on the label.
        const QString chosen = picture("chosen.png", 20, 10);
        WMeta w;
        w.show();
        Item item = sampleItem();
        w.setItem(item);
        QCOMPARE(w.labCover->toolTip(), QString("Change cover"));
        QCOMPARE(w.labCover->cursor().shape(), Qt::PointingHandCursor);
        testenv::LogTail log;
        // A right press opens nothing.
        QTest::mouseClick(w.labCover, Qt::RightButton);
        QVERIFY(w.writes.isEmpty());
        // A cancelled dialog changes nothing.
        auto cancelled = answerDialog({});
        QTest::mouseClick(w.labCover, Qt::LeftButton);
        QVERIFY(*cancelled);
        QVERIFY(w.writes.isEmpty());
        // Cancelling also leaves the remembered folder at its starting value.
        QCOMPARE(w.prePath, USERPATH());

        auto answered = answerDialog(chosen);
        QTest::mouseClick(w.labCover, Qt::LeftButton);
        QVERIFY(*answered);
        QCOMPARE(w.writes.value("cover"), chosen);
        // Unlike a text edit, which waits for updateMeta(), a chosen cover goes into the record at
        // once as well as into the pending writes.
        QCOMPARE(item->cover(), chosen);
        QCOMPARE(w.prePath, tmp.path());
        QCOMPARE(w.labCover->pixmap().size(), QSize(20, 10));
        QVERIFY(log.lines().contains("INFO - Change cover to: " + chosen));
        // An edit afterwards keeps the cover pending.
        QLineEdit *artist = editFor(w, "Artist");
        artist->selectAll();
        QTest::keyClicks(artist, "Zed");
        // Keys keep the order in which they were first written, so cover comes before Artist.
        QCOMPARE(writeKeys(w), (QStringList{"cover", "Artist"}));

        // Folding in: only the tag's record changes; writes stay.
        w.updateMeta();
        const MetaMap edit = item->value("editMeta").value<MetaMap>();
        QCOMPARE(edit.value("Artist").value<MetaValue>().value.toString(), QString("Zed"));
        QVERIFY(edit.value("Artist").value<MetaValue>().writable);
        QCOMPARE(edit.value("user_comment").value<MetaValue>().value.toString(), QString("hello"));
        // The cover has its own place in the record, so folding must not add it to editMeta as a
        // tag.
        QVERIFY(!edit.contains("cover"));
        QCOMPARE(writeKeys(w), (QStringList{"cover", "Artist"}));
    }

    void fixedCover()
    {
        WMeta w(nullptr, false);
        w.show();
        w.setItem(sampleItem());
        QVERIFY(w.labCover->toolTip().isEmpty());
        QCOMPARE(w.labCover->cursor().shape(), Qt::ArrowCursor);
        bool opened = false;
        // If a dialog did open, the click would block, so this timer both notes it and closes it
        // to let the test go on.
        QTimer::singleShot(200, [&] {
            if (auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                opened = true;
                dlg->reject();
            }
        });
        QTest::mouseClick(w.labCover, Qt::LeftButton);
        // Longer than the timer's 200 ms, so the lambda has run before the result is checked and
        // before the local it refers to goes out of scope.
        QTest::qWait(300);
        QVERIFY(!opened);
        QVERIFY(w.writes.isEmpty());
    }

    void emptyAndCleared()
    {
        WMeta w;
        // Must work with no item set, as the panel may be styled before it has anything to show.
        w.setUI();
        QVERIFY(w.labCover->pixmap().isNull());   // nothing drawn before an item is set
        QCOMPARE(w.objectName(), QString("wMeta"));
        QCOMPARE(w.horizontalLayout->spacing(), 20);
        QCOMPARE(w.layMeta->spacing(), 15);
        w.setItem(sampleItem());
        w.clearUI();
        QCOMPARE(w.layMeta->rowCount(), 0);
        QVERIFY(w.wItems.isEmpty() && w.wStyles.isEmpty() && w.writes.isEmpty());
        QVERIFY(!w.item);
        QVERIFY(w.labCover->pixmap().isNull());
        // Theme change restyles rows.
        w.setItem(sampleItem());
        Theme::setTheme("dark");
        // The rows are expected to have the new theme's styles after this call, with editable and
        // read-only fields keeping their different sheets.
        w.setUI();
        QCOMPARE(editFor(w, "Artist")->styleSheet(), StyleSheet::edit());
        QCOMPARE(editFor(w, "file_path")->styleSheet(), StyleSheet::editDisable());
        Theme::setTheme("light");
    }

    // The task thread folds a copy of the writes into the record while the panel is edited.
    void updateFromAnotherThread()
    {
        Item item = sampleItem();
        MetaWrites w;
        w.insert("Artist", "Thread");
        w.insert("cover", "/x.png");
        // updateMeta() is called here with the record and the writes alone, without any panel. The
        // lambda refers to locals, and joining before the record is read keeps them alive and the
        // two threads from overlapping.
        std::thread t([&] { WMeta::updateMeta(item, w); });
        t.join();
        QCOMPARE(item->value("editMeta").value<MetaMap>().value("Artist").value<MetaValue>().value.toString(),
                 QString("Thread"));
    }
};

QTEST_MAIN(TestWMeta)
#include "tst_wmeta.moc"
