#pragma once
// Running a piece of a test as an unprivileged user. The tests run as root in CI, where
// permission bits bind no one: a check that a file cannot be read or a folder cannot be
// written runs as "nobody" in a forked child instead, and here directly when the tests do not
// run as root.
//
// A check whose operation starts threads runs it in the tests' runner program instead
// (asrunner_main.cpp, runOperationAsRunner): a forked copy of the multithreaded test program
// has none of its other threads, and the thread sanitizer cannot follow threads started there.
//
// The unprivileged child may be unable to reach anything under the checkout or the build folder
// (a clone in root's home, mode 0700): the helper programs it starts come from a copy of the
// program folder's "plugins" tree in a temporary folder it may enter, and whatever else the
// check reads the test hands over in such a folder.

#include "modules/core/log.h"
#include "modules/core/paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstring>
#include <dirent.h>
#include <functional>
#include <grp.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

namespace asrunner {

// The user a check runs as: "nobody" when the tests run as root, else the test's own user.
inline uid_t runnerUid() { return ::geteuid() == 0 ? uid_t(65534) : ::geteuid(); }
inline gid_t runnerGid() { return ::geteuid() == 0 ? gid_t(65534) : ::getegid(); }

// Hands a tree to the runner user (links themselves, never their targets).
inline void chownTree(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return;
    if (::lchown(path.constData(), runnerUid(), runnerGid()) != 0)
        return;
    if (!S_ISDIR(st.st_mode))
        return;
    if (DIR *d = ::opendir(path.constData())) {
        while (dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                chownTree(path + '/' + e->d_name);
        ::closedir(d);
    }
}
inline void chownTree(const QString &path) { chownTree(QFile::encodeName(path)); }

inline bool openToAll(const QString &folder) { return ::chmod(QFile::encodeName(folder).constData(), 0755) == 0; }

// Lays `from` out again at `to` for the runner user: folders open to all, links to where the
// originals finally lead (a relative link would lead back into an unreachable folder), copies
// of plain files with their mode. False when something could not be laid out.
inline bool layOutForRunner(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to) || !openToAll(to))
        return false;
    const QFileInfoList entries =
        QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &e : entries) {
        const QString target = to + QLatin1Char('/') + e.fileName();
        if (e.isSymLink()) {
            const QString end = e.canonicalFilePath();
            if (end.isEmpty() || !QFile::link(end, target))
                return false;
        } else if (e.isDir()) {
            if (!layOutForRunner(e.filePath(), target))
                return false;
        } else if (!QFile::copy(e.filePath(), target)
                   || !QFile::setPermissions(target, e.permissions() | QFileDevice::ReadOther
                                                         | (e.isExecutable() ? QFileDevice::ExeOther : QFileDevice::Permissions()))) {
            return false;
        }
    }
    return true;
}

// A program folder holding what programDir() holds in "plugins", in a temporary folder the
// runner user may enter: under /tmp, not the test's own temporary folder, which may be private
// or checked to stay empty; made once per program folder and kept until the test program ends.
// A test that cannot have it ends here, rather than skip the check or run it without helpers.
inline QString programsForRunner()
{
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<QTemporaryDir>> made;
    const QString from = programDir();
    std::lock_guard<std::mutex> lock(mutex);
    auto &dir = made[from];
    if (!dir) {
        auto fresh = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/runner-programs-XXXXXX"));
        if (!fresh->isValid() || !openToAll(fresh->path())
            || (QFileInfo::exists(from + QStringLiteral("/plugins"))
                && !layOutForRunner(from + QStringLiteral("/plugins"), fresh->filePath(QStringLiteral("plugins")))))
            qFatal("cannot lay out the helper programs for an unprivileged user in %s", qPrintable(fresh->path()));
        dir = std::move(fresh);
    }
    return dir->path();
}

