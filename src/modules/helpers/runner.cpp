#include "modules/helpers/runner.h"

#include "modules/core/fileOps.h"
#include "modules/core/log.h"
#include "modules/helpers/mediaInputs.h"
#include "modules/core/output.h"
#include "modules/core/outputLines.h"
#include "modules/core/paths.h"
#include "modules/helpers/landlockRules.h"
#include "modules/helpers/runReach.h"
#include "modules/helpers/world.h"
#include "modules/core/stop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sched.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// ---- confinement -----------------------------------------------------------------------------

std::atomic_bool confinementOff{false};   // tests: as if the kernel had no Landlock and no world could be made

namespace ll = landlock;

bool landlockAvailable()
{
    return !confinementOff.load() && ll::abiVersion() >= 1;
}

// ---- a network of the run's own ----------------------------------------------------------------

std::atomic_bool namespaceOff{false};   // tests: as if none could be made

// The program gets a network namespace of its own, whose only device is a loopback that is
// down: no address to reach, no name to look up, and none of this machine's abstract UNIX
// sockets (X11 and some D-Bus set-ups listen there).
struct NetPlan {
    enum Kind { None, Net, UserAndNet };
    Kind kind = None;
    // "ID ID 1": the user's own ids mapped to themselves. Written here, as the child may not
    // allocate.
    char uidMap[32] = {};
    char gidMap[32] = {};
};

// Only system calls: runs in the child between fork and exec. 0, or the errno.
int enterNetNamespace(const NetPlan &plan)
{
    if (plan.kind == NetPlan::None)
        return 0;
    // Root alone may make the namespace directly, where user namespaces are not allowed: the
    // helper then keeps no capability, so it cannot go back to this process's network.
    if (plan.kind == NetPlan::Net) {
        if (::unshare(CLONE_NEWNET) != 0)
            return errno;
        for (int cap = 0; cap <= 63; ++cap)
            if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL)
                return errno;
        return 0;
    }
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return errno;
    // A process that changed its user is not dumpable, and its /proc files are then root's,
    // maps included. The program it runs is dumpable again anyway.
    if (::prctl(PR_GET_DUMPABLE) != 1 && ::prctl(PR_SET_DUMPABLE, 1) != 0)
        return errno;
    auto put = [](const char *file, const char *text) {
        const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        const ssize_t n = ssize_t(std::strlen(text));
        const ssize_t written = ::write(fd, text, size_t(n));
        const int err = written == n ? 0 : written < 0 ? errno : EIO;
        ::close(fd);
        return err;
    };
    // The group map may be written only once the user gives up changing its groups.
    int err = put("/proc/self/setgroups", "deny");
    if (err == 0)
        err = put("/proc/self/uid_map", plan.uidMap);
    if (err == 0)
        err = put("/proc/self/gid_map", plan.gidMap);
    return err;
}

