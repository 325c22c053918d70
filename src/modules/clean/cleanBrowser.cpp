/*
 * Removes the caches, cookies, history and session data of the known browsers, or in a dry run
 * only adds up what would go. cleanBrowsers() walks the browser table, finds each data folder for
 * the current system and hands it to the routine for its kind, which feeds fixed lists of relative
 * paths to wipeTargets() for each profile. Firefox also has its history rows deleted inside a
 * database that must survive because it holds the bookmarks. The system name comes from
 * browserOsName(), whose override is shared state behind a mutex and steers the path choices.
 * Errors inside one browser are caught and logged, so the others still get their turn.
 */
#include "modules/clean/cleanBrowser.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <sys/utsname.h>

using namespace cleanfs;

// Each row gives the name, the kind that picks the cleaning routine, the Windows variable with the
// path below it, and the macOS path below the user's Library. cleanBrowsers() compares the names
// exactly and works in this order. Safari has no paths because its files lie directly under
// Library.
const QList<BrowserDef> &browserDefs()
{
    static const QList<BrowserDef> defs = {
        {QStringLiteral("Google Chrome"), QStringLiteral("chromium"), QStringLiteral("LOCALAPPDATA"),
         QStringLiteral("Google\\Chrome\\User Data"), QStringLiteral("Application Support/Google/Chrome")},
        {QStringLiteral("Microsoft Edge"), QStringLiteral("chromium"), QStringLiteral("LOCALAPPDATA"),
         QStringLiteral("Microsoft\\Edge\\User Data"), QStringLiteral("Application Support/Microsoft Edge")},
        {QStringLiteral("Brave Browser"), QStringLiteral("chromium"), QStringLiteral("LOCALAPPDATA"),
         QStringLiteral("BraveSoftware\\Brave-Browser\\User Data"),
         QStringLiteral("Application Support/BraveSoftware/Brave-Browser")},
        {QStringLiteral("Opera"), QStringLiteral("chromium"), QStringLiteral("APPDATA"),
         QStringLiteral("Opera Software\\Opera Stable"), QStringLiteral("Application Support/com.operasoftware.Opera")},
        {QStringLiteral("Opera GX"), QStringLiteral("chromium"), QStringLiteral("APPDATA"),
         QStringLiteral("Opera Software\\Opera GX Stable"),
         QStringLiteral("Application Support/com.operasoftware.OperaGX")},
        {QStringLiteral("Vivaldi"), QStringLiteral("chromium"), QStringLiteral("LOCALAPPDATA"),
         QStringLiteral("Vivaldi\\User Data"), QStringLiteral("Application Support/Vivaldi")},
        {QStringLiteral("Chromium"), QStringLiteral("chromium"), QStringLiteral("LOCALAPPDATA"),
         QStringLiteral("Chromium\\User Data"), QStringLiteral("Application Support/Chromium")},
        {QStringLiteral("Mozilla Firefox"), QStringLiteral("firefox"), QStringLiteral("APPDATA"),
         QStringLiteral("Mozilla\\Firefox\\Profiles"), QStringLiteral("Application Support/Firefox/Profiles")},
        {QStringLiteral("Safari"), QStringLiteral("safari"), QString(), QString(), QString()},
    };
    return defs;
}

// Paths are relative to a profile folder, and a slash reaches into a subfolder. wipeTargets()
// treats these as folders; a plain file of the same name is left alone.
const QStringList CHROMIUM_WIPE_DIRS = {
    QStringLiteral("Cache"), QStringLiteral("Code Cache"), QStringLiteral("GPUCache"), QStringLiteral("Media Cache"),
    QStringLiteral("Service Worker/CacheStorage"), QStringLiteral("Service Worker/ScriptCache"),
    QStringLiteral("blob_storage"), QStringLiteral("Application Cache"), QStringLiteral("File System"),
    QStringLiteral("IndexedDB"), QStringLiteral("databases"), QStringLiteral("Session Storage"),
    QStringLiteral("Network Action Predictor"), QStringLiteral("Visited Links"), QStringLiteral("Extension State")};