// Runs `op` as the runner user: in a forked child that drops root, or here when the tests do not
// run as root. The child hands its answer back through a pipe, so the answer is a plain value;
// the child shares nothing else with the test (it ends without running any destructor), and
// the test checks files and log lines itself once it has the answer. False (with the reason)
// when the user could not be changed. A child that dies or throws ends the test program, as
// the same failure would in the test's own process. `op` starts no thread: the child is a copy
// of one thread of a multithreaded program (runOperationAsRunner is for operations that do).
template <typename Result>
bool runAsRunner(const std::function<Result()> &op, Result *out, QString *why)
{
    static_assert(std::is_trivially_copyable_v<Result>, "the answer crosses a pipe");
    if (::geteuid() != 0) {
        *out = op();
        return true;
    }
    // The child starts the helper programs from the reachable copy. It is named before the
    // fork, so that the child takes no lock the test's other threads may have held; the test's
    // own program folder is named again right after.
    const QString programs = programsForRunner();
    const QString ownPrograms = programDir();
    int fds[2];
    if (::pipe(fds) != 0) {
        *why = QStringLiteral("no pipe");
        return false;
    }
    setProgramDir(programs);
    const pid_t pid = ::fork();
    if (pid != 0)
        setProgramDir(ownPrograms);
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        *why = QStringLiteral("no fork");
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        char status = 1;
        Result r{};
        if (::setgroups(0, nullptr) == 0 && ::setgid(runnerGid()) == 0 && ::setuid(runnerUid()) == 0) {
            status = 0;
            r = op();
        }
        (void)!::write(fds[1], &status, 1);
        (void)!::write(fds[1], &r, sizeof r);
        ::_exit(0);
    }
    ::close(fds[1]);
    char status = 1;
    Result r{};
    const bool got = ::read(fds[0], &status, 1) == 1 && ::read(fds[0], &r, sizeof r) == sizeof r;
    ::close(fds[0]);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    if (!got)
        qFatal("the check run as an unprivileged user died (wait status %d)", ws);
    if (status != 0) {
        *why = QStringLiteral("cannot run as an unprivileged user here");
        return false;
    }
    *out = r;
    return true;
}

#ifdef QUILLO_ASRUNNER_PROGRAM   // where the build put it: known to the test programs

// The runner program in the folder `programsForRunner` made, where the runner user may start
// it: copied there once per folder (it carries the processing code itself; the libraries it
// loads are the system's). Ends the test program when it cannot be had.
inline QString runnerProgramIn(const QString &folder)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const QString program = folder + QStringLiteral("/asrunner");
    if (!QFileInfo::exists(program)
        && (!QFile::copy(QStringLiteral(QUILLO_ASRUNNER_PROGRAM), program)
            || !QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                   | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                   | QFileDevice::ReadOther | QFileDevice::ExeOther)))
        qFatal("cannot copy the runner program to %s", qPrintable(folder));
    return program;
}

// Runs one operation of the runner program (asrunner_main.cpp lists them) as the runner user,
// in a process of its own, with the helper programs of the program folder and this process's
// log; `*succeeded` is its answer. For an operation that starts threads, which runAsRunner's
// forked child must not. False (with the reason) when the user could not be changed; a program
// that dies or gives no answer ends the test program, as with runAsRunner.
inline bool runOperationAsRunner(const QStringList &operation, bool *succeeded, QString *why)
{
    const bool root = ::geteuid() == 0;
    const QString programs = root ? programsForRunner() : programDir();
    const QString program = root ? runnerProgramIn(programs) : QStringLiteral(QUILLO_ASRUNNER_PROGRAM);
    const QString log = logFilePath();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.setProgram(program);
    p.setArguments(QStringList{programs, log.isEmpty() ? QString() : QFileInfo(log).absolutePath()} + operation);
    p.start();
    // Generous: a book's metadata program alone takes seconds to start on a loaded machine.
    if (!p.waitForFinished(240000))
        qFatal("the runner program did not end: %s", qPrintable(p.errorString()));
    const int code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (code == 3) {
        *why = QStringLiteral("cannot run as an unprivileged user here");
        return false;
    }
    if (code != 0 && code != 1)
        qFatal("the runner program failed on %s (%s, exit code %d)", qPrintable(operation.join(QLatin1Char(' '))),
               p.exitStatus() == QProcess::NormalExit ? "ended" : "crashed", p.exitCode());
    *succeeded = code == 0;
    return true;
}

#endif

} // namespace asrunner
