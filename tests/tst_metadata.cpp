// Metadata read and written by the real metadata tool on pictures made here.

#include "fixtureruns.h"
#include "modules/core/functions.h"
#include "modules/helpers/runner.h"
#include "modules/media/metadata.h"
#include "testenv.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <latch>
#include <thread>
#include <vector>

using Pairs = QList<QPair<QString, QString>>;
// The alias is needed as well as the declaration: the comma inside the pair type would split the
// macro's argument in two.
Q_DECLARE_METATYPE(Pairs)

namespace {

// Turns the map into a list so that a comparison covers the order of the keys as well as their
// values.
Pairs pairsOf(const OrderedMap<QString> &m)
{
    Pairs out;
    for (const auto &[k, v] : m)
        out.append({k, v});
    return out;
}

// One tag as the tool prints it bare.
QString readTag(const QString &path, const QString &tag)
{
    // Given three times, -s leaves the bare value without the tag's name. Tags are asked for
    // without blanks here, "ImageDescription", while the writes below use "Image Description".
    const RunResult r = runProgram(EXIFTOOL(), {"-s", "-s", "-s", "-" + tag, path}, RunOptions{});
    return r.output.trimmed();
}

// Everything in a file's folder, hidden entries too: a copy of the original or a half-written
// file left beside it would show.
QStringList siblings(const QString &path)
{
    return QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Hashes the content, so a test can tell whether a file stayed the same byte for byte. Passing the
// file itself lets the hash read it in parts, without loading it whole.
QByteArray digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

} // namespace

// Checks the parsing of the metadata tool's lines, then reading through getUIMeta and writing
// through setMeta and setImgMeta. Most tests draw a small JPEG in the shared `tmp`, write to it,
// and read the tag back with a separate run of the tool. Failures are judged by the log and by the
// file's bytes. Since `tmp` is shared, tests that look for stray files compare the folder with a
// listing taken before the write.
class TestMetadata : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;

    // Draws a small picture and optionally tags it with the tool directly, not through the
    // functions under test. An empty path means that saving or tagging failed.
    QString makePhoto(const QString &name, const QStringList &tags = {})
    {
        QImage img(64, 48, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        // The painter is a temporary that ends with this statement, so it has let go of the image
        // before the save below.
        QPainter(&img).drawEllipse(8, 8, 30, 20);
        const QString path = tmp.filePath(name);
        if (!img.save(path, "JPEG"))
            return {};
        if (!tags.isEmpty()) {
            // Without this option the tool keeps a copy of the untagged file beside the picture,
            // and siblings() would list it.
            const RunResult r = runProgram(EXIFTOOL(), QStringList{"-overwrite_original"} + tags + QStringList{path},
                                              fixtures::writingBeside(path));
            if (!r.ok())
                return {};
        }
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        testenv::startLog(tmp.filePath("log"));
    }

    // The first colon ends the name and later ones belong to the value, so "2024:01:02 10:11:12"
    // and the port in the address stay whole.
    void lines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Pairs>("expected");
        QTest::newRow("date keeps colons") << "Create Date                     : 2024:01:02 10:11:12\n"
                                           << Pairs{{"Create Date", "2024:01:02 10:11:12"}};
        QTest::newRow("time") << "Time : 12:30" << Pairs{{"Time", "12:30"}};
        QTest::newRow("url") << "Source : https://example.org:8080/a" << Pairs{{"Source", "https://example.org:8080/a"}};
        QTest::newRow("no colon skipped") << "just words\nA : 1" << Pairs{{"A", "1"}};
        // A colon with nothing after it still makes a field, with an empty value; a line without
        // any colon makes none.
        QTest::newRow("ends in colon") << "Empty :" << Pairs{{"Empty", ""}};
        QTest::newRow("carriage returns") << "A : 1\r\nB : 2\r\n" << Pairs{{"A", "1"}, {"B", "2"}};
        // The later value wins but the key does not move: A becomes 3 and still stands before B.
        QTest::newRow("repeat keeps first place") << "A : 1\nB : 2\nA : 3" << Pairs{{"A", "3"}, {"B", "2"}};
        // Blanks are trimmed around the name and the value, while those inside them stay.
        QTest::newRow("blanks around") << "  File Name   :   a b.jpg  " << Pairs{{"File Name", "a b.jpg"}};
        QTest::newRow("empty") << "" << Pairs{};
    }
    void lines()
    {
        QFETCH(QString, text);
        QFETCH(Pairs, expected);
        QCOMPARE(pairsOf(parseMetaLines(text)), expected);
    }

