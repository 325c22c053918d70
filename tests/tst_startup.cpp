// Start-up of the real program under a virtual X server with a fresh home folder: window
// title and size, data and output folders, the profile (decrypted with the openssl command
// line, not with our own code) and the log lines; a stored dark theme; a failing start; an
// unknown edition.
#include "buildconfig.h"
#include "products.h"
#include "servicethread.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace {

const QString BinDir = QStringLiteral(QUILLO_BIN_DIR);

QPair<QByteArray, QByteArray> profileKey()
{
    // pid 1023 and platform 1 of this edition's Windows build, then the pass phrase.
    const QByteArray text = QByteArray("10231") + QByteArray(QUILLO_PROFILE_PASSPHRASE);
    QByteArray reversed = text;
    std::reverse(reversed.begin(), reversed.end());
    return {QCryptographicHash::hash(text, QCryptographicHash::Sha256),
            QCryptographicHash::hash(reversed, QCryptographicHash::Sha256).left(16)};
}

QByteArray opensslCfb8(const QByteArray &input, bool decrypt)
{
    const auto [key, iv] = profileKey();
    QProcess p;
    QStringList args{"enc", "-aes-256-cfb8", "-nopad", "-K", QString::fromLatin1(key.toHex()), "-iv",
                     QString::fromLatin1(iv.toHex())};
    if (decrypt)
        args << "-d";
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted())
        return QByteArray();
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished();
    return p.readAllStandardOutput();
}

// The log text without time stamps, one entry per line.
QStringList logLines(const QString &logDir)
{
    QStringList out;
    const QStringList files = QDir(logDir).entryList({"*.log"}, QDir::Files);
    if (files.isEmpty())
        return out;
    QFile f(QDir(logDir).filePath(files.first()));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (QString line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        out << line.mid(line.indexOf(QLatin1String(" - ")) + 3);
    }
    return out;
}

// The desktop's settings portal on a private bus, answering one colour scheme.
class SchemePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::atomic<uint> scheme{1};
    std::atomic_int delayMs{0};   // a desktop that is slow to answer
public Q_SLOTS:
    QDBusVariant Read(const QString &ns, const QString &key)
    {
        if (delayMs > 0)
            QThread::msleep(delayMs);
        if (ns != "org.freedesktop.appearance" || key != "color-scheme")
            return QDBusVariant(QString());
        return QDBusVariant(QVariant::fromValue(QDBusVariant(uint(scheme))));
    }
};

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT
private:
    QProcess xvfb;
    QString display;
    QString skipReason;

    QProcessEnvironment freshEnvironment(const QString &home) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR",
                                 "LOCALAPPDATA", "APPDATA", "USERPROFILE", "DBUS_SESSION_BUS_ADDRESS",
                                 "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        env.insert("HOME", home);
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Without an address the D-Bus library launches a session bus through the X display:
        // it forks, and the child allocates before it runs the launcher. A sanitizer's
        // allocator is not fork-safe, so a lock another start-up thread held at that moment is
        // never released in the child, which waits forever, and the program with it. Here the
        // address names a bus that does not exist: the program meets no session bus, as it
        // would without one, and nothing is launched.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-session-bus");
