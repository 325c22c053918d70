/*
 * Reads the facts of audio files from the transcoder's text or from ffprobe's JSON, converts,
 * compresses, merges and retags them, and plans how to split them. Conversion and compression each
 * fill a Job and share runJob, which can try again without the cover. These two, merging and
 * tagging write to a temporary path and put the result in place only after a good run, and they
 * log a failure and return false. Splitting is planned here but not carried out: planAudioSplit
 * returns either pieces or the reason for refusing.
 */
#include "modules/audio/audios.h"

#include "modules/core/editInPlace.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/output.h"
#include "modules/images/imageIO.h"
#include "modules/media/transcoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lookbehind keeps the label out of the match and the fraction is left off: "Duration:
// 00:03:25.48" matches as "00:03:25".
const QString DURATION_PATTERN = QStringLiteral("(?<=Duration: )([0-9]+:){2}[0-9]{2}");
// Groups 3 and 5 are the start and end in seconds with six decimals, group 6 the title. The title
// has to be the first line under Metadata, and the pattern needs the line break after it.
const QString CHAPTER_PATTERN = QStringLiteral(
    "(Chapter *#[0-9]+:[0-9]+: *)(start *)([0-9]+\\.[0-9]{6})(, *end *)([0-9]+\\.[0-9]{6})\\r*\\n +Metadata:\\r*\\n"
    " +title +: +?(.*)?\\n");

QString absolute(const QString &path)
{
    // An absolute path starts with a slash here, so a file named "-y.mp3" is not taken for an
    // option by the transcoder.
    return QFileInfo(path).absoluteFilePath();
}

// Runs one job into a temporary file beside `outPath` and publishes it there. When the
// job fails with the cover kept, it runs once more without the cover, so a picture that the
// target refuses never costs the row.
struct Job {
    QString name;                      // "Convert audio" ...
    QString label;                     // "Convert audio progress: " ...
    QStringList head;                  // arguments before the mapping
    QStringList tail;                  // arguments after the mapping, before the output
    // About the input. It decides whether the first attempt maps a picture and whether a second
    // attempt makes sense.
    bool hasCover = false;
    // With its dot, as in ".mp3"; it decides whether the target can hold a picture.
    QString outExt;
};

bool runJob(const Job &job, const QString &outPath, const AudioProgress &func)
{
    // Shared by both attempts, so what it learned about the length in the first is still there in
    // the second.
    ProgressTracker tracker(func);
    auto attempt = [&](bool keepCover) {
        // Each attempt asks for its own temporary path, and outPath is left alone until
        // publishFile.
        const TempPath temp = transcoderTempPath(outPath);
        TranscodeOptions o;
        o.tracker = &tracker;
        o.onLine = [&](const QString &line) {
            // A line that carries a time while the total is still unknown cannot be turned into a
            // percentage, so that is logged instead.
            if (tracker.total() <= 0 && progressWholeSeconds(line) >= 0)
                logError(job.label + QStringLiteral("no duration known yet, so no percentage"));
        };
        // Order matters to the transcoder: options apply to the next file named, so the mapping
        // and the tail stand after the inputs, and the output comes last.
        const QStringList args =
            job.head + coverMapArgs(keepCover && job.hasCover, job.outExt) + job.tail + QStringList{temp};
        const TranscodeResult r = runTranscoder(args, o);
        if (!r.run.started) {
            logError(job.label + QStringLiteral("cannot start the transcoder: ") + r.run.errorString);
            return false;
        }
        if (r.nothingEncoded)
            logError(job.name + QStringLiteral(": ") + outPath + QStringLiteral(": ") + r.writeError);
        // publishFile runs only after a good result, so a failed run does not replace a file
        // already at outPath.
        return r.ok() && publishFile(temp, outPath);
    };
    if (attempt(true))
        return true;
    // Leaving the cover out can help only if there was one and the target takes pictures;
    // otherwise the second run would fail like the first.
    if (!job.hasCover || !containerHoldsCover(job.outExt))
        return false;
    logInfo(QStringLiteral("Writing without the cover picture: ") + outPath);
    return attempt(false);
}