    void readOnlyList()
    {
        // Pins the list's length and last entry, so adding or removing a tag has to be matched
        // here.
        QCOMPARE(IMG_READONLY_TAGS.size(), 88);
        QCOMPARE(IMG_READONLY_TAGS.last(), QString("File Permissions"));
    }

    void uiMeta()
    {
        const QString path = makePhoto("tagged.jpg", {"-Artist=Ann", "-DateTimeOriginal=2024:01:02 10:11:12",
                                                      "-ImageDescription=first"});
        QVERIFY(!path.isEmpty());
        const MetaMap m = getUIMeta(path);
        // The fields come first, and the last key holds a nested map with one editing record per
        // field. The record says whether the field may be written and whether it is shown.
        QCOMPARE(m.keys().last(), QString("editMeta"));
        const MetaMap edit = m.value("editMeta").value<MetaMap>();
        QStringList fieldKeys = m.keys();
        // Takes "editMeta" off, leaving the plain field names to compare with the keys of the
        // nested map.
        fieldKeys.removeLast();
        QCOMPARE(edit.keys(), fieldKeys);   // one record per field, same order
        auto rec = [&](const QString &k) { return edit.value(k).value<MetaValue>(); };
        QCOMPARE(m.value("Date/Time Original").toString(), QString("2024:01:02 10:11:12"));
        QCOMPARE(rec("Artist").value.toString(), QString("Ann"));
        QVERIFY(rec("Artist").writable);
        // A field name becomes a tag name by dropping its blanks, and ImageDescription is a tag
        // the tool can write.
        QVERIFY(rec("Image Description").writable);
        QVERIFY(!rec("File Name").writable);          // listed read-only
        QVERIFY(!rec("Date/Time Original").writable); // no such tag name without blanks
        // A hidden field still has its record, marked as not visible; it is not left out of the
        // map.
        QVERIFY(!rec("Directory").visible);
        QVERIFY(!rec("ExifTool Version Number").visible);
        // The two flags are independent: the file name is shown although it cannot be written.
        QVERIFY(rec("File Name").visible);
    }

    void writeAndReadBack()
    {
        const QString path = makePhoto("write.jpg");
        // Taken before the write, because photos from earlier tests are in the same folder.
        const QStringList folder = siblings(path);
        testenv::LogTail log;
        MetaWrites w;
        w.insert("Artist", "Ann Lee");
        // The value holds both an equals sign and a colon and must arrive whole, though the tool's
        // own assignments are written with an equals sign.
        w.insert("Image Description", "a=b: c");
        // Written without the slash that the tool's listing shows, so dropping the blanks gives
        // the real tag DateTimeOriginal. The name as listed, "Date/Time Original", is the one
        // uiMeta expects to be read-only.
        w.insert("Date Time Original", "2023:05:06 07:08:09");
        QVERIFY(setMeta(path, w));
        QCOMPARE(readTag(path, "Artist"), QString("Ann Lee"));
        QCOMPARE(readTag(path, "ImageDescription"), QString("a=b: c"));
        QCOMPARE(readTag(path, "DateTimeOriginal"), QString("2023:05:06 07:08:09"));
        QVERIFY(log.lines().contains("INFO - Set meta return code: 0"));
        // Edited in place: no copy of the original and no half-written file beside it.
        QCOMPARE(siblings(path), folder);
        // The same edits again succeed again.
        QVERIFY(setMeta(path, w));
        QCOMPARE(siblings(path), folder);
    }

