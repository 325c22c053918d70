// The split page's ranges as typed ("1-3, 5, 8-6"), checked against a document of 1-256 pages
// (the first byte) before anything runs.

#include "modules/pdf/pdfs.h"
#include "fuzzsupport.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int pageCount = 1 + data[0];
    const QString typed = QString::fromUtf8(fuzz::bytes(data + 1, size - 1));
    try {
        (void)checkedSplitRanges(typed, pageCount);
    } catch (const std::invalid_argument &) {
    }
    return 0;
}
