#pragma once
// Switch between the classic and the Windows 11 context menu: one per-user class key,
// then an Explorer restart so the change shows at once.

#include <QString>

// HKCU-relative key whose presence (with an empty default value) brings back the classic menu.
extern const QString CLASSIC_MENU_KEY;
extern const QString CLASSIC_MENU_PARENT;

// "classic" selects the classic menu, any other text the Windows 11 menu. Logs every step.
// True when the wanted menu is in force (also when it already was); false on any failure.
// Explorer is restarted only after the registry change succeeded.
bool toggleWinMenu(const QString &style);
