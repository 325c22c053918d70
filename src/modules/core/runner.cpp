#include "modules/core/runner.h"

#include "modules/core/log.h"
#include "modules/core/outputLines.h"
#include "modules/core/stop.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QSet>

#include <atomic>

#include <csignal>
#include <sys/types.h>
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
    // The program leads a process group of its own, so ending the run ends every helper it
    // started too (and a terminal's signals meant for us do not reach it).
    proc.setChildProcessModifier([] { ::setpgid(0, 0); });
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
    const qint64 group = proc.processId();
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
    // Helpers that outlived a killed program go too; the group keeps its number while any
    // member lives, so this reaches no stranger.
    if (killed)
        killGroup();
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
