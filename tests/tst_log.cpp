/*
 * Drives the process-wide log through one sequence: a set-up that fails, one that succeeds and a
 * second one that is ignored. Qt Test runs the slots in the order of their declaration, and the
 * log state outlives a slot, so that order matters. The failure must be seen while nothing is
 * configured yet, and the old line must be on disk before the first successful set-up. The
 * temporary folder held by the test object carries that line from the second slot to the third.
 */
#include "modules/core/log.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

class TestLog : public QObject {
    Q_OBJECT
    QTemporaryDir appendDir;
private Q_SLOTS:
    void missingFolderFailsAndLeavesLoggingUnset()
    {
        QTemporaryDir dir;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, initLog(dir.path() + "/missing"));
        QVERIFY(!logConfigured());
        QCOMPARE(logFilePath(), QString());
    }

    void appendsToTheMonthsFile()
    {
        // Runs before set-up: prepare this month's file with a line of an earlier run.
        QVERIFY(appendDir.isValid());
        const QString name = QDate::currentDate().toString("yyyyMM") + ".log";
        // Going out of scope closes and flushes this file, so the old line is on disk when initLog
        // runs in the next slot.
        QFile old(appendDir.path() + "/" + name);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier run\r\n");
    }

    void linesGoOnceToTheFirstFile()
    {
        QTemporaryDir &first = appendDir;
        QTemporaryDir second;
        logInfo("before set-up");
        initLog(first.path());
        initLog(second.path());   // no effect
        logInfo("hello\nworld");
        logDebug("dropped");
        logWarning("careful");
        logError("bad");

        // Several threads at once: every line must come out whole.
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([t] {
                for (int i = 0; i < 200; ++i)
                    logInfo(QStringLiteral("thread %1 line %2").arg(t).arg(i));
            });
            threads.last()->start();
        }
        for (QThread *t : threads) {
            t->wait();
            delete t;
        }

        QFile f(logFilePath());
        QVERIFY(f.fileName().startsWith(first.path()));
        QVERIFY(QRegularExpression("/\\d{6}\\.log$").match(f.fileName()).hasMatch());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY(text.startsWith("earlier run\r\n"));
        QVERIFY(!text.contains("before set-up"));
        QVERIFY(!text.contains("dropped"));
        // Without the multiline option ^ matches just at the start of the text, so "hello" has to
        // be the first entry after the old line.
        QRegularExpression head("^earlier run\r\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - INFO - hello\r\nworld\r\n");
        QVERIFY2(head.match(text).hasMatch(), qPrintable(text.left(200)));
        QVERIFY(text.contains(" - WARNING - careful\r\n"));
        QVERIFY(text.contains(" - ERROR - bad\r\n"));
        QVERIFY(!text.contains(QRegularExpression("[^\r]\n")));
        // Four threads of 200 lines give 800. The loose count above finds lost lines, this strict
        // one finds mixed ones. In multiline mode $ stands before the line feed, so the pattern
        // names the carriage return.
        QRegularExpression whole("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - INFO - thread \\d line \\d+\r$",
                                 QRegularExpression::MultilineOption);
        QCOMPARE(int(text.count(QRegularExpression("thread \\d line"))), 800);
        int whole_count = 0;
        for (auto it = whole.globalMatch(text); it.hasNext(); it.next())
            ++whole_count;
        QCOMPARE(whole_count, 800);
        QVERIFY(QDir(second.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
