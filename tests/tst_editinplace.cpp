// Edits in place through the five writers that change a user's file: pictures and PDFs (the
// metadata tool), audio and video (the transcoder) and books (the e-book metadata program), in
// one table: a write-protected file is refused, for the super-user too, and stays byte for
// byte; an edit through a symbolic link changes the file it names and keeps the link; names of
// 255 bytes; the file's mode (and owner) kept; the new file on disk before it replaces the old
// one and the folder on disk after it.

#include "pdffixtures.h"   // first: libqpdf's QPDF before functions.h

#include "bookfixtures.h"
#include "imagefixtures.h"
#include "mediafixtures.h"
#include "testenv.h"
#include "tst_cleanhelpers.h"
#include "videofixtures.h"

#include "modules/audio/audios.h"
#include "modules/books/books.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/media/metadata.h"
#include "modules/video/videos.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <future>
#include <sys/stat.h>
#include <unistd.h>

using testenv::LogTail;

namespace {

const QStringList KINDS{"picture", "pdf", "audio", "video", "book"};

QString extensionOf(const QString &kind)
{
    static const QMap<QString, QString> ext{
        {"picture", ".jpg"}, {"pdf", ".pdf"}, {"audio", ".mp3"}, {"video", ".mkv"}, {"book", ".epub"}};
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
        const QString k = kind;
        const QString p = file;
        QVERIFY2(cleantest::runAsRunner<bool>([k, p] { return writeField(k, p, "Changed"); }, &written, &why),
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
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("QUILLO_EDIT_ONE"))
        return editOne(argc, argv);
    // Pictures and PDFs are drawn with Qt's painter.
    QGuiApplication app(argc, argv);
    TestEditInPlace test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_editinplace.moc"
