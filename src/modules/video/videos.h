#pragma once
// Processing of the video tools: probing, re-encoding, tags and covers, GIFs, merging,
// thumbnail sheets, splitting into pieces and copying out audio tracks.
//
//   VideoRecord m = getVideoMeta(path, coverPath);     // add thread; never throws
//   m.duration == "0:2:13", m.tags = container tags in the prober's order
//   convertVideo(in, out, [&](int pct) { ... });      // worker thread; out written only whole
//
// Every function runs the transcoder and prober through the one runner with absolute paths,
// writes each output under a temporary name beside it and moves it into place only when it
// is complete, without replacing anything. Callers choose the free output names.

#include "modules/images/imageIO.h"
#include "modules/media/media.h"

#include <nlohmann/json.hpp>

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

using VideoJson = nlohmann::ordered_json;
// A prober report shared between records without copying it.
using VideoReport = std::shared_ptr<const VideoJson>;
// Container tags (or tag writes), in their order; names keep their case.
using VideoTags = QList<QPair<QString, QString>>;
// Whole percentages, strictly growing, not clamped.
using PercentFn = std::function<void(int)>;

Q_DECLARE_METATYPE(VideoReport)

// ---- probing ---------------------------------------------------------------------------------

struct VideoRecord {
    VideoReport origin = std::make_shared<const VideoJson>(VideoJson::object());
    QString duration = QStringLiteral("0:0:0");   // unpadded hours:minutes:seconds
    VideoTags tags;                                // the container's tags, in report order
};

// Whole seconds as unpadded "H:M:S" (12 -> "0:0:12", 3900 -> "1:5:0"; hours not wrapped).
QString durationText(qint64 seconds);
// The tag's value, or `fallback` when there is no tag of exactly that name.
QString tagValue(const VideoTags &tags, const QString &name, const QString &fallback = QString());
bool hasTag(const VideoTags &tags, const QString &name);
// "format" -> "duration" of a report as a number (0 when missing or not a number).
double reportDuration(const VideoJson &report);

// The prober's JSON report into `meta`: the report itself, the container's tags and the
// duration, in that order. Throws when the text is no JSON object or its duration no number
// (what was read before stays in `meta`).
void readVideoReport(const QString &output, VideoRecord &meta);
// Probes the file; writes the frame at five seconds (the middle one of a shorter video) to
// `cover` when it is not empty.
VideoRecord getVideoMeta(const QString &inPath, const QString &cover = QString());

// ---- re-encoding -----------------------------------------------------------------------------

struct VideoQuality {
    QString crf;
    QString preset;
};
// "high", "medium", "low" (exact); anything else is medium.
VideoQuality qualityFor(const QString &quality);

// Arguments after the program path.
QStringList convertArgs(const QString &inPath, const QString &outPath);
// H.264 at the level's quality; a .webm output gets VP9 (WebM holds no H.264).
QStringList compressArgs(const QString &inPath, const QString &outPath, const QString &quality);

bool convertVideo(const QString &inPath, const QString &outPath, const PercentFn &func);
bool compressVideo(const QString &inPath, const QString &outPath, const QString &quality, const PercentFn &func);

// ---- tags ------------------------------------------------------------------------------------

struct VideoTagClasses {
    QSet<QString> editable;      // tags the source carries and the transcoder writes on request
    QSet<QString> nonEditable;   // tags the container writer produces by itself
};
// Compares the source's container tags with those of a short stripped copy (about a
// second: the writer's own tags do not depend on the length, so no whole copy is made).
VideoTagClasses classifyVideoMeta(const QString &videoFile);
// getVideoMeta and the classes of the tags it found, the stripped copy made while the
// source is probed. What the tag editor needs of a file being added.
struct VideoTagRecord {
    VideoRecord record;
    VideoTagClasses classes;
};
VideoTagRecord getVideoTagMeta(const QString &inPath, const QString &cover = QString());

// The transcoder's arguments for a tag write into `tempFile` (a "cover" key is never a tag).
// A cover goes with the format its bytes were checked to be (imgCoverFormat), named to the
// transcoder; with any other format given, a cover throws std::invalid_argument.
QStringList setVideoMetaArgs(const QString &inFile, const VideoTags &editMeta, const QString &cover,
                             const QString &tempFile, ImgFormat coverFormat = ImgFormat::Unknown);
