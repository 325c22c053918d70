// Temporaries that must have names are written down before they are made; what a process that
// died left behind goes at the next start, and nothing else does: not a live process's work,
// not a user's file, not what a link points to.
#include "pdffixtures.h"
#include "fileholder.h"
#include "mediafixtures.h"
#include "modules/audio/audios.h"
#include "modules/core/editInPlace.h"
#include "modules/core/fileOps.h"
#include "modules/core/log.h"
#include "modules/core/output.h"
#include "modules/core/paths.h"
#include "modules/core/temporaries.h"
#include "modules/media/metadata.h"
#include "modules/media/transcoder.h"
#include "modules/pdf/pdfs.h"
#include "modules/video/videos.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The lock service of a network file system, which no test can have: this program's flock
// stands in for the C library's, and while the service is down, a lock asked for on a journal
// fails as NFS's does when its lock manager does not answer.
static std::atomic<bool> lockServiceDown{false};

extern "C" int flock(int fd, int operation) noexcept
{
    if (lockServiceDown.load()) {
        char target[4096];
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(self.constData(), target, sizeof target);
        if (n > 0 && QByteArray(target, int(n)).endsWith(".journal")) {
            errno = ENOLCK;
            return -1;
        }
    }
    return int(::syscall(SYS_flock, fd, operation));
}

namespace {

const char *const VictimVariable = "TEMPORARIES_TEST_VICTIM";
const QString BinDir = QStringLiteral(QUILLO_BIN_DIR);

void writeFile(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    f.write(QByteArray(size, 'x'));
}

bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Names in `folder`, hidden ones included.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A journal as an ended run leaves it (nobody holds its lock), listing `paths`.
void writeJournal(const QString &data, const QString &name, const QStringList &paths)
{
    QDir().mkpath(data + "/journal");
    QByteArray text;
    for (const QString &p : paths)
        text += '+' + QFile::encodeName(p).toPercentEncoding() + '\n';
    QFile f(data + "/journal/" + name);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(f.fileName()));
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeBytes(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A write-back record as an edit writes it, for a file and the two copies named.
QString writeBackRecord(const QString &target, const QString &kept, const QString &keptNew, const QByteArray &oldContent,
                        const QByteArray &newContent)
{
    QByteArray fileSystem;
    quint64 inode = 0;
    const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
        fileSystem = fileSystemIdentity(fd);
        inode = st.st_ino;
    }
    if (fd >= 0)
        ::close(fd);
    auto hex = [](const QByteArray &data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex(); };
    return QString::fromLatin1("!2 " + QFile::encodeName(target).toPercentEncoding() + ' '
                               + QFile::encodeName(kept).toPercentEncoding() + ' '
                               + QFile::encodeName(keptNew).toPercentEncoding() + ' ' + fileSystem.toPercentEncoding()
                               + ' ' + QByteArray::number(inode) + ' ' + QByteArray::number(oldContent.size()) + ' '
                               + hex(oldContent) + ' ' + QByteArray::number(newContent.size()) + ' ' + hex(newContent));
}

// The same as an older version wrote it: the file's device and inode, the new content's size and
// hash, nothing of the old content.
QString olderWriteBackRecord(const QString &target, const QString &kept, const QByteArray &newContent)
{
    struct stat st {};
    ::stat(QFile::encodeName(target).constData(), &st);
    return QString::fromLatin1("!" + QFile::encodeName(target).toPercentEncoding() + ' '
                               + QFile::encodeName(kept).toPercentEncoding() + ' ' + QByteArray::number(quint64(st.st_dev))
                               + ' ' + QByteArray::number(quint64(st.st_ino)) + ' ' + QByteArray::number(newContent.size())
                               + ' ' + QCryptographicHash::hash(newContent, QCryptographicHash::Sha256).toHex());
}

// Makes the entries below `root` that `layout` describes: "d:path" a folder, "f:path" a file,
// "l:path>target" a link.
void makeLayout(const QString &root, const QStringList &layout)
{
    for (const QString &item : layout) {
        const QString what = item.mid(2);
        const QString path = root + '/' + what.section('>', 0, 0);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (item.startsWith("d:"))
            QDir().mkpath(path);
        else if (item.startsWith("f:"))
            writeFile(path, 10);
        else if (::symlink(QFile::encodeName(what.section('>', 1)).constData(), QFile::encodeName(path).constData()) != 0)
            qFatal("cannot link %s", qPrintable(path));
    }
}

// The log's lines that contain `text`.
int logLines(const QString &text)
{
    QFile f(logFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    int n = 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        n += QString::fromUtf8(line).contains(text) ? 1 : 0;
    return n;
}

// Whether the transcoder reads `path` to its end without an error.
bool decodes(const QString &path)
{
    const RunResult r = mediafx::ffmpeg({"-v", "error", "-i", path, "-f", "null", "-"});
    return r.ok() && r.output.trimmed().isEmpty();
}

[[noreturn]] void ready()
{
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

// Makes every kind of named temporary in `work`, some finished and some not, and waits to be
// killed with them in place.
[[noreturn]] void leaveTemporaries(const QString &work)
{
    writeFile(work + "/report.pdf", 10);              // the user's own file
    TempOutput song(work + "/song.m4a");               // an external program's output, by path
    writeFile(song.path(), 1000);
    TempFolder book(work);                             // a private folder with a whole copy
    writeFile(book.filePath("book.epub"), 2000);
    const TempPath clip = transcoderTempPath(work + "/clip.mkv");
    writeFile(clip, 3000);
    // What a program writes that adds its own ending to the name it is given.
    const TempPath cover = tempPathIn(work, ".jpg");
    writeFile(cover, 400);
    writeFile(work + "/photo.jpg", 50);
    // Another program's own temporary, written down though it is no name the program makes.
    RecordedTemporary toolTemp(work + "/photo.jpg_exiftool_tmp");
    writeFile(work + "/photo.jpg_exiftool_tmp", 50);
    TempOutput done(work + "/done.txt");               // finished: an output now
    writeFile(done.path(), 5);
    if (!done.publish())
        qFatal("cannot publish");
    // A name recorded in error must not make the user's file go.
    recordTemporary(work + "/report.pdf");
    // A private folder that became a link to elsewhere in the meantime.
    TempFolder replaced(work);
    ::rmdir(QFile::encodeName(replaced.path()).constData());
    if (::symlink(QFile::encodeName(work + "/../outside").constData(), QFile::encodeName(replaced.path()).constData()) != 0)
        qFatal("cannot link");
    ready();
}

// Edits a picture's tags with a metadata tool that stops half-way, as a killed run leaves it.
[[noreturn]] void stuckTagEdit(const QString &work)
{
    setProgramDir(work + "/program");
    std::thread edit([work] {
        MetaWrites w;
        w.insert(QStringLiteral("Artist"), QStringLiteral("Ann Lee"));
        setMeta(work + "/photo.jpg", w, 60000);
    });
    edit.detach();
    for (;;)
        ::pause();
}

// Where a test holds an edit or a sweep: the held side waits at arrive() until released; the
// test waits for it to arrive, or for the other side to finish, each within a bound.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;
    bool editDone = false;
    bool sweepDone = false;

    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        reached = open = editDone = sweepDone = false;
    }
    void arrive()
    {
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void finish(bool &side)
    {
        std::lock_guard<std::mutex> lock(mutex);
        side = true;
        changed.notify_all();
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    // False when `until` is still false after `ms`.
    template <class Until>
    bool await(int ms, Until until)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return until(*this); });
    }
};
Gate gate;

