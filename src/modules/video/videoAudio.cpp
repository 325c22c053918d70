/*
 * Copies the audio streams of a video, without re-encoding, into separate files in a folder. A
 * probe first lists the streams as JSON; each one's position in that list then selects it for the
 * transcoder, and its codec name decides the file extension. An output is published only after its
 * transcoder run succeeded. Failures reach the caller in two ways, as a logged false or as a
 * thrown std::runtime_error, so both need handling.
 */
#include "modules/video/videos.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/video/videoInternal.h"

#include <QDir>
#include <QHash>

#include <stdexcept>

using namespace videoDetail;

// A codec outside the table gets "mka", since the Matroska container can hold almost any audio
// codec.
QString codecExt(const QString &codec)
{
    static const QHash<QString, QString> table{
        {QStringLiteral("aac"), QStringLiteral("aac")},       {QStringLiteral("mp3"), QStringLiteral("mp3")},
        {QStringLiteral("opus"), QStringLiteral("opus")},     {QStringLiteral("vorbis"), QStringLiteral("ogg")},
        {QStringLiteral("flac"), QStringLiteral("flac")},     {QStringLiteral("alac"), QStringLiteral("m4a")},
        {QStringLiteral("ac3"), QStringLiteral("ac3")},       {QStringLiteral("eac3"), QStringLiteral("eac3")},
        {QStringLiteral("dts"), QStringLiteral("dts")},       {QStringLiteral("truehd"), QStringLiteral("thd")},
        {QStringLiteral("pcm_s16le"), QStringLiteral("wav")}, {QStringLiteral("pcm_s24le"), QStringLiteral("wav")},
        {QStringLiteral("pcm_f32le"), QStringLiteral("wav")}};
    return table.value(codec, QStringLiteral("mka"));
}

// The first failing stream ends the run, so later streams are not attempted. A video without audio
// gives an empty list and counts as success.
bool extractAudioFromVideo(const QString &inFile, const QString &outPath)
{
    const QString input = absPath(inFile);
    const QString folder = absPath(outPath);
    if (!QFileInfo::exists(input)) {
        logError(QStringLiteral("Video file is not exist."));
        return false;
    }
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw std::runtime_error(("cannot create the folder " + pyStrRepr(folder)).toStdString());

    VideoJson streams;
    try {
        // The "a" selector keeps video and subtitle streams out of the report. The loop below
        // depends on this: entry i of the array must be the stream that "0:a:i" addresses.
        const ProbeResult p = runProber({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                         QStringLiteral("a"), QStringLiteral("-show_streams"), QStringLiteral("-of"),
                                         QStringLiteral("json"), input},
                                        false);
        if (!p.run.started)
            throw std::runtime_error(p.run.errorString.toStdString());
        if (p.run.exitCode != 0 || !p.run.ok()) {
            logError(QStringLiteral("Read video result: ") + dropUndecodable(p.run.errorOutput));
            return false;
        }
        const QByteArray text = dropUndecodable(p.run.output).toUtf8();
        const VideoJson report = VideoJson::parse(text.constData(), text.constData() + text.size());
        // Thrown only to reach the catch below, which turns it into a log line and false.
        if (!report.is_object() || !report.contains("streams") || !report["streams"].is_array())
            throw std::runtime_error("'streams'");
        streams = report["streams"];
    } catch (const std::exception &e) {
        logError(QStringLiteral("Read video with error: ") + QString::fromUtf8(e.what()));
        return false;
    }

    const QString stem = pathStem(pathName(input));
    for (int i = 0; i < int(streams.size()); ++i) {
        const VideoJson &s = streams[i];
        // Outside the try block, so this one does reach the caller.
        if (!s.is_object() || !s.contains("codec_name"))
            throw std::runtime_error("audio stream " + std::to_string(i) + " has no 'codec_name'");
        const QString ext = codecExt(probeText(s["codec_name"]));
        // The index keeps two streams of the same codec apart: "talk.mkv" with two aac streams
        // gives talk_0.aac and talk_1.aac.
        MediaOutput out(QDir(folder).filePath(stem + QLatin1Char('_') + QString::number(i) + QLatin1Char('.') + ext));
        TranscodeOptions o;
        o.logCommand = false;
        const TranscodeResult r = runTranscoder({QStringLiteral("-y"), QStringLiteral("-i"), input, QStringLiteral("-map"),
                                                 QStringLiteral("0:a:%1").arg(i), QStringLiteral("-c"),
                                                 QStringLiteral("copy"), out.path()},
                                                o);
        if (!r.run.started) {
            logError(QStringLiteral("Extract audio from video with error: ") + r.run.errorString);
            return false;
        }
        // The order matters: publish() is not called when the transcoder failed.
        if (!r.ok() || !out.publish()) {
            logError(QStringLiteral("Extract audio from video result: ") + r.run.output);
            return false;
        }
    }
    return true;
}
