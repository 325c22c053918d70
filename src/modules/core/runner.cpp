#include "modules/core/runner.h"

#include "modules/core/fileOps.h"
#include "modules/core/log.h"
#include "modules/core/outputLines.h"
#include "modules/core/stop.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QSet>

#include <atomic>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What killAllPrograms can reach: a flag per run that the running thread polls.
struct Registry {
    QMutex mutex;
    QSet<std::atomic_bool *> runs;
    bool closed = false;   // shutting down: no new starts
};

Registry &registry()
{
    static Registry r;
    return r;
}

struct Registration {
    std::atomic_bool killRequested{false};
    Registration()
    {
        QMutexLocker lock(&registry().mutex);
        registry().runs.insert(&killRequested);
        killRequested = registry().closed;
    }
    ~Registration()
    {
        QMutexLocker lock(&registry().mutex);
        registry().runs.remove(&killRequested);
    }
};

// The program's process group is led by a small guard: a shell that reads a pipe only this
// process can write to. When the pipe closes, because the run ended or because this process
// died in any way at all (killed, crashed, ended by the out-of-memory killer), the guard ends
// its whole group: the program and every helper it started. The guard leads the group, so the
// group's number stays ours until we reap the guard and a kill can never reach a stranger.
class GroupGuard {
public:
    GroupGuard()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        // A group of its own, default signal handling and no blocked signal, whatever this
        // thread has set.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // Nothing is ever written to the pipe: the read ends only at its end.
        char sh[] = "sh", c[] = "-c", script[] = "read -r line; kill -KILL 0";
        char *argv[] = {sh, c, script, nullptr};
        char *envp[] = {nullptr};
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, envp);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(fds[0]);
        if (rc != 0) {
            ::close(fds[1]);
            return;
        }
        pid_ = pid;
        writeEnd_ = fds[1];
    }
    ~GroupGuard() { end(); }
    GroupGuard(const GroupGuard &) = delete;
    GroupGuard &operator=(const GroupGuard &) = delete;

    pid_t pid() const { return pid_; }

    // Ends the group (whatever of it still runs) and reaps the guard.
    void end()
    {
        if (pid_ <= 0)
            return;
        ::close(writeEnd_);
        writeEnd_ = -1;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int writeEnd_ = -1;
};

} // namespace

QString commandLineText(const QString &program, const QStringList &arguments)
{
    QStringList parts;
    for (const QString &a : QStringList{program} + arguments) {
        if (!a.isEmpty() && !a.contains(QLatin1Char(' ')) && !a.contains(QLatin1Char('\t')) && !a.contains(QLatin1Char('"'))) {
            parts << a;
            continue;
        }
        QString q = a;
        q.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        parts << QLatin1Char('"') + q + QLatin1Char('"');
    }
    return parts.join(QLatin1Char(' '));
}

