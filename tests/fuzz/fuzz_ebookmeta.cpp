// The e-book metadata tool's listing (standard output, lenient decoding) read into the
// book's fields.

#include "modules/books/books.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::ProgramOutput out = fuzz::readOutput(fuzz::bytes(data, size), false);
    const BookFields fields = parseBookMeta(out.lines);
    if (fields.size() != bookMetaLabels().size())
        abort();   // one entry per field, whatever was printed
    return 0;
}
