// The book metadata page driven through its panel: the rows a book gives, what can be edited,
// and changes written into the book with the real metadata program, read back by it.

#include "bookfixtures.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "modules/media/metadata.h"
#include "fakeplatform.h"
#include "pagehelpers.h"
#include "products.h"
#include "testenv.h"
#include "widgets/books/bookMeta.h"
#include "widgets/framework/style.h"
#include "widgets/media/wMeta.h"

#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The colon is deliberate: a reader that took the title only up to or after a colon would fail the
// comparisons with this text.
const QString TITLE = QStringLiteral("Rivers: A History");
// The second line looks like a label with a value and the fourth is blank, so reading a comment
// that ends at either one would lose text the tests compare.
const QString COMMENTS = QStringLiteral("A blurb.\nIts second line: with a colon.\n\nThe last line.");

} // namespace

// Drives a BookMeta page through its widgets against real EPUB files: which rows appear, which
// edits count as changes, and what a run leaves in the book, the record and the log. One fixture
// book is built before the tests, and each test that needs a book works on its own copy. Edits
// typed into the panel collect in `wMeta->writes`, Start hands them to the metadata program, and
// the result is read back from the file by that program. The stored values in the item's
// `editMeta` are compared with the pending writes after both a successful and a failed run.
class TestBookMeta : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Owned by this class, while the global platform only points to it; it lives from initTestCase
    // to cleanupTestCase.
    FakePlatform *fake = nullptr;
    QString fixture;

    // QFile::copy refuses to overwrite, so an earlier copy of the same name is removed first. The
    // copy takes over the fixture's permissions, hence the explicit owner read and write, which
    // the metadata program needs to change the book.
    QString copyOf(const QString &name)
    {
        const QString dst = tmp.filePath("in/" + name);
        QFile::remove(dst);
        QFile::copy(fixture, dst);
        QFile::setPermissions(dst, QFile::ReadOwner | QFile::WriteOwner);
        return dst;
    }
    // The panel's rows as "Label=value", with "*" after the label of an editable row.
    static QStringList rows(const BookMeta &page)
    {
        QStringList out;
        for (const WMeta::Row &r : page.wMeta->wStyles)
            out << r.label->text() + (r.edit->isReadOnly() ? "" : "*") + "=" + r.edit->text();
        return out;
    }
    // Looks a row up by its tag, such as "title", not by the label shown; null when the panel has
    // no such row, as after a clear.
    static QLineEdit *edit(const BookMeta &page, const QString &tag)
    {
        for (const WMeta::Row &r : page.wMeta->wStyles)
            if (r.tag == tag)
                return r.edit;
        return nullptr;
    }
    static void type(const BookMeta &page, const QString &tag, const QString &text)
    {
        QLineEdit *e = edit(page, tag);
        QVERIFY(e);
        e->setText(text);
        // QLineEdit emits textEdited only for input by the user, not for setText, so the signal is
        // sent by hand to make the edit count as typed.
        Q_EMIT e->textEdited(text);
    }
    // Presses Start; whether a run began.
    static bool start(BookMeta &page)
    {
        page.pageTool->btnStart->click();
        return page.running;
    }
    // The wait keeps the event loop turning, so a run that reports its end through the loop can
    // clear `running`; only then are the threads waited for.
    static void finish(BookMeta &page)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!page.running, 60000);
        QVERIFY(page.waitForThreads(10000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        fake = new FakePlatform;
        testenv::useFakeMachine(tmp, fake);
        setPlatform(fake);
        initLog(tmp.filePath("log"));
        setApp(std::make_unique<Product>(ProductList::Book));
        // copyOf writes into this folder and does not create it.
        QDir().mkpath(tmp.filePath("in"));
        createProfile(APP());
        registerImageResources();
        Theme::setTheme("light");
        fixture = tmp.filePath("fixture.epub");
        // An empty string from makeBook means the book was built; otherwise the text shows up in
        // the failed comparison.
        QCOMPARE(booktest::makeBook(fixture, {TITLE, "Ann Smith", "Pub House", "9780306406157", COMMENTS, true, false}),
                 QString());
    }
    void cleanupTestCase()
    {
        // The global pointer is cleared before the delete so that it never refers to a destroyed
        // object.
        setPlatform(nullptr);
        delete fake;
        fake = nullptr;
    }

    void descriptor()
    {
        const ToolInfo &i = BookMeta::info();
        QCOMPARE(i.className, QString("BookMeta"));
        QCOMPARE(i.name, QString("Book Metadata"));
        QCOMPARE(*i.inExts, (QStringList{".epub", ".mobi", ".azw3"}));
        QCOMPARE(i.category, (QList<ProductList>{ProductList::Ultra, ProductList::Book}));
        QCOMPARE(int(i.taskType), int(TaskType::singleAnimation));
        QVERIFY(i.initItem.hasThumbnail());
        QVERIFY(i.support);
    }

    void rowsOfABook()
    {
        const QString book = copyOf("rows.epub");
        BookMeta page;
        page.addFiles({book});
        QVERIFY(page.hasItem);
        const QStringList shown = rows(page);
        // Two rows about the file, path and size, followed by the seven metadata entries.
        QCOMPARE(shown.size(), 9);
        QCOMPARE(shown.at(0), "File path=" + book);
        QCOMPARE(shown.at(1), "Size=" + QString::number(QFileInfo(book).size()));
        QCOMPARE(shown.at(2), "Title*=" + TITLE);   // the colon stays
        QCOMPARE(shown.at(3), QString("Author*=Ann Smith"));
        QCOMPARE(shown.at(4), QString("Publisher*=Pub House"));
        QVERIFY(shown.at(5).startsWith("Language*="));
        QVERIFY(shown.at(6).startsWith("Published="));   // read-only
        // The fixture was given the bare number; the row shows it with its scheme in front.
        QCOMPARE(shown.at(7), QString("Identifiers*=isbn:9780306406157"));
        QCOMPARE(edit(page, "comments")->text(), COMMENTS);   // all of its lines
        // The record carries the seven entries too.
        QCOMPARE(page.item->value("title").toString(), TITLE);
        QCOMPARE(page.item->value("comments").toString(), COMMENTS);
        // Nothing changed: Start does not run.
        QVERIFY(!start(page));
        QCOMPARE(page.taskStatus.load(), TaskStatus::Common);
        // An edit taken back is no change either.
        type(page, "title", "X");
        type(page, "title", TITLE);
        // Typing "X" differs from the stored title and makes a pending write; typing the stored
        // title again must drop that write, not keep one with an equal value.
        QVERIFY(page.wMeta->writes.isEmpty());
        QVERIFY(!page.condition());
        pages::shot(page.pageTool, "BookMeta", QSize(1000, 600));
        page.pageTool->hide();
    }

    void saveRoundTrip()
    {
        const QString book = copyOf("save.epub");
        BookMeta page;
        page.addFiles({book});
        testenv::LogTail log;
        const QString blurb = QStringLiteral("New blurb.\nSecond line: kept.\nThird line.");
        type(page, "title", "Deltas: Where Rivers End");
        type(page, "identifiers", "isbn:9781861972712, uri:https://example.org/deltas");
        type(page, "comments", blurb);
        // Sorted keys would begin with "comments", so this also pins the order: that of typing,
        // which here is the panel's order too.
        QCOMPARE(page.wMeta->writes.keys(), (QStringList{"title", "identifiers", "comments"}));
        QVERIFY(start(page));
        finish(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        // Three edits make one command, not one per field.
        QVERIFY(log.lines().filter("INFO - Set book meta with command: ").size() == 1);

        const auto meta = booktest::readMeta(book);
        QCOMPARE(meta.value("Title"), QString("Deltas: Where Rivers End"));
        QCOMPARE(meta.value("Identifiers"), QString("isbn:9781861972712, uri:https://example.org/deltas"));
        QCOMPARE(meta.value("Comments"), blurb);
        // Only the nine characters of the name are compared, so anything the program prints after
        // it does not matter.
        QCOMPARE(meta.value("Author(s)").left(9), QString("Ann Smith"));   // not written, unchanged
        // One result per book, empty when the checker has no complaint.
        QCOMPARE(booktest::epubcheck({book}), QStringList{QString()});
        // The written texts are the stored values now; the pending writes stay.
        const MetaMap edit = page.item->value("editMeta").value<MetaMap>();
        QCOMPARE(edit.value("title").value<MetaValue>().value.toString(), QString("Deltas: Where Rivers End"));
        QCOMPARE(page.wMeta->writes.size(), 3);
        // A second Start writes the same values again.
        QVERIFY(start(page));
        finish(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(booktest::readMeta(book).value("Title"), QString("Deltas: Where Rivers End"));
    }

    void onlyANewCover()
    {
        const QString book = copyOf("cover.epub");
        const QString picture = booktest::makeCover(tmp.path(), QColor(220, 20, 20));
        BookMeta page;
        page.addFiles({book});
        // What the cover chooser leaves behind once a picture is picked.
        page.wMeta->writes.insert("cover", picture);
        testenv::LogTail log;
        QVERIFY(start(page));
        finish(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        // The full command is compared: with no text edited, the cover is the sole option passed.
        QCOMPARE(log.lines().filter("Set book meta with command: "),
                 QStringList{"INFO - Set book meta with command: " + BOOK_META() + " " + book + " --cover=" + picture});
        const QString got = tmp.filePath("got.jpg");
        RunOptions opts;
        opts.logCommand = false;
        opts.writeFiles << got;
        QVERIFY(runProgram(BOOK_META(), {book, "--get-cover=" + got}, opts).ok());
        const QImage img(got);
        QVERIFY(!img.isNull());
        // The cover was painted with red 220; the middle pixel is compared loosely because JPEG
        // does not keep colours exactly.
        QVERIFY(QColor(img.pixel(img.width() / 2, img.height() / 2)).red() > 150);
        QCOMPARE(booktest::readMeta(book).value("Title"), TITLE);
    }

    void failedWriteKeepsEdits()
    {
        const QString book = copyOf("gone.epub");
        BookMeta page;
        page.addFiles({book});
        type(page, "publisher", "Other House");
        // Removed after the page has read it, so the edit is pending and Start still runs, but the
        // program finds no book.
        QVERIFY(QFile::remove(book));
        QVERIFY(start(page));
        finish(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Fail);
        QCOMPARE(page.wMeta->writes.value("publisher"), QString("Other House"));
        const MetaMap edit = page.item->value("editMeta").value<MetaMap>();
        // Unlike after a success, the stored value stays the old one, so the edit still counts as
        // a change and can be tried again.
        QCOMPARE(edit.value("publisher").value<MetaValue>().value.toString(), QString("Pub House"));

        // Clear empties the page and the panel.
        page.slotClear();
        QVERIFY(!page.hasItem);
        QCOMPARE(rows(page), QStringList());
        QVERIFY(page.wMeta->writes.isEmpty());
        QVERIFY(!page.condition());
    }
};

// Supplies main with the application object that widgets need; the test slots run in the order
// they are declared.
QTEST_MAIN(TestBookMeta)
#include "tst_bookmeta.moc"
