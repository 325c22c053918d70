#pragma once
// What the media transcoder (ffmpeg) and prober (ffprobe) may read: each input through a
// reader of one single file, over the local file or a pipe only. A playlist or a list of other
// files (a streaming playlist, a concatenation list, a streaming or packaging manifest, a
// numbered picture sequence) would make the program read whatever it names, a local recording
// or an address, and copy it into the output; with no Landlock under the program, nothing else
// would stop it. The runner applies this to every run of either program, so no caller can
// forget it.
//
//   MediaInputs m = limitMediaInputs(program, arguments);
//   if (!m.refusal.isEmpty()) refuse to run (it names the file);
//   else run program with m.arguments;
//
//   // After a run: the program's own refusal of a reader or a protocol, as the same message.
//   QString why = mediaReaderRefusal(lines, arguments);
//
// An input the caller gives a format ("-f png_pipe -i cover", a test's "-f lavfi") keeps it:
// that reader is the caller's choice, not the content's. Thread-safe and pure, but for the
// few bytes read from the start of each input.

#include <QString>
#include <QStringList>

// Whether `program` is the transcoder or the prober (by its file's name: ours under
// plugins/ffmpeg or the system's).
bool isMediaProgram(const QString &program);

// The reader names (as the programs spell them; one of a reader's comma-joined names is
// enough) of single media files: audio, video and picture containers the pages take in.
const QStringList &singleFileReaders();

// Whether the file starts as a playlist or a list of other files: "#EXTM3U", "ffconcat
// version", or an XML document whose root is a streaming manifest or a composition playlist.
// Reads at most the first 64 KiB; false for a file that cannot be read.
bool startsAsFileList(const QString &path);

// "<path> is a playlist or a list of other files, not a single media file"
QString notSingleMediaText(const QString &path);

struct MediaInputs {
    QStringList arguments;   // the arguments to run with
    QString refusal;         // not empty: an input is no single media file; nothing may run
};

// For the transcoder or the prober: each input without a format from the caller gets the
// protocols "file,pipe" and the readers of singleFileReaders() as its own options (plus the
// picture reader "image2" for a local file whose name holds no sequence pattern: "%", "*",
// "?", "[", "]", "{", "}"), and is refused when its content starts as a list of other files.
// Any other program's arguments come back unchanged.
MediaInputs limitMediaInputs(const QString &program, const QStringList &arguments);

// The program's own refusal in its output `lines` (a reader or protocol not on the allowed
// list) as notSingleMediaText of the input it names among `arguments` (or of the first input
// when it names none); empty when there is no such refusal.
QString mediaReaderRefusal(const QStringList &lines, const QStringList &arguments);
