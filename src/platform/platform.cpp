/*
 * Answers the program's questions about the desktop on Linux: a registry kept in a JSON file, the
 * light or dark theme from the desktop portal over D-Bus, opening and revealing files, and the
 * Trash. One shared object serves all callers unless a replacement was set. Registry calls work on
 * a tree in memory, loaded at first use and saved whole after each successful change, under one
 * mutex. Theme changes arrive on a separate thread that the first listener starts. Counting and
 * emptying the Trash go by the same list of folders.
 */
#include "platform/platform.h"

#include "modules/core/log.h"
#include "modules/core/treeRemove.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- Accessor -------------------------------------------------------------------------------

namespace {
std::atomic<Platform *> g_override{nullptr};
}

Platform &platform()
{
    if (Platform *p = g_override.load())
        return *p;
    // Built at the first call that finds no override, so a program that sets one beforehand does
    // not create the real object.
    static LinuxPlatform real;
    return real;
}

// Null brings the real platform back. The object is not owned here: the caller keeps it alive for
// as long as it is set.
void setPlatform(Platform *p) { g_override.store(p); }

// ---- Registry tree --------------------------------------------------------------------------

namespace {
// Empty parts are dropped, so a leading, trailing or doubled backslash changes nothing, and an
// empty key names the root.
QStringList keyParts(const QString &key) { return key.split(QLatin1Char('\\'), Qt::SkipEmptyParts); }
}

RegistryTree::RegistryTree() : root_(std::make_unique<Key>()) {}

// Walks down one part at a time. Children are filed under lower-case names, which makes the search
// blind to case, while Key::name keeps the spelling. The first missing part gives null. The
// pointer belongs to the tree and must not be kept across deleteKey or fromJson.
const RegistryTree::Key *RegistryTree::find(const QString &key) const
{
    const Key *k = root_.get();
    for (const QString &part : keyParts(key)) {
        auto it = k->children.find(part.toLower());
        if (it == k->children.end())
            return nullptr;
        k = it->second.get();
    }
    return k;
}

RegistryTree::Key *RegistryTree::find(const QString &key)
{
    // Casting const away is allowed because this overload is only reached through a tree that is
    // not const.
    return const_cast<Key *>(static_cast<const RegistryTree *>(this)->find(key));
}

bool RegistryTree::exists(const QString &key) const { return find(key) != nullptr; }

// Missing parents are created on the way. A key that exists keeps its values and its first
// spelling, and still gives Ok.
RegResult RegistryTree::createKey(const QString &key)
{
    Key *k = root_.get();
    for (const QString &part : keyParts(key)) {
        auto &slot = k->children[part.toLower()];
        if (!slot) {
            slot = std::make_unique<Key>();
            slot->name = part;
        }
        k = slot.get();
    }
    return RegResult::Ok;
}

// Only a key without children can go, together with its values, so a branch has to be deleted from
// its deepest keys upward. The root has no parent to be erased from, which is why an empty path
// gives Failed.
RegResult RegistryTree::deleteKey(const QString &key)
{
    QStringList parts = keyParts(key);
    if (parts.isEmpty())
        return RegResult::Failed;
    const QString last = parts.takeLast().toLower();
    Key *parent = find(parts.join(QLatin1Char('\\')));
    if (!parent)
        return RegResult::NotFound;
    auto it = parent->children.find(last);
    if (it == parent->children.end())
        return RegResult::NotFound;
    if (!it->second->children.empty())
        return RegResult::HasSubkeys;
    parent->children.erase(it);
    return RegResult::Ok;
}

// A missing key and a missing value look the same to the caller.
std::optional<RegValue> RegistryTree::value(const QString &key, const QString &name) const
{
    const Key *k = find(key);
    if (!k)
        return std::nullopt;
    auto it = k->values.find(name.toLower());
    if (it == k->values.end())
        return std::nullopt;
    return *it;
}

RegResult RegistryTree::setValue(const QString &key, const QString &name, const RegValue &v)
{
    Key *k = find(key);
    if (!k)
        return RegResult::NotFound;
    // Both maps use the lower-case name: one holds the value, the other the spelling to write out.
    // They have to change together, or keyToJson would write a value with an empty name. Setting
    // "Size" after "size" replaces the value and the spelling.
    k->values.insert(name.toLower(), v);
    k->valueNames.insert(name.toLower(), name);
    return RegResult::Ok;
}

