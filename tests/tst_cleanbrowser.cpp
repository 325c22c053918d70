// Browser data cleaning on a fake home with browser profiles, and the history trim on a
// database built with Firefox's schema.
#include "modules/clean/cleanBrowser.h"
#include "modules/core/log.h"
#include "fakeplatform.h"
#include "tst_cleanhelpers.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace cleantest;
using namespace browserclean;

namespace {

// Tables of Firefox's history database, as Firefox itself creates them (columns the trim
// touches, and enough of the rest to be the real shape).
const char *kPlacesSchema = R"(
CREATE TABLE moz_origins (id INTEGER PRIMARY KEY, prefix TEXT NOT NULL, host TEXT NOT NULL,
  frecency INTEGER NOT NULL, recalc_frecency INTEGER NOT NULL DEFAULT 0, alt_frecency INTEGER,
  recalc_alt_frecency INTEGER NOT NULL DEFAULT 0, UNIQUE (prefix, host));
CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR, rev_host LONGVARCHAR,
  visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL, typed INTEGER DEFAULT 0 NOT NULL,
  frecency INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER, guid TEXT,
  foreign_count INTEGER DEFAULT 0 NOT NULL, url_hash INTEGER DEFAULT 0 NOT NULL, description TEXT,
  preview_image_url TEXT, site_name TEXT, origin_id INTEGER REFERENCES moz_origins(id),
  recalc_frecency INTEGER NOT NULL DEFAULT 0, alt_frecency INTEGER, recalc_alt_frecency INTEGER NOT NULL DEFAULT 0);
CREATE TABLE moz_historyvisits (id INTEGER PRIMARY KEY, from_visit INTEGER, place_id INTEGER,
  visit_date INTEGER, visit_type INTEGER, session INTEGER, source INTEGER DEFAULT 0 NOT NULL,
  triggeringPlaceId INTEGER);
CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER DEFAULT NULL, parent INTEGER,
  position INTEGER, title LONGVARCHAR, keyword_id INTEGER, folder_type TEXT, dateAdded INTEGER,
  lastModified INTEGER, guid TEXT, syncStatus INTEGER NOT NULL DEFAULT 0,
  syncChangeCounter INTEGER NOT NULL DEFAULT 1);
CREATE INDEX moz_places_url_hashindex ON moz_places (url_hash);
CREATE INDEX moz_places_visitcount ON moz_places (visit_count);
CREATE INDEX moz_historyvisits_placedateindex ON moz_historyvisits (place_id, visit_date);
CREATE INDEX moz_bookmarks_itemindex ON moz_bookmarks (fk, type);
)";

// True only when the open and the whole script succeed; sqlite3_exec stops at the first statement
// that fails. A database file that does not exist yet is created, which is how makePlaces and the
// "other" row of historyTrimFailures get theirs.
bool execSql(const QString &db, const QString &sql)
{
    sqlite3 *h = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(db).constData(), &h) == SQLITE_OK
              && sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // Closed on failure too: sqlite3_open normally hands back a handle even when it reports an
    // error, and closing a null one does nothing.
    sqlite3_close(h);
    return ok;
}

