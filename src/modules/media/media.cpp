#include "modules/media/media.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/output.h"
#include "modules/core/runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

const QRegularExpression &progressPattern()
{
    static const QRegularExpression re(
        QStringLiteral("(size=.*)(time=)([0-9]{2,}:[0-9]{2}:[0-9]{2})"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Removes a temporary piece unless it was published.
struct TempPiece {
    QString path;
    bool published = false;
    ~TempPiece()
    {
        if (!published && !path.isEmpty())
            QFile::remove(path);
    }
};

void logSearchError(const QString &pattern, const QString &content, const QString &error)
{
    logError(QStringLiteral("Search pattern: ") + pattern + QStringLiteral(", content: ") + content
             + QStringLiteral(", error: ") + error);
}

} // namespace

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

    int good = 0;
    int highest = 0;
    double done = 0;
    auto report = [&](double seconds) {
        int pct = -1;
        if (lengthsKnown)
            pct = int(std::min(100.0, seconds / total * 100));
        if (pct > highest) {
            highest = pct;
            func(pct);
        }
    };

    for (int i = 0; i < splits.size(); ++i) {
        const MediaPiece &piece = splits[i];
        const QString target =
            genUniqueFileName(QDir(folder).filePath(stem + QStringLiteral(" - ") + QString::number(i + 1) + ext));
        // The transcoder picks its container from the name, so the temporary keeps the extension.
        TempPiece temp{tempPathFor(target) + ext};
        QStringList args = {QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-i"), source};
        // A seek to 0 would drop the packets before the first time stamp (an MP3's encoder
        // delay): a piece from the start takes everything from the start.
        if (mediaSeconds(piece.start) != 0)
            args << QStringLiteral("-ss") << piece.start;
        if (!piece.length.isEmpty())
            args << QStringLiteral("-t") << piece.length;
        args << QStringLiteral("-c") << QStringLiteral("copy") << temp.path;
        RunOptions opts;
        opts.logText = QStringLiteral("Split media command: ") + (QStringList{FFMPEG()} + args).join(QLatin1Char(' '));
        const double pieceLength = lengths.value(i);
        opts.onLine = [&](const QString &line) {
            if (line.isEmpty())
                return;
            const QRegularExpressionMatch m = progressPattern().match(line);
            if (!m.hasMatch())
                return;
            const qint64 at = time2second(m.captured(3));
            if (lengthsKnown)
                report(done + std::min(double(at), pieceLength));
            else if (duration > 0) {
                const int pct = int(double(at) / double(duration) * 100);
                if (pct > highest) {
                    highest = pct;
                    func(pct);
                }
            }
        };
        const RunResult r = runProgram(FFMPEG(), args, opts);
        if (!r.started)
            throw std::runtime_error(("cannot start the transcoder: " + r.errorString).toStdString());
        if (r.cancelled)
            throw std::runtime_error("the split was stopped");
        bool ok = r.ok() && QFileInfo::exists(temp.path);
        if (ok) {
            temp.published = publishFile(temp.path, target);
            ok = temp.published;
        }
        logInfo(QStringLiteral("Split media return code: ") + QString::number(r.exitCode)
                + QStringLiteral(", out file exist: ") + pyBool(QFileInfo::exists(target) && ok));
        if (ok)
            ++good;
        done += pieceLength;
        report(done);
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