RegResult RegistryTree::deleteValue(const QString &key, const QString &name)
{
    Key *k = find(key);
    // remove() returns how many entries went, so zero means the name was unknown.
    if (!k || !k->values.remove(name.toLower()))
        return RegResult::NotFound;
    k->valueNames.remove(name.toLower());
    return RegResult::Ok;
}

QStringList RegistryTree::subKeys(const QString &key) const
{
    QStringList out;
    // Direct children only, in their stored spelling; a missing key gives an empty list, just like
    // a key without children.
    if (const Key *k = find(key))
        for (const auto &[lower, child] : k->children)
            out << child->name;
    return out;
}

namespace {
QJsonObject keyToJson(const RegistryTree::Key &k)
{
    QJsonArray values;
    for (auto it = k.values.begin(); it != k.values.end(); ++it) {
        QJsonObject v;
        v[QStringLiteral("name")] = k.valueNames.value(it.key());
        if (it->type == RegValue::DWord) {
            v[QStringLiteral("type")] = QStringLiteral("dword");
            // A double holds every 32-bit number exactly, so the value survives the way to the
            // file and back.
            v[QStringLiteral("data")] = double(it->toDWord());
        } else {
            v[QStringLiteral("type")] = QStringLiteral("sz");
            v[QStringLiteral("data")] = it->toString();
        }
        values.append(v);
    }
    QJsonArray keys;
    for (const auto &[lower, child] : k.children)
        keys.append(keyToJson(*child));
    QJsonObject o;
    o[QStringLiteral("name")] = k.name;
    o[QStringLiteral("values")] = values;
    o[QStringLiteral("keys")] = keys;
    return o;
}

// Reads what keyToJson writes and is lenient about the rest: a missing field or one of another
// type becomes empty text, an empty list or 0, and a value of an unknown type is read as a string.
void keyFromJson(const QJsonObject &o, RegistryTree::Key &k)
{
    k.name = o.value(QStringLiteral("name")).toString();
    for (const QJsonValue &jv : o.value(QStringLiteral("values")).toArray()) {
        const QJsonObject v = jv.toObject();
        const QString name = v.value(QStringLiteral("name")).toString();
        const RegValue value = v.value(QStringLiteral("type")).toString() == QLatin1String("dword")
            ? RegValue::dword(quint32(v.value(QStringLiteral("data")).toDouble()))
            : RegValue::string(v.value(QStringLiteral("data")).toString());
        k.values.insert(name.toLower(), value);
        k.valueNames.insert(name.toLower(), name);
    }
    for (const QJsonValue &jc : o.value(QStringLiteral("keys")).toArray()) {
        auto child = std::make_unique<RegistryTree::Key>();
        keyFromJson(jc.toObject(), *child);
        // No path could reach a child without a name, so it is dropped with everything below it.
        // Of two names that differ only in case, the later one replaces the earlier.
        if (!child->name.isEmpty())
            k.children[child->name.toLower()] = std::move(child);
    }
}
} // namespace

QByteArray RegistryTree::toJson() const { return QJsonDocument(keyToJson(*root_)).toJson(QJsonDocument::Indented); }

bool RegistryTree::fromJson(const QByteArray &json)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    // Filled apart and then swapped in, so old keys do not mix with the new ones; a text that is
    // no JSON object has already returned and left the current tree alone.
    auto root = std::make_unique<Key>();
    keyFromJson(doc.object(), *root);
    root_ = std::move(root);
    return true;
}

// ---- Linux platform -------------------------------------------------------------------------

namespace {
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
// Used for the theme request whose answer may come late and for the file manager call, which can
// block this long for each folder.
const int kDbusTimeoutMs = 3000;
// The theme is asked for while the window is being made: a portal that does not answer must
// not hold the start-up for long (no answer counts as "no preference known").
const int kThemeTimeoutMs = 250;

// The portal wraps its answer in one or two variants; 1 prefers dark, 2 light, 0 no preference.
QString themeFromScheme(QVariant v)
{
    // Takes off one layer per pass, so both shapes of the answer end as the plain number.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    if (!ok)
        return QString();
    // No preference counts as light, as does any number but 1. Only an answer that is no number
    // gives empty text, which callers treat as unknown.
    return scheme == 1 ? QStringLiteral("Dark") : QStringLiteral("Light");
}
} // namespace