void editGate(EditInPlace::Step step, const QString &)
{
    if (step == EditInPlace::Step::WritingBack)
        gate.arrive();
}

void sweepGate(const QString &) { gate.arrive(); }

// A sweep in a run of its own, held as it is about to act on a write-back until a line comes.
[[noreturn]] void heldSweep(const QString &data)
{
    setSweepTestHook([](const QString &) {
        std::printf("held\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            ::_exit(4);
    });
    sweepTemporaries({data});
    std::fflush(stdout);
    ::_exit(0);
}

// An edit of a tagging tool's kind: the new content is what the copy of the file holds, with a
// tag more.
const QByteArray Tag = "+tag";
struct Edited {
    bool ok = false;
    QString error;
    QByteArray made;
};

void finishEdit(EditInPlace &edit, Edited *out)
{
    if (edit.ok() && edit.copyTarget()) {
        out->made = bytesOf(edit.newPath()) + Tag;
        writeBytes(edit.newPath(), out->made);
        out->ok = edit.replace();
    }
    out->error = edit.error();
}

Edited editNow(const QString &path)
{
    Edited out;
    EditInPlace edit(path);
    finishEdit(edit, &out);
    return out;
}

// Contents of a few blocks of 4 KiB, different at every byte.
QByteArray blocks(int size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + (i * 7) % 61);
    return b;
}

// An edit in a run of its own that keeps no journal, held with the file locked just before its
// rename until a line comes. Exit code 0 when it was written.
[[noreturn]] void heldEdit(const QString &file)
{
    EditInPlace::setTestHook([](EditInPlace::Step step, const QString &) {
        if (step != EditInPlace::Step::Renaming)
            return;
        std::printf("held\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            ::_exit(4);
    });
    const Edited e = editNow(file);
    if (!e.ok)
        std::fprintf(stderr, "%s\n", qPrintable(e.error));
    std::fflush(stdout);
    ::_exit(e.ok ? 0 : 1);
}

std::atomic<bool> lockWaitBegun{false};

int victimMain(const QString &plan)
{
    const QStringList parts = plan.split(QLatin1Char('|'));
    int argc = 1;
    char name[] = "victim";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QDir().mkpath(parts.value(1) + "/log");
    initLog(parts.value(1) + "/log");
    if (parts.value(0) == QLatin1String("sweep"))
        heldSweep(parts.value(1));
    if (parts.value(0) == QLatin1String("edit"))
        heldEdit(parts.value(2));
    setTemporaryJournal(parts.value(1));
    if (parts.value(0) == QLatin1String("leave"))
        leaveTemporaries(parts.value(2));
    stuckTagEdit(parts.value(2));
}

} // namespace

class TestTemporaries : public QObject {
    Q_OBJECT
    QTemporaryDir logDir;

