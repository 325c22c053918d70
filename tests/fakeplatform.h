#pragma once
// The platform layer's test double, compiled into the tests only.

#include "platform/platform.h"

#include <QHash>
#include <QMap>
#include <QMutex>

// Test double: everything in memory, every call recorded. Its environment and registry start
// empty, its theme answers "" and it is not Windows 11 until a test says otherwise.
class FakePlatform : public Platform {
public:
    FakePlatform();

    QString env(const QString &name) const override;
    bool regKeyExists(const QString &key) const override;
    RegResult regCreateKey(const QString &key) override;
    RegResult regDeleteKey(const QString &key) override;
    std::optional<RegValue> regGetValue(const QString &key, const QString &name) const override;
    RegResult regSetValue(const QString &key, const QString &name, const RegValue &value) override;
    RegResult regDeleteValue(const QString &key, const QString &name) override;
    QStringList regSubKeys(const QString &key) const override;
    QString systemTheme() const override;
    int addThemeListener(ThemeCallback callback) override;
    void removeThemeListener(int id) override;
    bool isWindows11() const override;
    bool revealFiles(const QStringList &paths) override;
    bool openUrl(const QUrl &url) override;
    RecycleBinInfo queryRecycleBin() override;
    bool emptyRecycleBin(QString *error = nullptr, qint64 *freed = nullptr) override;
    bool restartExplorer(QString *error = nullptr) override;

    // Set-up for a test.
    void setEnv(const QString &name, const QString &value);
    void unsetEnv(const QString &name);
    void setSystemTheme(const QString &theme);        // also answers AppsUseLightTheme
    void changeTheme(const QString &theme);           // sets it and calls every listener on this thread
    void setWindows11(bool on);
    void setRecycleBin(const RecycleBinInfo &info);
    void setEmptyFails(const QString &reason);        // next empties fail with this reason ("" = succeed)
    void setEmptyFrees(qint64 bytes);                 // what a failing empty still removed
    void setRestartFails(const QString &reason);
    void setRevealResult(bool ok);
    void setOpenResult(bool ok);
    // Forces a registry call to fail: key (case-insensitive) -> result.
    void failRegistry(const QString &key, RegResult result);

    // What was asked: one entry per call, e.g. "revealFiles", "openUrl", "emptyRecycleBin".
    QStringList calls() const;
    QList<QStringList> revealed() const;   // argument of every revealFiles
    QList<QUrl> opened() const;            // argument of every openUrl
    int listenerCount() const;

private:
    mutable QMutex mutex_;
    QHash<QString, QString> env_;
    RegistryTree reg_;
    QString theme_;
    bool win11_ = false;
    RecycleBinInfo bin_{true, 0, 0};
    QString emptyFails_, restartFails_;
    qint64 emptyFrees_ = 0;
    bool revealOk_ = true, openOk_ = true;
    QHash<QString, RegResult> regFails_;
    QMap<int, ThemeCallback> listeners_;
    int nextListener_ = 1;
    QStringList calls_;
    QList<QStringList> revealed_;
    QList<QUrl> opened_;
};