// First column of each result row, as text, so a count(*) of 2 comes back as "2". Errors are not
// reported: a failed open or prepare gives an empty list, which then differs from the one-element
// lists the tests expect.
QStringList column(const QString &db, const QString &sql)
{
    sqlite3 *h = nullptr;
    QStringList out;
    if (sqlite3_open(QFile::encodeName(db).constData(), &h) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        // Must come before the close, because sqlite3_close refuses with SQLITE_BUSY while a
        // statement is still alive. After a failed prepare st is null and this does nothing.
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return out;
}

// A history database with a bookmarked and visited place, visited places that are not
// bookmarked, and a place never visited; padded so the trim has something to give back.
void makePlaces(const QString &db)
{
    QDir().mkpath(QFileInfo(db).path());
    // One transaction for the schema and all rows; otherwise SQLite would commit each of the
    // hundreds of inserts on its own, which is slow.
    QString sql = "BEGIN;" + QString::fromUtf8(kPlacesSchema);
    sql += "INSERT INTO moz_places (id, url, title, visit_count, last_visit_date) VALUES "
           "(1, 'https://bookmarked.example/', 'kept', 3, 1700000000000000),"
           "(4, 'https://never.example/', 'unvisited', 0, NULL);";
    // Ids 100 to 499, clear of places 1 and 4. The titles alone add 400 × 200 = 80,000 bytes,
    // enough for the file to shrink measurably once these rows are gone.
    for (int i = 0; i < 400; ++i)
        sql += QString("INSERT INTO moz_places (id, url, title, visit_count, last_visit_date) VALUES "
                       "(%1, 'https://visited%1.example/page', '%2', 2, 1700000000000000);")
                   .arg(100 + i)
                   .arg(QString(200, QChar('t')));
    // Two visits for the bookmarked place and two for each of the 400 others make 802 rows, the
    // count historyTrimLocked expects to find intact.
    sql += "INSERT INTO moz_historyvisits (place_id, visit_date, visit_type) VALUES (1, 1, 1), (1, 2, 1);";
    for (int i = 0; i < 400; ++i)
        sql += QString("INSERT INTO moz_historyvisits (place_id, visit_date, visit_type) VALUES (%1, 5, 1), (%1, 6, 1);")
                   .arg(100 + i);
    // Bookmark 2 points at place 1 through fk. The root row has a NULL fk on purpose of the
    // schema's folder shape: a delete using "id NOT IN (SELECT fk ...)" without filtering NULLs
    // would match no row at all, and historyTrimKeepsOnlyBookmarks would catch it.
    sql += "INSERT INTO moz_bookmarks (id, type, fk, parent, title) VALUES (1, 2, NULL, 0, 'root'), "
           "(2, 1, 1, 1, 'kept');COMMIT;";
    // Aborts the whole run. A QVERIFY here would only return from this helper and let the calling
    // test go on with a half-built database.
    if (!execSql(db, sql))
        qFatal("cannot build history database");
}

} // namespace

// Each test builds a small profile tree in temporary folders, points the environment at it, runs
// the cleaner and compares the result with what is left on disk. Without an operating system
// override the code under test behaves as on Windows, so only tests about other systems set a
// name. The fake platform is restarted around each test; the log folder is shared by the whole
// run.
class TestCleanBrowser : public QObject {
    Q_OBJECT

