#pragma once
// Stand-ins for the Windows services the program uses, answered by the Linux desktop.
// Everything goes through platform(); tests install a FakePlatform with setPlatform().

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// A registry value: REG_SZ (QString) or REG_DWORD (quint32).
struct RegValue {
    enum Type { String, DWord };
    Type type = String;
    QVariant data;

    static RegValue string(const QString &s) { return {String, QVariant(s)}; }
    static RegValue dword(quint32 v) { return {DWord, QVariant(v)}; }
    QString toString() const { return data.toString(); }
    quint32 toDWord() const { return data.toUInt(); }
    bool operator==(const RegValue &o) const { return type == o.type && data == o.data; }
};

// Outcome of a registry change; NotFound mirrors ERROR_FILE_NOT_FOUND.
enum class RegResult { Ok, NotFound, HasSubkeys, Failed };

struct RecycleBinInfo {
    bool ok = false;      // false: the bin could not be measured
    qint64 count = 0;     // entries at the top of the bin
    qint64 bytes = 0;     // total length of the files in it
};

// Well-known registry places the program reads or writes (HKCU-relative, single backslashes).
namespace RegPaths {
inline const QString shellFolders = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
inline const QString personal = QStringLiteral("Personal");
inline const QString personalize = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
inline const QString appsUseLightTheme = QStringLiteral("AppsUseLightTheme");
}

class Platform {
public:
    using ThemeCallback = std::function<void(const QString &theme)>;   // "Light" or "Dark"

    virtual ~Platform() = default;

    // Environment view: the real variable when set, else LOCALAPPDATA = XDG data home,
    // APPDATA = XDG config home, USERPROFILE = home. Other unset variables give "".
    virtual QString env(const QString &name) const = 0;

    // Emulated HKEY_CURRENT_USER. Key paths use backslashes and match without regard to case.
    // The default value of a key has the empty name.
    virtual bool regKeyExists(const QString &key) const = 0;
    virtual RegResult regCreateKey(const QString &key) = 0;            // creates missing parents; existing key is fine
    virtual RegResult regDeleteKey(const QString &key) = 0;            // one key, never recursive
    virtual std::optional<RegValue> regGetValue(const QString &key, const QString &name) const = 0;
    virtual RegResult regSetValue(const QString &key, const QString &name, const RegValue &value) = 0; // key must exist
    virtual RegResult regDeleteValue(const QString &key, const QString &name) = 0;
    virtual QStringList regSubKeys(const QString &key) const = 0;

    // Light/dark setting of the desktop: "Light", "Dark" or "" when nobody answers.
    virtual QString systemTheme() const = 0;
    // The same question for start-up, which waits at most `waitMs` for the answer and gets ""
    // when none came by then; an answer that comes later goes to `late`, on the calling
    // thread's event loop. Platforms that answer at once need not override it.
    virtual QString systemThemeWithin(int waitMs, ThemeCallback late) const
    {
        (void)waitMs;
        (void)late;
        return systemTheme();
    }
    // Calls back with "Light"/"Dark" on a thread of the platform's own at every change.
    // Returns an id for removeThemeListener; silent when the desktop cannot be watched.
    virtual int addThemeListener(ThemeCallback callback) = 0;
    virtual void removeThemeListener(int id) = 0;

    virtual bool isWindows11() const = 0;

    // Shows files selected in the file manager, each in its own folder. False when nothing could be shown.
    virtual bool revealFiles(const QStringList &paths) = 0;
    // Opens a folder, web page or mail link with the desktop's default handler.
    virtual bool openUrl(const QUrl &url) = 0;

    // The user's trash stands in for the Recycle Bin: the home Trash and the Trash of every
    // mounted volume the user can write to.
    virtual RecycleBinInfo queryRecycleBin() = 0;
    // False (with a reason) when anything stayed; `freed` gets the bytes actually removed.
    virtual bool emptyRecycleBin(QString *error = nullptr, qint64 *freed = nullptr) = 0;

    // Explorer restart: nothing to restart here; logs what it stands for. False with a reason on failure.
    virtual bool restartExplorer(QString *error = nullptr) = 0;
};

Platform &platform();
// Installs a platform for tests (not owned); nullptr restores the real one.
void setPlatform(Platform *p);

// Registry tree shared by the real and the fake platform.
class RegistryTree {
public:
    struct Key {
        QString name;                               // as first written
        QMap<QString, RegValue> values;             // lower-case name -> value
        QMap<QString, QString> valueNames;          // lower-case name -> name as written
        std::map<QString, std::unique_ptr<Key>> children;   // lower-case name -> key
    };
    RegistryTree();
    bool exists(const QString &key) const;
    RegResult createKey(const QString &key);
    RegResult deleteKey(const QString &key);
    std::optional<RegValue> value(const QString &key, const QString &name) const;
    RegResult setValue(const QString &key, const QString &name, const RegValue &v);
    RegResult deleteValue(const QString &key, const QString &name);
    QStringList subKeys(const QString &key) const;

    QByteArray toJson() const;
    bool fromJson(const QByteArray &json);

private:
    const Key *find(const QString &key) const;
    Key *find(const QString &key);
    std::unique_ptr<Key> root_;
};

// The real one: desktop portal and file manager over the session D-Bus, XDG folders and trash.
class LinuxPlatform : public Platform {
public:
    // busAddress: a D-Bus address to use instead of the session bus (tests run a private bus).
    explicit LinuxPlatform(const QString &busAddress = QString());
    ~LinuxPlatform() override;

    QString env(const QString &name) const override;

    bool regKeyExists(const QString &key) const override;
    RegResult regCreateKey(const QString &key) override;
    RegResult regDeleteKey(const QString &key) override;
    std::optional<RegValue> regGetValue(const QString &key, const QString &name) const override;
    RegResult regSetValue(const QString &key, const QString &name, const RegValue &value) override;
    RegResult regDeleteValue(const QString &key, const QString &name) override;
    QStringList regSubKeys(const QString &key) const override;

    QString systemTheme() const override;
    QString systemThemeWithin(int waitMs, ThemeCallback late) const override;
    int addThemeListener(ThemeCallback callback) override;
    void removeThemeListener(int id) override;
    bool isWindows11() const override { return false; }

    bool revealFiles(const QStringList &paths) override;
    bool openUrl(const QUrl &url) override;

    RecycleBinInfo queryRecycleBin() override;
    bool emptyRecycleBin(QString *error = nullptr, qint64 *freed = nullptr) override;
    bool restartExplorer(QString *error = nullptr) override;

    // Where the emulated registry is kept (under the XDG config home).
    QString registryFile() const;
    // Trash folder of the home (XDG data home/Trash).
    QString trashDir() const;
    // Every Trash in use: the home one (when it exists), then for each mounted volume its
    // $topdir/.Trash/$uid (only below a sticky, non-link .Trash) and $topdir/.Trash-$uid, when
    // it is a real folder the user can write to.
    QStringList trashDirs() const;

protected:
    // Hands a URL to the desktop's default handler; tests override it to record instead.
    virtual bool desktopOpen(const QUrl &url);
    // Top folders of the mounted volumes; tests override it to stand folders in for volumes.
    virtual QStringList mountPoints() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
