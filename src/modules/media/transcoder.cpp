/*
 * Runs ffmpeg and ffprobe as child processes and turns their text output into results, progress
 * and argument lists. During a run each output line goes through readTranscoderLine into a
 * ProgressTracker, which may be shared between threads and reports only rising percentages.
 * Afterwards runTranscoder judges the run by its exit code, its lines and the file it wrote, since
 * exit code 0 alone does not prove a usable output. Probing yields a JSON object that the cover
 * functions search for attached pictures; others build the arguments that carry a cover along, and
 * extractCover saves one through a temporary file.
 */
#include "modules/media/transcoder.h"

#include "modules/core/functions.h"
#include "modules/core/jsonRead.h"
#include "modules/core/log.h"
#include "modules/helpers/mediaInputs.h"
#include "modules/core/output.h"
#include "modules/core/temporaries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace {

// Matches a statistics line such as "size= 256kB time=00:01:02.50 bitrate=...". "time=N/A" and
// negative times do not match, so they count as no position.
const QRegularExpression &progressRe()
{
    static const QRegularExpression re(
        QStringLiteral("size=.*time=([0-9]{2,}):([0-9]{2}):([0-9]{2}(?:\\.[0-9]+)?)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Matches the input description, "Duration: 00:03:25.48". An input of unknown length prints "N/A"
// there and gives no match.
const QRegularExpression &durationRe()
{
    static const QRegularExpression re(
        QStringLiteral("Duration: ([0-9]+):([0-9]{2}):([0-9]{2}(?:\\.[0-9]+)?)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Whether the file the run wrote holds a packet by the prober's count; true when there is no
// file to count (a null output, a device). A file the prober cannot read holds none it can use.
bool holdsPackets(const QString &output)
{
    const QFileInfo fi(output);
    if (output.isEmpty() || !fi.isFile())
        return true;
    RunOptions ro;
    ro.mergeStderr = false;
    ro.logCommand = false;
    // Its refusal of an unreadable file is the answer asked for, not a failed helper.
    ro.goodExitCodes = {1};
    // Counting packets makes the prober read through the file, so the answer rests on the data and
    // not on what the header claims.
    const RunResult r = runProgram(FFPROBE(),
                                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
                                    QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_packets"),
                                    QStringLiteral("-print_format"), QStringLiteral("json"), fi.absoluteFilePath()},
                                   ro);
    if (!r.ok())
        return false;
    try {
        const nlohmann::ordered_json json = parseProbeOutput(r.output);
        if (!json.is_object() || !json.contains("streams") || !json["streams"].is_array())
            return false;
        // One stream with a packet is enough. A stream without the count gives an empty text,
        // which converts to 0.
        for (const auto &stream : json["streams"])
            if (probeText(stream, "nb_read_packets", QString()).toLongLong() > 0)
                return true;
    } catch (const std::exception &) {
    }
    return false;
}

// Takes a match of either pattern above, as both capture hours, minutes and seconds in that order:
// 01:02:03.5 gives 3600 + 120 + 3.5 = 3723.5.
double hmsSeconds(const QRegularExpressionMatch &m)
{
    return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
}

} // namespace

double progressSeconds(const QString &line)
{
    const QRegularExpressionMatch m = progressRe().match(line);
    return m.hasMatch() ? hmsSeconds(m) : -1;
}

// Like progressSeconds but rounded down to whole seconds: "time=01:01:01.90" gives 3661. It
// returns -1 when the line holds no position.
qint64 progressWholeSeconds(const QString &line)
{
    const QRegularExpressionMatch m = progressRe().match(line);
    if (!m.hasMatch())
        return -1;
    bool ok = false;
    // The pattern sets no upper limit on the hour digits, so the conversion itself can fail.
    // Minutes and seconds have two digits before the point and add at most 99 * 60 + 99 = 6039.
    const qint64 hours = m.captured(1).toLongLong(&ok);
    qint64 seconds = 0;
    // A position too far out to count in seconds is no position.
    if (!ok || __builtin_mul_overflow(hours, qint64(3600), &seconds)
        || __builtin_add_overflow(seconds, m.captured(2).toLongLong() * 60 + qint64(std::floor(m.captured(3).toDouble())),
                                  &seconds))
        return -1;
    return seconds;
}

double durationSeconds(const QString &text)
{
    const QRegularExpressionMatch m = durationRe().match(text);
    return m.hasMatch() ? hmsSeconds(m) : -1;
}

QString durationHms(const QString &text)
{
    const QRegularExpressionMatch m = durationRe().match(text);
    if (!m.hasMatch())
        return {};
    // Keeps two digits of the seconds, which cuts the fraction off without rounding: "00:03:25.98"
    // gives "00:03:25".
    return m.captured(1) + QLatin1Char(':') + m.captured(2) + QLatin1Char(':') + m.captured(3).left(2);
}

// Removes the replacement characters that lenient decoding puts in place of bad bytes, so a tag in
// another encoding does not disturb the line matching or the JSON parsing.
QString dropUndecodable(QString text)
{
    text.remove(QChar(QChar::ReplacementCharacter));
    return text;
}

int percentOf(double position, double total)
{
    // Written as a negation so that a NaN total is refused together with zero and negative ones.
    if (!(total > 0))
        return -1;
    // In this order and in double precision: 57 of 100 gives 56.
    const double v = position / total * 100;
    if (!std::isfinite(v))
        return -1;
    // Clamped first because converting a double outside int's range is undefined. Nothing caps the
    // result at 100: position 150 of 100 gives 150.
    return int(std::trunc(std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max()))));
}

// ---- ProgressTracker ------------------------------------------------------------------------

ProgressTracker::ProgressTracker(Fn fn, double totalSeconds) : fn_(std::move(fn)), total_(totalSeconds) {}

void ProgressTracker::setTotal(double totalSeconds)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    total_ = totalSeconds;
}

double ProgressTracker::total() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return total_;
}

