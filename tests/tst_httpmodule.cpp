// The network module (libquillo_http.so) is opened at the first post and not before; a post
// from a program without the module beside it fails with the loader's reason, never a crash.
// This program does not link Qt Network itself, so its maps show when that library arrives.
#include "modules/core/http.h"
#include "modules/core/shell.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Searches the process's own memory map for the name as a substring, so a bare file name matches
// whatever folder the library was loaded from.
bool mapped(const char *library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

// A socket on 127.0.0.1 with a free port: listening (connections wait in its queue and are
// never answered) or, once closed, refusing.
class LocalPort {
public:
    explicit LocalPort(bool listen)
    {
        // port_ stays 0 unless every step succeeds, so a test can check port() to learn whether
        // the setup worked. The port is left 0 in the address, which makes bind pick a free one,
        // and getsockname reads back which.
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), size) != 0
            || getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size) != 0
            || (listen && ::listen(fd_, 4) != 0))
            return;
        port_ = ntohs(address.sin_port);
        // With the socket closed nothing listens on that port, so a connection to it is refused at
        // once.
        if (!listen)
            close();
    }
    ~LocalPort() { close(); }
    LocalPort(const LocalPort &) = delete;
    LocalPort &operator=(const LocalPort &) = delete;

    quint16 port() const { return port_; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/update").arg(port_); }

private:
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        // An explicit close is followed by the one in the destructor; -1 makes that second call do
        // nothing.
        fd_ = -1;
    }
    int fd_ = -1;
    quint16 port_ = 0;
};

QString moduleBesideProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libquillo_http.so");
}

} // namespace

class TestHttpModule : public QObject {
    Q_OBJECT
    QTemporaryDir m_logDir;
    // Members are destroyed in reverse order, so this one and m_log go before the log folder is
    // removed.
    testenv::EnvScope m_env;
    testenv::LogTail m_log;

private Q_SLOTS:
    void initTestCase()
    {
        testenv::useFakeHome(m_env, m_logDir.path());
        testenv::startLog(m_logDir.path());
    }

    // Runs before each test and splits them between two programs: with the module present
    // everything but postWithoutModule runs, without it only postWithoutModule does.
    void init()
    {
        const bool copy = !QFileInfo::exists(moduleBesideProgram());
        if (copy != (QTest::currentTestFunction() == QByteArrayLiteral("postWithoutModule")))
            QSKIP(copy ? "this copy of the program has no network module beside it"
                       : "runs in a copy of this program without the network module beside it");
    }

    // Has to stay the first test that posts: Qt Test runs slots in declaration order, and after an
    // earlier post the module would already be mapped.
    void openedAtFirstPost()
    {
        QVERIFY(!mapped("libquillo_http.so"));
        QVERIFY(!mapped("libQt6Network.so"));
        LocalPort refused(false);
        QVERIFY(refused.port() != 0);
        // Drops the lines logged so far, so that the count below covers this post alone.
        m_log.take();
        QCOMPARE(httpPost(refused.url(), nlohmann::ordered_json::object(), 2000), QString());
        const QStringList lines = m_log.take();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("ERROR - Http post error: "), qPrintable(lines.first()));
        QVERIFY(mapped("libquillo_http.so"));
        QVERIFY(mapped("libQt6Network.so"));
    }

    void postOnThisThread()
    {
        LocalPort refused(false);
        HttpPost post(refused.url(), QByteArray("{}"), 2000, 10);
        // The spy is attached after construction, so the test also needs finished to come later
        // from the event loop, not from inside the constructor.
        QSignalSpy finished(&post, &HttpPost::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(post.result().status, -1);
        QVERIFY(post.result().failed);
        QVERIFY(!post.result().errorText.isEmpty());
        // Keeps the event loop running a little longer, so a second finished would be counted.
        QTest::qWait(20);
        QCOMPARE(finished.count(), 1);
    }

    void finishedHandlerMayDeleteThePost()
    {
        LocalPort refused(false);
        QPointer<HttpPost> post = new HttpPost(refused.url(), QByteArray("{}"), 2000, -1);
        bool called = false;
        connect(post, &HttpPost::finished, this, [&] {
            called = true;
            // The object dies inside its own signal, so HttpPost must not touch its members after
            // emitting. The QPointer turns null on deletion, which the last check uses.
            delete post.data();
        });
        QTRY_VERIFY(called);
        QVERIFY(!post);
    }

    void deletedPostNeverFinishes()
    {
        // The connection is taken into the socket's queue and never answered.
        LocalPort silent(true);
        QVERIFY(silent.port() != 0);
        auto *post = new HttpPost(silent.url(), QByteArray("{}"), 5000, -1);
        bool called = false;
        connect(post, &HttpPost::finished, this, [&] { called = true; });
        QTest::qWait(100);
        QElapsedTimer clock;
        clock.start();
        delete post;
        QVERIFY(clock.elapsed() < 1000);
        // Gives a finished that was already queued at deletion time the chance to arrive and set
        // the flag.
        QTest::qWait(100);
        QVERIFY(!called);
    }

    // Run by missingModule in a copy of this program that has no module beside it.
    void postWithoutModule()
    {
        // The loader's message starts with the full path it tried, so the comparison also pins the
        // module to the program's own folder.
        const QString reason = moduleBesideProgram() + QStringLiteral(": cannot open shared object file: No such file or directory");
        LocalPort refused(false);
        m_log.take();
        QCOMPARE(httpPost(refused.url(), nlohmann::ordered_json::object(), 2000), QString());
        QCOMPARE(m_log.take(), QStringList{QStringLiteral("ERROR - Http post error: ") + reason});

        HttpPost post(refused.url(), QByteArray("{}"), 2000, -1);
        // A failed load is reported through the signal as well, and again only after the
        // constructor has returned.
        QSignalSpy finished(&post, &HttpPost::finished);
        QVERIFY(finished.wait(5000));
        QVERIFY(post.result().failed);
        QCOMPARE(post.result().status, -1);
        QCOMPARE(post.result().errorText, reason);
        QVERIFY(!mapped("libQt6Network.so"));
    }

    // Copies only the executable into an empty folder and runs it there, so init finds no module.
    // Naming the one test on the command line keeps the copy from starting further copies.
    void missingModule()
    {
        QTemporaryDir dir;
        const QString copy = dir.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(copy, {QStringLiteral("postWithoutModule")});
        QVERIFY(run.waitForFinished(30000));
        const QString out = QString::fromUtf8(run.readAll());
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(out));
        // A skipped test also ends with exit code 0, so the PASS line is what proves that the test
        // really ran.
        QVERIFY2(out.contains(QStringLiteral("PASS   : TestHttpModule::postWithoutModule")), qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(TestHttpModule)
#include "tst_httpmodule.moc"
