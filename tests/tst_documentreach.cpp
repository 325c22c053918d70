// What a document that names its own files by path (a web page, a word-processor document)
// reaches when the real converter turns it into a book: its own folder where that is the
// user's, a web page's companion folder where the folder is shared, and nothing of the machine
// its links name. Whoever runs the program.

#include "asrunner.h"
#include "hostilefixtures.h"
#include "modules/books/books.h"
#include "modules/core/log.h"
#include "modules/core/paths.h"
#include "modules/helpers/runner.h"
#include "testenv.h"
#include "webpagefixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

QString uniqueStem()
{
    return QStringLiteral("reach-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

} // namespace

class TestDocumentReach : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    testenv::EnvScope env;

    // Converts `in` to the EPUB `out`, as the unprivileged user when asked (the caller has
    // handed both over to that user). Whether it succeeded; the log says why not.
    static bool convert(const QString &in, const QString &out, bool asRunner)
    {
        if (!asRunner)
            return convertBook(in, out);
        bool made = false;
        QString why;
        const std::function<bool()> op = [&] { return convertBook(in, out); };
        if (!asrunner::runAsRunner(op, &made, &why))
            qFatal("%s", qPrintable(why));
        return made;
    }
    // What the log says of a run that failed: the converter's own last words among it.
    static QString failures(const testenv::LogTail &log) { return log.lines().join('\n'); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // A home of the test's own: rows put documents and pictures right in it.
        QVERIFY(QDir().mkpath(tmp.filePath("home")));
        testenv::useFakeHome(env, tmp.filePath("home"));
        testenv::startLog(tmp.filePath("log"));
        QVERIFY(QFileInfo(BOOK_CONVERT()).isExecutable());
        QVERIFY(programsConfined());
    }

    // A word-processor document whose pictures are linked to files of the machine (the
    // environment, the accounts, the machine's identity, a network card's address, the mounts)
    // converts, and no byte of those files is in the book: the converter copies a linked file
    // into the book as it is, whatever it holds, when it finds it.
    void linkedMachineFilesStayOut_data()
    {
        QTest::addColumn<bool>("asRunner");
        QTest::addColumn<bool>("confined");
        QTest::newRow("confined") << false << true;
        QTest::newRow("confined, unprivileged") << true << true;
        // Without a world the files reach the book, which shows the fixture names them; the
        // environment's secret stays out all the same, as no helper is given the environment.
        QTest::newRow("unconfined") << false << false;
    }
    void linkedMachineFilesStayOut()
    {
        QFETCH(bool, asRunner);
        QFETCH(bool, confined);
        const QByteArray token = "harbour-secret-" + QUuid::createUuid().toByteArray(QUuid::Id128);
        testenv::EnvScope secret;
        secret.set("QUILLO_PRIVATE_NOTE", QString::fromLatin1(token));
        const QList<hostilefx::MachineFile> files = hostilefx::machineFiles(token);
        QStringList links;
        for (const hostilefx::MachineFile &f : files)
            links << "file://" + f.path;

        QTemporaryDir dir(QStringLiteral("/tmp/books-linked-XXXXXX"));
        QVERIFY(dir.isValid() && asrunner::openToAll(dir.path()));
        const QString docx = dir.filePath("letters/letter.docx");
        QVERIFY(QDir().mkpath(dir.filePath("letters")) && QDir().mkpath(dir.filePath("out")));
        QVERIFY(hostilefx::writeLinkingDocx(docx, links));
        const QString out = dir.filePath("out/letter.epub");
        if (asRunner)
            asrunner::chownTree(dir.path());

        testenv::LogTail log;
        setConfinementForTests(confined);
        const bool made = convert(docx, out, asRunner);
        setConfinementForTests(true);
        QVERIFY2(made, qPrintable(failures(log)));
        const QString unpacked = dir.filePath("unpacked");
        const webpagefx::Contents c = webpagefx::readBack(out, unpacked);
        QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
        QVERIFY(c.text.contains("The harbour log."));
        // The files whose content is in the book, and those the book should hold.
        QStringList reached, expected;
        for (const hostilefx::MachineFile &f : files) {
            bool in = false;
            for (const QByteArray &mark : f.marks)
                in = in || !hostilefx::filesHolding(unpacked, mark).isEmpty();
            if (in)
                reached << f.path;
            if (!confined && !f.marks.isEmpty() && f.path != "/proc/self/environ")
                expected << f.path;
        }
        QVERIFY2(reached == expected, qPrintable("in the book: " + reached.join(", ") + "; expected: " + expected.join(", ")));
    }

    // A document's picture beside it (a page's by its relative path, a word-processor
    // document's by its file address) is in the book when the document lies in a folder of the
    // user's own, and out of it when the document lies right in the home, in a shared temporary
    // folder, or in a runtime folder at any depth, where the folder holds others' files. A web
    // page reaches its companion folder wherever it lies, never one that is a link.
    void pictureBesideTheDocument_data()
    {
        QTest::addColumn<QString>("kind");    // "page", "docx", or "page with a linked companion"
        QTest::addColumn<QString>("place");   // "own folder", "home", "/tmp", "/var/tmp", "/dev/shm",
                                              // "runtime folder" ($XDG_RUNTIME_DIR), "under /run"
        QTest::addColumn<bool>("asRunner");
        QTest::addColumn<bool>("reaches");
        for (const char *place : {"own folder", "home", "/tmp", "/var/tmp", "/dev/shm", "runtime folder", "under /run"})
            QTest::addRow("page, %s", place) << "page" << place << false << (QLatin1String(place) == "own folder");
        for (const char *place : {"own folder", "home", "/tmp", "runtime folder"})
            QTest::addRow("docx, %s", place) << "docx" << place << false << (QLatin1String(place) == "own folder");
        for (const char *kind : {"page", "docx"}) {
            QTest::addRow("%s, own folder, unprivileged", kind) << kind << "own folder" << true << true;
            QTest::addRow("%s, /tmp, unprivileged", kind) << kind << "/tmp" << true << false;
        }
        for (const char *place : {"home", "/tmp"})
            QTest::addRow("page with a linked companion, %s", place) << "page with a linked companion" << place << false << false;
    }
    void pictureBesideTheDocument()
    {
        QFETCH(QString, kind);
        QFETCH(QString, place);
        QFETCH(bool, asRunner);
        QFETCH(bool, reaches);
        // What is made right in a shared folder or the home goes at the end, whatever happens.
        QStringList made;
        const std::shared_ptr<void> tidy(nullptr, [&made](void *) {
            for (const QString &p : std::as_const(made))
                QFileInfo(p).isDir() && !QFileInfo(p).isSymLink() ? (void)QDir(p).removeRecursively() : (void)QFile::remove(p);
        });
        QTemporaryDir own(QStringLiteral("/tmp/books-reach-XXXXXX"));
        QVERIFY(own.isValid() && asrunner::openToAll(own.path()));
        testenv::EnvScope runtime;
        QString folder;
        if (place == "own folder") {
            folder = own.filePath("letters");
        } else if (place == "home") {
            folder = QDir::homePath();
        } else if (place == "runtime folder") {
            folder = own.filePath("runtime");
            runtime.set("XDG_RUNTIME_DIR", folder);
        } else if (place == "under /run") {
            const QString top = QStringLiteral("/run/quillo-test-") + uniqueStem();
            if (!QDir().mkpath(top + "/session"))
                QSKIP("no folder can be made under /run here");
            made << top;
            folder = top + "/session";
        } else {
            folder = place;
        }
        QVERIFY(QDir().mkpath(folder));
        const QString stem = uniqueStem();
        const QString base = folder + '/' + stem;
        QString doc;
        if (kind == "page") {
            doc = webpagefx::savePage(folder, stem, QString("<p><img src=\"%1-beside.png\"></p>").arg(stem), true);
            made << doc << base + "_files";
        } else if (kind == "docx") {
            doc = base + ".docx";
            made << doc;
            QVERIFY(hostilefx::writeLinkingDocx(doc, {"file://" + base + "-beside.png"}));
        } else {
            // The page names a picture in its companion, which leads to the user's keys.
            const QString keys = QDir::homePath() + "/.ssh";
            doc = base + ".html";
            made << doc << base + "_files" << keys;
            QVERIFY(hostilefx::writeSecret(keys + "/secret.png"));
            QVERIFY(QFile::link(keys, base + "_files"));
            QVERIFY(webpagefx::writeFile(doc, QString("<html><head><title>Harbour Guide</title></head><body><p>%1.</p>"
                                                      "<p><img src=\"%2_files/secret.png\"></p></body></html>")
                                                  .arg(webpagefx::secondPageText(), stem)
                                                  .toUtf8()));
        }
        QVERIFY(!doc.isEmpty());
        made << base + "-beside.png";
        QVERIFY(hostilefx::writeSecret(base + "-beside.png", 120));
        const QString out = own.filePath("out/book.epub");
        QVERIFY(QDir().mkpath(own.filePath("out")));
        if (asRunner) {
            asrunner::chownTree(own.path());
            for (const QString &p : std::as_const(made))
                asrunner::chownTree(p);
        }

        testenv::LogTail log;
        QVERIFY2(convert(doc, out, asRunner), qPrintable(failures(log)));
        const webpagefx::Contents c = webpagefx::readBack(out, own.filePath("unpacked"));
        QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
        int secret = 0;
        for (const QString &picture : c.pictures)
            secret += hostilefx::showsSecret(picture);
        QCOMPARE(secret > 0, reaches);
        if (kind == "docx") {
            QVERIFY(c.text.contains("The harbour log."));
        } else {
            QVERIFY(c.text.contains(webpagefx::secondPageText()));
        }
        // The companion folder, with the second page in it, is the page's wherever it lies.
        if (kind == "page") {
            QCOMPARE(c.showing(webpagefx::firstColour()), 1);
            QCOMPARE(c.showing(webpagefx::secondColour()), 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestDocumentReach)
#include "tst_documentreach.moc"
