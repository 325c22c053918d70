// The metadata tool's output as the program reads it: a file's "Description : value" lines
// (its error output kept apart, lenient decoding) and the list of writable tag names
// (strict decoding; a list that is not UTF-8 counts as empty).

#include "modules/media/metadata.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray out = fuzz::bytes(data, size);
    const fuzz::ProgramOutput fields = fuzz::readOutput(out, false);
    const OrderedMap<QString> map = parseMetaLines(fields.output());
    for (const auto &[key, value] : map)
        if (key.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\n')))
            abort();   // one field per line

    const fuzz::ProgramOutput tags = fuzz::readOutput(out, true);
    (void)parseWritableTags(tags.decodeError ? QString() : tags.output());
    return 0;
}
