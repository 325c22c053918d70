#pragma once
// Cutting audio and video into pieces by time, and searching the transcoder's output.
//
//   QList<MediaPiece> pieces = genSplits(durationSeconds, 600);          // fixed length
//   QList<MediaPiece> parts = genSplits(dur, dur / n, true);             // n equal parts
//   if (parts.isEmpty()) refuse to start;                                // step <= 0 or dur <= 0
//   bool ok = splitMedia(inPath, freshFolder, dur, pieces, progressCallback());
//
//   QString d = searchMediaMeta("(?<=Duration: )([0-9]+:){2}[0-9]{2}", probeText);
//   QList<MediaChapter> c = searchMediaChapters(chapterPattern, probeText);
//
// splitMedia runs on the task thread that calls it; the others are pure and thread-safe.

#include <QList>
#include <QString>

#include <functional>

// One piece: start and length as the transcoder takes them after "-ss" and "-t" (whole
// seconds "600", or "h:m:s"). An empty length runs to the end of the source (no "-t"), so the
// last piece loses no fraction of a second.
struct MediaPiece {
    QString start;
    QString length;
    bool operator==(const MediaPiece &o) const { return start == o.start && length == o.length; }
};

// (start, end, title) of one chapter.
struct MediaChapter {
    QString start;
    QString end;
    QString title;
    bool operator==(const MediaChapter &o) const
    {
        return start == o.start && end == o.end && title == o.title;
    }
};

// Pieces of `step` seconds over `dur` seconds; with `segment` a remainder shorter than one
// step is joined to the last piece. A step or duration of 0 or less gives no pieces.
QList<MediaPiece> genSplits(qint64 dur, qint64 step, bool segment = false);

// Cuts `inPath` into `splits` (streams copied, one transcoder run per piece) inside the
// existing folder `outPath`, named "<stem> - <n><ext>" (made unique). Every piece after the
// start is sought in the input, so it begins at a key frame and the run reads each part of
// the source once. `func` gets the percentage of the whole job, measured over all pieces
// together, only ever growing. True when every piece was written: the transcoder's result
// whole, packets in the piece (pictures too when the source has them) and a length above
// zero. A failed piece
// leaves no file and the run goes on.
// Throws std::runtime_error when the transcoder cannot be started.
bool splitMedia(const QString &inPath, const QString &outPath, qint64 duration,
                const QList<MediaPiece> &splits, const std::function<void(int)> &func);

// First match of `pattern` in `content`, ignoring case: the last capturing group when the
// pattern has more than one, else the whole match; "" when nothing matches or the pattern is
// invalid (logged as "Search pattern: ...").
QString searchMediaMeta(const QString &pattern, const QString &content);
// Every match: groups 3, 5 and 6 (trimmed) as one chapter each; empty when nothing matches,
// the pattern is invalid or has fewer than six groups (the last two are logged).
QList<MediaChapter> searchMediaChapters(const QString &pattern, const QString &content);

// Seconds of a piece member ("600", "12.5", "0:10:00"); -1 when it is neither form.
double mediaSeconds(const QString &text);

// Whether a range starting at `start` (a piece member) begins at or after the end of a
// source `seconds` long, so that it would cut nothing. Never when the length is unknown
// (below 0) or the start is no time.
bool startsPastEnd(const QString &start, double seconds);
// The refusal for such a range, naming the kind of source.
QString pastEndRefusal(bool video);
