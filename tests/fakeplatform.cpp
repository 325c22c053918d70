#include "fakeplatform.h"

#include <algorithm>

FakePlatform::FakePlatform() = default;

QString FakePlatform::env(const QString &name) const
{
    QMutexLocker lock(&mutex_);
    return env_.value(name);
}

bool FakePlatform::regKeyExists(const QString &key) const
{
    QMutexLocker lock(&mutex_);
    return reg_.exists(key);
}

RegResult FakePlatform::regCreateKey(const QString &key)
{
    QMutexLocker lock(&mutex_);
    calls_ << QStringLiteral("regCreateKey");
    if (regFails_.contains(key.toLower()))
        return regFails_.value(key.toLower());
    return reg_.createKey(key);
}

RegResult FakePlatform::regDeleteKey(const QString &key)
{
    QMutexLocker lock(&mutex_);
    calls_ << QStringLiteral("regDeleteKey");
    if (regFails_.contains(key.toLower()))
        return regFails_.value(key.toLower());
    return reg_.deleteKey(key);
}

std::optional<RegValue> FakePlatform::regGetValue(const QString &key, const QString &name) const
{
    QMutexLocker lock(&mutex_);
    if (regFails_.contains(key.toLower()))
        return std::nullopt;
    return reg_.value(key, name);
}

RegResult FakePlatform::regSetValue(const QString &key, const QString &name, const RegValue &value)
{
    QMutexLocker lock(&mutex_);
    calls_ << QStringLiteral("regSetValue");
    if (regFails_.contains(key.toLower()))
        return regFails_.value(key.toLower());
    return reg_.setValue(key, name, value);
}

RegResult FakePlatform::regDeleteValue(const QString &key, const QString &name)
{
    QMutexLocker lock(&mutex_);
    calls_ << QStringLiteral("regDeleteValue");
    if (regFails_.contains(key.toLower()))
        return regFails_.value(key.toLower());
    return reg_.deleteValue(key, name);
}

QStringList FakePlatform::regSubKeys(const QString &key) const
{
    QMutexLocker lock(&mutex_);
    return reg_.subKeys(key);
}

QString FakePlatform::systemTheme() const
{
    QMutexLocker lock(&mutex_);
    return theme_;
}

int FakePlatform::addThemeListener(ThemeCallback callback)
{
    QMutexLocker lock(&mutex_);
    calls_ << QStringLiteral("addThemeListener");
    listeners_.insert(nextListener_, std::move(callback));
    return nextListener_++;
}

void FakePlatform::removeThemeListener(int id)
{
    QMutexLocker lock(&mutex_);
    listeners_.remove(id);
}

bool FakePlatform::isWindows11() const
{
    QMutexLocker lock(&mutex_);
    return win11_;
}

bool FakePlatform::revealFiles(const QStringList &paths)
{
    QMutexLocker lock(&mutex_);
    calls_ << QStringLiteral("revealFiles");
    revealed_ << paths;
    return revealOk_;
}

bool FakePlatform::openUrl(const QUrl &url)
{
    QMutexLocker lock(&mutex_);
    calls_ << QStringLiteral("openUrl");
    opened_ << url;
    return openOk_;
}

RecycleBinInfo FakePlatform::queryRecycleBin()
{
    QMutexLocker lock(&mutex_);
    calls_ << QStringLiteral("queryRecycleBin");
    return bin_;
}

bool FakePlatform::emptyRecycleBin(QString *error, qint64 *freed)
{
    QMutexLocker lock(&mutex_);
    calls_ << QStringLiteral("emptyRecycleBin");
    if (!emptyFails_.isEmpty()) {
        if (error)
            *error = emptyFails_;
        if (freed)
            *freed = emptyFrees_;
        bin_.bytes = std::max<qint64>(0, bin_.bytes - emptyFrees_);
        return false;
    }
    if (freed)
        *freed = bin_.bytes;
    bin_.count = 0;
    bin_.bytes = 0;
    return true;
}

bool FakePlatform::restartExplorer(QString *error)
{
    QMutexLocker lock(&mutex_);
    calls_ << QStringLiteral("restartExplorer");
    if (!restartFails_.isEmpty()) {
        if (error)
            *error = restartFails_;
        return false;
    }
    return true;
}

void FakePlatform::setEnv(const QString &name, const QString &value)
{
    QMutexLocker lock(&mutex_);
    env_.insert(name, value);
}

void FakePlatform::unsetEnv(const QString &name)
{
    QMutexLocker lock(&mutex_);
    env_.remove(name);
}

void FakePlatform::setSystemTheme(const QString &theme)
{
    QMutexLocker lock(&mutex_);
    theme_ = theme;
    if (theme.isEmpty()) {
        reg_.deleteValue(RegPaths::personalize, RegPaths::appsUseLightTheme);
        return;
    }
    reg_.createKey(RegPaths::personalize);
    reg_.setValue(RegPaths::personalize, RegPaths::appsUseLightTheme, RegValue::dword(theme == QLatin1String("Light") ? 1 : 0));
}

void FakePlatform::changeTheme(const QString &theme)
{
    setSystemTheme(theme);
    QList<ThemeCallback> calls;
    {
        QMutexLocker lock(&mutex_);
        calls = listeners_.values();
    }
    for (const auto &cb : calls)
        cb(theme);
}

void FakePlatform::setWindows11(bool on)
{
    QMutexLocker lock(&mutex_);
    win11_ = on;
}

void FakePlatform::setRecycleBin(const RecycleBinInfo &info)
{
    QMutexLocker lock(&mutex_);
    bin_ = info;
}

void FakePlatform::setEmptyFails(const QString &reason)
{
    QMutexLocker lock(&mutex_);
    emptyFails_ = reason;
}

void FakePlatform::setEmptyFrees(qint64 bytes)
{
    QMutexLocker lock(&mutex_);
    emptyFrees_ = bytes;
}

void FakePlatform::setRestartFails(const QString &reason)
{
    QMutexLocker lock(&mutex_);
    restartFails_ = reason;
}

void FakePlatform::setRevealResult(bool ok)
{
    QMutexLocker lock(&mutex_);
    revealOk_ = ok;
}

void FakePlatform::setOpenResult(bool ok)
{
    QMutexLocker lock(&mutex_);
    openOk_ = ok;
}

void FakePlatform::failRegistry(const QString &key, RegResult result)
{
    QMutexLocker lock(&mutex_);
    regFails_.insert(key.toLower(), result);
}

QStringList FakePlatform::calls() const
{
    QMutexLocker lock(&mutex_);
    return calls_;
}

QList<QStringList> FakePlatform::revealed() const
{
    QMutexLocker lock(&mutex_);
    return revealed_;
}

QList<QUrl> FakePlatform::opened() const
{
    QMutexLocker lock(&mutex_);
    return opened_;
}

int FakePlatform::listenerCount() const
{
    QMutexLocker lock(&mutex_);
    return int(listeners_.size());
}

