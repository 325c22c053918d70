#include "modules/core/log.h"
#include "modules/core/shell.h"
#include "fakeplatform.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace testenv;

// Revealing files goes through the platform layer, replaced here by its recording double.
class TestShell : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    EnvScope m_env;
    LogTail m_log;

    QString touch(const QString &rel)
    {
        const QString path = m_tmp.filePath(rel);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        useFakeHome(m_env, m_tmp.path());
        startLog(m_tmp.filePath("log"));
        touch("one/a.txt");
        touch("one/b.txt");
        touch("one/Same.txt");
        touch("one/.hidden");
        touch("two/c.txt");
        touch("two/a.txt");
        touch("two/same.txt");
        QDir().mkpath(m_tmp.filePath("odd # 100% folder"));
    }

    // Each row: input paths (relative to the temp folder, "@" for the temp folder itself), then what
    // the platform was asked: "reveal:" + selected paths, or "open:" + folder; no row means nothing asked.
    void openPaths_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("asked");
        QTest::newRow("nothing") << QStringList() << QStringList();
        QTest::newRow("one folder") << QStringList{"@/odd # 100% folder"} << QStringList{"open:@/odd # 100% folder"};
        QTest::newRow("one file") << QStringList{"@/one/a.txt"} << QStringList{"reveal:@/one/a.txt"};
        QTest::newRow("files of one folder") << QStringList{"@/one/b.txt", "@/one/a.txt", "@/one/.hidden"}
                                             << QStringList{"reveal:@/one/b.txt,@/one/a.txt,@/one/.hidden"};
        QTest::newRow("gone file in a folder") << QStringList{"@/one/gone.txt"} << QStringList{"open:@/one"};
        // Each file in its own folder: two/a.txt never selects one/a.txt.
        QTest::newRow("two folders") << QStringList{"@/one/b.txt", "@/two/a.txt", "@/two/c.txt"}
                                     << QStringList{"reveal:@/one/b.txt,@/two/a.txt,@/two/c.txt"};
        QTest::newRow("name only in another folder") << QStringList{"@/one/b.txt", "@/two/Same.txt"}
                                                     << QStringList{"reveal:@/one/b.txt"};
        QTest::newRow("later folder missing") << QStringList{"@/one/a.txt", "@/nowhere/a.txt"}
                                              << QStringList{"reveal:@/one/a.txt"};
        QTest::newRow("untidy separators") << QStringList{"@//one/./x/../a.txt"} << QStringList{"reveal:@/one/a.txt"};
        QTest::newRow("letter case differs") << QStringList{"@/one/A.txt", "@/two/Same.txt"} << QStringList{"open:@/one"};
    }
    void openPaths()
    {
        QFETCH(QStringList, input);
        QFETCH(QStringList, asked);
        FakePlatform fake;
        PlatformScope usePlatform(&fake);
        input.replaceInStrings("@", m_tmp.path());
        asked.replaceInStrings("@", m_tmp.path());
        m_log.take();
        ::openPaths(input);

        QStringList got;
        for (const QStringList &r : fake.revealed()) got << "reveal:" + r.join(',');
        for (const QUrl &u : fake.opened()) {
            QVERIFY(u.isLocalFile());
            got << "open:" + u.toLocalFile();
        }
        QCOMPARE(got, asked);
        QVERIFY(m_log.take().isEmpty());
    }

    void folderAddressIsEscaped()
    {
        FakePlatform fake;
        PlatformScope usePlatform(&fake);
        ::openPaths({m_tmp.filePath("odd # 100% folder")});
        QVERIFY(openFolder(m_tmp.filePath("one")));
        QVERIFY(::openUrl(QUrl("mailto:help@example.invalid")));
        QCOMPARE(fake.opened().size(), 3);
        const QString encoded = fake.opened().at(0).toString(QUrl::FullyEncoded);
        QVERIFY2(encoded.startsWith("file:///") && encoded.endsWith("/odd%20%23%20100%25%20folder"), qPrintable(encoded));
        QCOMPARE(fake.opened().at(1), QUrl::fromLocalFile(m_tmp.filePath("one")));
        QCOMPARE(fake.opened().at(2).scheme(), QString("mailto"));
    }

    void failuresAreLogged_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<bool>("platformWorks");
        QTest::newRow("folder of first path missing") << QStringList{"@/nowhere/a.txt", "@/one/a.txt"} << true;
        QTest::newRow("bare file name") << QStringList{"a.txt"} << true;
        QTest::newRow("file manager refuses") << QStringList{"@/one/a.txt"} << false;
        QTest::newRow("file manager refuses a folder") << QStringList{"@/one"} << false;
    }
    void failuresAreLogged()
    {
        QFETCH(QStringList, input);
        QFETCH(bool, platformWorks);
        FakePlatform fake;
        fake.setRevealResult(platformWorks);
        fake.setOpenResult(platformWorks);
        PlatformScope usePlatform(&fake);
        input.replaceInStrings("@", m_tmp.path());
        m_log.take();
        ::openPaths(input);
        const QStringList lines = m_log.take();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("ERROR - ERR - select files failed: "), qPrintable(lines.first()));
        if (platformWorks) QVERIFY(fake.calls().isEmpty());
    }

    void foldedPaths_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("runs") << "/a//b///c" << "/a/b/c";
        QTest::newRow("dots") << "/a/./b/../c/" << "/a/c";
        QTest::newRow("relative") << "a/../../b" << "../b";
    }
    void foldedPaths()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(foldedPath(in), out);
    }
};

QTEST_GUILESS_MAIN(TestShell)
#include "tst_shell.moc"