#endif
        return env;
    }

    // What xwininfo prints about the test's display.
    QString xwininfo(const QStringList &arguments) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        p.setProcessEnvironment(env);
        p.start("xwininfo", arguments);
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Lines of `xwininfo -root -tree` naming the window titled `title`.
    QString windowLine(const QString &title) const
    {
        for (const QString &line : xwininfo({"-root", "-tree"}).split(u'\n'))
            if (line.contains(QLatin1Char('"') + title + QLatin1Char('"')))
                return line.trimmed();
        return QString();
    }

    // Whether the window of that id is mapped on the screen (a window can exist, titled and
    // sized, before it is shown).
    bool viewable(const QString &id) const
    {
        return xwininfo({"-id", id}).contains("Map State: IsViewable");
    }

    // Waits until the window of that title is shown at its size, the program ends, or the
    // deadline passes. The deadline is generous: a loaded machine or a sanitizer build may take
    // many times the usual fraction of a second.
    bool waitForWindow(const QString &title, QString *line, QProcess &program)
    {
        const QDeadlineTimer deadline(WindowDeadlineMs);
        do {
            *line = windowLine(title);
            if (!line->isEmpty() && line->contains(QRegularExpression("\\b1234x789\\+"))
                && viewable(line->section(QLatin1Char(' '), 0, 0)))
                return true;
            if (program.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(50);
        } while (!deadline.hasExpired());
        return false;
    }

    // A started program that ends with the test function however it leaves (a failed check
    // included): asked to end, then killed, and with it any copy of itself that it forked and
    // that never became another program (a helper being launched that got stuck before it
    // could start). Programs it launched are left to end their own way: a session bus
    // launched through the X display ends with the display.
    class Started
    {
    public:
        explicit Started(QProcess &p) : p_(p)
        {
            p_.setChildProcessModifier([] { ::setpgid(0, 0); });
        }
        ~Started() { stop(); }
        void stop()
        {
            const qint64 pid = p_.processId();
            const QString exe = QFileInfo(p_.program()).canonicalFilePath();
            if (p_.state() != QProcess::NotRunning) {
                p_.terminate();
                if (!p_.waitForFinished(5000))
                    p_.kill();
                p_.waitForFinished(5000);
            }
            if (pid > 0)
                for (const pid_t fork : forksOf(pid_t(pid), exe))
                    ::kill(fork, SIGKILL);
        }

    private:
        // The processes of the group led by `leader` that still run `exe`.
        static QList<pid_t> forksOf(pid_t leader, const QString &exe)
        {
            QList<pid_t> out;
            const QStringList all = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString &name : all) {
                bool number = false;
                const pid_t pid = pid_t(name.toInt(&number));
                if (!number || ::getpgid(pid) != leader)
                    continue;
                if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == exe)
                    out << pid;
            }
            return out;
        }

        QProcess &p_;
    };

    static constexpr int WindowDeadlineMs = 120000;

