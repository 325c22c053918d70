/*
 * Checks path, naming, hashing, output, number, time, range and layout helpers against fixed
 * expected results. The table tests come in pairs: a `_data` slot fills named rows, and Qt Test
 * runs the slot of the same base name once per row, reading the columns with QFETCH. File tests
 * work in a fresh QTemporaryDir, while platform tests put a FakePlatform in place for the length
 * of one slot. Failures that a helper reports through the log are checked by counting log text
 * before and after the call, so the log has to be set up before the first test.
 */
#include "modules/core/functions.h"
#include "widgets/framework/widgetHelpers.h"
#include "modules/core/log.h"
#include "modules/core/output.h"
#include "fakeplatform.h"
#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <limits>

#include <sys/stat.h>

namespace {
// QVERIFY returns from the function it stands in, so a failed open here is recorded as a test
// failure while the calling test runs on without the file.
void writeFile(const QString &path, const QByteArray &data)
{
    // Creates the parent folders first, which lets a caller ask for a nested entry such as
    // "a/b/c.txt" in one step. For a bare relative name the parent is the working directory.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Creates the listed entries in dir: "name" is a file, "name/" a folder.
void makeEntries(const QString &dir, const QStringList &entries)
{
    for (const QString &e : entries) {
        // The trailing slash alone decides the kind: "clip.mp4/" makes a folder despite its
        // extension, "clip" makes a file.
        if (e.endsWith('/'))
            QVERIFY(QDir().mkpath(dir + '/' + e));
        else
            writeFile(dir + '/' + e, "x");
    }
}
} // namespace

// The test object lives as long as the whole run, and so does its log folder, which holds the one
// log that the slots share. Entries pile up from slot to slot, so a test must compare counts
// relative to an earlier one and not expect the log to start empty.
class TestFunctions : public QObject {
    Q_OBJECT

    QTemporaryDir logDir;

    // Lines of the program log that hold the text; the log is set up once for this process.
    int logLines(const QString &text)
    {
        // Counts occurrences of the text, so a line holding it twice adds two. An unreadable log
        // gives -1, which keeps it apart from a log without matches.
        QFile f(logFilePath());
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        return int(QString::fromUtf8(f.readAll()).count(text));
    }

private Q_SLOTS:
    // Qt Test calls a slot of this name once before the other tests, which is what makes the log
    // available to them.
    void initTestCase() { initLog(logDir.path()); }

    // ---- Environment ----

    void environmentFromPlatform()
    {
        // Declared before the scope object on purpose: locals are destroyed in reverse order, so
        // the fake still exists while the scope ends.
        FakePlatform fake;
        testenv::PlatformScope usePlatform(&fake);
        fake.setEnv("USERPROFILE", "/home/someone");
        fake.setEnv("LOCALAPPDATA", "/home/someone/.local/share");
        QCOMPARE(USERPATH(), QString("/home/someone"));
        QCOMPARE(PROFILEPATH(), QString("/home/someone/.local/share"));
        // Without USERPROFILE the path is joined from HOMEDRIVE and HOMEPATH: "C:" and "\Users\me"
        // give "C:\Users\me".
        fake.unsetEnv("USERPROFILE");
        fake.setEnv("HOMEDRIVE", "C:");
        fake.setEnv("HOMEPATH", "\\Users\\me");
        QCOMPARE(USERPATH(), QString("C:\\Users\\me"));
        // Half of the pair is not enough. HOMEDRIVE is still set here, yet the result falls back
        // to "~" and not to a bare "C:".
        fake.unsetEnv("HOMEPATH");
        QCOMPARE(USERPATH(), QString("~"));

        QVERIFY(!WIN11());
        fake.setWindows11(true);
        QVERIFY(WIN11());
        QVERIFY(WIN && !MAC && PLAT == 1);
    }

    void docPathReadsTheRegistry()
    {
        FakePlatform fake;
        testenv::PlatformScope usePlatform(&fake);
        // Earlier slots may have logged the same message, so only the difference from this count
        // says anything about the calls below.
        const int before = logLines("ERR: get doc path from registey: ");
        // With no registry value present the result is empty and exactly one error is logged; the
        // later successful read must leave the count where it is.
        QCOMPARE(doc_path(), QString());
        QCOMPARE(logLines("ERR: get doc path from registey: "), before + 1);
        fake.regCreateKey(RegPaths::shellFolders);
        fake.regSetValue(RegPaths::shellFolders, "Personal", RegValue::string("/home/me/Documents"));
        QCOMPARE(doc_path(), QString("/home/me/Documents"));
        QCOMPARE(logLines("ERR: get doc path from registey: "), before + 1);
    }

    void programPathsBesideTheExecutable()
    {
        QCOMPARE(programDir(), QCoreApplication::applicationDirPath());
        QCOMPARE(FFMPEG(), programDir() + "/plugins/ffmpeg/ffmpeg");
        QCOMPARE(BOOK_CONVERT(), programDir() + "/plugins/book/ebook-convert");
        QCOMPARE(MAGICK(), programDir() + "/plugins/magick");
        QCOMPARE(QPDF_PATH(), QPDF());
        // The working directory plays no part.
        QTemporaryDir other;
        // The working directory belongs to the whole process, so it is saved here and put back for
        // the tests that follow.
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(other.path());
        QCOMPARE(PDFINFO(), QCoreApplication::applicationDirPath() + "/plugins/poppler/pdfinfo");
        QDir::setCurrent(cwd);
        // An explicitly set folder takes the place of the executable's folder as the base of the
        // plugin paths. The expected value goes through QFileInfo so that both sides are absolute.
        setProgramDir(other.path());
        QCOMPARE(EXIFTOOL(), QFileInfo(other.path()).absoluteFilePath() + "/plugins/exiftool/exiftool");
        setProgramDir(QString());
        QCOMPARE(IMG_COMMON_EXTS, QStringList({".jpg", ".jpeg", ".png", ".webp"}));
        QCOMPARE(tr(""), QString());
        QCOMPARE(tr("Select file(s)"), QString("Select file(s)"));
    }

