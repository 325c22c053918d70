#pragma once
// Small media files made by the tests with the real transcoder (lavfi sources), and probes
// of what a tool wrote. Every fixture is a few seconds long.

#include "fixtureruns.h"
#include "modules/core/functions.h"
#include "modules/helpers/runner.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

namespace mediafx {

inline RunResult ffmpeg(const QStringList &args)
{
    RunOptions o;
    o.logCommand = false;
    return runProgram(FFMPEG(), QStringList{"-y", "-hide_banner", "-loglevel", "error"} + args,
                      args.isEmpty() ? o : fixtures::writingBeside(args.last(), o));
}

// Exit code 0 and not a word from the decoder over the whole file: empty, or what went wrong.
inline QString decodeErrors(const QString &path)
{
    RunOptions o;
    o.logCommand = false;
    const RunResult r = runProgram(FFMPEG(), {"-v", "error", "-i", path, "-f", "null", "-"}, o);
    if (!r.ok())
        return QStringLiteral("exit code %1: %2").arg(r.exitCode).arg(r.output.trimmed());
    return r.output.trimmed();
}

// A picture of w x h in a format chosen by the extension (.png, .jpg).
inline bool makePicture(const QString &path, int w = 64, int h = 64, const QString &color = "red")
{
    return ffmpeg({"-f", "lavfi", "-i", QStringLiteral("color=c=%1:s=%2x%3").arg(color).arg(w).arg(h), "-frames:v",
                   "1", path})
        .ok();
}

// An FFMETADATA file with chapters, each (start ms, end ms, title); an empty title leaves the
// title line out. Global tags go first.
inline bool writeMetadataFile(const QString &path, const QList<std::tuple<qint64, qint64, QString>> &chapters,
                              const QList<QPair<QString, QString>> &tags = {})
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text = ";FFMETADATA1\n";
    for (const auto &t : tags)
        text += (t.first + "=" + t.second + "\n").toUtf8();
    for (const auto &[s, e, title] : chapters) {
        text += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + QByteArray::number(s) + "\nEND=" + QByteArray::number(e) + "\n";
        if (!title.isEmpty())
            text += ("title=" + title + "\n").toUtf8();
    }
    return f.write(text) == text.size();
}

struct Sine {
    double seconds = 3;
    int frequency = 440;
    QList<QPair<QString, QString>> tags;        // global tags, in order
    QString cover;                               // picture file to attach, or ""
    QString metadataFile;                        // FFMETADATA file (chapters), or ""
    QStringList codecArgs;                       // e.g. {"-c:a", "libmp3lame"}; default by extension
};

// Writes a sine tone to `path` (format by extension) with tags, chapters and a cover.
inline bool makeSine(const QString &path, const Sine &s = {})
{
    QStringList a{"-f", "lavfi", "-i",
                  QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(s.frequency).arg(s.seconds)};
    int next = 1;
    int coverIndex = -1, metaIndex = -1;
    if (!s.cover.isEmpty()) {
        a << "-i" << s.cover;
        coverIndex = next++;
    }
    if (!s.metadataFile.isEmpty()) {
        a << "-f" << "ffmetadata" << "-i" << s.metadataFile;
        metaIndex = next++;
    }
    a << "-map" << "0:a";
    if (coverIndex >= 0)
        a << "-map" << QString::number(coverIndex) + ":v" << "-c:v" << "copy" << "-disposition:v" << "attached_pic";
    if (metaIndex >= 0)
        a << "-map_metadata" << QString::number(metaIndex) << "-map_chapters" << QString::number(metaIndex);
    a << s.codecArgs;
    for (const auto &t : s.tags)
        a << "-metadata" << t.first + "=" + t.second;
    if (path.endsWith(".mp3", Qt::CaseInsensitive) && coverIndex >= 0)
        a << "-id3v2_version" << "3";
    a << path;
    return ffmpeg(a).ok();
}

