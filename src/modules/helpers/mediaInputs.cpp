#include "modules/helpers/mediaInputs.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString PROTOCOLS = QStringLiteral("file,pipe");

QString readerList()
{
    static const QString list = singleFileReaders().join(QLatin1Char(','));
    return list;
}

// The local file an input names: a path, or one behind the file protocol's prefix (which the
// programs take literally, "file:///a" being "///a"). Empty for pipes and addresses.
QString localFile(const QString &input)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (input.startsWith(QLatin1String("file:")))
        return input.mid(5);
    if (input.isEmpty() || input == QLatin1String("-") || scheme.match(input).hasMatch())
        return {};
    return QFileInfo(input).absoluteFilePath();
}

// The name of an XML document's root element, without its prefix; empty when the text is no
// XML or the root lies past what was read.
QByteArray xmlRoot(const QByteArray &text, qsizetype at)
{
    while (at < text.size()) {
        if (QByteArrayView(" \t\r\n").contains(text[at])) {
            ++at;
            continue;
        }
        if (text[at] != '<')
            return {};
        // Declarations, comments and the document type come before the root.
        if (text.mid(at, 4) == "<!--") {
            const qsizetype end = text.indexOf("-->", at + 4);
            if (end < 0)
                return {};
            at = end + 3;
            continue;
        }
        if (text.mid(at, 2) == "<?" || text.mid(at, 2) == "<!") {
            const qsizetype end = text.indexOf('>', at + 2);
            if (end < 0)
                return {};
            at = end + 1;
            continue;
        }
        qsizetype end = at + 1;
        while (end < text.size() && !QByteArrayView(" \t\r\n/>").contains(text[end]))
            ++end;
        QByteArray name = text.mid(at + 1, end - at - 1);
        const qsizetype colon = name.lastIndexOf(':');
        return colon >= 0 ? name.mid(colon + 1) : name;
    }
    return {};
}

struct Input {
    qsizetype at;        // where its own options may go in the argument list
    QString name;        // as given
    bool forced;         // the caller named its reader
};

// The inputs of a transcoder run: the value after each "-i", forced when a "-f" stands among
// the options given since the previous input.
QList<Input> transcoderInputs(const QStringList &args)
{
    QList<Input> out;
    qsizetype groupStart = 0;
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != QLatin1String("-i"))
            continue;
        bool forced = false;
        for (qsizetype j = groupStart; j < i; ++j)
            forced = forced || args[j] == QLatin1String("-f");
        out.append({i, args[i + 1], forced});
        groupStart = i + 2;
        ++i;
    }
    return out;
}

// The prober's one input: the value of "-i", else its last argument when that is no option.
// Its options hold for the whole run, so they go first.
QList<Input> proberInputs(const QStringList &args)
{
    const bool forced = args.contains(QStringLiteral("-f"));
    const qsizetype i = args.indexOf(QStringLiteral("-i"));
    if (i >= 0 && i + 1 < args.size())
        return {{0, args[i + 1], forced}};
    if (!args.isEmpty() && !args.last().startsWith(QLatin1Char('-')))
        return {{0, args.last(), forced}};
    if (args.size() >= 2 && args.last() == QLatin1String("-"))
        return {{0, args.last(), forced}};
    return {};
}

bool isProber(const QString &program)
{
    return QFileInfo(program).fileName() == QLatin1String("ffprobe");
}

} // namespace

bool isMediaProgram(const QString &program)
{
    const QString name = QFileInfo(program).fileName();
    return name == QLatin1String("ffmpeg") || name == QLatin1String("ffprobe");
}