// Lives on the listener thread, so the callbacks run there.
class ThemeWatcher : public QObject {
    Q_OBJECT
public:
    // Guards callbacks, which are changed on the callers' threads and copied on the listener
    // thread.
    QMutex mutex;
    QMap<int, Platform::ThemeCallback> callbacks;

public Q_SLOTS:
    void settingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
    {
        try {
            if (ns != kAppearance || key != kColorScheme)
                return;
            const QString theme = themeFromScheme(value.variant());
            if (theme.isEmpty())
                return;
            QList<Platform::ThemeCallback> calls;
            {
                // Copied under the lock but run without it, so a callback may add or remove
                // listeners without a deadlock. In return, a listener removed during a round can
                // still be called in that round.
                QMutexLocker lock(&mutex);
                calls = callbacks.values();
            }
            // An exception ends the round, so the callbacks after the failing one miss this
            // change.
            for (const auto &cb : calls)
                cb(theme);
        } catch (...) {
            // A failing listener must not end the thread's loop.
        }
    }
};

// Two independent groups of state: the registry cache under regMutex and the theme listener under
// listenMutex. The registry fields are mutable because even a const read may be the one that loads
// the file.
struct LinuxPlatform::Private {
    QString busAddress;
    QString busName;
    mutable QMutex regMutex;
    mutable bool regLoaded = false;
    mutable RegistryTree reg;

    QMutex listenMutex;
    // Thread and watcher are created together by the first addThemeListener and live until the
    // destructor.
    QThread *thread = nullptr;
    ThemeWatcher *watcher = nullptr;
    int nextId = 1;

    QDBusConnection bus() const
    {
        // A given address gets a connection under this object's own name, so the destructor can
        // close it without touching the shared session bus.
        if (!busAddress.isEmpty())
            return QDBusConnection::connectToBus(busAddress, busName);
        // Without a session bus address the D-Bus library would launch a bus of its own that
        // outlives the program: use none (an unnamed connection that was never opened).
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            return QDBusConnection(QStringLiteral("quillo-no-session-bus"));
        return QDBusConnection::sessionBus();
    }

    mutable bool regFrozen = false;   // a file we could neither read nor keep aside: never written

    // The caller must hold regMutex. A missing file is a normal start with an empty tree. An
    // unreadable file freezes the registry: reads then see the empty tree and changes are refused,
    // so the file is not overwritten by a tree that lacks its content.
    void loadRegistry(const QString &file) const
    {
        if (regLoaded)
            return;
        // Set before anything can fail, so the file is tried once per object, and later changes to
        // it from outside are not picked up.
        regLoaded = true;
        QFile f(file);
        if (!f.exists())
            return;
        if (!f.open(QIODevice::ReadOnly)) {
            regFrozen = true;
            logError(QStringLiteral("Registry file cannot be read, it is left as it is: ") + file);
            return;
        }
        if (reg.fromJson(f.readAll()))
            return;
        f.close();
        // Kept aside under a free name, like a damaged profile; the values start empty.
        QString aside = file + QStringLiteral(".bad");
        // exists() follows links and reports a dangling one as missing, hence the second test. The
        // names run from .bad over .bad.1 to .bad.999; when all are taken, the empty name leads to
        // freezing below.
        for (int n = 1; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n) {
            if (n > 999) {
                aside.clear();
                break;
            }
            aside = file + QStringLiteral(".bad.") + QString::number(n);
        }
        // After a successful rename nothing stands at the registry's path any more, so the next
        // save can create a new file there without losing the damaged one.
        if (aside.isEmpty() || !f.rename(aside)) {
            regFrozen = true;
            logError(QStringLiteral("Registry file is damaged and cannot be kept aside, it is left as it is: ") + file);
            return;
        }
        logError(QStringLiteral("Registry file is damaged, kept as ") + aside + QStringLiteral(", starting empty: ") + file);
    }

    bool saveRegistry(const QString &file) const;
};

