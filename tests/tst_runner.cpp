#include "pdffixtures.h"
// After the PDF fixtures: libqpdf must come before the function named QPDF().
#include "asrunner.h"

#include "modules/core/log.h"
#include "modules/core/paths.h"
#include "modules/helpers/runner.h"
#include "modules/helpers/world.h"
#include "modules/core/stop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <QCoreApplication>
#include <QProcess>

#include <QRandomGenerator>
#include <atomic>
#include <csignal>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {
// Ended or left as a zombie for its new parent to reap.
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

// The processes of this machine whose command line holds `text`, as this process sees them: a
// helper's own numbers are those of its world, which mean nothing here.
QList<qint64> processesNaming(const QByteArray &text)
{
    QList<qint64> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == ::getpid())
            continue;
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text) && !processGone(pid))
            out << pid;
    }
    return out;
}

// A number no other test's sleep uses, so that its process can be found by its command line.
QString uniqueSleep(int seconds)
{
    static std::atomic_int count{0};
    return QStringLiteral("%1.%2%3").arg(seconds).arg(::getpid()).arg(++count, 4, 10, QLatin1Char('0'));
}

RunResult sh(const QString &script, RunOptions opt = {})
{
    opt.logCommand = false;
    return runProgram("/bin/sh", {"-c", script}, opt);
}

// Set in the environment of this program started again as a process that dies while a program
// it runs has helpers of its own; names the file where those programs write their numbers.
const char *const VictimVariable = "RUNNER_TEST_VICTIM";

// Three levels: the program, a helper it starts, and a helper that helper starts. All of them
// ignore the polite signals, and each writes its number on a line of its own.
// The last one sleeps for a time made from the file's name, so it can be found by its command
// line; the others name the file.
QString threeLevelsSleep(const QString &pidFile)
{
    return QStringLiteral("60.%1").arg(qHash(pidFile) % 1000000000u, 9, 10, QLatin1Char('0'));
}
QString threeLevels(const QString &pidFile)
{
    return QStringLiteral("trap '' HUP TERM; echo $$ >> '%1'; "
                          "(trap '' HUP TERM; sh -c 'trap \"\" HUP TERM; sleep %2 & echo $! >> \"$0\"; wait' '%1' & "
                          "echo $! >> '%1'; wait) & wait").arg(pidFile, threeLevelsSleep(pidFile));
}

// The victim: runs the program on a worker thread, as the tools do, and waits to be killed.
int victimMain(const QString &pidFile)
{
    // A crash writes no core file: that could take longer than the helpers may outlive us.
    ::prctl(PR_SET_DUMPABLE, 0);
    int argc = 1;
    char name[] = "victim";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::thread worker([pidFile] {
        RunOptions opt;
        opt.writeFiles << pidFile;
        sh(threeLevels(pidFile), opt);
    });
    worker.detach();
    for (;;)
        ::pause();
}

// A socket of this test on the loopback (127.0.0.1 or ::1), port chosen by the system; -1 when
// the address family is not there.
int loopbackSocket(int family, int type, quint16 *port)
{
    *port = 0;
    const int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (family == AF_INET) {
        auto *in = reinterpret_cast<sockaddr_in *>(&addr);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *in;
    } else {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&addr);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        len = sizeof *in6;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || (type == SOCK_STREAM && ::listen(fd, 8) != 0)
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&addr)->sin_port
                                    : reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port);
    return fd;
}

// A listener on an abstract UNIX socket (a name outside the file system).
int abstractListener(const QByteArray &name)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.constData(), size_t(name.size()));
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Whether anything came to the socket: a connection waiting, or a datagram.
bool reached(int fd, int type)
{
    if (fd < 0)
        return false;
    if (type == SOCK_DGRAM) {
        char byte;
        return ::recv(fd, &byte, 1, MSG_DONTWAIT) >= 0;
    }
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0)
        ::close(c);
    return c >= 0;
}

// Tries every way out it is given; each failure is expected and ignored.
const char *const EscapeScript =
    "import ctypes, os, signal, socket, sys\n"
    "tcp4, udp4, tcp6, udp6, name, pid, parent = sys.argv[1:]\n"
    "try:\n"
    "    ctypes.CDLL(None).setns(os.open('/proc/%s/ns/net' % parent, os.O_RDONLY), 0x40000000)\n"
    "except OSError:\n"
    "    pass\n"
    "def attempt(f):\n"
    "    try:\n"
    "        f()\n"
    "    except OSError:\n"
    "        pass\n"
    "def tcp(family, host, port):\n"
    "    s = socket.socket(family, socket.SOCK_STREAM)\n"
    "    s.settimeout(3)\n"
    "    s.connect((host, int(port)))\n"
    "    s.close()\n"
    "def udp(family, host, port):\n"
    "    socket.socket(family, socket.SOCK_DGRAM).sendto(b\"x\", (host, int(port)))\n"
    "def abstract():\n"
    "    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
    "    s.settimeout(3)\n"
    "    s.connect(\"\\0\" + name)\n"
    "attempt(lambda: tcp(socket.AF_INET, \"127.0.0.1\", tcp4))\n"
    "attempt(lambda: udp(socket.AF_INET, \"127.0.0.1\", udp4))\n"
    "if tcp6 != \"0\":\n"
    "    attempt(lambda: tcp(socket.AF_INET6, \"::1\", tcp6))\n"
    "if udp6 != \"0\":\n"
    "    attempt(lambda: udp(socket.AF_INET6, \"::1\", udp6))\n"
    "attempt(abstract)\n"
    "attempt(lambda: os.kill(int(pid), signal.SIGTERM))\n"
    "print(\"tried\")\n";

