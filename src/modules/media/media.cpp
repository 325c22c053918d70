#include "modules/media/media.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/output.h"
#include "modules/core/paths.h"
#include "modules/helpers/runner.h"
#include "modules/media/transcoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Shorter than this, a piece holds no moment of the source.
constexpr double MIN_PIECE_SECONDS = 0.01;
// A piece whose packets reach this far by the transcoder's own report has a length; only a
// shorter one (a cut at the source's end copies its last key-frame group, which ends there)
// is measured by the prober, as its container tells it.
constexpr double REPORTED_LENGTH_TRUSTED = 0.5;

// One output stream of a piece: its kind, the packets written into it, and whether it is a
// cover picture (one packet, not a picture track).
struct PieceStream {
    QString kind;
    qint64 packets = 0;
    bool cover = false;
};

// The piece's streams from the transcoder's own report at verbose level: the "Output #0"
// description marks cover pictures, the closing statistics count the packets muxed.
// Empty when the report has no such statistics.
QList<PieceStream> reportedStreams(const QStringList &lines)
{
    static const QRegularExpression described(QStringLiteral("^\\s*Stream #0:([0-9]+).*: (\\w+): "));
    static const QRegularExpression muxed(
        QStringLiteral("Output stream #0:([0-9]+) \\((\\w+)\\): ([0-9]+) packets muxed"));
    QList<PieceStream> streams;
    QList<int> covers;
    bool inOutput = false;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Output #0"))) {
            inOutput = true;
            continue;
        }
        if (inOutput) {
            const QRegularExpressionMatch m = described.match(line);
            if (m.hasMatch()) {
                if (line.contains(QLatin1String("(attached pic)")))
                    covers << m.captured(1).toInt();
            } else if (!line.startsWith(QLatin1Char(' '))) {
                inOutput = false;
            }
        }
        const QRegularExpressionMatch m = muxed.match(line);
        if (m.hasMatch())
            streams.append({m.captured(2), m.captured(3).toLongLong(), covers.contains(m.captured(1).toInt())});
    }
    return streams;
}

// The same from the prober, for a transcoder whose report lacks the statistics.
QList<PieceStream> probedStreams(const QString &path)
{
    const ProbeResult p = runProber({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
                                     QStringLiteral("-show_entries"),
                                     QStringLiteral("stream=codec_type,nb_read_packets:stream_disposition=attached_pic"),
                                     QStringLiteral("-print_format"), QStringLiteral("json"), path},
                                    false);
    QList<PieceStream> streams;
    if (!p.ok || !p.json.contains("streams") || !p.json["streams"].is_array())
        return streams;
    for (const auto &s : p.json["streams"]) {
        PieceStream one;
        one.kind = probeText(s, "codec_type", QString());
        one.packets = probeText(s, "nb_read_packets", QStringLiteral("0")).toLongLong();
        one.cover = s.contains("disposition") && s["disposition"].is_object()
            && probeText(s["disposition"], "attached_pic", QString()) == QLatin1String("1");
        streams << one;
    }
    return streams;
}

// Why a piece is empty: no packets at all, or a source with pictures and none in the piece
// (a stream copy that starts between key frames writes sound without a picture); empty when
// the piece is fine.
QString emptyPiece(const QList<PieceStream> &streams)
{
    qint64 total = 0;
    for (const PieceStream &s : streams)
        total += s.packets;
    if (total <= 0)
        return QStringLiteral("the piece holds nothing");
    for (const PieceStream &s : streams)
        if (s.kind == QLatin1String("video") && !s.cover && s.packets <= 0)
            return QStringLiteral("the piece holds no picture");
    return {};
}

// Where the piece's packets end in seconds, as the transcoder's closing progress line tells
// (below 0: they all lie before the cut); NaN when its last progress line tells no time.
double reportedEnd(const QStringList &lines)
{
    static const QRegularExpression progress(QStringLiteral("^(?:frame=|L?size=).*time=(\\S*)"));
    static const QRegularExpression hms(QStringLiteral("^(-?)([0-9]+):([0-9]{2}):([0-9]{2}(?:\\.[0-9]+)?)$"));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QRegularExpressionMatch p = progress.match(*it);
        if (!p.hasMatch())
            continue;
        const QRegularExpressionMatch m = hms.match(p.captured(1));
        if (!m.hasMatch())
            return std::nan("");
        const double v = m.captured(2).toDouble() * 3600 + m.captured(3).toDouble() * 60 + m.captured(4).toDouble();
        return m.captured(1).isEmpty() ? v : -v;
    }
    return std::nan("");
}

