// The loader behind the stand-ins that lazy-stubs.py writes: opens the library on the first
// call of any of its functions and points every stand-in at the real function.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
extern void *quillo_lazy_slots[];
extern const unsigned long quillo_lazy_count;
extern const char quillo_lazy_soname[];
extern const char quillo_lazy_names[];
void quillo_lazy_resolve() noexcept;
}

void quillo_lazy_resolve() noexcept
{
    static std::once_flag once;
    std::call_once(once, [] {
        void *library = dlopen(quillo_lazy_soname, RTLD_NOW | RTLD_GLOBAL);
        if (!library) {
            // The same end as a program whose library is missing at start.
            std::fprintf(stderr, "cannot load %s: %s\n", quillo_lazy_soname, dlerror());
            std::abort();
        }
        const char *name = quillo_lazy_names;
        for (unsigned long i = 0; i < quillo_lazy_count; ++i, name += std::strlen(name) + 1) {
            void *function = dlsym(library, name);
            if (!function) {
                std::fprintf(stderr, "%s has no %s\n", quillo_lazy_soname, name);
                std::abort();
            }
            __atomic_store_n(&quillo_lazy_slots[i], function, __ATOMIC_RELEASE);
        }
    });
}