// Places one part of a longer job on the whole scale. With a total of 120, setOffset(60, 60) makes
// position 30 report (60 + 30) / 120 = 75 percent. A negative span means the part has no upper
// limit.
void ProgressTracker::setOffset(double seconds, double span)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    offset_ = seconds;
    span_ = span;
}

int ProgressTracker::report(double seconds)
{
    int pct;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // A position past the part's span is held at its end, so an overrun does not eat into the
        // share of the next part.
        pct = percentOf(offset_ + (span_ >= 0 ? std::min(seconds, span_) : seconds), total_);
    }
    return pct < 0 ? -1 : reportPercent(pct);
}

// Returns the percentage when it was passed on, or -1 when it is not above the last one, so
// repeats and steps back do not reach the callback.
int ProgressTracker::reportPercent(int percent)
{
    // The callback runs under the lock, so that values from several threads arrive in order.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (percent <= last_)
        return -1;
    // Stored before the callback runs. The mutex is recursive, so a callback may call the tracker
    // on the same thread and already sees the new value in last().
    last_ = percent;
    if (fn_)
        fn_(percent);
    return percent;
}

int ProgressTracker::last() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return last_;
}

// ---- running -------------------------------------------------------------------------------

void readTranscoderLine(const QString &line, double &duration, ProgressTracker &tracker, bool totalGiven)
{
    if (line.isEmpty())
        return;
    // Only the first duration found is kept, so with several inputs the first one described sets
    // the length. The caller must pass a value below 0 for it to be looked for at all.
    if (duration < 0) {
        const double d = durationSeconds(line);
        if (d >= 0) {
            duration = d;
            // Whole seconds, as the description reads them.
            if (!totalGiven && tracker.total() <= 0)
                tracker.setTotal(std::floor(d));
        }
    }
    const qint64 pos = progressWholeSeconds(line);
    if (pos >= 0)
        tracker.report(double(pos));
}