LinuxPlatform::LinuxPlatform(const QString &busAddress) : d(std::make_unique<Private>())
{
    d->busAddress = busAddress;
    // The object's address keeps the names of two living platforms apart, so neither closes the
    // other's connection.
    d->busName = QStringLiteral("quillo-platform-%1").arg(quintptr(this), 0, 16);
}

LinuxPlatform::~LinuxPlatform()
{
    if (d->thread) {
        // The thread must have ended before the watcher is deleted, because a slot might still be
        // running on it, and a QThread must not be destroyed while it runs.
        d->thread->quit();
        d->thread->wait();
        delete d->watcher;
        delete d->thread;
    }
    if (!d->busAddress.isEmpty())
        QDBusConnection::disconnectFromBus(d->busName);
}

// A variable that is set wins, even when it is empty. Three Windows names fall back to the
// matching folders of the desktop; any other name gives empty text.
QString LinuxPlatform::env(const QString &name) const
{
    const QByteArray var = name.toLocal8Bit();
    if (qEnvironmentVariableIsSet(var.constData()))
        return qEnvironmentVariable(var.constData());
    if (name == QLatin1String("LOCALAPPDATA"))
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (name == QLatin1String("APPDATA"))
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (name == QLatin1String("USERPROFILE"))
        return QDir::homePath();
    return QString();
}

QString LinuxPlatform::registryFile() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/quillo/hkcu.json");
}

namespace {
// QSaveFile writes beside the target and replaces it on commit, so a failed save leaves the
// previous file whole. An error in write() makes commit() fail too, so one result covers both.
bool writeRegistry(const RegistryTree &reg, const QString &file)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(reg.toJson());
    return f.commit();
}

// Compared part by part as the tree does it, so case and extra backslashes make no difference.
bool sameKey(const QString &a, const QString &b)
{
    return keyParts(a).join(QLatin1Char('\\')).compare(keyParts(b).join(QLatin1Char('\\')), Qt::CaseInsensitive) == 0;
}
} // namespace

bool LinuxPlatform::Private::saveRegistry(const QString &file) const
{
    return !regFrozen && writeRegistry(reg, file);
}

bool LinuxPlatform::regKeyExists(const QString &key) const
{
    // Answered without the tree: regGetValue takes this key's documents folder from the desktop,
    // so the key has to exist even when the file does not hold it.
    if (sameKey(key, RegPaths::shellFolders))
        return true;
    QMutexLocker lock(&d->regMutex);
    d->loadRegistry(registryFile());
    return d->reg.exists(key);
}

// The changing methods share one pattern: lock, load, refuse when frozen, change the tree, save
// all of it. The frozen test comes before the change so that memory does not move away from a file
// that cannot be written. Failed can also mean that only the save went wrong; the change is then
// still in memory.
RegResult LinuxPlatform::regCreateKey(const QString &key)
{
    QMutexLocker lock(&d->regMutex);
    d->loadRegistry(registryFile());
    if (d->regFrozen)
        return RegResult::Failed;
    const RegResult r = d->reg.createKey(key);
    return (r == RegResult::Ok && !d->saveRegistry(registryFile())) ? RegResult::Failed : r;
}

RegResult LinuxPlatform::regDeleteKey(const QString &key)
{
    QMutexLocker lock(&d->regMutex);
    d->loadRegistry(registryFile());
    if (d->regFrozen)
        return RegResult::Failed;
    const RegResult r = d->reg.deleteKey(key);
    // NotFound and HasSubkeys pass through as they are and cause no save, as the tree did not
    // change.
    return (r == RegResult::Ok && !d->saveRegistry(registryFile())) ? RegResult::Failed : r;
}

// Two values come from the desktop rather than the tree: the documents folder and the light theme
// switch. They are looked up before regMutex is taken, so a slow portal does not hold up other
// registry calls.
std::optional<RegValue> LinuxPlatform::regGetValue(const QString &key, const QString &name) const
{
    // Values that Windows itself keeps are answered by the desktop.
    if (sameKey(key, RegPaths::shellFolders) && name.compare(RegPaths::personal, Qt::CaseInsensitive) == 0) {
        const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (docs.isEmpty())
            return std::nullopt;
        return RegValue::string(docs);
    }
    if (sameKey(key, RegPaths::personalize) && name.compare(RegPaths::appsUseLightTheme, Qt::CaseInsensitive) == 0) {
        const QString theme = systemTheme();
        // 1 stands for light, 0 for dark. When the portal gives no answer, the search goes on in
        // the tree, where a stored value may be found.
        if (!theme.isEmpty())
            return RegValue::dword(theme == QLatin1String("Light") ? 1 : 0);
    }
    QMutexLocker lock(&d->regMutex);
    d->loadRegistry(registryFile());
    return d->reg.value(key, name);
}

