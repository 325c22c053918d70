// The PDF transformer's output while it merges (standard output, lenient decoding): the
// percentage of each "write progress" line.

#include "modules/pdf/pdfs.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)fuzz::readOutput(fuzz::bytes(data, size), false, [](const QString &line) {
        const int p = qpdfWriteProgress(line);
        if (p < -1 || p > 100)
            abort();
    });
    return 0;
}
