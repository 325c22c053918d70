// Edits in place through the five writers that change a user's file: pictures and PDFs (the
// metadata tool), audio and video (the transcoder) and books (the e-book metadata program), in
// one table: a write-protected file is refused, for the super-user too, and stays byte for
// byte; an edit through a symbolic link changes the file it names and keeps the link; names of
// 255 bytes; the file's mode (and owner) kept; the new file on disk before it replaces the old
// one and the folder on disk after it. The file keeps what it was apart from the edit (access
// list, attributes, other names, owner), a file changed meanwhile is left alone, and a write
// into the file itself that a crash cut short is undone at the next start, or by the next edit
// of the file. A file another program holds is waited for only so long, and not past a Stop;
// two runs editing one file take turns.

#include "pdffixtures.h"   // first: libqpdf's QPDF before functions.h

#include "bookfixtures.h"
#include "imagefixtures.h"
#include "mediafixtures.h"
#include "testenv.h"
#include "tst_cleanhelpers.h"
#include "videofixtures.h"

#include "modules/audio/audios.h"
#include "modules/books/books.h"
#include "fileholder.h"
#include "fulldisk.h"

#include "modules/core/editInPlace.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/stop.h"
#include "modules/core/temporaries.h"
#include "modules/media/metadata.h"
#include "modules/video/videos.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <thread>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using testenv::LogTail;

namespace {

const QStringList KINDS{"picture", "pdf", "audio", "video", "book"};

QString extensionOf(const QString &kind)
{
    static const QMap<QString, QString> ext{
        {"direct", ".txt"}, {"picture", ".jpg"}, {"pdf", ".pdf"}, {"audio", ".mp3"}, {"video", ".mkv"}, {"book", ".epub"}};
    return ext.value(kind);
}

// One title-like field written by the writer of that kind.
bool writeField(const QString &kind, const QString &path, const QString &value)
{
    if (kind == "picture")
        return setMeta(path, {{"Artist", value}});
    if (kind == "pdf")
        return setMeta(path, {{"Title", value}});
    if (kind == "audio")
        return setAudioMeta(path, {{"title", value}});
    if (kind == "video")
        return setVideoMeta(path, {{"title", value}});
    return setBookMeta(path, {{"title", value}});
}

// The same write as an operation of the runner program (asrunner.h), for an edit made as the
// unprivileged user.
QStringList writeFieldOperation(const QString &kind, const QString &path, const QString &value)
{
    if (kind == "picture")
        return {"meta", path, "Artist", value};
    if (kind == "pdf")
        return {"meta", path, "Title", value};
    if (kind == "audio")
        return {"audio-meta", path, "title", value};
    if (kind == "video")
        return {"video-meta", path, "title", value};
    return {"book-meta", path, "title", value};
}

// The same field read back by an independent reader.
QString readField(const QString &kind, const QString &path)
{
    if (kind == "picture")
        return imgtest::exifTag(path, "Artist", false);
    if (kind == "pdf")
        return imgtest::exifTag(path, "Title", false);
    if (kind == "audio")
        return mediafx::tag(mediafx::probe(path), "title");
    if (kind == "video")
        return videofx::formatTag(mediafx::probe(path), "title");
    return booktest::readMeta(path).value("Title");
}

// The file is whole by its format's own checker ("" when it is). Books are checked together
// at the end: the checker takes seconds to start.
QString soundness(const QString &kind, const QString &path)
{
    if (kind == "picture")
        return imgtest::identify(path).isEmpty() ? "identify cannot read it" : "";
    if (kind == "pdf")
        return pdftest::qpdfCheck(path) ? "" : "qpdf --check fails";
    if (kind == "audio" || kind == "video")
        return mediafx::codecs(mediafx::probe(path)).isEmpty() ? "the prober finds no stream" : "";
    return "";
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

struct Owner {
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const Owner &o) const { return uid == o.uid && gid == o.gid; }
};

Owner ownerOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {uid_t(-1), gid_t(-1)};
    return {st.st_uid, st.st_gid};
}

// What a link holds, as written.
QString linkText(const QString &link)
{
    char buf[4096];
    const ssize_t n = ::readlink(QFile::encodeName(link).constData(), buf, sizeof buf);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buf, int(n)));
}

// A name of exactly `bytes` bytes in UTF-8, ending in `ext`, with two-byte letters in it.
QString nameOfBytes(int bytes, const QString &ext)
{
    QString name = QStringLiteral("Été ");
    while (name.toUtf8().size() + ext.toUtf8().size() < bytes)
        name += (bytes - name.toUtf8().size() - ext.toUtf8().size()) >= 2 ? QStringLiteral("é") : QStringLiteral("n");
    return name + ext;
}

// Runs one edit in a child process of this program under strace; the system calls that
// flush and rename, in order, each with the paths of its descriptors.
QStringList tracedEdit(const QString &kind, const QString &path, const QString &value, const QString &traceFile)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUILLO_EDIT_ONE", kind + '\n' + path + '\n' + value);
    // The leak checker cannot run under a tracer; in sanitizer builds the traced child goes without it.
    if (env.contains("ASAN_OPTIONS"))
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + " detect_leaks=0");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start("strace", {"-f", "-qq", "-y", "-s", "4096", "-e", "signal=none", "-e",
                       "trace=fsync,fdatasync,rename,renameat,renameat2", "-o", traceFile,
                       QCoreApplication::applicationFilePath()});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {QStringLiteral("the traced edit failed: ") + QString::number(p.exitCode()) + p.errorString()};
    QFile f(traceFile);
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("no trace")};
    // "1234  fsync(7</a/b>) = 0": the process number goes.
    QStringList calls;
    for (const QString &line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts))
        calls << line.section(' ', 1).trimmed();
    return calls;
}