// The prober's whole description (format, streams, chapters), or an empty object.
inline nlohmann::ordered_json probe(const QString &path)
{
    RunOptions o;
    o.logCommand = false;
    o.mergeStderr = false;
    const RunResult r = runProgram(FFPROBE(), {"-v", "error", "-show_format", "-show_streams", "-show_chapters",
                                               "-print_format", "json", path}, o);
    if (!r.ok())
        return nlohmann::ordered_json::object();
    try {
        return nlohmann::ordered_json::parse(r.output.toStdString());
    } catch (...) {
        return nlohmann::ordered_json::object();
    }
}

inline QStringList codecs(const nlohmann::ordered_json &p, const char *type = nullptr)
{
    QStringList out;
    if (!p.contains("streams"))
        return out;
    for (const auto &s : p["streams"])
        if (!type || s.value("codec_type", std::string()) == type)
            out << QString::fromStdString(s.value("codec_name", std::string()));
    return out;
}

inline int attachedPictures(const nlohmann::ordered_json &p)
{
    int n = 0;
    if (!p.contains("streams"))
        return 0;
    for (const auto &s : p["streams"])
        if (s.contains("disposition") && s["disposition"].value("attached_pic", 0) == 1)
            ++n;
    return n;
}

inline double duration(const nlohmann::ordered_json &p)
{
    if (!p.contains("format") || !p["format"].contains("duration"))
        return -1;
    return std::stod(p["format"]["duration"].get<std::string>());
}

// A tag by name, case ignored, from the format or else an audio stream (Ogg keeps its tags
// there); "" when missing.
inline QString tag(const nlohmann::ordered_json &p, const QString &name)
{
    auto find = [&](const nlohmann::ordered_json &o, QString *out) {
        if (!o.is_object() || !o.contains("tags"))
            return false;
        for (const auto &[k, v] : o["tags"].items())
            if (QString::fromStdString(k).compare(name, Qt::CaseInsensitive) == 0) {
                *out = QString::fromStdString(v.get<std::string>());
                return true;
            }
        return false;
    };
    QString out;
    if (p.contains("format") && find(p["format"], &out))
        return out;
    if (p.contains("streams"))
        for (const auto &s : p["streams"])
            if (s.value("codec_type", std::string()) == "audio" && find(s, &out))
                return out;
    return {};
}

// Packets in the file by stream kind ("video", "audio"), counted by the prober reading it
// all; cover pictures count as "cover".
inline QMap<QString, qint64> packets(const QString &path)
{
    RunOptions o;
    o.logCommand = false;
    o.mergeStderr = false;
    const RunResult r = runProgram(FFPROBE(), {"-v", "error", "-count_packets", "-show_entries",
                                               "stream=codec_type,nb_read_packets:stream_disposition=attached_pic",
                                               "-print_format", "json", path},
                                   o);
    QMap<QString, qint64> out;
    if (!r.ok())
        return out;
    try {
        const auto j = nlohmann::ordered_json::parse(r.output.toStdString());
        for (const auto &s : j.value("streams", nlohmann::ordered_json::array())) {
            const bool cover = s.contains("disposition") && s["disposition"].value("attached_pic", 0) == 1;
            const QString kind = cover ? QStringLiteral("cover") : QString::fromStdString(s.value("codec_type", std::string()));
            out[kind] += QString::fromStdString(s.value("nb_read_packets", std::string("0"))).toLongLong();
        }
    } catch (...) {
        out.clear();
    }
    return out;
}

// MD5 of the audio packets (stream copy): unchanged by any edit that does not re-encode.
inline QString audioHash(const QString &path)
{
    RunOptions o;
    o.logCommand = false;
    o.mergeStderr = false;
    const RunResult r = runProgram(FFMPEG(), {"-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "md5", "-"}, o);
    return r.ok() ? r.output.trimmed() : QString();
}

} // namespace mediafx
