#pragma once
// Running a piece of a test as an unprivileged user. The tests run as root in CI, where
// permission bits bind no one: a check that a file cannot be read or a folder cannot be
// written runs as "nobody" in a forked child instead, and here directly when the tests do not
// run as root.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cstring>
#include <dirent.h>
#include <functional>
#include <grp.h>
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

// Runs `op` as the runner user: in a forked child that drops root, or here when the tests do not
// run as root. The child hands its answer back through a pipe, so the answer is a plain value;
// the child shares nothing else with the test (it ends without running any destructor), and
// the test checks files and log lines itself once it has the answer. False (with the reason)
// when the user could not be changed. A child that dies or throws ends the test program, as
// the same failure would in the test's own process.
template <typename Result>
bool runAsRunner(const std::function<Result()> &op, Result *out, QString *why)
{
    static_assert(std::is_trivially_copyable_v<Result>, "the answer crosses a pipe");
    if (::geteuid() != 0) {
        *out = op();
        return true;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        *why = QStringLiteral("no pipe");
        return false;
    }
    const pid_t pid = ::fork();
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

} // namespace asrunner