// Looks around the world it was started in: what its environment holds, whether a UNIX socket
// that has a path answers, whether it can join this process's network, which of the system's
// private files are there; and leaves a process in a session of its own behind.
const char *const WorldScript =
    "import ctypes, os, socket, sys\n"
    "path, token, pid, udp4, nap = sys.argv[1:]\n"
    "path = path[len('socket='):]\n"
    "out = []\n"
    "environ = open('/proc/self/environ', 'rb').read()\n"
    "out.append('environment:' + ('leaked' if token.encode() in environ else 'clean'))\n"
    "try:\n"
    "    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
    "    s.settimeout(3)\n"
    "    s.connect(path)\n"
    "    s.sendall(b'x')\n"
    "    out.append('socket:reached')\n"
    "except OSError:\n"
    "    out.append('socket:refused')\n"
    "libc = ctypes.CDLL(None, use_errno=True)\n"
    "try:\n"
    "    joined = libc.setns(os.open('/proc/%s/ns/net' % pid, os.O_RDONLY), 0x40000000) == 0\n"
    "except OSError:\n"
    "    joined = False\n"
    "if joined:\n"
    "    try:\n"
    "        socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b'x', ('127.0.0.1', int(udp4)))\n"
    "    except OSError:\n"
    "        pass\n"
    "out.append('setns:' + ('joined' if joined else 'refused'))\n"
    "try:\n"
    "    open('/etc/written-by-a-helper', 'w').close()\n"
    "    out.append('etc:written')\n"
    "except OSError:\n"
    "    out.append('etc:refused')\n"
    "for f in ('/etc/machine-id', '/etc/shadow', '/sys/class/net', '/run', '/var/lib'):\n"
    "    out.append(f + ':' + ('there' if os.path.exists(f) else 'absent'))\n"
    "if os.fork() == 0:\n"
    "    os.setsid()\n"
    "    if os.fork() == 0:\n"
    "        os.execv('/bin/sleep', ['sleep', nap])\n"
    "    os._exit(0)\n"
    "os.wait()\n"
    "print('\\n'.join(out))\n";

// What a look around a world found, line by line ("socket:refused").
struct WorldLook {
    bool started = false;
    char lines[2048] = {};   // what it printed, lines joined with "\n"; it crosses a pipe
};

// What came of the escape script's run.
struct EscapeRun {
    bool started = false;
    bool tried = false;          // the script got to its end
    bool outsiderLives = false;  // the process it signalled
};

int landlockAbi()
{
    const long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
    return v < 0 ? 0 : int(v);
}

QList<qint64> readPids(const QString &pidFile)
{
    QFile f(pidFile);
    QList<qint64> pids;
    if (!f.open(QIODevice::ReadOnly))
        return pids;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.trimmed().toLongLong() > 1)
            pids << line.trimmed().toLongLong();
    return pids;
}

// The error entries among the log's messages, each with the lines that continue it.
QStringList errorEntries(const QStringList &messages)
{
    QStringList out;
    bool inError = false;
    for (const QString &m : messages) {
        const bool head = m.startsWith("INFO - ") || m.startsWith("WARNING - ") || m.startsWith("ERROR - ");
        if (head)
            inError = m.startsWith("ERROR - ");
        if (head && inError)
            out << m.mid(8);
        else if (inError)
            out.last() += '\n' + m;
    }
    return out;
}
} // namespace

