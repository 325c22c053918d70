// Temporary folders, Recycle Bin and the macOS cleaners, each on a fake tree.
#include "modules/clean/clean.h"
#include "modules/core/log.h"
#include "products.h"
#include "fakeplatform.h"
#include "tst_cleanhelpers.h"

#include <QTemporaryDir>
#include <QTest>

using namespace cleantest;

// Runs the temp-folder, Recycle Bin and macOS cleaners against throwaway trees and checks the
// returned byte figure, the log lines and what is left on disk. The usual path is to build a tree,
// point the fake environment or a MacLayout at it, measure, run one cleaner, then compare. The log
// is opened once for the whole run, while the fake platform is restarted around every test row.
// Tests that install another platform must put the fake one back before they check anything. Rows
// that need files of another owner skip themselves unless run as root.
class TestClean : public QObject {
    Q_OBJECT

    // A macOS layout whose system root is `root`, with the home and TMPDIR below it.
    static MacLayout fakeMac(const QString &root)
    {
        // Only the paths are filled in here. The user id and the two helper programs keep the
        // defaults of MacLayout, so a test that depends on them sets them on the returned copy
        // before it calls a cleaner.
        MacLayout l;
        l.root = root;
        l.home = root + "/home";
        l.tmpDir = root + "/T";
        return l;
    }

