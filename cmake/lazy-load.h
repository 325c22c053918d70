// A library whose functions the program reaches through the stand-ins of lazy-stubs.py.
#pragma once

#include <mutex>

struct QuilloLazyLibrary {
    const char *soname;
    void **slots;            // one per function: its stand-in's jump target
    const unsigned *offsets; // of each function's name in names
    const char *names;
    std::once_flag opened{};
    void *handle = nullptr;
};

// Called by a stand-in on the first call of function `index`: opens the library if it is not
// open yet and points the function's slot at the real function.
extern "C" void quillo_lazy_resolve(QuilloLazyLibrary *library, unsigned long index) noexcept;