TranscodeResult runTranscoder(const QStringList &args, const TranscodeOptions &options)
{
    TranscodeResult result;
    ProgressTracker own(options.progress, options.totalSeconds);
    // A tracker passed in replaces the local one entirely; the progress callback and total from
    // the options then play no part.
    ProgressTracker *tracker = options.tracker ? options.tracker : &own;
    // Read before the run, because the total may be filled in while lines arrive. A negative total
    // counts as given, so it is not replaced, and percentOf then answers -1 for every position.
    const bool totalGiven = tracker->total() != 0;   // below 0: no progress at all

    RunOptions ro;
    // ffmpeg prints its log and its progress on stderr; without merging, those lines would be
    // missing from the output that is matched here.
    ro.mergeStderr = true;
    ro.strictUtf8 = false;
    ro.cancelled = options.cancelled;
    ro.timeoutMs = options.timeoutMs;
    ro.logCommand = options.logCommand;
    ro.logText = options.logText;
    ro.goodExitCodes = options.goodExitCodes;
    // The file it writes is the one the run is judged by; its inputs are the paths it is given.
    const QString written = options.output.isEmpty() ? transcoderOutput(args) : options.output;
    // Only an absolute path is registered as a file being written; a relative name, a pipe or no
    // output at all registers nothing.
    if (written.startsWith(QLatin1Char('/')))
        ro.writeFiles << written;
    ro.readFiles = options.readFiles;
    // Captures locals by reference, which holds because the run is over before this function
    // returns. The caller's own handler sees each cleaned line before progress is updated.
    ro.onLine = [&](const QString &raw) {
        const QString line = dropUndecodable(raw);
        if (options.onLine)
            options.onLine(line);
        readTranscoderLine(line, result.duration, *tracker, totalGiven);
    };
    result.run = runProgram(FFMPEG(), args, ro);
    result.lastPercent = tracker->last();
    // An input it would only read through a list of other files: failed, whatever the exit code.
    const QString refused = mediaReaderRefusal(result.run.lines, args);
    if (!refused.isEmpty()) {
        logError(refused);
        result.run.errorString = refused;
        // A run that failed by itself already shows as failed; one that ended well needs
        // writeError to carry the refusal.
        if (result.run.ok())
            result.writeError = refused;
        return result;
    }
    if (!result.run.ok())
        return result;
    // Set only once the run itself ended well, so after a failed or refused run the result names
    // no output from here.
    result.output = written;
    // The order picks the most telling reason: a reported write error first, then nothing encoded,
    // and only then a missing or empty file. The extra prober run happens only for "little", where
    // the statistics cannot settle the matter.
    if (transcoderWriteFailed(result.run.lines, args)) {
        result.writeError = QStringLiteral("the transcoder could not write the whole file");
    } else if (const EncodedAmount amount = transcoderEncoded(result.run.lines);
               amount == EncodedAmount::nothing || (amount == EncodedAmount::little && !holdsPackets(result.output))) {
        result.writeError = QStringLiteral("the transcoder encoded nothing: the input gave no frame it could read");
        result.nothingEncoded = true;
    } else if (!result.output.isEmpty()) {
        const QFileInfo fi(result.output);
        // A device (/dev/null) is no file to measure.
        if (!fi.exists())
            result.writeError = QStringLiteral("the transcoder wrote no file");
        else if (fi.isFile() && fi.size() == 0)
            result.writeError = QStringLiteral("the transcoder wrote an empty file");
    }
    return result;
}

// Finds the output name in an argument list, or returns an empty text when the list ends in
// something else. {"-i", "in.mkv", "out.mp4", "-y"} gives "out.mp4".
QString transcoderOutput(const QStringList &args)
{
    // Options that take no value, so that one before a name leaves it a name.
    static const QStringList flags{QStringLiteral("-y"),      QStringLiteral("-n"),         QStringLiteral("-hide_banner"),
                                   QStringLiteral("-nostdin"), QStringLiteral("-stats"),    QStringLiteral("-nostats"),
                                   QStringLiteral("-shortest"), QStringLiteral("-an"),      QStringLiteral("-vn"),
                                   QStringLiteral("-sn"),      QStringLiteral("-dn"),       QStringLiteral("-copyts")};
    // Tells a negative value from an option: in "-ss -5 out.mp4" the "-5" belongs to "-ss", so the
    // name after it is still taken as the output.
    static const QRegularExpression negativeNumber(QStringLiteral("^-[0-9.]"));
    auto isOption = [&](const QString &a) {
        return a.startsWith(QLatin1Char('-')) && !negativeNumber.match(a).hasMatch();
    };
    // Steps back over flags at the end, since a flag may follow the output name.
    qsizetype i = args.size() - 1;
    while (i >= 0 && flags.contains(args[i]))
        --i;
    if (i < 0)
        return {};
    const QString &last = args[i];
    // "-" alone is standard output.
    if (last.isEmpty() || last.startsWith(QLatin1Char('-')) || last.startsWith(QLatin1String("pipe:")))
        return {};
    // A word after an option that takes a value is that value: in {"-i", "a.wav", "-b:a", "192k"}
    // the last word is a bitrate setting and not a file.
    if (i > 0 && isOption(args[i - 1]) && !flags.contains(args[i - 1]))
        return {};
    return last;
}

