// The prober's JSON report (standard output, lenient decoding) as the program reads it: parsed
// with its keys in order, then every reader of a report: covers, the video record (tags,
// duration) and the audio page's text values.

#include "modules/media/transcoder.h"
#include "modules/video/videos.h"
#include "fuzzsupport.h"

#include <functional>

namespace {

// Every value of the report as text, as the pages show tag values.
void textsOf(const nlohmann::ordered_json &j, int depth = 0)
{
    (void)probeText(j);
    if (depth > 64 || !j.is_structured())
        return;
    for (const auto &item : j.items()) {
        (void)probeText(j, item.key().c_str(), QString());
        textsOf(item.value(), depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::ProgramOutput out = fuzz::readOutput(fuzz::bytes(data, size), false);
    try {
        const nlohmann::ordered_json report = parseProbeOutput(out.output());
        (void)attachedPictureStreams(report);
        (void)reportDuration(report);
        textsOf(report);
    } catch (const std::exception &) {
    }
    VideoRecord record;
    try {
        readVideoReport(out.output(), record);
    } catch (const std::exception &) {
    }
    (void)durationText(0);
    return 0;
}
