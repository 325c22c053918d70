// The e-book converter's output (both streams merged, lenient decoding): the percentage of
// each progress line.

#include "modules/books/books.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)fuzz::readOutput(fuzz::bytes(data, size), false, [](const QString &line) {
        if (line.isEmpty())
            return;
        const int p = bookProgressOf(line);
        if (p < -1 || p > 999)
            abort();
    });
    return 0;
}
