// The loader behind the stand-ins that lazy-stubs.py writes.
#include "lazy-load.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

void quillo_lazy_resolve(QuilloLazyLibrary *library, unsigned long index) noexcept
{
    // Each library has its own flag: a slow first open of one never holds up another.
    std::call_once(library->opened, [library] {
        library->handle = dlopen(library->soname, RTLD_NOW | RTLD_GLOBAL);
        if (!library->handle) {
            // The same end as a program whose library is missing at start.
            std::fprintf(stderr, "cannot load %s: %s\n", library->soname, dlerror());
            std::abort();
        }
    });
    // Only the function called is looked up (a library has thousands); two threads that call
    // it first at once both store the same address.
    const char *name = library->names + library->offsets[index];
    void *function = dlsym(library->handle, name);
    if (!function) {
        std::fprintf(stderr, "%s has no %s\n", library->soname, name);
        std::abort();
    }
    __atomic_store_n(&library->slots[index], function, __ATOMIC_RELEASE);
}