private Q_SLOTS:
    void initTestCase()
    {
        const QString xvfbPath = QStandardPaths::findExecutable("Xvfb");
        if (xvfbPath.isEmpty() || QStandardPaths::findExecutable("xwininfo").isEmpty()) {
            skipReason = "Xvfb or xwininfo is not installed; the window checks cannot run";
            return;
        }
        // Xvfb picks a free display itself and writes its number once it accepts clients. It
        // must not reset when a started program, its last client, leaves: the next program to
        // connect during the reset would be refused.
        xvfb.start(xvfbPath, {"-displayfd", "1", "-noreset", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
        if (!xvfb.waitForStarted(5000)) {
            skipReason = "Xvfb could not be started";
            return;
        }
        QByteArray number;
        for (int i = 0; i < 100 && !number.contains('\n'); ++i) {
            xvfb.waitForReadyRead(100);
            number += xvfb.readAllStandardOutput();
        }
        if (number.trimmed().isEmpty()) {
            skipReason = "Xvfb did not report a display";
            return;
        }
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }

    void cleanupTestCase()
    {
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            if (!xvfb.waitForFinished(5000))
                xvfb.kill();
        }
    }

    void unknownEditionDoesNothing()
    {
        QTemporaryDir home;
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        for (const QString &name : {QString(), QStringLiteral("quilloTool"), QStringLiteral("QUILLOTOOL")})
            QCOMPARE(start(name), 0);
        qputenv("HOME", savedHome);
        QVERIFY(QDir(home.path()).isEmpty());
        QVERIFY(!hasApp());
    }

    void firstStartCreatesFoldersProfileAndLog()
    {
        if (!skipReason.isEmpty())
            QSKIP(qPrintable(skipReason));
        QTemporaryDir home;
        QProcess program;
        Started running(program);
        program.setProcessEnvironment(freshEnvironment(home.path()));
        program.setProgram(BinDir + "/quilloTool");
        program.start();
        QVERIFY(program.waitForStarted());
        QString line;
        const bool shown = waitForWindow("Morvane quilloTool", &line, program);
        const QByteArray err = program.state() == QProcess::NotRunning ? program.readAllStandardError() : QByteArray();
        QVERIFY2(shown, qPrintable(line + QString::fromUtf8(err)));

        const QString data = home.filePath(".local/share/QuilloTool");
        QVERIFY(QFileInfo(data).isDir());
        QVERIFY(QFileInfo(data + "/thumbnails").isDir());
        QVERIFY(QFileInfo(data + "/log").isDir());
        QVERIFY(QFileInfo(home.filePath("Documents/QuilloTool")).isDir());

        QFile profile(data + "/profile");
        QVERIFY(profile.open(QIODevice::ReadOnly));
        const QByteArray json = opensslCfb8(profile.readAll(), true);
        QCOMPARE(QString::fromUtf8(json),
                 QStringLiteral("{\"outputPath\": \"%1\", \"theme\": \"auto\", \"favorites\": []}")
                     .arg(home.filePath("Documents/QuilloTool")));

        const QStringList lines = logLines(data + "/log");
        QCOMPARE(lines.mid(0, 4), QStringList({"INFO - The software is running...",
                                              "INFO - The saved theme in profile is: auto",
                                              "INFO - The OS theme is: ",
                                              "INFO - The software theme is: light"}));
        QVERIFY(lines.contains("INFO - Update software theme to: light"));
        QVERIFY(lines.contains(QRegularExpression("^INFO - The current product has \\d+ tools\\.$")));
        running.stop();
    }

    void storedDarkThemeAsksNoOne()
    {
        if (!skipReason.isEmpty())
            QSKIP(qPrintable(skipReason));
        QTemporaryDir home;
        const QString data = home.filePath(".local/share/QuilloTool");
        QVERIFY(QDir().mkpath(data));
        const QByteArray json = QStringLiteral("{\"outputPath\": \"%1\", \"theme\": \"dark\", \"favorites\": [\"Nope\"]}")
                                    .arg(home.filePath("out"))
                                    .toUtf8();
        QFile profile(data + "/profile");
        QVERIFY(profile.open(QIODevice::WriteOnly));
        profile.write(opensslCfb8(json, false));
        profile.close();

        QProcess program;
        Started running(program);
        program.setProcessEnvironment(freshEnvironment(home.path()));
        program.setProgram(BinDir + "/quilloTool");
        program.start();
        QString line;
        QVERIFY(waitForWindow("Morvane quilloTool", &line, program));
        const QStringList lines = logLines(data + "/log");
        QCOMPARE(lines.mid(0, 3), QStringList({"INFO - The software is running...",
                                              "INFO - The saved theme in profile is: dark",
                                              "INFO - The software theme is: dark"}));
        QVERIFY(lines.contains("INFO - Update software theme to: dark"));
        // Unknown favourites are dropped and the file rewritten.
        QVERIFY(profile.open(QIODevice::ReadOnly));
        QVERIFY(opensslCfb8(profile.readAll(), true).endsWith("\"favorites\": []}"));
        running.stop();
    }

    // The stored theme at start: "auto" follows the desktop's answer; a value the program does
    // not know asks no one and leaves the default.
    void storedThemeAtStart_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<uint>("scheme");
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("later");
        QTest::newRow("auto, desktop dark") << "auto" << 1u
                                            << QStringList{"INFO - The software is running...",
                                                           "INFO - The saved theme in profile is: auto",
                                                           "INFO - The OS theme is: dark",
                                                           "INFO - The software theme is: dark"}
                                            << 0 << "";
        QTest::newRow("auto, desktop light") << "auto" << 2u
                                             << QStringList{"INFO - The software is running...",
                                                            "INFO - The saved theme in profile is: auto",
                                                            "INFO - The OS theme is: light",
                                                            "INFO - The software theme is: light"}
                                             << 0 << "";
        // The window does not wait for a slow desktop; its answer is applied when it comes.
        QTest::newRow("auto, desktop dark but slow") << "auto" << 1u
                                                     << QStringList{"INFO - The software is running...",
                                                                    "INFO - The saved theme in profile is: auto",
                                                                    "INFO - The OS theme is: ",
                                                                    "INFO - The software theme is: light"}
                                                     << 800 << "INFO - Update software theme to: dark";
        QTest::newRow("unknown value") << "sepia" << 1u
                                       << QStringList{"INFO - The software is running...",
                                                      "INFO - The saved theme in profile is: sepia",
                                                      "INFO - The software theme is: light"}
                                       << 0 << "";
    }
    void storedThemeAtStart()
    {
        if (!skipReason.isEmpty())
            QSKIP(qPrintable(skipReason));
        QFETCH(QString, stored);
        QFETCH(uint, scheme);
        QFETCH(QStringList, first);
        QFETCH(int, delayMs);
        QFETCH(QString, later);
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            QSKIP("dbus-daemon is not installed");
        QProcess bus;
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        QVERIFY(bus.waitForStarted());
        QVERIFY(bus.waitForReadyRead(10000));
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        // The portal answers on a thread of its own, so checks here never hold its answer up.
        ServiceThread service;
        auto *portal = new SchemePortal;
        portal->scheme = scheme;
        portal->delayMs = delayMs;
        portal->moveToThread(service.thread());
        bool registered = false;
        service.run([&] {
            QDBusConnection c = QDBusConnection::connectToBus(address, "start-portal");
            registered = c.registerObject("/org/freedesktop/portal/desktop", portal, QDBusConnection::ExportAllSlots)
                         && c.registerService("org.freedesktop.portal.Desktop");
        });
        QVERIFY(registered);

        QTemporaryDir home;
        const QString data = home.filePath(".local/share/QuilloTool");
        QVERIFY(QDir().mkpath(data));
        const QByteArray json = QStringLiteral("{\"outputPath\": \"%1\", \"theme\": \"%2\", \"favorites\": []}")
                                    .arg(home.filePath("out"), stored)
                                    .toUtf8();
        QFile profile(data + "/profile");
        QVERIFY(profile.open(QIODevice::WriteOnly));
        profile.write(opensslCfb8(json, false));
        profile.close();

        QProcess program;
        Started running(program);
        QProcessEnvironment env = freshEnvironment(home.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        program.setProcessEnvironment(env);
        program.setProgram(BinDir + "/quilloTool");
        program.start();
        QString line;
        const bool shown = waitForWindow("Morvane quilloTool", &line, program);
        bool laterSeen = true;
        if (shown && !later.isEmpty()) {
            const QDeadlineTimer deadline(WindowDeadlineMs);
            while (!(laterSeen = logLines(data + "/log").contains(later)) && !deadline.hasExpired())
                QTest::qWait(50);
        }
        running.stop();
        service.run([&] {
            QDBusConnection::disconnectFromBus("start-portal");
            delete portal;
        });
        bus.kill();
        bus.waitForFinished();
        QVERIFY(shown);
        const QStringList lines = logLines(data + "/log");
        QCOMPARE(lines.mid(0, first.size()), first);
        QVERIFY2(laterSeen, qPrintable(lines.join(u'\n')));
    }

    void everyEditionHasItsProgram_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("title");
        QTest::newRow("ultra") << "quilloUltra" << "Morvane quilloUltra";
        QTest::newRow("pdf") << "quilloPDF" << "Morvane quilloPDF";
    }

    void everyEditionHasItsProgram()
    {
        for (const char *p : {"quilloTool", "quilloUltra", "quilloImage", "quilloAudio", "quilloVideo",
                              "quilloBook", "quilloPDF"})
            QVERIFY2(QFileInfo(BinDir + "/" + p).isExecutable(), p);
        if (!skipReason.isEmpty())
            QSKIP(qPrintable(skipReason));
        QFETCH(QString, program);
        QFETCH(QString, title);
        QTemporaryDir home;
        QProcess p;
        Started running(p);
        p.setProcessEnvironment(freshEnvironment(home.path()));
        p.setProgram(BinDir + "/" + program);
        p.start();
        QString line;
        QVERIFY(waitForWindow(title, &line, p));
        running.stop();
    }

    void failingStartEndsWithStatusOne()
    {
        // The log folder is taken by a file: the log cannot be opened.
        QTemporaryDir home;
        const QString data = home.filePath(".local/share/QuilloTool");
        QVERIFY(QDir().mkpath(data));
        QFile blocker(data + "/log");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcess program;
        Started running(program);
        QProcessEnvironment env = freshEnvironment(home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.start(BinDir + "/quilloTool", QStringList());
        QVERIFY(program.waitForFinished(WindowDeadlineMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY(program.readAllStandardError().contains("log"));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