// The child's side: one edit, exit code 0 when it was written.
int editOne(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList job = QString::fromUtf8(qgetenv("QUILLO_EDIT_ONE")).split('\n');
    return job.size() == 3 && writeField(job[0], job[1], job[2]) ? 0 : 1;
}

bool writeBytes(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size() && f.flush();
}

struct stat statOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// The access list as the system's own tool prints it.
QString accessList(const QString &path)
{
    QProcess p;
    p.start("getfacl", {"--omit-header", "--absolute-names", "--numeric", path});
    return p.waitForFinished(20000) && p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput())
                                                         : "getfacl failed: " + p.readAllStandardError();
}

QByteArray attribute(const QString &path, const char *name)
{
    char buf[256];
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), name, buf, sizeof buf);
    return n < 0 ? QByteArray("<none>") : QByteArray(buf, int(n));
}

// One edit straight through EditInPlace, the new content written by hand: "" or the error.
QString editDirectly(const QString &path, const QByteArray &content)
{
    EditInPlace edit(path);
    if (!edit.ok())
        return edit.error();
    if (!writeBytes(edit.newPath(), content))
        return QStringLiteral("cannot write the new file");
    return edit.replace() ? QString() : edit.error();
}

// One edit straight through EditInPlace that adds `tag` to what the file holds: "" or the error.
QString editAppending(const QString &path, const QByteArray &tag)
{
    EditInPlace edit(path);
    if (!edit.copyTarget())
        return edit.error();
    QFile f(edit.newPath());
    if (!f.open(QIODevice::Append) || f.write(tag) != tag.size() || !f.flush())
        return QStringLiteral("cannot write the new file");
    f.close();
    return edit.replace() ? QString() : edit.error();
}

// Whether the process is stopped (by a signal).
bool processStopped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "T";
}

// Waits for `line` among what the process writes.
bool awaitLine(QProcess &p, const QByteArray &line, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        while (p.canReadLine())
            if (p.readLine().trimmed() == line)
                return true;
        if (p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(100);
    }
    return false;
}

// The moment an edit begins to wait for a file someone holds.
std::atomic<bool> lockWaitBegun{false};

// The child's side of two edits of one file at once: one edit that adds a tag, held at a step
// (-1: none) until a line comes, and saying when it publishes. Exit code 0 when it was written.
const char *const TwoEditsVariable = "QUILLO_TWO_EDITS";
std::atomic<int> holdStep{-1};

void holdAt(EditInPlace::Step step, const QString &)
{
    if (step == EditInPlace::Step::Publishing) {
        std::printf("publishing\n");
        std::fflush(stdout);
    }
    if (int(step) != holdStep)
        return;
    std::printf("held\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        ::_exit(4);
}

int twoEdits(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // file, tag, step
    const QStringList job = qEnvironmentVariable(TwoEditsVariable).split('\n');
    holdStep = job.value(2).toInt();
    EditInPlace::setTestHook(holdAt);
    const QString error = editAppending(job.value(0), job.value(1).toUtf8());
    if (!error.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(error));
    return error.isEmpty() ? 0 : 1;
}

// What another program does to the file while it is being edited.
enum class Meanwhile { Replaced, Rewritten };
std::atomic<Meanwhile> meanwhile{Meanwhile::Replaced};
const QByteArray OtherWriters = "another program's content\n";

void changeMeanwhile(EditInPlace::Step step, const QString &target)
{
    if (step != EditInPlace::Step::Publishing)
        return;
    if (meanwhile == Meanwhile::Replaced) {
        const QString beside = target + ".other";
        if (!writeBytes(beside, OtherWriters) || ::rename(QFile::encodeName(beside).constData(), QFile::encodeName(target).constData()) != 0)
            qFatal("cannot replace %s", qPrintable(target));
    } else {
        // A second later, as a slower program's change would come.
        struct stat st = statOf(target);
        if (!writeBytes(target, OtherWriters))
            qFatal("cannot rewrite %s", qPrintable(target));
        const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
        ::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0);
    }
}

// The child's side of a write-back cut short: the edit of a file with a second name ends at
// `step` with the process killed, half of the new content written when that is the step.
const char *const CrashVariable = "QUILLO_CRASH_EDIT";
std::atomic<int> crashStep{0};
QByteArray crashContent;

// Stopped instead of killed: the run is still there, holding its journal.
const char *const CrashStopVariable = "QUILLO_CRASH_STOP";

void dieAt(EditInPlace::Step step, const QString &target)
{
    if (int(step) != crashStep)
        return;
    if (step == EditInPlace::Step::WritingBack) {
        const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY);
        if (fd < 0 || ::pwrite(fd, crashContent.constData(), size_t(crashContent.size() / 2), 0) < 0)
            ::_exit(3);
    }
    ::raise(qEnvironmentVariableIsSet(CrashStopVariable) ? SIGSTOP : SIGKILL);
}

int crashEdit(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // data folder, file, step, and the new content to the end
    QList<QByteArray> job = qgetenv(CrashVariable).split('\n');
    if (job.size() < 4)
        return 2;
    setTemporaryJournal(QFile::decodeName(job[0]));
    crashStep = job[2].toInt();
    crashContent = job.mid(3).join('\n');
    EditInPlace::setTestHook(dieAt);
    editDirectly(QFile::decodeName(job[1]), crashContent);
    return 1;   // not reached when the step came
}

} // namespace

