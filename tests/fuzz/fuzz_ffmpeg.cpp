// The transcoder's error output as the program reads it (lenient decoding): each line for the
// input's duration and the progress positions, and the whole description for an audio
// file's tags, duration, bit rate, cover and chapters.

#include "modules/audio/audios.h"
#include "modules/media/transcoder.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int last = 0;
    ProgressTracker tracker([&last](int pct) {
        if (pct <= last)
            abort();   // percentages only ever grow
        last = pct;
    });
    double duration = -1;
    const fuzz::ProgramOutput out = fuzz::readOutput(fuzz::bytes(data, size), false, [&](const QString &raw) {
        readTranscoderLine(dropUndecodable(raw), duration, tracker, false);
    });
    (void)durationHms(out.output());
    const AudioFacts facts = audioFactsFromText(out.output() + QLatin1Char('\n'), QStringLiteral("/music/song.mp3"));
    (void)facts.entries();
    return 0;
}