nlohmann::ordered_json parseProbeOutput(const QString &output)
{
    // Held in a named variable because the parser gets raw pointers into it. Callers here run this
    // inside a try block, as text that is no JSON ends in an exception.
    const QByteArray text = dropUndecodable(output).toUtf8();
    return readJsonText(text.constData(), text.constData() + text.size());
}

bool transcoderWriteFailed(const QStringList &lines, const QStringList &args)
{
    // The names the transcoder may write to: every argument that is neither an option nor an
    // input ("-" is standard output, which it calls "pipe:").
    QStringList outputs;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("-"))
            outputs << QStringLiteral("pipe:");
        else if (!args[i].isEmpty() && !args[i].startsWith(QLatin1Char('-'))
                 && !(i > 0 && args[i - 1] == QLatin1String("-i")))
            outputs << args[i];
    }
    // Its own lines about a write it could not finish, which it can print before exit code 0.
    // They begin the line and name the output, or (newer versions) begin with the output's own
    // label; a file name or tag text holding the same words (a tag name with a line break
    // prints unindented) is none of these.
    static const QLatin1String namingForms[] = {QLatin1String("Error writing trailer of "),
                                                QLatin1String("Error closing file ")};
    // Matches, for example, "[out#0/mp4 @ 0x55d0] Error writing trailer". The label comes from the
    // transcoder itself, so no output name has to be compared.
    static const QRegularExpression labelled(
        QStringLiteral("^\\[out#[0-9]+/[\\w,]+(?: @ 0x[0-9a-fA-F]+)?\\] (?:Error writing trailer|Error closing file)"));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("av_interleaved_write_frame(): ")) || labelled.match(line).hasMatch())
            return true;
        for (const QLatin1String form : namingForms) {
            if (!line.startsWith(form))
                continue;
            const QStringView rest = QStringView(line).mid(form.size());
            // The name must be followed by ": ", as in "Error closing file /tmp/o.mp4: No space
            // left on device". Without that check "/tmp/o.mp4" would also match a line about
            // "/tmp/o.mp4.bak".
            for (const QString &out : outputs)
                if (rest.startsWith(out) && rest.mid(out.size()).startsWith(QLatin1String(": ")))
                    return true;
        }
    }
    return false;
}

// Reads the closing statistics. "nothing" needs the transcoder's own statement, "little" means
// that all four amounts were printed as 0, and "some" is also the answer when no statistics were
// printed, as with a quiet log level.
EncodedAmount transcoderEncoded(const QStringList &lines)
{
    // Newer versions begin these lines with the output's label and count in KiB.
    static const QRegularExpression statistics(
        QStringLiteral("^(?:\\[out#[0-9]+/[\\w,]+(?: @ 0x[0-9a-fA-F]+)?\\] )?video:([0-9]+)Ki?B audio:([0-9]+)Ki?B "
                       "subtitle:([0-9]+)Ki?B other streams:([0-9]+)Ki?B "),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression empty(
        QStringLiteral("^(?:\\[out#[0-9]+/[\\w,]+(?: @ 0x[0-9a-fA-F]+)?\\] )?Output file is empty, nothing was encoded"));
    bool seen = false;
    bool little = false;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = statistics.match(line);
        if (m.hasMatch()) {
            seen = true;
            // Amounts are rounded to whole units, so a very short but valid output can show four
            // zeros; that is why this alone is not called nothing. Once set, the mark stays for
            // the remaining lines.
            little = little || (m.captured(1) == QLatin1String("0") && m.captured(2) == QLatin1String("0")
                                && m.captured(3) == QLatin1String("0") && m.captured(4) == QLatin1String("0"));
        } else if (seen && empty.match(line).hasMatch()) {
            return EncodedAmount::nothing;
        }
    }
    return little ? EncodedAmount::little : EncodedAmount::some;
}