const QStringList &singleFileReaders()
{
    // A list of what is allowed rather than of what is not: a reader of many files that a
    // newer program brings along stays out until someone adds it here.
    static const QStringList readers{
        // sound
        QStringLiteral("mp3"), QStringLiteral("aac"), QStringLiteral("flac"), QStringLiteral("ogg"),
        QStringLiteral("wav"), QStringLiteral("w64"), QStringLiteral("aiff"), QStringLiteral("caf"),
        QStringLiteral("asf"), QStringLiteral("ac3"), QStringLiteral("eac3"), QStringLiteral("dts"),
        QStringLiteral("dtshd"), QStringLiteral("truehd"), QStringLiteral("mlp"), QStringLiteral("tta"),
        QStringLiteral("wv"), QStringLiteral("ape"), QStringLiteral("mpc"), QStringLiteral("mpc8"),
        QStringLiteral("tak"), QStringLiteral("amr"), QStringLiteral("amrnb"), QStringLiteral("amrwb"),
        QStringLiteral("au"), QStringLiteral("voc"), QStringLiteral("xwma"), QStringLiteral("loas"),
        QStringLiteral("dsf"), QStringLiteral("shn"), QStringLiteral("oma"), QStringLiteral("gsm"),
        QStringLiteral("mmf"), QStringLiteral("qcp"), QStringLiteral("sox"),
        // video containers and raw streams ("mov" is also mp4, m4a, 3gp; "matroska" also webm)
        QStringLiteral("mov"), QStringLiteral("matroska"), QStringLiteral("avi"), QStringLiteral("flv"),
        QStringLiteral("live_flv"), QStringLiteral("mpegts"), QStringLiteral("mpeg"), QStringLiteral("nut"),
        QStringLiteral("rm"), QStringLiteral("mxf"), QStringLiteral("dv"), QStringLiteral("gxf"),
        QStringLiteral("wtv"), QStringLiteral("ivf"), QStringLiteral("nsv"), QStringLiteral("yuv4mpegpipe"),
        QStringLiteral("mpegvideo"), QStringLiteral("m4v"), QStringLiteral("h264"), QStringLiteral("hevc"),
        QStringLiteral("vc1"), QStringLiteral("dirac"), QStringLiteral("obu"), QStringLiteral("mjpeg"),
        QStringLiteral("apng"), QStringLiteral("gif"),
        // single pictures (covers, palettes, frames)
        QStringLiteral("png_pipe"), QStringLiteral("jpeg_pipe"), QStringLiteral("webp_pipe"),
        QStringLiteral("bmp_pipe"), QStringLiteral("tiff_pipe"), QStringLiteral("gif_pipe"),
    };
    return readers;
}

bool startsAsFileList(const QString &path)
{
    // Never waits on a FIFO or a device: only a regular file is read (the runner refuses the
    // others).
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    QByteArray text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.resize(64 * 1024);
        qsizetype got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, size_t(text.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        text.truncate(got);
    }
    ::close(fd);
    qsizetype at = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (at < text.size() && QByteArrayView(" \t\r\n").contains(text[at]))
        ++at;
    const QByteArray head = text.mid(at, 32).toLower();
    if (head.startsWith("#extm3u") || head.startsWith("ffconcat version"))
        return true;
    const QByteArray root = xmlRoot(text, at);
    return root == "MPD" || root == "CompositionPlaylist";
}

QString notSingleMediaText(const QString &path)
{
    return path + QStringLiteral(" is a playlist or a list of other files, not a single media file");
}

MediaInputs limitMediaInputs(const QString &program, const QStringList &arguments)
{
    MediaInputs m;
    m.arguments = arguments;
    if (!isMediaProgram(program))
        return m;
    const QList<Input> inputs = isProber(program) ? proberInputs(arguments) : transcoderInputs(arguments);
    // From the last input back, so that the places of those before stay where they were.
    for (auto it = inputs.crbegin(); it != inputs.crend(); ++it) {
        QStringList own{QStringLiteral("-protocol_whitelist"), PROTOCOLS};
        if (!it->forced) {
            const QString file = localFile(it->name);
            if (!file.isEmpty() && startsAsFileList(file)) {
                m.refusal = notSingleMediaText(it->name);
                m.arguments = arguments;
                return m;
            }
            // The picture reader takes a name with a number or wildcard pattern for a sequence
            // of files; a plain one it reads as one picture (as a JPEG or a sheet is).
            static const QRegularExpression pattern(QStringLiteral("[%*?\\[\\]{}]"));
            const bool plain = !file.isEmpty() && !pattern.match(file).hasMatch();
            own << QStringLiteral("-format_whitelist")
                << (plain ? readerList() + QStringLiteral(",image2") : readerList());
        }
        for (qsizetype k = 0; k < own.size(); ++k)
            m.arguments.insert(it->at + k, own[k]);
    }
    return m;
}

QString mediaReaderRefusal(const QStringList &lines, const QStringList &arguments)
{
    static const QRegularExpression refused(
        QStringLiteral("^\\[[\\w,]+ @ 0x[0-9a-fA-F]+\\] (?:Format not on whitelist '|Protocol '[^']*' not on whitelist ')"));
    bool found = false;
    for (const QString &line : lines)
        found = found || refused.match(line).hasMatch();
    if (!found)
        return {};
    // The input it could not open follows as "<input>: <reason>".
    QStringList inputs;
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1String("-i"))
            inputs << arguments[i + 1];
    if (inputs.isEmpty() && !arguments.isEmpty())
        inputs << arguments.last();
    for (const QString &line : lines)
        for (const QString &input : std::as_const(inputs))
            if (line.startsWith(input + QStringLiteral(": ")))
                return notSingleMediaText(input);
    return notSingleMediaText(inputs.value(0));
}