    void fontMeasure()
    {
        QPushButton empty;
        // A button without text measures zero wide but keeps the height of a font line, so callers
        // can rely on the height even for an empty caption.
        const QSize s = FONTMCS(&empty);
        QCOMPARE(s.width(), 0);
        QCOMPARE(s.height(), QFontMetrics(empty.font()).height());
        QPushButton text("Start");
        QCOMPARE(FONTMCS(&text).width(), QFontMetrics(text.font()).horizontalAdvance("Start"));
    }

    // ---- Names ----

    void stemAndSuffix_data()
    {
        // In these rows stem plus suffix gives back the name exactly. The split is at the last
        // dot, so "archive.tar.gz" becomes "archive.tar" and ".gz"; a dot that opens or closes the
        // name starts no suffix.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stem");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("plain") << "/out/photo.png" << "photo.png" << "photo" << ".png";
        QTest::newRow("two dots") << "archive.tar.gz" << "archive.tar.gz" << "archive.tar" << ".gz";
        QTest::newRow("leading dot") << "/x/.config" << ".config" << ".config" << "";
        QTest::newRow("trailing dot") << "name." << "name." << "name." << "";
        QTest::newRow("none") << "README" << "README" << "README" << "";
        // Only the last path component is searched for a dot. Splitting the full path would cut
        // "my.folder/notes" inside the folder name.
        QTest::newRow("dotted folder") << "/out/my.folder/notes" << "notes" << "notes" << "";
        QTest::newRow("upper case") << "clip.MP4" << "clip.MP4" << "clip" << ".MP4";
        // The trailing slash is dropped before the name is taken; otherwise the last component
        // would be empty.
        QTest::newRow("trailing slash") << "/out/b.c/" << "b.c" << "b" << ".c";
        QTest::newRow("only dots") << ".." << ".." << ".." << "";
    }
    void stemAndSuffix()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, stem);
        QFETCH(QString, suffix);
        QCOMPARE(pathName(path), name);
        QCOMPARE(pathStem(path), stem);
        QCOMPARE(pathSuffix(path), suffix);
    }

    void normalise_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // Cleaning is done on the text and keeps the form of the path: "./a/b" stays relative as
        // "a/b" and is not made absolute. The root and "." rows guard the two inputs that
        // stripping slashes or dots could reduce to nothing.
        QTest::newRow("doubled") << "/out//sub/./photo.png" << "/out/sub/photo.png";
        QTest::newRow("trailing") << "/out/clip/" << "/out/clip";
        QTest::newRow("relative") << "./a/b" << "a/b";
        QTest::newRow("root") << "/" << "/";
        QTest::newRow("dot") << "." << ".";
    }
    void normalise()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(normPath(in), out);
    }

    // One table for both kinds of name; the folder rows set `folder`.
    void uniqueNames_data()
    {
        // Entries in `present` are created on disk first, then `wanted` is requested and
        // `expected` must come back. A file's counter goes before its suffix, a folder's at the
        // very end, since a folder name is not split.
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file: free") << false << "photo.png" << QStringList() << "photo.png";
        QTest::newRow("file: taken") << false << "photo.png" << QStringList{"photo.png"} << "photo - 1.png";
        QTest::newRow("file: three taken") << false << "photo.png" << QStringList{"photo.png", "photo - 1.png", "photo - 2.png"} << "photo - 3.png";
        // The counter starts at 1 and takes the first free number, not one past the highest: with
        // "photo - 2.png" present, "photo - 1.png" is still handed out.
        QTest::newRow("file: gap filled") << false << "photo.png" << QStringList{"photo.png", "photo - 2.png"} << "photo - 1.png";
        QTest::newRow("file: two dots") << false << "archive.tar.gz" << QStringList{"archive.tar.gz"} << "archive.tar - 1.gz";
        QTest::newRow("file: hidden") << false << ".config" << QStringList{".config"} << ".config - 1";
        QTest::newRow("file: no extension") << false << "README" << QStringList{"README"} << "README - 1";
        // An existing " - 1" is treated as plain text of the stem, so the result gets a second
        // counter instead of becoming "name - 2.txt".
        QTest::newRow("file: counter not read back") << false << "name - 1.txt" << QStringList{"name - 1.txt"} << "name - 1 - 1.txt";
        QTest::newRow("file: folder takes a file name") << false << "clip.mp4" << QStringList{"clip.mp4/"} << "clip - 1.mp4";
        // Names are compared with case, so "photo.PNG" does not take "Photo.png".
        QTest::newRow("file: case differs") << false << "Photo.png" << QStringList{"photo.PNG"} << "Photo.png";
        QTest::newRow("file: dotted folder") << false << "my.folder/notes" << QStringList{"my.folder/notes"} << "my.folder/notes - 1";
        // Not only the last component but the whole returned path is tidied: "sub//./photo.png"
        // comes back as "sub/photo.png".
        QTest::newRow("file: untidy wanted path") << false << "sub//./photo.png" << QStringList{"sub/"} << "sub/photo.png";
        QTest::newRow("folder: free") << true << "clip" << QStringList() << "clip";
        QTest::newRow("folder: taken") << true << "clip" << QStringList{"clip/"} << "clip - 1";
        QTest::newRow("folder: two taken") << true << "clip" << QStringList{"clip/", "clip - 1/"} << "clip - 2";
        // A file of that name takes the name too: a folder could not be made there.
        QTest::newRow("folder: file of that name") << true << "clip" << QStringList{"clip"} << "clip - 1";
        QTest::newRow("folder: no extension split") << true << "clip.old" << QStringList{"clip.old/"} << "clip.old - 1";
        QTest::newRow("folder: trailing slash") << true << "clip/" << QStringList{"clip/"} << "clip - 1";
    }
    void uniqueNames()
    {
        QFETCH(bool, folder);
        QFETCH(QString, wanted);
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        // Each row gets its own folder, so entries made for one row cannot take a name in another.
        // The scope below is destroyed before the folder and gives up the reservation made by the
        // row.
        QTemporaryDir dir;
        makeEntries(dir.path(), present);
        UniqueNameScope scope;
        const QString path = dir.path() + '/' + wanted;
        QCOMPARE(folder ? genUniquePath(path) : genUniqueFileName(path), dir.path() + '/' + expected);
    }

    void relativeWantedNameKeepsItsForm()
    {
        QTemporaryDir dir;
        const QString cwd = QDir::currentPath();
        // Needed because a relative name is resolved against the working directory: both the
        // existing "photo.png" and the reservation must refer to the temporary folder.
        QDir::setCurrent(dir.path());
        writeFile("photo.png", "x");
        UniqueNameScope scope;
        QCOMPARE(genUniqueFileName("photo.png"), QString("photo - 1.png"));
        // The caller gets back a relative name, but the reservation is found under the absolute
        // path too. Two spellings of one path therefore cannot be handed out twice.
        QVERIFY(isUniqueNameReserved(dir.path() + "/photo - 1.png"));
        QDir::setCurrent(cwd);
    }

    void namesStayReservedUntilReleased()
    {
        QTemporaryDir dir;
        const QString wanted = dir.path() + "/out.txt";
        // No file is written in this test. What makes the second request move on to "out - 1.txt"
        // is the reservation alone, which covers the time between choosing a name and creating the
        // file.
        const QString first = genUniqueFileName(wanted);
        QCOMPARE(first, wanted);
        QCOMPARE(genUniqueFileName(wanted), dir.path() + "/out - 1.txt");
        releaseUniqueName(first);
        QCOMPARE(genUniqueFileName(wanted), wanted);
        // There is no scope object in this slot, so the reservations have to be released by hand
        // or they would outlive the test.
        releaseUniqueName(wanted);
        releaseUniqueName(dir.path() + "/out - 1.txt");
        QVERIFY(!isUniqueNameReserved(wanted));

        // Folders and files share the reservations.
        const QString folder = genUniquePath(dir.path() + "/parts");
        // "parts" is held by a folder request and does not exist on disk, yet a file request has
        // to step aside to "parts - 1".
        QCOMPARE(genUniqueFileName(dir.path() + "/parts"), dir.path() + "/parts - 1");
        releaseUniqueName(folder);
        releaseUniqueName(dir.path() + "/parts - 1");
    }

    void scopeReleasesWhatItHandedOut()
    {
        QTemporaryDir dir;
        const QString wanted = dir.path() + "/a.png";
        {
            // A name belongs to the innermost scope open when it was handed out. Ending the inner
            // scope frees "a - 1.png" only, while "a.png" stays held until the outer one ends.
            UniqueNameScope outer;
            QCOMPARE(genUniqueFileName(wanted), wanted);
            {
                UniqueNameScope inner;
                QCOMPARE(genUniqueFileName(wanted), dir.path() + "/a - 1.png");
                QCOMPARE(inner.names(), QStringList{dir.path() + "/a - 1.png"});
            }
            QVERIFY(!isUniqueNameReserved(dir.path() + "/a - 1.png"));
            QVERIFY(isUniqueNameReserved(wanted));
            QCOMPARE(outer.names(), QStringList{wanted});
        }
        QVERIFY(!isUniqueNameReserved(wanted));
    }

    void parallelCallersNeverShareAName()
    {
        QTemporaryDir dir;
        const int threads = 12, perThread = 25;
        QMutex mutex;
        QStringList files, folders;
        // `ready` and `go` line the workers up so that their requests overlap. `leave` keeps the
        // scopes open until `done` has been counted for all twelve; a worker ending early would
        // release its names, and as no file is created, another could then rightly receive the
        // same ones.
        QSemaphore ready, go, done, leave;
        QList<QThread *> list;
        for (int t = 0; t < threads; ++t) {
            list << QThread::create([&] {
                UniqueNameScope scope;   // released when this worker ends
                ready.release();
                go.acquire();
                // Results are gathered per worker and merged under the mutex afterwards. Locking
                // around the calls themselves would serialise them and hide the races this test
                // looks for.
                QStringList mineFiles, mineFolders;
                for (int i = 0; i < perThread; ++i) {
                    mineFiles << genUniqueFileName(dir.path() + "/clip.mp4");
                    mineFolders << genUniquePath(dir.path() + "/clip");
                }
                {
                    QMutexLocker lock(&mutex);
                    files << mineFiles;
                    folders << mineFolders;
                }
                done.release();
                leave.acquire();   // the task ends only after every worker has asked
            });
            list.last()->start();
        }
        ready.acquire(threads);
        go.release(threads);
        done.acquire(threads);
        leave.release(threads);
        // The lambdas capture this function's locals by reference, so the threads must be finished
        // before it returns; a QThread must also have stopped before it is deleted.
        for (QThread *t : list) {
            QVERIFY(t->wait(30000));
            delete t;
        }
        QCOMPARE(files.size(), threads * perThread);
        // A set drops duplicates, so equal sizes mean no name was given out twice.
        QCOMPARE(QSet<QString>(files.begin(), files.end()).size(), files.size());
        QCOMPARE(QSet<QString>(folders.begin(), folders.end()).size(), folders.size());
        QVERIFY(files.contains(dir.path() + "/clip.mp4"));
        // 12 workers with 25 requests make 300 names: "clip.mp4" plus counters 1 to 299. Finding
        // 299 among 300 different names shows that no number was wasted in the race.
        QVERIFY(files.contains(dir.path() + QString("/clip - %1.mp4").arg(threads * perThread - 1)));
        // Every worker's scope has released its names.
        for (const QString &f : std::as_const(files))
            QVERIFY(!isUniqueNameReserved(f));
    }

    // ---- Files ----

    void fileHashDigests_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("digest");
        // An empty file is valid input with a digest of its own, which keeps it distinct from a
        // failed read, where the result is an empty string. The leading zero shows that the digest
        // is padded to eight digits.
        QTest::newRow("empty") << QByteArray() << "02cc5d05";
        QTest::newRow("abc") << QByteArray("abc") << "32d153ff";
    }
    void fileHashDigests()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, digest);
        QTemporaryDir dir;
        writeFile(dir.path() + "/f", content);
        QCOMPARE(fileHash(dir.path() + "/f"), digest);
        // Reads the same file one byte at a time; the digest must not depend on how the content is
        // split up.
        QCOMPARE(fileHash(dir.path() + "/f", 1), digest);
    }

    void fileHashIgnoresBlockSize()
    {
        QTemporaryDir dir;
        // One byte short of a 4096-byte block, exactly one block, and a size that needs four reads
        // of 65536 bytes, the last of them partial.
        for (int size : {4095, 4096, 200000}) {
            // May start uninitialised because the loop writes each byte. The low byte of i * 131
            // repeats every 256 positions; mixing in i >> 7 breaks that period, so blocks that are
            // swapped or skipped are likely to change the digest.
            QByteArray data(size, Qt::Uninitialized);
            for (int i = 0; i < size; ++i)
                data[i] = char((i * 131) ^ (i >> 7));
            const QString path = dir.path() + QString("/f%1").arg(size);
            writeFile(path, data);
            const QString whole = fileHash(path);
            QCOMPARE(whole.size(), 8);
            QVERIFY(QRegularExpression("^[0-9a-f]{8}$").match(whole).hasMatch());
            // The blocks range from a single byte to 1 << 20, which is larger than the biggest
            // file here and so covers a first read that returns less than was asked for.
            for (qint64 block : {1, 7, 4096, 65536, 1 << 20})
                QCOMPARE(fileHash(path, block), whole);
        }
    }

    void fileHashFailures()
    {
        QTemporaryDir dir;
        const int before = logLines("ERR - calculate file hash: ");
        QCOMPARE(fileHash(dir.path() + "/missing"), QString());
        QCOMPARE(logLines("ERR - calculate file hash: "), before + 1);
        // The temporary folder's name is unique to this test, so the full message can be expected
        // exactly once instead of relative to an earlier count.
        QCOMPARE(logLines("ERR - calculate file hash: [Errno 2] No such file or directory: '" + dir.path() + "/missing'"), 1);
        // A folder fails like a missing file does: empty result, one more log entry, nothing
        // thrown.
        QCOMPARE(fileHash(dir.path()), QString());
        QCOMPARE(logLines("ERR - calculate file hash: "), before + 2);
    }

    void removingAndInspecting()
    {
        QTemporaryDir dir;
        const QString ro = dir.path() + "/ro.txt";
        writeFile(ro, "x");
        // Takes away the write permission to show that rmFile also removes a read-only file.
        QFile::setPermissions(ro, QFile::ReadOwner);
        const int fileErrors = logLines("Delete file: ");
        rmFile(ro);
        QVERIFY(!QFileInfo::exists(ro));
        // A missing path and a folder are both passed over quietly: the folder survives, and the
        // error count compared below must not move.
        rmFile(dir.path() + "/missing");
        QDir().mkdir(dir.path() + "/folder");
        rmFile(dir.path() + "/folder");
        QVERIFY(QFileInfo(dir.path() + "/folder").isDir());
        QCOMPARE(logLines("Delete file: "), fileErrors);

        // rmDir removes a whole tree, leaves files and links alone.
        makeEntries(dir.path() + "/tree", {"a/b/c.txt", "a/.hidden", "d/"});
        writeFile(dir.path() + "/keep.txt", "x");
        // The link inside the tree points to a file outside it. Removing the tree has to delete
        // the link itself and not follow it, which is why keep.txt is checked again afterwards.
        QVERIFY(QFile::link(dir.path() + "/keep.txt", dir.path() + "/tree/a/link"));
        const int dirErrors = logLines("Delete directory: ");
        rmDir(dir.path() + "/keep.txt");
        QVERIFY(QFileInfo::exists(dir.path() + "/keep.txt"));
        rmDir(dir.path() + "/tree");
        QVERIFY(!QFileInfo::exists(dir.path() + "/tree"));
        QVERIFY(QFileInfo::exists(dir.path() + "/keep.txt"));
        QCOMPARE(logLines("Delete directory: "), dirErrors);

        const int emptyErrors = logLines("Check if directory is empty: ");
        QDir().mkdir(dir.path() + "/empty");
        QVERIFY(isDirEmpty(dir.path() + "/empty"));
        // A hidden file counts as content. A listing without hidden entries would call this folder
        // empty.
        writeFile(dir.path() + "/empty/.hidden", "");
        QVERIFY(!isDirEmpty(dir.path() + "/empty"));
        QCOMPARE(logLines("Check if directory is empty: "), emptyErrors);
        // True does not prove that the folder exists: a missing path and a plain file also give
        // true, each with one log entry. A caller who needs to tell them apart has to check for
        // the folder itself.
        QVERIFY(isDirEmpty(dir.path() + "/missing"));
        QVERIFY(isDirEmpty(dir.path() + "/keep.txt"));
        QCOMPARE(logLines("Check if directory is empty: "), emptyErrors + 2);
    }

    void validFilename_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // Forbidden characters are removed, not replaced, so different inputs can end up with the
        // same name.
        QTest::newRow("forbidden") << "a<b>:c?.txt" << "abc.txt";
        QTest::newRow("apostrophe") << "it's" << "its";
        QTest::newRow("tab") << "a\tb" << "ab";
        // The characters 0 and 31 are appended separately because a zero inside the literal would
        // end the string there.
        QTest::newRow("controls") << QString("x\ny\rz") + QChar(0) + QChar(31) << "xyz";
        // A name made up only of forbidden characters comes back empty, so the result may need a
        // check before it is used in a path.
        QTest::newRow("all ten") << "/:*?<>|\\\"'" << "";
        QTest::newRow("blanks and dots stay") << " my. file .txt " << " my. file .txt ";
        QTest::newRow("unicode stays") << "Résumé – 1.pdf" << "Résumé – 1.pdf";
    }
    void validFilename()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(valid_filename(in), out);
    }

    // ---- Safe output ----

    void publishNeverReplaces()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + "/out.bin";
        const TempPath temp = tempPathFor(target);
        // The temporary lies in the target's own folder, so moving it into place does not have to
        // cross file systems.
        QCOMPARE(QFileInfo(temp).absolutePath(), dir.path());
        // Short whatever the final name, so a name near 255 bytes still has a temporary.
        QVERIFY(QFileInfo(temp).fileName().startsWith(".quillo-"));
        QVERIFY(QFileInfo(temp).fileName().size() <= 30);
        // Two requests for the same target give different temporaries, so two writers do not share
        // one partial file.
        QVERIFY(temp.path() != tempPathFor(target).path());
        writeFile(temp, "new");
        writeFile(target, "old");
        // A refused publish must change neither side: the old content stays, and the temporary is
        // kept so that the same call can succeed once the target is gone.
        QVERIFY(!publishFile(temp, target));
        QFile t(target);
        QVERIFY(t.open(QIODevice::ReadOnly));
        QCOMPARE(t.readAll(), QByteArray("old"));
        QVERIFY(QFileInfo::exists(temp));
        QVERIFY(QFile::remove(target));
        QVERIFY(publishFile(temp, target));
        QVERIFY(!QFileInfo::exists(temp));
        QVERIFY(QFileInfo::exists(target));

        // Folders are published the same way.
        const TempPath tempDir = tempPathFor(dir.path() + "/parts");
        QVERIFY(QDir().mkpath(tempDir + "/inner"));
        // The target is an empty folder on purpose. A plain POSIX rename replaces an empty
        // directory without complaint, so this case shows that the refusal covers it too.
        QVERIFY(QDir().mkpath(dir.path() + "/taken"));
        QVERIFY(!publishFile(tempDir, dir.path() + "/taken"));
        QVERIFY(QDir(dir.path() + "/taken").isEmpty());
        QVERIFY(publishFile(tempDir, dir.path() + "/parts"));
        QVERIFY(QFileInfo(dir.path() + "/parts/inner").isDir());
    }

    void tempOutputCleansUp()
    {
        QTemporaryDir dir;
        QString leftover;
        {
            // Leaving the block without publish() stands for a job that failed halfway: the
            // partial file goes and the target never appears.
            TempOutput out(dir.path() + "/a.txt");
            leftover = out.path();
            writeFile(out.path(), "partial");
        }
        QVERIFY(!QFileInfo::exists(leftover));
        QVERIFY(!QFileInfo::exists(dir.path() + "/a.txt"));
        {
            TempOutput out(dir.path() + "/parts");
            // The output may also be a folder with content, so the clean-up has to remove a whole
            // tree and not just a single file.
            QVERIFY(QDir().mkpath(out.path() + "/sub"));
            writeFile(out.path() + "/sub/p1", "x");
            leftover = out.path();
        }
        QVERIFY(!QFileInfo::exists(leftover));
        {
            TempOutput out(dir.path() + "/b.txt");
            writeFile(out.path(), "done");
            // After a successful publish the destructor must leave the result alone, which is
            // checked once the block has ended.
            QVERIFY(out.publish());
            QVERIFY(out.published());
        }
        QVERIFY(QFileInfo::exists(dir.path() + "/b.txt"));
        // Hidden entries are listed as well because the temporaries begin with a dot; without that
        // flag a leftover would go unnoticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"b.txt"});
    }

    // ---- Values ----

    void float1_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // Exact ties go to the even digit: 1.25 gives 1.2, 1.75 gives 1.8 and -2.25 gives -2.2. A
        // helper that always rounds halves away from zero would fail the first and the last.
        QTest::newRow("half to even down") << 1.25 << "1.2";
        QTest::newRow("half to even up") << 1.75 << "1.8";
        QTest::newRow("binary above half") << 0.35 << "0.3";   // 0.34999... as stored
        QTest::newRow("whole") << 3.0 << "3.0";
        QTest::newRow("negative") << -2.25 << "-2.2";
        QTest::newRow("large") << 1024.0 << "1024.0";
    }
    void float1()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(pyFloat1(value), text);
    }

    void pyTexts()
    {
        QCOMPARE(pyBool(true), QString("True"));
        QCOMPARE(pyBool(false), QString("False"));
        QCOMPARE(pyStrRepr("a b"), QString("'a b'"));
        // Single quotes are the default. Text with an apostrophe but no double quote switches to
        // double quotes; text with both keeps single quotes and escapes the apostrophe, as the
        // next check shows.
        QCOMPARE(pyStrRepr("it's"), QString("\"it's\""));
        QCOMPARE(pyStrRepr("a'\""), QString("'a\\'\"'"));
        QCOMPARE(pyStrRepr("C:\\x\n"), QString("'C:\\\\x\\n'"));
        QCOMPARE(pyStrRepr("é"), QString("'é'"));
        // The pairs keep the order in which they are given, width before height. The QVariantMap
        // further down is sorted by key instead, so "a" is printed before "b".
        QCOMPARE(pyDictRepr({{"width", 800}, {"height", 600}}), QString("{'width': 800, 'height': 600}"));
        // An invalid QVariant prints as None, and a bool prints as True and not as 1, so the type
        // has to be looked at before the value is treated as a number.
        QCOMPARE(pyRepr(QVariantList{1, "a", true, QVariant(), 2.5}), QString("[1, 'a', True, None, 2.5]"));
        QCOMPARE(pyRepr(QVariantMap{{"b", 1}, {"a", QStringList{"x"}}}), QString("{'a': ['x'], 'b': 1}"));
    }

    void floatRepr_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 2.0 << "2.0";
        QTest::newRow("tenth") << 0.1 << "0.1";
        // The text carries as many digits as are needed to read back the same double: 0.1 stays
        // short, while the sum needs seventeen.
        QTest::newRow("sum") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("small") << 0.0001 << "0.0001";
        // Small values switch to an exponent between 0.0001 and 0.00001, and large ones have done
        // so by 1e16. The exponent has at least two digits, and fixed notation keeps a ".0" on
        // whole numbers.
        QTest::newRow("smaller") << 0.00001 << "1e-05";
        QTest::newRow("large") << 1e16 << "1e+16";
        QTest::newRow("below large") << 123456789012345.0 << "123456789012345.0";
        QTest::newRow("negative") << -1.5 << "-1.5";
        QTest::newRow("zero") << 0.0 << "0.0";
    }
    void floatRepr()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(pyFloatRepr(value), text);
    }

    void formatBytesTable_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        const qint64 TB = 1099511627776LL;
        QTest::newRow("0") << qint64(0) << "0 Btyes";
        QTest::newRow("-5") << qint64(-5) << "-5 Btyes";
        QTest::newRow("1023") << qint64(1023) << "1023 Btyes";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        QTest::newRow("1076") << qint64(1076) << "1.1 KB";
        // 1280 / 1024 is exactly 1.25 and goes to the even digit, 1.2, while 1792 / 1024 is 1.75
        // and gives 1.8.
        QTest::newRow("1280") << qint64(1280) << "1.2 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        QTest::newRow("1792") << qint64(1792) << "1.8 KB";
        // The unit is picked from the byte count before rounding: 1048575 is still below 1 MB, and
        // 1023.999 KB then rounds to "1024.0 KB".
        QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
        QTest::newRow("1073741823") << qint64(1073741823) << "1024.0 MB";
        QTest::newRow("1073741824") << qint64(1073741824) << "1.0 GB";
        QTest::newRow("TB") << TB << "1.0 TB";
        // TB is the largest unit, so bigger sizes just get a larger number.
        QTest::newRow("TB*1024") << TB * 1024 << "1024.0 TB";
    }
    void formatBytesTable()
    {
        QFETCH(qint64, size);
        QFETCH(QString, text);
        QCOMPARE(formatBytes(size), text);
    }

    void adjustSizeTable_data()
    {
        QTest::addColumn<QSize>("in");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("out");
        // The side that needs the stronger reduction sets the scale, and fractions are cut off:
        // 200 / 700 is the smaller factor here, and 300 * 200 / 700 = 85.7 becomes 85.
        QTest::newRow("tall") << QSize(300, 700) << QSize(100, 200) << QSize(85, 200);
        QTest::newRow("wide") << QSize(300, 100) << QSize(100, 200) << QSize(100, 33);
        QTest::newRow("narrow") << QSize(50, 700) << QSize(100, 200) << QSize(14, 200);
        // A size that already fits is returned as it is; nothing is scaled up to fill the box.
        QTest::newRow("fits") << QSize(50, 90) << QSize(100, 200) << QSize(50, 90);
        QTest::newRow("touches") << QSize(100, 50) << QSize(100, 200) << QSize(100, 50);
        QTest::newRow("photo") << QSize(1920, 1080) << QSize(150, 200) << QSize(150, 84);
        // Cutting off can reach zero: 3 * 2 / 7 = 0.86 gives width 0, so a result may have an
        // empty side.
        QTest::newRow("tiny") << QSize(3, 7) << QSize(1, 2) << QSize(0, 2);
        // A zero side gives no usable ratio, and the box itself is returned.
        QTest::newRow("zero") << QSize(0, 50) << QSize(100, 200) << QSize(100, 200);
    }
    void adjustSizeTable()
    {
        QFETCH(QSize, in);
        QFETCH(QSize, box);
        QFETCH(QSize, out);
        QCOMPARE(adjustSize(in, box), out);
    }

    void timeTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("fails");
        // 1 * 3600 + 2 * 60 + 3 = 3723. Three fields are required, but minutes have no upper limit
        // of 59: "00:61:00" counts as 3660 seconds.
        QTest::newRow("padded") << "01:02:03" << qint64(3723) << false;
        QTest::newRow("short") << "1:2:3" << qint64(3723) << false;
        // Empty text means zero seconds and is not an error, unlike an empty field between two
        // colons.
        QTest::newRow("empty") << "" << qint64(0) << false;
        QTest::newRow("long hours") << "90:00:00" << qint64(324000) << false;
        QTest::newRow("unlimited minutes") << "00:61:00" << qint64(3660) << false;
        QTest::newRow("blanks") << " 1 : 2 : 3 " << qint64(3723) << false;
        QTest::newRow("two fields") << "1:30" << qint64(0) << true;
        QTest::newRow("four fields") << "1:2:3:4" << qint64(0) << true;
        QTest::newRow("fraction") << "00:00:05.5" << qint64(0) << true;
        QTest::newRow("empty field") << "1::3" << qint64(0) << true;
        // The hour value itself still fits into 64 bits; it is the multiplication by 3600 that
        // leaves the range, so checking the parsed number alone is not enough.
        QTest::newRow("hours beyond the range") << "9223372036854775807:00:00" << qint64(0) << true;
        QTest::newRow("minutes beyond the range") << QString::fromUtf8("10_00:9223372036854775807:60_\xb2,") << qint64(0)
                                                  << true;
        // 2562047788015215 hours and 30 minutes are 9223372036854775800 seconds. Seven more reach
        // the largest qint64, as in the next row, and eight go past it.
        QTest::newRow("sum beyond the range") << "2562047788015215:30:08" << qint64(0) << true;
        QTest::newRow("largest sum") << "2562047788015215:30:07" << std::numeric_limits<qint64>::max() << false;
    }
    void timeTexts()
    {
        QFETCH(QString, text);
        QFETCH(qint64, seconds);
        QFETCH(bool, fails);
        // In failing rows the `seconds` column is only a filler and is not compared.
        if (fails)
            QVERIFY_THROWS_EXCEPTION(ValueError, time2second(text));
        else
            QCOMPARE(time2second(text), seconds);
    }

    void timeTriples_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("h");
        QTest::addColumn<qint64>("m");
        QTest::addColumn<double>("s");
        QTest::newRow("3723") << 3723.0 << qint64(1) << qint64(2) << 3.0;
        QTest::newRow("over a day") << 90061.0 << qint64(25) << qint64(1) << 1.0;
        QTest::newRow("fraction") << 3725.5 << qint64(1) << qint64(2) << 5.5;
        // Division rounds down, not towards zero: -1 becomes -1 hour, 59 minutes, 59 seconds,
        // since -3600 + 3540 + 59 = -1. Only the hours carry the sign.
        QTest::newRow("negative") << -1.0 << qint64(-1) << qint64(59) << 59.0;
        QTest::newRow("zero") << 0.0 << qint64(0) << qint64(0) << 0.0;
    }
    void timeTriples()
    {
        QFETCH(double, seconds);
        QFETCH(qint64, h);
        QFETCH(qint64, m);
        QFETCH(double, s);
        // The extra parentheses keep the commas of the braces from being read as separators of
        // macro arguments.
        QCOMPARE(second2time(seconds), (Hms{h, m, s}));
        // The way back takes whole seconds, so rows with a fraction are left out, as are negative
        // ones.
        if (seconds >= 0 && s == std::floor(s))
            QCOMPARE(hms2second(h, m, qint64(s)), qint64(seconds));
    }

    void timeEditAndRanges()
    {
        QTimeEdit edit(QTime(1, 2, 3));
        QCOMPARE(timeEdit2hms(&edit), (Hms{1, 2, 3}));
        // The first argument is the start and the second the end. The hour of the result is not
        // padded, hence "3:10:01".
        QCOMPARE(calcTimeRange("00:01:11", "03:11:12"), QString("3:10:01"));
        // An end before the start is no error: -5 seconds is written as minus one day plus
        // 23:59:55.
        QCOMPARE(calcTimeRange("00:00:10", "00:00:05"), QString("-1 day, 23:59:55"));
        QCOMPARE(calcTimeRange("0:0:0", "23:59:59"), QString("23:59:59"));
        // Both ends are read as times of day, so hour 24 is refused here although time2second
        // accepts 90 hours.
        QVERIFY_THROWS_EXCEPTION(ValueError, calcTimeRange("24:00:00", "00:00:00"));
        QVERIFY_THROWS_EXCEPTION(ValueError, calcTimeRange("00:00", "00:00:01"));
    }

    void compareVersions_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("local");
        QTest::addColumn<int>("layer");
        QTest::addColumn<bool>("newer");
        QTest::newRow("minor up") << "1.25" << "1.24" << 10 << true;
        QTest::newRow("same") << "1.24" << "1.24" << 10 << false;
        // Parts are compared as numbers, so 3 is below 24 although "3" sorts after "2" as text.
        QTest::newRow("numeric not text") << "1.3" << "1.24" << 10 << false;
        QTest::newRow("major up") << "2.1" << "1.23" << 10 << true;
        QTest::newRow("more parts") << "1.24.1" << "1.24" << 10 << true;
        // A missing part counts as zero: "1.24.0" is no newer than "1.24", while "1.24.1" is.
        QTest::newRow("trailing zero") << "1.24.0" << "1.24" << 10 << false;
        QTest::newRow("local longer") << "1.24" << "1.24.1" << 10 << false;
        QTest::newRow("leading zero") << "01.24" << "1.24" << 10 << false;
        QTest::newRow("server not a number") << "1.x" << "1.24" << 10 << false;
        QTest::newRow("server not a number, older") << "1.x" << "2.0" << 10 << false;
        // The first part, 2 against 1, would already settle it, but a malformed part anywhere in
        // the compared text makes the answer false. The parts therefore have to be parsed before
        // any verdict is returned.
        QTest::newRow("server malformed later") << "2.x" << "1.0" << 10 << false;
        QTest::newRow("local not a number") << "1.25" << "1.x" << 10 << false;
        QTest::newRow("empty server") << "" << "1.24" << 10 << false;
        QTest::newRow("empty part") << "1..2" << "1.1" << 10 << false;
        // `layer` limits how many leading parts count: with 2, "1.2.3" is compared as 1.2 and
        // equals the local version. With 0 nothing is compared, so nothing is newer.
        QTest::newRow("layer cuts") << "1.2.3" << "1.2" << 2 << false;
        QTest::newRow("layer zero") << "9.0" << "1.0" << 0 << false;
        QTest::newRow("blanks allowed") << " 1 . 25 " << "1.24" << 10 << true;
    }
    void compareVersions()
    {
        QFETCH(QString, server);
        QFETCH(QString, local);
        QFETCH(int, layer);
        QFETCH(bool, newer);
        QCOMPARE(cmpVersion(server, local, layer), newer);
    }

    void rangeLists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QList<int>>("result");
        QTest::addColumn<bool>("fails");
        // Items keep their order and are cut at max: with max 8, "7-9" contributes only 7 and 8.
        QTest::newRow("mixed") << "1,3-5,7-9" << 8 << QList<int>{1, 3, 4, 5, 7, 8} << false;
        QTest::newRow("descending") << "5-3" << 10 << QList<int>{5, 4, 3} << false;
        QTest::newRow("duplicates") << "2,2" << 10 << QList<int>{2, 2} << false;
        QTest::newRow("cut at max") << "9-12" << 10 << QList<int>{9, 10} << false;
        // A descending range is cut at its start: 12 and 11 are dropped, leaving 10 and 9.
        QTest::newRow("descending cut") << "12-9" << 10 << QList<int>{10, 9} << false;
        // There is no lower limit of 1: zero is passed through, so a caller that counts from 1 has
        // to handle it.
        QTest::newRow("zero") << "0" << 5 << QList<int>{0} << false;
        // A number above max is dropped without an error, so a well-formed text can still give an
        // empty list.
        QTest::newRow("above max") << "12" << 10 << QList<int>{} << false;
        QTest::newRow("blanks") << " 1 , 3 - 4 " << 10 << QList<int>{1, 3, 4} << false;
        // The range has to be clipped to max before it is expanded; walking through all two
        // thousand million numbers would stall the call.
        QTest::newRow("huge range") << "1-2000000000" << 3 << QList<int>{1, 2, 3} << false;
        QTest::newRow("empty") << "" << 10 << QList<int>{} << true;
        QTest::newRow("empty item") << "1,,2" << 10 << QList<int>{} << true;
        QTest::newRow("trailing comma") << "1,2," << 10 << QList<int>{} << true;
        QTest::newRow("two hyphens") << "1-2-3" << 10 << QList<int>{} << true;
        QTest::newRow("negative") << "-3" << 10 << QList<int>{} << true;
        QTest::newRow("letters") << "a" << 10 << QList<int>{} << true;
    }
    void rangeLists()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QList<int>, result);
        QFETCH(bool, fails);
        if (fails)
            QVERIFY_THROWS_EXCEPTION(ValueError, getRangeList(text, max));
        else
            QCOMPARE(getRangeList(text, max), result);
    }

    void pageRanges_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // Only the form of the text is checked, without knowledge of a page count: "0" and the
        // descending "5-3" are valid here, and getRangeList accepts both as well.
        QTest::newRow("one") << "3" << true;
        QTest::newRow("range") << "1-5" << true;
        QTest::newRow("list") << "1,3-5,8" << true;
        QTest::newRow("blanks") << "1, 3-5, 8" << true;
        QTest::newRow("descending") << "5-3" << true;
        QTest::newRow("zero") << "0" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("trailing comma") << "1,3-5,8," << false;
        QTest::newRow("two hyphens") << "1-2-3" << false;
        QTest::newRow("open end") << "1-" << false;
        QTest::newRow("negative") << "-1" << false;
        QTest::newRow("letter") << "a" << false;
        QTest::newRow("semicolon") << "1;2" << false;
        // Ordinary spaces are allowed around items, but other white space such as a tab is not.
        QTest::newRow("tab") << "1,\t2" << false;
    }
    void pageRanges()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isValidPageRange(text), valid);
    }

    void clearLayoutEmptiesEverything()
    {
        QWidget host;
        auto *lay = new QVBoxLayout(&host);
        auto *label = new QLabel("x");
        lay->addWidget(label);
        // Spacing adds a layout item with neither a widget nor a nested layout, so the clearing
        // code has to cope with all three kinds.
        lay->addSpacing(10);
        auto *nested = new QHBoxLayout;
        auto *b1 = new QPushButton("1");
        auto *b2 = new QPushButton("2");
        nested->addWidget(b1);
        nested->addWidget(b2);
        lay->addLayout(nested);
        // QPointer turns null when its object is deleted, which lets the checks below tell
        // detached but alive from destroyed.
        QPointer<QLabel> pl(label);
        QPointer<QPushButton> p1(b1), p2(b2);
        QPointer<QHBoxLayout> pn(nested);

        clearLayout(lay);
        QCOMPARE(lay->count(), 0);
        // Only the contents go; the layout itself stays installed on the host and can be filled
        // again.
        QCOMPARE(host.layout(), lay);
        // Right after the call the widgets are parentless but still exist, because their deletion
        // is deferred. Code running in a handler of one of them can therefore finish first.
        QVERIFY(pl && !pl->parent());
        QVERIFY(p1 && !p1->parent());
        QVERIFY(pn && !pn->parent());
        // Deferred deletions normally wait for the event loop, which does not run in this slot, so
        // they are delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!pl && !p1 && !p2 && !pn);
        // A null layout must be accepted and do nothing.
        clearLayout(nullptr);
    }
};

// Creates a QApplication, which the widget tests need, and then runs the slots. The .moc include
// after it is required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestFunctions)
#include "tst_functions.moc"
