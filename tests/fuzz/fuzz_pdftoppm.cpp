// The PDF renderer's output while it renders (strict decoding): the page and last page of each
// progress line ("<page> <last> <file>").

#include "modules/pdf/pdfs.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)fuzz::readOutput(fuzz::bytes(data, size), true, [](const QString &line) {
        int page = -1, last = -1;
        if (pdftoppmProgress(line, &page, &last) && (page < 0 || last < 0))
            abort();   // digits only: no negative page
    });
    return 0;
}