// Sets ok only when the prober started, refused nothing, ended well and printed a JSON object;
// each other way out leaves a reason in error.
ProbeResult runProber(const QStringList &args, bool logCommand)
{
    ProbeResult result;
    RunOptions ro;
    // Keeps messages out of the JSON text; they are read separately from errorOutput for the
    // refusal check and the error message.
    ro.mergeStderr = false;
    ro.strictUtf8 = false;
    ro.logCommand = logCommand;
    result.run = runProgram(FFPROBE(), args, ro);
    if (!result.run.started) {
        result.error = result.run.errorString;
        return result;
    }
    const QString refused = mediaReaderRefusal(result.run.errorOutput.split(QLatin1Char('\n')), args);
    if (!refused.isEmpty()) {
        logError(refused);
        result.run.errorString = refused;
        result.error = refused;
        return result;
    }
    if (!result.run.ok()) {
        result.error = QStringLiteral("ffprobe exit code %1: %2")
                           .arg(result.run.exitCode)
                           .arg(result.run.errorOutput.trimmed());
        return result;
    }
    try {
        result.json = parseProbeOutput(result.run.output);
        if (!result.json.is_object()) {
            // Replaced by an empty object, so code that looks up keys finds nothing instead of
            // meeting an array or a bare value.
            result.json = nlohmann::ordered_json::object();
            result.error = QStringLiteral("the prober's output is not a JSON object");
            return result;
        }
        result.ok = true;
    } catch (const std::exception &e) {
        result.json = nlohmann::ordered_json::object();
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

ProbeResult probeMedia(const QString &path, bool logCommand)
{
    return runProber({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
                      QStringLiteral("-show_streams"), QStringLiteral("-show_chapters"),
                      QStringLiteral("-print_format"), QStringLiteral("json"), path},
                     logCommand);
}

// Gives strings without their quotes and other values as JSON text: "mp3" gives mp3, the number
// 44100 gives 44100, and null gives an empty text.
QString probeText(const nlohmann::ordered_json &value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// The fallback stands in for a missing key or a value that is no object. A key that is present but
// null gives an empty text, not the fallback.
QString probeText(const nlohmann::ordered_json &object, const char *key, const QString &fallback)
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    if (it == object.end())
        return fallback;
    return probeText(*it);
}

// ---- covers --------------------------------------------------------------------------------

namespace {

// A stream's "index", or -1 when it has none that is a number of int's range.
int streamIndex(const nlohmann::ordered_json &stream)
{
    const auto it = stream.find("index");
    if (it == stream.end() || !it->is_number())
        return -1;
    // Read as a double so that the range can be tested before the conversion to int; the negated
    // test refuses NaN as well.
    const double v = it->get<double>();
    if (!(v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()))
        return -1;
    return int(v);
}

} // namespace

// Collects the index of each stream whose disposition has attached_pic equal to 1. Parts of the
// wrong type are skipped, so an incomplete probe gives a shorter or empty list.
QList<int> attachedPictureStreams(const nlohmann::ordered_json &probe)
{
    QList<int> out;
    if (!probe.is_object())
        return out;
    const auto streams = probe.find("streams");
    if (streams == probe.end() || !streams->is_array())
        return out;
    for (const auto &s : *streams) {
        if (!s.is_object())
            continue;
        const auto disp = s.find("disposition");
        if (disp == s.end() || !disp->is_object())
            continue;
        const auto pic = disp->find("attached_pic");
        // A picture stream without a usable index is still listed, as -1. hasAttachedPicture
        // relies on this, since it only asks whether the list is empty; code that uses the indexes
        // must expect the -1.
        if (pic != disp->end() && pic->is_number() && *pic == 1)
            out << streamIndex(s);
    }
    return out;
}

bool hasAttachedPicture(const nlohmann::ordered_json &probe)
{
    return !attachedPictureStreams(probe).isEmpty();
}

bool containerHoldsCover(const QString &ext)
{
    static const QStringList holders{QStringLiteral(".mp3"), QStringLiteral(".m4a"), QStringLiteral(".m4b"),
                                     QStringLiteral(".mp4"), QStringLiteral(".flac")};
    // Accepts the extension with or without its dot and in any case, so "MP3" and ".mp3" both
    // match.
    QString e = ext.toLower();
    if (!e.startsWith(QLatin1Char('.')))
        e.prepend(QLatin1Char('.'));
    return holders.contains(e);
}

// Output arguments that either carry the cover along or drop video. For input 1 the maps are
// "1:a:0" and "1:v:0", so the cover is expected to be that input's first video stream.
QStringList coverMapArgs(bool inputHasCover, const QString &outExt, int inputIndex)
{
    if (!inputHasCover || !containerHoldsCover(outExt))
        return {QStringLiteral("-vn")};
    const QString in = QString::number(inputIndex);
    // Once a "-map" is given, ffmpeg stops choosing streams by itself, so the audio has to be
    // mapped along with the picture. The picture is copied, not encoded again.
    QStringList a{QStringLiteral("-map"), in + QStringLiteral(":a:0"), QStringLiteral("-map"), in + QStringLiteral(":v:0"),
                  QStringLiteral("-c:v"), QStringLiteral("copy"), QStringLiteral("-disposition:v:0"),
                  QStringLiteral("attached_pic")};
    if (outExt.compare(QLatin1String(".mp3"), Qt::CaseInsensitive) == 0
        || outExt.compare(QLatin1String("mp3"), Qt::CaseInsensitive) == 0)
        a << QStringLiteral("-id3v2_version") << QStringLiteral("3");
    return a;
}

// Names the reader from the given format, so the file's extension does not decide how it is read.
// "-f" must stand before "-i" to apply to this input. Formats other than the three listed throw
// std::invalid_argument.
QStringList coverInputArgs(const QString &path, ImgFormat format)
{
    QString reader;
    switch (format) {
    case ImgFormat::JPEG: reader = QStringLiteral("jpeg_pipe"); break;
    case ImgFormat::PNG: reader = QStringLiteral("png_pipe"); break;
    case ImgFormat::WEBP: reader = QStringLiteral("webp_pipe"); break;
    default: throw std::invalid_argument(("no cover reader for " + imgFormatName(format)).toStdString());
    }
    return {QStringLiteral("-f"), reader, QStringLiteral("-i"), path};
}

// Covers the same three formats as coverInputArgs and throws for the rest; a format added to one
// needs adding to the other.
QString coverMimeType(ImgFormat format)
{
    switch (format) {
    case ImgFormat::JPEG: return QStringLiteral("image/jpeg");
    case ImgFormat::PNG: return QStringLiteral("image/png");
    case ImgFormat::WEBP: return QStringLiteral("image/webp");
    default: throw std::invalid_argument(("no cover type for " + imgFormatName(format)).toStdString());
    }
}

// Builds a hidden name in the folder of the final file, so that a later rename stays within one
// file system and can replace the target in one step.
TempPath transcoderTempPath(const QString &finalPath)
{
    const QString path = normPath(finalPath);
    const QString dir = pathParent(path);
    const QString ext = pathSuffix(path);
    QString stem = pathStem(path);
    // Keep the name within 255 bytes: the stem gives way.
    while (stem.toUtf8().size() > 160)
        stem.chop(1);
    // The extension comes last because the transcoder picks the container by it when no "-f" is
    // given; the token keeps two runs for the same target apart.
    const QString name = QLatin1Char('.') + stem + QLatin1Char('.') + temporaryToken() + QStringLiteral(".tmp") + ext;
    // Swept at the next start should this process die before the name is gone.
    return TempPath(dir.isEmpty() ? name
                    : dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name);
}

static TranscodeOptions quietOptions()
{
    TranscodeOptions o;
    o.logCommand = false;
    return o;
}

// Copies the first video stream's first frame to coverPath as it is stored. On failure it returns
// false, puts the reason in error when that is not null, and leaves an existing picture at
// coverPath in place.
bool extractCover(const QString &mediaPath, const QString &coverPath, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (coverPath.isEmpty())
        return fail(QStringLiteral("no cover path given"));
    const TempPath temp = transcoderTempPath(coverPath);
    // With the log level at "error" no statistics are printed, so transcoderEncoded answers
    // "some"; a run that produced no picture is caught by runTranscoder's check for a missing or
    // empty file.
    const TranscodeResult r = runTranscoder(
        {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"), mediaPath,
         QStringLiteral("-an"), QStringLiteral("-map"), QStringLiteral("0:v:0?"), QStringLiteral("-c:v"),
         QStringLiteral("copy"), QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
         QStringLiteral("image2"), QStringLiteral("-update"), QStringLiteral("1"), temp},
        quietOptions());
    if (!r.ok()) {
        // A program that did not start has no exit status to show, so it gets a message of its
        // own.
        if (!r.run.started)
            return fail(QStringLiteral("cannot start the transcoder: ") + r.run.errorString);
        return fail(QStringLiteral("Command '%1' returned non-zero exit status %2: %3")
                        .arg(commandLineText(FFMPEG(), {QStringLiteral("-i"), mediaPath}))
                        .arg(r.run.exitCode)
                        .arg(r.run.output.trimmed()));
    }
    // Replaces the old picture only now that the new one is complete.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(coverPath).constData()) != 0)
        return fail(QStringLiteral("cannot write ") + coverPath);
    return true;
}
