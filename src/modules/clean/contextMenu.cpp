/*
 * Switches the context menu style by creating or deleting a registry key, then restarts Explorer.
 * Each registry result is checked before the next step; a failure is turned into text, logged and
 * returned as false, which also skips the restart. Exceptions end the same way and do not reach
 * the caller.
 */
#include "modules/clean/contextMenu.h"

#include "modules/core/log.h"
#include "platform/platform.h"

const QString CLASSIC_MENU_PARENT = QStringLiteral("Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}");
// Must stay below the parent it is built from: objects in one file are initialised in the order
// they are defined.
const QString CLASSIC_MENU_KEY = CLASSIC_MENU_PARENT + QStringLiteral("\\InprocServer32");

namespace {

QString regError(RegResult r, const QString &key)
{
    switch (r) {
    case RegResult::Ok:
        return {};
    case RegResult::NotFound:
        return QStringLiteral("The system cannot find the file specified: ") + key;
    case RegResult::HasSubkeys:
        return QStringLiteral("Access is denied (the key still has subkeys): ") + key;
    case RegResult::Failed:
        break;
    }
    return QStringLiteral("Registry operation failed: ") + key;
}

// The result is false whatever the message, so a caller can log and leave in one statement.
bool failed(const QString &message)
{
    logError(QStringLiteral("Error toggling Windows menu: ") + message);
    return false;
}

} // namespace

bool toggleWinMenu(const QString &style)
{
    try {
        Platform &p = platform();
        if (style == QLatin1String("classic")) {
            if (const RegResult r = p.regCreateKey(CLASSIC_MENU_KEY); r != RegResult::Ok)
                return failed(regError(r, CLASSIC_MENU_KEY));
            if (const RegResult r = p.regSetValue(CLASSIC_MENU_KEY, QString(), RegValue::string(QString()));
                r != RegResult::Ok)
                return failed(regError(r, CLASSIC_MENU_KEY));
            logInfo(QStringLiteral("Switched to Classic Windows 10 Menu."));
        } else {
            const RegResult r = p.regDeleteKey(CLASSIC_MENU_KEY);
            if (r == RegResult::NotFound) {
                // The Windows 11 menu is already in force: nothing to change, nothing to restart.
                logError(QStringLiteral("Menu is already in Windows 11 default state."));
                return true;
            }
            if (r != RegResult::Ok)
                return failed(regError(r, CLASSIC_MENU_KEY));
            // The parent goes second, because a key that still has subkeys is reported as
            // HasSubkeys instead of being deleted.
            if (const RegResult rp = p.regDeleteKey(CLASSIC_MENU_PARENT); rp != RegResult::Ok)
                return failed(regError(rp, CLASSIC_MENU_PARENT));
            logInfo(QStringLiteral("Reverted to Windows 11 Menu."));
        }
        logInfo(QStringLiteral("Restarting Explorer to apply changes..."));
        QString error;
        // A failed restart returns false, but the registry change before it stays: nothing here
        // rolls it back.
        if (!p.restartExplorer(&error))
            return failed(error);
        return true;
    } catch (const std::exception &e) {
        return failed(QString::fromUtf8(e.what()));
    } catch (...) {
        return failed(QStringLiteral("unknown error"));
    }
}
