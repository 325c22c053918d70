// The e-book back end with the real metadata program and converter: reading metadata and the
// cover, writing metadata back into a book, converting with progress, and output names.

#include "asrunner.h"
#include "bookfixtures.h"
#include "hostilefixtures.h"
#include "modules/books/books.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/helpers/runner.h"
#include "testenv.h"
#include "webpagefixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <future>
#include <memory>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using booktest::BookSpec;

namespace {

// The colon matters twice: a reader must not split the value at it, and a file name must lose it,
// which is why the conversion tests expect "Rivers A History.txt".
const QString TITLE = QStringLiteral("Rivers: A History");
// Two authors in one string, joined by " & ". The program prints a sort form in brackets after
// such a value, so an exact match through getBookMeta also shows that the brackets were cut off.
const QString AUTHORS = QStringLiteral("Ann Smith & Bob Jones");
// Holds what a line-based reader could stumble over: several lines, a colon inside one, and a
// blank line that must not be taken for the end of the text.
const QString COMMENTS = QStringLiteral("First line of the blurb.\nSecond line: with a colon.\n\nLast line.");

// ebook-meta's own layout: the label padded to 20 columns, then ": ".
QString field(const QString &label, const QString &value)
{
    // The padding puts the colon at index 20 for a label of up to 20 characters: "Title" gets 15
    // blanks. leftJustified does not cut a longer label, so that one would push the colon further
    // right.
    return label.leftJustified(20, QLatin1Char(' ')) + QStringLiteral(": ") + value;
}

// Flattens the name and value pairs to "name=value" strings, so that one comparison covers names,
// values and order, and a mismatch is printed readably.
QStringList record(const BookFields &fields)
{
    QStringList out;
    for (const auto &f : fields)
        out << f.first + QLatin1Char('=') + f.second;
    return out;
}

// Hidden entries are included because the checks for leftovers look for names starting with
// ".quillo-", which a plain listing would pass over. Sorting by name lets the result be compared
// with a fixed list.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Runs the book functions against real books made once in initTestCase and shared by the tests
// that follow. Qt Test calls the private slots in the order they are declared and runs a slot once
// for each row of the slot of the same name ending in _data. Tests that write metadata work on a
// copy or on a book of their own, and tests that switch the program folder or the confinement
// switch it back before their first check, because a failed check returns from the function at
// once.
class TestBooks : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Declared after tmp and therefore destroyed before it, while the folder that holds the fake
    // home still exists.
    testenv::EnvScope env;
    // Shared by many tests that compare its title, text or fields, so it is only read or converted
    // here. A test that writes metadata takes a copyOf() it first.
    QString book;      // the fixture: every field set, with a cover
    QString bare;      // a book without cover, publisher or identifier

