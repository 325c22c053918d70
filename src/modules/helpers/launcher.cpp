// The last step into a helper program's world: started inside it, applies Landlock as the
// second line and runs the helper. Built as a small program of its own (plugins/confine), linked
// statically where it can be, as it starts once for every helper.
//
//   confine REPORT-FD [-x PATH | -r PATH | -w PATH | -W PATH]... -- PROGRAM [ARGUMENT]...
//
//   -x  read and run beneath PATH      -r  read beneath PATH
//   -w  read, write and truncate the file PATH
//   -W  everything beneath PATH
//
// It writes two ints (0, 0) to REPORT-FD when it starts, so the runner knows the world was
// made; when a step fails it writes two more (the step, the errno) and exits with 127, and the
// runner says the program was not run. The helper gets only its standard streams.

#include "modules/helpers/landlockRules.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace {

// As the runner numbers them.
enum Step { Rules = 2, Arguments = 3, Start = 4, Signalled = 6 };

[[noreturn]] void fail(int report, int step, int err)
{
    const int what[2] = {step, err};
    if (report >= 0)
        [[maybe_unused]] const ssize_t n = ::write(report, what, sizeof what);
    ::_exit(127);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        fail(-1, Arguments, EINVAL);
    char *end = nullptr;
    const long report = std::strtol(argv[1], &end, 10);
    if (!end || *end || report < 3)
        fail(-1, Arguments, EINVAL);
    const int fd = int(report);
    const int here[2] = {0, 0};
    if (::write(fd, here, sizeof here) != sizeof here)
        ::_exit(127);

    int i = 2;
    const int abi = landlock::abiVersion();
    // Without Landlock the world alone holds the helper.
    std::optional<landlock::Ruleset> holder;
    if (abi >= 1)
        holder.emplace(abi);
    landlock::Ruleset *rules = holder ? &*holder : nullptr;
    if (rules && rules->fd() < 0)
        fail(fd, Rules, rules->error());
    for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        if (i + 1 >= argc || argv[i][0] != '-' || argv[i][1] == 0 || argv[i][2] != 0)
            fail(fd, Arguments, EINVAL);
        std::uint64_t access = 0;
        switch (argv[i][1]) {
        case 'x': access = landlock::ReadExec; break;
        case 'r': access = landlock::Read; break;
        case 'w': access = landlock::WriteOne; break;
        case 'W': access = rules ? rules->handled() : 0; break;
        default: fail(fd, Arguments, EINVAL);
        }
        if (rules && !rules->allow(argv[i + 1], access))
            fail(fd, Rules, rules->error());
    }
    if (i + 1 >= argc)
        fail(fd, Arguments, EINVAL);
    if (rules) {
        if (const int err = landlock::restrictSelf(rules->fd()))
            fail(fd, Rules, err);
    }
    // The helper runs as a child, so that its end by a signal can be told from an exit code.
    const pid_t child = ::fork();
    if (child < 0)
        fail(fd, Start, errno);
    if (child == 0) {
        // Nothing of the way in stays open for the helper: the report pipe closes at its start.
        ::syscall(SYS_close_range, 3U, unsigned(fd - 1), 0U);
        ::syscall(SYS_close_range, unsigned(fd + 1), ~0U, 0U);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::execv(argv[i + 1], argv + i + 1);
        fail(fd, Start, errno);
    }
    ::syscall(SYS_close_range, 3U, unsigned(fd - 1), 0U);
    ::syscall(SYS_close_range, unsigned(fd + 1), ~0U, 0U);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            fail(fd, Start, errno);
    if (WIFSIGNALED(status)) {
        const int what[2] = {Signalled, WTERMSIG(status)};
        [[maybe_unused]] const ssize_t n = ::write(fd, what, sizeof what);
        return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
