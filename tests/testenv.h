#pragma once
// Set-up shared by the test programs: process variables changed for a while, a fake home,
// the platform double installed for a scope, and the log lines written since a point.

#include "modules/core/log.h"
#include "fakeplatform.h"
#include "products.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testenv {

// The editions of those class names ("QuilloTool"); unknown names are left out.
inline QList<ProductList> editionsOf(const QStringList &classNames)
{
    QList<ProductList> ids;
    for (const QString &name : classNames)
        if (const Edition *e = findEdition(name))
            ids << e->id;
    return ids;
}

// Sets or unsets process variables and puts the old values back when it ends.
class EnvScope {
public:
    EnvScope() = default;
    EnvScope(const EnvScope &) = delete;
    EnvScope &operator=(const EnvScope &) = delete;
    ~EnvScope()
    {
        for (auto it = saved_.cbegin(); it != saved_.cend(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
    }
    void set(const char *name, const QString &value)
    {
        keep(name);
        qputenv(name, QFile::encodeName(value));
    }
    void unset(const char *name)
    {
        keep(name);
        qunsetenv(name);
    }

private:
    void keep(const char *name)
    {
        if (!saved_.contains(name))
            saved_.insert(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
    }
    QMap<QByteArray, QByteArray> saved_;
};

// Points HOME and the XDG data and config homes below `root`, so that nothing a test does can
// reach the machine's own home; `env` puts the old values back.
inline void useFakeHome(EnvScope &env, const QString &root)
{
    env.set("HOME", root);
    env.set("XDG_DATA_HOME", root + QStringLiteral("/xdg-data"));
    env.set("XDG_CONFIG_HOME", root + QStringLiteral("/xdg-config"));
}

// A whole test program's fake machine below `root`: the folders local, roaming, home, docs, xdg
// and log; HOME and the XDG homes pointing there (not put back); and the double's variables and
// Documents folder to match.
inline void useFakeMachine(const QTemporaryDir &root, FakePlatform *fake)
{
    for (const char *d : {"local", "roaming", "home", "docs", "xdg", "log"})
        QDir().mkpath(root.filePath(QString::fromLatin1(d)));
    qputenv("HOME", root.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("xdg")).toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("xdg")).toUtf8());
    fake->setEnv(QStringLiteral("LOCALAPPDATA"), root.filePath(QStringLiteral("local")));
    fake->setEnv(QStringLiteral("APPDATA"), root.filePath(QStringLiteral("roaming")));
    fake->setEnv(QStringLiteral("USERPROFILE"), root.filePath(QStringLiteral("home")));
    fake->regCreateKey(RegPaths::shellFolders);
    fake->regSetValue(RegPaths::shellFolders, RegPaths::personal, RegValue::string(root.filePath(QStringLiteral("docs"))));
}

// Starts the process log in `folder`, creating it first.
inline void startLog(const QString &folder)
{
    QDir().mkpath(folder);
    initLog(folder);
}

// Installs a platform for the scope and the real one again at its end, also when a failed
// check leaves the test function early.
class PlatformScope {
public:
    explicit PlatformScope(Platform *p) { setPlatform(p); }
    ~PlatformScope() { setPlatform(nullptr); }
    PlatformScope(const PlatformScope &) = delete;
    PlatformScope &operator=(const PlatformScope &) = delete;
};

// A fresh platform double for each test function: start() in init(), stop() in cleanup().
class FakePlatformFixture {
public:
    FakePlatformFixture() = default;
    FakePlatformFixture(const FakePlatformFixture &) = delete;
    FakePlatformFixture &operator=(const FakePlatformFixture &) = delete;
    ~FakePlatformFixture() { stop(); }
    FakePlatform *start()
    {
        stop();
        fake_ = std::make_unique<FakePlatform>();
        setPlatform(fake_.get());
        return fake_.get();
    }
    void stop()
    {
        if (!fake_)
            return;
        setPlatform(nullptr);
        fake_.reset();
    }
    FakePlatform *get() const { return fake_.get(); }
    FakePlatform *operator->() const { return fake_.get(); }

private:
    std::unique_ptr<FakePlatform> fake_;
};

// The log lines written after a point, each as "LEVEL - message" without its time stamp.
// Made before the log is started, it reads from the beginning of the file.
class LogTail {
public:
    LogTail() : start_(QFileInfo(logFilePath()).size()) {}
    // Everything since construction.
    QStringList lines() const { return read(start_); }
    // Everything since the last take() (or construction), moving the point on.
    QStringList take()
    {
        qint64 end = start_;
        const QStringList out = read(start_, &end);
        start_ = end;
        return out;
    }
    // The messages of the error lines among `lines`, without "ERROR - ": what the program
    // itself found wrong. The runner's own entries for failed helper programs are apart.
    static QStringList errors(const QStringList &lines)
    {
        QStringList out;
        for (const QString &l : lines)
            if (l.startsWith(QLatin1String("ERROR - ")) && !l.startsWith(QLatin1String("ERROR - Helper program failed: ")))
                out << l.mid(8);
        return out;
    }
    // The first lines of the runner's entries for failed helper programs, from the program's name.
    static QStringList helperFailures(const QStringList &lines)
    {
        QStringList out;
        for (const QString &l : lines)
            if (l.startsWith(QLatin1String("ERROR - Helper program failed: ")))
                out << l.mid(31);
        return out;
    }

private:
    static QStringList read(qint64 from, qint64 *end = nullptr)
    {
        QFile f(logFilePath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        f.seek(from);
        const QByteArray data = f.readAll();
        if (end)
            *end = from + data.size();
        QStringList out;
        // The file ends its lines as Windows does (CR LF).
        const QStringList raw = QString::fromUtf8(data).remove(QLatin1Char('\r')).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &l : raw) {
            // "2026-12-16 21:00:00,123 - INFO - text"
            const int cut = l.indexOf(QStringLiteral(" - "));
            out << (cut >= 0 ? l.mid(cut + 3) : l);
        }
        return out;
    }
    qint64 start_ = 0;

    friend QStringList logLinesSince(qint64 &offset);
};

// The log's messages (without the time stamp) written since `offset`, moving it on.
inline QStringList logLinesSince(qint64 &offset)
{
    return LogTail::read(offset, &offset);
}

} // namespace testenv