    // A member and not a local, because the log opened in initTestCase() is written by all later
    // tests and its folder has to outlive them.
    QTemporaryDir logDir_;
    FakePlatformFixture fake_;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(logDir_.isValid());
        // Must come before the first cleaner runs: the tests read the cleaners' messages back
        // through LogTail.
        initLog(logDir_.path());
    }
    // Qt calls init() and cleanup() around each data row, not just around each test function, so
    // variables, registry values and recorded calls set in one row do not reach the next.
    void init() { fake_.start(); }
    void cleanup() { fake_.stop(); }

    // The expected texts follow Python's repr of a list of strings: single quotes by default,
    // double quotes when the text holds only a single quote, and an escaped single quote when it
    // holds both. So /a'"b comes out as '/a\'"b', and one backslash in a path is written as two.
    void pyListReprQuotes_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QStringList() << "[]";
        QTest::newRow("two") << QStringList{"/a/b", "/c"} << "['/a/b', '/c']";
        QTest::newRow("backslash") << QStringList{"C:\\Temp"} << "['C:\\\\Temp']";
        QTest::newRow("single quote") << QStringList{"/it's"} << "[\"/it's\"]";
        QTest::newRow("both quotes") << QStringList{"/a'\"b"} << "['/a\\'\"b']";
    }
    void pyListReprQuotes()
    {
        QFETCH(QStringList, items);
        QFETCH(QString, expected);
        QCOMPARE(pyListRepr(items), expected);
    }

    // Which folders are cleaned, and in which written form.
    void tempCandidates_data()
    {
        QTest::addColumn<QStringList>("env");        // NAME=relative value ('@' = the fake root)
        QTest::addColumn<QStringList>("folders");    // relative to the fake root
        QTest::addColumn<QStringList>("expected");
        // All three variables lead to the same folder: TEMP directly, TMP through the link under
        // short/, and LOCALAPPDATA with Temp appended. One entry is expected, in the spelling that
        // came first, so a folder is neither cleaned nor reported twice.
        QTest::newRow("one folder under three names")
            << QStringList{"TEMP=@/User/Temp", "TMP=@/short/Temp", "LOCALAPPDATA=@/User"}
            << QStringList{"User/Temp"} << QStringList{"@/User/Temp"};
        // Order matters as well as content: the list is compared item by item, so the folder from
        // TMP has to stand ahead of the one derived from LOCALAPPDATA.
        QTest::newRow("TMP first when TEMP unset")
            << QStringList{"TMP=@/b", "LOCALAPPDATA=@/User"} << QStringList{"b", "User/Temp"}
            << QStringList{"@/b", "@/User/Temp"};
        QTest::newRow("system root")
            << QStringList{"TEMP=@/t", "SystemRoot=@/Win"} << QStringList{"t", "Win/Temp", "Win/Prefetch"}
            << QStringList{"@/t", "@/Win/Temp", "@/Win/Prefetch"};
        // Keys ignore letter case, so the missing "T2" and the present "t2" share one key.
        QTest::newRow("missing candidate does not take the key")
            << QStringList{"TEMP=@/T2", "TMP=@/x/../t2", "LOCALAPPDATA=@/L"} << QStringList{"t2", "L/Temp"}
            << QStringList{"@/t2", "@/L/Temp"};
        QTest::newRow("nothing exists") << QStringList{"TEMP=@/none"} << QStringList() << QStringList();
        // A variable that is set but empty must add nothing. Joined blindly, it would give /Temp
        // and /Prefetch at the root of the file system.
        QTest::newRow("empty SystemRoot") << QStringList{"TEMP=@/t", "SystemRoot="} << QStringList{"t"}
                                          << QStringList{"@/t"};
        QTest::newRow("trailing separator dropped") << QStringList{"TEMP=@/t/"} << QStringList{"t"}
                                                    << QStringList{"@/t"};
    }
    void tempCandidates()
    {
        QFETCH(QStringList, env);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, expected);
        QTemporaryDir root;
        for (const QString &f : folders)
            QVERIFY(QDir().mkpath(root.filePath(f)));
        // A second name for the user's Temp, as a short name would be.
        QVERIFY(QDir().mkpath(root.filePath("short")));
        // The link can only be made in rows that have User/Temp. Other rows get an empty short/
        // folder, which no variable of theirs names.
        if (QFileInfo(root.filePath("User/Temp")).isDir())
            QVERIFY(makeLink(root.filePath("User/Temp"), root.filePath("short/Temp")));
        for (const QString &e : env) {
            // Split at the first '=' only, so the value may be empty: "SystemRoot=" gives the name
            // SystemRoot and an empty string, which is still passed to setEnv().
            const int eq = e.indexOf('=');
            fake_->setEnv(e.left(eq), QString(e.mid(eq + 1)).replace("@", root.path()));
        }
        for (QString &e : expected)
            e.replace("@", root.path());
        // The choice of folders is checked on its own before the cleaner runs, so a wrong list
        // stops the test here, before anything is deleted.
        QCOMPARE(tempDirsWin(), expected);

        LogTail tail;
        const CleanResult r = cleanTmpWin();
        // The folders hold no files, so the figure is 0. An empty list of folders is also a
        // success, as the row "nothing exists" shows.
        QCOMPARE(r, (CleanResult{true, 0}));
        QVERIFY(tail.lines().contains("INFO - Identified temp directories: " + pyListRepr(expected)));
        // A candidate that no variable names (the system's folders without SystemRoot) goes
        // without a warning.
        QCOMPARE(tail.lines().filter("WARNING - "), QStringList());
    }

    // The shared /tmp is never chosen on its own: with no variables set nothing is cleaned.
    void noVariablesNoFolders()
    {
        QCOMPARE(tempDirsWin(), QStringList());
    }

    void cleanTmpTree()
    {
        // The links in Temp point into a second temporary directory, so a cleaner that followed
        // one would visibly damage files that are not part of the tree being cleaned.
        QTemporaryDir root, outside;
        const QString temp = root.filePath("Temp");
        writeFile(temp + "/plain.tmp", 1000);
        writeFile(temp + "/.hidden", 10);
        writeFile(temp + "/tree/a/b/c.bin", 3000);
        writeFile(temp + "/tree/d.bin", 500);
        writeFile(outside.filePath("keep.txt"), 7000);
        writeFile(outside.filePath("dir/keep2.txt"), 9000);
        QVERIFY(makeLink(outside.filePath("keep.txt"), temp + "/toFile"));
        QVERIFY(makeLink(outside.filePath("dir"), temp + "/toDir"));
        // A link inside a subfolder, besides those at the top: the recursive deletion has to
        // remove links without entering them too, not just the first level.
        QVERIFY(makeLink(outside.filePath("dir"), temp + "/tree/inner"));
        // The target does not exist. A check that follows links would call this entry missing and
        // leave it behind, so it covers deletion by the link itself.
        QVERIFY(makeLink(outside.filePath("nothing"), temp + "/dangling"));
        fake_->setEnv("TEMP", temp);

        // Taken before the run, since the tree is gone afterwards. The plain files make up 4510
        // bytes (1000 + 10 + 3000 + 500), and the links add their own sizes on top.
        const qint64 before = treeBytes(temp);
        const CleanResult r = cleanTmpWin();
        QVERIFY(r.success);
        QCOMPARE(qint64(r.bytes), before);   // links count as themselves, never their targets
        // Hidden and System are needed in the filter: without System, QDir leaves out dangling
        // links, and without Hidden it leaves out .hidden, so a leftover could pass as an empty
        // folder.
        QVERIFY(QDir(temp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        // The temp folder itself has to survive; only its contents go.
        QVERIFY(QFileInfo(temp).isDir());
        QCOMPARE(QFileInfo(outside.filePath("keep.txt")).size(), 7000);
        QCOMPARE(QFileInfo(outside.filePath("dir/keep2.txt")).size(), 9000);
    }

    void lockedEntriesStayAndCountNothing()
    {
        QTemporaryDir root;
        // Declared after root, so it is destroyed first, while the locked files and their folder
        // still exist.
        Locks locks;
        const QString temp = root.filePath("Temp");
        writeFile(temp + "/locked.tmp", 400);
        writeFile(temp + "/free.tmp", 600);
        // The five files are 100 to 500 bytes, 1500 together. With stuck.bin (50), locked.tmp
        // (400) and free.tmp (600) the tree starts at 2550 bytes of file content, of which 450 are
        // locked.
        for (int i = 0; i < 5; ++i)
            writeFile(temp + QString("/half/f%1.bin").arg(i), 100 * (i + 1));
        writeFile(temp + "/half/stuck.bin", 50);
        if (!locks.lock(temp + "/locked.tmp") || !locks.lock(temp + "/half/stuck.bin"))
            QSKIP("the file system cannot lock files here");
        fake_->setEnv("TEMP", temp);

        const qint64 before = treeBytes(temp);
        LogTail tail;
        const CleanResult r = cleanTmpWin();
        const qint64 after = treeBytes(temp);
        // What stayed is logged with its reason; the row does not fail for it.
        QVERIFY(r.success);
        const QStringList errors = tail.lines().filter("WARNING - Error deleting ");
        // One line per direct child of the temp folder that could not go, not one per file. For
        // half the line names the child first and then, in quotes, the file inside it that
        // refused.
        QCOMPARE(errors.size(), 2);
        QVERIFY(errors.filter(temp + "/locked.tmp: [Errno 1] Operation not permitted").size() == 1);
        QVERIFY(errors.filter(temp + "/half: [Errno 1] Operation not permitted: '" + temp + "/half/stuck.bin'").size() == 1);
        QVERIFY(entryExists(temp + "/locked.tmp"));
        QVERIFY(entryExists(temp + "/half/stuck.bin"));
        QVERIFY(!entryExists(temp + "/free.tmp"));
        // What went out of the half-deleted tree counts, nothing that stayed.
        QCOMPARE(qint64(r.bytes), before - after);
        // The two locked files alone are 400 + 50 bytes. This guards the comparison above: had the
        // locks not held, before and after could still agree with the figure.
        QVERIFY(after >= 450);
    }

    // Folders made unreadable inside unreadable folders, and names that are not UTF-8, all go
    // when the cleaner runs as an ordinary user. An entry it cannot remove, or a folder of the
    // list it cannot open (the system's Prefetch folder for a user without administrator
    // rights), is logged with its reason and stays; the row still succeeds, and the figure is
    // exactly what left the disk.
    void tempUnreadableAndByteNames_data()
    {
        QTest::addColumn<QString>("other");
        QTest::newRow("everything goes") << "";
        QTest::newRow("a folder of another user stays") << "theirs";
        QTest::newRow("a folder of the list it cannot open") << "prefetch";
    }
    void tempUnreadableAndByteNames()
    {
        QFETCH(QString, other);
        // Only root can give a file to another user. The plain row needs no foreign owner, so it
        // also runs for an ordinary user.
        if (!other.isEmpty() && ::geteuid() != 0)
            QSKIP("a folder of another owner needs the tests to run as root");
        QTemporaryDir root;
        // QTemporaryDir creates its folder for the owner alone. When the test runs as root and the
        // cleaner as another user, that user could not even reach Temp without this.
        QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
        // Paths are kept as bytes from here on. A name such as caf\xe9.tmp is not valid UTF-8 and
        // would not survive a trip through QString, so the checks would look for a different file.
        const QByteArray temp = QFile::encodeName(root.filePath("Temp"));
        mkdirRaw(temp);
        writeRaw(temp + "/plain.tmp", 100);
        writeRaw(temp + "/caf\xe9.tmp", 20);
        mkdirRaw(temp + "/d\xe9j\xe0");
        writeRaw(temp + "/d\xe9j\xe0/x\xff.bin", 30);
        mkdirRaw(temp + "/outer");
        mkdirRaw(temp + "/outer/inner");
        writeRaw(temp + "/outer/inner/f.bin", 35);
        writeRaw(temp + "/outer/g.bin", 25);
        if (other == "theirs") {
            mkdirRaw(temp + "/theirs");
            writeRaw(temp + "/theirs/s.bin", 70);
        }
        // Ownership is handed over while all folders can still be entered. The two entries that
        // must belong to root are taken back afterwards, as this call covers the whole tree.
        chownTree(temp);
        if (other == "theirs") {
            QVERIFY(::lchown((temp + "/theirs").constData(), 0, 0) == 0);
            QVERIFY(::lchown((temp + "/theirs/s.bin").constData(), 0, 0) == 0);
        }
        // The inner folder is closed first: once outer has mode 0, an ordinary user can no longer
        // reach anything below it to change its mode.
        QVERIFY(::chmod((temp + "/outer/inner").constData(), 0) == 0);
        QVERIFY(::chmod((temp + "/outer").constData(), 0) == 0);
        fake_->setEnv("TEMP", QFile::decodeName(temp));
        // The system's folders: Prefetch readable by its owner (root) alone.
        const QByteArray windows = QFile::encodeName(root.filePath("Windows"));
        // Set in all rows, although Windows exists only in the prefetch row. Elsewhere it names
        // folders that are missing, which must pass without an error line.
        fake_->setEnv("SystemRoot", QFile::decodeName(windows));
        if (other == "prefetch") {
            mkdirRaw(windows);
            // Mode 0700 and no chownTree() for this part, so the folder stays with root and the
            // user running the cleaner cannot list it.
            mkdirRaw(windows + "/Prefetch", 0700);
            writeRaw(windows + "/Prefetch/APP.pf", 40);
        }

        // Covers Temp only, so the 40 bytes under Prefetch never enter the sum. Temp holds 210
        // bytes (100 + 20 + 30 + 35 + 25), or 280 with the foreign file.
        const qint64 before = treeBytesRaw(temp);
        LogTail tail;
        CleanResult r;
        QString why;
        // Runs the cleaner as the ordinary user and hands its result back through r. When that
        // cannot be arranged the row is skipped with the reason, because root would pass the
        // permission checks this test is about.
        if (!runAsRunner<CleanResult>([] { return cleanTmpWin(); }, &r, &why))
            QSKIP(qPrintable(why));
        const qint64 after = treeBytesRaw(temp);
        QCOMPARE(qint64(r.bytes), before - after);
        QVERIFY(r.success);
        // Only the 70 bytes of the foreign file may remain. Both the figure and the disk are
        // checked, so a cleaner that deletes correctly but counts wrongly fails at the comparison
        // above.
        QCOMPARE(after, other == "theirs" ? 70 : 0);
        for (const char *gone : {"/plain.tmp", "/caf\xe9.tmp", "/d\xe9j\xe0", "/outer"})
            QVERIFY2(!entryExistsRaw(temp + gone), gone);
        QVERIFY(entryExistsRaw(temp));
        const QString t = QFile::decodeName(temp);
        // Both verbs are needed: "deleting" is logged for an entry that could not be removed,
        // "accessing" for a folder of the list that could not be opened.
        const QStringList errors = tail.lines().filter(QRegularExpression("WARNING - Error (deleting|accessing) "));
        if (other == "theirs") {
            // The reason names s.bin and not the folder: theirs can be listed, but removing an
            // entry needs write permission on the folder that holds it.
            QCOMPARE(errors, QStringList{"WARNING - Error deleting " + t + "/theirs: [Errno 13] Permission denied: '"
                                         + t + "/theirs/s.bin'"});
        } else if (other == "prefetch") {
            const QString prefetch = QFile::decodeName(windows) + "/Prefetch";
            QCOMPARE(errors, QStringList{"WARNING - Error accessing " + prefetch + ": [Errno 13] Permission denied: '"
                                         + prefetch + "'"});
            QVERIFY(entryExistsRaw(windows + "/Prefetch/APP.pf"));
        } else {
            QCOMPARE(errors, QStringList());
        }
    }

    // The cleaner gives its own folders the owner's rights to empty them; a folder that stays
    // after all (another user's file deep inside) gets back exactly the mode it had.
    void tempFolderThatStaysKeepsItsMode_data()
    {
        QTest::addColumn<uint>("outerMode");
        QTest::addColumn<uint>("innerMode");
        // Each row blocks the cleaner differently. 0555 lets it list but not remove, 0500 over
        // 0000 also hides the inner folder, 0300 forbids listing, and the last row carries special
        // bits that a restore of the plain permissions alone would lose.
        QTest::newRow("read-only, inner already open") << 0555u << 0755u;
        QTest::newRow("unreadable inside read-only") << 0500u << 0000u;
        QTest::newRow("search only") << 0300u << 0100u;
        QTest::newRow("set-group and sticky bits") << 02550u << 01500u;
    }
    void tempFolderThatStaysKeepsItsMode()
    {
        QFETCH(uint, outerMode);
        QFETCH(uint, innerMode);
        if (::geteuid() != 0)
            QSKIP("a file of another owner needs the tests to run as root");
        QTemporaryDir root;
        QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
        const QByteArray temp = QFile::encodeName(root.filePath("Temp"));
        mkdirRaw(temp);
        mkdirRaw(temp + "/outer");
        writeRaw(temp + "/outer/free.bin", 10);
        mkdirRaw(temp + "/outer/inner");
        // The foreign folder lies two levels below outer, so both outer and inner have to be
        // opened up on the way down, and both must be restored when the deletion fails.
        mkdirRaw(temp + "/outer/inner/theirs");
        writeRaw(temp + "/outer/inner/theirs/s.bin", 70);
        chownTree(temp);
        QVERIFY(::lchown((temp + "/outer/inner/theirs").constData(), 0, 0) == 0);
        QVERIFY(::lchown((temp + "/outer/inner/theirs/s.bin").constData(), 0, 0) == 0);
        // The modes are set last, after the files and owners are in place, so that what is
        // compared at the end is exactly what the row asked for.
        QVERIFY(::chmod((temp + "/outer/inner").constData(), innerMode) == 0);
        QVERIFY(::chmod((temp + "/outer").constData(), outerMode) == 0);
        fake_->setEnv("TEMP", QFile::decodeName(temp));

        LogTail tail;
        CleanResult r;
        QString why;
        if (!runAsRunner<CleanResult>([] { return cleanTmpWin(); }, &r, &why))
            QSKIP(qPrintable(why));
        QVERIFY(r.success);
        const QString t = QFile::decodeName(temp);
        // A single line for the whole subtree: it names outer, the direct child of the temp
        // folder, and quotes the file deep inside that stopped the deletion.
        QCOMPARE(tail.lines().filter("WARNING - "),
                 QStringList{"WARNING - Error deleting " + t + "/outer: [Errno 13] Permission denied: '" + t
                             + "/outer/inner/theirs/s.bin'"});
        // In octal, as a mode is read.
        auto modeOf = [](const QByteArray &path) {
            struct stat st;
            return ::lstat(path.constData(), &st) == 0 ? QString::number(st.st_mode & 07777, 8) : QString("missing");
        };
        QCOMPARE(modeOf(temp + "/outer"), QString::number(outerMode, 8));
        QCOMPARE(modeOf(temp + "/outer/inner"), QString::number(innerMode, 8));
        QVERIFY(entryExistsRaw(temp + "/outer/inner/theirs/s.bin"));
    }

    // Folders the temporary-files cleaner never empties, whatever the variables say.
    void tempRefusals_data()
    {
        // The reason is part of the expectation, so the order of the checks counts too. The row
        // "above the home" names a folder that holds the data and output folders as well, yet the
        // home is the reason that must be reported.
        QTest::addColumn<QString>("temp");     // '@' = the fake root
        QTest::addColumn<QString>("reason");
        QTest::newRow("the home folder") << "@/home" << "it is the home folder";
        QTest::newRow("the home through a link") << "@/toHome" << "it is the home folder";
        QTest::newRow("above the home") << "@" << "it holds the home folder";
        QTest::newRow("file-system root") << "/" << "it is the file-system root";
        QTest::newRow("the data folder") << "@/local/QuilloTool" << "it holds the program's data or output folder";
        QTest::newRow("above the data folder") << "@/local" << "it holds the program's data or output folder";
        QTest::newRow("the output folder") << "@/docs/QuilloTool" << "it holds the program's data or output folder";
        QTest::newRow("above the output folder") << "@/docs" << "it holds the program's data or output folder";
        QTest::newRow("relative") << "Temp" << "it is a relative path";
    }
    void tempRefusals()
    {
        QFETCH(QString, temp);
        QFETCH(QString, reason);
        QTemporaryDir root;
        EnvScope env;
        // Set in the process environment, unlike the variables given to the fake platform below.
        // It makes the fake home the one that the refusals protect.
        env.set("HOME", root.filePath("home"));
        writeFile(root.filePath("home/keep.txt"), 10);
        QVERIFY(makeLink(root.filePath("home"), root.filePath("toHome")));
        fake_->setEnv("LOCALAPPDATA", root.filePath("local"));
        fake_->regCreateKey(RegPaths::shellFolders);
        // The documents folder comes from this registry value, which puts the output folder below
        // docs, just as LOCALAPPDATA puts the data folder below local.
        fake_->regSetValue(RegPaths::shellFolders, RegPaths::personal, RegValue::string(root.filePath("docs")));
        setApp(std::make_unique<Product>(ProductList::Tool));
        // The folders and a file in each are created for real, so the checks at the end can show
        // that nothing in them was touched.
        QVERIFY(QDir().mkpath(APP().profilePath()) && QDir().mkpath(APP().outputPath()));
        writeFile(APP().profilePath() + "/profile", 10);
        writeFile(APP().outputPath() + "/result.txt", 10);
        temp.replace("@", root.path());
        fake_->setEnv("TEMP", temp);
        // Points at a folder that does not exist, so the system's Temp and Prefetch add nothing
        // and TEMP stays the only folder under test. The Temp below LOCALAPPDATA is missing too.
        fake_->setEnv("SystemRoot", root.filePath("none"));

        // Checked before anything is cleaned, so a fault here never empties a real folder.
        QCOMPARE(tempDirsWin(), QStringList());
        LogTail tail;
        QCOMPARE(cleanTmpWin(), (CleanResult{true, 0}));
        // Exactly one line is expected, with the path in its cleaned form. A refused folder is a
        // warning and not a failure: the cleaner still reports success with 0 bytes.
        QCOMPARE(tail.lines().filter("WARNING - Skipped temp directory "),
                 QStringList{"WARNING - Skipped temp directory " + QDir::cleanPath(temp) + ": " + reason});
        QVERIFY(tail.lines().contains("INFO - Identified temp directories: []"));
        QVERIFY(QFileInfo::exists(root.filePath("home/keep.txt")));
        QVERIFY(QFileInfo::exists(APP().profilePath() + "/profile"));
        QVERIFY(QFileInfo::exists(APP().outputPath() + "/result.txt"));
    }

    void unlistableFolderSkipped()
    {
        QTemporaryDir root;
        writeFile(root.filePath("notAFolder"), 10);   // TMP names a file: it cannot be listed
        // No variable names this folder, so its 20 bytes must not appear in the result. Only the
        // 30 bytes of Temp/y, found through LOCALAPPDATA, count.
        writeFile(root.filePath("t/x"), 20);
        fake_->setEnv("TMP", root.filePath("notAFolder"));
        fake_->setEnv("LOCALAPPDATA", root.path());
        QVERIFY(QDir().mkpath(root.filePath("Temp")));
        writeFile(root.filePath("Temp/y"), 30);
        const CleanResult r = cleanTmpWin();
        QCOMPARE(r, (CleanResult{true, 30}));
        QVERIFY(QFileInfo::exists(root.filePath("notAFolder")));
    }

    void recycleBin_data()
    {
        QTest::addColumn<bool>("queryOk");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("emptyFails");
        QTest::addColumn<bool>("success");
        QTest::addColumn<quint64>("freed");
        QTest::addColumn<QStringList>("calls");
        const QStringList both = {"queryRecycleBin", "emptyRecycleBin"};
        QTest::newRow("empty bin") << true << qint64(0) << "" << true << quint64(0) << both;
        QTest::newRow("full bin") << true << qint64(123456) << "" << true << quint64(123456) << both;
        // The query hands back 99 bytes together with its failure. They must not be reported, and
        // the bin must not be emptied after a failed query, hence the single call.
        QTest::newRow("query fails") << false << qint64(99) << "" << false << quint64(0)
                                     << QStringList{"queryRecycleBin"};
        // What went before the failure counts (the double's failing empty removes 120 bytes).
        QTest::newRow("emptying fails") << true << qint64(500) << "denied" << false << quint64(120) << both;
    }
    void recycleBin()
    {
        QFETCH(bool, queryOk);
        QFETCH(qint64, bytes);
        QFETCH(QString, emptyFails);
        QFETCH(bool, success);
        QFETCH(quint64, freed);
        QFETCH(QStringList, calls);
        fake_->setRecycleBin({queryOk, 3, bytes});
        fake_->setEmptyFails(emptyFails);
        // Set in all rows, but only a failing empty uses it. The row "full bin" still expects
        // 123456, the size that the query returned.
        fake_->setEmptyFrees(120);
        QCOMPARE(cleanRecyleWin(), (CleanResult{success, freed}));
        // Compares the complete list in order, which shows that the size is asked for before the
        // bin is emptied; afterwards there would be nothing left to measure.
        QCOMPARE(fake_->calls(), calls);
    }

    // The Linux stand-in: the freedesktop Trash of a fake home.
    void recycleBinOnTrash_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("everything goes") << false;
        QTest::newRow("one entry refuses") << true;
    }
    void recycleBinOnTrash()
    {
        QFETCH(bool, locked);
        QTemporaryDir home, outside;
        Locks locks;
        EnvScope env;
        env.set("HOME", home.path());
        // Set as well as HOME, so that a value from the real environment cannot lead the cleaner
        // to the Trash of the user running the tests.
        env.set("XDG_DATA_HOME", home.filePath(".local/share"));
        VolumePlatform real;
        // The platform is held by plain pointer to a local object, so it has to be replaced again
        // before this function ends.
        setPlatform(&real);
        const QString trash = home.filePath(".local/share/Trash");
        writeFile(trash + "/files/a.txt", 1200);
        writeFile(trash + "/files/dir/b.txt", 800);
        writeFile(trash + "/files/dir/c.txt", 40);
        writeFile(trash + "/info/a.txt.trashinfo", 60);
        writeFile(trash + "/info/dir.trashinfo", 60);
        writeFile(outside.filePath("keep/k.txt"), 300);
        QVERIFY(makeLink(outside.filePath("keep"), trash + "/files/dir/toOutside"));
        if (locked && !locks.lock(trash + "/files/dir/c.txt"))
            QSKIP("the file system cannot lock files here");

        const CleanResult r = cleanRecyleWin();
        // Comes before the checks, because a failing QCOMPARE returns at once and would leave the
        // platform pointing at an object that no longer exists.
        setPlatform(fake_.get());
        QCOMPARE(QFileInfo(outside.filePath("keep/k.txt")).size(), 300);
        const quint64 link = quint64(QFile::encodeName(outside.filePath("keep")).size());   // the link counts as itself
        if (!locked) {
            // The files in the Trash are 1200 + 800 + 40 = 2040 bytes. The two 60-byte
            // descriptions are removed as well but are not part of the figure.
            QCOMPARE(r, (CleanResult{true, 2040 + link}));
            QVERIFY(QDir(trash + "/files").isEmpty());
            QVERIFY(QDir(trash + "/info").isEmpty());
        } else {
            // Failure is reported, and only what went is counted.
            QCOMPARE(r, (CleanResult{false, 2000 + link}));
            QVERIFY(entryExists(trash + "/files/dir/c.txt"));
        }
    }

    // The Recycle Bin on Linux: the home Trash and the Trash of every mounted volume the user
    // can write to, emptied as an ordinary user. Unreadable folders inside unreadable folders
    // and names that are not UTF-8 go; a description goes only with its content; the figure is
    // what left the disk.
    void trashEveryVolume_data()
    {
        QTest::addColumn<bool>("stuck");
        QTest::newRow("everything goes") << false;
        QTest::newRow("a folder of another user stays") << true;
    }
    void trashEveryVolume()
    {
        QFETCH(bool, stuck);
        if (stuck && ::geteuid() != 0)
            QSKIP("a folder of another owner needs the tests to run as root");
        QTemporaryDir root;
        QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
        const QByteArray r0 = QFile::encodeName(root.path());
        // The id of the user the cleaner will run as, which need not be the user running the test.
        // It is part of the folder names on the volumes, so a wrong id would make the cleaner pass
        // them by.
        const QByteArray uid = QByteArray::number(qulonglong(runnerUid()));
        EnvScope env;
        env.set("HOME", root.filePath("home"));
        env.set("XDG_DATA_HOME", root.filePath("home/.local/share"));
        QVERIFY(QDir().mkpath(root.filePath("home/.local/share/Trash/files")));
        QVERIFY(QDir().mkpath(root.filePath("home/.local/share/Trash/info")));
        const QByteArray home = r0 + "/home/.local/share/Trash";
        // Home: nested unreadable folders, a byte name, a description without content, a leftover.
        mkdirRaw(home + "/files/outer");
        mkdirRaw(home + "/files/outer/inner");
        writeRaw(home + "/files/outer/inner/f.bin", 35);
        writeRaw(home + "/files/outer/g.bin", 25);
        writeRaw(home + "/info/outer.trashinfo", 60);
        writeRaw(home + "/files/caf\xe9.txt", 20);
        writeRaw(home + "/info/caf\xe9.txt.trashinfo", 60);
        // A description whose content no longer exists. It has to go too, although there is
        // nothing in files/ that belongs to it.
        writeRaw(home + "/info/gone.trashinfo", 60);
        QVERIFY(QDir().mkpath(root.filePath("home/.local/share/Trash/expunged")));
        writeRaw(home + "/expunged/old", 10);
        if (stuck) {
            mkdirRaw(home + "/files/theirs");
            writeRaw(home + "/files/theirs/s.bin", 70);
            writeRaw(home + "/info/theirs.trashinfo", 60);
        }
        // Volume A: its own .Trash-$uid. Volume B: the shared sticky .Trash with the user's folder.
        const QByteArray a = r0 + "/volA/.Trash-" + uid, b = r0 + "/volB/.Trash/" + uid;
        QVERIFY(QDir().mkpath(QFile::decodeName(a + "/files")) && QDir().mkpath(QFile::decodeName(a + "/info")));
        writeRaw(a + "/files/a.bin", 40);
        writeRaw(a + "/info/a.bin.trashinfo", 60);
        QVERIFY(QDir().mkpath(QFile::decodeName(b + "/files")) && QDir().mkpath(QFile::decodeName(b + "/info")));
        writeRaw(b + "/files/b\xff.bin", 50);
        writeRaw(b + "/info/b\xff.bin.trashinfo", 60);
        // Not Trash folders of this user: a shared .Trash without the sticky bit, a link.
        const QByteArray c = r0 + "/volC/.Trash/" + uid;
        QVERIFY(QDir().mkpath(QFile::decodeName(c + "/files")));
        writeRaw(c + "/files/c.bin", 60);
        QVERIFY(QDir().mkpath(root.filePath("elsewhere/files")));
        writeRaw(r0 + "/elsewhere/files/d.bin", 80);
        QVERIFY(QDir().mkpath(root.filePath("volD")));
        // The name is right for this user but the entry is a link. Following it would empty a
        // folder elsewhere, so d.bin has to be there at the end.
        QVERIFY(makeLink(root.filePath("elsewhere"), QFile::decodeName(r0 + "/volD/.Trash-" + uid)));

        for (const char *d : {"/home", "/volA", "/volB/.Trash/", "/volC/.Trash/", "/elsewhere", "/volD"})
            chownTree(r0 + d);
        // volB and volC are built alike and differ here only in the sticky bit. That one bit
        // decides that b\xff.bin goes and c.bin stays. It is set after the change of owner so that
        // the final mode is certain.
        QVERIFY(::chmod((r0 + "/volB/.Trash").constData(), 01777) == 0);
        QVERIFY(::chmod((r0 + "/volC/.Trash").constData(), 0777) == 0);
        if (stuck) {
            QVERIFY(::lchown((home + "/files/theirs").constData(), 0, 0) == 0);
            QVERIFY(::lchown((home + "/files/theirs/s.bin").constData(), 0, 0) == 0);
        }
        // Closed from the inside out, as an ordinary user could not reach inner once outer has
        // mode 0. This is done last because the set-up above still writes into these folders.
        QVERIFY(::chmod((home + "/files/outer/inner").constData(), 0) == 0);
        QVERIFY(::chmod((home + "/files/outer").constData(), 0) == 0);

        VolumePlatform real;
        real.volumes = {root.filePath("volA"), root.filePath("volB"), root.filePath("volC"), root.filePath("volD")};
        setPlatform(&real);
        // Measures anew at each call, over the places that should be emptied. The descriptions are
        // left out, since they do not count as freed bytes, and so are volC and elsewhere, which
        // must not change.
        auto content = [&] {
            return treeBytesRaw(home + "/files") + treeBytesRaw(home + "/expunged") + treeBytesRaw(a + "/files")
                + treeBytesRaw(b + "/files");
        };
        // 180 bytes in the plain row: 35 + 25 + 20 in the home Trash, 10 in expunged, 40 on volA
        // and 50 on volB. The stuck row adds 70 and ends with those 70, so the figure is 180 in
        // both.
        const qint64 before = content();
        LogTail tail;
        CleanResult r;
        QString why;
        const bool ran = runAsRunner<CleanResult>([] { return cleanRecyleWin(); }, &r, &why);
        // Restored ahead of the skip below as well, since QSKIP also returns from the function
        // while `real` is about to be destroyed.
        setPlatform(fake_.get());
        if (!ran)
            QSKIP(qPrintable(why));

        QCOMPARE(qint64(r.bytes), before - content());
        QCOMPARE(r.success, !stuck);
        QCOMPARE(content(), stuck ? 70 : 0);
        // Contents and descriptions are checked in pairs, since a description left without its
        // content, or the reverse, would still give the right byte figure.
        for (const QByteArray &gone : {home + "/files/outer", home + "/info/outer.trashinfo", home + "/files/caf\xe9.txt",
                                       home + "/info/caf\xe9.txt.trashinfo", home + "/info/gone.trashinfo",
                                       home + "/expunged/old", a + "/files/a.bin", a + "/info/a.bin.trashinfo",
                                       b + "/files/b\xff.bin", b + "/info/b\xff.bin.trashinfo"})
            QVERIFY2(!entryExistsRaw(gone), gone.constData());
        QVERIFY(entryExistsRaw(c + "/files/c.bin"));
        QVERIFY(entryExistsRaw(r0 + "/elsewhere/files/d.bin"));
        const QStringList errors = tail.lines().filter("ERROR - Error removing ");
        if (stuck) {
            // What stays keeps its description, so the desktop still shows it in the Trash.
            QVERIFY(entryExistsRaw(home + "/info/theirs.trashinfo"));
            const QString t = QFile::decodeName(home);
            QCOMPARE(errors, QStringList{"ERROR - Error removing " + t + "/files/theirs: [Errno 13] Permission denied: '"
                                         + t + "/files/theirs/s.bin'"});
        } else {
            QCOMPARE(errors, QStringList());
        }
    }

    // With TEMP and TMP unset the Linux environment view gives nothing for them: the shared
    // /tmp is never taken on its own.
    void sharedTmpNeverChosen()
    {
        QTemporaryDir local;
        EnvScope env;
        // This test uses the real Linux view of the environment, so the variables of the process
        // are changed here and not those of the fake platform.
        env.unset("TEMP");
        env.unset("TMP");
        env.unset("SystemRoot");
        env.set("LOCALAPPDATA", local.path());
        // Gives the list one legitimate folder. The result is then known exactly, and a /tmp added
        // by itself would show up as a second entry.
        QVERIFY(QDir().mkpath(local.filePath("Temp")));
        LinuxPlatform real;
        setPlatform(&real);
        const QStringList dirs = tempDirsWin();
        setPlatform(fake_.get());
        QCOMPARE(dirs, QStringList{local.filePath("Temp")});
    }

    // ---- macOS cleaners on a fake system tree ------------------------------------------------

    void macCandidates_data()
    {
        QTest::addColumn<bool>("logs");
        QTest::addColumn<bool>("caches");
        QTest::addColumn<QStringList>("expected");
        // The order is part of the contract, with the home folder ahead of the system one in each
        // pair. Switching logs or caches off drops both folders of that pair and leaves the others
        // in place.
        QTest::newRow("all") << true << true
                             << QStringList{"/private/tmp", "/T", "/home/Library/Caches", "/Library/Caches",
                                            "/home/Library/Logs", "/Library/Logs", "/home/.cache"};
        QTest::newRow("no logs") << false << true
                                 << QStringList{"/private/tmp", "/T", "/home/Library/Caches", "/Library/Caches",
                                                "/home/.cache"};
        QTest::newRow("no caches") << true << false
                                   << QStringList{"/private/tmp", "/T", "/home/Library/Logs", "/Library/Logs",
                                                  "/home/.cache"};
    }
    void macCandidates()
    {
        QFETCH(bool, logs);
        QFETCH(bool, caches);
        QFETCH(QStringList, expected);
        QTemporaryDir sys;
        QVERIFY(QDir().mkpath(sys.filePath("private/tmp")));
        // The list must hold the resolved path and not the link. Apart from this folder nothing is
        // created, so the other candidates are listed without having to exist.
        QVERIFY(makeLink(sys.filePath("private/tmp"), sys.filePath("tmp")));   // /tmp -> /private/tmp
        MacLayout l = fakeMac(sys.path());
        for (QString &e : expected)
            e.prepend(sys.path());
        QCOMPARE(tempDirsMac(l, logs, caches), expected);
    }

    void macTmpClean()
    {
        QTemporaryDir sys, outside;
        Locks locks;
        MacLayout l = fakeMac(sys.path());
        // The program "true" does nothing and reports success, so the unlocking step passes
        // without changing any flags.
        l.chflags = "true";   // stands in for the system's flag tool
        writeFile(sys.filePath("private/tmp/a.tmp"), 100);
        QVERIFY(makeLink(sys.filePath("private/tmp"), sys.filePath("tmp")));
        writeFile(sys.filePath("T/b.tmp"), 200);
        writeFile(sys.filePath("home/Library/Caches/com.apple.Safari/keep.db"), 300);
        // Protection goes by the name of the entry directly inside the cache folder. Here that
        // entry is app, so the CloudKit folder below it does not save it, while com.apple.Safari
        // one line up is kept whole.
        writeFile(sys.filePath("home/Library/Caches/app/CloudKit/deep.bin"), 400);
        writeFile(sys.filePath("home/Library/Logs/x.log"), 50);
        writeFile(sys.filePath("Library/Logs/y.log"), 60);
        writeFile(outside.filePath("target.bin"), 5000);
        QVERIFY(makeLink(outside.filePath("target.bin"), sys.filePath("home/.cache/link")));
        writeFile(sys.filePath("Library/Caches/stuck/locked.bin"), 70);
        writeFile(sys.filePath("Library/Caches/stuck/free.bin"), 80);
        // A file system without locks does not skip the test: only the checks on the locked file
        // depend on it, and all the others still run.
        const bool canLock = locks.lock(sys.filePath("Library/Caches/stuck/locked.bin"));

        const qint64 before = treeBytes(sys.path());
        LogTail tail;
        const CleanResult r = cleanTmpMac(l);
        QVERIFY(r.success);
        // Measured over the whole fake system, so bytes wrongly removed outside the candidate
        // folders would still be in the difference; the checks below then name what must stay.
        QCOMPARE(qint64(r.bytes), before - treeBytes(sys.path()));
        QVERIFY(!entryExists(sys.filePath("private/tmp/a.tmp")));
        QVERIFY(!entryExists(sys.filePath("T/b.tmp")));
        QVERIFY(entryExists(sys.filePath("home/Library/Caches/com.apple.Safari/keep.db")));
        QVERIFY(!entryExists(sys.filePath("home/Library/Caches/app")));   // CloudKit deep inside protects nothing
        QVERIFY(!entryExists(sys.filePath("home/Library/Logs/x.log")));
        QVERIFY(!entryExists(sys.filePath("home/.cache/link")));
        QCOMPARE(QFileInfo(outside.filePath("target.bin")).size(), 5000);
        // A lower bound of 810 bytes from the files that certainly go. The link and free.bin are
        // left out of it, and the exact comparison above covers them.
        QVERIFY(r.bytes >= quint64(100 + 200 + 400 + 50 + 60));
        if (canLock) {
            QVERIFY(entryExists(sys.filePath("Library/Caches/stuck/locked.bin")));
            QCOMPARE(tail.lines().filter(QRegularExpression("^ERROR - Error deleting .*/Library/Caches/stuck: ")).size(), 1);
        }
    }

    void macTmpUnlockProgramMissing()
    {
        QTemporaryDir sys;
        MacLayout l = fakeMac(sys.path());
        l.chflags = sys.filePath("no-such-program");
        writeFile(sys.filePath("T/b.tmp"), 200);
        LogTail tail;
        // The missing program costs nothing but an error line: the file is deleted all the same
        // and its 200 bytes count. The other candidate folders do not exist here, which is no
        // failure either.
        QCOMPARE(cleanTmpMac(l), (CleanResult{true, 200}));
        QVERIFY(tail.lines().filter(QRegularExpression("^ERROR - Error unlocking .*/T/b\\.tmp: ")).size() == 1);
    }

    void macTmpCandidateIsAFile()
    {
        QTemporaryDir sys;
        MacLayout l = fakeMac(sys.path());
        l.chflags = "true";
        writeFile(sys.filePath("T/b.tmp"), 200);
        writeFile(sys.filePath("home/.cache"), 5);   // a plain file where a folder belongs
        // The macOS cleaner throws for a candidate that is not a folder, where the temp cleaner of
        // unlistableFolderSkipped() passes over it. Callers have to be ready for the exception.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, cleanTmpMac(l));
        // The candidates are handled in list order, and .cache is the last of them, so T has
        // already been emptied when the exception is thrown. The bytes freed up to then are not
        // returned.
        QVERIFY(!entryExists(sys.filePath("T/b.tmp")));   // earlier folders stay cleaned
    }

    void macTrash_data()
    {
        QTest::addColumn<QString>("script");   // stand-in for the Finder script program
        QTest::addColumn<bool>("emptied");
        QTest::newRow("script succeeds") << "true" << false;
        QTest::newRow("script fails, manual deletion") << "false" << true;
    }
    void macTrash()
    {
        QFETCH(QString, script);
        QFETCH(bool, emptied);
        QTemporaryDir sys, outside;
        MacLayout l = fakeMac(sys.path());
        // Picks the user's own folder under .Trashes on each volume: 501 is cleaned, while 502
        // belongs to someone else and must be neither counted nor touched.
        l.uid = 501;
        l.osascript = script;
        writeFile(sys.filePath("home/.Trash/a.txt"), 1000);
        writeFile(sys.filePath("home/.Trash/d/b.txt"), 500);
        writeFile(sys.filePath("Volumes/USB/.Trashes/501/c.txt"), 250);
        writeFile(sys.filePath("Volumes/USB/.Trashes/502/other.txt"), 99);
        // A volume without any .Trashes folder, which must not turn up among the locations found.
        QVERIFY(QDir().mkpath(sys.filePath("Volumes/Empty")));
        writeFile(outside.filePath("t.bin"), 4000);
        QVERIFY(makeLink(outside.filePath("t.bin"), sys.filePath("home/.Trash/link")));
        // Read before the run, because in the second row the link itself is deleted.
        const quint64 link = quint64(linkSize(sys.filePath("home/.Trash/link")));

        LogTail tail;
        const CleanResult r = cleanTrashMac(l);
        // 1000 + 500 + 250 = 1750 bytes plus the link, the same in both rows. As the first row
        // deletes nothing, the figure must be the size measured beforehand and not what really
        // left the disk.
        QCOMPARE(r, (CleanResult{true, 1750 + link}));
        const QStringList lines = tail.lines();
        // Lines are checked by position, so the sequence is fixed too: locations, total size,
        // script attempt, and only after a failed script the error and the fallback.
        QCOMPARE(lines.value(0), "INFO - Found 2 Trash locations: "
                                     + pyListRepr({sys.filePath("home/.Trash"), sys.filePath("Volumes/USB/.Trashes/501")}));
        QVERIFY(lines.value(1).startsWith("INFO - Total size of Trash before cleaning: "));
        QCOMPARE(lines.value(2), "INFO - Attempting to empty Trash using AppleScript...");
        QCOMPARE(QDir(sys.filePath("home/.Trash")).isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot), emptied);
        QCOMPARE(entryExists(sys.filePath("Volumes/USB/.Trashes/501/c.txt")), !emptied);
        QVERIFY(entryExists(sys.filePath("Volumes/USB/.Trashes/502/other.txt")));
        QCOMPARE(QFileInfo(outside.filePath("t.bin")).size(), 4000);
        if (emptied) {
            QVERIFY(lines.value(3).startsWith("WARNING - Empty trash on mac using osascript error: "));
            QCOMPARE(lines.value(4), "INFO - Falling back to manual deletion of Trash contents...");
        }
    }

    void macTrashScriptMissing()
    {
        QTemporaryDir sys;
        MacLayout l = fakeMac(sys.path());
        l.osascript = sys.filePath("no-such-program");
        LogTail tail;
        // A script program that cannot be started is not the same as one that fails: there is no
        // fallback to manual deletion, and the exception reaches the caller.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, cleanTrashMac(l));
        // The search is logged before the script is tried, and finding no Trash does not end the
        // run early, or the exception above would not occur.
        QVERIFY(tail.lines().contains("INFO - Found 0 Trash locations: []"));
    }
};

// Starts the tests without a GUI application, so no display is needed. The .moc include that
// follows is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestClean)
#include "tst_clean.moc"
