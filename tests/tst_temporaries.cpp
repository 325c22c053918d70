// Temporaries that must have names are written down before they are made; what a process that
// died left behind goes at the next start, and nothing else does: not a live process's work,
// not a user's file, not what a link points to.
#include "modules/core/log.h"
#include "modules/core/output.h"
#include "modules/core/paths.h"
#include "modules/core/temporaries.h"
#include "modules/media/metadata.h"
#include "modules/media/transcoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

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
    const QString clip = transcoderTempPath(work + "/clip.mkv");
    writeFile(clip, 3000);
    // A program that adds its own ending to the name it is given.
    writeFile(tempPathIn(work, QString()) + ".jpg", 400);
    writeFile(work + "/photo.jpg", 50);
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

int victimMain(const QString &plan)
{
    const QStringList parts = plan.split(QLatin1Char('|'));
    int argc = 1;
    char name[] = "victim";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QDir().mkpath(parts.value(1) + "/log");
    initLog(parts.value(1) + "/log");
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
    void cleanup() { setTemporaryJournal(QString()); }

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
        QCOMPARE(sweepTemporaries({data}), 6);
        QCOMPARE(entries(killed), QStringList({".hidden-of-the-user", "done.txt", "photo.jpg", "report.pdf"}));
        QCOMPARE(entries(outside), QStringList{"keep.txt"});
        QCOMPARE(QFileInfo(outside + "/keep.txt").size(), 70);
        QCOMPARE(entries(alive).size(), 9);
        QCOMPARE(QDir(data + "/journal").entryList({"*.journal"}, QDir::Files).size(), 1);

        kill(second);
        QCOMPARE(sweepTemporaries({data}), 6);
        QCOMPARE(entries(alive), QStringList({"done.txt", "photo.jpg", "report.pdf"}));
        QCOMPARE(entries(data + "/journal"), QStringList());
        QCOMPARE(sweepTemporaries({data}), 0);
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

        QCOMPARE(sweepTemporaries({data}), 1);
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
        QTRY_COMPARE_WITH_TIMEOUT(entries(work), QStringList({"done.txt", "photo.jpg", "report.pdf"}), 15000);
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
    QCoreApplication app(argc, argv);
    TestTemporaries test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_temporaries.moc"