    // Starts this program again as a victim; it reports when its temporaries are in place.
    bool startVictim(QProcess &victim, const QString &plan, bool waitReady = true)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(VictimVariable), plan);
        victim.setProcessEnvironment(env);
        victim.setProgram(QCoreApplication::applicationFilePath());
        victim.start();
        if (!victim.waitForStarted())
            return false;
        if (!waitReady)
            return true;
        for (int i = 0; i < 100; ++i) {
            if (victim.canReadLine() && victim.readLine().trimmed() == "ready")
                return true;
            victim.waitForReadyRead(100);
            if (victim.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }

    static void kill(QProcess &victim)
    {
        ::kill(pid_t(victim.processId()), SIGKILL);
        if (victim.state() != QProcess::NotRunning)
            victim.waitForFinished(5000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        initLog(logDir.path());
        setProgramDir(BinDir);
    }
    void cleanup()
    {
        setTemporaryJournal(QString());
        EditInPlace::setTestHook(nullptr);
        setSweepTestHook(nullptr);
        setLockWaitTestHook(nullptr);
    }

    // Two runs at once: the sweep at the start of a third leaves a live run's work alone and
    // takes what a killed one left, with the journal that listed it.
    void leftoversOfEndedRunsGo()
    {
        QTemporaryDir root;
        const QString data = root.filePath("data");
        const QString killed = root.filePath("killed");
        const QString alive = root.filePath("alive");
        const QString outside = root.filePath("outside");
        for (const QString &d : {data, killed, alive, outside})
            QVERIFY(QDir().mkpath(d));
        writeFile(outside + "/keep.txt", 70);
        writeFile(killed + "/.hidden-of-the-user", 30);

        QProcess first, second;
        QVERIFY(startVictim(first, "leave|" + data + "|" + killed));
        QVERIFY(startVictim(second, "leave|" + data + "|" + alive));
        const QStringList made = entries(killed);
        QCOMPARE(made.size(), 10);
        QCOMPARE(QDir(data + "/journal").entryList({"*.journal"}, QDir::Files).size(), 2);

        // Both runs live: nothing goes.
        QCOMPARE(sweepTemporaries({data}), 0);
        QCOMPARE(entries(killed), made);

        kill(first);
        QCOMPARE(sweepTemporaries({data}), 5);
        QCOMPARE(entries(killed),
                 QStringList({".hidden-of-the-user", "done.txt", "photo.jpg", "photo.jpg_exiftool_tmp", "report.pdf"}));
        QCOMPARE(entries(outside), QStringList{"keep.txt"});
        QCOMPARE(QFileInfo(outside + "/keep.txt").size(), 70);
        QCOMPARE(entries(alive).size(), 9);
        QCOMPARE(QDir(data + "/journal").entryList({"*.journal"}, QDir::Files).size(), 1);

        kill(second);
        QCOMPARE(sweepTemporaries({data}), 5);
        QCOMPARE(entries(alive), QStringList({"done.txt", "photo.jpg", "photo.jpg_exiftool_tmp", "report.pdf"}));
        QCOMPARE(entries(data + "/journal"), QStringList());
        QCOMPARE(sweepTemporaries({data}), 0);
    }

    // A run that worked in a folder reached through a link (a linked home, say) is still
    // swept: the journal names the folder as it is, links resolved.
    void leftoversReachedThroughALinkGo()
    {
        QTemporaryDir root;
        const QString data = root.filePath("data");
        const QString killed = root.filePath("killed");
        QVERIFY(QDir().mkpath(data) && QDir().mkpath(killed) && QDir().mkpath(root.filePath("outside")));
        QVERIFY(::symlink(QFile::encodeName(root.path()).constData(), QFile::encodeName(root.filePath("via")).constData())
                == 0);
        QProcess victim;
        QVERIFY(startVictim(victim, "leave|" + data + "|" + root.filePath("via/killed")));
        QCOMPARE(entries(killed).size(), 9);
        kill(victim);
        QCOMPARE(sweepTemporaries({data}), 5);
        QCOMPARE(entries(killed), QStringList({"done.txt", "photo.jpg", "photo.jpg_exiftool_tmp", "report.pdf"}));
        QCOMPARE(entries(data + "/journal"), QStringList());
    }

    // A tag edit killed while the metadata tool writes leaves its private folder, with a half
    // copy of the picture, beside the user's file; it goes at the next start, the picture is
    // as it was, and the next edit works.
    void strandedTagEditGoes()
    {
        QTemporaryDir root;
        const QString data = root.filePath("data");
        const QString work = root.filePath("work");
        QVERIFY(QDir().mkpath(data) && QDir().mkpath(work + "/program/plugins/exiftool"));
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(work + "/photo.jpg"));
        QFile original(work + "/photo.jpg");
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        original.close();
        // Writes half of its output (the last argument) and hangs.
        const QString fake = work + "/program/plugins/exiftool/exiftool";
        {
            QFile f(fake);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\nfor a; do out=$a; done\nprintf 'half' > \"$out\"\nexec sleep 60\n");
        }
        QVERIFY(QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QProcess victim;
        QVERIFY(startVictim(victim, "tags|" + data + "|" + work, false));
        auto halfWritten = [&work] {
            for (const QString &name : entries(work))
                if (name.startsWith(".quillo-") && QFileInfo(work + "/" + name + "/photo.jpg").size() == 4)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(halfWritten(), 10000);
        kill(victim);
        QCOMPARE(entries(work).size(), 3);   // the picture, the private folder, the stand-in program

        // The private folder beside the picture, and the helpers' own folder of that process.
        QCOMPARE(sweepTemporaries({data}), 2);
        QCOMPARE(entries(work), QStringList({"photo.jpg", "program"}));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), before);
        original.close();
        MetaWrites w;
        w.insert(QStringLiteral("Artist"), QStringLiteral("Ann Lee"));
        QVERIFY(setMeta(work + "/photo.jpg", w));
        QProcess check;
        check.start(QStringLiteral("exiftool"), {QStringLiteral("-s3"), QStringLiteral("-Artist"), work + "/photo.jpg"});
        QVERIFY(check.waitForFinished(20000));
        QCOMPARE(check.readAllStandardOutput().trimmed(), QByteArray("Ann Lee"));
    }

    // A long run makes and drops many temporaries: its journal stays small, and a clean end
    // leaves none.
    void journalOfALongRunStaysSmall()
    {
        QTemporaryDir root;
        const QString data = root.filePath("data");
        const QString work = root.filePath("work");
        QVERIFY(QDir().mkpath(data) && QDir().mkpath(work));
        setTemporaryJournal(data);
        for (int i = 0; i < 3000; ++i) {
            TempOutput out(work + "/out.txt");
            writeFile(out.path(), 1);
            if (i % 2)
                QVERIFY(out.publish() && QFile::remove(work + "/out.txt"));
        }
        {
            TempFolder folder(work);
            QVERIFY(folder.ok());
        }
        qint64 size = 0;
        for (const QFileInfo &fi : QDir(data + "/journal").entryInfoList(QDir::Files | QDir::Hidden))
            size += fi.size();
        QVERIFY2(size < 64 * 1024, qPrintable(QString::number(size)));
        QCOMPARE(entries(work), QStringList());
        closeTemporaryJournal();
        QCOMPARE(entries(data + "/journal"), QStringList());
    }

    // A journal lists whatever its writer put in it: only names of the forms the program hands
    // out go, only as the journal names them, and only when reached without passing a link.
    void onlyTheProgramsOwnNamesGo_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QStringList>("gone");
        const QString t = "k3v9x0b2m7q1z";   // the random part of a name the program makes
        QTest::newRow("a hidden folder of the user")
            << QStringList{"d:home/.ssh", "f:home/.ssh/id_ed25519"} << "home/.ssh" << QStringList{};
        QTest::newRow("a hidden file of the user") << QStringList{"f:home/.profile"} << "home/.profile" << QStringList{};
        QTest::newRow("the program's prefix without its random part")
            << QStringList{"d:home/.quillo-abc", "f:home/.quillo-abc/notes"} << "home/.quillo-abc" << QStringList{};
        QTest::newRow("a hidden file ending like a transcoder output")
            << QStringList{"f:home/.cache.1.tmp"} << "home/.cache.1.tmp" << QStringList{};
        QTest::newRow("a folder named like a transcoder output")
            << QStringList{"d:home/.clip." + t + ".tmp.mkv", "f:home/.clip." + t + ".tmp.mkv/keep"}
            << "home/.clip." + t + ".tmp.mkv" << QStringList{};
        QTest::newRow("a name beside a listed one")
            << QStringList{"f:work/.quillo-" + t + ".jpg"} << "work/.quillo-" + t << QStringList{};
        QTest::newRow("below a folder that became a link")
            << QStringList{"f:elsewhere/.quillo-" + t + ".tmp", "l:work>elsewhere"} << "work/.quillo-" + t + ".tmp"
            << QStringList{};
        QTest::newRow("below a link further up")
            << QStringList{"f:real/sub/.quillo-" + t + "/book.epub", "l:work>real"} << "work/sub/.quillo-" + t
            << QStringList{};

        // The name handed to the system ends at a NUL: what it names is not what was checked.
        QTest::newRow("a NUL after a user's file")
            << QStringList{"f:home/.bashrc"} << "home/.bashrc" + QString(QChar(0)) + ".x." + t + ".tmp" << QStringList{};
        QTest::newRow("a control byte in an own name")
            << QStringList{"f:work/.quillo-" + t + ".a\x01" "b"} << "work/.quillo-" + t + ".a\x01" "b" << QStringList{};

        QTest::newRow("a stand-in output") << QStringList{"f:work/.quillo-" + t + ".tmp"} << "work/.quillo-" + t + ".tmp"
                                           << QStringList{"work/.quillo-" + t + ".tmp"};
        QTest::newRow("a merged document") << QStringList{"f:work/.quillo-" + t + ".pdf"} << "work/.quillo-" + t + ".pdf"
                                           << QStringList{"work/.quillo-" + t + ".pdf"};
        QTest::newRow("a private folder, a link inside removed as a link")
            << QStringList{"f:elsewhere/keep.txt", "f:work/.quillo-" + t + "/book.epub",
                           "l:work/.quillo-" + t + "/out>../../elsewhere"}
            << "work/.quillo-" + t
            << QStringList{"work/.quillo-" + t, "work/.quillo-" + t + "/book.epub", "work/.quillo-" + t + "/out"};
        QTest::newRow("an own name that is a link")
            << QStringList{"f:elsewhere/keep.txt", "l:work/.quillo-" + t + ".tmp>../elsewhere/keep.txt"}
            << "work/.quillo-" + t + ".tmp" << QStringList{"work/.quillo-" + t + ".tmp"};
        QTest::newRow("a transcoder output") << QStringList{"f:work/.Song.final." + t + ".tmp.m4a"}
                                             << "work/.Song.final." + t + ".tmp.m4a"
                                             << QStringList{"work/.Song.final." + t + ".tmp.m4a"};
        QTest::newRow("a transcoder output without an ending")
            << QStringList{"f:work/.notes." + t + ".tmp"} << "work/.notes." + t + ".tmp"
            << QStringList{"work/.notes." + t + ".tmp"};
    }
    void onlyTheProgramsOwnNamesGo()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, listed);
        QFETCH(QStringList, gone);
        QTemporaryDir root;
        const QString data = root.filePath("data");
        makeLayout(root.path(), layout);
        writeJournal(data, "4242-hand.journal", {root.filePath(listed)});

        QCOMPARE(sweepTemporaries({data}), gone.isEmpty() ? 0 : 1);
        for (const QString &item : layout) {
            const QString rel = item.mid(2).section('>', 0, 0);
            QVERIFY2(exists(root.filePath(rel)) != gone.contains(rel), qPrintable(rel));
        }
        QCOMPARE(entries(data + "/journal"), QStringList());
    }

    // A journal whose lock says nothing sure (the lock call fails, as on NFS without its lock
    // manager) may belong to a live run: it stays with what it lists, and the log says so once.
    void journalsWhoseLockSaysNothingStay()
    {
        QTemporaryDir root;
        const QString data = root.filePath("data");
        const QString first = root.filePath("work/.quillo-a1b2c3d4e5f6g.tmp");
        const QString second = root.filePath("work/.quillo-h7i8j9k0l1m2n.tmp");
        makeLayout(root.path(), {"f:work/.quillo-a1b2c3d4e5f6g.tmp", "f:work/.quillo-h7i8j9k0l1m2n.tmp"});
        writeJournal(data, "4242-one.journal", {first});
        writeJournal(data, "4343-two.journal", {second});
        const QString said = "whether their runs ended cannot be told";
        const int before = logLines(said);

        lockServiceDown = true;
        const int removed = sweepTemporaries({data});
        lockServiceDown = false;
        QCOMPARE(removed, 0);
        QVERIFY(exists(first) && exists(second));
        QCOMPARE(entries(data + "/journal"), QStringList({"4242-one.journal", "4343-two.journal"}));
        QCOMPARE(logLines(said), before + 1);

        // With a lock that answers, the same journals go.
        QCOMPARE(sweepTemporaries({data}), 2);
        QVERIFY(!exists(first) && !exists(second));
        QCOMPARE(entries(data + "/journal"), QStringList());
        QCOMPARE(logLines(said), before + 1);
    }

    // A write-back record names a file and the copies to put back into it; one written by hand
    // (or one whose copies were changed) may name anything. Nothing is copied unless the copy
    // is one the edit left beside the file, and nothing the user keeps goes.
    void handWrittenWriteBacksDoNoHarm_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("shown");   // the visible name the kept content gets, if any
        QTest::newRow("a private key as the kept copy of a shared file") << "key" << "";
        QTest::newRow("an own name in another folder") << "elsewhere" << "";
        QTest::newRow("an own name with a second name, the key's") << "linked" << "";
        QTest::newRow("an own name that is a link to the key") << "symlink" << "";
        QTest::newRow("an empty copy over a document") << "empty" << "report (before an interrupted edit).pdf";
        QTest::newRow("an empty copy over a document, from an older version")
            << "older" << "report (before an interrupted edit).pdf";
    }
    void handWrittenWriteBacksDoNoHarm()
    {
        QFETCH(QString, record);
        QFETCH(QString, shown);
        QTemporaryDir root;
        const QString data = root.filePath("data");
        const QString home = root.filePath("home");
        const QString t = "k3v9x0b2m7q1z";
        QVERIFY(QDir().mkpath(home + "/.ssh") && QDir().mkpath(home + "/Public"));
        const QByteArray key = "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n";
        const QString keyPath = home + "/.ssh/id_ed25519";
        writeBytes(keyPath, key);
        const QString shared = home + "/Public/notes.txt";
        writeBytes(shared, "shared notes\n");
        const QString doc = home + "/Public/report.pdf";
        QByteArray report(5 << 20, 'r');
        writeBytes(doc, report);
        const QString own = home + "/Public/.quillo-" + t + ".old";
        const QString ownNew = home + "/Public/.quillo-a" + t.mid(1) + ".new";
        // The older form is the one an older version reads, and copies from.
        QString entry;
        if (record == "key") {
            entry = olderWriteBackRecord(shared, keyPath, "x");
        } else if (record == "elsewhere") {
            QVERIFY(QFile::copy(keyPath, home + "/.ssh/.quillo-" + t + ".old"));
            entry = writeBackRecord(shared, home + "/.ssh/.quillo-" + t + ".old", ownNew, key, "x");
        } else if (record == "linked") {
            QVERIFY(::link(QFile::encodeName(keyPath).constData(), QFile::encodeName(own).constData()) == 0);
            entry = olderWriteBackRecord(shared, own, "x");
        } else if (record == "symlink") {
            QVERIFY(::symlink(QFile::encodeName(keyPath).constData(), QFile::encodeName(own).constData()) == 0);
            entry = writeBackRecord(shared, own, ownNew, key, "x");
        } else if (record == "empty") {
            writeBytes(own, "");
            entry = writeBackRecord(doc, own, ownNew, "", "x");
        } else {
            writeBytes(own, "");
            entry = olderWriteBackRecord(doc, own, "x");
        }
        writeJournal(data, "4242-hand.journal", {entry});
        const QStringList before = entries(home + "/Public");

        sweepTemporaries({data});
        QCOMPARE(bytesOf(keyPath), key);
        QCOMPARE(bytesOf(shared), QByteArray("shared notes\n"));
        QCOMPARE(bytesOf(doc), report);
        QStringList after = before;
        if (!shown.isEmpty()) {
            after.removeOne(".quillo-" + t + ".old");
            after << shown;
            after.sort();
            QCOMPARE(bytesOf(home + "/Public/" + shown), QByteArray());
        }
        QCOMPARE(entries(home + "/Public"), after);
        QCOMPARE(entries(home + "/.ssh").contains("id_ed25519"), true);
        QCOMPARE(entries(data + "/journal"), QStringList());
    }

    // What the sweep finds in a file whose write-back was recorded decides what it does: the
    // old content goes back only over what a write-back leaves (block by block the new
    // content's start over the old content: a killed copy, or a power cut that kept some
    // written blocks); the whole of either stays; anything else is someone's later work and
    // stays too, with the old content shown beside it.
    void writeBackRecognisesOnlyWhatItLeft_data()
    {
        QTest::addColumn<QString>("found");
        QTest::addColumn<QString>("outcome");   // back (the old content put back), kept (as found), shown (as found, old shown)
        QTest::newRow("the whole new content") << "new" << "kept";
        QTest::newRow("the whole old content") << "old" << "kept";
        QTest::newRow("cut inside a block") << "cut 5000" << "back";
        QTest::newRow("cut past the old content's end") << "cut 11000" << "back";
        QTest::newRow("written whole, not yet cut to length") << "shorter new" << "back";
        QTest::newRow("blocks out of order, as after a power cut") << "blocks" << "back";
        QTest::newRow("the new content with one byte changed since") << "new changed" << "shown";
        QTest::newRow("another recording copied over it") << "other" << "shown";
        QTest::newRow("the old content cut short") << "old cut" << "shown";
    }
    void writeBackRecognisesOnlyWhatItLeft()
    {
        QFETCH(QString, found);
        QFETCH(QString, outcome);
        QTemporaryDir root;
        const QString data = root.filePath("data");
        const QString file = root.filePath("song.mp3");
        const QString kept = root.filePath(".quillo-k3v9x0b2m7q1z.old");
        const QString keptNew = root.filePath(".quillo-a3v9x0b2m7q1z.new");
        // Contents of a few blocks of 4 KiB, different at every byte.
        auto content = [](int size, char seed) {
            QByteArray b(size, Qt::Uninitialized);
            for (int i = 0; i < size; ++i)
                b[i] = char(seed + (i * 7) % 61);
            return b;
        };
        QByteArray oldContent = content(9000, 'A');
        QByteArray newContent = content(12000, 'a');
        if (found == "shorter new")
            newContent.truncate(6000);
        QByteArray now;
        if (found == "new" || found == "new changed" || found == "shorter new")
            now = newContent;
        if (found == "new changed")
            now[6000] = char(now[6000] + 1);
        if (found == "shorter new")
            now += oldContent.mid(6000);
        if (found == "old")
            now = oldContent;
        if (found.startsWith("cut ")) {
            const int k = found.mid(4).toInt();
            now = newContent.left(k) + oldContent.mid(k);
        }
        if (found == "blocks")
            now = newContent.left(4096) + oldContent.mid(4096, 4096) + newContent.mid(8192, 808);
        if (found == "other")
            now = content(9000, '0');
        if (found == "old cut")
            now = oldContent.left(8000);
        writeBytes(file, oldContent);
        writeBytes(kept, oldContent);
        writeBytes(keptNew, newContent);
        const QString record = writeBackRecord(file, kept, keptNew, oldContent, newContent);
        writeBytes(file, now);   // in place: the same inode
        writeJournal(data, "4242-crash.journal", {record, kept, keptNew});
        const QString visible = root.filePath("song (before an interrupted edit).mp3");

        sweepTemporaries({data});
        QCOMPARE(bytesOf(file), outcome == "back" ? oldContent : now);
        QCOMPARE(exists(visible), outcome == "shown");
        if (outcome == "shown")
            QCOMPARE(bytesOf(visible), oldContent);
        QVERIFY(!exists(kept) && !exists(keptNew));
        QCOMPARE(entries(data + "/journal"), QStringList());
    }

    // A tag edit of a file with a second name was cut short in its write-back; at the next start
    // the sweep settles it while a new edit of the file runs, in this run or in another. Held at
    // the point where the other side once slipped in, whichever comes first: the file ends with
    // one whole content, an edit that says it succeeded is what the file holds, and the earlier
    // content is in the file or beside it.
    void interruptedEditAndSweepTakeTurns_data()
    {
        QTest::addColumn<QString>("held");      // edit (before its write), sweep (before its copy), other run (its sweep)
        QTest::addColumn<QString>("begun");     // when the edit read the file: before the sweep, or meanwhile
        QTest::addColumn<QString>("through");   // the name the edit is given
        QTest::newRow("edit held, sweep runs") << "edit" << "before" << "song.mp3";
        QTest::newRow("edit through the other name held, sweep runs") << "edit" << "before" << "second.mp3";
        QTest::newRow("sweep held, edit begun before it") << "sweep" << "before" << "song.mp3";
        QTest::newRow("sweep held, edit begun meanwhile") << "sweep" << "meanwhile" << "song.mp3";
        QTest::newRow("sweep held, edit through the other name") << "sweep" << "meanwhile" << "second.mp3";
        QTest::newRow("sweep held in another run, edit begun before it") << "other run" << "before" << "song.mp3";
        QTest::newRow("sweep held in another run, edit begun meanwhile") << "other run" << "meanwhile" << "song.mp3";
    }
    void interruptedEditAndSweepTakeTurns()
    {
        QFETCH(QString, held);
        QFETCH(QString, begun);
        QFETCH(QString, through);
        QTemporaryDir root;
        const QString data = root.filePath("data");
        const QString file = root.filePath("song.mp3");
        const QString second = root.filePath("second.mp3");
        const QString kept = root.filePath(".quillo-k3v9x0b2m7q1z.old");
        const QString keptNew = root.filePath(".quillo-a3v9x0b2m7q1z.new");
        const QString visible = root.filePath("song (before an interrupted edit).mp3");
        const QByteArray oldContent = blocks(9000, 'A');
        const QByteArray newContent = blocks(12000, 'a');
        // As the killed write left it, a while ago.
        const QByteArray half = newContent.left(5000) + oldContent.mid(5000);
        writeBytes(file, oldContent);
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(second).constData()) == 0);
        writeBytes(kept, oldContent);
        writeBytes(keptNew, newContent);
        const QString record = writeBackRecord(file, kept, keptNew, oldContent, newContent);
        writeBytes(file, half);
        const struct timespec earlier[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), earlier, 0) == 0);
        Edited edited;
        std::unique_ptr<EditInPlace> early;
        // Begun before the sweep: an edit that knows of the record puts it right itself before
        // it reads the file, so the one the sweep races began before the record was there.
        if (begun == "before" && held != "edit")
            early = std::make_unique<EditInPlace>(root.filePath(through));
        writeJournal(data, "4242-crash.journal", {record, kept, keptNew});
        // This run's own journal is kept in the same data folder, as the program's is.
        setTemporaryJournal(data);
        gate.reset();
        if (begun == "before" && held == "edit")
            early = std::make_unique<EditInPlace>(root.filePath(through));
        auto edit = [&] {
            if (early) {
                finishEdit(*early, &edited);
                early.reset();
            } else {
                edited = editNow(root.filePath(through));
            }
            gate.finish(gate.editDone);
        };
        auto sweep = [&] {
            sweepTemporaries({data});
            gate.finish(gate.sweepDone);
        };
        auto arrived = [](const Gate &g) { return g.reached; };
        auto editDone = [](const Gate &g) { return g.editDone; };
        auto sweepDone = [](const Gate &g) { return g.sweepDone; };
        if (held == "edit") {
            EditInPlace::setTestHook(editGate);
            std::thread editor(edit);
            const bool waited = gate.await(20000, [](const Gate &g) { return g.reached || g.editDone; });
            // The sweep now; given time to finish, as it did when nothing ordered the two.
            std::thread sweeper(sweep);
            gate.await(2000, sweepDone);
            gate.release();
            editor.join();
            sweeper.join();
            QVERIFY(waited);
        } else if (held == "sweep") {
            setSweepTestHook(sweepGate);
            std::thread sweeper(sweep);
            const bool waited = gate.await(20000, arrived);
            std::thread editor(edit);
            gate.await(2000, editDone);
            gate.release();
            sweeper.join();
            editor.join();
            QVERIFY(waited);
        } else {
            QProcess other;
            other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QVERIFY(startVictim(other, "sweep|" + data, false));
            bool reached = false;
            for (int i = 0; i < 200 && !reached && other.state() == QProcess::Running; ++i)
                reached = (other.canReadLine() || other.waitForReadyRead(100)) && other.readLine().trimmed() == "held";
            QVERIFY(reached);
            std::thread editor(edit);
            gate.await(2000, editDone);
            other.write("go\n");
            other.closeWriteChannel();
            const bool ended = other.waitForFinished(20000);
            editor.join();
            QVERIFY(ended);
            QCOMPARE(other.exitCode(), 0);
        }

        const QByteArray now = bytesOf(file);
        QCOMPARE(bytesOf(second), now);
        QVERIFY(QList<QByteArray>({oldContent, newContent, oldContent + Tag, newContent + Tag}).contains(now));
        QVERIFY(now == oldContent || now == oldContent + Tag || bytesOf(visible) == oldContent);
        if (edited.ok)
            QCOMPARE(now, edited.made);
        // The edit that came first found the write-back not yet put right, put it right and
        // went on from the earlier content.
        if (held == "edit") {
            QVERIFY2(edited.ok, qPrintable(edited.error));
            QCOMPARE(now, oldContent + Tag);
        }
        QVERIFY(!exists(kept) && !exists(keptNew));
        QCOMPARE(QDir(data + "/journal").entryList({"4242-*"}, QDir::Files), QStringList());
        // Settled: the next edit goes through.
        const Edited again = editNow(file);
        QVERIFY2(again.ok, qPrintable(again.error));
        QCOMPARE(bytesOf(file), now + Tag);
    }

    // The file of an interrupted write-back is held by another program when the sweep comes: the
    // sweep does not wait for it (the start, and quitting, would wait as long). The file stays as
    // it is, and so do the record and the copies, with one line in the log; once the other
    // program has let go, the next sweep puts it right.
    void sweepLeavesAHeldFileForLater()
    {
        QTemporaryDir root;
        const QString data = root.filePath("data");
        const QString file = root.filePath("song.mp3");
        const QString kept = root.filePath(".quillo-k3v9x0b2m7q1z.old");
        const QString keptNew = root.filePath(".quillo-a3v9x0b2m7q1z.new");
        const QByteArray oldContent = blocks(9000, 'A');
        const QByteArray newContent = blocks(12000, 'a');
        const QByteArray half = newContent.left(5000) + oldContent.mid(5000);
        writeBytes(file, oldContent);
        writeBytes(kept, oldContent);
        writeBytes(keptNew, newContent);
        const QString record = writeBackRecord(file, kept, keptNew, oldContent, newContent);
        writeBytes(file, half);
        writeJournal(data, "4242-crash.journal", {record, kept, keptNew});
        const QString said = "it is in use by another program; the record stays for the next start";
        const int before = logLines(said);

        FileHolder holder(file);
        QVERIFY(holder.holding());
        auto sweep = std::async(std::launch::async, [&data] { return sweepTemporaries({data}); });
        const bool ended = sweep.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        const QByteArray whileHeld = bytesOf(file);
        holder.letGo();
        QVERIFY(ended);
        QCOMPARE(sweep.get(), 0);
        QCOMPARE(whileHeld, half);
        QVERIFY(exists(kept) && exists(keptNew));
        QCOMPARE(entries(data + "/journal"), QStringList{"4242-crash.journal"});
        QCOMPARE(logLines(said), before + 1);

        QCOMPARE(sweepTemporaries({data}), 2);
        QCOMPARE(bytesOf(file), oldContent);
        QVERIFY(!exists(kept) && !exists(keptNew));
        QCOMPARE(entries(data + "/journal"), QStringList());
    }

    // An edit here waits for a file's lock to put right its interrupted write-back, while an
    // edit in another run that knows no record replaces the file (it has one name now). Once the
    // lock is had, the name gives another file than the one opened: the record is settled
    // against that one, which the interrupted edit never wrote, so the earlier content is shown
    // beside it, and not poured into the file that was replaced.
    void settlingFollowsAReplacedFile()
    {
        QTemporaryDir root;
        const QString data = root.filePath("data");
        const QString file = root.filePath("song.mp3");
        const QString kept = root.filePath(".quillo-k3v9x0b2m7q1z.old");
        const QString keptNew = root.filePath(".quillo-a3v9x0b2m7q1z.new");
        const QString visible = root.filePath("song (before an interrupted edit).mp3");
        const QByteArray oldContent = blocks(9000, 'A');
        const QByteArray newContent = blocks(12000, 'a');
        const QByteArray half = newContent.left(5000) + oldContent.mid(5000);
        writeBytes(file, oldContent);
        writeBytes(kept, oldContent);
        writeBytes(keptNew, newContent);
        const QString record = writeBackRecord(file, kept, keptNew, oldContent, newContent);
        writeBytes(file, half);
        writeJournal(data, "4242-crash.journal", {record, kept, keptNew});

        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QVERIFY(startVictim(other, "edit|" + root.filePath("other") + "|" + file, false));
        bool held = false;
        for (int i = 0; i < 300 && !held && other.state() == QProcess::Running; ++i)
            held = (other.canReadLine() || other.waitForReadyRead(100)) && other.readLine().trimmed() == "held";
        QVERIFY(held);
        setTemporaryJournal(data);
        lockWaitBegun = false;
        setLockWaitTestHook([] { lockWaitBegun = true; });
        Edited edited;
        std::thread editor([&] {
            try {
                edited = editNow(file);
            } catch (...) {
                edited.error = "the edit threw";
            }
        });
        const bool waited = QTest::qWaitFor([] { return lockWaitBegun.load(); }, 30000);
        other.write("go\n");
        other.closeWriteChannel();
        const bool otherEnded = other.waitForFinished(30000);
        editor.join();
        QVERIFY(waited);
        QVERIFY(otherEnded);
        QCOMPARE(other.exitCode(), 0);
        QVERIFY2(edited.ok, qPrintable(edited.error));
        QCOMPARE(bytesOf(file), half + Tag + Tag);
        QCOMPARE(bytesOf(visible), oldContent);

        sweepTemporaries({data});
        QVERIFY(!exists(kept) && !exists(keptNew));
        QCOMPARE(bytesOf(visible), oldContent);
        QCOMPARE(QDir(data + "/journal").entryList({"4242-*"}, QDir::Files), QStringList());
    }

    // A journal stays while one of its records waits for a medium taken out; another record of
    // it, settled, is crossed off all the same. A later sweep leaves that file alone whatever it
    // holds by then, and an edit of it goes through.
    void settledRecordCrossedOffInAJournalThatStays()
    {
        QTemporaryDir root;
        const QString data = root.filePath("data");
        const QString file = root.filePath("song.mp3");
        const QString kept = root.filePath(".quillo-k3v9x0b2m7q1z.old");
        const QString keptNew = root.filePath(".quillo-a3v9x0b2m7q1z.new");
        const QString visible = root.filePath("song (before an interrupted edit).mp3");
        const QByteArray oldContent = blocks(9000, 'A');
        const QByteArray newContent = blocks(12000, 'a');
        writeBytes(file, oldContent);
        writeBytes(kept, oldContent);
        writeBytes(keptNew, newContent);
        const QString record = writeBackRecord(file, kept, keptNew, oldContent, newContent);
        writeBytes(file, newContent.left(5000) + oldContent.mid(5000));
        const QString medium = root.filePath("medium");
        const QString away = "!2 " + QString::fromLatin1(QFile::encodeName(medium + "/song.mp3").toPercentEncoding()) + ' '
            + QString::fromLatin1(QFile::encodeName(medium + "/.quillo-b3v9x0b2m7q1z.old").toPercentEncoding()) + ' '
            + QString::fromLatin1(QFile::encodeName(medium + "/.quillo-c3v9x0b2m7q1z.new").toPercentEncoding())
            + " medium-uuid 12 3 " + QString(64, 'a') + " 4 " + QString(64, 'b');
        writeJournal(data, "4242-crash.journal", {record, kept, keptNew, away});

        sweepTemporaries({data});
        QCOMPARE(bytesOf(file), oldContent);
        QCOMPARE(entries(data + "/journal"), QStringList{"4242-crash.journal"});
        // Another program writes the file since.
        const QByteArray theirs = "another program's content\n";
        writeBytes(file, theirs);
        sweepTemporaries({data});
        QCOMPARE(bytesOf(file), theirs);
        QVERIFY(!exists(visible));
        setTemporaryJournal(data);
        const Edited again = editNow(file);
        QVERIFY2(again.ok, qPrintable(again.error));
        QCOMPARE(bytesOf(file), theirs + Tag);
        QVERIFY(!exists(visible));
        QCOMPARE(QDir(data + "/journal").entryList({"4242-*"}, QDir::Files), QStringList{"4242-crash.journal"});
    }

    // Names in a journal are anybody's bytes: the log shows a control character in a journal's
    // name or in a file a write-back record names as \xNN, one line per message, and other
    // letters as they are.
    void controlBytesInNamesLogEscaped()
    {
        QTemporaryDir root;
        const QString data = root.filePath("data");
        const QString t = "k3v9x0b2m7q1z";
        const QString journal = "4242-line\nJOURNALTAIL\x1b.journal";
        const QString strange = root.filePath("song\nRECORDTAIL\x01.mp3");
        const QString plain = root.filePath("Lieder — Größe.mp3");
        writeBytes(plain, "plain");
        const QString refusedTemp = root.filePath(".quillo-" + t + ".a\x02" "b");
        writeJournal(data, journal,
                     {writeBackRecord(strange, root.filePath(".quillo-" + t + ".old"), root.filePath(".quillo-" + t + ".new"),
                                      "old", "new"),
                      writeBackRecord(plain, root.filePath(".quillo-" + t + ".old"), root.filePath(".quillo-" + t + ".new"),
                                      "old", "new"),
                      refusedTemp});
        const int before = logLines("\\x0aJOURNALTAIL\\x1b.journal");

        sweepTemporaries({data});
        QCOMPARE(entries(data + "/journal"), QStringList());
        QFile log(logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        for (const QByteArray &line : log.readAll().split('\n')) {
            const QString text = QString::fromUtf8(line);
            if (text.contains("JOURNALTAIL"))
                QVERIFY2(text.contains(root.path() + "/data/journal/4242-line\\x0aJOURNALTAIL\\x1b.journal"), line);
            if (text.contains("RECORDTAIL"))
                QVERIFY2(text.contains(root.path() + "/song\\x0aRECORDTAIL\\x01.mp3"), line);
        }
        QCOMPARE(logLines("\\x0aJOURNALTAIL\\x1b.journal"), before + 1);
        QCOMPARE(logLines(root.path() + "/song\\x0aRECORDTAIL\\x01.mp3"), 1);
        QCOMPARE(logLines(plain), 1);
    }

    // A write-back record naming something that is no regular file (a device, a pipe, a folder)
    // can never be settled: it goes at the first sweep with one line in the log, and the rest of
    // its journal is swept as ever. A record whose medium is away stays, with its journal.
    void recordsOfWhatIsNoFileDropped_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("a device") << "device";
        QTest::newRow("a pipe") << "pipe";
        QTest::newRow("a folder") << "folder";
    }
    void recordsOfWhatIsNoFileDropped()
    {
        QFETCH(QString, what);
        QTemporaryDir root;
        const QString data = root.filePath("data");
        const QString work = root.filePath("work");
        QVERIFY(QDir().mkpath(work));
        QString target = work + "/song.mp3";
        if (what == "device")
            target = "/dev/null";
        else if (what == "pipe")
            QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0600) == 0);
        else
            QVERIFY(QDir().mkpath(target));
        // As an edit on another file system (a medium) records it; the kept copies are not there.
        auto record = [](const QString &file) {
            const QString folder = QFileInfo(file).path();
            return QString::fromLatin1("!2 " + QFile::encodeName(file).toPercentEncoding() + ' '
                                       + QFile::encodeName(folder + "/.quillo-k3v9x0b2m7q1z.old").toPercentEncoding()
                                       + ' ' + QFile::encodeName(folder + "/.quillo-a3v9x0b2m7q1z.new").toPercentEncoding()
                                       + " medium-uuid 12 3 " + QByteArray(64, 'a') + " 4 " + QByteArray(64, 'b'));
        };
        const QString temp = work + "/.quillo-h7i8j9k0l1m2n.tmp";
        const QString awayTemp = work + "/.quillo-b7i8j9k0l1m2n.tmp";
        writeBytes(temp, "t");
        writeBytes(awayTemp, "t");
        writeJournal(data, "4242-odd.journal", {temp, record(target)});
        writeJournal(data, "4343-away.journal", {record(root.filePath("medium/song.mp3")), awayTemp});
        const QString said = "it is not a regular file now";
        const int before = logLines(said);

        QCOMPARE(sweepTemporaries({data}), 1);
        QVERIFY(!exists(temp) && exists(awayTemp));
        QCOMPARE(entries(data + "/journal"), QStringList{"4343-away.journal"});
        QCOMPARE(logLines(said), before + 1);
        QCOMPARE(sweepTemporaries({data}), 0);
        QCOMPARE(entries(data + "/journal"), QStringList{"4343-away.journal"});
        QCOMPARE(logLines(said), before + 1);
    }

    // A journal far larger than any run writes is not read at every start: it stays, said once
    // in the log, and the other journals are swept as ever. Sparse, so the test writes nothing.
    void oversizedJournalsLeftAlone()
    {
        QTemporaryDir root;
        const QString data = root.filePath("data");
        const QString left = root.filePath("work/.quillo-a1b2c3d4e5f6g.tmp");
        makeLayout(root.path(), {"f:work/.quillo-a1b2c3d4e5f6g.tmp", "f:work/.quillo-h7i8j9k0l1m2n.tmp"});
        writeJournal(data, "4242-one.journal", {left});
        writeJournal(data, "4343-big.journal", {root.filePath("work/.quillo-h7i8j9k0l1m2n.tmp")});
        writeJournal(data, "4444-huge.journal", {});
        QVERIFY(::truncate(QFile::encodeName(data + "/journal/4343-big.journal").constData(), JournalBound + 1) == 0);
        QVERIFY(::truncate(QFile::encodeName(data + "/journal/4444-huge.journal").constData(), qint64(3) << 30) == 0);
        const QString said = "is larger than any run writes";
        const int before = logLines(said);

        QCOMPARE(sweepTemporaries({data}), 1);
        QVERIFY(!exists(left) && exists(root.filePath("work/.quillo-h7i8j9k0l1m2n.tmp")));
        QCOMPARE(entries(data + "/journal"), QStringList({"4343-big.journal", "4444-huge.journal"}));
        QCOMPARE(logLines(said), before + 1);
    }

    // Every tool that hands a name to a program crosses it off when it is done, however its run
    // ended: the journal lists nothing afterwards and goes at a clean end.
    void runsCrossTheirNamesOff_data()
    {
        QTest::addColumn<QString>("run");
        for (const char *run : {"audio conversion", "audio merge", "song picture", "song facts with its picture",
                                "video conversion", "PDF cover", "PDF merge", "failed conversion"})
            QTest::newRow(run) << QString::fromLatin1(run);
    }
    void runsCrossTheirNamesOff()
    {
        QFETCH(QString, run);
        QTemporaryDir root;
        const QString data = root.filePath("data");
        const QString in = root.filePath("in");
        const QString work = root.filePath("work");
        QVERIFY(QDir().mkpath(data) && QDir().mkpath(in) && QDir().mkpath(work));
        const QString picture = in + "/picture.png";
        const QString song = in + "/song.mp3";
        const QString doc = in + "/doc.pdf";
        mediafx::Sine sine;
        sine.seconds = 1;
        sine.cover = picture;
        QVERIFY(mediafx::makePicture(picture, 32, 32) && mediafx::makeSine(song, sine));

        setTemporaryJournal(data);
        QString out;
        if (run == "audio conversion") {
            out = work + "/song.ogg";
            QVERIFY(convertAudio(song, out));
        } else if (run == "audio merge") {
            out = work + "/both.mp3";
            QVERIFY(mergeAudio({song, song}, out));
        } else if (run == "song picture") {
            out = work + "/cover.png";
            getAudioCover(song, out);
        } else if (run == "song facts with its picture") {
            out = work + "/facts.png";
            QVERIFY(getAudioMeta(song, out).seconds > 0);
        } else if (run == "video conversion") {
            const QString clip = in + "/clip.mp4";
            QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-pix_fmt",
                                     "yuv420p", clip})
                        .ok());
            out = work + "/clip.mkv";
            QVERIFY(convertVideo(clip, out, {}));
        } else if (run == "PDF cover") {
            QVERIFY(pdftest::makePdf(doc, 2));
            out = work + "/cover.jpg";
            getPDFCover(doc, out);
        } else if (run == "PDF merge") {
            QVERIFY(pdftest::makePdf(doc, 2));
            out = work + "/merged.pdf";
            QVERIFY(mergePdf({{doc, "1-z"}, {doc, "1-z"}}, out, {}));
        } else {
            const QString text = in + "/notes.mp3";
            writeFile(text, 100);
            QVERIFY(!convertAudio(text, work + "/notes.ogg"));
        }
        if (!out.isEmpty() && out.endsWith(".pdf"))
            QVERIFY(pdftest::qpdfCheck(out));
        else if (!out.isEmpty())
            QVERIFY2(decodes(out), qPrintable(out));
        QCOMPARE(entries(work), out.isEmpty() ? QStringList() : QStringList{QFileInfo(out).fileName()});
        closeTemporaryJournal();
        QCOMPARE(entries(data + "/journal"), QStringList());
    }

    // The program itself sweeps beside its start: a leftover of a killed run goes while the
    // window is up.
    void theProgramSweepsAtStart()
    {
        QTemporaryDir home;
        const QString data = home.filePath(".local/share/QuilloTool");
        const QString work = home.filePath("work");
        QVERIFY(QDir().mkpath(data) && QDir().mkpath(work) && QDir().mkpath(home.filePath("outside")));
        QProcess victim;
        QVERIFY(startVictim(victim, "leave|" + data + "|" + work));
        kill(victim);
        QCOMPARE(entries(work).size(), 9);

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "LOCALAPPDATA", "APPDATA",
                                 "USERPROFILE", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        env.insert("HOME", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.setProgram(BinDir + "/quilloTool");
        program.start();
        QVERIFY(program.waitForStarted());
        const QStringList kept{"done.txt", "photo.jpg", "photo.jpg_exiftool_tmp", "report.pdf"};
        QTRY_COMPARE_WITH_TIMEOUT(entries(work), kept, 15000);
        QVERIFY(program.state() == QProcess::Running);
        program.terminate();
        if (!program.waitForFinished(10000))
            program.kill();
        QCOMPARE(QDir(data + "/journal").entryList({"*.journal"}, QDir::Files), QStringList());
    }
};

int main(int argc, char **argv)
{
    const QString victim = qEnvironmentVariable(VictimVariable);
    if (!victim.isEmpty())
        return victimMain(victim);
    QGuiApplication app(argc, argv);   // the PDF fixtures are drawn with fonts
    TestTemporaries test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_temporaries.moc"
