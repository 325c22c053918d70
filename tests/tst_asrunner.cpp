// A check run as the unprivileged user starts the helper programs wherever the build sits, also
// when the program folder is inside a folder only its owner may enter (a checkout in root's
// home, mode 0700), as CI runs the suite there.

#include "asrunner.h"

#include "modules/core/log.h"
#include "modules/core/paths.h"
#include "modules/helpers/runner.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class TestAsRunner : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QTemporaryDir closed;   // only its owner may enter it

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid() && closed.isValid());
        initLog(tmp.path());
        QVERIFY(::chmod(QFile::encodeName(closed.path()).constData(), 0700) == 0);
        // The build's own program folder, reached through the closed one.
        QVERIFY(QFile::link(programDir() + "/plugins", closed.filePath("plugins")));
    }
    void cleanup() { setProgramDir(QString()); }

    void helpersStart_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ownProcess");   // through the runner program, not a forked child
        for (const bool own : {false, true}) {
            const QString how = own ? " (runner program)" : "";
            QTest::newRow(qPrintable("ffmpeg" + how)) << "ffmpeg" << QStringList{"-version"} << own;
            QTest::newRow(qPrintable("ffprobe" + how)) << "ffprobe" << QStringList{"-version"} << own;
            QTest::newRow(qPrintable("e-book metadata" + how)) << "ebook-meta" << QStringList{"--version"} << own;
            QTest::newRow(qPrintable("pdfinfo" + how)) << "pdfinfo" << QStringList{"-v"} << own;
            QTest::newRow(qPrintable("pdftoppm" + how)) << "pdftoppm" << QStringList{"-v"} << own;
            QTest::newRow(qPrintable("qpdf" + how)) << "qpdf" << QStringList{"--version"} << own;
            QTest::newRow(qPrintable("exiftool" + how)) << "exiftool" << QStringList{"-ver"} << own;
            // A script of the build's own, not a link.
            QTest::newRow(qPrintable("ImageMagick" + how)) << "magick" << QStringList{"-version"} << own;
        }
    }
    void helpersStart()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, ownProcess);
        setProgramDir(closed.path());
        // Named where it runs, as the program names its helpers.
        const auto path = [program] {
            return program == "ffmpeg"       ? FFMPEG()
                   : program == "ffprobe"    ? FFPROBE()
                   : program == "ebook-meta" ? BOOK_META()
                   : program == "pdfinfo"    ? PDFINFO()
                   : program == "pdftoppm"   ? PDFTOPPM()
                   : program == "qpdf"       ? QPDF()
                   : program == "exiftool"   ? EXIFTOOL()
                                             : MAGICK();
        };
        bool ran = false;
        QString why;
        const std::function<bool()> run = [&] {
            const RunResult r = runProgram(path(), arguments);
            return r.ok() && !r.output.isEmpty();
        };
        if (ownProcess)
            QVERIFY2(asrunner::runOperationAsRunner(QStringList{"helper", program} + arguments, &ran, &why), qPrintable(why));
        else
            QVERIFY2(asrunner::runAsRunner(run, &ran, &why), qPrintable(why));
        QVERIFY(ran);
        // The test's own program folder is as it set it.
        QCOMPARE(programDir(), closed.path());
        QVERIFY(path().startsWith(closed.path()));
    }
};

QTEST_GUILESS_MAIN(TestAsRunner)
#include "tst_asrunner.moc"