// The key has to be created first: without it the result is NotFound and nothing is saved.
RegResult LinuxPlatform::regSetValue(const QString &key, const QString &name, const RegValue &value)
{
    QMutexLocker lock(&d->regMutex);
    d->loadRegistry(registryFile());
    if (d->regFrozen)
        return RegResult::Failed;
    const RegResult r = d->reg.setValue(key, name, value);
    return (r == RegResult::Ok && !d->saveRegistry(registryFile())) ? RegResult::Failed : r;
}

RegResult LinuxPlatform::regDeleteValue(const QString &key, const QString &name)
{
    QMutexLocker lock(&d->regMutex);
    d->loadRegistry(registryFile());
    if (d->regFrozen)
        return RegResult::Failed;
    const RegResult r = d->reg.deleteValue(key, name);
    return (r == RegResult::Ok && !d->saveRegistry(registryFile())) ? RegResult::Failed : r;
}

QStringList LinuxPlatform::regSubKeys(const QString &key) const
{
    QMutexLocker lock(&d->regMutex);
    d->loadRegistry(registryFile());
    // Only stored keys are listed, so the one that regKeyExists reports by itself need not appear.
    return d->reg.subKeys(key);
}

// Blocks the calling thread while the portal is asked, for kThemeTimeoutMs at most. No bus, an
// error, a time-out and an answer without a number all give empty text, meaning unknown rather
// than light.
QString LinuxPlatform::systemTheme() const
{
    QDBusConnection bus = d->bus();
    if (!bus.isConnected())
        return QString();
    QDBusMessage msg = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("Read"));
    msg << kAppearance << kColorScheme;
    const QDBusMessage reply = bus.call(msg, QDBus::Block, kThemeTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QString();
    return themeFromScheme(reply.arguments().constFirst());
}

// Returns the theme if the portal answers within waitMs. Otherwise it returns empty text and
// leaves the request running, and `late` gets the theme when it arrives. `late` runs at most once,
// and not at all when the answer came in time or holds no theme.
QString LinuxPlatform::systemThemeWithin(int waitMs, ThemeCallback late) const
{
    QDBusConnection bus = d->bus();
    if (!bus.isConnected())
        return QString();
    QDBusMessage msg = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("Read"));
    msg << kAppearance << kColorScheme;
    // The bus connection receives the reply on its own thread, so it can be waited for here
    // without an event loop. A desktop answers within a millisecond: it is looked for often.
    QDBusPendingCall call = bus.asyncCall(msg, kDbusTimeoutMs);
    // A negative wait becomes 0, which still uses an answer that is already there; QDeadlineTimer
    // would take -1 as no limit at all.
    const QDeadlineTimer deadline(std::max(0, waitMs));
    while (!call.isFinished() && !deadline.hasExpired())
        QThread::usleep(100);
    const auto answer = [](const QDBusMessage &reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QString();
        return themeFromScheme(reply.arguments().constFirst());
    };
    if (call.isFinished())
        return answer(call.reply());
    // A late answer is delivered by an event loop, so without an application object there is
    // nobody to wait for it.
    if (late && QCoreApplication::instance()) {
        // Owned by the application object, so an answer that never comes leaks nothing.
        auto *watcher = new QDBusPendingCallWatcher(call, QCoreApplication::instance());
        // The watcher is a child of the application object, so this function has to be called on
        // that object's thread, and `late` runs there.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [watcher, late = std::move(late), answer] {
                             // Deleted later and not at once, because the watcher is the sender of
                             // the signal being handled.
                             watcher->deleteLater();
                             try {
                                 const QString theme = answer(watcher->reply());
                                 if (!theme.isEmpty())
                                     late(theme);
                             } catch (...) {
                                 // A failing callback must not end the event loop.
                             }
                         });
    }
    return QString();
}

