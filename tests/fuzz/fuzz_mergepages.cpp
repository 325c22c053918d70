// The merge page's per-file page choices: the typed text as the page option dialog checks it,
// the option records made of it, and the page range qpdf receives for an exclusion. The
// first byte is the document's page count (1-256), the rest the typed text.

#include "modules/core/pageRanges.h"
#include "modules/pdf/pdfs.h"
#include "fuzzsupport.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int pageCount = 1 + data[0];
    const QString typed = QString::fromUtf8(fuzz::bytes(data + 1, size - 1));

    (void)isValidPageRange(typed);
    for (const PDFOption tp : {PDFOption::SPECIFIC, PDFOption::EXCLUDE}) {
        const PageOption o = getOptionData(tp, typed);
        if (!o.value.startsWith(QLatin1String("1-z,x")))
            continue;
        try {
            const QString kept = keptPageRange(excludedPagesText(o.value), pageCount);
            if (!kept.isEmpty() && !isValidPageRange(kept))
                abort();   // qpdf would be given a range of another syntax
        } catch (const std::invalid_argument &) {
        }
    }
    try {
        (void)getRangeList(typed, pageCount);
    } catch (const ValueError &) {
    }
    return 0;
}