bool inputHasCover(const QString &inPath, CoverHint hint)
{
    // A caller that already knows the answer saves a run of the probe.
    if (hint != CoverHint::Unknown)
        return hint == CoverHint::With;
    const ProbeResult p = probeMedia(inPath, false);
    // A probe that fails counts as no cover, and the conversion goes on without one.
    return p.ok && hasAttachedPicture(p.json);
}

// Whole part of a seconds text ("185.500000" -> 185); -1 when it is no number.
double secondsOf(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : -1;
}

// A text of seconds without needless zeros: 185.5 -> "185.5", 60 -> "60".
QString secondsText(double v)
{
    QString s = QString::number(v, 'f', 6);
    // Testing for the point protects whole numbers: "60.000000" shrinks to "60." and then "60",
    // where the loop stops before the last zero.
    while (s.contains(QLatin1Char('.')) && (s.endsWith(QLatin1Char('0')) || s.endsWith(QLatin1Char('.'))))
        s.chop(1);
    return s;
}

bool tagStored(const nlohmann::ordered_json &probe, const QString &key)
{
    // Looks for the name and not the value, and ignores case because a container may store "title"
    // as "TITLE".
    auto holds = [&](const nlohmann::ordered_json &obj) {
        if (!obj.is_object() || !obj.contains("tags") || !obj["tags"].is_object())
            return false;
        for (const auto &[k, v] : obj["tags"].items())
            if (QString::fromStdString(k).compare(key, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    // Tags of the whole file are tried first, then those of the audio streams.
    if (probe.contains("format") && holds(probe["format"]))
        return true;
    // Ogg keeps its comments on the stream.
    if (probe.contains("streams") && probe["streams"].is_array())
        for (const auto &s : probe["streams"])
            if (s.value("codec_type", std::string()) == "audio" && holds(s))
                return true;
    return false;
}

} // namespace

// ---- facts --------------------------------------------------------------------------------

QList<QPair<QString, QString>> AudioFacts::textEntries() const
{
    return {{QStringLiteral("title"), title},         {QStringLiteral("author"), author},
            {QStringLiteral("description"), description}, {QStringLiteral("album"), album},
            {QStringLiteral("date"), date},           {QStringLiteral("copyright"), copyright},
            {QStringLiteral("genre"), genre},         {QStringLiteral("duration"), duration},
            {QStringLiteral("bitrate"), bitrate}};
}

QList<QPair<QString, QVariant>> AudioFacts::entries() const
{
    QVariantList chapterList;
    for (const MediaChapter &c : chapters)
        chapterList << QVariant(QStringList{c.start, c.end, c.title});
    QList<QPair<QString, QVariant>> out;
    for (const auto &e : textEntries()) {
        // The chapters go in just before the bitrate, so textEntries must keep an entry of that
        // name or they would be missing from the list.
        if (e.first == QLatin1String("bitrate"))
            out.append({QStringLiteral("chapters"), chapterList});
        out.append({e.first, e.second});
    }
    return out;
}

AudioFacts getAudioMeta(const QString &inPath, const QString &cover)
{
    QString content;
    // An empty path stands for "no cover wanted" through the rest of the function.
    const TempPath temp = cover.isEmpty() ? TempPath() : transcoderTempPath(cover);
    try {
        // One run serves both purposes: the description is printed while the cover, if wanted, is
        // copied out. Audio is left out with -an, as nothing here needs it encoded.
        QStringList args{QStringLiteral("-y"), QStringLiteral("-i"), absolute(inPath), QStringLiteral("-hide_banner"),
                         QStringLiteral("-an")};
        if (temp.isEmpty())
            args << QStringLiteral("-vcodec") << QStringLiteral("copy") << QString();
        else
            args << QStringLiteral("-map") << QStringLiteral("0:v:0?") << QStringLiteral("-vcodec") << QStringLiteral("copy")
                 << QStringLiteral("-frames:v") << QStringLiteral("1") << QStringLiteral("-f") << QStringLiteral("image2")
                 << QStringLiteral("-update") << QStringLiteral("1") << temp;
        TranscodeOptions o;
        // Without a cover to take, only the description is read: the transcoder then ends with
        // 1 for want of an output, as asked.
        if (temp.isEmpty())
            o.goodExitCodes = {1};
        const TranscodeResult r = runTranscoder(args, o);
        // Only a failed start is an error here. After a bad exit the output is still parsed, since
        // the description may have been printed before the failure.
        if (!r.run.started)
            throw std::runtime_error(r.run.errorString.toStdString());
        // The added line break lets patterns that end in one, such as the chapter pattern, match
        // on the last line too.
        content = r.run.output + QLatin1Char('\n');
        // A rename within the same folder replaces an older cover in one step, and a bad run
        // leaves that cover alone.
        if (!temp.isEmpty() && r.ok())
            std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(cover).constData());
    } catch (const std::exception &e) {
        logError(QStringLiteral("Get audio meta data: ") + QString::fromUtf8(e.what()));
        // With no text the facts still carry a title, taken from the file's name.
        content.clear();
    }
    return audioFactsFromText(content, inPath);
}

AudioFacts audioFactsFromText(const QString &content, const QString &inPath)
{
    AudioFacts f;
    // Trimmed before the test, so a title of spaces also gives way to the stem of the file name.
    f.title = searchMediaMeta(QStringLiteral("(title *: *)(.*)"), content).trimmed();
    if (f.title.isEmpty())
        f.title = pathStem(pathName(inPath));
    // The first label wins and the second is asked only when it gave nothing: artist before
    // author, and below, description before comment.
    f.author = searchMediaMeta(QStringLiteral("(artist *: *)(.*)"), content);
    if (f.author.isEmpty())
        f.author = searchMediaMeta(QStringLiteral("(author *: *)(.*)"), content);
    f.description = searchMediaMeta(QStringLiteral("(description *: *)(.*)"), content);
    if (f.description.isEmpty())
        f.description = searchMediaMeta(QStringLiteral("(comment *: *)(.*)"), content);
    f.album = searchMediaMeta(QStringLiteral("(album *: *)(.*)"), content);
    f.date = searchMediaMeta(QStringLiteral("(date *: *)(.*)"), content);
    f.copyright = searchMediaMeta(QStringLiteral("(copyright *: *)(.*)"), content);
    f.genre = searchMediaMeta(QStringLiteral("(genre *: *)(.*)"), content);
    const QString d = searchMediaMeta(DURATION_PATTERN, content);
    // "Duration: N/A" does not match, so duration and seconds then keep their defaults.
    if (!d.isEmpty()) {
        f.duration = d;
        f.seconds = durationSeconds(content);
    }
    // A chapter equal to one already kept is skipped, so a text that lists it twice gives one
    // entry.
    for (const MediaChapter &c : searchMediaChapters(CHAPTER_PATTERN, content))
        if (!f.chapters.contains(c))
            f.chapters.append(c);
    // As in the other patterns with two groups, the second holds the value: "192" in "bitrate: 192
    // kb/s".
    f.bitrate = searchMediaMeta(QStringLiteral("(?<=bitrate:)( )([0-9]+) kb"), content);
    // Only the input's own streams: the description lists them before any output.
    static const QRegularExpression picture(QStringLiteral("^ *Stream #0:[0-9]+.*: Video: .*\\(attached pic\\)"),
                                            QRegularExpression::MultilineOption);
    // Needed because input and output streams are both numbered from #0, so the pattern alone
    // could take a picture of the output for one of the input. Without an output the whole text is
    // searched.
    const int outputAt = content.indexOf(QLatin1String("Output #0"));
    f.hasCover = picture.match(outputAt >= 0 ? content.left(outputAt) : content).hasMatch();
    return f;
}

nlohmann::ordered_json getAudioMeta2(const QString &inPath, const QString &cover)
{
    logInfo(QStringLiteral("Use ffprobe to get audio meta"));
    try {
        const ProbeResult p = probeMedia(absolute(inPath), false);
        if (!p.run.started)
            throw std::runtime_error(p.run.errorString.toStdString());
        // A probe that ran but ended badly gives an empty object without a log line, and no cover
        // is taken.
        if (!p.run.ok())
            return nlohmann::ordered_json::object();
        // Comes before the test of p.ok, so the cover is still fetched when the probe ended well
        // but its answer could not be used.
        getAudioCover(inPath, cover);
        if (!p.ok)
            throw std::runtime_error(p.error.toStdString());
        return p.json;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Use ffprobe to get audio meta: ") + QString::fromUtf8(e.what()));
    }
    return nlohmann::ordered_json::object();
}

void getAudioCover(const QString &filePath, const QString &cover)
{
    if (cover.isEmpty()) {
        logError(QStringLiteral("Get audio cover:  [Errno 2] No such file or directory: ''"));
        return;
    }
    QString why;
    if (extractCover(absolute(filePath), absolute(cover), &why))
        return;
    // The two cases are told apart by the first word of the message, so the wording used by
    // extractCover matters here.
    if (why.startsWith(QLatin1String("cannot")))
        logError(QStringLiteral("Get audio cover:  ") + why);
    else
        logError(QStringLiteral("There is no cover in audio: ") + why);
}

// ---- conversion, compression, merging --------------------------------------------------------

QStringList audioTargets()
{
    // Each of these suffixes has its encoder in audioTargetCodec; a new one has to be added in
    // both places.
    return {QStringLiteral(".mp3"), QStringLiteral(".wav"), QStringLiteral(".aac"),
            QStringLiteral(".flac"), QStringLiteral(".ogg"), QStringLiteral(".m4a")};
}

QString audioTargetCodec(const QString &ext)
{
    // Upper-case suffixes count as well: ".MP3" gives the same encoder as ".mp3".
    const QString e = ext.toLower();
    if (e == QLatin1String(".mp3")) return QStringLiteral("libmp3lame");
    if (e == QLatin1String(".wav")) return QStringLiteral("pcm_s16le");
    if (e == QLatin1String(".aac") || e == QLatin1String(".m4a")) return QStringLiteral("aac");
    if (e == QLatin1String(".flac")) return QStringLiteral("flac");
    if (e == QLatin1String(".ogg")) return QStringLiteral("libvorbis");
    // An empty result means that the suffix is not a known target.
    return {};
}

bool convertAudio(const QString &inPath, const QString &outPath, const AudioProgress &func, CoverHint cover)
{
    try {
        const QString in = absolute(inPath);
        Job job;
        job.name = QStringLiteral("Convert audio");
        job.label = QStringLiteral("Convert audio progress: ");
        // This job names no audio encoder or quality of its own, unlike compressAudio.
        job.head = {QStringLiteral("-y"), QStringLiteral("-i"), in};
        job.outExt = pathSuffix(pathName(outPath));
        job.hasCover = inputHasCover(in, cover);
        return runJob(job, absolute(outPath), func);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Convert audio: ") + QString::fromUtf8(e.what()));
    }
    return false;
}

bool compressAudio(const QString &inPath, const QString &outPath, const AudioProgress &func, const QString &quality,
                   CoverHint cover)
{
    try {
        const QString in = absolute(inPath);
        // Only a level the encoder knows goes into the argument list.
        static const QStringList levels{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
        // " 3 " becomes "3", while "10", "high" or an empty text falls back to "5". For this
        // encoder 0 is the best quality and 9 the smallest file.
        const QString q = levels.contains(quality.trimmed()) ? quality.trimmed() : QStringLiteral("5");
        Job job;
        job.name = QStringLiteral("Compress audio");
        job.label = QStringLiteral("Compress audio progress: ");
        // The encoder options stand after the input, so they apply to the output.
        job.head = {QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-i"), in,
                    QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-q:a"), q};
        // Fixed whatever outPath is called, since the encoder above makes MP3.
        job.outExt = QStringLiteral(".mp3");
        job.hasCover = inputHasCover(in, cover);
        return runJob(job, absolute(outPath), func);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Compress audio: ") + QString::fromUtf8(e.what()));
    }
    return false;
}

// Joins the audio of the inputs in list order with the concat filter, so the result is encoded
// anew. allDuration is the length of all inputs together in seconds and serves just the progress
// display.
bool mergeAudio(const QStringList &inPaths, const QString &outPath, const AudioProgress &func, qint64 allDuration)
{
    try {
        logInfo(QStringLiteral("Start merge audio files"));
        if (inPaths.isEmpty())
            return false;
        const QString out = absolute(outPath);
        const TempPath temp = transcoderTempPath(out);
        QStringList args{QStringLiteral("-y")};
        QString filter;
        for (int i = 0; i < inPaths.size(); ++i) {
            args << QStringLiteral("-i") << absolute(inPaths[i]);
            // The number is the input's place among the -i arguments, so both must be added in the
            // same turn of the loop.
            filter += QLatin1Char('[') + QString::number(i) + QStringLiteral(":a]");
        }
        // Two inputs give "[0:a][1:a]concat=n=2:v=0:a=1": two segments, no video and one audio
        // stream.
        filter += QStringLiteral("concat=n=%1:v=0:a=1").arg(inPaths.size());
        // No picture of an input becomes a video stream of the result.
        args << QStringLiteral("-filter_complex") << filter << QStringLiteral("-vn") << temp << QStringLiteral("-hide_banner");
        TranscodeOptions o;
        // Each input prints a Duration of its own, which would be too short as the total for the
        // merged file.
        o.totalSeconds = allDuration > 0 ? double(allDuration) : -1;   // -1: never from a Duration line
        o.progress = func;
        o.logText = QStringLiteral("Merge audio command: ") + (QStringList{FFMPEG()} + args).join(QLatin1Char(' '));
        const TranscodeResult r = runTranscoder(args, o);
        if (!r.run.started) {
            logError(QStringLiteral("Merge audio: cannot start the transcoder: ") + r.run.errorString);
            return false;
        }
        const bool ok = r.ok() && publishFile(temp, out);
        // Existence is asked only after a successful publish, so an older file at that path is not
        // reported as the result.
        logInfo(QStringLiteral("Merge audio return code: ") + QString::number(r.run.exitCode)
                + QStringLiteral(", out file exist: ") + pyBool(ok && QFileInfo::exists(out)));
        return ok;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Merge audio: ") + QString::fromUtf8(e.what()));
    }
    return false;
}

// ---- tags ---------------------------------------------------------------------------------

bool setAudioMeta(const QString &inFile, const AudioTagEdits &editMeta, const QString &cover)
{
    // Turns true in one place, after the edited file has replaced the source.
    bool result = false;
    try {
        // The picture is checked by its bytes before anything runs, and its format is named to
        // the transcoder: a drawing or a text sent as "cover.png" is refused here.
        const ImgFormat coverFormat = cover.isEmpty() ? ImgFormat::Unknown : imgCoverFormat(absolute(cover));
        // A link is followed and stays; the file it names is the one rewritten.
        EditInPlace edit(absolute(inFile));
        // Problems in this block are thrown, so that the handler at the end logs them and returns
        // false.
        if (!edit.ok())
            throw std::runtime_error(edit.error().toStdString());
        // The suffix of the file behind a link decides which rules apply, not the name of the
        // link.
        const QString src = edit.target();
        const QString ext = pathSuffix(pathName(src));
        const QString temp = edit.newPath();
        QStringList args{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"), src};
        if (!cover.isEmpty()) {
            // Takes the audio from the source and the picture from the second input. Pictures
            // already in the source are not mapped, so the new cover replaces them instead of
            // joining them.
            args << coverInputArgs(absolute(cover), coverFormat) << QStringLiteral("-map") << QStringLiteral("0:a")
                 << QStringLiteral("-map") << QStringLiteral("1:v") << QStringLiteral("-disposition:v")
                 << QStringLiteral("attached_pic");
            // ID3v2.3 is understood by more players than the transcoder's default of 2.4.
            if (temp.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive))
                args << QStringLiteral("-id3v2_version") << QStringLiteral("3");
        } else {
            // Every audio stream and the picture the file already has, chapters and all.
            args << QStringLiteral("-map") << QStringLiteral("0:a") << QStringLiteral("-map") << QStringLiteral("0:v?");
        }
        // Streams are copied and not encoded again, so changing tags costs no sound quality.
        args << QStringLiteral("-c") << QStringLiteral("copy");
        QStringList written;
        const bool oggLike = QStringList{".ogg", ".oga", ".opus"}.contains(ext.toLower());
        for (const auto &[key, value] : editMeta) {
            // The picture comes through the cover parameter; a tag of this name would be stored as
            // plain text.
            if (key == QLatin1String("cover"))
                continue;
            // Name and value travel as one argument, so spaces or quotes in the value need no
            // escaping. An empty value removes the tag.
            args << QStringLiteral("-metadata") << key + QLatin1Char('=') + value;
            // Ogg keeps its comments on the stream, whose copied tags would win.
            if (oggLike)
                args << QStringLiteral("-metadata:s:a:0") << key + QLatin1Char('=') + value;
            // Removed tags are not noted, because the check after the run looks for names that
            // must be present.
            if (!value.isEmpty())
                written << key;
        }
        args << temp;

        TranscodeOptions o;
        o.logText = QStringLiteral("Set audio meta command: ") + (QStringList{FFMPEG()} + args).join(QLatin1Char(' '));
        // Tested after the arguments are complete, so the log can show the command that was
        // refused, yet before anything runs.
        if (!cover.isEmpty() && !containerHoldsCover(ext)) {
            logInfo(o.logText);
            logError(QStringLiteral("Call error: a ") + ext + QStringLiteral(" file cannot hold a cover picture"));
            return false;
        }
        const TranscodeResult r = runTranscoder(args, o);
        if (!r.run.started) {
            logError(QStringLiteral("FFmpeg not found: ") + r.run.errorString);
        } else if (!r.ok()) {
            // Exit code 0 with a file that is not whole says so rather than "non-zero".
            if (r.run.ok())
                logError(QStringLiteral("Call error: ") + r.writeError + QStringLiteral(". ") + r.run.output.trimmed());
            else
                logError(QStringLiteral("Call error: Command '%1' returned non-zero exit status %2. %3")
                             .arg(commandLineText(FFMPEG(), args))
                             .arg(r.run.exitCode)
                             .arg(r.run.output.trimmed()));
        } else {
            // A container without room for a tag drops it silently: check what was kept. ID3
            // and Vorbis comments take any name, so those files need no second look.
            QStringList lost;
            static const QStringList anyName{".mp3", ".flac", ".ogg", ".oga", ".opus"};
            if (!written.isEmpty() && !anyName.contains(ext.toLower())) {
                // Looks at the new file while the source is still in place. If the probe fails,
                // all written tags count as lost.
                const ProbeResult p = probeMedia(temp, false);
                for (const QString &k : written)
                    if (!p.ok || !tagStored(p.json, k))
                        lost << k;
            }
            // Thrown before the replacement, so a tag that cannot be stored leaves the source file
            // as it was.
            if (!lost.isEmpty())
                throw std::runtime_error(("the " + ext + " file cannot store the tags: " + lost.join(", ")).toStdString());
            // Some writers drop a picture they cannot store and still end well (FLAC and WebP).
            if (!cover.isEmpty()) {
                const ProbeResult p = probeMedia(temp, false);
                if (!p.ok || !hasAttachedPicture(p.json))
                    throw std::runtime_error(QStringLiteral("the %1 file cannot store the %2 cover %3")
                                                 .arg(ext, imgFormatName(coverFormat), absolute(cover))
                                                 .toStdString());
            }
            // The new file takes the source's mode, reaches the disk and replaces the source in
            // one rename, so the source is either the old file or the complete new one.
            if (!edit.replace())
                throw std::runtime_error(edit.error().toStdString());
            result = true;
        }
    } catch (const std::exception &e) {
        logError(QStringLiteral("Error setting audio metadata: ") + QString::fromUtf8(e.what()));
        result = false;
    }
    return result;
}

// ---- split piece lists -----------------------------------------------------------------------

AudioSplitPlan planAudioSplit(const AudioSplitRequest &req)
{
    AudioSplitPlan plan;
    qint64 duration = 0;
    // The length counts as known only if the seconds are not negative and the duration text can be
    // read as well.
    bool durationKnown = req.seconds >= 0;
    try {
        // Gives whole seconds, the unit in which the fixed and equal modes count.
        duration = time2second(req.duration);
    } catch (...) {
        durationKnown = false;
    }
    auto refuse = [&](const QString &why) {
        // A plan holds either pieces or a refusal: if the third range is bad, the two accepted
        // before it are dropped too.
        plan.pieces.clear();
        plan.refusal = why;
        return plan;
    };
    // The last piece of the fixed and equal modes runs to the end, so no fraction is lost.
    auto openLast = [&] {
        // An empty length means up to the end. In a file of 185.5 seconds, a last piece from 180
        // with a length of 5 would lose the final half second.
        if (!plan.pieces.isEmpty())
            plan.pieces.last().length.clear();
    };

    switch (req.mode) {
    case AudioSplitMode::Fixed:
        // A length of 0 is refused too, as for a file shorter than one second.
        if (!durationKnown || duration <= 0)
            return refuse(tr("The length of this audio is unknown, so it cannot be split by duration."));
        if (req.fixedStep <= 0)
            return refuse(tr("Please set a duration of at least one second."));
        plan.pieces = genSplits(duration, req.fixedStep);
        openLast();
        break;
    case AudioSplitMode::Equal: {
        bool ok = false;
        // Takes whole numbers only, so "2.5" is refused like any other text.
        const qint64 equal = req.equalText.trimmed().toLongLong(&ok);
        if (!ok)
            return refuse(tr("Please enter a number of parts."));
        if (!durationKnown || duration <= 0)
            return refuse(tr("The length of this audio is unknown, so it cannot be split into equal parts."));
        // A count below 1 asks for pieces of one second, as many as the audio has seconds.
        const qint64 parts = equal < 1 ? duration : std::min(equal, duration);
        // For 185 seconds in 4 parts the step is 46, with one second left over. A request for 500
        // parts is cut to 185, so the step cannot fall below 1, and the positive duration rules
        // out a division by zero.
        plan.pieces = genSplits(duration, duration / parts, true);
        openLast();
        break;
    }
    case AudioSplitMode::Chapters: {
        for (int i = 0; i < req.chapters.size(); ++i) {
            const MediaChapter &c = req.chapters[i];
            const double start = secondsOf(c.start);
            const double end = secondsOf(c.end);
            // An unreadable time is -1 and fails here as start or as end. One bad chapter refuses
            // the whole plan, so no cut is made from half a list.
            if (start < 0 || end <= start)
                return refuse(tr("The chapter markers of this audio cannot be read."));
            // Pieces hold a start and a length, not an end: a chapter from 60.5 to 185.5 becomes
            // "60.5" and "125".
            MediaPiece p{secondsText(start), secondsText(end - start)};
            // A last chapter that reaches the end takes all of it.
            if (i == req.chapters.size() - 1 && req.seconds >= 0 && end >= std::floor(req.seconds))
                p.length.clear();
            // Added in the order of the chapters, ahead of the whole-file piece that closes the
            // list.
            plan.pieces.append(p);
        }
        // After the chapters, the whole file: the only piece of a file without chapters. It runs
        // to the end, so no fraction of the last second is lost.
        plan.pieces.append({QStringLiteral("0:0:0"), QString()});
        break;
    }
    case AudioSplitMode::Range:
        if (req.ranges.isEmpty())
            return refuse(tr("Please add a time range."));
        for (const auto &[startText, lengthText] : req.ranges) {
            // Text that is no number gives 0 and is refused below, together with ranges that end
            // at or before their start.
            const qint64 length = lengthText.toLongLong();
            if (length <= 0)
                return refuse(tr("In every time range To must be after From."));
            // Can be tested only when the length is known; otherwise the range is accepted as
            // given.
            if (durationKnown && startsPastEnd(startText, req.seconds))
                return refuse(pastEndRefusal(false));
            plan.pieces.append({startText, lengthText});
        }
        break;
    }
    // Chapters add at least the whole file and ranges were checked above, so this catches a fixed
    // or equal split that yielded no piece.
    if (plan.pieces.isEmpty())
        return refuse(tr("There is nothing to split."));
    return plan;
}