int LinuxPlatform::addThemeListener(ThemeCallback callback)
{
    // The order of locks is listenMutex, then the watcher's mutex, here and in
    // removeThemeListener. settingChanged takes only the second and drops it before the callbacks
    // run.
    QMutexLocker lock(&d->listenMutex);
    if (!d->thread) {
        d->thread = new QThread;
        d->thread->setObjectName(QStringLiteral("theme listener"));
        d->watcher = new ThemeWatcher;
        // Moved before the bus is connected, so that the signals are delivered on the listener
        // thread and not on the caller's.
        d->watcher->moveToThread(d->thread);
        d->thread->start();
        QDBusConnection bus = d->bus();
        // Tried only for the first listener. Without a bus, listeners are still registered and get
        // an id, but no change reaches them.
        if (bus.isConnected())
            bus.connect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), d->watcher,
                        SLOT(settingChanged(QString, QString, QDBusVariant)));
    }
    // Ids are not reused, so an old id cannot remove a newer listener.
    const int id = d->nextId++;
    QMutexLocker cbLock(&d->watcher->mutex);
    d->watcher->callbacks.insert(id, std::move(callback));
    return id;
}

// An unknown id does nothing. The thread goes on running after the last listener has left and is
// ended by the destructor.
void LinuxPlatform::removeThemeListener(int id)
{
    QMutexLocker lock(&d->listenMutex);
    if (!d->watcher)
        return;
    QMutexLocker cbLock(&d->watcher->mutex);
    d->watcher->callbacks.remove(id);
}

bool LinuxPlatform::desktopOpen(const QUrl &url)
{
    // Opening needs a QGuiApplication; with a plain QCoreApplication, or none, the cast gives null
    // and the request is logged and refused.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        logError(QStringLiteral("Cannot open without a desktop session: ") + url.toString());
        return false;
    }
    return QDesktopServices::openUrl(url);
}

// Asks the file manager to select the files and opens the plain folder where that fails. A folder
// that cannot be shown does not stop the others. True means that each folder was shown one way or
// the other, which also holds for an empty list.
bool LinuxPlatform::revealFiles(const QStringList &paths)
{
    // One call per folder, so that a file is only ever selected in its own folder.
    QStringList folders;
    QHash<QString, QStringList> byFolder;
    for (const QString &p : paths) {
        const QFileInfo fi(p);
        const QString dir = fi.absolutePath();
        // The hash has no order of its own, so the list keeps the folders as they first appeared:
        // /a/x, /b/y, /a/z show /a with two files, then /b with one.
        if (!byFolder.contains(dir))
            folders << dir;
        byFolder[dir] << QUrl::fromLocalFile(fi.absoluteFilePath()).toString(QUrl::FullyEncoded);
    }
    QDBusConnection bus = d->bus();
    bool all = true;
    for (const QString &dir : std::as_const(folders)) {
        bool shown = false;
        if (bus.isConnected()) {
            QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                              QStringLiteral("/org/freedesktop/FileManager1"),
                                                              QStringLiteral("org.freedesktop.FileManager1"),
                                                              QStringLiteral("ShowItems"));
            // The second argument is the start-up id that ShowItems expects, left empty here.
            msg << byFolder.value(dir) << QString();
            shown = bus.call(msg, QDBus::Block, kDbusTimeoutMs).type() == QDBusMessage::ReplyMessage;
        }
        if (!shown)
            shown = desktopOpen(QUrl::fromLocalFile(dir));
        all = all && shown;
    }
    return all;
}

bool LinuxPlatform::openUrl(const QUrl &url) { return desktopOpen(url); }

QString LinuxPlatform::trashDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

