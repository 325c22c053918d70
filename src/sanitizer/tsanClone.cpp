// Linked into every target of a thread-sanitizer build (see CMakeLists.txt), nowhere else.
//
// QProcess starts a program with a vfork-style clone (CLONE_VM | CLONE_VFORK): the child
// runs in this process's memory, on the parent thread's thread-local storage, until it
// executes the program, and the parent thread waits meanwhile. The sanitizer's own clone
// hook treats every child as a new process and rebuilds its bookkeeping for it; with shared
// memory that rebuild lands in the parent. Afterwards the sanitizer forgets that earlier
// accesses were ordered by locks and joins, and reports races that cannot happen (a value
// freed after the thread that read it was joined).
//
// This definition comes before the sanitizer's in symbol lookup. Vfork-style clones go
// straight to the C library: as far as the sanitizer can tell, the child's few calls are
// made by the waiting parent thread. Every other clone goes on to the sanitizer's hook.
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/types.h>

namespace {

using CloneFn = int (*)(int (*)(void *), void *, int, void *, ...);

CloneFn libcClone()
{
    static const CloneFn fn = [] {
        void *libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        return libc ? reinterpret_cast<CloneFn>(dlsym(libc, "clone")) : nullptr;
    }();
    return fn;
}

CloneFn nextClone()
{
    static const CloneFn fn = reinterpret_cast<CloneFn>(dlsym(RTLD_NEXT, "clone"));
    return fn;
}

}  // namespace

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list ap;
    va_start(ap, arg);
    pid_t *parentTid = va_arg(ap, pid_t *);
    void *tls = va_arg(ap, void *);
    pid_t *childTid = va_arg(ap, pid_t *);
    va_end(ap);
    const bool sharesMemory = (flags & CLONE_VM) && (flags & CLONE_VFORK);
    CloneFn target = sharesMemory && libcClone() ? libcClone() : nextClone();
    return target(fn, stack, flags, arg, parentTid, tls, childTid);
}