    // Writes to one file from several threads at once are made one after the other: each
    // succeeds and none undoes another.
    void writesToOneFileAtOnce()
    {
        const QString path = makePhoto("shared.jpg");
        QVERIFY(!path.isEmpty());
        const QStringList folder = siblings(path);
        const QStringList tags{"Artist", "ImageDescription", "Copyright", "Software", "Make", "Model"};
        // A few rounds, each thread starting the moment all are ready, so the writes overlap.
        for (int round = 0; round < 3; ++round) {
            // Holds the threads until all six have arrived. A latch counts down once and cannot be
            // reset, so each round makes its own.
            std::latch ready(tags.size());
            std::vector<std::thread> threads;
            // Chars, not bools: std::vector<bool> packs its elements into shared bits, and threads
            // writing neighbouring ones would race.
            std::vector<char> ok(size_t(tags.size()), 0);
            // The index is captured by value because the loop moves on while the thread runs.
            // Everything else is captured by reference and outlives the threads, which are joined
            // below.
            for (int i = 0; i < tags.size(); ++i)
                threads.emplace_back([&, i] {
                    MetaWrites w;
                    w.insert(tags[i], QStringLiteral("value %1.%2").arg(round).arg(i));
                    ready.arrive_and_wait();
                    ok[size_t(i)] = setMeta(path, w);
                });
            // All threads are joined before the first check. A failing check returns from the
            // test, and destroying a thread that is still joinable ends the program.
            for (std::thread &t : threads)
                t.join();
            // Read after all writes are done: had one write started from an old copy of the file,
            // another thread's tag would still show its earlier value.
            for (int i = 0; i < tags.size(); ++i) {
                QVERIFY2(ok[size_t(i)], qPrintable(tags[i]));
                QCOMPARE(readTag(path, tags[i]), QStringLiteral("value %1.%2").arg(round).arg(i));
            }
        }
        QCOMPARE(siblings(path), folder);
        // Tags could read back well from a damaged picture, so a second program has to accept the
        // file too.
        QCOMPARE(runProgram("identify", {path}, RunOptions{}).exitCode, 0);
    }

    // A copy the tool left under its own temporary name (a killed run of an older version)
    // does not stand in the way: the tool never writes beside the file.
    void leftoverOfTheToolBlocksNothing()
    {
        const QString path = makePhoto("leftover.jpg");
        // The name the tool itself uses for its half-written copy; it refuses to write beside a
        // file when that name is taken.
        QFile left(path + "_exiftool_tmp");
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.write("half a picture");
        left.close();
        MetaWrites w;
        w.insert("Artist", "Still Written");
        QVERIFY(setMeta(path, w));
        QCOMPARE(readTag(path, "Artist"), QString("Still Written"));
        QFile::remove(path + "_exiftool_tmp");
    }

    void failures()
    {
        const QString path = makePhoto("fail.jpg");
        // The digest is compared at the end, after the refused assignment aimed at this same
        // photo.
        const QByteArray before = digest(path);
        testenv::LogTail log;
        MetaWrites w;
        w.insert("Artist", "x");
        // A missing file is refused before the tool runs.
        QVERIFY(!setMeta(tmp.filePath("missing.jpg"), w));
        // Compared as a whole list, so the refusal must log exactly this one error.
        QCOMPARE(testenv::LogTail::errors(log.take()),
                 QStringList{"Set meta: " + tmp.filePath("missing.jpg") + ": No such file or directory"});
        // A file the tool cannot write: its exit code is logged.
        const QString text = tmp.filePath("notes.jpg");
        // The name says JPEG but the content is text. setMeta does not compare the two, so this
        // file reaches the tool; setImgMeta would refuse it beforehand.
        QFile notes(text);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("not a picture\n");
        notes.close();
        QVERIFY(!setMeta(text, w));
        QVERIFY(log.take().contains("INFO - Set meta return code: 1"));
        QCOMPARE([&] { QFile f(text); f.open(QIODevice::ReadOnly); return f.readAll(); }(), QByteArray("not a picture\n"));
        // A description that would make the argument something else than an assignment.
        MetaWrites bad;
        // In the tool's arguments "<" copies one tag into another, so this would put the file's
        // name into Artist instead of the given value.
        bad.insert("Artist<FileName", "x");
        QVERIFY(!setMeta(path, bad));
        QVERIFY(testenv::LogTail::errors(log.take()).first().startsWith("Set meta: "));
        QCOMPARE(digest(path), before);
    }

