#pragma once
// Browser data cleaning: caches, cookies, history, logins, sessions and site storage of nine
// browsers, and the in-place trim of Firefox's history database.

#include "modules/clean/clean.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct BrowserDef {
    QString name;
    QString kind;      // "chromium", "firefox" or "safari"
    QString winEnv;    // empty: none
    QString winPath;   // below the folder named by winEnv, with backslashes
    QString macPath;   // below ~/Library, with slashes
};

// The nine browsers, in the order they are cleaned and listed.
const QList<BrowserDef> &browserDefs();

extern const QStringList CHROMIUM_WIPE_DIRS;
extern const QStringList CHROMIUM_WIPE_FILES;
extern const QStringList FIREFOX_WIPE_DIRS;
extern const QStringList FIREFOX_WIPE_FILES;
extern const QStringList SAFARI_WIPE_DIRS;
extern const QStringList SAFARI_WIPE_FILES;

// The system the cleaner believes it runs on: "Windows" in the Windows build, "Darwin" on macOS,
// else the kernel's name.
QString browserOsName();
bool browserIsWindows();
bool browserIsMac();
// Tests only: pretend another system ("" goes back to the real answer).
void setBrowserOsNameForTest(const QString &os);

QStringList listSupportedBrowsers();

// Cleans (or, dry, measures) every present browser, or only those named. Success is false when
// no browser was cleaned or one of them failed. Throws std::runtime_error on a system that is
// neither Windows nor macOS.
CleanResult cleanBrowsers(const QStringList &browsers = {}, bool dryRun = false);
// The disk-cleaning page's entry point: every browser, for real.
CleanResult cleanBrowsersAll();

namespace browserclean {

QString libraryFolder();                       // ~/Library
QString resolveBase(const BrowserDef &b);      // empty: not present
QStringList chromiumProfiles(const QString &userDataDir);
// False (with the error text) when the folder cannot be listed.
bool firefoxProfiles(const QString &profilesRoot, QStringList *profiles, QString *error);

quint64 cleanChromium(const QString &userDataDir, const QString &name, bool dryRun);
quint64 cleanFirefox(const QString &profilesRoot, bool dryRun);
quint64 cleanSafari(const QString &library, bool dryRun);
quint64 wipeTargets(const QString &root, const QStringList &dirs, const QStringList &files, bool dryRun);
quint64 deleteDir(const QString &root, const QString &rel);
quint64 deleteFile(const QString &root, const QString &rel);
quint64 truncateFirefoxHistory(const QString &dbPath, bool dryRun);

QString fmt(quint64 n);
QString summaryText(const QList<QPair<QString, quint64>> &results, quint64 total, bool dryRun);
void printSummary(const QList<QPair<QString, quint64>> &results, quint64 total, bool dryRun);

} // namespace browserclean
