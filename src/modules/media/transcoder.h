#pragma once
// Running the media transcoder (ffmpeg) and prober (ffprobe), and reading what they print.
//
// Usage:
//
//   // A transcoder job with progress (0..100 and beyond, never going backwards):
//   TranscodeOptions o;
//   o.totalSeconds = 0;                            // 0: taken from the input's "Duration:" line
//   o.progress = [&](int pct) { ... };              // called on this thread, strictly growing
//   TranscodeResult r = runTranscoder({"-y", "-i", in, out}, o);
//   if (r.ok()) publish(out);                        // exit code 0, no write error, `out` not empty
//
//   // The prober's JSON, keys in the prober's own order:
//   ProbeResult p = runProber({"-v", "error", "-show_format", "-show_streams",
//                              "-print_format", "json", in});
//   if (p.ok) p.json["format"]["duration"] ...
//   // or the common form: probeMedia(in)  (format, streams, chapters)
//
//   // Covers: keep the picture where the target container holds one.
//   QStringList maps = coverMapArgs(hasAttachedPicture(p.json), ".m4a");
//
// Lines are decoded leniently (bytes that are not UTF-8 are dropped) and split at CR, LF and
// CRLF by the one runner, which reads them as they come, so the transcoder never blocks on
// a full pipe. Every path handed over must be absolute.

#include "modules/core/output.h"
#include "modules/helpers/runner.h"
#include "modules/images/imageIO.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

// ---- reading the transcoder's text ----------------------------------------------------------

// Position of a progress line: a line holding "size=" and, after it, "time=HH:MM:SS[.xx]".
// Seconds with their fraction, or -1 when the line is no progress line (also "time=N/A").
double progressSeconds(const QString &line);
// Whole seconds of the same position (the fraction dropped), or -1 (also when they would not
// fit in 64 bits).
qint64 progressWholeSeconds(const QString &line);

// "Duration: HH:MM:SS.xx" anywhere in the text: seconds with the fraction, or -1 when the text
// holds no such duration (also "Duration: N/A").
double durationSeconds(const QString &text);
// The same as "hh:mm:ss", the fraction dropped; empty when there is none.
QString durationHms(const QString &text);

// Drops the replacement characters that lenient decoding leaves for bytes that are not UTF-8.
QString dropUndecodable(QString text);

// Whole-second percentage of `position` in `total`, truncated toward zero (57 of 100 -> 56)
// and held within int's range, or -1 when total is not above 0.
int percentOf(double position, double total);

// Turns positions into percentages that only ever grow, over one job or over several jobs
// run one after another (a split into pieces: each piece's positions count from its offset).
// Thread-safe; the callback is called on the thread that reports the position, one call at
// a time, so the values arrive in growing order.
class ProgressTracker
{
public:
    using Fn = std::function<void(int)>;
    explicit ProgressTracker(Fn fn = {}, double totalSeconds = 0);

    void setTotal(double totalSeconds);
    double total() const;
    // Positions reported from now on are counted from this many seconds; with a span of 0 or
    // more, a position past it counts as the span (one piece of a longer whole runs over).
    void setOffset(double seconds, double span = -1);
    // A position in the current job; calls the callback when the percentage grew.
    // Answers the percentage sent, or -1 when none was.
    int report(double seconds);
    // A percentage directly (e.g. 100 at the end); sent only when it is above the last.
    int reportPercent(int percent);
    int last() const;

private:
    mutable std::recursive_mutex mutex_;
    Fn fn_;
    double total_ = 0;
    double offset_ = 0;
    double span_ = -1;
    int last_ = 0;
};

// ---- running the programs --------------------------------------------------------------------

struct TranscodeOptions {
    // Length in seconds the progress is measured against. 0: the first "Duration:" line of the
    // transcoder's own description sets it; below 0: no percentage is ever sent.
    double totalSeconds = 0;
    // Strictly growing whole percentages (may exceed 100 when the input is longer than said).
    std::function<void(int)> progress;
    // Or a shared tracker (several jobs counted as one); takes precedence over `progress`.
    ProgressTracker *tracker = nullptr;
    // Every line as it comes (after decoding), before the progress is taken from it.
    std::function<void(const QString &line)> onLine;
    std::function<bool()> cancelled;
    int timeoutMs = -1;
    bool logCommand = true;
    QString logText;                 // logged instead of the command line when not empty
    // Exit codes besides 0 that are the answer asked for (a description read with no output
    // exits with 1): such a run is not logged as a failed helper.
    QList<int> goodExitCodes;
    // The file the run writes, judged after it: missing or empty, the run failed. Empty: the
    // last argument that is no option, no option's value and no pipe ("-", "pipe:1"); a run
    // without one (a null output) is judged by its exit code and error lines alone. It is the
    // one file the run may write, made empty before it starts: the arguments need "-y".
    QString output;
    // Files read beyond the absolute paths among the arguments (a list's entries).
    QStringList readFiles;
};

