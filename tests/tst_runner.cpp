#include "modules/core/log.h"
#include "modules/core/runner.h"
#include "modules/core/stop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <QCoreApplication>
#include <QProcess>

#include <atomic>
#include <csignal>
#include <thread>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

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
QString threeLevels(const QString &pidFile)
{
    return QStringLiteral("trap '' HUP TERM; echo $$ >> '%1'; "
                          "(trap '' HUP TERM; sh -c 'trap \"\" HUP TERM; sleep 60 & echo $! >> \"$0\"; wait' '%1' & "
                          "echo $! >> '%1'; wait) & wait").arg(pidFile);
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
    std::thread worker([pidFile] { sh(threeLevels(pidFile)); });
    worker.detach();
    for (;;)
        ::pause();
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
} // namespace

class TestRunner : public QObject {
    Q_OBJECT
    QTemporaryDir logDir;

private Q_SLOTS:
    void initTestCase() { initLog(logDir.path()); }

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
        opt.timeoutMs = 300;
        const RunResult r = sh("echo started; sleep 20", opt);
        QVERIFY(r.timedOut);
        QVERIFY(!r.ok());
        QCOMPARE(r.lines, QStringList{"started"});
        QVERIFY(t.elapsed() < 5000);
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
        const QString script = QStringLiteral("trap '' HUP TERM; (trap '' HUP TERM; exec sleep 30) & echo $! > '%1'; echo started; wait").arg(pidFile);
        RunOptions opt;
        QElapsedTimer t;
        t.start();
        std::atomic_bool cancel{false};
        StopToken owner;
        if (how == QLatin1String("timeout"))
            opt.timeoutMs = 500;
        if (how == QLatin1String("cancel"))
            opt.cancelled = [&] { return cancel.load(); };
        RunResult r;
        QThread *worker = QThread::create([&] {
            StopScope scope(owner);
            r = sh(script, opt);
        });
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(QFile(pidFile).size() > 0, 10000);
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const qint64 helper = f.readAll().trimmed().toLongLong();
        QVERIFY(helper > 1);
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
        const QList<qint64> pids = readPids(pidFile);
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
        const RunResult r = sh(QStringLiteral("trap '' HUP TERM; (trap '' HUP TERM; exec sleep 60) & echo $! > '%1'").arg(pidFile));
        QVERIFY(r.ok());
        const QList<qint64> pids = readPids(pidFile);
        QCOMPARE(pids.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pids.first()), 2000);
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

    // A path that names no regular file, alone or as an option's value, keeps the program from
    // starting: it could wait on a FIFO for ever.
    void specialPathsRefused_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("starts");
        QTest::newRow("a regular file") << "file" << true;
        QTest::newRow("an option naming a regular file") << "--cover=file" << true;
        QTest::newRow("a FIFO") << "fifo" << false;
        QTest::newRow("an option naming a FIFO") << "--cover=fifo" << false;
        QTest::newRow("a device") << "device" << false;
    }
    void specialPathsRefused()
    {
        QFETCH(QString, argument);
        QFETCH(bool, starts);
        QTemporaryDir dir;
        QFile file(dir.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
        QVERIFY(QFile::link("/dev/zero", dir.filePath("device")));
        const qsizetype eq = argument.indexOf('=');
        const QString arg = eq < 0 ? dir.filePath(argument) : argument.left(eq + 1) + dir.filePath(argument.mid(eq + 1));
        RunOptions opt;
        opt.logCommand = false;
        opt.timeoutMs = 5000;
        const RunResult r = runProgram("/bin/true", {arg}, opt);
        QCOMPARE(r.started, starts);
        QCOMPARE(r.ok(), starts);
        if (!starts)
            QVERIFY2(r.errorString.endsWith(" is not a regular file"), qPrintable(r.errorString));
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