// Writes tags (and a cover for mp4, mov, mkv: JPEG, PNG or WebP by its bytes, anything else
// refused before the transcoder runs) by stream copy into a new file beside the source,
// which then takes the source's place (editInPlace.h: its mode kept, flushed, a link followed,
// a write-protected file refused). Any failure leaves the source as it was.
bool setVideoMeta(const QString &inFile, const VideoTags &editMeta = {}, const QString &cover = QString());

// ---- GIF -------------------------------------------------------------------------------------

struct GifQuality {
    QString fps;
    QString width;
};
// "high", "medium", "low"; anything else is medium.
GifQuality gifQualityFor(const QString &quality);
// One file name from a title: control characters and / \ : * ? " < > | removed; the input's
// stem when nothing is left.
QString safeTitleName(const QString &title, const QString &inPath);
// Filters of the two passes: the palette of the whole range, then its use.
QString gifPaletteFilter(const QString &fps, const QString &width, const QString &height);
QString gifUseFilter(const QString &fps, const QString &width, const QString &height);

// The range [start, end] ("h:m:s") as an endlessly repeating GIF. The palette is made in a
// first pass into a temporary PNG, so memory stays flat however long the range.
bool video2gif(const QString &inFile, const QString &outFile, const QString &start, const QString &end,
               const QString &fps, const QString &width, const QString &height, const PercentFn &func);

// ---- merging ---------------------------------------------------------------------------------

struct MergeInput {
    QString inPath;
    VideoReport origin;   // may be null or empty
};
// Frame size of the merge: the first input of the greatest width (first listed stream),
// 1920x1080 when none has a size; made even for 4:2:0 pictures.
QSize mergeSize(const QList<MergeInput> &inputs);
// Whole seconds of all inputs together (each truncated).
qint64 mergeDuration(const QList<MergeInput> &inputs);
QString mergeGraph(int count, const QSize &size);
bool mergeVideo(const QList<MergeInput> &inputs, const QString &outPath, const PercentFn &func);

// ---- thumbnail sheet -------------------------------------------------------------------------

// Frame times for a grid: cells entries at equal whole-second steps from 0. Empty (and
// logged) when a count or the duration is no number or the grid has one cell; empty without
// a message for a count of 0 or less.
QList<qint64> getOffsets(const QString &rows, const QString &columns, const QString &duration);
// Sheet title: "H:M:S - <size>".
QString thumbnailTitle(const QString &duration, qint64 fileSize);
// The sheet: one frame per cell into a private temporary folder, joined by montage there and
// moved to `thumbnailFile`; the folder is removed. True only when montage wrote the sheet.
bool genVideoThumbnail(const QString &videoFile, const QString &thumbnailFile, const QString &duration,
                       const QString &rows = QStringLiteral("5"), const QString &columns = QStringLiteral("5"));

// ---- splitting -------------------------------------------------------------------------------

enum class VideoSplitMode { fixed, equal, range };
struct VideoSplitRequest {
    VideoSplitMode mode = VideoSplitMode::fixed;
    qint64 step = 60;                          // fixed: seconds of each piece
    QString count = QStringLiteral("3");       // equal: the count as typed
    QList<MediaPiece> ranges;                  // range: the editor's (start, length) texts
};
struct VideoSplitPlan {
    QList<MediaPiece> pieces;
    QString refusal;                           // why no split can start; empty when it can
    bool ok() const { return refusal.isEmpty(); }
};
// The pieces of a request over `duration` whole seconds. Refused: no duration (nothing to
// measure the pieces or the progress against), a step of 0 and a count that is no number.
// A count below 1 or above the duration becomes the duration; ranges pass unchanged, none
// at all included, unless one starts at or after the end.
VideoSplitPlan planVideoSplit(const VideoSplitRequest &request, qint64 duration);
// Logs the duration, plans the pieces (a refusal is logged as "Split video: ..." and gives
// false), creates `outFolder` and cuts the pieces into it by stream copy. True when every
// piece was written. Throws std::runtime_error when the folder cannot be made or the
// transcoder cannot be started.
bool splitVideo(const QString &inPath, const QString &outFolder, const QString &durationText,
                const VideoSplitRequest &request, const PercentFn &func);

// ---- audio tracks ----------------------------------------------------------------------------

// File extension (without dot) for an audio codec name; "mka" for any other.
QString codecExt(const QString &codec);
// Copies every audio track into `outPath` as "<stem>_<i>.<ext>". True also without tracks.
bool extractAudioFromVideo(const QString &inFile, const QString &outPath);
