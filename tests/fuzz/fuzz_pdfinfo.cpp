// The PDF information tool's standard output (lenient decoding) read into the document
// information.

#include "modules/pdf/pdfs.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::ProgramOutput out = fuzz::readOutput(fuzz::bytes(data, size), false);
    if (out.lines.isEmpty())
        return 0;
    const PdfInfo info = pdfInfoFromLines(out.lines, QStringLiteral("/docs/report.pdf"));
    if (info.size() != 9 || pdfInfoValue(info, QStringLiteral("title")).isEmpty())
        abort();   // nine entries, and a title in every case
    return 0;
}
