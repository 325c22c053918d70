// The PDF renderer's progress lines ("<page> <last> <file>", strict decoding) read into the
// name of the image just written, which is then moved out of the staging folder by that name
// alone: it never holds a folder.

#include "modules/pdf/pdfs.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)fuzz::readOutput(fuzz::bytes(data, size), true, [](const QString &line) {
        const QString name = pdftoppmPageFile(line);
        if (name.isNull())
            return;
        if (name.contains(QLatin1Char('/')))
            abort();
    });
    return 0;
}