    // A picture is edited only where its bytes are the format its name says; anything else is
    // refused before the tool runs, and the file stays byte for byte with nothing beside it.
    void imageEditMatchesTheName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        // Together with `written` this gives three outcomes: written, refused by the check with
        // this message, or let through and then refused by the tool, where the message is empty
        // and `written` is false.
        QTest::addColumn<QString>("refusal");   // after "Set meta: <path>"; empty: left to the tool
        QTest::addColumn<bool>("written");
        // Encodes in memory, so the bytes of one format can be saved under the name of another.
        // The size of 40 by 30 is what the written pictures are checked for later.
        auto encoded = [](const char *format) {
            QImage img(40, 30, QImage::Format_RGB32);
            img.fill(Qt::darkCyan);
            QByteArray bytes;
            QBuffer buf(&bytes);
            buf.open(QIODevice::WriteOnly);
            img.save(&buf, format);
            return bytes;
        };
        const QByteArray jpeg = encoded("JPEG");
        const QByteArray png = encoded("PNG");
        const QByteArray svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
                               "height=\"10\"><rect width=\"5\" height=\"5\"/></svg>\n";
        QTest::newRow("JPEG") << "photo.jpg" << jpeg << "" << true;
        QTest::newRow("JPEG, suffix in capitals") << "photo.JPEG" << jpeg << "" << true;
        QTest::newRow("PNG") << "picture.png" << png << "" << true;
        // The tool cannot write drawings: the check lets one through, the tool refuses it.
        QTest::newRow("drawing") << "drawing.svg" << svg << "" << false;
        QTest::newRow("empty drawing") << "empty.svg" << QByteArray() << ": the file is empty, where its name says SVG"
                                       << false;
        QTest::newRow("empty photo") << "empty.jpg" << QByteArray() << ": the file is empty, where its name says JPEG"
                                     << false;
        QTest::newRow("PNG named .jpg") << "shot.jpg" << png << ": the file's content is PNG, where its name says JPEG"
                                        << false;
        QTest::newRow("drawing named .png") << "drawing.png" << svg
                                            << ": the file's content is SVG, where its name says PNG" << false;
        QTest::newRow("text named .svg") << "notes.svg" << QByteArray("just words\n")
                                         << ": the file's content is no SVG picture" << false;
        // The bytes are a real JPEG, so it is the name alone that causes the refusal.
        QTest::newRow("no picture's name") << "photo.txt" << jpeg << ": its name gives no picture format" << false;
    }
    void imageEditMatchesTheName()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, refusal);
        QFETCH(bool, written);
        // Each row has a folder of its own, so after the call it must hold exactly the one file,
        // whatever the outcome.
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Makes sure the whole content was accepted. For the empty rows both sides are 0.
        QCOMPARE(f.write(content), content.size());
        f.close();
        testenv::LogTail log;
        MetaWrites w;
        w.insert("Artist", "Ann Lee");
        QCOMPARE(setImgMeta(path, w), written);
        QCOMPARE(siblings(path), QStringList{name});
        const QStringList lines = log.lines();
        // The written case ends inside this block; the checks after it are for files that must not
        // have changed.
        if (written) {
            QCOMPARE(readTag(path, "Artist"), QString("Ann Lee"));
            // Still a whole picture of its kind.
            const RunResult r = runProgram("identify", {"-format", "%m %wx%h", path}, RunOptions{});
            QVERIFY(r.ok());
            QCOMPARE(r.output.trimmed(), QString(name.endsWith(".png") ? "PNG 40x30" : "JPEG 40x30"));
            return;
        }
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), content);
        if (refusal.isEmpty()) {
            QVERIFY(lines.contains("INFO - Set meta return code: 1"));
        } else {
            QCOMPARE(testenv::LogTail::errors(lines), QStringList{"Set meta: " + path + refusal});
            // The return code is logged after a run of the tool, so the absence of that line shows
            // the refusal came first.
            QVERIFY(lines.filter("Set meta return code").isEmpty());
        }
    }

    // Whatever the moment the limit strikes, the file is either fully written or unchanged,
    // and the tool's half-written copy never stays behind.
    void killedWrite_data()
    {
        // The time in milliseconds that the write may take before it is stopped.
        QTest::addColumn<int>("limitMs");
        QTest::newRow("before the tool starts") << 1;
        QTest::newRow("300 ms") << 300;
        QTest::newRow("no limit reached") << META_WRITE_TIMEOUT_MS;
    }
    void killedWrite()
    {
        QFETCH(int, limitMs);
        // The limit is part of the name, so each row works on its own photo.
        const QString path = makePhoto(QStringLiteral("big-%1.jpg").arg(limitMs));
        {
            // A large trailer makes the tool copy for a while.
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            // One block is 1 << 20 bytes, or 1 MiB, and 24 of them are appended after the end of
            // the picture.
            const QByteArray block(1 << 20, '\x5a');
            for (int i = 0; i < 24; ++i)
                f.write(block);
        }
        // Taken after the trailer is added, since this is the state a stopped write has to leave
        // behind.
        const QByteArray before = digest(path);
        testenv::LogTail log;
        MetaWrites w;
        w.insert("Artist", "Killed Or Whole");
        const bool ok = setMeta(path, w, limitMs);
        QVERIFY(!QFileInfo::exists(path + "_exiftool_tmp"));
        // No hidden working entry with this prefix may remain either, whether the write finished
        // or was stopped.
        QCOMPARE(QDir(tmp.path()).entryList({".quillo-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        if (ok) {
            QCOMPARE(readTag(path, "Artist"), QString("Killed Or Whole"));
        } else {
            QVERIFY(testenv::LogTail::errors(log.lines()).first().startsWith("Set meta: "));
            const QByteArray after = digest(path);
            // The limit can strike after the new file is already in place, so a reported failure
            // may go with either the old bytes or the complete new tag.
            QVERIFY(after == before || readTag(path, "Artist") == "Killed Or Whole");
        }
        // The outer rows are exact: 1 ms must fail and leave the file alone, and the default limit
        // must be enough. At 300 ms both results are allowed, because the speed of the machine
        // decides.
        if (limitMs == 1) {
            QVERIFY(!ok);
            QCOMPARE(digest(path), before);
        }
        if (limitMs == META_WRITE_TIMEOUT_MS)
            QVERIFY(ok);
        // Each of these photos is over 24 MiB, so it is not kept until the folder goes.
        QFile::remove(path);
    }

    void missingTool()
    {
        // Made first, while the real programs can still be found.
        const QString path = makePhoto("nomissing.jpg");
        QTemporaryDir empty;
        setProgramDir(empty.path());
        testenv::LogTail log;
        const MetaMap m = getUIMeta(path);
        MetaWrites w;
        w.insert("Artist", "x");
        const bool wrote = setMeta(path, w);
        // Reset before any check, as a failing one returns and would leave the later tests without
        // their tools.
        setProgramDir(QString());
        // Without the tool the map still has its "editMeta" entry, holding an empty map, so a
        // caller can read it in the same way as after a success.
        QCOMPARE(m.keys(), QStringList{"editMeta"});
        QVERIFY(m.value("editMeta").value<MetaMap>().isEmpty());
        QVERIFY(!wrote);
        const QStringList errors = testenv::LogTail::errors(log.lines());
        // Two errors come from the read, which goes on to ask for the writable tags after the
        // file's own data has failed, and one from the write.
        QCOMPARE(errors.size(), 3);
        QVERIFY(errors[0].startsWith("Get file meta: "));
        QVERIFY(errors[1].startsWith("Get writable tags: "));
        QVERIFY(errors[2].startsWith("Set meta: "));
    }
};

// No GUI application is needed although pictures are drawn: painting shapes on a QImage works
// without one, while drawing text would not.
QTEST_GUILESS_MAIN(TestMetadata)
#include "tst_metadata.moc"