RunResult runProgram(const QString &program, const QStringList &arguments, const RunOptions &options)
{
    RunResult result;
    if (options.logCommand)
        logInfo(options.logText.isEmpty() ? commandLineText(program, arguments) : options.logText);

    // Every path handed over is absolute, alone or as an option's value ("--cover=/path"): one
    // that names a FIFO, a device or a socket would keep the program waiting on it (or reading
    // for ever), so the program is not started.
    for (const QString &a : arguments) {
        const qsizetype eq = a.startsWith(QLatin1String("--")) ? a.indexOf(QLatin1Char('=')) : -1;
        const QString path = eq > 0 ? a.mid(eq + 1) : a;
        if (path.startsWith(QLatin1Char('/')) && isSpecialFile(path)) {
            result.errorString = notRegularFileText(path);
            logError(QStringLiteral("Not started: ") + result.errorString);
            return result;
        }
    }

    Registration reg;
    if (reg.killRequested.load() || stopRequested()) {
        result.cancelled = true;
        result.errorString = QStringLiteral("the program is shutting down");
        return result;
    }
    QProcess proc;
    proc.setProgram(program);
    proc.setArguments(arguments);
    proc.setProcessChannelMode(options.mergeStderr ? QProcess::MergedChannels : QProcess::SeparateChannels);
    proc.setStandardInputFile(QProcess::nullDevice());
    if (!options.workingDirectory.isEmpty())
        proc.setWorkingDirectory(options.workingDirectory);
    if (!options.environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &entry : options.environment) {
            const qsizetype eq = entry.indexOf(QLatin1Char('='));
            if (eq > 0)
                env.insert(entry.left(eq), entry.mid(eq + 1));
        }
        proc.setProcessEnvironment(env);
    }
    // The program runs in the guard's process group (or leads one of its own when no guard
    // could start), so ending the run ends every helper it started too, and a terminal's
    // signals meant for us do not reach it. The parent-death signal covers the moment before
    // the program has joined the guard's group; this thread waits for the program, so the
    // signal cannot come early.
    GroupGuard guard;
    const pid_t parent = ::getpid();
    proc.setChildProcessModifier([g = guard.pid(), parent] {
        if (g <= 0 || ::setpgid(0, g) != 0)
            ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });
    proc.start(QIODevice::ReadOnly);
    if (!proc.waitForStarted(-1)) {
        result.errorString = proc.errorString();
        return result;
    }
    result.started = true;

    OutputLines reader(options.strictUtf8, [&](const QString &line) {
        result.lines << line;
        if (options.onLine)
            options.onLine(line);
    });
    QByteArray errBytes;

    QElapsedTimer clock;
    clock.start();
    bool killed = false;
    const qint64 programId = proc.processId();
    // The guard's group unless the program had to make one of its own.
    const qint64 group = guard.pid() > 0 && ::getpgid(pid_t(programId)) != pid_t(programId) ? guard.pid() : programId;
    auto killGroup = [&] {
        if (group > 1)
            ::kill(-pid_t(group), SIGKILL);
    };
    auto kill = [&] {
        if (!killed) {
            killGroup();
            proc.kill();
            killed = true;
        }
    };
    while (proc.state() != QProcess::NotRunning) {
        proc.waitForReadyRead(50);
        reader.feed(proc.readAllStandardOutput());
        result.decodeError = reader.decodeError();
        if (!options.mergeStderr)
            errBytes += proc.readAllStandardError();
        if (killed)
            continue;
        if (result.decodeError) {
            kill();
        } else if (reg.killRequested.load() || stopRequested() || (options.cancelled && options.cancelled())) {
            result.cancelled = true;
            kill();
        } else if (options.timeoutMs > 0 && clock.elapsed() > options.timeoutMs) {
            result.timedOut = true;
            kill();
        }
    }
    proc.waitForFinished(-1);
    // Helpers that outlived the program go too. With a guard, ending it ends the group; without
    // one the group keeps its number while any member lives, so this reaches no stranger.
    if (killed)
        killGroup();
    guard.end();
    reader.feed(proc.readAllStandardOutput());
    reader.finish();
    result.decodeError = reader.decodeError();
    if (!options.mergeStderr) {
        errBytes += proc.readAllStandardError();
        bool bad = false;
        result.errorOutput = decodeOutput(errBytes, &bad);
    }
    result.output = result.lines.join(QLatin1Char('\n'));
    result.crashed = proc.exitStatus() == QProcess::CrashExit;
    result.exitCode = result.crashed ? -1 : proc.exitCode();
    if (result.crashed && result.errorString.isEmpty())
        result.errorString = proc.errorString();
    return result;
}

void killAllPrograms()
{
    QMutexLocker lock(&registry().mutex);
    for (std::atomic_bool *flag : std::as_const(registry().runs))
        flag->store(true);
}

void shutDownPrograms()
{
    {
        QMutexLocker lock(&registry().mutex);
        registry().closed = true;
    }
    killAllPrograms();
}

int runningProgramCount()
{
    QMutexLocker lock(&registry().mutex);
    return int(registry().runs.size());
}
