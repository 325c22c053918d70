#include "modules/core/runner.h"

#include "modules/core/log.h"
#include "modules/core/stop.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QStringDecoder>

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

// Splits a byte stream into lines at CR, LF or CRLF, also when CRLF straddles two reads.
class LineSplitter {
public:
    template <typename Emit>
    void feed(const QByteArray &data, Emit sink)
    {
        for (char c : data) {
            if (skipLf_) {
                skipLf_ = false;
                if (c == '\n')
                    continue;
            }
            if (c == '\r' || c == '\n') {
                sink(buf_);
                buf_.clear();
                skipLf_ = (c == '\r');
            } else {
                buf_ += c;
            }
        }
    }
    template <typename Emit>
    void finish(Emit sink)
    {
        if (!buf_.isEmpty())
            sink(buf_);
        buf_.clear();
    }

private:
    QByteArray buf_;
    bool skipLf_ = false;
};

// Lenient decoding puts U+FFFD in place of bad bytes; *bad tells whether there were any.
QString decode(const QByteArray &bytes, bool *bad)
{
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = dec.decode(bytes);
    if (dec.hasError())
        *bad = true;
    return s;
}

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

    LineSplitter splitter;
    QByteArray errBytes;
    bool bad = false;
    auto emitLine = [&](const QByteArray &bytes) {
        if (result.decodeError)
            return;
        bool lineBad = false;
        const QString line = decode(bytes, &lineBad);
        if (lineBad && options.strictUtf8) {
            result.decodeError = true;
            return;
        }
        bad = bad || lineBad;
        result.lines << line;
        if (options.onLine)
            options.onLine(line);
    };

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
        splitter.feed(proc.readAllStandardOutput(), emitLine);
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
    splitter.feed(proc.readAllStandardOutput(), emitLine);
    splitter.finish(emitLine);
    if (!options.mergeStderr) {
        errBytes += proc.readAllStandardError();
        result.errorOutput = decode(errBytes, &bad);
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