QStringList LinuxPlatform::mountPoints() const
{
    // Pseudo and automount file systems hold no Trash, and probing an automount point would mount it.
    static const QSet<QByteArray> skipped = {"proc", "sysfs", "devpts", "devtmpfs", "cgroup", "cgroup2", "mqueue",
                                             "securityfs", "pstore", "bpf", "tracefs", "debugfs", "configfs",
                                             "fusectl", "hugetlbfs", "autofs", "binfmt_misc", "nsfs", "efivarfs"};
    QStringList points;
    QFile f(QStringLiteral("/proc/self/mounts"));
    if (!f.open(QIODevice::ReadOnly))
        return points;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // A line holds device, mount point and type, parted by blanks. The empty piece after the
        // last line break has too few fields and is skipped here as well.
        if (fields.size() < 3 || skipped.contains(fields.at(2)))
            continue;
        // Blanks, tabs, new lines and backslashes in the mount point are written as octal escapes.
        const QByteArray &raw = fields.at(1);
        QByteArray point;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // An escape is a backslash with three octal digits: in "/mnt/my\040disk" 040 is 32, a
            // blank, so the path reads "/mnt/my disk". Three characters that are not octal are
            // kept as they stand, and so is a backslash too close to the end.
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                bool ok = false;
                const int v = raw.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    point.append(char(v));
                    i += 3;
                    continue;
                }
            }
            point.append(raw[i]);
        }
        const QString p = QFile::decodeName(point);
        // A place that is mounted over more than once appears in several lines but is listed once.
        if (!points.contains(p))
            points << p;
    }
    return points;
}

namespace {

// lstat does not follow links, so a symbolic link to a folder does not pass. `out` is written only
// on success.
bool isRealFolder(const QByteArray &path, struct stat *out = nullptr)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (out)
        *out = st;
    return true;
}

// Listing the folder needs read permission; removing entries needs write and search permission.
bool usableTrash(const QByteArray &path)
{
    return isRealFolder(path) && ::access(path.constData(), R_OK | W_OK | X_OK) == 0;
}

} // namespace

QStringList LinuxPlatform::trashDirs() const
{
    QStringList dirs;
    QSet<QString> seen;
    auto add = [&](const QString &dir) {
        // Folders are compared by their resolved path, so one that is reached through a link under
        // a second name is neither counted nor emptied twice. The spelling found first is kept,
        // and a path that does not resolve is left out.
        const QString key = QFileInfo(dir).canonicalFilePath();
        if (key.isEmpty() || seen.contains(key))
            return;
        seen.insert(key);
        dirs << dir;
    };
    const QString home = trashDir();
    if (usableTrash(QFile::encodeName(home)))
        add(home);
    const QByteArray uid = QByteArray::number(qulonglong(::getuid()));
    for (const QString &point : mountPoints()) {
        // The root becomes empty text, so that "/.Trash" comes out and not "//.Trash".
        const QByteArray top = QFile::encodeName(point == QLatin1String("/") ? QString() : point);
        // A shared .Trash is trusted only when it is a real folder with the sticky bit.
        struct stat st;
        const QByteArray shared = top + "/.Trash";
        // The sticky bit keeps users from removing or renaming each other's folders in the shared
        // one. For user 1000 and the mount point /mnt/x the candidates are /mnt/x/.Trash/1000 here
        // and /mnt/x/.Trash-1000 below; both are listed when both are usable.
        if (isRealFolder(shared, &st) && (st.st_mode & S_ISVTX) && usableTrash(shared + '/' + uid))
            add(QFile::decodeName(shared + '/' + uid));
        const QByteArray own = top + "/.Trash-" + uid;
        if (usableTrash(own))
            add(QFile::decodeName(own));
    }
    return dirs;
}

// Counts the top entries of each files folder, so a trashed folder is one item whatever it holds.
// A Trash without a files folder is simply empty. One that cannot be listed sets ok to false while
// the others are still added, so the sums then cover only what could be read.
RecycleBinInfo LinuxPlatform::queryRecycleBin()
{
    RecycleBinInfo info;
    info.ok = true;
    for (const QString &dir : trashDirs()) {
        const QByteArray files = QFile::encodeName(dir) + "/files";
        if (!QFileInfo::exists(QFile::decodeName(files)))
            continue;
        QList<QByteArray> names;
        if (!fsops::listNameBytes(files, &names)) {
            info.ok = false;
            continue;
        }
        info.count += names.size();
        for (const QByteArray &n : names)
            info.bytes += qint64(fsops::entrySizeBytes(files + '/' + n));
    }
    return info;
}

namespace {

// Gathers the outcome over all Trash folders: the bytes freed and the paths that stayed. Errors
// are recorded and the work goes on, so one stubborn entry does not keep the rest on disk.
struct Emptying {
    qint64 freed = 0;
    QStringList failed;

