/*
 * Exercises the Linux platform layer against a temporary home folder and a private D-Bus daemon,
 * then checks the in-memory double. The fake desktop services live on a service thread, because
 * platform calls made on the test thread block until those services answer. Tests steer the portal
 * through its atomics and read the file manager's record under its mutex. Setup must redirect the
 * environment and log before any platform object is built, then start the bus and register the
 * services on it. Tests share one home and one registry file, so they remove or reset what later
 * ones would trip over.
 */
#include "modules/core/log.h"
#include "fakeplatform.h"
#include "servicethread.h"
#include "tst_cleanhelpers.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <QThread>

// Desktop services on a private bus, standing in for the portal and the file manager.
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Atomic because tests set it directly from their own thread while Read runs on the service
    // thread.
    std::atomic<uint> scheme{0};
    std::atomic_int delayMs{0};   // a portal that is slow to answer
public Q_SLOTS:
    QDBusVariant Read(const QString &ns, const QString &key)
    {
        // The sleep holds the whole service thread, so calls to either fake queue up behind it.
        // The delay is read before sleeping, so resetting it to 0 does not shorten a sleep already
        // begun.
        if (delayMs > 0)
            QThread::msleep(delayMs);
        // Any other setting gets an ordinary reply holding an empty string, not a D-Bus error.
        if (ns != "org.freedesktop.appearance" || key != "color-scheme")
            return QDBusVariant(QString());
        // The portal wraps the value twice.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(uint(scheme))));
    }
    // Tests queue this call onto the service thread, so the signal is emitted there. The value is
    // stored before the signal goes out, so a listener that reads back on the signal gets the new
    // scheme.
    void change(uint value)
    {
        scheme = value;
        Q_EMIT SettingChanged("org.freedesktop.appearance", "color-scheme", QDBusVariant(value));
    }
Q_SIGNALS:
    void SettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);
};

// ShowItems adds one list entry per call, so the number of entries shows how the platform grouped
// the files. It runs on the service thread, which is why readers must hold the mutex as well.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QMutex mutex;
    QList<QStringList> shown;
public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &)
    {
        QMutexLocker lock(&mutex);
        shown << uris;
    }
};

// Records what would have gone to the desktop's default handler.
class RecordingPlatform : public LinuxPlatform {
public:
    using LinuxPlatform::LinuxPlatform;
    QList<QUrl> opened;
protected:
    bool desktopOpen(const QUrl &url) override
    {
        // Keeps the URL and reports success, so no real application starts and the caller takes
        // the folder or link as opened.
        opened << url;
        return true;
    }
};