// The piece's length in seconds as the prober reads it; -1 when it tells none.
double probedSeconds(const QString &path)
{
    const ProbeResult p = runProber({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                     QStringLiteral("format=duration"), QStringLiteral("-print_format"),
                                     QStringLiteral("json"), path},
                                    false);
    if (!p.ok || !p.json.contains("format") || !p.json["format"].is_object())
        return -1;
    bool ok = false;
    const double v = probeText(p.json["format"], "duration", QString()).toDouble(&ok);
    return ok && std::isfinite(v) ? v : -1;
}

void logSearchError(const QString &pattern, const QString &content, const QString &error)
{
    logError(QStringLiteral("Search pattern: ") + pattern + QStringLiteral(", content: ") + content
             + QStringLiteral(", error: ") + error);
}

} // namespace

bool startsPastEnd(const QString &start, double seconds)
{
    const double at = mediaSeconds(start);
    return seconds >= 0 && at >= 0 && at >= seconds;
}

QString pastEndRefusal(bool video)
{
    return video ? tr("A time range starts after the end of the video.")
                 : tr("A time range starts after the end of the audio.");
}

QList<MediaPiece> genSplits(qint64 dur, qint64 step, bool segment)
{
    QList<MediaPiece> pieces;
    // A step that does not move forward would never end.
    if (step <= 0 || dur <= 0)
        return pieces;
    qint64 start = 0;
    qint64 end = step;
    bool stop = false;
    for (;;) {
        if (start >= dur)
            stop = true;
        if (stop)
            break;
        if (end > dur)
            end = dur;
        if (segment && end + step > dur) {
            end = dur;
            stop = true;
        }
        pieces.append({QString::number(start), QString::number(end - start)});
        start += step;
        end += step;
    }
    return pieces;
}

double mediaSeconds(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return -1;
    const QStringList parts = t.split(QLatin1Char(':'));
    if (parts.size() > 3)
        return -1;
    double total = 0;
    for (const QString &p : parts) {
        bool ok = false;
        const double v = p.toDouble(&ok);
        if (!ok || v < 0 || !std::isfinite(v))
            return -1;
        total = total * 60 + v;
    }
    return total;
}