struct TranscodeResult {
    RunResult run;                   // exit code, lines (the transcoder's error stream)
    double duration = -1;            // the first "Duration:" of the description, seconds
    int lastPercent = 0;
    QString output;                  // the file the run was judged by, or ""
    QString writeError;              // why the output is not whole although the exit code is 0
    // The one reason in writeError is that the output holds nothing (see transcoderEncoded).
    bool nothingEncoded = false;
    // The exit code alone is not enough: the transcoder can end with 0 after a failed write, or
    // with nothing encoded.
    bool ok() const { return run.ok() && writeError.isEmpty(); }
};

// One line of the transcoder's output (decoded, undecodable characters dropped): the first
// "Duration:" sets `duration` (and the tracker's total when none was given), and every
// progress line reports its position to the tracker.
void readTranscoderLine(const QString &line, double &duration, ProgressTracker &tracker, bool totalGiven);

// Runs FFMPEG() with `args` (the program path is added), error and standard output merged,
// and judges what it wrote (see TranscodeResult::ok).
TranscodeResult runTranscoder(const QStringList &args, const TranscodeOptions &options = {});

// The output file named by transcoder arguments: the last argument, passing over value-less
// flags after it ("-hide_banner"), unless it is an option, an option's value or a pipe; "".
QString transcoderOutput(const QStringList &args);

// The transcoder can end with exit code 0 although writing failed (a full disk while it writes
// the trailer or closes the file): its own error lines tell, those that begin with its words
// and name one of the outputs in `args` (the run's arguments). Words in a file name, in tag
// text or in a line naming no output of the run are no error.
bool transcoderWriteFailed(const QStringList &lines, const QStringList &args);

// The transcoder ends with exit code 0 when its inputs gave it no frame at all (their streams
// lie in other files it does not open, or hold no data it can read), having written only a
// container without content. Its closing statistics tell: `nothing` when it says the output is
// empty; `little` when every kind of stream came to less than half a kilobyte (it prints 0 then,
// and a codec's headers, which it counts apart, keep it from saying the output is empty), so the
// output's packets must be counted to know; `some` otherwise, and when it printed no statistics
// ("-loglevel error"). Only lines from the statistics on count, so a tag's text never does.
enum class EncodedAmount { some, little, nothing };
EncodedAmount transcoderEncoded(const QStringList &lines);

struct ProbeResult {
    bool ok = false;                 // exit code 0 and the output parsed as one JSON object
    RunResult run;
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    QString error;                   // why it failed (parse error, start error, exit code)
};

// The prober's standard output as JSON, keys in its order (undecodable characters dropped
// first). Throws nlohmann::json::exception when it is no JSON text, std::invalid_argument when
// it nests deeper than any report does.
nlohmann::ordered_json parseProbeOutput(const QString &output);

// Runs FFPROBE() with `args`; standard output is the JSON text, the error stream kept apart
// in run.errorOutput. Add "-print_format json" (or "-of json") yourself.
ProbeResult runProber(const QStringList &args, bool logCommand = true);
// ffprobe -v error -show_format -show_streams -show_chapters -print_format json <path>
ProbeResult probeMedia(const QString &path, bool logCommand = true);

// Reads a JSON value as text the way the prober writes it: strings as they are, numbers
// in their shortest form; "" for null or a missing value.
QString probeText(const nlohmann::ordered_json &value);
// json[key] as text, or `fallback` when the object lacks it.
QString probeText(const nlohmann::ordered_json &object, const char *key, const QString &fallback);

// ---- covers (attached pictures) ------------------------------------------------------------

// Stream indexes of the attached pictures (disposition attached_pic) in a probe's "streams".
QList<int> attachedPictureStreams(const nlohmann::ordered_json &probe);
bool hasAttachedPicture(const nlohmann::ordered_json &probe);
// Whether a container of this extension (".mp3", case ignored) stores a cover picture as an
// attached picture: mp3, m4a, m4b, mp4, flac. Others (wav, aac, ogg, ...) do not.
bool containerHoldsCover(const QString &ext);
// Output mapping for a transcoder job whose input `inputIndex` has audio and maybe a cover:
// with a cover kept, its first audio stream plus its first picture as an attached picture
// copied unchanged (and ID3v2.3 for mp3); otherwise "-vn", so no picture turns into video.
QStringList coverMapArgs(bool inputHasCover, const QString &outExt, int inputIndex = 0);

// The transcoder's input for a cover picture the program checked to be `format` (JPEG, PNG or
// WebP, see imgCoverFormat): its reader named ("-f png_pipe -i <path>"), so the transcoder never
// guesses one for itself and never takes the file for a drawing or a playlist. Throws
// std::invalid_argument for any other format.
QStringList coverInputArgs(const QString &path, ImgFormat format);
// "image/jpeg", "image/png" or "image/webp"; throws std::invalid_argument for other formats.
QString coverMimeType(ImgFormat format);

// Writes the first picture stream of `mediaPath` to `coverPath` unchanged (stream copy),
// through a temporary file beside it that replaces `coverPath` only when complete.
// False (and `coverPath` untouched) when there is no picture or it cannot be written;
// `error` then says why.
bool extractCover(const QString &mediaPath, const QString &coverPath, QString *error = nullptr);

// The temporary name for a transcoder output: hidden, beside `finalPath`, ending with the
// same extension so that the transcoder picks the same format. Its owner crosses it off.
TempPath transcoderTempPath(const QString &finalPath);
