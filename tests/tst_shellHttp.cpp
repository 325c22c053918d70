#include "modules/core/log.h"
#include "modules/core/shell.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

// A small HTTP/1.1 server on 127.0.0.1, run by the test's own event loop.
class LoopbackServer : public QObject {
    Q_OBJECT
public:
    enum Mode { Reply, NotFound, Empty, Silent, BadUtf8, SlowChunks };

    explicit LoopbackServer(Mode mode) : m_mode(mode)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &LoopbackServer::accept);
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray request;   // everything the client sent

private:
    void accept()
    {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    }

    void onData(QTcpSocket *s)
    {
        request += s->readAll();
        const qsizetype headEnd = request.indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        qsizetype length = 0;
        for (const QByteArray &line : request.left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        if (request.size() < headEnd + 4 + length || m_answered) return;
        m_answered = true;
        switch (m_mode) {
        case Reply: send(s, "200 OK", QByteArray("{\"version\": \"1.25\", \"note\": \"\xc3\xa9\"}")); break;
        case NotFound: send(s, "404 Not Found", "nothing here"); break;
        case Empty: send(s, "200 OK", QByteArray()); break;
        case BadUtf8: send(s, "200 OK", "\xff\xfe"); break;
        case Silent: break;
        case SlowChunks: {
            // Five bytes, 250 ms apart: longer in total than the client's time-out, never silent that long.
            s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n\r\n");
            auto *timer = new QTimer(s);
            auto sent = std::make_shared<int>(0);
            connect(timer, &QTimer::timeout, s, [s, timer, sent] {
                s->write(QByteArray(1, char('a' + (*sent)++)));
                if (*sent == 5) {
                    timer->stop();
                    s->disconnectFromHost();
                }
            });
            timer->start(250);
            break;
        }
        }
    }

    static void send(QTcpSocket *s, const QByteArray &status, const QByteArray &body)
    {
        s->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
    }

    Mode m_mode;
    bool m_answered = false;
    QTcpServer m_server;
};

class TestShellHttp : public QObject {
    Q_OBJECT
    QTemporaryDir m_logDir;
    testenv::EnvScope m_env;
    testenv::LogTail m_log;

    // Runs httpPost on a worker thread while this thread serves the loopback server.
    static QString postFromWorker(const QString &url, const nlohmann::ordered_json &body, int timeoutMs, qint64 *ms)
    {
        QString result;
        std::atomic<bool> done{false};
        QElapsedTimer clock;
        clock.start();
        QThread *worker = QThread::create([&] {
            try {
                result = httpPost(url, body, timeoutMs);
            } catch (...) {
                result = "thrown";
            }
            done = true;
        });
        worker->start();
        const bool finished = QTest::qWaitFor([&] { return done.load(); }, 20000);
        worker->wait();
        if (!finished) result = QStringLiteral("the post outlived its time-out");
        delete worker;
        if (ms) *ms = clock.elapsed();
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        testenv::useFakeHome(m_env, m_logDir.path());
        testenv::startLog(m_logDir.path());
    }

    void post_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("reply") << int(LoopbackServer::Reply) << QString::fromUtf8("{\"version\": \"1.25\", \"note\": \"\xc3\xa9\"}")
            << QStringList{"INFO - http post response code: 200",
                           QString::fromUtf8("INFO - http post response content: {\"version\": \"1.25\", \"note\": \"\xc3\xa9\"}")};
        QTest::newRow("not found") << int(LoopbackServer::NotFound) << QString()
            << QStringList{"INFO - http post response code: 404",
                           "ERROR - Http post http error: 404 Client Error: Not Found for url: URL"};
        QTest::newRow("empty body") << int(LoopbackServer::Empty) << QString()
            << QStringList{"INFO - http post response code: 200", "INFO - http post response content: "};
        QTest::newRow("not utf-8") << int(LoopbackServer::BadUtf8) << QString()
            << QStringList{"INFO - http post response code: 200", "ERROR - Http post error: the reply is not valid UTF-8"};
        QTest::newRow("slow but steady") << int(LoopbackServer::SlowChunks) << QString("abcde")
            << QStringList{"INFO - http post response code: 200", "INFO - http post response content: abcde"};
        QTest::newRow("silent") << int(LoopbackServer::Silent) << QString()
            << QStringList{"ERROR - Http post error: no answer within 0.6 seconds from URL"};
    }
    void post()
    {
        QFETCH(int, mode);
        QFETCH(QString, result);
        QFETCH(QStringList, log);
        LoopbackServer server{LoopbackServer::Mode(mode)};
        QVERIFY(server.port() != 0);
        const QString url = QStringLiteral("http://127.0.0.1:%1/update").arg(server.port());
        nlohmann::ordered_json body;
        body["pid"] = "1023";
        body["name"] = "\xc3\xa9\xf0\x9f\x98\x80";
        m_log.take();
        qint64 ms = 0;
        QCOMPARE(postFromWorker(url, body, 600, &ms), result);
        log.replaceInStrings("URL", url);
        QCOMPARE(m_log.take(), log);

        // What went over the wire: a POST with the JSON body in the common layout.
        const qsizetype headEnd = server.request.indexOf("\r\n\r\n");
        QVERIFY(server.request.startsWith("POST /update HTTP/1.1\r\n"));
        QVERIFY(server.request.left(headEnd).toLower().contains("\r\ncontent-type: application/json"));
        QCOMPARE(server.request.mid(headEnd + 4), QByteArray(R"({"pid": "1023", "name": "\u00e9\ud83d\ude00"})"));
        if (mode == LoopbackServer::Silent) QVERIFY2(ms < 5000, qPrintable(QString::number(ms)));
    }

    void refusedConnection()
    {
        quint16 port;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        m_log.take();
        const QString out = postFromWorker(QStringLiteral("http://127.0.0.1:%1/update").arg(port),
                                           nlohmann::ordered_json::object(), 2000, nullptr);
        QCOMPARE(out, QString());
        const QStringList lines = m_log.take();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("ERROR - Http post error: "), qPrintable(lines.first()));
    }

    void qtJsonBodyOnThisThread()
    {
        LoopbackServer server{LoopbackServer::Reply};
        const QString url = QStringLiteral("http://127.0.0.1:%1/update").arg(server.port());
        // On the interface thread the local event loop also serves the server.
        QVERIFY(!httpPost(url, QJsonObject{{"pid", "1023"}, {"n", 2}}).isEmpty());
        QVERIFY(server.request.endsWith(R"({"n": 2, "pid": "1023"})"));
    }
};

QTEST_GUILESS_MAIN(TestShellHttp)
#include "tst_shellHttp.moc"