    QTemporaryDir logDir_;
    FakePlatformFixture fake_;

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, so none of them runs without a
        // working log.
        QVERIFY(logDir_.isValid());
        initLog(logDir_.path());
    }
    // Qt Test calls this before each test function and again before each data row, so variables
    // set through fake_ have to be set inside the test that needs them.
    void init() { fake_.start(); }
    void cleanup()
    {
        // Runs after a failed test as well, so a "Darwin" or "Linux" override cannot leak into the
        // next test, which counts on the default.
        fake_.stop();
        setBrowserOsNameForTest(QString());
    }

    void supportedBrowsers_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("safari");
        // An empty name means no override; for this row the test also checks that the reported
        // system is Windows.
        QTest::newRow("this build") << QString() << 8 << false;
        QTest::newRow("Windows") << "Windows" << 8 << false;
        // The same eight browsers plus Safari, hence 9.
        QTest::newRow("macOS") << "Darwin" << 9 << true;
        QTest::newRow("other") << "Linux" << 8 << false;
    }
    void supportedBrowsers()
    {
        QFETCH(QString, os);
        QFETCH(int, count);
        QFETCH(bool, safari);
        setBrowserOsNameForTest(os);
        const QStringList names = listSupportedBrowsers();
        QCOMPARE(names.size(), count);
        QCOMPARE(names.first(), "Google Chrome");
        QCOMPARE(names.contains("Safari"), safari);
        if (os.isEmpty())
            QCOMPARE(browserOsName(), "Windows");
    }

    void baseFoldersOnWindows()
    {
        QTemporaryDir local, roaming;
        for (const BrowserDef &b : browserDefs()) {
            // Safari has no Windows path. Without this skip the temporary folder itself would
            // stand in for its base.
            if (b.winPath.isEmpty())
                continue;
            const QString base = (b.winEnv == "LOCALAPPDATA" ? local : roaming).path();
            // The table writes paths with backslashes, which are ordinary name characters outside
            // Windows; converting them makes mkpath build real nested folders on any host.
            QVERIFY(QDir().mkpath(QDir(base).filePath(QString(b.winPath).replace('\\', '/'))));
        }
        // The folders of all eight browsers exist by now, so what resolves depends only on which
        // variables are set.
        fake_->setEnv("APPDATA", roaming.path());
        QStringList resolved;
        for (const BrowserDef &b : browserDefs())
            if (!resolveBase(b).isEmpty())
                resolved << b.name;
        // Without LOCALAPPDATA only the APPDATA browsers resolve; Safari never does here.
        QCOMPARE(resolved, (QStringList{"Opera", "Opera GX", "Mozilla Firefox"}));
        // The index ties this check to the table's order: Firefox is the eighth entry, right
        // before Safari. Inserting a browser ahead of it means changing the number.
        QCOMPARE(resolveBase(browserDefs().at(7)), roaming.filePath("Mozilla/Firefox/Profiles"));

        fake_->setEnv("LOCALAPPDATA", local.path());
        resolved.clear();
        for (const BrowserDef &b : browserDefs())
            if (!resolveBase(b).isEmpty())
                resolved << b.name;
        // The five LOCALAPPDATA browsers join the three found through APPDATA.
        QCOMPARE(resolved.size(), 8);
    }

    void baseFoldersOnMac()
    {
        QTemporaryDir home;
        EnvScope env;
        env.set("HOME", home.path());
        setBrowserOsNameForTest("Darwin");
        // Creates Library on the way, and that folder is Safari's base. This is why Safari
        // resolves below although nothing of its own was made.
        QVERIFY(QDir().mkpath(home.filePath("Library/Application Support/Vivaldi")));
        QStringList resolved;
        for (const BrowserDef &b : browserDefs())
            if (!resolveBase(b).isEmpty())
                resolved << b.name;
        QCOMPARE(resolved, (QStringList{"Vivaldi", "Safari"}));
        QCOMPARE(resolveBase(browserDefs().last()), home.filePath("Library"));
    }

    void chromiumProfileDiscovery_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<QStringList>("expected");
        // "Profiles" and "System Profile" match on neither system: a name must be "Profile", a
        // space and a number. "profile 4" has a number of its own, so the folders can coexist on a
        // file system that ignores case.
        QTest::newRow("Windows ignores case") << "Windows" << QStringList{"Profile 1", "Profile 2", "profile 4"};
        QTest::newRow("macOS respects case") << "Darwin" << QStringList{"Profile 1", "Profile 2"};
    }
    void chromiumProfileDiscovery()
    {
        QFETCH(QString, os);
        QFETCH(QStringList, expected);
        setBrowserOsNameForTest(os);
        QTemporaryDir ud;
        for (const char *d : {"Profile 1", "Profile 2", "profile 4", "Profiles", "System Profile"})
            QVERIFY(QDir().mkpath(ud.filePath(d)));
        // A matching name, but a plain file, so it must not be reported as a profile.
        writeFile(ud.filePath("Profile 3"), 5);
        QStringList found;
        for (const QString &p : chromiumProfiles(ud.path()))
            found << QFileInfo(p).fileName();
        // The order of numbered profiles is not part of the check. The sort is case-sensitive,
        // which puts "profile 4" after the capitalised names, as in the expected list.
        found.sort();
        QCOMPARE(found, expected);

        // Here the order does matter, so the list is left unsorted: Default has to come first.
        QVERIFY(QDir().mkpath(ud.filePath("Default")));
        QCOMPARE(QFileInfo(chromiumProfiles(ud.path()).first()).fileName(), "Default");
    }

    void firefoxProfileDiscovery()
    {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("abc.default")));
        QVERIFY(QDir().mkpath(root.filePath("xyz.dev")));
        writeFile(root.filePath("profiles.ini"), 3);
        QStringList profiles;
        QString error;
        // Any subfolder counts as a profile whatever its name, while the plain file profiles.ini
        // is left out.
        QVERIFY(firefoxProfiles(root.path(), &profiles, &error));
        profiles.sort();
        QCOMPARE(profiles, (QStringList{root.filePath("abc.default"), root.filePath("xyz.dev")}));
        // Listing a file as if it were a folder fails with error 20, "not a directory". The
        // failure is returned with a text, not thrown.
        QVERIFY(!firefoxProfiles(root.filePath("profiles.ini"), &profiles, &error));
        QVERIFY(error.startsWith("[Errno 20] "));
    }

    // Chrome profile with the wipe lists' targets, links pointing outside, locked entries and a
    // folder-list entry that is a plain file.
    void cleanChromeProfile()
    {
        QTemporaryDir local, outside;
        Locks locks;
        const QString ud = local.filePath("Google/Chrome/User Data");
        const QString def = ud + "/Default";
        writeFile(def + "/Cache/Cache_Data/f_0001", 4000);
        writeFile(def + "/Code Cache/js/x", 1000);
        writeFile(def + "/Service Worker/CacheStorage/a/b", 700);
        writeFile(def + "/Cookies", 300);
        writeFile(def + "/History", 900);
        writeFile(def + "/Bookmarks", 1234);               // in no list: stays
        writeFile(def + "/Preferences", 77);               // in no list: stays
        writeFile(def + "/GPUCache", 55);                  // a file where a folder is listed: stays
        writeFile(ud + "/Profile 1/IndexedDB/db/x", 800);
        writeFile(ud + "/Profile 1/Login Data", 100);
        writeFile(ud + "/Profile 1/Top Sites", 40);        // locked file of the files list
        writeFile(ud + "/Profile 1/File System/000/p", 60);
        writeFile(ud + "/Profile 1/File System/000/locked", 30);
        writeFile(outside.filePath("media/keep.bin"), 5000);
        writeFile(outside.filePath("sessions.bin"), 6000);
        // Three link cases: in place of a listed folder (stays), in place of a listed file (the
        // link goes), and inside a listed folder (goes with that folder). The targets outside must
        // survive all three.
        QVERIFY(makeLink(outside.filePath("media"), def + "/Media Cache"));
        QVERIFY(makeLink(outside.filePath("sessions.bin"), def + "/Current Session"));
        QVERIFY(makeLink(outside.filePath("media"), def + "/blob_storage/inner"));
        // Locking may not work on the host. The result picks the branch at the end of the test:
        // with locks the two runs differ, without them they must agree.
        const bool canLock = locks.lock(ud + "/Profile 1/Top Sites") && locks.lock(ud + "/Profile 1/File System/000/locked");
        fake_->setEnv("LOCALAPPDATA", local.path());
        const qint64 before = treeBytes(ud);

        // A dry run touches nothing and predicts what the real run frees.
        const CleanResult dry = cleanBrowsers({"Google Chrome"}, true);
        QCOMPARE(treeBytes(ud), before);
        LogTail tail;
        const CleanResult real = cleanBrowsers({"Google Chrome"});
        QVERIFY(real.success);
        // The reported figure is checked against the measured change of the tree, so counting
        // something that was not removed, or removing something uncounted, fails here.
        QCOMPARE(qint64(real.bytes), before - treeBytes(ud));
        QVERIFY(tail.lines().contains("INFO - [Google Chrome] Cleaning → " + ud));

        QVERIFY(!entryExists(def + "/Cache"));
        QVERIFY(!entryExists(def + "/Cookies"));
        QVERIFY(!entryExists(def + "/Current Session"));   // the link, not its target
        QVERIFY(!entryExists(def + "/blob_storage"));
        QVERIFY(!entryExists(ud + "/Profile 1/IndexedDB"));
        QVERIFY(entryExists(def + "/Bookmarks"));
        QVERIFY(entryExists(def + "/Preferences"));
        QVERIFY(entryExists(def + "/GPUCache"));
        QVERIFY(entryExists(def + "/Media Cache"));        // a link where a folder is listed stays
        QCOMPARE(QFileInfo(outside.filePath("media/keep.bin")).size(), 5000);
        QCOMPARE(QFileInfo(outside.filePath("sessions.bin")).size(), 6000);
        if (canLock) {
            QVERIFY(entryExists(ud + "/Profile 1/Top Sites"));
            QVERIFY(entryExists(ud + "/Profile 1/File System/000/locked"));
            // One locked file does not stop the folder's other contents from being removed.
            QVERIFY(!entryExists(ud + "/Profile 1/File System/000/p"));
            QVERIFY(dry.bytes > real.bytes);   // the dry run cannot know what will refuse
            // Top Sites (40) and File System/000/locked (30) were predicted but could not be
            // deleted, so the runs differ by exactly 70 bytes.
            QCOMPARE(dry.bytes - real.bytes, quint64(40 + 30));
        } else {
            QCOMPARE(dry.bytes, real.bytes);
        }
    }

    // A link planted as an intermediate folder is not followed out of the profile.
    void intermediateLinkNotFollowed()
    {
        QTemporaryDir local, outside;
        const QString def = local.filePath("Chromium/User Data/Default");
        writeFile(outside.filePath("sw/CacheStorage/x"), 100);
        writeFile(outside.filePath("sw/ScriptCache/y"), 100);
        // Through this link, "Service Worker/CacheStorage/x" inside the profile would reach the
        // file x outside it.
        QVERIFY(makeLink(outside.filePath("sw"), def + "/Service Worker"));
        fake_->setEnv("LOCALAPPDATA", local.path());
        // The profile was found, so this is a success, but the linked files are neither counted
        // here nor deleted by the real run below.
        QCOMPARE(cleanBrowsers({"Chromium"}, true), (CleanResult{true, 0}));
        QCOMPARE(cleanBrowsers({"Chromium"}), (CleanResult{true, 0}));
        QVERIFY(entryExists(outside.filePath("sw/CacheStorage/x")));
        QVERIFY(entryExists(outside.filePath("sw/ScriptCache/y")));
    }

    void selection_data()
    {
        QTest::addColumn<QStringList>("browsers");
        QTest::addColumn<bool>("success");
        QTest::addColumn<quint64>("bytes");
        // An empty selection means every browser: 100 from Chrome plus 200 from Edge.
        QTest::newRow("all (none named)") << QStringList() << true << quint64(300);
        QTest::newRow("only Safari on Windows") << QStringList{"Safari"} << false << quint64(0);
        // Names are matched exactly, so "google chrome" does not select "Google Chrome". A
        // selection that matches nothing gives false instead of falling back to all browsers.
        QTest::newRow("unknown names") << QStringList{"Netscape", "google chrome"} << false << quint64(0);
        QTest::newRow("one of two") << QStringList{"Microsoft Edge"} << true << quint64(200);
    }
    void selection()
    {
        QFETCH(QStringList, browsers);
        QFETCH(bool, success);
        QFETCH(quint64, bytes);
        QTemporaryDir local;
        // Both browsers are present for every row, so the 200 of the last row shows that Chrome
        // was left out.
        writeFile(local.filePath("Google/Chrome/User Data/Default/Cookies"), 100);
        writeFile(local.filePath("Microsoft/Edge/User Data/Default/History"), 200);
        fake_->setEnv("LOCALAPPDATA", local.path());
        QCOMPARE(cleanBrowsers(browsers), (CleanResult{success, bytes}));
    }

    void nothingInstalled()
    {
        QTemporaryDir empty;
        fake_->setEnv("LOCALAPPDATA", empty.path());
        fake_->setEnv("APPDATA", empty.path());
        LogTail tail;
        // With no browser folder found the result is false, unlike a browser that is found but has
        // nothing to clean, which gives true with 0 bytes.
        QCOMPARE(cleanBrowsers(), (CleanResult{false, 0}));
        QCOMPARE(tail.lines(), QStringList());   // the skips are debug lines, below the log's level
    }

    // Safari is cleaned only on macOS, straight from the Library folder.
    void safariOnMac()
    {
        QTemporaryDir home;
        EnvScope env;
        env.set("HOME", home.path());
        const QString lib = home.filePath("Library");
        writeFile(lib + "/Caches/com.apple.Safari/Cache.db", 2000);
        writeFile(lib + "/Safari/History.db", 700);
        writeFile(lib + "/Safari/Bookmarks.plist", 90);   // in no list: stays
        writeFile(lib + "/Cookies/Cookies.binarycookies", 300);
        // Done first, while the files are still there, so the refusal comes from the system and
        // not from missing data.
        QCOMPARE(cleanBrowsers({"Safari"}), (CleanResult{false, 0}));   // not on Windows
        QVERIFY(entryExists(lib + "/Safari/History.db"));

        setBrowserOsNameForTest("Darwin");
        LogTail tail;
        // 2000 + 700 + 300 = 3000; the 90 bytes of bookmarks are not counted. Nothing is locked,
        // so the real run below frees the same amount.
        QCOMPARE(cleanBrowsers({"Safari"}, true), (CleanResult{true, 3000}));
        QCOMPARE(cleanBrowsers({"Safari"}), (CleanResult{true, 3000}));
        // The full log of both runs, in order: "Scanning" for the dry run and "Cleaning" for the
        // real one, without the folder path that Chrome's line carries.
        QCOMPARE(tail.lines(), (QStringList{"INFO - [Safari] Scanning", "INFO - [Safari] Cleaning"}));
        QVERIFY(!entryExists(lib + "/Caches/com.apple.Safari"));
        QVERIFY(!entryExists(lib + "/Safari/History.db"));
        QVERIFY(entryExists(lib + "/Safari/Bookmarks.plist"));
    }

    void unsupportedSystem()
    {
        // listSupportedBrowsers still returns eight names under "Linux"; cleaning, however,
        // refuses with an exception rather than a false result.
        setBrowserOsNameForTest("Linux");
        try {
            cleanBrowsers();
            QFAIL("no error");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     "cleanBrowsers() does not support Linux. Only Windows and macOS are currently supported.");
        }
    }

    void firefoxProfilesUnlistable()
    {
        QTemporaryDir roaming;
        writeFile(roaming.filePath("Mozilla/Firefox/Profiles"), 10);   // not a folder
        fake_->setEnv("APPDATA", roaming.path());
        LogTail tail;
        // The path exists, so Firefox counts as found and the outcome is a success with 0 bytes;
        // the trouble shows only in the log.
        QCOMPARE(cleanBrowsers(), (CleanResult{true, 0}));
        const QStringList lines = tail.lines().filter("WARNING");
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().startsWith("WARNING - Cannot list Firefox profiles at "
                                         + roaming.filePath("Mozilla/Firefox/Profiles") + ": [Errno 20] "));
    }

    void firefoxProfileCleaned()
    {
        QTemporaryDir roaming;
        const QString prof = roaming.filePath("Mozilla/Firefox/Profiles/abcd.default-release");
        writeFile(prof + "/cache2/entries/E1", 3000);
        writeFile(prof + "/storage/default/https+++site/ls/data.sqlite", 700);
        writeFile(prof + "/storage/permanent/chrome/keep", 50);
        writeFile(prof + "/cookies.sqlite", 512);
        writeFile(prof + "/formhistory.sqlite", 256);
        writeFile(prof + "/key4.db", 99);   // logins' key: in no list
        // The history database is trimmed in place, not deleted, because it holds the bookmarks
        // too.
        makePlaces(prof + "/places.sqlite");
        fake_->setEnv("APPDATA", roaming.path());

        const qint64 placesBefore = QFileInfo(prof + "/places.sqlite").size();
        const CleanResult dry = cleanBrowsers({"Mozilla Firefox"}, true);
        // The listed files add up to 3000 + 700 + 512 + 256 = 4468 bytes. The trim's gain is
        // unknown beforehand, so a quarter of the database's size is added as an estimate. The 50
        // bytes under storage/permanent and the 99 of key4.db must not appear.
        QCOMPARE(dry, (CleanResult{true, quint64(3000 + 700 + 512 + 256 + placesBefore / 4)}));
        QCOMPARE(QFileInfo(prof + "/places.sqlite").size(), placesBefore);

        const CleanResult real = cleanBrowsers({"Mozilla Firefox"});
        QVERIFY(real.success);
        // A new QFileInfo is needed, since an existing one may return the size it has cached.
        const qint64 placesAfter = QFileInfo(prof + "/places.sqlite").size();
        QVERIFY(placesAfter < placesBefore);
        // The real run reports the database's actual shrinkage, so its total need not equal the
        // dry run's estimate.
        QCOMPARE(real.bytes, quint64(3000 + 700 + 512 + 256 + (placesBefore - placesAfter)));
        QVERIFY(!entryExists(prof + "/cache2"));
        QVERIFY(!entryExists(prof + "/storage/default"));
        QVERIFY(entryExists(prof + "/storage/permanent/chrome/keep"));
        QVERIFY(entryExists(prof + "/key4.db"));
    }

    // The trim takes every visit and every place that is not bookmarked, visited or not.
    void historyTrimKeepsOnlyBookmarks()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("places.sqlite");
        makePlaces(db);
        const qint64 before = QFileInfo(db).size();
        const quint64 freed = truncateFirefoxHistory(db, false);
        // Place 4, which has no visits, goes as well; only place 1, the target of a bookmark, is
        // left.
        QCOMPARE(column(db, "SELECT url FROM moz_places ORDER BY id"), QStringList{"https://bookmarked.example/"});
        QCOMPARE(column(db, "SELECT count(*) FROM moz_historyvisits"), QStringList{"0"});
        QCOMPARE(column(db, "SELECT count(*) FROM moz_bookmarks"), QStringList{"2"});
        // By default SQLite keeps the pages of deleted rows inside the file, so deleting alone
        // would free nothing here; the file itself has to be compacted.
        QCOMPARE(qint64(freed), before - QFileInfo(db).size());
        QVERIFY(freed > 0);
    }

    void historyTrimFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a database") << "garbage";
        QTest::newRow("no history tables") << "other";
        QTest::newRow("missing") << "missing";
    }
    void historyTrimFailures()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString db = dir.filePath("places.sqlite");
        // The "missing" row matches neither branch, so no file exists when the trim is called.
        if (kind == "garbage")
            writeFile(db, 5000, 'g');
        else if (kind == "other")
            QVERIFY(execSql(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
        // Taken before the trim, for the byte-by-byte comparison in the "garbage" case.
        const QByteArray content = QFileInfo::exists(db) ? [&] { QFile f(db); f.open(QIODevice::ReadOnly); return f.readAll(); }() : QByteArray();
        // Each kind of failure is reported as 0 bytes freed, with no exception, so one bad profile
        // need not end a cleaning run.
        QCOMPARE(truncateFirefoxHistory(db, false), quint64(0));
        if (kind == "other")
            QCOMPARE(column(db, "SELECT count(*) FROM t"), QStringList{"1"});
        if (kind == "garbage") {
            QFile f(db);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), content);
        }
    }

    // A database locked by a running browser: the trim waits its time-out and gives up cleanly.
    void historyTrimLocked()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("places.sqlite");
        makePlaces(db);
        sqlite3 *holder = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(db).constData(), &holder), SQLITE_OK);
        // EXCLUSIVE takes the lock at once; a plain BEGIN would take none until the first
        // statement that needs it.
        QCOMPARE(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        QElapsedTimer t;
        t.start();
        const quint64 freed = truncateFirefoxHistory(db, false);
        // Only a lower limit: it proves that the trim waited for the lock instead of giving up at
        // the first refusal, and a slow machine cannot break it.
        QVERIFY(t.elapsed() >= 1500);
        // The lock has to be released before the last check, or column could not read the database
        // and would return an empty list.
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        QCOMPARE(freed, quint64(0));
        QCOMPARE(column(db, "SELECT count(*) FROM moz_historyvisits"), QStringList{"802"});
    }

    void historyDryRunQuarter()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("places.sqlite");
        writeFile(db, 1000003, 'z');   // never opened in a dry run, so it need not be a database
        // 1000003 / 4 is 250000.75; integer division drops the fraction.
        QCOMPARE(truncateFirefoxHistory(db, true), quint64(250000));
    }

    void fmtUnits_data()
    {
        QTest::addColumn<quint64>("n");
        QTest::addColumn<QString>("text");
        QTest::newRow("512") << quint64(512) << "512.00 B";
        // The last value before the step to the next unit; 1024 below is the first one shown in
        // KB.
        QTest::newRow("1023") << quint64(1023) << "1023.00 B";
        QTest::newRow("1024") << quint64(1024) << "1.00 KB";
        QTest::newRow("1536") << quint64(1536) << "1.50 KB";
        // The cast comes first so that the product, 3221225472, is computed in 64 bits; it does
        // not fit a 32-bit int. The PB row casts before its shift for the same reason.
        QTest::newRow("3 GB") << quint64(3) * 1024 * 1024 * 1024 << "3.00 GB";
        QTest::newRow("PB") << (quint64(1) << 50) << "1.00 PB";
    }
    void fmtUnits()
    {
        QFETCH(quint64, n);
        QFETCH(QString, text);
        QCOMPARE(fmt(n), text);
    }

    void summary()
    {
        // The rule is 56 box-drawing characters wide. Amounts are right-aligned to end at column
        // 42: "  Google Chrome" takes 15, then 20 spaces, then "1.50 KB" takes 7. The space counts
        // in the other expected lines follow from the same sum.
        const QString rule = QString(56, QChar(0x2500));
        const QString empty = summaryText({}, 0, false);
        const QString sp = " ";
        QCOMPARE(empty, "\n" + rule + "\n  Browser" + sp.repeated(28) + "Freed  Status\n" + rule
                            + "\n  No browsers detected on this system.\n" + rule
                            + "\n  Total freed" + sp.repeated(23) + "0.00 B\n" + rule + "\n\n");
        // A dry run changes the wording in two places: the row's status becomes "scanned" and the
        // total is labelled "Would free".
        const QString dry = summaryText({{"Google Chrome", 1536}}, 1536, true);
        QVERIFY(dry.contains("\n  Google Chrome" + sp.repeated(20) + "1.50 KB  ✓ scanned\n"));
        QVERIFY(dry.contains("\n  Would free" + sp.repeated(23) + "1.50 KB\n"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCleanBrowser)
#include "tst_cleanbrowser.moc"