// "Login Data" is where Chromium keeps saved passwords and "Web Data" its autofill entries, so a
// run removes those too, not just traces of browsing. A database is listed with its -journal file,
// since SQLite could try to roll a left-over journal back into a new database of that name.
const QStringList CHROMIUM_WIPE_FILES = {
    QStringLiteral("Cookies"), QStringLiteral("Cookies-journal"), QStringLiteral("History"),
    QStringLiteral("History-journal"), QStringLiteral("Top Sites"), QStringLiteral("Top Sites-journal"),
    QStringLiteral("Web Data"), QStringLiteral("Web Data-journal"), QStringLiteral("Login Data"),
    QStringLiteral("Login Data-journal"), QStringLiteral("Favicons"), QStringLiteral("Favicons-journal"),
    QStringLiteral("Shortcuts"), QStringLiteral("Shortcuts-journal"), QStringLiteral("Last Session"),
    QStringLiteral("Last Tabs"), QStringLiteral("Current Session"), QStringLiteral("Current Tabs")};
// Relative to one Firefox profile folder.
const QStringList FIREFOX_WIPE_DIRS = {
    QStringLiteral("cache2"), QStringLiteral("startupCache"), QStringLiteral("thumbnails"), QStringLiteral("crashes"),
    QStringLiteral("datareporting"), QStringLiteral("sessionstore-backups"), QStringLiteral("storage/default")};
// places.sqlite is left out on purpose: it holds the bookmarks along with the history, so
// truncateFirefoxHistory() trims it instead. The -wal and -shm entries are SQLite's side files and
// belong with their database.
const QStringList FIREFOX_WIPE_FILES = {
    QStringLiteral("cookies.sqlite"), QStringLiteral("cookies.sqlite-wal"), QStringLiteral("cookies.sqlite-shm"),
    QStringLiteral("formhistory.sqlite"), QStringLiteral("formhistory.sqlite-wal"),
    QStringLiteral("content-prefs.sqlite"), QStringLiteral("permissions.sqlite"),
    QStringLiteral("webappsstore.sqlite"), QStringLiteral("chromeappsstore.sqlite")};
// These are relative to the user's Library folder rather than to a profile, as are the Safari
// files below.
const QStringList SAFARI_WIPE_DIRS = {
    QStringLiteral("Caches/com.apple.Safari"), QStringLiteral("Caches/com.apple.WebKit.WebContent"),
    QStringLiteral("Caches/com.apple.WebKit.Networking"), QStringLiteral("WebKit/com.apple.Safari")};
const QStringList SAFARI_WIPE_FILES = {
    QStringLiteral("Safari/History.db"), QStringLiteral("Safari/History.db-wal"),
    QStringLiteral("Safari/History.db-shm"), QStringLiteral("Safari/Favicon Cache/Favicons.db"),
    QStringLiteral("Safari/Favicon Cache/Favicons.db-wal"), QStringLiteral("Safari/Downloads.plist"),
    QStringLiteral("Cookies/Cookies.binarycookies"),
    QStringLiteral("Cookies/com.apple.Safari.SafeBrowsing.binarycookies")};

// ---------------------------------------------------------------------------------------------

namespace {

// Guards osOverride, which a test may set while a worker thread reads it.
QMutex osMutex;
QString osOverride;

// On systems other than Windows and macOS the kernel's own name is used, for instance "Linux";
// cleanBrowsers() shows it in its refusal message.
QString realOsName()
{
    if (WIN)
        return QStringLiteral("Windows");
    if (MAC)
        return QStringLiteral("Darwin");
    struct utsname u;
    if (::uname(&u) == 0)
        return QString::fromLocal8Bit(u.sysname);
    return QStringLiteral("Unknown");
}

QString stateWord(bool dryRun)
{
    return dryRun ? QStringLiteral("Scanning") : QStringLiteral("Cleaning");
}

} // namespace

