/*
 * Checks the table of editions and the Product built from an edition: ids, names, links, and the
 * folders that building a Product creates. A fake platform layer supplies the environment and
 * registry values that paths are derived from, so each test first sets its own roots and only then
 * builds a Product. The fake, the log reader and one temporary directory are shared by all tests,
 * which is why tests use distinct folder tags and drain the log before the step they measure. The
 * last test goes through createApp and createProfile to the running edition and its stored
 * settings.
 */
#include "buildconfig.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "fakeplatform.h"
#include "products.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace testenv;

// Editions and their folders, with the platform layer replaced by its test double.
class TestProducts : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    // Handed to setPlatform by address, so it has to outlive its installation. Members are
    // destroyed in reverse order, which puts this before m_tmp and removes the temporary directory
    // last.
    FakePlatform m_fake;
    EnvScope m_env;
    LogTail m_log;
    QString m_local, m_docs;

    // Can be called again in the middle of a test to move the Documents folder, because the value
    // is simply written over the earlier one.
    void setDocuments(const QString &path)
    {
        m_fake.regCreateKey(RegPaths::shellFolders);
        m_fake.regSetValue(RegPaths::shellFolders, RegPaths::personal, RegValue::string(path));
    }

    // A fresh pair of roots for each test.
    void freshRoots(const QString &tag)
    {
        // Only the path strings are set here and nothing is created on disk. Tests that need a
        // parent folder make it themselves, and choosingTheRunningEdition relies on m_local not
        // existing yet.
        m_local = m_tmp.filePath(tag + "/AppData/Local");
        m_docs = m_tmp.filePath(tag + "/Documents");
        m_fake.setEnv("LOCALAPPDATA", m_local);
        setDocuments(m_docs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        useFakeHome(m_env, m_tmp.path());
        // Has to come before the first Product, whose constructor already resolves and creates
        // folders through the platform.
        setPlatform(&m_fake);
        startLog(m_tmp.filePath("log"));
    }
    // Detaches the fake while it is still alive, so no pointer to a destroyed member stays
    // installed.
    void cleanupTestCase() { setPlatform(nullptr); }

    void editionTable_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<int>("pidWin");
        QTest::addColumn<int>("pidMac");
        QTest::addColumn<QString>("link");
        // Process numbers climb by two per row: index 6 gives 1011 + 12 = 1023 for Windows and
        // 1012 + 12 = 1024 for Mac. The link column holds only the part that follows the website
        // address.
        QTest::newRow("ultra") << 0 << "QuilloUltra" << "Morvane quilloUltra" << ":quilloUltra.svg" << 1011 << 1012 << "quillo-ultra/";
        QTest::newRow("image") << 1 << "QuilloImage" << "Morvane quilloImage" << ":quilloImage.svg" << 1013 << 1014 << "quillo-image/";
        QTest::newRow("audio") << 2 << "QuilloAudio" << "Morvane quilloAudio" << ":quilloAudio.svg" << 1015 << 1016 << "quillo-audio/";
        QTest::newRow("video") << 3 << "QuilloVideo" << "Morvane quilloVideo" << ":quilloVideo.svg" << 1017 << 1018 << "quillo-video/";
        QTest::newRow("book") << 4 << "QuilloBook" << "Morvane quilloBook" << ":quilloBook.svg" << 1019 << 1020 << "quillo-book/";
        QTest::newRow("pdf") << 5 << "QuilloPDF" << "Morvane quilloPDF" << ":quilloPDF.svg" << 1021 << 1022 << "quillo-pdf/";
        QTest::newRow("tool") << 6 << "QuilloTool" << "Morvane quilloTool" << ":quilloTool.svg" << 1023 << 1024 << "quillo-tool/";
    }
    void editionTable()
    {
        QFETCH(int, index);
        QFETCH(QString, className);
        QFETCH(QString, title);
        QFETCH(QString, icon);
        QFETCH(int, pidWin);
        QFETCH(int, pidMac);
        QFETCH(QString, link);
        freshRoots(className);
        // A failed comparison leaves the test function, so at(index) below is reached only when
        // indexes 0 to 6 are valid.
        QCOMPARE(editions().size(), 7);
        const Edition &e = editions().at(index);
        QCOMPARE(e.className, className);
        // Ids start at 1 while table positions start at 0, so the last row, index 6, has id 7.
        QCOMPARE(int(e.id), index + 1);
        // Compares addresses, not contents: the lookup must return the table's own entry, and a
        // copy would fail.
        QCOMPARE(findEdition(className), &e);
        QCOMPARE(e.pidFor(true, false), pidWin);
        QCOMPARE(e.pidFor(false, true), pidMac);
        QCOMPARE(e.pidFor(false, false), 0);

        const Product p(e.id);
        QCOMPARE(p.className, className);
        QCOMPARE(p.title, title);
        QCOMPARE(p.productName, title);
        QCOMPARE(p.icon, icon);
        QCOMPARE(p.ver, QString("1.24"));
        QCOMPARE(p.pid, pidWin);          // this is the Windows build
        QCOMPARE(p.plat, 1);
        QCOMPARE(p.website, QString(QUILLO_WEBSITE));
        QCOMPARE(p.apiLink, QString(QUILLO_API_LINK));
        QCOMPARE(p.contact, QString(QUILLO_CONTACT));
        QCOMPARE(p.productLink, p.website + link);
        // The product link is plain concatenation, so without this trailing slash the two parts
        // would run together.
        QVERIFY(p.website.endsWith('/'));
        QVERIFY(p.apiLink.endsWith('/'));
        QCOMPARE(p.profilePath(), m_local + "/" + className);
        QCOMPARE(p.outputPath(), m_docs + "/" + className);
        QCOMPARE(p.profile(), m_local + "/" + className + "/profile");
        QCOMPARE(p.thumbnailPath(), m_local + "/" + className + "/thumbnails");
        QCOMPARE(p.logPath(), m_local + "/" + className + "/log");
    }

    void platformNumbers_data()
    {
        QTest::addColumn<bool>("win");
        QTest::addColumn<bool>("mac");
        QTest::addColumn<int>("plat");
        QTest::addColumn<int>("pid");
        QTest::newRow("windows") << true << false << 1 << 1023;
        QTest::newRow("mac") << false << true << 2 << 1024;
        QTest::newRow("neither") << false << false << 3 << 0;
    }
    // Both flags are passed as arguments, so the Mac and "neither" answers can be checked in a
    // Windows build. With neither flag the platform number is still 3, but the pid is 0.
    void platformNumbers()
    {
        QFETCH(bool, win);
        QFETCH(bool, mac);
        QFETCH(int, plat);
        QFETCH(int, pid);
        QCOMPARE(Product::platFor(win, mac), plat);
        QCOMPARE(edition(ProductList::Tool).pidFor(win, mac), pid);
    }

    void sharedValues()
    {
        QCOMPARE(Product::brand, QString("Morvane"));
        QCOMPARE(Product::inExts, (QStringList{".png", ".jpg", ".jpeg", ".ico"}));
        // Adjacent literals form one string, and the comparison is exact: line breaks, indentation
        // and the trailing separator all count.
        QCOMPARE(Product::selectExts, QString("All Images(*.png *.jpg *.jpeg *.ico);;\n    png(*.png);;\n"
                                              "    jpg(*.jpg *.jpeg);;\n    ico(*.ico);;\n    "));
        // An empty base adds no leading slash, which keeps the result relative, and a base that
        // already ends in a slash does not get a second one.
        QCOMPARE(Product::joinPath("", "QuilloTool"), QString("QuilloTool"));
        QCOMPARE(Product::joinPath("/a/", "b"), QString("/a/b"));
    }

    void firstStartCreatesFolders()
    {
        freshRoots("first");
        // The result is dropped: this empties the log so that the next take() covers only the
        // construction below.
        LogTail::errors(m_log.take());
        const Product p(ProductList::Tool);
        for (const QString &dir : {p.profilePath(), p.outputPath(), p.thumbnailPath(), p.logPath()})
            QVERIFY2(QFileInfo(dir).isDir(), qPrintable(dir));
        // Construction makes the folders but not the profile file, which appears only after
        // createProfile.
        QVERIFY(!QFileInfo::exists(p.profile()));
        QVERIFY(LogTail::errors(m_log.take()).isEmpty());

        // The next start finds everything in place; reading a property creates nothing.
        const Product again(ProductList::Tool);
        QVERIFY(LogTail::errors(m_log.take()).isEmpty());
        QCOMPARE(again.profilePath(), again.profilePath());
        // Changing the root after construction shows that a getter does not create folders: a path
        // is read, yet the new root stays absent.
        m_fake.setEnv("LOCALAPPDATA", m_tmp.filePath("first/Elsewhere"));
        QVERIFY(!again.logPath().isEmpty());
        QVERIFY(!QFileInfo::exists(m_tmp.filePath("first/Elsewhere")));
        // The output folder follows the Documents folder between two reads.
        setDocuments(m_tmp.filePath("first/Moved"));
        QCOMPARE(again.outputPath(), m_tmp.filePath("first/Moved/QuilloTool"));
    }

    // One folder that cannot be made is logged; the folders after it are still made.
    void failingFolderDoesNotStopTheOthers()
    {
        freshRoots("blocked");
        // Opening a file for writing does not create its parent folders, so the parent must exist
        // first.
        QVERIFY(QDir().mkpath(m_tmp.filePath("blocked")));
        QFile blocker(m_tmp.filePath("blocked/Documents"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A regular file now sits where a parent folder is needed, so "Documents/Inner" cannot be
        // created, while the folders under the local root are unaffected.
        setDocuments(m_tmp.filePath("blocked/Documents/Inner"));
        LogTail::errors(m_log.take());
        const Product p(ProductList::Tool);
        const QStringList errors = LogTail::errors(m_log.take());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith("Create defaut directories failed - "), qPrintable(errors.first()));
        QVERIFY(errors.first().contains("Inner"));
        QVERIFY(QFileInfo(p.profilePath()).isDir());
        QVERIFY(QFileInfo(p.thumbnailPath()).isDir());
        QVERIFY(QFileInfo(p.logPath()).isDir());
        QVERIFY(QFileInfo(m_tmp.filePath("blocked/Documents")).isFile());
    }

    // Unlike a folder that cannot be made, a path already taken by a file logs no error. The file
    // stays, and the log folder is still created.
    void fileWhereFolderBelongsIsLeftAlone()
    {
        freshRoots("file");
        QVERIFY(QDir().mkpath(m_local + "/QuilloTool"));
        QFile f(m_local + "/QuilloTool/thumbnails");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        LogTail::errors(m_log.take());
        const Product p(ProductList::Tool);
        QVERIFY(LogTail::errors(m_log.take()).isEmpty());
        QVERIFY(QFileInfo(p.thumbnailPath()).isFile());
        QVERIFY(QFileInfo(p.logPath()).isDir());
    }

    void noDocumentsFolderGivesRelativeOutput()
    {
        freshRoots("nodocs");
        m_fake.regDeleteValue(RegPaths::shellFolders, RegPaths::personal);
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir().mkpath(m_tmp.filePath("nodocs/cwd")));
        // The output path will be relative, so the constructor creates it under the current
        // directory. Switching first keeps that folder inside the temporary directory.
        QDir::setCurrent(m_tmp.filePath("nodocs/cwd"));
        const Product p(ProductList::Tool);
        QCOMPARE(p.outputPath(), QString("QuilloTool"));
        QVERIFY(QFileInfo(m_tmp.filePath("nodocs/cwd/QuilloTool")).isDir());
        QDir::setCurrent(cwd);
    }

    void choosingTheRunningEdition()
    {
        freshRoots("choose");
        // Names match exactly: a null name, different letter case or a trailing space are each
        // refused.
        for (const QString &name : {QString(), QString("quilloTool"), QString("QUILLOTOOL"), QString("QuilloTool ")}) {
            QVERIFY(!createApp(name));
        }
        // A refused name must leave no trace, so not even the local root has been created.
        QVERIFY(!QFileInfo::exists(m_local));
        QVERIFY(createApp("QuilloTool"));
        QVERIFY(hasApp());
        QCOMPARE(APP().className, QString("QuilloTool"));
        QCOMPARE(APP().id, ProductList::Tool);

        const ProfileDefaults defaults = profileDefaults(APP());
        // The defaults are an ordered list, and the checks below fix the position of each key as
        // well as its value.
        QCOMPARE(defaults.size(), 3);
        QCOMPARE(defaults.at(0).first, QString("outputPath"));
        QCOMPARE(defaults.at(0).second.toString(), m_docs + "/QuilloTool");
        QCOMPARE(defaults.at(1).first, QString("theme"));
        QCOMPARE(defaults.at(1).second.toString(), QString("auto"));
        QCOMPARE(defaults.at(2).first, QString("favorites"));
        QCOMPARE(defaults.at(2).second.toStringList(), QStringList());

        // Writes the profile file, after which the defaults are readable through PROFILE(),
        // including the output path taken from the Documents folder.
        createProfile(APP());
        QVERIFY(hasProfile());
        QCOMPARE(PROFILE().path(), APP().profile());
        QVERIFY(QFileInfo(APP().profile()).isFile());
        QCOMPARE(PROFILE().value("outputPath").toString(), m_docs + "/QuilloTool");
        QCOMPARE(PROFILE().textList("favorites"), QStringList());
    }
};

// Runs on QCoreApplication, so no display is needed. The moc include after it is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestProducts)
#include "tst_products.moc"
