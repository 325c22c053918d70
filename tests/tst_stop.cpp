// The quit request: long file operations on another thread end early as failures and leave no
// output or temporary behind; the cleaner leaves what it has not reached yet.
#include "modules/clean/clean.h"
#include "modules/files/misc.h"
#include "modules/core/stop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Far more than any of these operations gets through before the request; sparse, so cheap to make.
constexpr qint64 HUGE_SIZE = qint64(32) * 1024 * 1024 * 1024;

// Writes only the head and lets the resize extend the file, so a 32 GiB input takes almost no disk
// space where the file system supports holes. The added part reads as zeros. An empty head passes
// the write check because 0 bytes written equals its size of 0.
bool makeSparse(const QString &path, qint64 size, const QByteArray &head = {})
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(head) != head.size())
        return false;
    return f.resize(size);
}

} // namespace

class TestStop : public QObject
{
    Q_OBJECT

    QTemporaryDir *m_dir = nullptr;
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QStringList entries(const QString &folder) const
    {
        // Hidden entries are listed too, so a leftover temporary whose name starts with a dot
        // still shows up. The name order puts big.bin before big2.bin, as the merge case expects.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private Q_SLOTS:
    void init()
    {
        // The stop request belongs to the whole process, not to one operation. One left standing
        // from an earlier test would end the next operation before it did any work.
        resetStopForTests();
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
    }
    void cleanup()
    {
        delete m_dir;
        m_dir = nullptr;
        resetStopForTests();
    }

    void longOperationEndsAtTheRequest_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("encrypt") << QStringLiteral("encrypt");
        QTest::newRow("decrypt") << QStringLiteral("decrypt");
        QTest::newRow("checksums") << QStringLiteral("checksums");
        QTest::newRow("split") << QStringLiteral("split");
        QTest::newRow("merge") << QStringLiteral("merge");
    }
    void longOperationEndsAtTheRequest()
    {
        QFETCH(QString, operation);
        const QString in = path(QStringLiteral("big.bin"));
        const QString out = path(QStringLiteral("out.bin"));
        // The lambdas hold the local paths by reference, so these must outlive the worker. The
        // merge case copies its second path because that variable ends with its branch.
        std::function<void()> work;
        QStringList inputs{QStringLiteral("big.bin")};
        if (operation == QLatin1String("encrypt")) {
            QVERIFY(makeSparse(in, HUGE_SIZE));
            work = [&] { encryptFile(in, out, QStringLiteral("pw")); };
        } else if (operation == QLatin1String("decrypt")) {
            // A well-formed header announcing a huge body; the tag is never reached.
            const enca::_Header header{enca::_N, enca::_r, enca::_p, QByteArray(enca::SALT_LEN, 's'),
                                       QByteArray(enca::NONCE_LEN, 'n'), quint64(HUGE_SIZE), enca::DEFAULT_CHUNK};
            // The file is exactly as long as the header announces: header, 32 GiB body and tag.
            QVERIFY(makeSparse(in, enca::HEADER_SIZE + HUGE_SIZE + enca::TAG_SIZE, header.pack()));
            work = [&] { decryptFile(in, out, QStringLiteral("pw")); };
        } else if (operation == QLatin1String("checksums")) {
            QVERIFY(makeSparse(in, HUGE_SIZE));
            work = [&] { fileChecksums(in, {QStringLiteral("sha256"), QStringLiteral("md5")}); };
        } else if (operation == QLatin1String("split")) {
            QVERIFY(makeSparse(in, HUGE_SIZE));
            work = [&] { splitFile(in, path(QStringLiteral("parts")), HUGE_SIZE / 2); };
        } else {
            const QString second = path(QStringLiteral("big2.bin"));
            QVERIFY(makeSparse(in, HUGE_SIZE / 2));
            QVERIFY(makeSparse(second, HUGE_SIZE / 2));
            inputs << QStringLiteral("big2.bin");
            work = [&, second] { mergeFile({in, second}, out); };
        }

        std::atomic_bool done{false};
        QString error;
        // An exception leaving a thread function would terminate the whole test program, so both
        // handlers turn it into text to check later.
        std::thread worker([&] {
            try {
                work();
            } catch (const MiscError &e) {
                error = e.message();
            } catch (...) {
                error = QStringLiteral("unexpected error");
            }
            // Set last, after any error text is stored. The text itself is read only after the
            // join, so it needs no lock.
            done = true;
        });
        QThread::msleep(300);
        // Guards against an empty success: an operation that finished or failed within the 300 ms
        // would prove nothing about the request.
        const bool runningAtRequest = !done;
        requestStop();
        QElapsedTimer timer;
        timer.start();
        while (!done && timer.elapsed() < 10000)
            QThread::msleep(5);
        const bool ended = done;
        const qint64 took = timer.elapsed();
        if (!ended)
            resetStopForTests();   // nothing else ends it; let the join below happen eventually
        // The join comes before the checks because a failing QVERIFY returns at once. That would
        // destroy a joinable thread, which terminates the program, while the worker still used
        // these locals.
        worker.join();

        QVERIFY(runningAtRequest);
        QVERIFY(ended);
        // Stricter than the 10 second wait above: an operation ending after 7 seconds counts as
        // ended but fails here.
        QVERIFY2(took < 5000, qPrintable(QString::number(took)));
        QVERIFY2(error.startsWith(QLatin1String("Stopped")), qPrintable(error));
        // Comparing the full listing catches a partial output, a parts folder or a temporary, and
        // also a lost input.
        QCOMPARE(entries(m_dir->path()), inputs);
    }

    void cleanerLeavesWhatItHasNotReached()
    {
        const QString folder = path(QStringLiteral("junk"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        for (const QString &name : {QStringLiteral("a.tmp"), QStringLiteral("sub/b.tmp")}) {
            QFile f(folder + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        // Requested before the call and on the same thread, so the result doesn't depend on
        // timing.
        requestStop();
        const cleanfs::Removal r = cleanfs::removeEntry(folder, cleanfs::OnError::Continue);
        QVERIFY(!r.complete);
        QCOMPARE(r.bytes, quint64(0));
        QVERIFY(r.error.startsWith(QLatin1String("Stopped")));
        QVERIFY(QFile::exists(folder + QStringLiteral("/sub/b.tmp")));

        // Without the request the same call removes everything.
        resetStopForTests();
        // Same folder and arguments as before, which shows that the request alone held the first
        // removal back.
        const cleanfs::Removal again = cleanfs::removeEntry(folder, cleanfs::OnError::Continue);
        QVERIFY(again.complete);
        QVERIFY(!QFileInfo::exists(folder));
    }
};

QTEST_GUILESS_MAIN(TestStop)
#include "tst_stop.moc"