// The override wins over the real name. The real name is worked out once, at the first call
// without an override, and then kept.
QString browserOsName()
{
    QMutexLocker lock(&osMutex);
    if (!osOverride.isEmpty())
        return osOverride;
    static const QString name = realOsName();
    return name;
}

// An empty name ends the override and brings the real system name back.
void setBrowserOsNameForTest(const QString &os)
{
    QMutexLocker lock(&osMutex);
    osOverride = os;
}

bool browserIsWindows() { return browserOsName() == QLatin1String("Windows"); }
bool browserIsMac() { return browserOsName() == QLatin1String("Darwin"); }

// The choice follows the same system name as the cleaning, so an override changes this list too.
// Safari appears on macOS alone, and on Windows a row without a Windows path is left out.
QStringList listSupportedBrowsers()
{
    const bool win = browserIsWindows();
    const bool mac = browserIsMac();
    QStringList names;
    for (const BrowserDef &b : browserDefs()) {
        if (b.kind == QLatin1String("safari") && !mac)
            continue;
        if (win && b.winPath.isEmpty())
            continue;
        names << b.name;
    }
    return names;
}

namespace browserclean {

QString libraryFolder()
{
    return QDir(QDir::homePath()).filePath(QStringLiteral("Library"));
}

// Finds the folder a browser keeps its data in; an empty result means not found, which
// cleanBrowsers() treats as not installed rather than as an error. An unset Windows variable leads
// to the same answer.
QString resolveBase(const BrowserDef &b)
{
    QString candidate;
    if (browserIsWindows()) {
        if (b.winPath.isEmpty() || b.winEnv.isEmpty())
            return {};
        const QString base = platform().env(b.winEnv);
        if (base.isEmpty())
            return {};
        // The table writes Windows paths with backslashes while Qt works with forward slashes. The
        // replacement is done on a copy, since the table is shared and constant.
        candidate = QDir(base).filePath(QString(b.winPath).replace(QLatin1Char('\\'), QLatin1Char('/')));
    } else if (browserIsMac()) {
        // Safari's answer is given without the existence test that the other browsers get at the
        // end.
        if (b.kind == QLatin1String("safari"))
            return libraryFolder();
        if (b.macPath.isEmpty())
            return {};
        candidate = QDir(libraryFolder()).filePath(b.macPath);
    } else {
        return {};
    }
    return QFileInfo::exists(candidate) ? candidate : QString();
}

// Takes "Default" and the folders whose names begin with "Profile ", such as "Profile 1". The
// blank is part of the prefix, so "Profiles" does not match. A failed listing is not reported, and
// "Default" is still tried.
QStringList chromiumProfiles(const QString &userDataDir)
{
    QStringList candidates = {QStringLiteral("Default")};
    QStringList names;
    listNames(userDataDir, &names);
    // Windows file names ignore letter case, so "profile 2" counts as a profile there but not on
    // macOS.
    const Qt::CaseSensitivity cs = browserIsWindows() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (const QString &n : names)
        if (n.startsWith(QStringLiteral("Profile "), cs))
            candidates << n;
    QStringList profiles;
    for (const QString &c : candidates) {
        const QString p = QDir(userDataDir).filePath(c);
        if (QFileInfo(p).isDir())
            profiles << p;
    }
    return profiles;
}

// Firefox profile folders have no common name pattern, so each subfolder is taken as a profile and
// plain files are skipped. False means the listing failed, with the reason in `error`; a root
// without profiles is a success with nothing appended.
bool firefoxProfiles(const QString &profilesRoot, QStringList *profiles, QString *error)
{
    QStringList names;
    if (!listNames(profilesRoot, &names, nullptr, error))
        return false;
    for (const QString &n : names) {
        const QString p = QDir(profilesRoot).filePath(n);
        if (QFileInfo(p).isDir())
            profiles->append(p);
    }
    return true;
}

quint64 deleteDir(const QString &root, const QString &rel)
{
    // Only what actually went counts; a plain file or a link here is left alone.
    return removeBelow(root, rel, OnError::Continue, Kind::Folder).bytes;
}

// Answers the bytes of a file that went completely, otherwise 0. Failures are logged at debug
// level only, because a running browser commonly keeps these files locked.
quint64 deleteFile(const QString &root, const QString &rel)
{
    const QString path = QDir(root).filePath(rel);
    if (!QFileInfo::exists(path))
        return 0;
    const Removal r = removeBelow(root, rel, OnError::Stop, Kind::File);
    if (r.complete)
        return r.bytes;
    // The cause is read from the error text, so this depends on the "[Errno N]" form of the
    // remover's messages. The closing bracket matters: it keeps error 1 from matching inside
    // "[Errno 13]".
    if (r.error.contains(QStringLiteral("[Errno %1]").arg(EACCES))
        || r.error.contains(QStringLiteral("[Errno %1]").arg(EPERM)))
        logDebug(QStringLiteral("Locked, skipped: %1").arg(path));
    else
        logDebug(QStringLiteral("Delete failed %1: %2").arg(path, r.error));
    return 0;
}

// A dry run and a real run go through the same lists and the same existence tests; they differ
// only in measuring or deleting each target. Most browsers lack some of the entries, so missing
// ones are skipped quietly and add nothing.
quint64 wipeTargets(const QString &root, const QStringList &dirs, const QStringList &files, bool dryRun)
{
    quint64 sum = 0;
    for (const QString &d : dirs) {
        if (!QFileInfo::exists(QDir(root).filePath(d)))
            continue;
        sum += dryRun ? measureBelow(root, d, Kind::Folder) : deleteDir(root, d);
    }
    for (const QString &f : files) {
        if (!QFileInfo::exists(QDir(root).filePath(f)))
            continue;
        sum += dryRun ? measureBelow(root, f, Kind::File) : deleteFile(root, f);
    }
    return sum;
}

namespace {

// Owns a database handle for one scope. If an exception leaves a transaction open, it is rolled
// back before the handle is closed, so half-done deletions do not stay. SQLite reports autocommit
// as off exactly while a transaction is open.
struct Db {
    sqlite3 *db = nullptr;
    ~Db()
    {
        if (db) {
            if (!sqlite3_get_autocommit(db))
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
    }
};

void exec(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // The text is copied before it is freed: SQLite allocates the message and leaves its
        // release to the caller. When it gave none, the connection's last error is used.
        const std::string msg = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

} // namespace

// Deletes visits and the places that no bookmark needs, then answers by how much the file shrank.
// A missing database, a failed step or a file that did not get smaller gives 0.
quint64 truncateFirefoxHistory(const QString &dbPath, bool dryRun)
{
    const QFileInfo info(dbPath);
    if (!info.exists())
        return 0;
    const quint64 before = quint64(info.size());
    // A dry run must not touch the database, so it answers a flat guess of a quarter of the file:
    // 40 MB gives 10 MB.
    if (dryRun)
        return before / 4;
    try {
        // Declared inside the try block so that the database is closed again before the file is
        // measured below, and also before a failure is logged.
        Db h;
        // Opened without the create flag, so a file that vanished since the check is an error and
        // no empty database appears in its place. SQLite may hand out a handle even when opening
        // fails; it carries the message and is closed by Db.
        if (sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &h.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error(h.db ? sqlite3_errmsg(h.db) : "cannot open database");
        // Waits up to 2 seconds for a lock held by another program, such as a running Firefox;
        // after that the statement fails and the history stays as it was.
        sqlite3_busy_timeout(h.db, 2000);
        // The three changes belong together: either visits, counts and places all change at the
        // COMMIT, or none of them does.
        exec(h.db, "BEGIN");
        exec(h.db, "DELETE FROM moz_historyvisits");
        // Removing the visits leaves visit_count as it was, so visited places would all survive
        // the next statement; the counts go to zero with the visits.
        exec(h.db, "UPDATE moz_places SET visit_count = 0 WHERE visit_count <> 0");
        // Bookmarked places are kept, even with a count of zero. The inner NOT NULL is needed
        // because in SQL a single NULL in the list makes NOT IN true for no row, and then nothing
        // would be deleted.
        exec(h.db, "DELETE FROM moz_places WHERE visit_count = 0   AND id NOT IN "
                   "(SELECT fk FROM moz_bookmarks WHERE fk IS NOT NULL)");
        exec(h.db, "COMMIT");
        // Deleted rows only leave free pages inside the file; VACUUM rebuilds it smaller. It
        // cannot run inside a transaction, so it has to follow the COMMIT. Should it fail, the
        // history is already gone although 0 is answered.
        exec(h.db, "VACUUM");
    } catch (const std::exception &e) {
        logDebug(QStringLiteral("Firefox history trim failed (%1): %2").arg(dbPath, QString::fromUtf8(e.what())));
        return 0;
    }
    // A new QFileInfo is used because `info` may still hold the size cached before the change.
    const quint64 after = quint64(QFileInfo(dbPath).size());
    return before > after ? before - after : 0;
}

quint64 cleanChromium(const QString &userDataDir, const QString &name, bool dryRun)
{
    quint64 sum = 0;
    for (const QString &profile : chromiumProfiles(userDataDir)) {
        logDebug(QStringLiteral("[%1] profile → %2").arg(name, QFileInfo(profile).fileName()));
        sum += wipeTargets(profile, CHROMIUM_WIPE_DIRS, CHROMIUM_WIPE_FILES, dryRun);
    }
    return sum;
}

// If the profiles cannot be listed, the reason is logged as a warning and 0 is answered; no
// exception reaches cleanBrowsers().
quint64 cleanFirefox(const QString &profilesRoot, bool dryRun)
{
    QStringList profiles;
    QString error;
    if (!firefoxProfiles(profilesRoot, &profiles, &error)) {
        logWarning(QStringLiteral("Cannot list Firefox profiles at %1: %2").arg(profilesRoot, error));
        return 0;
    }
    quint64 sum = 0;
    for (const QString &profile : profiles) {
        logDebug(QStringLiteral("[Firefox] profile → %1").arg(QFileInfo(profile).fileName()));
        sum += wipeTargets(profile, FIREFOX_WIPE_DIRS, FIREFOX_WIPE_FILES, dryRun);
        // The history is trimmed separately for each profile, and a failure there gives 0 without
        // stopping the remaining profiles.
        sum += truncateFirefoxHistory(QDir(profile).filePath(QStringLiteral("places.sqlite")), dryRun);
    }
    return sum;
}

quint64 cleanSafari(const QString &library, bool dryRun)
{
    return wipeTargets(library, SAFARI_WIPE_DIRS, SAFARI_WIPE_FILES, dryRun);
}

// Divides by 1024 until the value drops below 1024: 1536 becomes 1.5 and is written "1.50 KB". A
// value still too large after TB is given in PB.
QString fmt(quint64 n)
{
    static const char *units[] = {"B", "KB", "MB", "GB", "TB"};
    double v = double(n);
    for (const char *u : units) {
        if (v < 1024.0)
            return QString::asprintf("%.2f %s", v, u);
        v /= 1024.0;
    }
    return QString::asprintf("%.2f PB", v);
}

// Builds the table as plain text: names padded to 28 characters, sizes right-aligned in 10.
// Padding does not shorten, so a longer name pushes its row to the right. The total is taken as
// passed, not summed from the rows.
QString summaryText(const QList<QPair<QString, quint64>> &results, quint64 total, bool dryRun)
{
    const QString rule = QString(56, QChar(0x2500));
    QStringList lines;
    lines << QString() << rule;
    lines << QStringLiteral("  ") + QStringLiteral("Browser").leftJustified(28) + QStringLiteral("  ")
                 + QStringLiteral("Freed").rightJustified(10) + QStringLiteral("  Status");
    lines << rule;
    if (results.isEmpty())
        lines << QStringLiteral("  No browsers detected on this system.");
    for (const auto &r : results)
        lines << QStringLiteral("  ") + r.first.leftJustified(28) + QStringLiteral("  ")
                     + fmt(r.second).rightJustified(10) + QStringLiteral("  ✓ ")
                     + (dryRun ? QStringLiteral("scanned") : QStringLiteral("cleaned"));
    lines << rule;
    lines << QStringLiteral("  ") + (dryRun ? QStringLiteral("Would free") : QStringLiteral("Total freed")).leftJustified(28)
                 + QStringLiteral("  ") + fmt(total).rightJustified(10);
    lines << rule << QString();
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void printSummary(const QList<QPair<QString, quint64>> &results, quint64 total, bool dryRun)
{
    // Written as UTF-8 bytes by length, because the text holds line-drawing and check-mark
    // characters; the flush makes it appear at once even when output is buffered.
    const QByteArray text = summaryText(results, total, dryRun).toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

} // namespace browserclean

using namespace browserclean;

// An empty selection means all browsers in the table. On a system other than Windows or macOS it
// throws before any file is touched, so callers must be ready for that.
CleanResult cleanBrowsers(const QStringList &browsers, bool dryRun)
{
    if (!browserIsWindows() && !browserIsMac())
        throw std::runtime_error((QStringLiteral("cleanBrowsers() does not support ") + browserOsName()
                                  + QStringLiteral(". Only Windows and macOS are currently supported."))
                                     .toStdString());
    quint64 totalFreed = 0;
    bool cleanedAny = false;
    bool hadError = false;
    for (const BrowserDef &b : browserDefs()) {
        if (!browsers.isEmpty() && !browsers.contains(b.name))
            continue;
        // Safari is handled before resolveBase() because it has no data folder that could show
        // whether it is installed.
        if (b.kind == QLatin1String("safari")) {
            if (!browserIsMac()) {
                logDebug(QStringLiteral("[Safari] Skipped – macOS only."));
                continue;
            }
            logInfo(QStringLiteral("[Safari] %1").arg(stateWord(dryRun)));
            try {
                totalFreed += cleanSafari(libraryFolder(), dryRun);
                cleanedAny = true;
            } catch (const std::exception &e) {
                logError(QStringLiteral("[Safari] %1").arg(QString::fromUtf8(e.what())));
                hadError = true;
            }
            continue;
        }
        const QString base = resolveBase(b);
        if (base.isEmpty()) {
            logDebug(QStringLiteral("[%1] Not installed or not found.").arg(b.name));
            continue;
        }
        logInfo(QStringLiteral("[%1] %2 → %3").arg(b.name, stateWord(dryRun), QDir::toNativeSeparators(base)));
        try {
            // Safari has already left the loop, so a kind other than "chromium" here is Firefox.
            const quint64 bytes = b.kind == QLatin1String("chromium") ? cleanChromium(base, b.name, dryRun)
                                                                      : cleanFirefox(base, dryRun);
            // Added only after the routine returned: a browser that fails with an exception
            // contributes nothing to the total, even if some of its files went.
            totalFreed += bytes;
            cleanedAny = true;
        } catch (const std::exception &e) {
            logError(QStringLiteral("[%1] Unexpected error: %2").arg(b.name, QString::fromUtf8(e.what())));
            hadError = true;
        }
    }
    // Success needs at least one browser handled and no exception in any. With nothing installed
    // the answer is false and 0 bytes; with one browser done and another failed it is false with
    // the first one's bytes.
    return {cleanedAny && !hadError, totalFreed};
}

// Has no parameters and so fits CleanFunc; default arguments are not part of a function's type, so
// cleanBrowsers itself could not be stored there.
CleanResult cleanBrowsersAll()
{
    return cleanBrowsers();
}