    void failedOn(const QString &path, const QString &why)
    {
        failed << path;
        logError(QStringLiteral("Error removing ") + path + QStringLiteral(": ") + why);
    }

    // Removes every entry of `folder` (by its stored names); `after` runs for each entry gone.
    void clear(const QByteArray &folder, const std::function<void(const QByteArray &)> &after = {})
    {
        int err = 0;
        QString message;
        QList<QByteArray> names;
        if (!fsops::listNameBytes(folder, &names, &err, &message)) {
            // A folder that does not exist has nothing to remove and is no failure.
            if (err != ENOENT)
                failedOn(fsops::shownPath(folder), message);
            return;
        }
        // Entries are removed relative to this descriptor, so their names are looked up in the
        // folder opened here even if its path changes meanwhile.
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            failedOn(fsops::shownPath(folder), fsops::osErrorText(errno, fsops::shownPath(folder)));
            return;
        }
        fsops::RemoveOptions o;
        o.mode = fsops::OnError::Continue;
        o.unlock = true;
        for (const QByteArray &n : names) {
            const QString shown = fsops::shownPath(folder + '/' + n);
            const fsops::Removal r = fsops::removeAt(fd, n, shown, o);
            // Added before the test below, because a removal that did not finish may have freed
            // something too.
            freed += qint64(r.bytes);
            if (!r.complete) {
                // Only one message is shown and the others are counted: three errors give the
                // message and "(and 2 more)".
                const qsizetype more = r.errors.size() - 1;
                failedOn(shown, more > 0 ? r.error + QStringLiteral(" (and %1 more)").arg(more) : r.error);
                continue;
            }
            if (after)
                after(n);
        }
        ::close(fd);
    }

    void removeFile(const QByteArray &path)
    {
        // A file that is already missing counts as removed, since an item may lack a description
        // and directorysizes need not exist.
        if (::unlink(path.constData()) != 0 && errno != ENOENT)
            failedOn(fsops::shownPath(path), fsops::osErrorText(errno, fsops::shownPath(path)));
    }

    void emptyTrash(const QByteArray &trash)
    {
        const QByteArray files = trash + "/files";
        const QByteArray info = trash + "/info";
        // An item's description goes only once its content is gone, so nothing that stays on
        // disk drops out of the desktop's view of the Trash.
        clear(files, [&](const QByteArray &name) { removeFile(info + '/' + name + ".trashinfo"); });
        // Descriptions left without content.
        QList<QByteArray> infos;
        if (fsops::listNameBytes(info, &infos)) {
            for (const QByteArray &n : infos) {
                if (!n.endsWith(".trashinfo"))
                    continue;
                // sizeof counts the closing zero byte, so 11 - 1 = 10 characters are cut off:
                // "a.txt.trashinfo" belongs to "a.txt".
                const QByteArray item = files + '/' + n.left(n.size() - qsizetype(sizeof ".trashinfo" - 1));
                struct stat st;
                // Only a definite "does not exist" removes the description; after any other error
                // the content may still be there. lstat also finds a dangling link, which is
                // content like any other.
                if (::lstat(item.constData(), &st) != 0 && errno == ENOENT)
                    removeFile(info + '/' + n);
            }
        }
        clear(trash + "/expunged");
        // This file caches the sizes of trashed folders, which are out of date once the folders
        // are gone.
        removeFile(trash + "/directorysizes");
    }
};

} // namespace

// `freed` is filled on failure as well, `error` only then, and either may be null. Without any
// Trash folder there is nothing to do and the result is true.
bool LinuxPlatform::emptyRecycleBin(QString *error, qint64 *freed)
{
    Emptying e;
    for (const QString &dir : trashDirs())
        e.emptyTrash(QFile::encodeName(dir));
    if (freed)
        *freed = e.freed;
    if (e.failed.isEmpty())
        return true;
    if (error)
        *error = QStringLiteral("could not remove %1 entries, first: %2").arg(e.failed.size()).arg(e.failed.first());
    return false;
}

// There is nothing to restart here, so it reports success and callers carry on; the error text is
// left untouched.
bool LinuxPlatform::restartExplorer(QString *)
{
    logInfo(QStringLiteral("No Explorer on this desktop; not run: taskkill /f /im explorer.exe, start explorer.exe"));
    return true;
}

#include "platform.moc"