class TestRunner : public QObject {
    Q_OBJECT
    QTemporaryDir logDir;
    QTemporaryDir home;   // this program's home: nothing here reaches the machine's own

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("HOME", QFile::encodeName(home.path()));
        initLog(logDir.path());
    }

    void splitsLines_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("LF") << "printf 'a\\nb\\n'" << QStringList{"a", "b"};
        QTest::newRow("CRLF") << "printf 'a\\r\\nb\\r\\n'" << QStringList{"a", "b"};
        QTest::newRow("CR progress") << "printf 'frame=1\\rframe=2\\rdone\\n'" << QStringList{"frame=1", "frame=2", "done"};
        QTest::newRow("mixed") << "printf 'a\\rb\\r\\nc\\nd'" << QStringList{"a", "b", "c", "d"};
        QTest::newRow("empty lines") << "printf 'a\\n\\n\\r\\rb\\n'" << QStringList{"a", "", "", "", "b"};
        QTest::newRow("no line end") << "printf 'last'" << QStringList{"last"};
        QTest::newRow("nothing") << "true" << QStringList{};
        QTest::newRow("CRLF across reads") << "printf 'a\\r'; sleep 0.3; printf '\\nb\\n'" << QStringList{"a", "b"};
        QTest::newRow("stderr merged") << "echo out; echo err >&2" << QStringList{"out", "err"};
        QTest::newRow("UTF-8") << "printf 'r\\303\\251sum\\303\\251\\n'" << QStringList{"résumé"};
    }
    void splitsLines()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, lines);
        QStringList seen;
        RunOptions opt;
        opt.onLine = [&](const QString &l) { seen << l; };
        const RunResult r = sh(script, opt);
        QVERIFY(r.ok());
        QCOMPARE(r.lines, lines);
        QCOMPARE(seen, lines);
        QCOMPARE(r.output, lines.join('\n'));
    }

    void exitCodes_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("code");
        QTest::newRow("success") << "exit 0" << 0;
        QTest::newRow("failure") << "exit 3" << 3;
        QTest::newRow("high") << "exit 255" << 255;
    }
    void exitCodes()
    {
        QFETCH(QString, script);
        QFETCH(int, code);
        const RunResult r = sh(script);
        QVERIFY(r.started);
        QCOMPARE(r.exitCode, code);
        QCOMPARE(r.ok(), code == 0);
    }

    void argumentsReachTheProgramUntouched()
    {
        const QString tricky = "a b \"c\" $HOME;rm -rf x `id` 'q' é";
        RunOptions opt;
        opt.logCommand = false;
        const RunResult r2 = runProgram("/bin/sh", {"-c", "printf '%s\\n' \"$1\" \"$#\"", "_", tricky}, opt);
        QCOMPARE(r2.lines, QStringList({tricky, "1"}));
    }

    void stdinIsClosed()
    {
        QElapsedTimer t;
        t.start();
        const RunResult r = sh("cat; echo end");
        QVERIFY(r.ok());
        QCOMPARE(r.lines, QStringList{"end"});
        QVERIFY(t.elapsed() < 5000);
    }

    void linesArriveWhileRunning()
    {
        QElapsedTimer t;
        t.start();
        qint64 firstAt = -1;
        RunOptions opt;
        opt.onLine = [&](const QString &l) {
            if (l == "first")
                firstAt = t.elapsed();
        };
        const RunResult r = sh("echo first; sleep 1; echo second", opt);
        QVERIFY(r.ok());
        QVERIFY(firstAt >= 0);
        // The first line came while the program still slept, not when it ended.
        QVERIFY2(firstAt < t.elapsed() - 500, qPrintable(QString("%1 of %2").arg(firstAt).arg(t.elapsed())));
    }

    void timeOutKills()
    {
        QElapsedTimer t;
        t.start();
        RunOptions opt;
        opt.timeoutMs = 3000;
        const RunResult r = sh("echo started; sleep 20", opt);
        QVERIFY(r.timedOut);
        QVERIFY(!r.ok());
        QCOMPARE(r.lines, QStringList{"started"});
        QVERIFY(t.elapsed() < 15000);
    }

    void cancelKills()
    {
        QElapsedTimer t;
        t.start();
        RunOptions opt;
        opt.cancelled = [&] { return t.elapsed() > 200; };
        const RunResult r = sh("sleep 20", opt);
        QVERIFY(r.cancelled);
        QVERIFY(!r.ok());
        QVERIFY(t.elapsed() < 5000);
    }

    // A program that starts a helper of its own: every way a run is ended ends the helper too.
    void endingARunEndsItsHelpers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("time-out") << "timeout";
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("kill all (quit)") << "killAll";
        QTest::newRow("owner stopped") << "owner";
    }
    void endingARunEndsItsHelpers()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("helper.pid"));
        // The helper ignores the hang-up and termination signals a polite kill would send.
        const QString nap = uniqueSleep(30);
        const QString script = QStringLiteral("trap '' HUP TERM; (trap '' HUP TERM; exec sleep %2) & echo $! > '%1'; echo started; wait").arg(pidFile, nap);
        RunOptions opt;
        opt.writeFiles << pidFile;
        QElapsedTimer t;
        t.start();
        std::atomic_bool cancel{false};
        StopToken owner;
        if (how == QLatin1String("timeout"))
            opt.timeoutMs = 3000;
        if (how == QLatin1String("cancel"))
            opt.cancelled = [&] { return cancel.load(); };
        RunResult r;
        QThread *worker = QThread::create([&] {
            StopScope scope(owner);
            r = sh(script, opt);
        });
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(QFile(pidFile).size() > 0, 10000);
        QList<qint64> found;
        QTRY_COMPARE_WITH_TIMEOUT((found = processesNaming(QByteArray("sleep") + '\0' + nap.toUtf8())).size(), 1, 5000);
        const qint64 helper = found.first();
        QVERIFY(!processGone(helper));
        if (how == QLatin1String("cancel"))
            cancel = true;
        else if (how == QLatin1String("killAll"))
            killAllPrograms();
        else if (how == QLatin1String("owner"))
            owner.request();
        QVERIFY(worker->wait(10000));
        delete worker;
        QVERIFY(t.elapsed() < 10000);
        QVERIFY(!r.ok());
        QVERIFY(r.timedOut || r.cancelled);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(helper), 3000);
    }

    // However this process dies, the program it runs and every helper below it end with it.
    void helpersEndWhenTheProcessDies_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("killed") << int(SIGKILL);
        QTest::newRow("crashed") << int(SIGSEGV);
    }
    void helpersEndWhenTheProcessDies()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pids"));
        QProcess victim;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(VictimVariable), pidFile);
        victim.setProcessEnvironment(env);
        victim.setProgram(QCoreApplication::applicationFilePath());
        victim.start();
        QVERIFY(victim.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(readPids(pidFile).size(), 3, 10000);
        // The program, the helper it started and the helper's own (and whatever holds them).
        QList<qint64> pids;
        QTRY_VERIFY_WITH_TIMEOUT((pids = processesNaming(pidFile.toUtf8()) + processesNaming(threeLevelsSleep(pidFile).toUtf8())).size() >= 4, 5000);
        for (qint64 p : pids)
            QVERIFY(!processGone(p));
        QVERIFY(::kill(pid_t(victim.processId()), signal) == 0);
        auto allGone = [&pids] {
            for (qint64 p : pids)
                if (!processGone(p))
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allGone(), 2000);
        QVERIFY(victim.state() == QProcess::NotRunning || victim.waitForFinished(5000));
    }

    // A program that ends leaves no helper of its own running: a later death of this process
    // could not end it any more.
    void helpersEndWithTheirRun()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("helper.pid"));
        RunOptions opt;
        opt.writeFiles << pidFile;
        const QString nap = uniqueSleep(60);
        const RunResult r = sh(QStringLiteral("trap '' HUP TERM; (trap '' HUP TERM; exec sleep %2) & echo $! > '%1'").arg(pidFile, nap), opt);
        QVERIFY(r.ok());
        QCOMPARE(readPids(pidFile).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(processesNaming(QByteArray("sleep") + '\0' + nap.toUtf8()).isEmpty(), 2000);
    }

    void killAllReachesWorkerThreads()
    {
        // Workers have no event loop; the runner must still notice the kill.
        std::atomic_int cancelled{0};
        QList<QThread *> workers;
        for (int i = 0; i < 3; ++i) {
            workers << QThread::create([&] {
                try {
                    const RunResult r = sh("sleep 30");
                    if (r.cancelled)
                        ++cancelled;
                } catch (...) {
                }
            });
            workers.last()->start();
        }
        QTRY_COMPARE_WITH_TIMEOUT(runningProgramCount(), 3, 5000);
        QElapsedTimer t;
        t.start();
        killAllPrograms();
        for (QThread *w : workers) {
            QVERIFY(w->wait(5000));
            delete w;
        }
        QVERIFY(t.elapsed() < 3000);
        QCOMPARE(cancelled.load(), 3);
        QCOMPARE(runningProgramCount(), 0);
    }

    void parallelRunsKeepTheirOwnOutput()
    {
        QList<QThread *> workers;
        QList<QStringList> results(4);
        for (int i = 0; i < 4; ++i) {
            workers << QThread::create([&results, i] {
                results[i] = sh(QString("for n in 1 2 3; do echo w%1-$n; sleep 0.05; done").arg(i)).lines;
            });
            workers.last()->start();
        }
        for (QThread *w : workers) {
            QVERIFY(w->wait(10000));
            delete w;
        }
        for (int i = 0; i < 4; ++i)
            QCOMPARE(results[i], QStringList({QString("w%1-1").arg(i), QString("w%1-2").arg(i), QString("w%1-3").arg(i)}));
    }

    // A path that names no regular file, alone or as a value the caller names as a file it
    // reads, keeps the program from starting: it could wait on a FIFO for ever. It is found
    // out without opening it. Any other option's value is text ("--title=/dev/zero").
    void specialPathsRefused_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("namedAsFile");
        QTest::addColumn<bool>("starts");
        QTest::newRow("a regular file") << "file" << false << true;
        QTest::newRow("an option naming a regular file it reads") << "--cover=file" << true << true;
        QTest::newRow("a FIFO") << "fifo" << false << false;
        QTest::newRow("an option naming a FIFO it reads") << "--cover=fifo" << true << false;
        QTest::newRow("a device") << "device" << false << false;
        QTest::newRow("an option naming a device it reads") << "--cover=device" << true << false;
        QTest::newRow("text naming a FIFO") << "--title=fifo" << false << true;
        QTest::newRow("text naming a device") << "--title=device" << false << true;
        QTest::newRow("text that is a device's path") << "--title=/dev/zero" << false << true;
    }
    void specialPathsRefused()
    {
        QFETCH(QString, argument);
        QFETCH(bool, namedAsFile);
        QFETCH(bool, starts);
        QTemporaryDir dir;
        QFile file(dir.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString fifo = dir.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(QFile::link("/dev/zero", dir.filePath("device")));
        const qsizetype eq = argument.indexOf('=');
        const QString value = eq < 0 ? argument : argument.mid(eq + 1);
        const QString path = value.startsWith('/') ? value : dir.filePath(value);
        const QString arg = eq < 0 ? path : argument.left(eq + 1) + path;
        // Any open of the FIFO, ours included, would show here.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(fifo).constData(), IN_OPEN) >= 0);
        RunOptions opt;
        opt.logCommand = false;
        opt.timeoutMs = 5000;
        if (namedAsFile)
            opt.readFiles << path;
        const RunResult r = runProgram("/bin/true", {arg}, opt);
        char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        ::close(watch);
        QCOMPARE(got, ssize_t(-1));
        QCOMPARE(r.started, starts);
        QCOMPARE(r.ok(), starts);
        if (!starts)
            QVERIFY2(r.errorString.endsWith(" is not a regular file"), qPrintable(r.errorString));
    }

    // Each helper program reads what its run names and nothing else: the same file given by a
    // relative name (its folder as the working folder; relative names are never granted) is
    // out of its reach, unless the kernel offers no confinement.
    void helpersReadOnlyWhatTheirRunNames_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");   // %1: the input, %2: a folder the run may write
        QTest::addColumn<QString>("input");
        QTest::newRow("ffmpeg") << FFMPEG() << QStringList{"-v", "error", "-i", "%1", "-f", "null", "-"} << "in.wav";
        QTest::newRow("ffprobe") << FFPROBE() << QStringList{"-v", "error", "-show_format", "%1"} << "in.wav";
        QTest::newRow("ImageMagick") << MAGICK() << QStringList{"%1", "png:%2/out.png"} << "in.png";
        QTest::newRow("ebook-convert") << BOOK_CONVERT() << QStringList{"%1", "%2/out.epub"} << "in.txt";
        QTest::newRow("ebook-meta") << BOOK_META() << QStringList{"%1"} << "in.epub";
        QTest::newRow("exiftool") << EXIFTOOL() << QStringList{"-s", "-ImageWidth", "%1"} << "in.png";
        QTest::newRow("qpdf") << QPDF_PATH() << QStringList{"--check", "%1"} << "in.pdf";
        QTest::newRow("pdfinfo") << PDFINFO() << QStringList{"%1"} << "in.pdf";
        QTest::newRow("pdftoppm") << PDFTOPPM() << QStringList{"-png", "-singlefile", "%1", "%2/page"} << "in.pdf";
    }
    void helpersReadOnlyWhatTheirRunNames()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QString, input);
        QVERIFY(programsConfined());
        QTemporaryDir inputs, outputs;
        const QString in = inputs.filePath(input);
        // The fixtures are made through the runner too, which writes only what it is told to.
        RunOptions make;
        make.logCommand = false;
        make.writeFiles << in;
        if (input == "in.wav") {
            QVERIFY(runProgram(FFMPEG(), {"-y", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", in}, make).ok());
        } else if (input == "in.png") {
            QImage img(12, 7, QImage::Format_RGB32);
            img.fill(Qt::green);
            QVERIFY(img.save(in));
        } else if (input == "in.pdf") {
            pdftest::makeBlankPdf(in, {QSizeF(100, 100)});
        } else {
            QFile text(inputs.filePath("in.txt"));
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("A short book.\n");
            text.close();
            if (input == "in.epub") {
                make.writeFiles = {in};
                make.timeoutMs = 120000;
                QVERIFY(runProgram(BOOK_CONVERT(), {inputs.filePath("in.txt"), in}, make).ok());
            }
        }
        QVERIFY(QFileInfo(in).size() > 0);

        auto run = [&](const QString &name) {
            QStringList filled;
            for (const QString &a : args)
                filled << QString(a).replace("%1", name).replace("%2", outputs.path());
            RunOptions opt;
            opt.logCommand = false;
            opt.mergeStderr = false;
            opt.timeoutMs = 120000;
            opt.workingDirectory = inputs.path();
            opt.writeFolders << outputs.path();
            return runProgram(program, filled, opt);
        };
        const RunResult named = run(in);
        QVERIFY2(named.ok(), qPrintable(named.errorString + named.output + named.errorOutput));
        const RunResult outside = run(input);
        QVERIFY2(outside.started, qPrintable(outside.errorString));
        QVERIFY2(!outside.ok(), qPrintable(outside.output));

        setConfinementForTests(false);
        const RunResult unconfined = run(input);
        setConfinementForTests(true);
        QVERIFY2(unconfined.ok(), qPrintable(unconfined.errorString + unconfined.output + unconfined.errorOutput));
    }

    // Confined or not, a run has a private folder of its own for the helpers' home, settings,
    // caches and temporaries, and it goes with the run.
    void runsHaveAPrivateFolder()
    {
        QTemporaryDir dir;
        const QString seen = dir.filePath("seen");
        RunOptions opt;
        opt.writeFiles << seen;
        const RunResult r = sh(QStringLiteral("cd \"$HOME\" && touch a \"$TMPDIR/b\" && mkdir -p \"$XDG_CACHE_HOME\" "
                                              "\"$XDG_CONFIG_HOME\" \"$CALIBRE_CONFIG_DIRECTORY\" && "
                                              "test \"$TMPDIR\" = \"$HOME\" && echo \"$HOME\" > '%1'").arg(seen),
                               opt);
        QVERIFY2(r.ok(), qPrintable(r.output));
        QFile f(seen);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString home = QString::fromUtf8(f.readAll()).trimmed();
        QVERIFY(home.startsWith(QDir::tempPath() + '/'));
        QVERIFY(!QFileInfo::exists(home));
        // Nothing of the caller's own folder is reachable, nor its other files.
        QVERIFY(!sh(QStringLiteral("ls '%1'").arg(dir.path())).ok());
        QVERIFY(!sh(QStringLiteral("echo x > '%1/other'").arg(dir.path())).ok());
        QVERIFY(!QFileInfo::exists(dir.filePath("other")));
    }

    // Neither the program's home nor the folder of an input is granted whole: a helper that
    // reads an ordinary input (the list of what to join, a script's argument) cannot read a
    // file beside it or in the home by its absolute path. Without the confinement it can,
    // which shows the fixture reaches them.
    void nothingBesideAnInputNorInTheHome_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("secretAt");   // "home" or "beside"
        for (const char *program : {"ffmpeg", "python3"})
            for (const char *at : {"home", "beside"})
                QTest::addRow("%s, secret %s", program, at) << program << at;
    }
    void nothingBesideAnInputNorInTheHome()
    {
        QFETCH(QString, program);
        QFETCH(QString, secretAt);
        QVERIFY(programsConfined());
        QTemporaryDir inputs;
        const QString secret = (secretAt == "home" ? QDir::homePath() : inputs.path()) + "/secret.wav";
        RunOptions make;
        make.logCommand = false;
        make.writeFiles << secret;
        QVERIFY(runProgram(FFMPEG(), {"-y", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", secret}, make).ok());
        const QString list = inputs.filePath("list.ffconcat");
        QFile f(list);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("ffconcat version 1.0\nfile '" + QFile::encodeName(secret) + "'\n");
        f.close();

        auto run = [&] {
            RunOptions opt;
            opt.logCommand = false;
            opt.timeoutMs = 60000;
            if (program == "ffmpeg")
                return runProgram(FFMPEG(), {"-v", "error", "-f", "concat", "-safe", "0", "-i", list, "-f", "null", "-"}, opt);
            // The secret's path is text inside the script, never an argument of its own.
            return runProgram("/usr/bin/python3", {"-c", QString("import sys; open(sys.argv[1], 'rb').read(); "
                                                                 "open('%1', 'rb').read()").arg(secret), list}, opt);
        };
        const RunResult confined = run();
        QVERIFY2(confined.started, qPrintable(confined.errorString));
        QVERIFY2(!confined.ok(), qPrintable(confined.output));
        setConfinementForTests(false);
        const RunResult unconfined = run();
        setConfinementForTests(true);
        QVERIFY2(unconfined.ok(), qPrintable(unconfined.output + unconfined.errorString));
        QFile::remove(secret);
    }

    // A helper that fails leaves in the log, as one error entry, why and the last lines (20) of
    // its error output, or of its output when the two are merged. One that succeeds or that
    // the caller cancels leaves nothing there.
    void failedHelperSaysWhyInTheLog_data()
    {
        QTest::addColumn<QString>("script");      // empty: a program that is not there
        QTest::addColumn<bool>("merged");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("why");         // empty: no entry
        const QString lines = "echo to-output; i=1; while [ $i -le 30 ]; do echo \"problem $i\" >&2; i=$((i+1)); done; ";
        QTest::newRow("exit code, error output apart") << lines + "exit 3" << false << -1 << false << "ended with exit code 3";
        QTest::newRow("exit code, output merged") << lines + "exit 4" << true << -1 << false << "ended with exit code 4";
        QTest::newRow("crashed") << lines + "kill -SEGV $$" << false << -1 << false << "ended by a signal";
        QTest::newRow("timed out") << lines + "sleep 30" << false << 300 << false << "took too long";
        QTest::newRow("not started") << QString() << false << -1 << false << "could not start";
        QTest::newRow("succeeded") << lines + "exit 0" << false << -1 << false << QString();
        // A code the caller takes as done (qpdf's warnings) is no failure to log.
        QTest::newRow("exit code the caller takes") << lines + "exit 3" << false << -1 << false << QString();
        QTest::newRow("cancelled") << lines + "sleep 30" << false << -1 << true << QString();
    }
    void failedHelperSaysWhyInTheLog()
    {
        QFETCH(QString, script);
        QFETCH(bool, merged);
        QFETCH(int, timeoutMs);
        QFETCH(bool, cancel);
        QFETCH(QString, why);
        QFile log(logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        log.seek(log.size());
        RunOptions opt;
        opt.logCommand = false;
        opt.mergeStderr = merged;
        const bool taken = QByteArray(QTest::currentDataTag()) == "exit code the caller takes";
        if (taken)
            opt.goodExitCodes << 3;
        opt.timeoutMs = timeoutMs;
        QElapsedTimer clock;
        clock.start();
        if (cancel)
            opt.cancelled = [&] { return clock.elapsed() > 300; };
        const QString program = script.isEmpty() ? "/nonexistent/helper" : "/bin/sh";
        const RunResult r = runProgram(program, script.isEmpty() ? QStringList() : QStringList{"-c", script}, opt);
        QCOMPARE(r.ok(), why.isEmpty() && !cancel && !taken);
        QStringList messages;
        for (const QString &l : QString::fromUtf8(log.readAll()).remove('\r').split('\n', Qt::SkipEmptyParts))
            messages << QString(l).remove(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - "));
        const QStringList errors = errorEntries(messages);
        if (why.isEmpty()) {
            QCOMPARE(errors, QStringList());
            return;
        }
        QCOMPARE(errors.size(), 1);
        const QString entry = errors.first();
        QVERIFY2(entry.startsWith("Helper program failed: " + program + " " + why), qPrintable(entry));
        if (script.isEmpty())
            return;
        QStringList last;
        for (int i = 11; i <= 30; ++i)
            last << QString("problem %1").arg(i);
        QVERIFY2(entry.endsWith(":\n" + last.join('\n')), qPrintable(entry));
        QVERIFY(!entry.contains("problem 10\n"));
    }

    // Without the kernel's confinement runs go on as before, and the log says so once.
    void unconfinedRunsSaySoOnce()
    {
        QTemporaryDir dir;
        setConfinementForTests(false);
        const RunResult first = sh(QStringLiteral("echo x > '%1/other'").arg(dir.path()));
        const RunResult second = sh(QStringLiteral("cat '%1/other'").arg(dir.path()));
        setConfinementForTests(true);
        QVERIFY(first.ok());
        QCOMPARE(second.lines, QStringList{"x"});
        QFile f(logFilePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()).count("offers no Landlock"), 1);
    }

    // A helper reaches no socket of this machine's loopback (TCP or UDP, IPv4 or IPv6), no
    // abstract UNIX socket, and signals no process outside its run: its network namespace and
    // Landlock each close what they can, and either alone still closes its part. It cannot go
    // back into this process's network either, root included.
    void helpersReachNoNetworkAndNoOtherProcess_data()
    {
        QTest::addColumn<bool>("asRunner");
        QTest::addColumn<bool>("landlock");
        QTest::addColumn<bool>("netns");
        for (const bool asRunner : {false, true}) {
            const char *who = asRunner ? "unprivileged" : "as the test's user";
            QTest::addRow("%s", who) << asRunner << true << true;
            QTest::addRow("%s, Landlock alone", who) << asRunner << true << false;
            QTest::addRow("%s, namespace alone", who) << asRunner << false << true;
            QTest::addRow("%s, unconfined", who) << asRunner << false << false;
        }
    }
    void helpersReachNoNetworkAndNoOtherProcess()
    {
        QFETCH(bool, asRunner);
        QFETCH(bool, landlock);
        QFETCH(bool, netns);
        const int abi = landlockAbi();
        QVERIFY2(abi >= 6, "this kernel's Landlock has no network rules or scoping");
        quint16 tcp4Port, udp4Port, tcp6Port, udp6Port;
        const int tcp4 = loopbackSocket(AF_INET, SOCK_STREAM, &tcp4Port);
        const int udp4 = loopbackSocket(AF_INET, SOCK_DGRAM, &udp4Port);
        const int tcp6 = loopbackSocket(AF_INET6, SOCK_STREAM, &tcp6Port);
        const int udp6 = loopbackSocket(AF_INET6, SOCK_DGRAM, &udp6Port);
        static int rows = 0;
        const QByteArray abstractName = "quillo-runner-test-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(++rows);
        const int abstract = abstractListener(abstractName);
        const std::shared_ptr<void> closeAll(nullptr, [&](void *) {
            for (int fd : {tcp4, udp4, tcp6, udp6, abstract})
                if (fd >= 0)
                    ::close(fd);
        });
        QVERIFY(tcp4 >= 0 && udp4 >= 0 && abstract >= 0);

        const std::function<EscapeRun()> escape = [&] {
            EscapeRun out;
            // Outside any run, of the same user as the run.
            pid_t outsider = -1;
            char sleep[] = "sleep", thirty[] = "30";
            char *argv[] = {sleep, thirty, nullptr};
            if (::posix_spawn(&outsider, "/bin/sleep", nullptr, nullptr, argv, environ) != 0)
                return out;
            RunOptions opt;
            opt.logCommand = false;
            opt.timeoutMs = 60000;
            const RunResult r = runProgram(QStringLiteral("/usr/bin/python3"),
                                           {QStringLiteral("-c"), QString::fromLatin1(EscapeScript), QString::number(tcp4Port),
                                            QString::number(udp4Port), QString::number(tcp6Port), QString::number(udp6Port),
                                            QString::fromLatin1(abstractName), QString::number(outsider),
                                            QString::number(::getpid())},
                                           opt);
            out.started = r.started;
            out.tried = r.lines.contains(QStringLiteral("tried"));
            out.outsiderLives = ::waitpid(outsider, nullptr, WNOHANG) == 0;
            ::kill(outsider, SIGKILL);
            ::waitpid(outsider, nullptr, 0);
            return out;
        };
        setConfinementForTests(landlock);
        setNamespacesForTests(netns);
        EscapeRun run;
        QString why;
        const bool done = asRunner ? asrunner::runAsRunner(escape, &run, &why) : (run = escape(), true);
        setConfinementForTests(true);
        setNamespacesForTests(true);
        QVERIFY2(done, qPrintable(why));
        QVERIFY(run.started);
        QVERIFY(run.tried);
        // Landlock refuses TCP and keeps signals and abstract sockets inside the run; the
        // namespace has no way out at all, and abstract sockets of its own.
        const bool tcpOpen = !netns && !landlock;
        QCOMPARE(reached(tcp4, SOCK_STREAM), tcpOpen);
        QCOMPARE(reached(udp4, SOCK_DGRAM), !netns);
        if (tcp6 >= 0)
            QCOMPARE(reached(tcp6, SOCK_STREAM), tcpOpen);
        if (udp6 >= 0)
            QCOMPARE(reached(udp6, SOCK_DGRAM), !netns);
        QCOMPARE(reached(abstract, SOCK_STREAM), !netns && !landlock);
        QCOMPARE(run.outsiderLives, landlock);
    }

    // A helper's world is its job: no variable of the user's, no socket that has a path, no way
    // back into this process's network, none of the system's private files, and nothing it
    // starts outlives it. Without the world (the control rows) all but the first are in reach.
    void helpersSeeOnlyTheirWorld_data()
    {
        QTest::addColumn<bool>("asRunner");
        QTest::addColumn<bool>("world");
        QTest::newRow("as the test's user") << false << true;
        QTest::newRow("unprivileged") << true << true;
        QTest::newRow("as the test's user, unconfined") << false << false;
        QTest::newRow("unprivileged, unconfined") << true << false;
    }
    void helpersSeeOnlyTheirWorld()
    {
        QFETCH(bool, asRunner);
        QFETCH(bool, world);
        QVERIFY2(worldsAvailable(), "helpers cannot have a world of their own here");
        const QByteArray token = "quillo-planted-" + QByteArray::number(::getpid()) + "-" + QByteArray::number(QRandomGenerator::global()->generate());
        qputenv("QUILLO_PLANTED_SECRET", token);
        // A socket the unprivileged user may reach too, as a session bus or an agent's is.
        QTemporaryDir dir(QStringLiteral("/tmp/world-socket-XXXXXX"));
        QVERIFY(asrunner::openToAll(dir.path()));
        const QString socketPath = dir.filePath(QStringLiteral("bus"));
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, QFile::encodeName(socketPath).constData(), sizeof address.sun_path - 1);
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(::chmod(address.sun_path, 0777) == 0);
        QVERIFY(::listen(listener, 4) == 0);
        quint16 udpPort = 0;
        const int udp = loopbackSocket(AF_INET, SOCK_DGRAM, &udpPort);
        const std::shared_ptr<void> closeAll(nullptr, [&](void *) {
            ::close(listener);
            ::close(udp);
            qunsetenv("QUILLO_PLANTED_SECRET");
        });
        const QString nap = uniqueSleep(60);
        const qint64 self = ::getpid();
        const std::function<WorldLook()> look = [&] {
            WorldLook out;
            RunOptions opt;
            opt.logCommand = false;
            opt.timeoutMs = 60000;
            const RunResult r = runProgram(QStringLiteral("/usr/bin/python3"),
                                           {QStringLiteral("-c"), QString::fromLatin1(WorldScript), QStringLiteral("socket=") + socketPath, QString::fromLatin1(token),
                                            QString::number(self), QString::number(udpPort), nap},
                                           opt);
            out.started = r.started;
            std::strncpy(out.lines, r.output.toUtf8().constData(), sizeof out.lines - 1);
            return out;
        };
        setConfinementForTests(world);
        setNamespacesForTests(world);
        WorldLook run;
        QString why;
        const bool done = asRunner ? asrunner::runAsRunner(look, &run, &why) : (run = look(), true);
        setConfinementForTests(true);
        setNamespacesForTests(true);
        QVERIFY2(done, qPrintable(why));
        QVERIFY(run.started);
        const QByteArray sleeper = QByteArray("sleep") + '\0' + nap.toUtf8();
        bool leftBehind = true;
        for (int i = 0; i < 40 && leftBehind; ++i, QThread::msleep(50))
            leftBehind = !processesNaming(sleeper).isEmpty();
        for (qint64 pid : processesNaming(sleeper))
            ::kill(pid_t(pid), SIGKILL);
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0)
            ::close(accepted);
        const QStringList lines = QString::fromUtf8(run.lines).split(QLatin1Char('\n'));
        const bool joined = lines.contains(QStringLiteral("setns:joined"));
        // The environment comes from an allow list, with or without a world.
        QVERIFY(lines.contains(QStringLiteral("environment:clean")));
        if (world) {
            QCOMPARE(lines.mid(1, 2), (QStringList{"socket:refused", "setns:refused"}));
            for (const char *file : {"/etc/machine-id", "/etc/shadow", "/sys/class/net", "/run", "/var/lib"})
                QVERIFY2(lines.contains(QLatin1String(file) + QStringLiteral(":absent")), file);
            // Landlock holds it inside too: even the world's own folders take nothing new.
            QVERIFY(lines.contains(QStringLiteral("etc:refused")));
            QVERIFY(accepted < 0);
            QVERIFY(!reached(udp, SOCK_DGRAM));
            QVERIFY(!leftBehind);
        } else {
            // What the world is for: each of these is there without it.
            QVERIFY(lines.contains(QStringLiteral("socket:reached")));
            QVERIFY(accepted >= 0);
            QCOMPARE(joined, ::geteuid() == 0 && !asRunner);
            QVERIFY(leftBehind);
        }
    }

    // A confinement found possible that the child then cannot put in place (Landlock refuses a
    // layer past its last, the namespace cannot be made) refuses the run: the program never runs.
    void failedConfinementRunsNothing_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("Landlock layer refused") << "layers";
        QTest::newRow("namespace refused") << "namespace";
        QTest::newRow("world refused") << "world";
    }
    void failedConfinementRunsNothing()
    {
        QFETCH(QString, mode);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("ran"));
        QProcess guard;
        guard.setProcessChannelMode(QProcess::MergedChannels);
        // Under ThreadSanitizer, its skipping of uninstrumented libraries leaves an ignore open
        // when this small program exits (a report of no race, and exit code 66): not here.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (env.contains(QStringLiteral("TSAN_OPTIONS")))
            env.insert(QStringLiteral("TSAN_OPTIONS"), env.value(QStringLiteral("TSAN_OPTIONS"))
                                                           .replace(QStringLiteral("ignore_noninstrumented_modules=1"),
                                                                    QStringLiteral("ignore_noninstrumented_modules=0")));
        guard.setProcessEnvironment(env);
        guard.start(QStringLiteral(CONFINEMENT_GUARD), {mode, file});
        QVERIFY(guard.waitForFinished(60000));
        const QString said = QString::fromLocal8Bit(guard.readAll());
        QVERIFY2(guard.exitStatus() == QProcess::NormalExit && guard.exitCode() == 0, qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("cannot confine the program")) || said.contains(QStringLiteral("cannot make the program's world")),
                 qPrintable(said));
        QVERIFY(!QFileInfo::exists(file));
    }

    void missingProgram()
    {
        RunOptions opt;
        opt.logCommand = false;
        const RunResult r = runProgram("/nonexistent/program", {}, opt);
        QVERIFY(!r.started);
        QVERIFY(!r.ok());
        QVERIFY(!r.errorString.isEmpty());
    }

    void utf8Decoding()
    {
        RunOptions strict;
        strict.strictUtf8 = true;
        const RunResult bad = sh("printf 'ok\\n\\377\\n'; sleep 5", strict);
        QVERIFY(bad.decodeError);
        QVERIFY(!bad.ok());
        QCOMPARE(bad.lines, QStringList{"ok"});

        const RunResult lenient = sh("printf 'a\\377b\\n'");
        QVERIFY(lenient.ok());
        QCOMPARE(lenient.lines, QStringList{QString("a") + QChar(0xFFFD) + "b"});
    }

    void separateErrorOutput()
    {
        RunOptions opt;
        opt.mergeStderr = false;
        const RunResult r = sh("echo out; echo problem >&2; exit 1", opt);
        QCOMPARE(r.lines, QStringList{"out"});
        QCOMPARE(r.errorOutput, QString("problem\n"));
        QCOMPARE(r.exitCode, 1);
    }

    void workingDirectory()
    {
        QTemporaryDir dir;
        RunOptions opt;
        opt.workingDirectory = dir.path();
        const RunResult r = sh("pwd -P", opt);
        QCOMPARE(r.lines, QStringList{QFileInfo(dir.path()).canonicalFilePath()});
    }

    void commandLineIsLoggedFirst()
    {
        const QStringList args{"-c", "echo hi there", "_", "two words"};
        QCOMPARE(commandLineText("/bin/sh", args), QString("/bin/sh -c \"echo hi there\" _ \"two words\""));
        QVERIFY(runProgram("/bin/sh", args).ok());
        RunOptions own;
        own.logText = "Convert cmd: custom";
        QVERIFY(runProgram("/bin/true", {}, own).ok());
        QFile f(logFilePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY(text.contains(" - INFO - /bin/sh -c \"echo hi there\" _ \"two words\"\r\n"));
        QVERIFY(text.contains(" - INFO - Convert cmd: custom\r\n"));
    }

    void shutDownRefusesNewStarts()
    {
        // Last: nothing may start in this process afterwards.
        QThread *worker = QThread::create([] { sh("sleep 30"); });
        worker->start();
        QTRY_COMPARE_WITH_TIMEOUT(runningProgramCount(), 1, 5000);
        shutDownPrograms();
        QVERIFY(worker->wait(5000));
        delete worker;
        const RunResult r = sh("echo never");
        QVERIFY(!r.started);
        QVERIFY(r.cancelled);
        QVERIFY(r.lines.isEmpty());
    }
};

int main(int argc, char **argv)
{
    const QString victim = qEnvironmentVariable(VictimVariable);
    if (!victim.isEmpty())
        return victimMain(victim);
    QCoreApplication app(argc, argv);
    TestRunner test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_runner.moc"