// Whether a child can follow the plan, tried in a child that ends at once.
bool planWorks(const NetPlan &plan)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0)
        ::_exit(enterNetNamespace(plan) == 0 ? 0 : 1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Found out once per user this process runs as (a test's forked child may change it).
NetPlan netPlan()
{
    static QMutex mutex;
    static bool probed = false;
    static uid_t probedFor = 0;
    static NetPlan plan;
    if (namespaceOff.load())
        return {};
    QMutexLocker lock(&mutex);
    const uid_t uid = ::geteuid();
    if (!probed || probedFor != uid) {
        probed = true;
        probedFor = uid;
        NetPlan p;
        std::snprintf(p.uidMap, sizeof p.uidMap, "%u %u 1", unsigned(uid), unsigned(uid));
        std::snprintf(p.gidMap, sizeof p.gidMap, "%u %u 1", unsigned(::getegid()), unsigned(::getegid()));
        p.kind = NetPlan::None;
        // A user namespace first, root's runs too: no capability of the helper then reaches
        // outside it (root could else join this process's network again).
        for (const NetPlan::Kind kind : {NetPlan::UserAndNet, NetPlan::Net}) {
            NetPlan candidate = p;
            candidate.kind = kind;
            if (planWorks(candidate)) {
                p.kind = kind;
                break;
            }
        }
        plan = p;
    }
    return plan;
}

// What a run is not kept from, said once each.
void sayWhatIsNotRestricted(bool world, bool landlock, NetPlan::Kind net)
{
    static QMutex mutex;
    static QSet<QString> said;
    const int abi = landlock || world ? ll::abiVersion() : 0;
    QStringList lines;
    if (world) {
        if (abi < 1)
            lines << QStringLiteral("This system's kernel offers no Landlock: helper programs are held by their own "
                                    "world alone");
    } else {
        lines << QStringLiteral("Helper programs cannot have a world of their own on this system (no sandbox tool, or "
                                "no user namespace allowed): they can reach UNIX sockets that have a path, such as "
                                "the desktop's bus");
        if (!landlock)
            lines << QStringLiteral("This system's kernel offers no Landlock: helper programs run without confinement "
                                    "and can read every file this program can");
        if (net == NetPlan::None) {
            if (abi >= ll::NetAbi)
                lines << QStringLiteral("Helper programs cannot have a network of their own on this system (no user or "
                                        "network namespace allowed): Landlock refuses their TCP connections, but they can "
                                        "send UDP datagrams and look names up") +
                             (abi >= ll::ScopeAbi ? QString() : QStringLiteral(", and reach abstract UNIX sockets"));
            else
                lines << QStringLiteral("Helper programs cannot have a network of their own on this system (no user or "
                                        "network namespace allowed), and its kernel's Landlock has no network rules: they "
                                        "can reach the network and abstract UNIX sockets");
        }
        if (abi < ll::ScopeAbi)
            lines << QStringLiteral("This system's kernel cannot keep helper programs from signalling this user's other "
                                    "processes");
    }
    if (lines.isEmpty())
        return;
    QMutexLocker lock(&mutex);
    for (const QString &line : std::as_const(lines)) {
        if (!said.contains(line)) {
            said.insert(line);
            logWarning(line);
        }
    }
}

// What the child reports it could not do.
// The launcher (launcher.cpp) uses the same numbers.
enum ConfineStep { ConfineNetwork = 1, ConfineLandlock = 2, ConfineArguments = 3, ConfineStart = 4, ConfineWorld = 5, Signalled = 6 };

// The outputs made empty for a run: one it left empty goes again, so that a run that wrote
// nothing leaves nothing, as before it started.
struct MadeOutputs {
    struct Made {
        QByteArray name;
        dev_t device;
        ino_t inode;
    };
    std::vector<Made> files;
    ~MadeOutputs()
    {
        for (const Made &m : files) {
            struct stat st;
            if (::lstat(m.name.constData(), &st) == 0 && st.st_dev == m.device && st.st_ino == m.inode &&
                S_ISREG(st.st_mode) && st.st_size == 0)
                ::unlink(m.name.constData());
        }
    }
};

QString programFile(const QString &program)
{
    if (program.contains(QLatin1Char('/')))
        return QFileInfo(program).absoluteFilePath();
    return QStandardPaths::findExecutable(program);
}

// Not a regular file, found without opening it: a FIFO or a device could block or change.
bool isRegular(const QString &path, bool *exists)
{
    struct stat st;
    *exists = ::stat(QFile::encodeName(path).constData(), &st) == 0;
    return *exists && S_ISREG(st.st_mode);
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

RunResult runProgram(const QString &program, const QStringList &givenArguments, const RunOptions &options)
{
    RunResult result;
    // The media programs read each input as one single file, never a list of others.
    const MediaInputs media = limitMediaInputs(program, givenArguments);
    const QStringList &arguments = media.arguments;
    // Logged as the caller gave it: the reader limits are the same for every run.
    if (options.logCommand)
        logInfo(options.logText.isEmpty() ? commandLineText(program, givenArguments) : options.logText);
    if (!media.refusal.isEmpty()) {
        result.errorString = media.refusal;
        logError(QStringLiteral("Not started: ") + media.refusal);
        return result;
    }

    // Standalone absolute arguments that name regular files, and the files the caller names,
    // are what the run reads. A FIFO, a device or a socket among them would keep the program
    // waiting on it (or reading for ever): the program is not started. Option values are text
    // unless the caller names them, and nothing here is opened.
    QStringList reads;
    auto refuse = [&](const QString &text) {
        result.errorString = text;
        logError(QStringLiteral("Not started: ") + result.errorString);
        return result;
    };
    for (const QString &a : arguments) {
        if (!a.startsWith(QLatin1Char('/')))
            continue;
        bool exists = false;
        if (isRegular(a, &exists))
            reads << a;
        else if (exists && !QFileInfo(a).isDir())
            return refuse(notRegularFileText(a));
    }
    for (const QString &path : options.readFiles) {
        bool exists = false;
        if (isRegular(path, &exists))
            reads << path;
        else if (exists)
            return refuse(notRegularFileText(path));
    }
    MadeOutputs made;
    // An output the program has yet to make is made empty here: the confinement's rules hang
    // on files that exist. Never through a link, never over a file that is not regular.
    for (const QString &path : options.writeFiles) {
        if (path == QLatin1String("/dev/null"))
            continue;
        const QByteArray name = QFile::encodeName(path);
        struct stat st;
        if (::lstat(name.constData(), &st) == 0) {
            if (!S_ISREG(st.st_mode))
                return refuse(notRegularFileText(path));
            continue;
        }
        // One that cannot be made is not granted: the program fails to write it, as it would.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        if (::fstat(fd, &st) == 0)
            made.files.push_back({name, st.st_dev, st.st_ino});
        ::close(fd);
    }

    Registration reg;
    if (reg.killRequested.load() || stopRequested()) {
        result.cancelled = true;
        result.errorString = QStringLiteral("the program is shutting down");
        return result;
    }
    // Its own folder for settings, caches and temporaries, whether confined or not.
    // Written down as a temporary, so what a crash leaves goes at the next start.
    const TempFolder folder(QDir::tempPath());
    if (!folder.ok())
        return refuse(QStringLiteral("cannot make a private folder for the program: ") + folder.errorString());
    // Of the user's environment only the locale; the homes point into the run folder.
    QProcessEnvironment env = helperEnvironment(folder.path());
    // The user's fonts stay in sight, though the helper's home is elsewhere.
    if (!addUserFonts(env, folder.path()))
        logWarning(QStringLiteral("Cannot show the user's fonts to a helper program in ") + folder.path());
    for (const QString &entry : options.environment) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq > 0)
            env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    // A document that names its own files reads its folder (or less, see documentReach).
    QStringList readFolders;
    for (const QString &path : std::as_const(reads))
        if (isLinkingDocument(path))
            readFolders << documentReach(path);
    QStringList writes;
    for (const QString &path : options.writeFiles) {
        bool exists = false;
        if (path != QLatin1String("/dev/null") && isRegular(path, &exists))
            writes << path;
    }
    const QString self = programFile(program);

    QProcess proc;
    proc.setProcessChannelMode(options.mergeStderr ? QProcess::MergedChannels : QProcess::SeparateChannels);
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.setProcessEnvironment(env);

    // The child says through this pipe why it could not confine itself; it ends then. In a
    // world, the sandbox tool says through the second one that the helper started.
    int report[2] = {-1, -1};
    const std::shared_ptr<void> closeReport(nullptr, [&report](void *) {
        for (int &fd : report)
            if (fd >= 0)
                ::close(fd);
    });
    // A program that is not there fails to start as it would anywhere.
    const bool world = !confinementOff.load() && worldsAvailable() && QFileInfo(self).isExecutable();
    std::unique_ptr<ll::Ruleset> rules;
    NetPlan net;
    if (world) {
        if (!writeIdentity(folder.path()))
            return refuse(QStringLiteral("cannot write the program's identity into ") + folder.path());
        if (::pipe2(report, O_CLOEXEC) != 0)
            return refuse(QStringLiteral("cannot confine the program: ") + QString::fromLocal8Bit(std::strerror(errno)));
        WorldRequest request;
        request.program = self;
        request.readFiles = reads;
        request.readFolders = readFolders;
        request.writeFiles = writes;
        request.writeFolders = options.writeFolders;
        request.runFolder = folder.path();
        request.workingDirectory = options.workingDirectory;
        request.reportFd = report[1];
        const WorldCommand command = worldCommand(request, arguments);
        proc.setProgram(command.program);
        proc.setArguments(command.arguments);
        // The sandbox tool starts where the helper will.
        proc.setWorkingDirectory(options.workingDirectory.isEmpty() ? folder.path() : options.workingDirectory);
        sayWhatIsNotRestricted(true, true, NetPlan::UserAndNet);
    } else {
        proc.setProgram(program);
        proc.setArguments(arguments);
        if (!options.workingDirectory.isEmpty())
            proc.setWorkingDirectory(options.workingDirectory);
        // The rules are made here; the child only applies them, as nothing may allocate there.
        if (landlockAvailable()) {
            rules = std::make_unique<ll::Ruleset>(ll::abiVersion());
            const quint64 all = rules->handled();
            bool ok = rules->fd() >= 0;
            auto allow = [&rules](const QString &path, quint64 access) {
                return rules->allow(QFile::encodeName(path).constData(), access);
            };
            for (const char *system : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/opt",
                                       "/var/cache/fontconfig"})
                ok = ok && rules->allow(system, ll::ReadExec);
            // Of /etc and /sys only what the helpers read, as in a world; who is who, too.
            for (const QString &part : systemFilesHelpersRead())
                ok = ok && allow(part, ll::ReadExec);
            for (const char *system : {"/etc/passwd", "/etc/group", "/proc", "/dev/zero", "/dev/random", "/dev/urandom"})
                ok = ok && rules->allow(system, ll::Read);
            ok = ok && rules->allow("/dev/null", ll::WriteOne);
            if (!self.isEmpty())
                ok = ok && allow(self, ll::ReadFile | ll::Execute);
            // The program's own helpers folder: links to the system's programs, and our wrappers
            // with what they read (the image converter's policy).
            const QString helpers = QDir(programDir()).filePath(QStringLiteral("plugins"));
            if (self.startsWith(helpers + QLatin1Char('/')))
                ok = ok && allow(helpers, ll::ReadExec);
            for (const QString &path : std::as_const(reads))
                ok = ok && allow(path, ll::ReadFile);
            for (const QString &path : std::as_const(readFolders))
                ok = ok && allow(path, ll::Read);
            // The user's fonts, and the user's cache of them so that no helper scans them again.
            QStringList fonts = userFontFolders();
            if (!fonts.isEmpty())
                fonts << userFontCache();
            for (const QString &path : std::as_const(fonts))
                if (!path.isEmpty())
                    ok = ok && allow(path, ll::Read);
            for (const QString &path : options.writeFiles)
                ok = ok && allow(path, ll::WriteOne);
            for (const QString &path : options.writeFolders)
                ok = ok && allow(path, all);
            ok = ok && allow(folder.path(), all);
            if (!ok)
                return refuse(QStringLiteral("cannot confine the program: ") +
                              QString::fromLocal8Bit(std::strerror(rules->error() ? rules->error() : EINVAL)));
        }
        net = netPlan();
        sayWhatIsNotRestricted(false, bool(rules), net.kind);
        if ((rules || net.kind != NetPlan::None) && ::pipe2(report, O_CLOEXEC) != 0)
            return refuse(QStringLiteral("cannot confine the program: ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
    const int rulesFd = rules ? rules->fd() : -1;

    // The program runs in the guard's process group (or leads one of its own when no guard
    // could start), so ending the run ends every helper it started too, and a terminal's
    // signals meant for us do not reach it. The parent-death signal covers the moment before
    // the program has joined the guard's group; this thread waits for the program, so the
    // signal cannot come early.
    GroupGuard guard;
    const pid_t parent = ::getpid();
    proc.setChildProcessModifier([g = guard.pid(), parent, rulesFd, net, world, reportFd = report[1]] {
        if (g <= 0 || ::setpgid(0, g) != 0)
            ::setpgid(0, 0);
        // Found possible in the parent, every part of the confinement must hold: never run
        // with less.
        auto fail = [reportFd](int step, int err) {
            const int what[2] = {step, err};
            [[maybe_unused]] const ssize_t n = ::write(reportFd, what, sizeof what);
            ::_exit(127);
        };
        if (world) {
            // The launcher in the world writes to it.
            if (::fcntl(reportFd, F_SETFD, 0) != 0)
                fail(ConfineWorld, errno);
        } else if (const int err = enterNetNamespace(net)) {
            // First: a new user namespace clears the parent-death signal.
            fail(ConfineNetwork, err);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        if (rulesFd >= 0)
            if (const int err = ll::restrictSelf(rulesFd))
                fail(ConfineLandlock, err);
    });
    proc.start(QIODevice::ReadOnly);
    if (report[1] >= 0) {
        ::close(report[1]);
        report[1] = -1;
    }
    rules.reset();
    if (!proc.waitForStarted(-1)) {
        result.errorString = proc.errorString();
        logError(runFailureText(program, result, {}));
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
    bool notRun = false;
    bool signalled = false;
    if (report[0] >= 0) {
        // Everything that held the pipe has ended with the run: this read never waits.
        ::fcntl(report[0], F_SETFL, O_NONBLOCK);
        QByteArray said;
        char buffer[64];
        for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0 && said.size() < 64;)
            said.append(buffer, n);
        int what[2] = {0, 0};
        const qsizetype record = sizeof what;
        if (world && said.size() < record && !killed) {
            // The launcher never ran: the sandbox tool could not make the world, and says why.
            QStringList why;
            for (const QString &line : result.lines + result.errorOutput.split(QLatin1Char('\n')))
                if (line.startsWith(QLatin1String("bwrap: ")))
                    why << line.mid(7);
            result.errorString = QStringLiteral("cannot make the program's world: ") +
                                 (why.isEmpty() ? QStringLiteral("the sandbox tool failed") : why.join(QStringLiteral("; ")));
            notRun = true;
        } else if (said.size() >= (world ? 2 : 1) * record) {
            std::memcpy(what, said.constData() + (world ? record : 0), sizeof what);
        }
        if (what[0] == Signalled) {
            // In a world the program is the launcher's child, which says how it ended.
            signalled = true;
        } else if (what[0] != 0) {
            result.errorString = QStringLiteral("cannot confine the program: ") +
                                 (what[0] == ConfineNetwork ? QStringLiteral("no network of its own: ")
                                  : what[0] == ConfineStart ? QStringLiteral("cannot start it: ")
                                  : what[0] == ConfineArguments ? QStringLiteral("the launcher was misused: ")
                                                                : QString()) +
                                 QString::fromLocal8Bit(std::strerror(what[1]));
            notRun = true;
        }
        if (notRun) {
            result.started = false;
            logError(QStringLiteral("Not run: ") + result.errorString);
        }
    }
    result.crashed = proc.exitStatus() == QProcess::CrashExit || signalled;
    result.exitCode = result.crashed ? -1 : proc.exitCode();
    if (result.crashed && result.errorString.isEmpty())
        result.errorString = proc.errorString();
    // A failed helper's own last words say why; callers log only what they make of it.
    if (!notRun && !(result.started && !result.crashed && options.goodExitCodes.contains(result.exitCode))) {
        const QStringList errorLines = options.mergeStderr
            ? result.lines
            : QString(result.errorOutput).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(QRegularExpression(QStringLiteral("[\r\n]")));
        const QString failure = runFailureText(program, result, errorLines);
        if (!failure.isEmpty())
            logError(failure);
    }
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

bool programsConfined()
{
    return !confinementOff.load() && (worldsAvailable() || landlockAvailable());
}

void setConfinementForTests(bool available)
{
    confinementOff = !available;
}

void setNamespacesForTests(bool available)
{
    namespaceOff = !available;
    setWorldsForTests(available);
}
