#pragma once
// Tiny videos made by the tests with the real transcoder (testsrc picture, sine sound), and
// what the tests read back from written files with the prober.

#include "mediafixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace videofx {

struct Clip {
    double seconds = 2;
    QString size = QStringLiteral("160x120");
    int rate = 10;
    // One entry per audio track: the encoder (e.g. "aac", "ac3", "libopus"); none: no sound.
    QStringList audio{QStringLiteral("aac")};
    QList<QPair<QString, QString>> tags;   // container tags, in order
    QString metadataFile;                  // FFMETADATA file with chapters, or ""
    QStringList videoArgs;                 // default: libx264 (libvpx-vp9 for .webm), yuv420p
    bool anyTagNames = false;              // MP4/MOV: keep tags of any name, as written
};

// Writes a clip to `path` (container by extension).
inline bool makeClip(const QString &path, const Clip &c = {})
{
    QStringList a{"-f", "lavfi", "-i",
                  QStringLiteral("testsrc=size=%1:rate=%2:duration=%3").arg(c.size).arg(c.rate).arg(c.seconds)};
    for (int i = 0; i < c.audio.size(); ++i)
        a << "-f" << "lavfi" << "-i"
          << QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(440 + 220 * i).arg(c.seconds);
    int metaIndex = -1;
    if (!c.metadataFile.isEmpty()) {
        a << "-f" << "ffmetadata" << "-i" << c.metadataFile;
        metaIndex = 1 + int(c.audio.size());
    }
    a << "-map" << "0:v";
    for (int i = 0; i < c.audio.size(); ++i)
        a << "-map" << QString::number(i + 1) + ":a" << QStringLiteral("-c:a:%1").arg(i) << c.audio[i];
    if (metaIndex >= 0)
        a << "-map_chapters" << QString::number(metaIndex);
    if (!c.videoArgs.isEmpty())
        a << c.videoArgs;
    else if (path.endsWith(".webm", Qt::CaseInsensitive))
        a << "-c:v" << "libvpx-vp9" << "-deadline" << "realtime" << "-cpu-used" << "8" << "-pix_fmt" << "yuv420p";
    else
        a << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p";
    for (const auto &t : c.tags)
        a << "-metadata" << t.first + "=" + t.second;
    if (c.anyTagNames)
        a << "-movflags" << "use_metadata_tags";
    a << path;
    return mediafx::ffmpeg(a).ok();
}

// Writes a clip that shows each colour (ffmpeg's names, e.g. "red") for `secondsEach` in turn,
// with a sine sound when `sound` is set: where a frame came from in time shows in its colour.
inline bool makeColourClip(const QString &path, const QStringList &colours, double secondsEach = 1, bool sound = true,
                           const QString &size = QStringLiteral("160x120"))
{
    QStringList a;
    QString graph;
    for (int i = 0; i < colours.size(); ++i) {
        a << "-f" << "lavfi" << "-i" << QStringLiteral("color=c=%1:s=%2:r=10:d=%3").arg(colours[i], size).arg(secondsEach);
        graph += QStringLiteral("[%1:v]").arg(i);
    }
    graph += QStringLiteral("concat=n=%1:v=1:a=0,format=yuv420p[v]").arg(colours.size());
    if (sound)
        a << "-f" << "lavfi" << "-i"
          << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(secondsEach * colours.size());
    a << "-filter_complex" << graph << "-map" << "[v]";
    if (sound)
        a << "-map" << QString::number(colours.size()) + ":a" << "-c:a" << "aac";
    a << "-c:v" << "libx264" << "-preset" << "ultrafast" << path;
    return mediafx::ffmpeg(a).ok();
}

// The colour at the middle of the frame shown at `seconds`, read from a picture the transcoder
// takes there (invalid when it took none).
inline QColor frameColour(const QString &path, double seconds, const QString &folder)
{
    const QString picture = QDir(folder).filePath(QStringLiteral("frame-%1.png").arg(seconds));
    QFile::remove(picture);
    if (!mediafx::ffmpeg({"-ss", QString::number(seconds), "-i", path, "-frames:v", "1", picture}).ok())
        return QColor();
    const QImage image(picture);
    QFile::remove(picture);
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// Whether two colours are alike within a few steps per channel (after lossy coding).
inline bool near(const QColor &a, const QColor &b, int tolerance = 40)
{
    return a.isValid() && b.isValid() && qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}

inline QString formatValue(const nlohmann::ordered_json &p, const char *key)
{
    if (!p.contains("format") || !p["format"].contains(key))
        return QString();
    const auto &v = p["format"][key];
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
}

inline QString formatTag(const nlohmann::ordered_json &p, const char *key)
{
    if (!p.contains("format") || !p["format"].contains("tags") || !p["format"]["tags"].contains(key))
        return QString();
    return QString::fromStdString(p["format"]["tags"][key].get<std::string>());
}

inline bool hasFormatTag(const nlohmann::ordered_json &p, const char *key)
{
    return p.contains("format") && p["format"].contains("tags") && p["format"]["tags"].contains(key);
}

inline double duration(const QString &path) { return formatValue(mediafx::probe(path), "duration").toDouble(); }

// The first video stream's (codec, width x height, pixel format).
inline QStringList videoStream(const QString &path)
{
    const auto p = mediafx::probe(path);
    if (!p.contains("streams"))
        return {};
    for (const auto &s : p["streams"])
        if (s.value("codec_type", std::string()) == "video")
            return {QString::fromStdString(s.value("codec_name", std::string())),
                    QStringLiteral("%1x%2").arg(s.value("width", 0)).arg(s.value("height", 0)),
                    QString::fromStdString(s.value("pix_fmt", std::string()))};
    return {};
}

// A digest per stream of the packets, to show that a tag edit left every stream as it was.
inline QStringList streamHashes(const QString &path)
{
    RunOptions o;
    o.logCommand = false;
    o.mergeStderr = false;
    const RunResult r = runProgram(FFMPEG(), {"-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f",
                                              "streamhash", "-hash", "md5", "-"},
                                   o);
    return r.ok() ? r.lines : QStringList();
}

inline int fileMode(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

inline QByteArray fileMd5(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Md5);
    h.addData(&f);
    return h.result().toHex();
}

// Entries of a folder, hidden ones too.
inline QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
}

// Our temporary folders left in the system's temporary location.
inline QStringList leftovers()
{
    return QDir(QDir::tempPath()).entryList({"quillo-*", ".quillo-*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A program folder whose plugins/<relPath> is the shell script `body`: stand-in programs
// for what the real ones cannot be made to print (scripted progress lines, odd reports).
inline bool writeStandIn(const QString &programDir, const QString &relPath, const QByteArray &body)
{
    const QString path = programDir + "/plugins/" + relPath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write("#!/bin/sh\n" + body);
    f.close();
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace videofx
