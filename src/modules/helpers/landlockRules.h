#pragma once
// Landlock rulesets, shared by the runner (where a helper cannot have a world of its own) and
// by the launcher that confines a helper inside its world. Plain system calls, no Qt, so the
// launcher stays a small program of its own.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace landlock {

// Rights newer than this system's header knows.
constexpr std::uint64_t Truncate = 1ULL << 14;      // ABI 3
constexpr std::uint64_t IoctlDev = 1ULL << 15;      // ABI 5
// Reaching a UNIX socket that has a path (connect, send): newer kernels only. Whether the
// running kernel knows it is asked of the kernel itself, not read from the ABI's number.
constexpr std::uint64_t ResolveUnix = 1ULL << 16;
constexpr std::uint64_t BindTcp = 1ULL << 0;        // ABI 4, network rights
constexpr std::uint64_t ConnectTcp = 1ULL << 1;
constexpr std::uint64_t ScopeAbstractUnix = 1ULL << 0;   // ABI 6, what the domain is kept from
constexpr std::uint64_t ScopeSignal = 1ULL << 1;
constexpr int NetAbi = 4;
constexpr int ScopeAbi = 6;

constexpr std::uint64_t ReadFile = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr std::uint64_t ReadDir = LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t Execute = LANDLOCK_ACCESS_FS_EXECUTE;
constexpr std::uint64_t WriteFile = LANDLOCK_ACCESS_FS_WRITE_FILE;
constexpr std::uint64_t Read = ReadFile | ReadDir;
constexpr std::uint64_t ReadExec = ReadFile | ReadDir | Execute;
constexpr std::uint64_t WriteOne = ReadFile | WriteFile | Truncate;
// What a rule on a file (not a folder) may hold.
constexpr std::uint64_t FileRights = Execute | WriteFile | ReadFile | Truncate | IoctlDev;

// The ruleset's attributes as grown since this system's header: older kernels take the
// leading part their ABI knows.
struct RulesetAttr {
    std::uint64_t handledFs = 0;
    std::uint64_t handledNet = 0;
    std::uint64_t scoped = 0;
};
constexpr std::size_t attrSize(int abi)
{
    return abi >= ScopeAbi ? 3 * sizeof(std::uint64_t) : abi >= NetAbi ? 2 * sizeof(std::uint64_t) : sizeof(std::uint64_t);
}

inline int abiVersion()
{
    static const int abi = [] {
        const long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
        return v < 0 ? 0 : int(v);
    }();
    return abi;
}

// Whether the kernel takes a ruleset that handles the named-socket right.
inline bool knowsResolveUnix()
{
    static const bool known = [] {
        if (abiVersion() < 1)
            return false;
        RulesetAttr attr;
        attr.handledFs = ResolveUnix;
        const long fd = ::syscall(SYS_landlock_create_ruleset, &attr, sizeof(std::uint64_t), 0);
        if (fd < 0)
            return false;
        ::close(int(fd));
        return true;
    }();
    return known;
}

// Every right the running kernel knows: what is not granted is denied.
inline std::uint64_t handledRights(int abi)
{
    std::uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;   // ABI 1
    if (abi >= 2)
        rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        rights |= Truncate;
    if (abi >= 5)
        rights |= IoctlDev;
    if (knowsResolveUnix())
        rights |= ResolveUnix;
    return rights;
}

// A ruleset being filled; only its descriptor is needed to apply it.
class Ruleset {
public:
    explicit Ruleset(int abi) : handled_(handledRights(abi))
    {
        // No TCP port to bind or connect to, and no signal or abstract socket beyond the run.
        RulesetAttr attr;
        attr.handledFs = handled_;
        if (abi >= NetAbi)
            attr.handledNet = BindTcp | ConnectTcp;
        if (abi >= ScopeAbi)
            attr.scoped = ScopeAbstractUnix | ScopeSignal;
        fd_ = int(::syscall(SYS_landlock_create_ruleset, &attr, attrSize(abi), 0));
        if (fd_ < 0)
            error_ = errno;
    }
    ~Ruleset()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Ruleset(const Ruleset &) = delete;
    Ruleset &operator=(const Ruleset &) = delete;

    int fd() const { return fd_; }
    int error() const { return error_; }
    std::uint64_t handled() const { return handled_; }

    // Grants `access` beneath `path` (on a file, the file alone). A path that is not there
    // grants nothing and is no error: the system folders differ between systems. The named
    // socket right is never granted: no helper needs another program's socket.
    bool allow(const char *path, std::uint64_t access)
    {
        if (fd_ < 0)
            return false;
        const int pfd = ::open(path, O_PATH | O_CLOEXEC);
        if (pfd < 0)
            return errno == ENOENT || errno == ENOTDIR;
        struct stat st;
        if (::fstat(pfd, &st) == 0 && !S_ISDIR(st.st_mode))
            access &= FileRights;
        landlock_path_beneath_attr rule{};
        rule.allowed_access = access & handled_ & ~ResolveUnix;
        rule.parent_fd = pfd;
        const long rc = rule.allowed_access ? ::syscall(SYS_landlock_add_rule, fd_, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) : 0;
        const int err = errno;
        ::close(pfd);
        if (rc != 0) {
            error_ = err;
            return false;
        }
        return true;
    }

private:
    int fd_ = -1;
    int error_ = 0;
    std::uint64_t handled_ = 0;
};

// Applies the ruleset `fd` to the calling thread and what it runs. Only system calls, so a
// forked child may call it. 0, or the errno.
inline int restrictSelf(int fd)
{
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::syscall(SYS_landlock_restrict_self, fd, 0) != 0)
        return errno;
    return 0;
}

} // namespace landlock
