// The tests' runner program: one operation of the processing code run as the runner user
// (asrunner.h) in a process of its own. A check whose operation starts threads runs here
// rather than in a forked copy of the multithreaded test program, whose threads the copy lacks
// and whose locks they may have held.
//
//   asrunner <programs folder> <log folder, or ""> <operation> <arguments...>
//
//   meta <file> <tag> <text>...           setMeta
//   audio-meta <file> <tag> <text>...     setAudioMeta
//   video-meta <file> <tag> <text>...     setVideoMeta
//   book-meta <file> <field> <text>...    setBookMeta
//   edit <file> <content>                 an edit in place that writes <content>
//   epub <book> <cover> <picture>...      imageToEpub
//   helper <name> <arguments>...          the helper program of that name ran and printed something
//   job <name> <arguments>...             a page's ordinary job (ordinaryjobs.h)
//
// Started as root, it opens the log (the test's own, so the test reads what the operation
// wrote), then leaves root's groups, group and user for the runner's before anything else.
// Its exit code answers: 0 when the operation succeeded, 1 when it failed, 2 for a call it
// does not know, 3 when the user could not be changed.

#include "asrunner.h"
#include "ordinaryjobs.h"

#include "modules/audio/audios.h"
#include "modules/books/books.h"
#include "modules/core/editInPlace.h"
#include "modules/core/log.h"
#include "modules/core/paths.h"
#include "modules/helpers/runner.h"
#include "modules/images/epub.h"
#include "modules/media/metadata.h"
#include "modules/video/videos.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <grp.h>
#include <unistd.h>

namespace {

enum Exit { Succeeded = 0, Failed = 1, Unknown = 2, NoUser = 3 };

// As the forked child of asrunner.h does it; root cannot be had back afterwards.
bool becomeRunner()
{
    if (::geteuid() != 0)
        return true;
    const uid_t uid = asrunner::runnerUid();
    return ::setgroups(0, nullptr) == 0 && ::setgid(asrunner::runnerGid()) == 0 && ::setuid(uid) == 0
        && ::geteuid() == uid && ::setuid(0) != 0;
}

QList<QPair<QString, QString>> pairs(const QStringList &args, bool *ok)
{
    QList<QPair<QString, QString>> out;
    *ok = args.size() % 2 == 0 && !args.isEmpty();
    for (qsizetype i = 0; *ok && i < args.size(); i += 2)
        out.append({args[i], args[i + 1]});
    return out;
}

QString helperPath(const QString &name)
{
    if (name == QLatin1String("ffmpeg"))
        return FFMPEG();
    if (name == QLatin1String("ffprobe"))
        return FFPROBE();
    if (name == QLatin1String("ebook-meta"))
        return BOOK_META();
    if (name == QLatin1String("pdfinfo"))
        return PDFINFO();
    if (name == QLatin1String("pdftoppm"))
        return PDFTOPPM();
    if (name == QLatin1String("qpdf"))
        return QPDF();
    if (name == QLatin1String("exiftool"))
        return EXIFTOOL();
    if (name == QLatin1String("magick"))
        return MAGICK();
    return QString();
}

int run(const QString &op, const QStringList &args)
{
    auto answer = [](bool ok) { return ok ? Succeeded : Failed; };
    if (args.isEmpty())
        return Unknown;
    const QString file = args.first();
    if (op == QLatin1String("meta") || op == QLatin1String("audio-meta") || op == QLatin1String("video-meta")
        || op == QLatin1String("book-meta")) {
        bool ok = false;
        const QList<QPair<QString, QString>> edits = pairs(args.mid(1), &ok);
        if (!ok)
            return Unknown;
        if (op == QLatin1String("audio-meta"))
            return answer(setAudioMeta(file, edits));
        if (op == QLatin1String("video-meta"))
            return answer(setVideoMeta(file, edits));
        if (op == QLatin1String("book-meta"))
            return answer(setBookMeta(file, edits));
        MetaWrites writes;
        for (const auto &[tag, text] : edits)
            writes.insert(tag, text);
        return answer(setMeta(file, writes));
    }
    if (op == QLatin1String("edit") && args.size() == 2) {
        EditInPlace edit(file);
        if (!edit.ok())
            return Failed;
        QFile out(edit.newPath());
        const QByteArray content = args[1].toUtf8();
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size() || !out.flush())
            return Failed;
        out.close();
        return answer(edit.replace());
    }
    if (op == QLatin1String("epub") && args.size() >= 3)
        return answer(imageToEpub(args.mid(2), file, args[1]));
    if (op == QLatin1String("job")) {
        const std::optional<bool> done = ordinaryjobs::run(file, args.mid(1));
        return done ? answer(*done) : Unknown;
    }
    if (op == QLatin1String("helper")) {
        const QString path = helperPath(file);
        if (path.isEmpty())
            return Unknown;
        const RunResult r = runProgram(path, args.mid(1));
        return answer(r.ok() && !r.output.isEmpty());
    }
    return Unknown;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return Unknown;
    const QString logFolder = QFile::decodeName(argv[2]);
    if (!logFolder.isEmpty()) {
        try {
            initLog(logFolder);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return Unknown;
        }
    }
    if (!becomeRunner()) {
        std::perror("cannot become the runner user");
        return NoUser;
    }
    QCoreApplication app(argc, argv);
    setProgramDir(QFile::decodeName(argv[1]));
    QStringList args;
    for (int i = 4; i < argc; ++i)
        args << QFile::decodeName(argv[i]);
    return run(QFile::decodeName(argv[3]), args);
}