bool splitMedia(const QString &inPath, const QString &outPath, qint64 duration,
                const QList<MediaPiece> &splits, const std::function<void(int)> &func)
{
    logInfo(QStringLiteral("Start split media file"));
    const QString source = QFileInfo(inPath).absoluteFilePath();
    const QString folder = QFileInfo(outPath).absoluteFilePath();
    const QString stem = pathStem(pathName(source));
    const QString ext = pathSuffix(pathName(source));

    // Progress runs over all pieces: the pieces before the current one count as done. Lengths
    // reaching past the end of the source count only up to it.
    QList<double> lengths;
    double total = 0;
    bool lengthsKnown = true;
    for (const MediaPiece &p : splits) {
        const double start = mediaSeconds(p.start);
        // An empty length runs to the end of the source.
        double len = p.length.isEmpty() ? (duration > 0 ? std::max(0.0, double(duration) - start) : 0)
                                        : mediaSeconds(p.length);
        if (start < 0 || len < 0) {
            lengthsKnown = false;
            len = 0;
        } else if (duration > 0) {
            len = std::min(len, std::max(0.0, double(duration) - start));
        }
        lengths << len;
        total += len;
    }
    if (total <= 0)
        lengthsKnown = false;
    // Without lengths, each piece's own position against the whole duration; without a
    // duration either, no percentage at all.
    ProgressTracker tracker(func ? func : std::function<void(int)>([](int) {}),
                            lengthsKnown ? total : (duration > 0 ? double(duration) : -1));

    // The pieces are written in a private folder and take their names only when whole.
    if (splits.isEmpty())
        return true;
    TempFolder work(folder);
    if (!work.ok())
        throw std::runtime_error(("cannot write in " + folder + ": " + work.errorString()).toStdString());

    int good = 0;
    double done = 0;
    for (int i = 0; i < splits.size(); ++i) {
        const MediaPiece &piece = splits[i];
        const QString target =
            genUniqueFileName(QDir(folder).filePath(stem + QStringLiteral(" - ") + QString::number(i + 1) + ext));
        // The same name, so the transcoder picks the same container.
        const QString temp = work.filePath(pathName(target));
        // The statistics at the end of a verbose report count the packets of each stream.
        QStringList args = {QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                            QStringLiteral("verbose")};
        // Seeking in the input starts a stream copy at a key frame, so a piece of a video
        // begins with its picture; the seek also skips what lies before instead of reading it.
        // A piece from the start has no seek: a seek to 0 would drop the packets before the
        // first time stamp (an MP3's encoder delay).
        if (mediaSeconds(piece.start) != 0)
            args << QStringLiteral("-ss") << piece.start;
        args << QStringLiteral("-i") << source;
        if (!piece.length.isEmpty())
            args << QStringLiteral("-t") << piece.length;
        args << QStringLiteral("-c") << QStringLiteral("copy") << temp;

        TranscodeOptions opts;
        opts.tracker = &tracker;
        // The log names the piece as it will be called, not its temporary name.
        QStringList shown = args;
        shown.last() = target;
        opts.logText = QStringLiteral("Split media command: ") + (QStringList{FFMPEG()} + shown).join(QLatin1Char(' '));
        if (lengthsKnown)
            tracker.setOffset(done, lengths.value(i));
        const TranscodeResult r = runTranscoder(args, opts);
        if (!r.run.started)
            throw std::runtime_error(("cannot start the transcoder: " + r.run.errorString).toStdString());
        if (r.run.cancelled)
            throw std::runtime_error("the split was stopped");
        // A piece with nothing in it is told apart below, by its streams.
        bool ok = r.ok() || r.nothingEncoded;
        if (ok) {
            QList<PieceStream> streams = reportedStreams(r.run.lines);
            if (streams.isEmpty())
                streams = probedStreams(temp);
            QString empty = emptyPiece(streams);
            // A start at or past the end copies the last key-frame group with no length at all.
            if (empty.isEmpty() && !(reportedEnd(r.run.lines) >= REPORTED_LENGTH_TRUSTED)) {
                const double seconds = probedSeconds(temp);
                if (seconds >= 0 && seconds < MIN_PIECE_SECONDS)
                    empty = QStringLiteral("the piece has no length");
            }
            if (!empty.isEmpty()) {
                ok = false;
                logError(QStringLiteral("Split media: ") + empty + QStringLiteral(": ") + target);
            }
        }
        if (ok)
            ok = publishFile(temp, target);
        if (!ok)
            QFile::remove(temp);
        logInfo(QStringLiteral("Split media return code: ") + QString::number(r.run.exitCode)
                + QStringLiteral(", out file exist: ") + pyBool(ok && QFileInfo::exists(target)));
        if (ok)
            ++good;
        if (lengthsKnown) {
            done += lengths.value(i);
            tracker.setOffset(done, 0);
            tracker.report(0);
        }
    }
    return good == splits.size();
}

QString searchMediaMeta(const QString &pattern, const QString &content)
{
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    if (!re.isValid()) {
        logSearchError(pattern, content, re.errorString());
        return {};
    }
    const QRegularExpressionMatch m = re.match(content);
    if (!m.hasMatch())
        return {};
    return re.captureCount() > 1 ? m.captured(re.captureCount()) : m.captured(0);
}

QList<MediaChapter> searchMediaChapters(const QString &pattern, const QString &content)
{
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    if (!re.isValid()) {
        logSearchError(pattern, content, re.errorString());
        return {};
    }
    QList<MediaChapter> out;
    auto it = re.globalMatch(content);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (re.captureCount() < 6) {
            logSearchError(pattern, content, QStringLiteral("no such group"));
            return {};
        }
        out.append({m.captured(3), m.captured(5), m.captured(6).trimmed()});
    }
    return out;
}