    // Only forms the name and creates nothing, so a test that wants a file in a subfolder such as
    // "covers" makes that folder first.
    QString path(const QString &name) const { return tmp.filePath(name); }
    // Gives a fresh, writable copy inside tmp. Two tests that pass the same name get the same
    // path, and the later copy replaces the earlier one.
    QString copyOf(const QString &src, const QString &name)
    {
        const QString dst = path(name);
        // QFile::copy refuses to overwrite, so without this a second data row would go on working
        // with the file the row before it had changed.
        QFile::remove(dst);
        QFile::copy(src, dst);
        // A copy takes over the permissions of its source; setting them here makes it writable for
        // the owner whatever the source had.
        QFile::setPermissions(dst, QFile::ReadOwner | QFile::WriteOwner);
        return dst;
    }

private Q_SLOTS:
    // Qt Test runs this before the other slots and skips them all if it fails, so a missing
    // program or a fixture that could not be built is reported here, once.
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // A home of the test's own, before anything reads it: the guards put secrets there.
        QVERIFY(QDir().mkpath(path("home")));
        testenv::useFakeHome(env, path("home"));
        testenv::startLog(path("log"));
        QVERIFY(QFileInfo(BOOK_CONVERT()).isExecutable());
        QVERIFY(QFileInfo(BOOK_META()).isExecutable());
        book = path("fixture.epub");
        bare = path("bare.epub");
        // The two fixtures are built at the same time to save a wait. Capturing by reference holds
        // even when a check below returns early, because the future of std::async waits for its
        // task when it is destroyed.
        auto a = std::async(std::launch::async, [&] {
            return booktest::makeBook(book, {TITLE, AUTHORS, "Pub House", "9780306406157", COMMENTS, true, false});
        });
        auto b = std::async(std::launch::async, [&] {
            return booktest::makeBook(bare, {"Plain", "Cy Doe", "", "", "", false, true});
        });
        // makeBook returns an empty string when it worked and the reason otherwise, so comparing
        // with an empty string puts that reason into the test output.
        QCOMPARE(a.get(), QString());
        QCOMPARE(b.get(), QString());
    }

    // ---- the listing parser ----------------------------------------------------------------

    void parse_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("expected");   // the seven entries, "" for none
        // The positions are those of the keys checked in parse(): 0 title, 1 author, 2 publisher,
        // 3 language, 4 published, 5 identifiers, 6 comments.
        const QStringList none{"", "", "", "", "", "", ""};
        // Starts from the empty record and fills in the given positions: with({{0, "T"}}) is a
        // title of "T" and six empty strings. A row thus names just what it expects, and the rest
        // is still checked to be empty.
        auto with = [&](std::initializer_list<std::pair<int, QString>> set) {
            QStringList e = none;
            for (const auto &[i, v] : set)
                e[i] = v;
            return e;
        };
        QTest::newRow("nothing printed") << QStringList{} << none;
        QTest::newRow("colon in the title stays")
            << QStringList{field("Title", "Rivers: A History")} << with({{0, "Rivers: A History"}});
        // Eight lines go in and seven values come out: "Title sort" has no entry of its own, and
        // it must not disturb the title that precedes it.
        QTest::newRow("every field")
            << QStringList{field("Title", "T"), field("Title sort", "T, The"), field("Author(s)", "Ann & Bob"),
                           field("Publisher", "P"), field("Languages", "eng"),
                           field("Published", "2020-01-01T10:20:30+00:00"),
                           field("Identifiers", "isbn:123, uri:https://x.org/a"), field("Comments", "C")}
            << QStringList{"T", "Ann & Bob", "P", "eng", "2020-01-01T10:20:30+00:00", "isbn:123, uri:https://x.org/a", "C"};
        // The blank line between "Two" and "Four" is part of the text and stays; the blank line
        // after "Four" is dropped from the end.
        QTest::newRow("comments of several lines, read whole")
            << QStringList{field("Title", "T"), field("Comments", "One"), "Two: with colon", "", "Four", ""}
            << with({{0, "T"}, {6, "One\nTwo: with colon\n\nFour"}});
        // The comments come before the identifiers here, so a reader that took everything after
        // "Comments" as text would swallow a field.
        QTest::newRow("a field after the comments ends them")
            << QStringList{field("Comments", "One"), "Two", field("Identifiers", "isbn:1")}
            << with({{5, "isbn:1"}, {6, "One\nTwo"}});
        QTest::newRow("label compared whole: Title sort is not Title")
            << QStringList{field("Title sort", "Sorted")} << none;
        QTest::newRow("label in lower case does not count")
            << QStringList{field("title", "x")} << none;
        // Neither of the first two lines is a field: one has no colon, and the other has it right
        // after "Warning", at index 7 instead of 20.
        QTest::newRow("lines before the first field are passed over")
            << QStringList{"Title without colon", "Warning: something", field("Title", "Real")}
            << with({{0, "Real"}});
        QTest::newRow("first of two lines wins")
            << QStringList{field("Publisher", "First"), field("Publisher", "Second")} << with({{2, "First"}});
        // A field printed without a value gives the same empty string as a field that was not
        // printed at all; callers cannot tell the two apart.
        QTest::newRow("empty value")
            << QStringList{field("Publisher", ""), field("Title", "T")} << with({{0, "T"}});
        QTest::newRow("blanks around the value go")
            << QStringList{field("Title", "  Spaced  ")} << with({{0, "Spaced"}});
        // The replacement character marks bytes that were not valid UTF-8. The title stays empty
        // rather than being filled with damaged text, and reading goes on to the authors.
        QTest::newRow("undecodable line is skipped")
            << QStringList{field("Title", QString("Bad") + QChar::ReplacementCharacter), field("Author(s)", "Ann")}
            << with({{1, "Ann"}});
        QTest::newRow("the authors' sort form is not part of them")
            << QStringList{field("Author(s)", "Ann Lee & Bo Chan [Lee, Ann & Chan, Bo]")} << with({{1, "Ann Lee & Bo Chan"}});
        // In "Title: not a field" the colon is at index 5, not 20, so the line continues the
        // comments even though it begins with a known label.
        QTest::newRow("a colon at another column is no field")
            << QStringList{field("Comments", "A"), "Title: not a field"} << with({{6, "A\nTitle: not a field"}});
        // "Chapter one summary" has 19 characters, so the padding adds one blank and the colon
        // lands at index 20 exactly as in a real field. The column alone cannot decide; the label
        // must also be one the program prints. "Identifiers" is one, and ends the text.
        QTest::newRow("a description line in the shape of a field stays in the description")
            << QStringList{field("Comments", "Intro."), field("Chapter one summary", "the river."), "End.",
                           field("Identifiers", "isbn:1")}
            << with({{5, "isbn:1"}, {6, "Intro.\nChapter one summary : the river.\nEnd."}});
    }

    void parse()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, expected);
        const BookFields got = parseBookMeta(lines);
        // The record has seven entries even for empty input, so a caller may look up any of the
        // names without first asking whether it was printed.
        QCOMPARE(got.size(), 7);
        QStringList keys;
        QStringList values;
        for (const auto &f : got) {
            keys << f.first;
            values << f.second;
        }
        // These are the names the rest of the code uses, not the printed labels: "Author(s)" is
        // read as "author" and "Languages" as "language". The order is fixed and does not follow
        // the order of the input.
        QCOMPARE(keys, (QStringList{"title", "author", "publisher", "language", "published", "identifiers", "comments"}));
        QCOMPARE(values, expected);
    }

    // An undecodable line is said once for every entry read past it: each entry is read from
    // the first line down to the line that gives its value, or to the end.
    void parseLogsUndecodableLines_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QList<int>>("times");   // how often each undecodable line is logged, in order
        const QString bad = QString("Bad ") + QChar::ReplacementCharacter;
        const QString worse = QString("Worse ") + QChar::ReplacementCharacter;
        // The bad line is the title's own, but it is skipped, so none of the seven searches finds
        // its value before it: 7 messages.
        QTest::newRow("alone: every entry reads past it") << QStringList{field("Title", bad)} << QList<int>{7};
        // The search for the title ends on the first line, and the other six run on past the bad
        // one.
        QTest::newRow("after the title") << QStringList{field("Title", "T"), bad} << QList<int>{6};
        // Title and author are found above the bad line, which leaves 7 - 2 = 5 searches that
        // reach it. The publisher is one of them, since its line comes after.
        QTest::newRow("between fields")
            << QStringList{field("Title", "T"), field("Author(s)", "A"), bad, field("Publisher", "P")}
            << QList<int>{5};
        // The first bad line stands before everything and is met by all seven searches; the second
        // is met by the six that did not stop at the title.
        QTest::newRow("two lines, the title between them")
            << QStringList{bad, field("Title", "T"), worse} << QList<int>{7, 6};
        // Each of the seven entries finds its line above the bad one, so no search passes over it.
        // As a line inside the comments it causes no message of this kind.
        QTest::newRow("in the comments, after every field")
            << QStringList{field("Title", "T"), field("Author(s)", "A"), field("Publisher", "P"),
                           field("Languages", "eng"), field("Published", "2020"), field("Identifiers", "isbn:1"),
                           field("Comments", "One"), bad, "Three"}
            << QList<int>{0};
    }
    void parseLogsUndecodableLines()
    {
        QFETCH(QStringList, lines);
        QFETCH(QList<int>, times);
        // Taken before the call, so that the counts below are about this call and not about what
        // earlier rows wrote to the log.
        testenv::LogTail log;
        parseBookMeta(lines);
        const QStringList errors = testenv::LogTail::errors(log.lines());
        QStringList undecodable;
        for (const QString &l : lines)
            if (l.contains(QChar::ReplacementCharacter))
                undecodable << l;
        // Checks the row itself: it must give one count for each undecodable line, or the loop
        // below would index past the end of times.
        QCOMPARE(undecodable.size(), times.size());
        int total = 0;
        for (qsizetype i = 0; i < undecodable.size(); ++i) {
            // count() compares whole strings, so the message has to carry the complete line, label
            // and padding included.
            QCOMPARE(int(errors.count("Parse book meta with line: invalid UTF-8: " + undecodable[i])), times[i]);
            total += times[i];
        }
        // The counted messages must be all the errors there are; an error of another kind would
        // make the list longer than the total.
        QCOMPARE(errors.size(), total);
    }

    // ---- reading ----------------------------------------------------------------------------

    void readsRealBook()
    {
        const QString cover = path("covers/read.jpg");
        QDir().mkpath(path("covers"));
        // One call does both jobs: it returns the fields and writes the cover to the path given as
        // the second argument.
        const BookFields meta = getBookMeta(book, cover);
        QCOMPARE(bookField(meta, "title"), TITLE);
        QCOMPARE(bookField(meta, "author"), AUTHORS);
        QCOMPARE(bookField(meta, "publisher"), QString("Pub House"));
        // The fixture was given the bare number. It comes back with its type in front, the form
        // that setBookMeta requires when identifiers are written.
        QCOMPARE(bookField(meta, "identifiers"), QString("isbn:9780306406157"));
        QCOMPARE(bookField(meta, "comments"), COMMENTS);
        // makeBook was given no language, so the test asks for some value without fixing which.
        QVERIFY(!bookField(meta, "language").isEmpty());
        // The cover was written where asked, and the note about it is not part of the comments.
        QCOMPARE(QImageReader(cover).size(), QSize(120, 160));
    }

    void readsBookWithoutCover()
    {
        const QString cover = path("covers/none.jpg");
        QDir().mkpath(path("covers"));
        const BookFields meta = getBookMeta(bare, cover);
        QCOMPARE(bookField(meta, "title"), QString("Plain"));
        // A null QString compares equal to an empty one, so this accepts a field that is absent
        // from the book as an empty value.
        QCOMPARE(bookField(meta, "publisher"), QString());
        QCOMPARE(bookField(meta, "identifiers"), QString());
        // A book without a cover must leave no file behind, not even an empty one that a caller
        // might take for a picture.
        QVERIFY(!QFileInfo::exists(cover));
    }

    void readWithoutProgram()
    {
        QTemporaryDir empty;
        // Points the lookup at an empty folder, so the metadata program cannot be found. The
        // setting is global to the process and is therefore undone before the first check.
        setProgramDir(empty.path());
        testenv::LogTail log;
        const BookFields meta = getBookMeta(book, path("covers/x.jpg"));
        setProgramDir(QString());
        // A failed read still gives the full record with empty values. The result alone does not
        // tell it from a book with no metadata; the log does.
        QCOMPARE(record(meta), (QStringList{"title=", "author=", "publisher=", "language=", "published=",
                                           "identifiers=", "comments="}));
        const QStringList errors = testenv::LogTail::errors(log.lines());
        // Two parties report, each once: the reading function with an error, and the runner with a
        // helper failure. They are counted separately so that neither is doubled or lost.
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith("Run utility to get book meta: "));
        // The runner says why the program did not run.
        const QStringList failed = testenv::LogTail::helperFailures(log.lines());
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().startsWith(empty.path() + "/plugins/book/ebook-meta could not start"), qPrintable(failed.first()));
    }

    // ---- writing ----------------------------------------------------------------------------

    void argumentsFromChanges_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("values");
        // The identifiers text the book has now. It is needed because an identifier missing from
        // the new text must be removed explicitly, and that can only be seen by comparing.
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("expected");
        // The option for "author" is the plural --authors, so names are mapped and not just put
        // behind two dashes.
        QTest::newRow("author and title, names in any case")
            << QStringList{"Author", "TITLE"} << QStringList{"Ann", "T"} << ""
            << QStringList{"--authors=Ann", "--title=T"};
        QTest::newRow("empty text is written as the bare option")
            << QStringList{"title"} << QStringList{""} << "" << QStringList{"--title="};
        QTest::newRow("one option per identifier")
            << QStringList{"identifiers"} << QStringList{"isbn:123, uri:https://x.org/a"} << ""
            << QStringList{"--identifier=isbn:123", "--identifier=uri:https://x.org/a"};
        // The type "isbn" is in both texts, so its new value simply replaces the old one. "doi" is
        // only in the current text and gets an option with an empty value, which takes it out of
        // the book.
        QTest::newRow("a dropped identifier is removed")
            << QStringList{"identifiers"} << QStringList{"isbn:9"} << "isbn:1, doi:10.1/x"
            << QStringList{"--identifier=isbn:9", "--identifier=doi:"};
        QTest::newRow("no identifiers left")
            << QStringList{"identifiers"} << QStringList{""} << "isbn:1" << QStringList{"--identifier=isbn:"};
        // Name and value are joined by "=" into one argument, so "-x y" cannot be taken for an
        // option and needs no quoting. The line break in the comments travels the same way.
        QTest::newRow("value with blanks and a leading dash travels as one argument")
            << QStringList{"publisher", "comments"} << QStringList{"-x y", "a\nb"} << ""
            << QStringList{"--publisher=-x y", "--comments=a\nb"};
    }

    void argumentsFromChanges()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, values);
        QFETCH(QString, current);
        QFETCH(QStringList, expected);
        // Built in the order of the row, which is also the order expected of the options; removals
        // of identifiers follow the identifiers that are set.
        BookFields changes;
        for (int i = 0; i < names.size(); ++i)
            changes.append({names.at(i), values.at(i)});
        QCOMPARE(bookMetaArguments(changes, current), expected);
    }

    void saveRoundTrip()
    {
        const QString target = copyOf(book, "round.epub");
        testenv::LogTail log;
        const QString blurb = QStringLiteral("New blurb, line one.\nLine two: still the blurb.\nLine three.");
        const BookFields changes{{"title", "Deltas: Where Rivers End"},
                                 {"author", "Cy Doe"},
                                 {"identifiers", "isbn:9781861972712, uri:https://example.org/deltas"},
                                 {"comments", blurb},
                                 {"cover", booktest::makeCover(tmp.path(), QColor(200, 30, 30))}};
        // Title, authors, identifiers, comments and cover go in with one call, so they reach the
        // book together or not at all.
        QVERIFY(setBookMeta(target, changes));
        const QStringList lines = log.lines();
        // The command is logged before anything else and shows its values unquoted. The comparison
        // stops after the first identifier, leaving the multi-line comments and the cover's path
        // out of it.
        QVERIFY(lines.first().startsWith("INFO - Set book meta with command: " + BOOK_META() + " " + target + " --title=Deltas: Where Rivers End --authors=Cy Doe --identifier=isbn:9781861972712"));

        // Read back by the program, and through our reader.
        const auto meta = booktest::readMeta(target);
        QCOMPARE(meta.value("Title"), QString("Deltas: Where Rivers End"));
        // The program may print the sort form after the name, so only the beginning is fixed here.
        // getBookMeta strips that form, which is why the same field is compared exactly below.
        QVERIFY(meta.value("Author(s)").startsWith("Cy Doe"));
        QCOMPARE(meta.value("Identifiers"), QString("isbn:9781861972712, uri:https://example.org/deltas"));
        QCOMPARE(meta.value("Comments"), blurb);
        const BookFields ours = getBookMeta(target, path("covers/round.jpg"));
        QCOMPARE(bookField(ours, "title"), QString("Deltas: Where Rivers End"));
        QCOMPARE(bookField(ours, "author"), QString("Cy Doe"));
        QCOMPARE(bookField(ours, "comments"), blurb);
        QImage cover(path("covers/round.jpg"));
        QVERIFY(!cover.isNull());
        // (60, 80) is the middle of a 120 by 160 cover. The red that was set is 200; the limit of
        // 150 leaves room for the loss of a lossy picture format and still rules out a picture of
        // another colour.
        QCOMPARE(QColor(cover.pixel(60, 80)).red() > 150, true);
        // Nothing left beside the book.
        QCOMPARE(entries(tmp.path()).filter(".quillo-"), QStringList());
        // One result per book, empty when the checker has nothing to say; a complaint would appear
        // as text in the comparison.
        QCOMPARE(booktest::epubcheck({target}), QStringList{QString()});

        // Dropping an identifier from the text removes it from the book.
        QVERIFY(setBookMeta(target, {{"identifiers", "uri:https://example.org/deltas"}}));
        QCOMPARE(booktest::readMeta(target).value("Identifiers"), QString("uri:https://example.org/deltas"));
    }

    // Every field the metadata page writes, into the other formats it takes: what the program
    // reads back after the write is what was asked, so the check of the written fields passes.
    void everyPageFieldPerFormat_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::newRow("mobi") << ".mobi";
        QTest::newRow("azw3") << ".azw3";
    }
    void everyPageFieldPerFormat()
    {
        QFETCH(QString, ext);
        const QString target = path("fields" + ext);
        // The format follows from the extension. The old values differ from the ones written
        // below, so a write that did nothing could not pass.
        QCOMPARE(booktest::makeBook(target, {"Old", "Old Author", "", "9780306406157", "", true, false}), QString());
        // As the page has it: the identifiers as read, one of them changed.
        QString identifiers = bookField(getBookMeta(target), "identifiers");
        // Tested with contains, and replaced inside the text, because a format may carry further
        // identifiers beside the ISBN; these are passed back unchanged, as they must not be
        // dropped by the edit.
        QVERIFY(identifiers.contains("isbn:9780306406157"));
        identifiers.replace("isbn:9780306406157", "isbn:9781861972712");
        // The second line has its colon at index 20, as a printed field would, so the check after
        // the write also has to read the comments correctly.
        const QString blurb = QStringLiteral("First line.\nChapter one summary : a river.\nLast line.");
        QVERIFY(setBookMeta(target, {{"title", "Deltas: Where Rivers End"},
                                     {"author", "Ann Lee & Bob Jones"},
                                     {"publisher", "River Press"},
                                     {"language", "fr"},
                                     {"identifiers", identifiers},
                                     {"comments", blurb},
                                     {"cover", booktest::makeCover(tmp.path(), QColor(20, 160, 60))}}));
        const QString cover = path("covers/fields" + ext + ".jpg");
        QDir().mkpath(path("covers"));
        const BookFields after = getBookMeta(target, cover);
        QCOMPARE(bookField(after, "title"), QString("Deltas: Where Rivers End"));
        QCOMPARE(bookField(after, "author"), QString("Ann Lee & Bob Jones"));
        QCOMPARE(bookField(after, "publisher"), QString("River Press"));
        // The language is written as "fr" and read back in its three-letter form. A comparison of
        // written and read values has to treat the two as equal, or this save would be reported as
        // failed.
        QCOMPARE(bookField(after, "language"), QString("fra"));
        QVERIFY(bookField(after, "identifiers").contains("isbn:9781861972712"));
        QCOMPARE(bookField(after, "comments"), blurb);
        QImage picture(cover);
        QVERIFY(!picture.isNull());
        QVERIFY(QColor(picture.pixel(60, 80)).green() > 120);
    }

    // A cover the user chooses is taken only when its bytes are a JPEG, PNG or WebP picture: a
    // "cover.png" that is a drawing naming a private picture (the converter draws drawings and
    // what they name), or a text, is refused before the metadata program runs and the book
    // stays as it was; real pictures of each kind become the cover.
    void coverByContent_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("taken");
        QTest::newRow("epub, drawing") << ".epub" << "drawing" << false;
        QTest::newRow("epub, drawing after 4 KB") << ".epub" << "late drawing" << false;
        QTest::newRow("epub, text") << ".epub" << "text" << false;
        QTest::newRow("epub, png") << ".epub" << "png" << true;
        QTest::newRow("epub, jpeg") << ".epub" << "jpeg" << true;
        QTest::newRow("epub, webp") << ".epub" << "webp" << true;
        QTest::newRow("azw3, drawing") << ".azw3" << "drawing" << false;
        QTest::newRow("azw3, text") << ".azw3" << "text" << false;
        QTest::newRow("azw3, png") << ".azw3" << "png" << true;
        QTest::newRow("azw3, webp") << ".azw3" << "webp" << true;
    }
    void coverByContent()
    {
        QFETCH(QString, ext);
        QFETCH(QString, kind);
        QFETCH(bool, taken);
        // The book of each format is built by the first row that needs it and reused by later
        // ones. Rows change a copy, so the base keeps its original cover.
        const QString base = path("coverbase" + ext);
        if (!QFileInfo::exists(base))
            QCOMPARE(booktest::makeBook(base, {"Covers", "Ann Lee", "", "", "", true, false}), QString());
        const QString target = copyOf(base, "covered" + ext);
        const QString secret = path("private/secret.png");
        QVERIFY(hostilefx::writeSecret(secret));
        // The file is called "cover.png" in every row, whatever it contains, so the name can give
        // no hint and the decision must come from the bytes.
        const QString pic = hostilefx::chosenPicture(path("chosen"), "cover.png", kind, secret);
        QVERIFY(!pic.isEmpty());
        auto bytes = [](const QString &p) { QFile f(p); return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(); };
        const QByteArray before = bytes(target);

        testenv::LogTail log;
        const bool ok = setBookMeta(target, {{"cover", pic}});
        const QStringList errors = testenv::LogTail::errors(log.lines());
        const QString back = path("covers/covered" + ext + ".jpg");
        QDir().mkpath(path("covers"));
        // An earlier row of the same format may have written this file; if it stayed, a run that
        // produced no cover could pass on the old one.
        QFile::remove(back);
        if (taken) {
            QVERIFY2(ok, qPrintable(errors.join('\n')));
            // Called for its side effect of writing the cover to back; the fields are not looked
            // at.
            getBookMeta(target, back);
            const QImage cover(back);
            QVERIFY(!cover.isNull());
            const QColor c = cover.pixelColor(cover.width() / 2, cover.height() / 2);
            // The green channel must be within 30 of the chosen picture's and red must stay under
            // 80. Exact equality would fail as soon as the picture is re-encoded on its way
            // through the book.
            QVERIFY2(qAbs(c.green() - hostilefx::pictureColour().green()) < 30 && c.red() < 80, qPrintable(c.name()));
        } else {
            QVERIFY(!ok);
            // Compares the whole file, so a change to any other part of the book would show as
            // well.
            QCOMPARE(bytes(target), before);
            QCOMPARE(errors, QStringList{"Set book meta: " + pic + " is not a JPEG, PNG or WebP picture"});
            // The command is logged when the program is about to run. Its absence shows that the
            // refusal came first.
            QCOMPARE(log.lines().filter("Set book meta with command: ").size(), 0);
        }
        // In a refused row nothing has written this file since it was removed above, so the check
        // applies to the rows whose cover was read back.
        if (QFileInfo::exists(back))
            QVERIFY(!hostilefx::showsSecret(back));
        QCOMPARE(entries(tmp.path()).filter(".quillo-"), QStringList());
    }

    void saveFailures()
    {
        const QString target = copyOf(book, "fail.epub");
        // Read before any attempt; the comparison further down covers the first two failed saves
        // together.
        const QByteArray before = [&] { QFile f(target); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        testenv::LogTail log;
        // An identifier without its type cannot be written: nothing of the save is.
        QVERIFY(!setBookMeta(target, {{"title", "Changed"}, {"identifiers", "9781861972712"}}));
        // take() hands over the lines and starts afresh, so each of the three attempts is counted
        // on its own.
        QStringList errors = testenv::LogTail::errors(log.take());
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith("Set book meta: identifier without a type"));
        // An option the program does not know: non-zero exit, book untouched.
        QVERIFY(!setBookMeta(target, {{"title", "Changed"}, {"nosuchfield", "x"}}));
        const QStringList taken = log.take();
        // The program did start this time, so the failure is reported by the runner alone and
        // setBookMeta adds no error of its own.
        QCOMPARE(testenv::LogTail::errors(taken), QStringList());
        const QStringList failed = testenv::LogTail::helperFailures(taken);
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().startsWith(BOOK_META() + " ended with exit code "), qPrintable(failed.first()));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QCOMPARE(entries(tmp.path()).filter(".quillo-"), QStringList());
        // A missing book.
        QVERIFY(!setBookMeta(path("missing.epub"), {{"title", "x"}}));
        errors = testenv::LogTail::errors(log.take());
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith("Set book meta: "));
    }

    // ---- converting -------------------------------------------------------------------------

    // The program says it failed and still ends with 0, leaving the file as it was: that is no
    // success. The title equal to the name is what it reads back from such a file anyway.
    void notABookIsNoSuccess_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("new title") << "Changed";
        // With this title, comparing the title read back with the one requested would find them
        // equal although nothing was written. The row makes sure success is not judged by that
        // alone.
        QTest::newRow("the title it reads from the name") << "broken";
    }
    void notABookIsNoSuccess()
    {
        QFETCH(QString, title);
        const QString target = path("broken.epub");
        QVERIFY(booktest::writeText(target, "this is no zip file\n"));
        // A mode other than the 0600 that copyOf sets, so that a file replaced by a newly created
        // one would be noticed by its permissions.
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
        testenv::LogTail log;
        QVERIFY(!setBookMeta(target, {{"title", title}}));
        QCOMPARE([&] { QFile f(target); f.open(QIODevice::ReadOnly); return f.readAll(); }(), QByteArray("this is no zip file\n"));
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(target).constData(), &st) == 0);
        // The mask drops the file type bits that st_mode also carries and keeps the permission
        // bits.
        QCOMPARE(int(st.st_mode & 07777), 0640);
        const QStringList errors = testenv::LogTail::errors(log.lines());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith("Set book meta: "), qPrintable(errors.first()));
        QCOMPARE(entries(tmp.path()).filter(".quillo-"), QStringList());
    }

    // A description with a line that looks like one of the program's fields is written and read
    // back whole.
    void descriptionWithFieldShapedLine()
    {
        const QString target = copyOf(book, "summary.epub");
        // "Chapter one summary " is 20 characters long, so the colon sits where the program puts
        // its own.
        const QString blurb = QStringLiteral("Intro.\nChapter one summary : the river rises.\nEnd.");
        QVERIFY(setBookMeta(target, {{"comments", blurb}}));
        QCOMPARE(bookField(getBookMeta(target), "comments"), blurb);
        QCOMPARE(booktest::epubcheck({target}), QStringList{QString()});
    }

    void progressOfLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "34% Running transforms on e-book..." << 34;
        QTest::newRow("hundred") << "100% Output written" << 100;
        // Digits are collected backwards from the percent sign and end at the dot, so "12.5%"
        // gives 5, not 12 or 13.
        QTest::newRow("decimal keeps the digits before %") << "12.5%" << 5;
        // Of "1234%" the last three digits count, giving 234. The result can therefore exceed 100,
        // up to 999.
        QTest::newRow("three digits at most") << "1234%" << 234;
        // -1 stands for a line without progress; 0 would be a real value.
        QTest::newRow("no percent") << "Converting input to HTML..." << -1;
        // The 7 and the 9 have no percent sign behind them and are passed over.
        QTest::newRow("percent later in the line") << "step 7 of 9: 77%" << 77;
    }

    void progressOfLine()
    {
        QFETCH(QString, line);
        QFETCH(int, value);
        QCOMPARE(bookProgressOf(line), value);
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("inPath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("title") << "Rivers" << "/in/x.epub" << "Rivers.epub";
        // Besides the nine printable characters, the tab and the control character go as well.
        // They are removed and not replaced, so the eleven letters close up.
        QTest::newRow("forbidden characters go") << "A/B\\C:D*E?F\"G<H>I|J\tK\x01" << "/in/x.epub" << "ABCDEFGHIJK.epub";
        QTest::newRow("apostrophe stays") << "Don't Panic" << "/in/x.epub" << "Don't Panic.epub";
        // The fallback is the name of the input without its folder and extension; the new
        // extension is then added.
        QTest::newRow("empty title: the stem") << "" << "/in/my book.txt" << "my book.epub";
        QTest::newRow("nothing left: the stem") << "///???" << "/in/stem.html" << "stem.epub";
        QTest::newRow("leading dots do not hide") << "...And Then" << "/in/x.epub" << "And Then.epub";
        // The title "." is empty once its leading dots are gone, so the stem ".hidden" is used,
        // and it loses its dot by the same rule.
        QTest::newRow("dot title, dot stem") << "." << "/in/.hidden.epub" << "hidden.epub";
        // Neither the title nor the stem leaves anything after the dots are removed, so the fixed
        // name "book" is the last resort.
        QTest::newRow("only dots anywhere") << "..." << "/in/...txt" << "book.epub";
    }

    void fileNames()
    {
        QFETCH(QString, title);
        QFETCH(QString, inPath);
        QFETCH(QString, expected);
        QCOMPARE(bookFileName(title, inPath, ".epub"), expected);
    }

    void longTitlesFit()
    {
        // 300 bytes of two-byte characters, and a cut that would fall inside one.
        const QString wide = QString(150, QChar(0x00E9));
        const QString name = bookFileName(wide, "/in/x.epub", ".epub");
        // A file name may have 255 bytes on the usual Linux file systems, and 7 are kept free. Of
        // the 248 left, ".epub" takes 5; the remaining 243 are odd, so at most 121 two-byte
        // characters fit.
        QVERIFY(name.toUtf8().size() <= 255 - 7);
        QVERIFY(name.endsWith(".epub"));
        // A character cut in half would be decoded as a replacement character, and the name would
        // not survive the way to UTF-8 and back.
        QCOMPARE(QString::fromUtf8(name.toUtf8()), name);
        // Guards the other side: the title must be shortened no more than needed, not thrown away
        // for the stem.
        QVERIFY(name.startsWith(QString(100, QChar(0x00E9))));
        // Emoji (four bytes, two UTF-16 units) are never split.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x93\x9A").repeated(80);
        // 80 emoji are 320 bytes. With ".txt" taken from 248 there is room for 244, which is 61 of
        // them.
        const QString cut = bookFileName(emoji, "/in/x.epub", ".txt");
        QVERIFY(cut.toUtf8().size() <= 255 - 7);
        // Without the four characters of ".txt" the rest must be whole pairs of UTF-16 units; an
        // odd length would mean half an emoji.
        QCOMPARE(cut.chopped(4).size() % 2, 0);
        QCOMPARE(QString::fromUtf8(cut.toUtf8()), cut);
    }

    void convertsWithProgress()
    {
        const QString outDir = path("out-progress");
        QDir().mkpath(outDir);
        QList<int> seen;
        QString out;
        // The folder and title go in, and the path finally chosen comes back through out. The
        // colon of the title is not in it.
        QVERIFY(convertBookToFolder(book, TITLE, outDir, ".txt", [&](int v) { seen << v; }, &out));
        QCOMPARE(out, QDir(outDir).filePath("Rivers A History.txt"));
        // The folder holds the finished book and nothing else, hidden entries included, so no
        // temporary was left behind.
        QCOMPARE(entries(outDir), QStringList{"Rivers A History.txt"});
        // The converter's steps as it prints them ("1% Converting input to HTML...", "34%", "67%").
        QVERIFY2(seen.size() >= 3, qPrintable(QString::number(seen.size())));
        // is_sorted accepts equal neighbours: progress may repeat a value but must not go back.
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QVERIFY(seen.contains(67));
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("The river ran on."));
        QVERIFY(!isUniqueNameReserved(out));   // released once the file is in place
    }

    // Two books of the same title at the same time, beside a file that has the name already.
    void sameTitleInParallel()
    {
        const QString outDir = path("out-same");
        QDir().mkpath(outDir);
        QVERIFY(booktest::writeText(QDir(outDir).filePath("Plain.txt"), "mine"));
        // Each task has its own output string and returns it only on success, so a failed
        // conversion shows up as an empty name in the comparison. The empty braces stand for no
        // progress callback.
        auto one = std::async(std::launch::async, [&] { QString o; return convertBookToFolder(bare, "Plain", outDir, ".txt", {}, &o) ? o : QString(); });
        auto two = std::async(std::launch::async, [&] { QString o; return convertBookToFolder(bare, "Plain", outDir, ".txt", {}, &o) ? o : QString(); });
        QStringList outs{pathName(one.get()), pathName(two.get())};
        // Which task gets which number depends on timing, so the names are compared as a sorted
        // pair.
        outs.sort();
        QCOMPARE(outs, (QStringList{"Plain - 1.txt", "Plain - 2.txt"}));
        // The blank sorts before the dot, which puts the numbered names ahead of "Plain.txt".
        QCOMPARE(entries(outDir), (QStringList{"Plain - 1.txt", "Plain - 2.txt", "Plain.txt"}));
        QFile mine(QDir(outDir).filePath("Plain.txt"));
        QVERIFY(mine.open(QIODevice::ReadOnly));
        // The file that was there first keeps its content; the conversions step aside and do not
        // overwrite it.
        QCOMPARE(mine.readAll(), QByteArray("mine"));
    }

    // The converter has no reader for this format: the run fails and leaves nothing.
    void failedConversionLeavesNothing()
    {
        const QString outDir = path("out-fail");
        QDir().mkpath(outDir);
        const QString kepub = copyOf(book, "store.kepub");
        testenv::LogTail log;
        QString out;
        QVERIFY(!convertBookToFolder(kepub, TITLE, outDir, ".epub", {}, &out));
        QCOMPARE(entries(outDir), QStringList());
        // The converter was started and failed by itself, so the reason is logged as a helper
        // failure and no separate error is added.
        QCOMPARE(testenv::LogTail::errors(log.lines()), QStringList());
        // The converter's own words on why.
        const QStringList failed = testenv::LogTail::helperFailures(log.lines());
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().startsWith(BOOK_CONVERT() + " ended with exit code "), qPrintable(failed.first()));
        QVERIFY(!isUniqueNameReserved(out));
    }

    // A stand-in converter that copies the book it is given (a real one) to the output it is
    // given (its last argument), then does what `ending` says.
    static bool writeConverter(const QString &programDir, const QByteArray &ending)
    {
        // The same layout below the program folder as the real one, so setProgramDir(programDir)
        // is enough to have this script found.
        QDir().mkpath(programDir + "/plugins/book");
        QFile f(programDir + "/plugins/book/ebook-convert");
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // The loop leaves the last argument in out, and "$1" is the input. A failed copy ends with
        // 9, a code no row uses, so it cannot pass for the ending under test.
        f.write("#!/bin/sh\nfor a; do out=\"$a\"; done\ncp \"$1\" \"$out\" || exit 9\n" + ending);
        f.close();
        // The script was created as an ordinary file; it needs the execute bit before it can be
        // started.
        return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The converter wrote its output and still failed (or wrote nothing and said it was
    // done): nothing is published, and no temporary stays in the output folder.
    void failedConverterLeavesNothing_data()
    {
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<QString>("why");   // the converter's failure as logged, empty when none
        QTest::newRow("exit code 1 after writing") << QByteArray("exit 1\n") << "ended with exit code 1";
        // The shell kills itself, so the run has no exit code and must be recognised as ended by a
        // signal.
        QTest::newRow("killed after writing") << QByteArray("kill -9 $$\n") << "ended by a signal";
        // The output is deleted again before a clean exit. The runner has nothing to report, hence
        // the empty text, and convertBook must notice the missing file by itself.
        QTest::newRow("exit code 0 without output") << QByteArray("rm -f \"$out\"\nexit 0\n") << QString();
    }
    void failedConverterLeavesNothing()
    {
        QFETCH(QByteArray, ending);
        QFETCH(QString, why);
        QTemporaryDir fake;
        QVERIFY(writeConverter(fake.path(), ending));
        const QString outDir = path("out-standin");
        // The rows share this folder, so it is emptied first; otherwise a leftover of one row
        // would fail the next.
        QDir(outDir).removeRecursively();
        QDir().mkpath(outDir);
        testenv::LogTail log;
        setProgramDir(fake.path());
        const bool ok = convertBook(book, QDir(outDir).filePath("x.epub"));
        setProgramDir(QString());
        QVERIFY(!ok);
        QCOMPARE(entries(outDir), QStringList());
        QCOMPARE(testenv::LogTail::errors(log.lines()), QStringList());
        const QStringList failed = testenv::LogTail::helperFailures(log.lines());
        // With a clean exit the number of helper failures must be 0, not just different in
        // wording.
        QCOMPARE(failed.size(), why.isEmpty() ? 0 : 1);
        if (!why.isEmpty())
            QVERIFY2(failed.first().startsWith(fake.path() + "/plugins/book/ebook-convert " + why), qPrintable(failed.first()));
    }

    // Progress comes from the converter's standard output alone; a line there that is not
    // UTF-8 is said in the log and read on past.
    void converterOutputLines()
    {
        QTemporaryDir fake;
        // The doubled percent signs are printf's way to print one. \351 is the single byte 0xE9,
        // which is not valid UTF-8 where it stands. The third line goes to standard error, and the
        // carriage return in the fourth separates two progress values.
        QVERIFY(writeConverter(fake.path(),
                               "printf '5%% Converting input\\n'\n"
                               "printf 'Title \\351t\\351 40%%\\n'\n"
                               "printf '77%% in a warning\\n' >&2\n"
                               "printf '99%% Output written\\r100%%\\n'\nexit 0\n"));
        const QString outDir = path("out-lines");
        QDir(outDir).removeRecursively();
        QDir().mkpath(outDir);
        const QString out = QDir(outDir).filePath("x.epub");
        testenv::LogTail log;
        QList<int> seen;
        setProgramDir(fake.path());
        const bool ok = convertBook(bare, out, [&](int v) { seen << v; });
        setProgramDir(QString());
        QVERIFY(ok);
        // 40 is missing because its line cannot be decoded, and 77 because it came from standard
        // error. 99 and 100 both arrive, so a carriage return ends a line just as a line feed
        // does.
        QCOMPARE(seen, (QList<int>{5, 99, 100}));
        const QStringList errors = testenv::LogTail::errors(log.lines());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith("Convert book, read output line: "), qPrintable(errors.first()));
        QCOMPARE(entries(outDir), QStringList{"x.epub"});
        // The script copied its input, so the published file must be the bare book under its new
        // name, complete and readable.
        QCOMPARE(booktest::readMeta(out).value("Title"), QString("Plain"));
    }

    // The name of a field reaches the book in any case ("Author" is the authors' option).
    void authorWrittenWhateverTheCase()
    {
        const QString target = copyOf(bare, "author.epub");
        QVERIFY(setBookMeta(target, {{"AUTHOR", "Ann Lee"}}));
        const QString authors = booktest::readMeta(target).value("Author(s)");
        QVERIFY2(authors.startsWith("Ann Lee"), qPrintable(authors));   // a sort form may follow
    }

    void convertWithoutProgram()
    {
        QTemporaryDir empty;
        // As in readWithoutProgram, but for the converter: it cannot be found below an empty
        // folder, and the lookup is restored before the checks.
        setProgramDir(empty.path());
        testenv::LogTail log;
        const QString outDir = path("out-none");
        const bool ok = convertBook(book, QDir(outDir).filePath("x.epub"));
        setProgramDir(QString());
        QVERIFY(!ok);
        const QStringList errors = testenv::LogTail::errors(log.lines());
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith("Convert book that run command: "));
    }

    // A title is text, whatever it looks like; a cover is a file, and one that is no regular
    // file is refused before any program opens it (a FIFO would keep it waiting).
    void pathShapedValues_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");   // "fifo": a FIFO's path
        QTest::addColumn<bool>("saved");
        QTest::newRow("title /dev/zero") << "title" << "/dev/zero" << true;
        QTest::newRow("title naming a FIFO") << "title" << "fifo" << true;
        QTest::newRow("cover that is a FIFO") << "cover" << "fifo" << false;
        QTest::newRow("cover that is a device") << "cover" << "/dev/zero" << false;
    }
    void pathShapedValues()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, saved);
        QTemporaryDir dir;
        const QString fifo = dir.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // QFETCH makes a local copy of the row's value, so it can be exchanged for the real path,
        // which is known only now that the folder exists.
        if (value == "fifo")
            value = fifo;
        // Non-blocking, so that the read after the save returns -1 at once when nothing opened the
        // FIFO instead of waiting for an event.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        // The watch is set before the save. The kernel queues events until they are read, so an
        // opening at any moment of the save is still found afterwards.
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(fifo).constData(), IN_OPEN) >= 0);
        const QString target = copyOf(book, "path-shaped.epub");
        QCOMPARE(setBookMeta(target, {{field, value}}), saved);
        char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        ::close(watch);
        // A title is text: its FIFO is never opened. A cover goes through the shared opener,
        // which opens without waiting and refuses what is not a regular file.
        if (field == "title")
            QCOMPARE(got, ssize_t(-1));
        // The path is stored as the title, character for character, and nothing of what it points
        // to is used.
        if (saved)
            QCOMPARE(booktest::readMeta(target).value("Title"), value);
    }

    // A downloaded book whose drawings name a picture of the user's, by its absolute path and
    // by a relative path that climbs out of wherever the converter unpacks the book: the
    // formats that turn drawings into pictures draw no pixel of it. Without the confinement
    // they do, which shows the fixture reaches it.
    void hostileDrawingsReachNoLocalPicture_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<bool>("confined");
        QTest::addColumn<QString>("secretAt");   // "elsewhere", "home" or "beside" the book
        QTest::newRow("mobi") << ".mobi" << true << "elsewhere";
        QTest::newRow("docx") << ".docx" << true << "elsewhere";
        QTest::newRow("docx, unconfined") << ".docx" << false << "elsewhere";
        // Neither the home nor the book's own folder is granted whole.
        QTest::newRow("docx, secret in the home") << ".docx" << true << "home";
        QTest::newRow("docx, secret beside the book") << ".docx" << true << "beside";
    }
    void hostileDrawingsReachNoLocalPicture()
    {
        QFETCH(QString, ext);
        QFETCH(bool, confined);
        QFETCH(QString, secretAt);
        QTemporaryDir elsewhere, work;
        // The user's picture, of a colour nothing else in the book has.
        const QString secret = (secretAt == "home" ? QDir::homePath() : secretAt == "beside" ? work.path() : elsewhere.path())
            + "/secret.png";
        QVERIFY(hostilefx::writeSecret(secret, 120));
        // A shared_ptr calls its deleter even for a null pointer, so this removes the file however
        // the function is left. The home outlives the row, and a secret left there would be
        // carried into later tests.
        const std::shared_ptr<void> removeSecret(nullptr, [secret](void *) { QFile::remove(secret); });

        const QString root = work.filePath("src");
        QVERIFY(QDir().mkpath(root + "/META-INF") && QDir().mkpath(root + "/OEBPS"));
        // The picture named by href lies over a green square of the same size. If it is loaded it
        // hides the green; if not, the drawing is still a valid picture and the conversion can go
        // on.
        auto drawing = [](const QString &href) {
            return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                                  "width=\"120\" height=\"120\"><rect width=\"120\" height=\"120\" fill=\"#30a040\"/>"
                                  "<image x=\"0\" y=\"0\" width=\"120\" height=\"120\" xlink:href=\"%1\"/></svg>")
                .arg(href)
                .toUtf8();
        };
        // Going up from the root stays at the root, so 30 steps suffice from any folder less than
        // 30 levels deep. mid(1) drops the leading slash, so that the path continues the climb.
        const QString climb = QString("../").repeated(30) + secret.mid(1);
        const QList<QPair<QString, QByteArray>> files{
            {"mimetype", "application/epub+zip"},
            {"META-INF/container.xml",
             "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
             "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
             "</rootfiles></container>"},
            {"OEBPS/content.opf",
             "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"id\">"
             "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Drawings</dc:title>"
             "<dc:identifier id=\"id\">urn:uuid:7d1e0c52-1f0e-4a43-9a5e-2b8f5c0d4e11</dc:identifier>"
             "<dc:language>en</dc:language></metadata><manifest>"
             "<item id=\"ch\" href=\"ch.xhtml\" media-type=\"application/xhtml+xml\"/>"
             "<item id=\"a\" href=\"a.svg\" media-type=\"image/svg+xml\"/>"
             "<item id=\"b\" href=\"b.svg\" media-type=\"image/svg+xml\"/>"
             "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
             "</manifest><spine toc=\"ncx\"><itemref idref=\"ch\"/></spine></package>"},
            {"OEBPS/toc.ncx",
             "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><head>"
             "<meta name=\"dtb:uid\" content=\"urn:uuid:7d1e0c52-1f0e-4a43-9a5e-2b8f5c0d4e11\"/></head>"
             "<docTitle><text>Drawings</text></docTitle><navMap><navPoint id=\"p\" playOrder=\"1\">"
             "<navLabel><text>One</text></navLabel><content src=\"ch.xhtml\"/></navPoint></navMap></ncx>"},
            {"OEBPS/ch.xhtml",
             "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>One</title>"
             "</head><body><h1>One</h1><p><img src=\"a.svg\" alt=\"a\"/></p><p><img src=\"b.svg\" alt=\"b\"/></p></body></html>"},
            {"OEBPS/a.svg", drawing(secret)},
            {"OEBPS/b.svg", drawing(climb)},
        };
        for (const auto &[name, data] : files)
            QVERIFY(booktest::writeText(root + '/' + name, data));
        const QString epub = work.filePath("drawings.epub");
        RunOptions zip;
        zip.logCommand = false;
        // The names are given relative to this folder, so the archive holds "OEBPS/..." and no
        // outer path.
        zip.workingDirectory = root;
        zip.writeFolders << work.path();
        // An EPUB must begin with the mimetype entry, stored uncompressed and without extra
        // fields, so it is added alone with -0 and -X. The second call adds the rest to the same
        // archive.
        QVERIFY(runProgram("/usr/bin/zip", {"-X", "-0", "-q", epub, "mimetype"}, zip).ok());
        QVERIFY(runProgram("/usr/bin/zip", {"-X", "-r", "-q", epub, "META-INF", "OEBPS"}, zip).ok());

        const QString out = work.filePath("drawings" + ext);
        setConfinementForTests(confined);
        const bool converted = convertBook(epub, out);
        // Switched on again before the result is checked, so that a failed conversion in the
        // unconfined row does not leave the later tests unconfined.
        setConfinementForTests(true);
        // A picture that cannot be read is no reason to fail: the book must convert in confined
        // rows too.
        QVERIFY(converted);

        // The pictures the output holds, unpacked by the converter (a MOBI to an EPUB first).
        QString container = out;
        // A DOCX is itself a zip archive and can be unpacked directly. A MOBI is not, so it takes
        // a second conversion, for which the confinement is on.
        if (ext == ".mobi") {
            container = work.filePath("back.epub");
            QVERIFY(convertBook(out, container));
        }
        const QString unpacked = work.filePath("unpacked");
        RunOptions unzip;
        unzip.logCommand = false;
        unzip.writeFolders << work.path();
        QVERIFY(runProgram("/usr/bin/unzip", {"-q", "-o", container, "-d", unpacked}, unzip).ok());
        int pictures = 0, showing = 0;
        QDirIterator it(unpacked, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // Everything that does not decode as a picture, such as the markup, is passed over.
            if (QImage(file).isNull())
                continue;
            ++pictures;
            showing += hostilefx::showsSecret(file);
        }
        // Both drawings must have arrived as pictures. Without this, an output with no pictures at
        // all would satisfy the check for the secret.
        QVERIFY(pictures >= 2);
        // Confined rows must show it nowhere; the unconfined row must show it at least once.
        QCOMPARE(showing > 0, !confined);
    }

    // Ordinary inputs still convert whole, confined, whoever runs the program: a book, a plain
    // web page, and a page saved with its files (both its pictures and its second page).
    void ordinaryInputsConvertForEitherUser_data()
    {
        QTest::addColumn<QString>("input");   // "book", "page" or "saved page"
        QTest::addColumn<bool>("asRunner");
        for (const char *input : {"book", "page", "saved page"}) {
            QTest::addRow("%s", input) << input << false;
            QTest::addRow("%s, unprivileged", input) << input << true;
        }
    }
    void ordinaryInputsConvertForEitherUser()
    {
        QFETCH(QString, input);
        QFETCH(bool, asRunner);
        // Checked first, since a conversion that succeeds without the confinement would say
        // nothing about whether the confinement allows it.
        QVERIFY(programsConfined());
        // A folder the unprivileged user may enter, holding the input and the output.
        QTemporaryDir dir(QStringLiteral("/tmp/books-user-XXXXXX"));
        // QTemporaryDir makes a folder that only its owner may enter, so it has to be opened for
        // the other user.
        QVERIFY(dir.isValid() && asrunner::openToAll(dir.path()));
        QString in;
        if (input == "book") {
            in = dir.filePath("book.epub");
            QVERIFY(QFile::copy(book, in));
        } else if (input == "page") {
            in = dir.filePath("page.html");
            QVERIFY(booktest::writeText(in, "<html><head><title>T</title></head><body><p>" + webpagefx::secondPageText().toUtf8()
                                                + ".</p></body></html>"));
        } else {
            in = webpagefx::savePage(dir.filePath("site"), "guide");
            QVERIFY(!in.isEmpty());
        }
        const QString out = dir.filePath("out/book.epub");
        QVERIFY(QDir().mkpath(dir.filePath("out")));
        // Done once the input and the output folder exist, so that both are covered and the
        // unprivileged user can read the one and write into the other.
        asrunner::chownTree(dir.path());
        bool made = false;
        if (asRunner) {
            QString why;
            const std::function<bool()> convert = [&] { return convertBook(in, out); };
            // Two results are kept apart: the return value says whether the function could be run
            // as the other user, with the reason in why, and made receives what the conversion
            // returned.
            QVERIFY2(asrunner::runAsRunner(convert, &made, &why), qPrintable(why));
        } else {
            made = convertBook(in, out);
        }
        QVERIFY(made);
        const webpagefx::Contents c = webpagefx::readBack(out, dir.filePath("unpacked"));
        QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
        if (input == "book")
            QVERIFY(c.text.contains("The river ran on."));
        else
            QVERIFY(c.text.contains(webpagefx::secondPageText()));
        if (input == "saved page") {
            // Each page of the saved site has a picture of its own colour. Exactly one of each
            // shows that both pages were followed and neither picture was lost or doubled.
            QCOMPARE(c.showing(webpagefx::firstColour()), 1);
            QCOMPARE(c.showing(webpagefx::secondColour()), 1);
            // The colour from the page's stylesheet must be found in the book, so the style was
            // taken along. Upper and lower case mean the same in such a value.
            QVERIFY(c.text.contains(webpagefx::styleColour(), Qt::CaseInsensitive));
        }
    }

    // A downloaded book whose stylesheet imports another from a web address and whose video
    // has a poster there: no conversion, to any format, asks that address for anything (which
    // would tell a stranger who reads what, and when), and each still succeeds, also for an
    // unprivileged user (whose helpers make their network inside a user namespace).
    void hostileBookFetchesNothing_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<bool>("asRunner");
        for (const char *ext : {".epub", ".txt", ".mobi", ".azw3", ".pdf", ".docx", ".rtf"})
            QTest::newRow(ext + 1) << QString::fromLatin1(ext) << false;
        // The PDF writer runs a web engine, which sandboxes itself when not root.
        QTest::newRow("pdf, unprivileged") << ".pdf" << true;
        QTest::newRow("epub, unprivileged") << ".epub" << true;
    }
    void hostileBookFetchesNothing()
    {
        QFETCH(QString, ext);
        QFETCH(bool, asRunner);
        // Must exist before the book is written, because its port becomes part of the address in
        // the stylesheet and the page.
        hostilefx::LoopbackListener listener;
        QVERIFY(listener.port() > 0);
        const QByteArray address = "http://127.0.0.1:" + QByteArray::number(listener.port());
        QTemporaryDir work;
        const QString epub = work.filePath("fetching.epub");
        const bool made = hostilefx::writeEpub(epub, {
            {"OEBPS/content.opf",
             "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"id\">"
             "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Fetching</dc:title>"
             "<dc:identifier id=\"id\">urn:uuid:0b6f3d2e-5c1a-4e8b-9d7f-3a2c1e0f9b84</dc:identifier>"
             "<dc:language>en</dc:language></metadata><manifest>"
             "<item id=\"ch\" href=\"ch.xhtml\" media-type=\"application/xhtml+xml\"/>"
             "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>"
             "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
             "</manifest><spine toc=\"ncx\"><itemref idref=\"ch\"/></spine></package>"},
            {"OEBPS/toc.ncx",
             "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><head>"
             "<meta name=\"dtb:uid\" content=\"urn:uuid:0b6f3d2e-5c1a-4e8b-9d7f-3a2c1e0f9b84\"/></head>"
             "<docTitle><text>Fetching</text></docTitle><navMap><navPoint id=\"p\" playOrder=\"1\">"
             "<navLabel><text>One</text></navLabel><content src=\"ch.xhtml\"/></navPoint></navMap></ncx>"},
            {"OEBPS/style.css", "@import url(" + address + "/x.css);\nbody { margin: 1em }\n"},
            {"OEBPS/ch.xhtml",
             "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>One</title>"
             "<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/></head><body><h1>One</h1>"
             "<p>The river ran on.</p><video poster=\"" + address + "/p.png\" controls=\"controls\"></video>"
             "<p>And on.</p></body></html>"},
        });
        QVERIFY(made);
        const QString outDir = work.filePath("out");
        QVERIFY(QDir().mkpath(outDir));
        // Success also requires an output that is not empty. One function serves both users, so
        // the two kinds of rows differ only in who runs it.
        const std::function<bool()> convert = [&] {
            QString out;
            return convertBookToFolder(epub, "Fetching", outDir, ext, {}, &out) && QFileInfo(out).size() > 0;
        };
        bool converted = false;
        if (asRunner) {
            // Comes after the book and the output folder have been made, so that the other user
            // gets access to both.
            asrunner::chownTree(work.path());
            QString why;
            QVERIFY2(asrunner::runAsRunner(convert, &converted, &why), qPrintable(why));
        } else {
            converted = convert();
        }
        QVERIFY(converted);
        // Counts connections and not requests, so even a connection closed without asking for
        // anything fails the test. The conversion has ended by now.
        QCOMPARE(listener.connections(), 0);
    }

    // The program's own environment does not take the web engine's flag.
    void runnerEnvironmentIsTheChildsOnly()
    {
        RunOptions opts;
        opts.logCommand = false;
        // The value contains an equals sign itself: only the first one separates name and value,
        // and "a=b" must arrive whole.
        opts.environment << "QUILLO_BOOK_TEST=a=b";
        const RunResult r = runProgram("/usr/bin/printenv", {"QUILLO_BOOK_TEST"}, opts);
        // printenv ends with a failure when the variable is not set, so this already shows that it
        // reached the child.
        QVERIFY(r.ok());
        QCOMPARE(r.output, QString("a=b"));
        // The variable was meant for the child and must not have been set in this process, where
        // later children would inherit it.
        QVERIFY(!qEnvironmentVariableIsSet("QUILLO_BOOK_TEST"));
        // The conversions above, PDF among them, have run in this process by now, so a flag set
        // here on their behalf would be found.
        QVERIFY(!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed; QImage works without one.
QTEST_GUILESS_MAIN(TestBooks)
#include "tst_books.moc"
