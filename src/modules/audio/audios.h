#pragma once
// The audio back end: facts of a file, conversion, compression, merging, tag writing and the
// piece lists of the split page. Every function runs on the calling thread, blocks it until
// its transcoder run has ended, keeps no state between calls and never throws.
//
//   AudioFacts f = getAudioMeta(path, coverPath);     // tags, duration, chapters, bit rate
//   nlohmann::ordered_json j = getAudioMeta2(path, coverPath);   // the prober's description
//   bool ok = convertAudio(in, out, progressFn);      // format from out's extension
//   bool ok = compressAudio(in, out, progressFn, "0");
//   bool ok = mergeAudio({a, b}, out, progressFn, totalSeconds);
//   bool ok = setAudioMeta(path, {{"title", "Song"}}, coverPath);   // in place
//   AudioSplitPlan p = planAudioSplit(request);             // pieces, or why not
//
// Outputs are written under a temporary name beside the target and published without
// replacing anything: a failed run leaves nothing under the target's name.

#include "modules/media/media.h"

#include <nlohmann/json.hpp>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

using AudioProgress = std::function<void(int)>;

// What getAudioMeta reads from the transcoder's description of a file.
struct AudioFacts {
    QString title;         // trimmed; the file name without its last extension when empty
    QString author;        // artist, else author
    QString description;   // description, else comment
    QString album;
    QString date;
    QString copyright;
    QString genre;
    QString duration = QStringLiteral("00:00:01");   // hh:mm:ss, the fraction dropped
    QList<MediaChapter> chapters;                     // each once, in order of appearance
    QString bitrate;       // kb/s digits
    double seconds = -1;   // the duration with its fraction; -1 when the description had none
    bool hasCover = false; // the input holds an attached picture

    // The ten facts in their order, chapters as a list of [start, end, title] string lists.
    QList<QPair<QString, QVariant>> entries() const;
    // The nine text facts in their order (no chapters).
    QList<QPair<QString, QString>> textEntries() const;
};

// One transcoder run: describes `inPath` and, when `cover` is not empty and the file holds
// a picture, writes it to `cover` (replaced only when complete).
AudioFacts getAudioMeta(const QString &inPath, const QString &cover = QString());
// The facts read from the transcoder's description of `inPath` (its output, each line ended
// by "\n"); the title falls back to the file name.
AudioFacts audioFactsFromText(const QString &content, const QString &inPath);
// The prober's description (format, streams, chapters) in the prober's key order, or an
// empty object when the prober fails; on success also the picture to `cover`.
nlohmann::ordered_json getAudioMeta2(const QString &inPath, const QString &cover = QString());
// The file's picture to `cover`, unchanged; failures logged, `cover` then left as it was.
void getAudioCover(const QString &filePath, const QString &cover);

// The six targets of the conversion page and what each is encoded with.
QStringList audioTargets();                       // ".mp3", ".wav", ".aac", ".flac", ".ogg", ".m4a"
QString audioTargetCodec(const QString &ext);     // "libmp3lame", "pcm_s16le", "aac", "flac", "libvorbis", "aac"

// Whether the input holds a cover: known from its facts, or unknown (the prober is asked).
enum class CoverHint { Unknown, Without, With };

// Converts to the format of `outPath`'s extension; the cover is kept as an attached picture
// where the target holds one and dropped otherwise. Progress: growing whole percentages.
bool convertAudio(const QString &inPath, const QString &outPath, const AudioProgress &func = {},
                  CoverHint cover = CoverHint::Unknown);
// MP3 at a variable-bit-rate quality "0" (best) .. "9" (smallest).
bool compressAudio(const QString &inPath, const QString &outPath, const AudioProgress &func = {},
                   const QString &quality = QStringLiteral("5"), CoverHint cover = CoverHint::Unknown);
// Joins the inputs in order; `allDuration` (whole seconds, the sum of the inputs) measures
// the progress; 0 or less: no progress is reported.
bool mergeAudio(const QStringList &inPaths, const QString &outPath, const AudioProgress &func = {},
                qint64 allDuration = 0);

// Tag names to new texts, in order; "cover" is never written as a tag.
using AudioTagEdits = QList<QPair<QString, QString>>;
// Writes the tags (and a new cover picture when `cover` is not empty) into `inFile` without
// re-encoding: the transcoder writes a new file beside it, which then takes its place
// (editInPlace.h: its mode kept, flushed, a link followed, a write-protected file refused).
// Any failure leaves the source as it was. A tag the container cannot store makes the write
// fail.
bool setAudioMeta(const QString &inFile, const AudioTagEdits &editMeta, const QString &cover = QString());

// ---- split piece lists ------------------------------------------------------------------

enum class AudioSplitMode { Fixed, Equal, Chapters, Range };

struct AudioSplitRequest {
    AudioSplitMode mode = AudioSplitMode::Fixed;
    QString duration;                 // the facts' "hh:mm:ss"
    double seconds = -1;              // the facts' exact duration; -1 unknown
    qint64 fixedStep = 60;            // fixed mode, seconds
    QString equalText = QStringLiteral("3");   // equal mode, the count box's text
    QList<MediaChapter> chapters;     // chapter mode
    QList<QPair<QString, QString>> ranges;     // range mode: (start, length) of the editor
};

struct AudioSplitPlan {
    QList<MediaPiece> pieces;         // an empty length: to the end of the file
    QString refusal;                  // why no split can start; empty when it can
    bool ok() const { return refusal.isEmpty(); }
};

AudioSplitPlan planAudioSplit(const AudioSplitRequest &request);
