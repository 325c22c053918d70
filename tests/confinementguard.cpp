// Started by tst_runner: takes away something the runner's confinement needs after the runner
// has found it available, then starts a program through the runner, which must refuse it.
//
//   confinementguard layers FILE      stacks Landlock's last allowed layer itself first
//   confinementguard namespace FILE   without worlds: may make no network namespace any more
//   confinementguard world FILE       may make no namespace any more (a system call filter)
//
// The program would write FILE. Prints the run's error; exits 0 when the run was refused,
// 1 when the program was started, 2 when this set-up failed.

#include "modules/helpers/runner.h"
#include "modules/helpers/world.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <cerrno>
#include <unistd.h>

namespace {

constexpr int MaxLayers = 16;                  // the kernel refuses a 17th with E2BIG
constexpr std::uint64_t MakeBlock = 1ULL << 11;   // a right nothing here needs
bool stackLayers()
{
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    for (int i = 0; i < MaxLayers; ++i) {
        const std::uint64_t handled = MakeBlock;
        const int fd = int(::syscall(SYS_landlock_create_ruleset, &handled, sizeof handled, 0));
        if (fd < 0)
            return false;
        const long rc = ::syscall(SYS_landlock_restrict_self, fd, 0);
        ::close(fd);
        if (rc != 0)
            return false;
    }
    return true;
}

// Every later clone or unshare that asks for a namespace fails with EPERM (clone3, whose flags a
// filter cannot see, as if the kernel had none), for this process and all it starts.
bool refuseNamespaces()
{
    constexpr std::uint32_t NamespaceFlags = CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC |
                                             CLONE_NEWUTS | CLONE_NEWCGROUP;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, NamespaceFlags, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

RunResult writeFile(const QString &file)
{
    RunOptions opt;
    opt.logCommand = false;
    opt.timeoutMs = 20000;
    opt.writeFolders << QFileInfo(file).absolutePath();
    return runProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo ran > \"$0\""), file}, opt);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QByteArray mode = argv[1];
    const QString file = QString::fromLocal8Bit(argv[2]);
    bool ready = false;
    if (mode == "layers") {
        ready = stackLayers();
    } else if (mode == "namespace") {
        // A first run lets the runner find out what it can do here.
        setWorldsForTests(false);
        ready = writeFile(file + QStringLiteral(".first")).ok() && refuseNamespaces();
    } else if (mode == "world") {
        ready = worldsAvailable() && writeFile(file + QStringLiteral(".first")).ok() && refuseNamespaces();
    }
    if (!ready) {
        std::puts("cannot set up");
        return 2;
    }
    const RunResult r = writeFile(file);
    std::printf("%s\n", qPrintable(r.errorString));
    return r.started ? 1 : 0;
}