class TestPlatform : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    QTemporaryDir logDir;
    QProcess bus;
    QString busAddress;
    ServiceThread service;
    // Both fakes are created and deleted on the service thread, so their slots run there. They are
    // null until initTestCase has run.
    FakePortalSettings *portal = nullptr;
    FakeFileManager *files = nullptr;

    // Reads the log afresh from disk on each call. A log that cannot be opened gives empty text,
    // so a contains() check fails instead of passing by accident.
    QString logText()
    {
        QFile f(logFilePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Nothing here may reach the real home or the real session bus.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        // A dead address makes a platform built without an explicit address find no bus, which
        // silentWithoutABus relies on. Tests that want the fakes pass busAddress instead.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillo-test-bus");
        // These Windows names must be unset, since a real variable would win over the mapped
        // folder that environmentView expects.
        qunsetenv("LOCALAPPDATA");
        qunsetenv("APPDATA");
        qunsetenv("USERPROFILE");
        initLog(logDir.path());

        // With --nofork the daemon stays this process's child, so kill() in the cleanup reaches
        // it. --print-address=1 writes the address to standard output, where it is read as the
        // first line.
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        QVERIFY(bus.waitForStarted());
        QVERIFY(bus.waitForReadyRead(10000));
        busAddress = QString::fromUtf8(bus.readLine()).trimmed();
        QVERIFY(!busAddress.isEmpty());

        // The fake services live on a thread of their own, so blocking calls to them can be answered.
        bool ok = false;
        // The lambda fills portal, files and ok by reference, and they are used right after, so
        // run() has to return only when the lambda is done.
        service.run([&] {
            portal = new FakePortalSettings;
            files = new FakeFileManager;
            QDBusConnection svc = QDBusConnection::connectToBus(busAddress, "fake-desktop");
            // The chain stops at the first failure. Each object is registered before its service
            // name is claimed, so a caller that sees the name also finds the object.
            ok = svc.isConnected()
                && svc.registerObject("/org/freedesktop/portal/desktop", portal,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
                && svc.registerService("org.freedesktop.portal.Desktop")
                && svc.registerObject("/org/freedesktop/FileManager1", files, QDBusConnection::ExportAllSlots)
                && svc.registerService("org.freedesktop.FileManager1");
        });
        QVERIFY(ok);
    }

    void cleanupTestCase()
    {
        // The connection goes first, so no further bus call is delivered to the fakes, which are
        // then deleted on the thread they live on. The daemon is stopped last.
        service.run([&] {
            QDBusConnection::disconnectFromBus("fake-desktop");
            delete portal;
            delete files;
        });
        bus.kill();
        bus.waitForFinished();
    }

    // ---- Environment view ----

    void environmentView()
    {
        LinuxPlatform p;
        // The Windows folder names are answered from the XDG and HOME variables set at the start;
        // a name with no counterpart gives an empty string.
        QCOMPARE(p.env("LOCALAPPDATA"), home.path() + "/data");
        QCOMPARE(p.env("APPDATA"), home.path() + "/config");
        QCOMPARE(p.env("USERPROFILE"), home.path());
        QCOMPARE(p.env("SystemRoot"), QString());
        // A variable that is really set takes precedence over the mapping. It is unset again
        // because the environment belongs to the whole process and later tests share it.
        qputenv("LOCALAPPDATA", "/somewhere/else");
        QCOMPARE(p.env("LOCALAPPDATA"), QString("/somewhere/else"));
        qunsetenv("LOCALAPPDATA");
    }

    // ---- Registry ----

    void registryTree()
    {
        RegistryTree t;
        const QString key = "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32";
        const QString parent = "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}";
        QVERIFY(!t.exists(key));
        // Setting a value does not create its key: the same call succeeds below once the key
        // exists.
        QCOMPARE(t.setValue(key, "", RegValue::string("")), RegResult::NotFound);
        QCOMPARE(t.createKey(key), RegResult::Ok);
        // Creating an existing key is no error, and the first creation also made the missing
        // parents. Lookups ignore case, for key paths here and for value names further down.
        QCOMPARE(t.createKey(key), RegResult::Ok);
        QVERIFY(t.exists(parent));
        QVERIFY(t.exists(key.toUpper()));
        QCOMPARE(t.setValue(key, "", RegValue::string("")), RegResult::Ok);
        // An empty string stored under the empty name is a real value, distinct from having none.
        QCOMPARE(t.value(key, "").value(), RegValue::string(""));
        QCOMPARE(t.setValue(parent, "Count", RegValue::dword(7)), RegResult::Ok);
        QCOMPARE(t.value(parent, "count")->toDWord(), 7u);
        QCOMPARE(t.subKeys(parent), QStringList{"InprocServer32"});
        // A key with subkeys is refused, so a tree has to be deleted from the leaves up. Deleting
        // a key leaves its parents in place, even those that were created along with it.
        QCOMPARE(t.deleteKey(parent), RegResult::HasSubkeys);
        QCOMPARE(t.deleteKey(key), RegResult::Ok);
        QCOMPARE(t.deleteKey(key), RegResult::NotFound);
        QCOMPARE(t.deleteKey(parent), RegResult::Ok);
        QVERIFY(t.exists("Software\\Classes\\CLSID"));
        QCOMPARE(t.deleteValue("Software", "none"), RegResult::NotFound);

        // Round trip through its file form.
        t.createKey("A\\B");
        t.setValue("A\\B", "S", RegValue::string("text é"));
        // The largest 32-bit value, 4294967295, would come back wrong if the file form passed it
        // through a signed 32-bit integer.
        t.setValue("A", "", RegValue::dword(4294967295u));
        RegistryTree u;
        QVERIFY(u.fromJson(t.toJson()));
        QCOMPARE(u.value("a\\b", "s").value(), RegValue::string("text é"));
        QCOMPARE(u.value("A", "").value(), RegValue::dword(4294967295u));
        QCOMPARE(u.subKeys("A"), QStringList{"B"});
        QVERIFY(!u.fromJson("not json"));
    }

    void registryPersists()
    {
        const QString key = "Software\\Quillo\\Test";
        {
            // The first platform is gone before the second is built, so whatever the second one
            // knows must have come from the registry file.
            LinuxPlatform p;
            QVERIFY(p.registryFile().startsWith(home.path() + "/config/"));
            QCOMPARE(p.regCreateKey(key), RegResult::Ok);
            QCOMPARE(p.regSetValue(key, "Name", RegValue::string("value")), RegResult::Ok);
            QCOMPARE(p.regSetValue(key, "", RegValue::dword(1)), RegResult::Ok);
        }
        {
            LinuxPlatform p;
            QVERIFY(p.regKeyExists(key));
            QCOMPARE(p.regGetValue(key, "name").value(), RegValue::string("value"));
            QCOMPARE(p.regGetValue(key, "").value(), RegValue::dword(1));
            QCOMPARE(p.regDeleteValue(key, "Name"), RegResult::Ok);
            QCOMPARE(p.regDeleteKey(key), RegResult::Ok);
        }
        LinuxPlatform p;
        QVERIFY(!p.regKeyExists(key));
        QVERIFY(p.regKeyExists("Software\\Quillo"));
    }

    // A registry file that cannot be read as one is kept aside under a free name and never
    // overwritten; the values start empty and are saved anew.
    void damagedRegistryIsKeptAside()
    {
        const QString key = "Software\\Quillo\\Damaged";
        QString file;
        {
            LinuxPlatform p;
            file = p.registryFile();
        }
        // The folder may not exist yet when this test is run on its own, and the damaged file is
        // written without going through the platform.
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile::remove(file + ".bad");
        QFile::remove(file + ".bad.1");
        const QByteArray damaged = "{\"HKCU\": [unfinished";
        // Two rounds: in the first no kept file exists and the damaged one goes to .bad. In the
        // second .bad is already taken by an older file, so the damaged one must go to .bad.1.
        for (const QString &existing : {QString(), file + ".bad"}) {
            if (!existing.isEmpty()) {
                QFile other(existing);
                QVERIFY(other.open(QIODevice::WriteOnly));
                other.write("an older one");
            }
            QFile f(file);
            // Truncating replaces the good registry that the first round saved, so the key created
            // there must be absent again in the second.
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(damaged);
            f.close();
            LinuxPlatform p;
            QVERIFY(!p.regKeyExists(key));
            QCOMPARE(p.regCreateKey(key), RegResult::Ok);
            const QString aside = existing.isEmpty() ? file + ".bad" : file + ".bad.1";
            QFile kept(aside);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), damaged);
            QVERIFY(logText().contains("Registry file is damaged, kept as " + aside));
            // Built while p is still alive, so the new key must already have been written when it
            // was created, not when p is destroyed.
            LinuxPlatform again;
            QVERIFY(again.regKeyExists(key));
        }
        QFile::remove(file + ".bad");
        QFile::remove(file + ".bad.1");
        LinuxPlatform p;
        QCOMPARE(p.regDeleteKey(key), RegResult::Ok);
    }

    // Something at the registry's place that cannot be read (here a folder) is left as it is:
    // changes fail instead of replacing it.
    void unreadableRegistryIsNotWritten()
    {
        QString file;
        {
            LinuxPlatform p;
            file = p.registryFile();
        }
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file));
        // A file inside lets the test see that the folder kept its contents and was not swapped
        // for an empty one.
        QFile inside(file + "/keep");
        QVERIFY(inside.open(QIODevice::WriteOnly));
        inside.close();
        {
            LinuxPlatform p;
            QCOMPARE(p.regCreateKey("Software\\Quillo\\Frozen"), RegResult::Failed);
            // A change that could not be saved must not show up in memory either.
            QVERIFY(!p.regKeyExists("Software\\Quillo\\Frozen"));
        }
        QVERIFY(QFileInfo(file).isDir());
        QVERIFY(QFileInfo::exists(file + "/keep"));
        QVERIFY(logText().contains("Registry file cannot be read, it is left as it is: " + file));
        // The folder has to go, or later tests would find a registry that refuses changes.
        QVERIFY(QDir(file).removeRecursively());
    }

    void documentsFolderFromTheDesktop()
    {
        QDir().mkpath(home.path() + "/config");
        QFile dirs(home.path() + "/config/user-dirs.dirs");
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        // The platform must expand $HOME itself: the line stands for the Papers folder inside the
        // temporary home.
        dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
        dirs.close();
        LinuxPlatform p;
        QVERIFY(p.regKeyExists(RegPaths::shellFolders));
        QCOMPARE(p.regGetValue(RegPaths::shellFolders, "Personal").value(), RegValue::string(home.path() + "/Papers"));
        // The same platform object is asked again after the file is gone. The answer has to change
        // to Documents, so a value remembered from the first read would fail here.
        QVERIFY(dirs.remove());
        QCOMPARE(p.regGetValue(RegPaths::shellFolders, "personal")->toString(), home.path() + "/Documents");
    }

    // ---- Theme over the bus ----

    void themeFromThePortal_data()
    {
        QTest::addColumn<uint>("scheme");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<uint>("lightValue");
        // The registry value asks whether apps use the light theme, so it runs opposite to dark:
        // scheme 1 gives Dark and 0, scheme 2 gives Light and 1. Scheme 0, no preference, counts
        // as light.
        QTest::newRow("dark") << 1u << "Dark" << 0u;
        QTest::newRow("light") << 2u << "Light" << 1u;
        QTest::newRow("no preference") << 0u << "Light" << 1u;
    }
    void themeFromThePortal()
    {
        QFETCH(uint, scheme);
        QFETCH(QString, theme);
        QFETCH(uint, lightValue);
        portal->scheme = scheme;
        LinuxPlatform p(busAddress);
        QCOMPARE(p.systemTheme(), theme);
        QCOMPARE(p.regGetValue(RegPaths::personalize, RegPaths::appsUseLightTheme).value(), RegValue::dword(lightValue));
    }

    // A portal that does not answer in time counts as no answer, and holds the caller briefly.
    void slowPortalIsNotWaitedFor()
    {
        // With scheme 1 a waited-for answer would be Dark, so the empty result shows that the call
        // gave up. The 1000 ms limit is half of the portal's 2000 ms delay.
        portal->scheme = 1;
        portal->delayMs = 2000;
        LinuxPlatform p(busAddress);
        QElapsedTimer t;
        t.start();
        QCOMPARE(p.systemTheme(), QString());
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        portal->delayMs = 0;
        QTest::qWait(2100);   // the late answer is dropped before the next test asks
    }

    void themeChangesReachTheListener()
    {
        LinuxPlatform p(busAddress);
        // The listener is called on another thread than the test's, so the list is guarded on both
        // sides.
        QMutex mutex;
        QStringList seen;
        bool onMainThread = false;
        QThread *main = QThread::currentThread();
        const int id = p.addThemeListener([&](const QString &t) {
            QMutexLocker lock(&mutex);
            seen << t;
            // Once set the flag stays set, so a single call on the main thread is enough to fail
            // the test.
            onMainThread = onMainThread || QThread::currentThread() == main;
        });
        QTest::qWait(200);   // let the match rule reach the bus
        QMetaObject::invokeMethod(portal, "change", Qt::QueuedConnection, Q_ARG(uint, 1u));
        // The lambda copies the list under the lock, because the macro evaluates this expression
        // again and again while the listener may be adding to it.
        QTRY_COMPARE_WITH_TIMEOUT([&] { QMutexLocker l(&mutex); return seen; }(), QStringList{"Dark"}, 5000);
        QMetaObject::invokeMethod(portal, "change", Qt::QueuedConnection, Q_ARG(uint, 2u));
        QTRY_COMPARE_WITH_TIMEOUT([&] { QMutexLocker l(&mutex); return seen; }(), (QStringList{"Dark", "Light"}), 5000);
        QVERIFY(!onMainThread);
        p.removeThemeListener(id);
        // After removal a further change must add nothing; 300 ms gives a stray notification time
        // to arrive before the size is checked.
        QMetaObject::invokeMethod(portal, "change", Qt::QueuedConnection, Q_ARG(uint, 1u));
        QTest::qWait(300);
        QMutexLocker lock(&mutex);
        QCOMPARE(seen.size(), 2);
    }

    // ---- Reveal over the bus ----

    void revealShowsEachFileInItsOwnFolder()
    {
        QTemporaryDir a, b;
        // Two files share a name in different folders, and the names hold a space, # and %, which
        // need escaping in a URL.
        const QStringList paths{a.path() + "/one #1.txt", b.path() + "/one #1.txt", a.path() + "/100% two.txt"};
        {
            QMutexLocker lock(&files->mutex);
            files->shown.clear();
        }
        RecordingPlatform p(busAddress);
        // The record is checked with no wait in between, so revealFiles must have had its calls
        // answered before returning. An empty opened list shows that the fallback was not used.
        QVERIFY(p.revealFiles(paths));
        QVERIFY(p.opened.isEmpty());
        QMutexLocker lock(&files->mutex);
        // Three paths in two folders make two calls, in order of first appearance: paths 0 and 2
        // from folder a together, then path 1 from folder b.
        QCOMPARE(files->shown.size(), 2);
        QCOMPARE(files->shown[0], (QStringList{QUrl::fromLocalFile(paths[0]).toString(QUrl::FullyEncoded),
                                               QUrl::fromLocalFile(paths[2]).toString(QUrl::FullyEncoded)}));
        QCOMPARE(files->shown[1], QStringList{QUrl::fromLocalFile(paths[1]).toString(QUrl::FullyEncoded)});
        // The # must become %23, as a bare one would begin the URL's fragment and cut the file
        // name short.
        QVERIFY(files->shown[0][0].endsWith("/one%20%231.txt"));
        QCOMPARE(QUrl(files->shown[0][1]).toLocalFile(), paths[2]);
    }

    // ---- Without any bus ----

    void silentWithoutABus()
    {
        RecordingPlatform p;   // the session bus address points nowhere
        QCOMPARE(p.systemTheme(), QString());
        // With no theme known the value is missing altogether, instead of defaulting to light or
        // dark.
        QVERIFY(!p.regGetValue(RegPaths::personalize, RegPaths::appsUseLightTheme));
        const int id = p.addThemeListener([](const QString &) {});
        p.removeThemeListener(id);

        QTemporaryDir a, b;
        QVERIFY(p.revealFiles({a.path() + "/x.txt", b.path() + "/y #.txt", a.path() + "/z.txt"}));
        // Without a file manager the folders are opened, once each: a, b, a becomes a, b.
        QCOMPARE(p.opened, (QList<QUrl>{QUrl::fromLocalFile(a.path()), QUrl::fromLocalFile(b.path())}));
        QVERIFY(p.openUrl(QUrl("mailto:someone@quillo.invalid")));
        QCOMPARE(p.opened.last(), QUrl("mailto:someone@quillo.invalid"));
    }

    // Start-up's question: a prompt answer comes back at once; a slow one is not waited for
    // and arrives later through the callback, on this thread's event loop.
    void themeWithinAWait_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("later");
        QTest::newRow("prompt") << 0 << "Dark" << "";
        // The answer takes 400 ms and the test waits 200 ms, so the first result is empty and Dark
        // follows through the callback.
        QTest::newRow("slow") << 400 << "" << "Dark";
    }
    void themeWithinAWait()
    {
        QFETCH(int, delayMs);
        QFETCH(QString, now);
        QFETCH(QString, later);
        portal->scheme = 1;
        portal->delayMs = delayMs;
        LinuxPlatform p(busAddress);
        QStringList late;
        const QThread *lateThread = nullptr;
        QElapsedTimer t;
        t.start();
        QCOMPARE(p.systemThemeWithin(200, [&](const QString &theme) {
            late << theme;
            lateThread = QThread::currentThread();
        }), now);
        // The limit of 350 ms lies between the 200 ms wait and the slow answer at 400 ms, so
        // waiting for that answer would fail here.
        QVERIFY2(t.elapsed() < 350, qPrintable(QString::number(t.elapsed())));
        if (later.isEmpty()) {
            // An answer already returned must not be delivered a second time through the callback.
            QTest::qWait(100);
            QVERIFY(late.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(late, QStringList{later}, 3000);
            QCOMPARE(lateThread, QThread::currentThread());
        }
        portal->delayMs = 0;
    }

    // Without a session bus address no bus is used at all: the D-Bus library would otherwise
    // start a bus of its own (dbus-launch and a dbus-daemon) that outlives the program. Reveal
    // falls back to opening the folder, and the theme has no answer.
    void noSessionBusNoLaunchedBus()
    {
        QProcess x;
        x.setProgram("Xvfb");
        // With -displayfd 1 the server picks a free display itself and writes its number to
        // standard output, so no number is fixed here. A line reading 5 becomes the display name
        // :5.
        x.setArguments({"-displayfd", "1", "-nolisten", "tcp"});
        x.start();
        if (!x.waitForStarted(5000))
            QSKIP("Xvfb is needed: the D-Bus library starts a bus of its own only for an X display");
        QTRY_VERIFY_WITH_TIMEOUT(x.canReadLine(), 10000);
        const QByteArray display = ":" + x.readLine().trimmed();
        // Child processes inherit the environment, so this mark identifies what this run started.
        // The private bus from initTestCase began before the mark was set and is not matched.
        const QByteArray mark = "quillo-bus-probe-" + QByteArray::number(QCoreApplication::applicationPid());
        testenv::EnvScope env;
        env.unset("DBUS_SESSION_BUS_ADDRESS");
        env.set("DISPLAY", QString::fromLatin1(display));
        env.set("QUILLO_BUS_PROBE", QString::fromLatin1(mark));

        QStringList seen;
        {
            RecordingPlatform p;
            QCOMPARE(p.systemTheme(), QString());
            const int id = p.addThemeListener([](const QString &) {});
            QTemporaryDir dir;
            QVERIFY(p.revealFiles({dir.path() + "/a.txt"}));
            QCOMPARE(p.opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
            p.removeThemeListener(id);
            // Gives a bus that was launched in the background time to show up in /proc.
            QTest::qWait(300);
            // Every process that carries this test's mark and is a bus or its launcher.
            for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
                QFile comm("/proc/" + pid + "/comm"), environ("/proc/" + pid + "/environ");
                // Processes that have ended meanwhile or whose environment may not be read are
                // passed over.
                if (!comm.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray name = comm.readAll().trimmed();
                // The environ file separates its entries with NUL bytes, so it is split on them
                // and compared entry by entry.
                if ((name == "dbus-launch" || name == "dbus-daemon")
                    && environ.readAll().split('\0').contains("QUILLO_BUS_PROBE=" + mark)) {
                    // A bus found here is noted and then ended, so a failing run does not leave it
                    // behind.
                    seen << QString::fromLatin1(name);
                    ::kill(pid.toInt(), SIGTERM);
                }
            }
        }
        x.terminate();
        x.waitForFinished(5000);
        // Compared only after the display server has stopped, because a failing QCOMPARE returns
        // at once and would skip that step.
        QCOMPARE(seen, QStringList());
    }

    // ---- Trash as the Recycle Bin ----

    void trashQueryAndEmpty()
    {
        cleantest::VolumePlatform p;
        QCOMPARE(p.trashDir(), home.path() + "/data/Trash");
        // An empty trash is a valid answer with zeros, not a failure, and emptying it succeeds
        // too.
        RecycleBinInfo none = p.queryRecycleBin();
        QVERIFY(none.ok);
        QCOMPARE(none.count, 0);
        QCOMPARE(none.bytes, 0);
        QVERIFY(p.emptyRecycleBin());

        const QString t = p.trashDir();
        QVERIFY(QDir().mkpath(t + "/files/folder/deep"));
        QVERIFY(QDir().mkpath(t + "/info"));
        auto write = [](const QString &path, int size) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(size, 'x'));
        };
        write(t + "/files/a.txt", 3);
        write(t + "/files/folder/b", 5);
        write(t + "/files/folder/deep/.c", 7);
        // The info files and directorysizes are bookkeeping and must stay out of both the count
        // and the bytes.
        write(t + "/info/a.txt.trashinfo", 50);
        write(t + "/info/folder.trashinfo", 50);
        write(t + "/directorysizes", 10);
        // Removing an entry needs write permission on its folder, so emptying has to cope with a
        // read-only one, here with a hidden file inside.
        QFile::setPermissions(t + "/files/folder/deep", QFile::ReadOwner | QFile::ExeOwner);
        // A link counts as itself, not as what it points to.
        write(home.path() + "/outside", 1000);
        QVERIFY(QFile::link(home.path() + "/outside", t + "/files/link"));

        const RecycleBinInfo info = p.queryRecycleBin();
        QVERIFY(info.ok);
        // Top-level entries are counted: a.txt, folder and link make 3, whatever folder contains.
        // The bytes do go into it: 3 + 5 + 7 = 15, plus the link's own size and not the 1000 bytes
        // of its target.
        QCOMPARE(info.count, 3);
        QCOMPARE(info.bytes, 15 + cleantest::linkSize(t + "/files/link"));

        QString error;
        QVERIFY(p.emptyRecycleBin(&error));
        QVERIFY(error.isEmpty());
        QVERIFY(QDir(t + "/files").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QVERIFY(QDir(t + "/info").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QVERIFY(!QFileInfo::exists(t + "/directorysizes"));
        // Emptying must remove the link without following it to the file outside.
        QVERIFY(QFileInfo::exists(home.path() + "/outside"));
        QCOMPARE(p.queryRecycleBin().count, 0);
    }

    void explorerRestartOnlyLogs()
    {
        LinuxPlatform p;
        QString error;
        // Succeeds on Linux by writing the Windows command to the log, which is where the test
        // looks for it.
        QVERIFY(p.restartExplorer(&error));
        QVERIFY(logText().contains("taskkill /f /im explorer.exe"));
        QVERIFY(!p.isWindows11());
    }

    // ---- The double ----

    void fakeRecordsAndAnswers()
    {
        FakePlatform fake;
        // From here platform() returns the fake, so the calls through p also show that the double
        // works behind the common interface.
        setPlatform(&fake);
        Platform &p = platform();
        QCOMPARE(&p, static_cast<Platform *>(&fake));

        fake.setEnv("TEMP", "/t");
        QCOMPARE(p.env("TEMP"), QString("/t"));
        QCOMPARE(p.env("TMP"), QString());

        const QString key = "Software\\Classes\\CLSID\\{x}\\InprocServer32";
        QCOMPARE(p.regDeleteKey(key), RegResult::NotFound);
        QCOMPARE(p.regCreateKey(key), RegResult::Ok);
        QCOMPARE(p.regSetValue(key, "", RegValue::string("")), RegResult::Ok);
        // A failure set for a key replaces the result its deletion would otherwise give.
        fake.failRegistry("Software\\Classes\\CLSID\\{x}", RegResult::Failed);
        QCOMPARE(p.regDeleteKey("Software\\Classes\\CLSID\\{x}"), RegResult::Failed);

        QStringList themes;
        const int id = p.addThemeListener([&](const QString &t) { themes << t; });
        // The listener is called before changeTheme returns, as no event loop runs in between. The
        // one call also updates systemTheme and the light theme value in the registry.
        fake.changeTheme("Dark");
        QCOMPARE(p.systemTheme(), QString("Dark"));
        QCOMPARE(p.regGetValue(RegPaths::personalize, RegPaths::appsUseLightTheme)->toDWord(), 0u);
        p.removeThemeListener(id);
        fake.changeTheme("Light");
        QCOMPARE(themes, QStringList{"Dark"});
        QCOMPARE(fake.listenerCount(), 0);

        QVERIFY(p.revealFiles({"/a/b.txt"}));
        fake.setRevealResult(false);
        QVERIFY(!p.revealFiles({"/c/d.txt"}));
        // The failed reveal is recorded as well, so a test can see what was asked for even when
        // the answer was no.
        QCOMPARE(fake.revealed(), (QList<QStringList>{{"/a/b.txt"}, {"/c/d.txt"}}));
        QVERIFY(p.openUrl(QUrl("https://quillo.invalid/")));
        QCOMPARE(fake.opened(), QList<QUrl>{QUrl("https://quillo.invalid/")});

        fake.setRecycleBin({true, 4, 4096});
        QCOMPARE(p.queryRecycleBin().bytes, 4096);
        fake.setEmptyFails("busy");
        QString error;
        QVERIFY(!p.emptyRecycleBin(&error));
        QCOMPARE(error, QString("busy"));
        // A null message lifts the failure; emptying then works and brings the count from 4 to 0.
        fake.setEmptyFails(QString());
        QVERIFY(p.emptyRecycleBin(&error));
        QCOMPARE(p.queryRecycleBin().count, 0);

        QVERIFY(p.restartExplorer());
        fake.setRestartFails("cannot start");
        QVERIFY(!p.restartExplorer(&error));
        QCOMPARE(error, QString("cannot start"));

        QVERIFY(!p.isWindows11());
        fake.setWindows11(true);
        QVERIFY(p.isWindows11());

        // Calls are counted whether they succeed or fail: each of these three was made once with
        // either outcome.
        QCOMPARE(fake.calls().count("revealFiles"), 2);
        QCOMPARE(fake.calls().count("emptyRecycleBin"), 2);
        QCOMPARE(fake.calls().count("restartExplorer"), 2);
        // The fake is a local object, so it must be taken out before it is destroyed, or
        // platform() would refer to a dead object.
        setPlatform(nullptr);
        QVERIFY(&platform() != static_cast<Platform *>(&fake));
    }
};

// Runs with a core application only, so the tests need no display of their own. The include that
// follows supplies the meta-object code for the Q_OBJECT classes defined in this source file.
QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