class TestEditInPlace : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QMap<QString, QString> masters;    // kind -> a small fixture of that kind
    QStringList booksToCheck;           // every book written, for the checker at the end
    int serial = 0;

    QString path(const QString &rel) const { return tmp.filePath(rel); }

    // A fresh copy of the kind's fixture at `target` (its folder made), mode 0644.
    bool fresh(const QString &kind, const QString &target)
    {
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        return QFile::copy(masters.value(kind), target)
            && ::chmod(QFile::encodeName(target).constData(), 0644) == 0;
    }
    // The file an edit starts from: a line of text for the direct edit, else the kind's master.
    bool startingFile(const QString &kind, const QString &target)
    {
        if (kind == "direct")
            return QDir().mkpath(QFileInfo(target).absolutePath()) && writeBytes(target, "old content\n");
        return fresh(kind, target);
    }

    // The written file is sound and holds `value`.
    void checkWritten(const QString &kind, const QString &file, const QString &value)
    {
        QCOMPARE(readField(kind, file), value);
        QCOMPARE(soundness(kind, file), QString());
        if (kind == "book") {
            const QString keep = path(QStringLiteral("written/%1.epub").arg(++serial));
            QDir().mkpath(path("written"));
            QVERIFY(QFile::copy(file, keep));
            booksToCheck << keep;
        }
    }

    static void addKindRows()
    {
        QTest::addColumn<QString>("kind");
        for (const QString &kind : KINDS)
            QTest::newRow(qPrintable(kind)) << kind;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // The unprivileged cases reach folders below it.
        QVERIFY(::chmod(QFile::encodeName(tmp.path()).constData(), 0755) == 0);
        testenv::startLog(path("log"));
        QVERIFY(QDir().mkpath(path("masters")));
        masters["picture"] = imgtest::save(imgtest::picture(32, 24), path("masters/photo.jpg"), "JPEG");
        masters["pdf"] = path("masters/doc.pdf");
        masters["audio"] = path("masters/song.mp3");
        masters["video"] = path("masters/clip.mkv");
        masters["book"] = path("masters/book.epub");
        QVERIFY(!masters["picture"].isEmpty());
        QVERIFY(pdftest::makePdf(masters["pdf"], 1));
        auto book = std::async(std::launch::async, [&] {
            return booktest::makeBook(masters["book"], {"Old title", "Ann Lee", "", "", "", false, false});
        });
        QVERIFY(mediafx::makeSine(masters["audio"], {.seconds = 1, .tags = {{"title", "Old"}}}));
        videofx::Clip clip;
        clip.seconds = 1;
        clip.tags = {{"title", "Old"}};
        QVERIFY(videofx::makeClip(masters["video"], clip));
        QCOMPARE(book.get(), QString());
    }

    void cleanupTestCase()
    {
        QStringList none;
        for (int i = 0; i < booksToCheck.size(); ++i)
            none << QString();
        QCOMPARE(booktest::epubcheck(booksToCheck), none);
    }

    // No owner's write bit: refused whoever runs it, the super-user included; the file stays
    // byte for byte with its mode, one error says why and nothing is left beside it.
    void writeProtectedRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("mode");
        for (const QString &kind : KINDS) {
            QTest::newRow(qPrintable(kind + " 0444")) << kind << 0444;
            QTest::newRow(qPrintable(kind + " 0466, only others may write")) << kind << 0466;
        }
    }
    void writeProtectedRefused()
    {
        QFETCH(QString, kind);
        QFETCH(int, mode);
        const QString folder = path("protected-" + kind);
        const QString file = folder + "/file" + extensionOf(kind);
        QVERIFY(fresh(kind, file));
        QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);
        const QByteArray before = bytesOf(file);
        LogTail log;
        QVERIFY(!writeField(kind, file, "Changed"));
        QCOMPARE(bytesOf(file), before);
        QCOMPARE(videofx::fileMode(file), mode);
        const QStringList errors = LogTail::errors(log.lines());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().endsWith(": cannot change " + file + ": the file is write-protected"),
                 qPrintable(errors.first()));
        QCOMPARE(videofx::entries(folder), QStringList{"file" + extensionOf(kind)});
    }

    // The same as an ordinary user: the user's own protected file, and someone else's file in
    // a folder the user may write (where a rename would get past the file's own bits).
    void unprivilegedRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("ownFile");
        for (const QString &kind : KINDS) {
            QTest::newRow(qPrintable(kind + ", own file 0444")) << kind << true;
            QTest::newRow(qPrintable(kind + ", another's file 0644")) << kind << false;
        }
    }
    void unprivilegedRefused()
    {
        QFETCH(QString, kind);
        QFETCH(bool, ownFile);
        const QString folder = path("user-" + kind + (ownFile ? "-own" : "-other"));
        const QString file = folder + "/file" + extensionOf(kind);
        QVERIFY(fresh(kind, file));
        const QByteArray f = QFile::encodeName(file);
        const QByteArray d = QFile::encodeName(folder);
        if (ownFile) {
            QVERIFY(::chmod(f.constData(), 0444) == 0);
            if (::geteuid() == 0) {
                QVERIFY(::chown(f.constData(), cleantest::runnerUid(), cleantest::runnerGid()) == 0);
                QVERIFY(::chown(d.constData(), cleantest::runnerUid(), cleantest::runnerGid()) == 0);
            }
        } else {
            // The file stays its creator's; the folder is open to all.
            QVERIFY(::chmod(d.constData(), 0777) == 0);
            if (::geteuid() != 0)
                QSKIP("only the super-user can make a file another user owns; as root (CI) this row runs, the edit itself as nobody");
        }
        const QByteArray before = bytesOf(file);
        const Owner owner = ownerOf(file);
        LogTail log;
        bool written = true;
        QString why;
        QVERIFY2(asrunner::runOperationAsRunner(writeFieldOperation(kind, file, "Changed"), &written, &why),
                 qPrintable(why));
        QVERIFY(!written);
        QCOMPARE(bytesOf(file), before);
        QCOMPARE(videofx::fileMode(file), ownFile ? 0444 : 0644);
        QVERIFY(ownerOf(file) == owner);
        const QStringList errors = LogTail::errors(log.lines());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(ownFile ? ": the file is write-protected" : ": no permission to write the file"),
                 qPrintable(errors.first()));
        QCOMPARE(videofx::entries(folder), QStringList{"file" + extensionOf(kind)});
    }

    // Through a chain of links in another folder: the file at the end is changed, every link
    // stays a link to the same place, and nothing is left in either folder.
    void linksFollowedAndKept_data() { addKindRows(); }
    void linksFollowedAndKept()
    {
        QFETCH(QString, kind);
        const QString real = path("linked-" + kind + "/real/file" + extensionOf(kind));
        const QString links = path("linked-" + kind + "/links");
        QVERIFY(fresh(kind, real));
        QVERIFY(cleantest::makeLink(real, links + "/first" + extensionOf(kind)));
        QVERIFY(cleantest::makeLink("first" + extensionOf(kind), links + "/second" + extensionOf(kind)));
        const QString link = links + "/second" + extensionOf(kind);
        QVERIFY(writeField(kind, link, "Through a link"));
        QCOMPARE(linkText(link), "first" + extensionOf(kind));
        QCOMPARE(linkText(links + "/first" + extensionOf(kind)), real);
        checkWritten(kind, real, "Through a link");
        QCOMPARE(videofx::entries(QFileInfo(real).absolutePath()), QStringList{"file" + extensionOf(kind)});
        QCOMPARE(videofx::entries(links), (QStringList{"first" + extensionOf(kind), "second" + extensionOf(kind)}));
    }

    // A name of 255 bytes, the most a name can have: the writers' own temporaries must not
    // make it longer.
    void longestName_data() { addKindRows(); }
    void longestName()
    {
        QFETCH(QString, kind);
        const QString folder = path("long-" + kind);
        const QString name = nameOfBytes(255, extensionOf(kind));
        QCOMPARE(name.toUtf8().size(), 255);
        const QString file = folder + "/" + name;
        QVERIFY(fresh(kind, file));
        QVERIFY(writeField(kind, file, "Long name"));
        checkWritten(kind, file, "Long name");
        QCOMPARE(videofx::entries(folder), QStringList{name});
    }

    // The edited file keeps the mode it had, and as the super-user its owner too.
    void modeAndOwnerKept_data() { addKindRows(); }
    void modeAndOwnerKept()
    {
        QFETCH(QString, kind);
        const QString file = path("mode-" + kind + "/file" + extensionOf(kind));
        QVERIFY(fresh(kind, file));
        const QByteArray f = QFile::encodeName(file);
        if (::geteuid() == 0)
            QVERIFY(::chown(f.constData(), cleantest::runnerUid(), cleantest::runnerGid()) == 0);
        QVERIFY(::chmod(f.constData(), 0604) == 0);
        const Owner owner = ownerOf(file);
        QVERIFY(writeField(kind, file, "Mode kept"));
        checkWritten(kind, file, "Mode kept");
        QCOMPARE(videofx::fileMode(file), 0604);
        QVERIFY(ownerOf(file) == owner);
    }

    // A crash or power cut right after the rename must find the whole new file under the name:
    // the new file is flushed before the rename, and the folder after it.
    void flushedAroundTheRename_data() { addKindRows(); }
    void flushedAroundTheRename()
    {
        QFETCH(QString, kind);
        const QString folder = path("flush-" + kind);
        const QString file = folder + "/file" + extensionOf(kind);
        QVERIFY(fresh(kind, file));
        const QStringList calls = tracedEdit(kind, file, "Flushed", path("trace-" + kind + ".txt"));
        checkWritten(kind, file, "Flushed");
        // rename("<new>", "<file>") = 0, or renameat*(AT_FDCWD, "<new>", AT_FDCWD, "<file>"...) = 0
        static const QRegularExpression renameCall(QStringLiteral("^rename(?:at2?)?\\(.*?\"([^\"]+)\".*\"([^\"]+)\".*= 0$"));
        qsizetype renamedAt = -1;
        QString from;
        for (qsizetype i = 0; i < calls.size(); ++i) {
            const QRegularExpressionMatch m = renameCall.match(calls[i]);
            if (m.hasMatch() && m.captured(2) == file) {
                renamedAt = i;
                from = m.captured(1);
            }
        }
        QVERIFY2(renamedAt >= 0, qPrintable(calls.join('\n')));
        auto flushedAt = [&](const QString &what, qsizetype begin, qsizetype end) {
            const QRegularExpression flush(QStringLiteral("^f(?:data)?sync\\(\\d+<%1>\\) = 0$")
                                               .arg(QRegularExpression::escape(what)));
            for (qsizetype i = begin; i < end; ++i)
                if (flush.match(calls[i]).hasMatch())
                    return true;
            return false;
        };
        QVERIFY2(flushedAt(from, 0, renamedAt), qPrintable(calls.join('\n')));
        QVERIFY2(flushedAt(folder, renamedAt + 1, calls.size()), qPrintable(calls.join('\n')));
        QCOMPARE(videofx::entries(folder), QStringList{"file" + extensionOf(kind)});
    }

    // The file keeps what it was apart from the edit: an access list (a private file shared with
    // one user stays as private, and gets none from its folder), extended attributes, a second name (both names show the edit
    // on the same file), and the owner when a group member edits another user's file. Straight
    // and through the transcoder and the metadata tool.
    void keptThroughTheEdit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("keep");
        for (const QString kind : {"direct", "audio", "picture"})
            for (const QString keep : {"access list", "folder's access list", "attributes", "second name", "owner"})
                QTest::newRow(qPrintable(kind + ", " + keep)) << kind << keep;
    }
    void keptThroughTheEdit()
    {
        QFETCH(QString, kind);
        QFETCH(QString, keep);
        const bool direct = kind == "direct";
        const QString ext = extensionOf(kind);
        const QString folder = path("keep-" + kind + "-" + QString(keep).replace(' ', '-').remove('\''));
        const QString file = folder + "/file" + ext;
        const QString second = folder + "/second" + ext;
        QVERIFY(startingFile(kind, file));
        const QByteArray f = QFile::encodeName(file);
        QStringList names{"file" + ext};
        if (keep == "access list") {
            QVERIFY(::chmod(f.constData(), 0600) == 0);
            QCOMPARE(QProcess::execute("setfacl", {"-m", "u:65534:rw", file}), 0);
        } else if (keep == "folder's access list") {
            // Given to the folder after the file was made: the file stays as private as it was.
            QVERIFY(::chmod(f.constData(), 0600) == 0);
            QCOMPARE(QProcess::execute("setfacl", {"-d", "-m", "u:65534:rw", folder}), 0);
        } else if (keep == "attributes") {
            QVERIFY(::setxattr(f.constData(), "user.origin", "sync\0tool", 9, 0) == 0);
            QVERIFY(::setxattr(f.constData(), "user.tag", "red", 3, 0) == 0);
        } else if (keep == "second name") {
            QVERIFY(::link(f.constData(), QFile::encodeName(second).constData()) == 0);
            names << "second" + ext;
        } else {
            if (::geteuid() != 0)
                QSKIP("only the super-user can make a file another user owns; as root (CI) this row runs, the edit itself as nobody");
            // The super-user's file, writable by the group the unprivileged editor is in.
            QVERIFY(::chown(f.constData(), 0, cleantest::runnerGid()) == 0);
            QVERIFY(::chmod(f.constData(), 0664) == 0);
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        }
        const struct stat before = statOf(file);
        const QString acl = accessList(file);
        names.sort();

        const QString value = "Kept " + keep;
        const QByteArray newContent = value.toUtf8() + "\n";
        bool written = false;
        if (keep == "owner") {
            QString why;
            const QStringList operation = direct ? QStringList{"edit", file, QString::fromUtf8(newContent)}
                                                 : writeFieldOperation(kind, file, value);
            QVERIFY2(asrunner::runOperationAsRunner(operation, &written, &why), qPrintable(why));
        } else {
            written = direct ? editDirectly(file, newContent).isEmpty() : writeField(kind, file, value);
        }
        QVERIFY(written);
        if (direct)
            QCOMPARE(bytesOf(file), newContent);
        else
            checkWritten(kind, file, value);

        const struct stat after = statOf(file);
        QCOMPARE(int(after.st_mode & 07777), int(before.st_mode & 07777));
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(accessList(file), acl);
        if (keep == "attributes") {
            QCOMPARE(attribute(file, "user.origin"), QByteArray("sync\0tool", 9));
            QCOMPARE(attribute(file, "user.tag"), QByteArray("red"));
        }
        if (keep == "second name") {
            QCOMPARE(statOf(second).st_ino, after.st_ino);
            QCOMPARE(after.st_nlink, nlink_t(2));
            QCOMPARE(bytesOf(second), bytesOf(file));
        }
        QCOMPARE(videofx::entries(folder), names);
    }

    // Another program changes the file between the edit's reading and its publishing: the edit
    // fails saying so, and leaves that program's file as it wrote it (on the file's one name or
    // on both of two).
    void changedMeanwhileLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("secondName");
        QTest::newRow("direct, replaced") << "direct" << int(Meanwhile::Replaced) << false;
        QTest::newRow("direct, rewritten") << "direct" << int(Meanwhile::Rewritten) << false;
        QTest::newRow("direct, rewritten, second name") << "direct" << int(Meanwhile::Rewritten) << true;
        QTest::newRow("direct, replaced, second name") << "direct" << int(Meanwhile::Replaced) << true;
        QTest::newRow("audio, replaced") << "audio" << int(Meanwhile::Replaced) << false;
        QTest::newRow("picture, rewritten, second name") << "picture" << int(Meanwhile::Rewritten) << true;
    }
    void changedMeanwhileLeftAlone()
    {
        QFETCH(QString, kind);
        QFETCH(int, how);
        QFETCH(bool, secondName);
        const bool direct = kind == "direct";
        const QString ext = extensionOf(kind);
        const QString folder = path(QStringLiteral("meanwhile-%1-%2-%3").arg(kind).arg(how).arg(secondName));
        const QString file = folder + "/file" + ext;
        QVERIFY(startingFile(kind, file));
        QStringList names{"file" + ext};
        if (secondName) {
            QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(folder + "/second" + ext).constData()) == 0);
            names << "second" + ext;
        }
        names.sort();
        meanwhile = Meanwhile(how);
        EditInPlace::setTestHook(changeMeanwhile);
        LogTail log;
        QString error;
        if (direct)
            error = editDirectly(file, "edited content\n");
        else if (writeField(kind, file, "Edited"))
            error = "written";
        else
            error = LogTail::errors(log.lines()).join('\n');
        EditInPlace::setTestHook(nullptr);
        QVERIFY2(error.endsWith("cannot change " + file + ": the file was changed while it was being edited"), qPrintable(error));
        QCOMPARE(bytesOf(file), OtherWriters);
        QCOMPARE(videofx::entries(folder), names);
    }

    // A write into the file itself (the file has a second name) that a crash cut short: the next
    // start's sweep puts the old content back; one that had finished stays. What was written
    // after the crash (the file replaced, or rewritten in place as a copy over it does) stays
    // too, and the old content goes to a visible name beside it, never over an existing entry. A
    // kept copy changed since is not used: nothing is copied. Every case settles the record.
    void interruptedWriteBackUndone_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("expected");   // old, new, other (the later writer's), half (as the crash left it)
        QTest::addColumn<QString>("shown");      // where the old content is shown, if anywhere
        const int cut = int(EditInPlace::Step::WritingBack);
        const QString visible = "file (before an interrupted edit).txt";
        QTest::newRow("cut half-way") << cut << "" << "old" << "";
        QTest::newRow("written whole") << int(EditInPlace::Step::WrittenBack) << "" << "new" << "";
        QTest::newRow("cut half-way, file replaced since") << cut << "replaced" << "other" << visible;
        QTest::newRow("cut half-way, file rewritten since") << cut << "rewritten" << "other" << visible;
        QTest::newRow("written whole, file rewritten since, the visible name taken")
            << int(EditInPlace::Step::WrittenBack) << "rewritten, name taken" << "other"
            << "file (before an interrupted edit 2).txt";
        QTest::newRow("cut half-way, kept copy replaced") << cut << "kept replaced" << "half" << "";
        QTest::newRow("cut half-way, kept new content gone") << cut << "new gone" << "half" << visible;
    }
    void interruptedWriteBackUndone()
    {
        QFETCH(int, step);
        QFETCH(QString, after);
        QFETCH(QString, expected);
        QFETCH(QString, shown);
        const QString folder = path(QStringLiteral("crash-%1-%2").arg(step).arg(QString(after).replace(' ', '-').remove(',')));
        const QString data = folder + "-data";
        const QString file = folder + "/file.txt";
        const QString second = folder + "/second.txt";
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(data));
        const QByteArray oldContent = QByteArray(3000, 'o') + "\n";
        const QByteArray newContent = QByteArray(5000, 'n') + "\n";
        QVERIFY(writeBytes(file, oldContent));
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(second).constData()) == 0);
        const ino_t inode = statOf(file).st_ino;

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(CrashVariable, data + '\n' + file + '\n' + QString::number(step) + '\n' + QString::fromLatin1(newContent));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath());
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QByteArray half = bytesOf(file);
        QVERIFY(half != oldContent);
        QStringList names{"file.txt", "second.txt"};
        const QStringList keptCopies = videofx::entries(folder).filter(QRegularExpression("^\\.quillo-.*\\.old$"));
        QCOMPARE(keptCopies.size(), 1);
        if (after == "replaced") {
            QVERIFY(writeBytes(folder + "/other", OtherWriters));
            QVERIFY(::rename(QFile::encodeName(folder + "/other").constData(), QFile::encodeName(file).constData()) == 0);
        } else if (after.startsWith("rewritten")) {
            QVERIFY(writeBytes(file, OtherWriters));
            if (after.endsWith("name taken")) {
                QVERIFY(writeBytes(folder + "/file (before an interrupted edit).txt", "the user's\n"));
                names << "file (before an interrupted edit).txt";
            }
        } else if (after == "kept replaced") {
            QVERIFY(writeBytes(folder + "/" + keptCopies.first(), QByteArray(oldContent.size(), 'x')));
        } else if (after == "new gone") {
            const QStringList fresh = videofx::entries(folder).filter(QRegularExpression("^\\.quillo-.*\\.new$"));
            QCOMPARE(fresh.size(), 1);
            QVERIFY(QFile::remove(folder + "/" + fresh.first()));
        }

        LogTail log;
        sweepTemporaries({data});
        const QByteArray want = expected == "old" ? oldContent
            : expected == "new"                   ? newContent
            : expected == "half"                  ? half
                                                  : OtherWriters;
        QCOMPARE(bytesOf(file), want);
        if (!shown.isEmpty()) {
            QCOMPARE(bytesOf(folder + "/" + shown), oldContent);
            names << shown;
        }
        names.sort();
        QCOMPARE(videofx::entries(folder), names);
        QCOMPARE(videofx::entries(data + "/journal"), QStringList());
        QCOMPARE(LogTail::errors(log.lines()).size(), after == "kept replaced" ? 1 : 0);
        if (after != "replaced") {
            QCOMPARE(statOf(file).st_ino, inode);
            QCOMPARE(bytesOf(second), want);
        } else {
            QCOMPARE(bytesOf(second), half);   // the edited file, under its other name only now
        }
    }

    // A write-back cut short on a removable medium that comes back under another device number
    // (a second loop device on the same image) is still known and undone.
    void interruptedWriteBackAfterARemount()
    {
        if (::geteuid() != 0)
            QSKIP("only the super-user can attach loop devices; as root (CI) this runs");
        const QString image = path("medium.img");
        const QString mountPoint = path("medium");
        QVERIFY(QDir().mkpath(mountPoint));
        {
            QFile f(image);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(32 << 20));
        }
        QProcess mkfs;
        mkfs.start("mkfs.ext4", {"-q", "-F", image});
        QVERIFY(mkfs.waitForFinished(60000) && mkfs.exitCode() == 0);
        QStringList loops;
        auto attach = [&]() -> QString {
            QProcess p;
            p.start("losetup", {"--find", "--show", image});
            if (!p.waitForFinished(30000) || p.exitCode() != 0)
                return {};
            loops << QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
            return loops.last();
        };
        auto cleanUp = qScopeGuard([&] {
            ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
            for (const QString &loop : loops)
                QProcess::execute("losetup", {"-d", loop});
        });
        const QString first = attach();
        if (first.isEmpty())
            QSKIP("no loop device can be attached here");
        QVERIFY(::mount(QFile::encodeName(first).constData(), QFile::encodeName(mountPoint).constData(), "ext4", 0, nullptr) == 0);
        const QString file = mountPoint + "/file.txt";
        const QString data = path("medium-data");
        QVERIFY(QDir().mkpath(data));
        const QByteArray oldContent = QByteArray(3000, 'o') + "\n";
        const QByteArray newContent = QByteArray(5000, 'n') + "\n";
        QVERIFY(writeBytes(file, oldContent));
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(mountPoint + "/second.txt").constData()) == 0);
        const dev_t device = statOf(file).st_dev;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(CrashVariable, data + '\n' + file + '\n' + QString::number(int(EditInPlace::Step::WritingBack)) + '\n'
                       + QString::fromLatin1(newContent));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath());
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(bytesOf(file) != oldContent);

        // Out, and back in under another device (the first one stays attached, so it differs).
        // Written through first: a mount namespace made meanwhile (a helper's world, any other
        // program's) holds the medium a moment longer than the unmount, and its unwritten pages
        // would reach the device only after the second mount read it.
        ::sync();
        QVERIFY(::umount(QFile::encodeName(mountPoint).constData()) == 0);
        const QString again = attach();
        QVERIFY(!again.isEmpty() && again != first);
        QVERIFY(::mount(QFile::encodeName(again).constData(), QFile::encodeName(mountPoint).constData(), "ext4", 0, nullptr) == 0);
        QVERIFY(statOf(file).st_dev != device);

        LogTail log;
        sweepTemporaries({data});
        QCOMPARE(bytesOf(file), oldContent);
        QCOMPARE(bytesOf(mountPoint + "/second.txt"), oldContent);
        QCOMPARE(videofx::entries(mountPoint), (QStringList{"file.txt", "lost+found", "second.txt"}));
        QCOMPARE(videofx::entries(data + "/journal"), QStringList());
        QCOMPARE(LogTail::errors(log.lines()), QStringList());
    }

    // The inode flags a user set (no dump, no access time) stay through an edit, by the rename
    // and by the write-back into the file itself.
    void fileFlagsKept_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("secondName");
        for (const QString kind : {"direct", "audio", "picture"}) {
            QTest::newRow(qPrintable(kind)) << kind << false;
            QTest::newRow(qPrintable(kind + ", second name")) << kind << true;
        }
    }
    void fileFlagsKept()
    {
        QFETCH(QString, kind);
        QFETCH(bool, secondName);
        const bool direct = kind == "direct";
        const QString ext = extensionOf(kind);
        const QString folder = path(QStringLiteral("flags-%1-%2").arg(kind).arg(secondName));
        const QString file = folder + "/file" + ext;
        QVERIFY(startingFile(kind, file));
        if (secondName)
            QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(folder + "/second" + ext).constData()) == 0);
        if (QProcess::execute("chattr", {"+d", "+A", file}) != 0)
            QSKIP("the file system of the test folder keeps no inode flags");
        // lsattr's letters, as "d" and "A" among them.
        auto flags = [](const QString &f) {
            QProcess p;
            p.start("lsattr", {f});
            p.waitForFinished(20000);
            return QString::fromUtf8(p.readAllStandardOutput()).section(' ', 0, 0);
        };
        const QString before = flags(file);
        QVERIFY2(before.contains('d') && before.contains('A'), qPrintable(before));
        const QString value = "Flags kept";
        if (direct)
            QCOMPARE(editDirectly(file, "new content\n"), QString());
        else
            QVERIFY(writeField(kind, file, value));
        if (direct)
            QCOMPARE(bytesOf(file), QByteArray("new content\n"));
        else
            checkWritten(kind, file, value);
        QCOMPARE(flags(file), before);
        QCOMPARE(statOf(file).st_nlink, nlink_t(secondName ? 2 : 1));
    }

    // Another program holds the file's lock (a player, a tagger): the edit waits for it, but a
    // Stop ends the wait at once, and without one it gives up in the end saying the file is in
    // use. Either way nothing is written, then or once the other program lets go.
    void heldFileLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("stop");
        for (const QString kind : {"direct", "picture"}) {
            QTest::newRow(qPrintable(kind + ", stopped")) << kind << true;
            QTest::newRow(qPrintable(kind + ", given up")) << kind << false;
        }
    }
    void heldFileLeftAlone()
    {
        QFETCH(QString, kind);
        QFETCH(bool, stop);
        const QString folder = path(QStringLiteral("held-%1-%2").arg(kind).arg(stop));
        const QString file = folder + "/file" + extensionOf(kind);
        QVERIFY(startingFile(kind, file));
        const QByteArray before = bytesOf(file);
        const QStringList names = videofx::entries(folder);
        FileHolder holder(file);
        QVERIFY(holder.holding());
        // Stopped: far longer than the test waits, so only the Stop can end it in time.
        setFileLockWaitForTests(stop ? 120000 : 1000);
        lockWaitBegun = false;
        setLockWaitTestHook([] { lockWaitBegun = true; });
        auto reset = qScopeGuard([] {
            setFileLockWaitForTests(0);
            setLockWaitTestHook(nullptr);
        });
        LogTail log;
        StopToken token;
        std::atomic<bool> done{false};
        bool written = false;
        QString error;
        std::thread editor([&] {
            try {
                StopScope scope(token);
                if (kind == "direct") {
                    error = editDirectly(file, "edited content\n");
                    written = error.isEmpty();
                } else {
                    written = writeField(kind, file, "Held");
                }
            } catch (...) {
                error = "the edit threw";
            }
            done = true;
        });
        auto join = qScopeGuard([&] {
            token.request();
            editor.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(lockWaitBegun.load() || done.load(), 60000);
        if (stop)
            token.request();
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), stop ? 10000 : 60000);
        join.dismiss();
        editor.join();
        QVERIFY(!written);
        if (kind != "direct")
            error = LogTail::errors(log.lines()).join('\n');
        const QString said = stop ? "stopped while waiting for another program to let go of it"
                                  : "it is in use by another program";
        QVERIFY2(error.contains("cannot change " + file + ": " + said), qPrintable(error));
        holder.letGo();
        QCOMPARE(bytesOf(file), before);
        // A Stop leaves the private folder for the next start's sweep, as it does for every tool.
        QCOMPARE(videofx::entries(folder).filter(QRegularExpression("^(?!\\.quillo-)")), names);
    }

    // Two edits of one file in two runs at once, one held with the file locked just before it
    // writes: the other waits for it and then finds the file changed. An edit that says it
    // succeeded is in the file.
    void twoEditsAtOnce_data()
    {
        QTest::addColumn<bool>("secondName");
        QTest::newRow("renamed into place") << false;
        QTest::newRow("written back, the file has a second name") << true;
    }
    void twoEditsAtOnce()
    {
        QFETCH(bool, secondName);
        const QString folder = path(QStringLiteral("twice-%1").arg(secondName));
        const QString file = folder + "/song.txt";
        QVERIFY(QDir().mkpath(folder) && writeBytes(file, "song\n"));
        QStringList names{"song.txt"};
        if (secondName) {
            QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(folder + "/second.txt").constData()) == 0);
            names.prepend("second.txt");
        }
        const EditInPlace::Step step = secondName ? EditInPlace::Step::WritingBack : EditInPlace::Step::Renaming;
        auto start = [&file](QProcess &p, const QString &tag, int holdAt) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(TwoEditsVariable, file + '\n' + tag + '\n' + QString::number(holdAt));
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p.start(QCoreApplication::applicationFilePath());
        };
        QProcess first, second;
        start(first, "+first", int(step));
        QVERIFY(awaitLine(first, "held", 60000));
        start(second, "+second", -1);
        QVERIFY(awaitLine(second, "publishing", 60000));
        // Time to write while the first is held, as it would have without the lock.
        second.waitForFinished(3000);
        first.write("go\n");
        first.closeWriteChannel();
        first.waitForFinished(60000);
        second.waitForFinished(60000);
        QVERIFY(first.state() == QProcess::NotRunning && second.state() == QProcess::NotRunning);
        const bool firstOk = first.exitStatus() == QProcess::NormalExit && first.exitCode() == 0;
        const bool secondOk = second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
        const QByteArray now = bytesOf(file);
        if (firstOk && secondOk) {
            QVERIFY2(now.contains("+first") && now.contains("+second"), now.constData());
        } else {
            QVERIFY(firstOk || secondOk);
            QCOMPARE(now, QByteArray("song\n") + (firstOk ? "+first" : "+second"));
        }
        if (secondName)
            QCOMPARE(bytesOf(folder + "/second.txt"), now);
        QCOMPARE(videofx::entries(folder), names);
    }

    // A run cut short in its write-back leaves a record in its journal. An edit of the file in a
    // run that keeps its journal in the same data folder puts it right first, as the next start
    // would, and goes on from what that leaves. While the run cut short is still there (stopped,
    // not killed), the edit is refused, says what to do and writes nothing.
    void editAfterAnInterruptedWriteBack_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("cut");   // else written whole
        QTest::newRow("cut half-way") << int(EditInPlace::Step::WritingBack) << true;
        QTest::newRow("written whole") << int(EditInPlace::Step::WrittenBack) << false;
    }
    void editAfterAnInterruptedWriteBack()
    {
        QFETCH(int, step);
        QFETCH(bool, cut);
        const QString folder = path(QStringLiteral("settle-%1").arg(step));
        const QString data = folder + "-data";
        const QString file = folder + "/file.txt";
        const QString second = folder + "/second.txt";
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(data));
        const QByteArray oldContent = QByteArray(3000, 'o') + "\n";
        const QByteArray newContent = QByteArray(5000, 'n') + "\n";
        QVERIFY(writeBytes(file, oldContent));
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(second).constData()) == 0);

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(CrashVariable, data + '\n' + file + '\n' + QString::number(step) + '\n' + QString::fromLatin1(newContent));
        env.insert(CrashStopVariable, "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath());
        QVERIFY(child.waitForStarted());
        auto end = qScopeGuard([&child] {
            ::kill(pid_t(child.processId()), SIGKILL);
            child.waitForFinished(30000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(processStopped(child.processId()), 60000);
        const QByteArray left = bytesOf(file);
        setTemporaryJournal(data);
        auto noJournal = qScopeGuard([] { setTemporaryJournal(QString()); });

        const QString refused = editAppending(file, "+tag");
        QVERIFY2(refused.startsWith("cannot change " + file + ": ") && refused.contains("try again once that run has ended"),
                 qPrintable(refused));
        QCOMPARE(bytesOf(file), left);

        end.dismiss();
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(editAppending(file, "+tag"), QString());
        const QByteArray want = (cut ? oldContent : newContent) + "+tag";
        QCOMPARE(bytesOf(file), want);
        QCOMPARE(bytesOf(second), want);
        setTemporaryJournal(QString());
        noJournal.dismiss();
        sweepTemporaries({data});
        QCOMPARE(videofx::entries(folder), (QStringList{"file.txt", "second.txt"}));
        QCOMPARE(videofx::entries(data + "/journal"), QStringList());
    }

    // The disk fills while the new, longer content is written into the file itself: the old
    // content is put back at once, on both names, and the edit fails with the system's words.
    void fullDiskDuringWriteBack()
    {
        fulldisk::FullDisk disk(path("full"), 112 * 1024);
        if (!disk.ok())
            QSKIP(qPrintable(disk.reason()));
        const QString file = disk.filePath("file.txt");
        const QString second = disk.filePath("second.txt");
        const QByteArray oldContent(16 * 1024, 'o');
        QVERIFY(writeBytes(file, oldContent));
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(second).constData()) == 0);
        {
            EditInPlace edit(file);
            QVERIFY2(edit.ok(), qPrintable(edit.error()));
            QVERIFY(writeBytes(edit.newPath(), QByteArray(64 * 1024, 'n')));
            {
                const fulldisk::Hold hold(disk, 32 * 1024);
                QVERIFY(!edit.replace());
            }
            QCOMPARE(edit.error(), "cannot change " + file + ": " + disk.errorText());
        }
        QCOMPARE(bytesOf(file), oldContent);
        QCOMPARE(statOf(second).st_ino, statOf(file).st_ino);
        QCOMPARE(disk.entries(), (QStringList{"file.txt", "second.txt"}));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("QUILLO_EDIT_ONE"))
        return editOne(argc, argv);
    if (qEnvironmentVariableIsSet(CrashVariable))
        return crashEdit(argc, argv);
    if (qEnvironmentVariableIsSet(TwoEditsVariable))
        return twoEdits(argc, argv);
    // Pictures and PDFs are drawn with Qt's painter.
    QGuiApplication app(argc, argv);
    TestEditInPlace test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_editinplace.moc"
