/*
 * Exercises Profile by giving it a path in a temporary folder, then inspecting the file it leaves,
 * the values it returns and the errors it logs. The defaults() list supplies the keys and their
 * order, while openssl() and expectedKeyIv() turn file bytes into text and back without using the
 * store's own cipher code. The log is started once, before any store is made, and all slots share
 * it. A slot that checks errors therefore empties m_log just before the step it wants to observe.
 */
#include "buildconfig.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcess>

#include <sys/stat.h>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

// The settings store against the real OpenSSL command line: files it writes must decrypt with the
// derived key pair to the exact JSON text, and files written by the command line must load.
// JSON texts are written with single quotes in place of double quotes, to keep them readable.
static QByteArray J(const char *text)
{
    // Every single quote is turned, so a text passed here cannot contain an apostrophe.
    // Backslashes are left alone: a\'b comes out as a\"b, which is an escaped quote in JSON.
    QByteArray out(text);
    out.replace('\'', '"');
    return out;
}

class TestProfile : public QObject {
    Q_OBJECT

    QTemporaryDir m_logDir;
    testenv::LogTail m_log;

    // Independent derivation with Qt's own SHA-256.
    static std::pair<QByteArray, QByteArray> expectedKeyIv(int pid, int plat, const QByteArray &phrase)
    {
        // The numbers are joined as decimal text with no separator: pid 1023 and plat 1 give
        // "10231" followed by the phrase.
        const QByteArray text = QByteArray::number(pid) + QByteArray::number(plat) + phrase;
        QByteArray reversed = text;
        // The IV comes from the same bytes read backwards, so for 1023 and 1 the reversed text
        // ends in "13201".
        std::reverse(reversed.begin(), reversed.end());
        // The whole 32-byte digest is the AES-256 key. The IV needs one 16-byte AES block, so only
        // the first half of the second digest is used.
        return {QCryptographicHash::hash(text, QCryptographicHash::Sha256),
                QCryptographicHash::hash(reversed, QCryptographicHash::Sha256).left(16)};
    }

    // Runs one whole input through the command line in either direction. Failures end the program
    // through qFatal because QVERIFY expands to a plain return, which a function returning
    // QByteArray cannot use.
    static QByteArray openssl(bool encrypt, const QByteArray &input, int pid, int plat,
                              const QByteArray &phrase = QUILLO_PROFILE_PASSPHRASE)
    {
        const auto [key, iv] = expectedKeyIv(pid, plat, phrase);
        QProcess p;
        // Passing the key and IV as hex skips the tool's own password derivation and salt header,
        // so its output is the bare cipher stream and can be compared with the file directly.
        p.start("openssl", {"enc", encrypt ? "-e" : "-d", "-aes-256-cfb8", "-K", QString::fromLatin1(key.toHex()),
                            "-iv", QString::fromLatin1(iv.toHex())});
        if (!p.waitForStarted()) qFatal("openssl did not start");
        p.write(input);
        // The command reads its input until end of file, so without closing the channel it would
        // keep waiting for more and never finish.
        p.closeWriteChannel();
        p.waitForFinished();
        if (p.exitCode() != 0) qFatal("openssl failed: %s", p.readAllStandardError().constData());
        return p.readAllStandardOutput();
    }

    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        // A file that cannot be opened gives the same empty array as an empty file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static void writeFile(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(data), data.size());
    }

    static ProfileDefaults defaults(const QString &out = "/home/u/Documents/QuilloTool")
    {
        // The order of this list matters: the store reports its keys and writes its JSON in this
        // order, and the expected texts below rely on it. A stored key that is not listed here is
        // dropped at load.
        return {{"outputPath", out}, {"theme", "auto"}, {"favorites", QStringList()}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_logDir.isValid());
        initLog(m_logDir.path());
        // A failure in initTestCase() stops the remaining slots, so a build whose phrase has
        // another length is caught before any file is written with it.
        QVERIFY(QStringLiteral(QUILLO_PROFILE_PASSPHRASE).size() == 13);
    }

    void keyIvDerivation_data()
    {
        QTest::addColumn<int>("pid");
        QTest::addColumn<int>("plat");
        QTest::newRow("tool on windows") << 1023 << 1;
        QTest::newRow("tool on mac") << 1024 << 2;
        QTest::newRow("no platform") << 0 << 3;
        QTest::newRow("ultra") << 1011 << 1;
    }
    void keyIvDerivation()
    {
        QFETCH(int, pid);
        QFETCH(int, plat);
        const auto [key, iv] = key_iv(pid, plat);
        const auto [ekey, eiv] = expectedKeyIv(pid, plat, QUILLO_PROFILE_PASSPHRASE);
        QCOMPARE(key.size(), 32);
        QCOMPARE(iv.size(), 16);
        QCOMPARE(key.toHex(), ekey.toHex());
        QCOMPARE(iv.toHex(), eiv.toHex());
        // The third argument replaces the built-in phrase, and the key must change with it while
        // both numbers stay the same.
        QVERIFY(key_iv(pid, plat, "another-phrase").first != key);
    }

    // The file is the CFB-8 stream of the JSON text, checked byte for byte through the command line.
    void writtenFileDecryptsToJsonText_data()
    {
        QTest::addColumn<QString>("outputPath");
        QTest::addColumn<QStringList>("favorites");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("plain") << "/home/u/Documents/QuilloTool" << QStringList()
            << QByteArray(J("{'outputPath': '/home/u/Documents/QuilloTool', 'theme': 'auto', 'favorites': []}"));
        // Backslashes are escaped twice in the expected text, once for C++ and once for JSON: four
        // in the source are two in the file and one in the path.
        QTest::newRow("windows path") << QString("C:\\Users\\me\\Documents\\QuilloTool") << QStringList{"EncryptTool", "SplitTool"}
            << QByteArray(J("{'outputPath': 'C:\\\\Users\\\\me\\\\Documents\\\\QuilloTool', 'theme': 'auto', 'favorites': ['EncryptTool', 'SplitTool']}"));
        QTest::newRow("non-ascii and astral") << QString::fromUtf8("/home/J\xc3\xb6rg/\xe6\x96\x87\xe6\xa1\xa3/\xf0\x9d\x84\x9e")
            << QStringList{QString::fromUtf8("\xc3\xa9t\xc3\xa9"), QString::fromUtf8("\xf0\x9f\x98\x80")}
            << QByteArray(J("{'outputPath': '/home/J\\u00f6rg/\\u6587\\u6863/\\ud834\\udd1e', 'theme': 'auto', 'favorites': ['\\u00e9t\\u00e9', '\\ud83d\\ude00']}"));
        QTest::newRow("quotes and controls") << QString("a\"b\n\t\r\b\f") + QChar(1) + QChar(0x7f) + "/~ "
            << QStringList()
            << QByteArray(J("{'outputPath': 'a\\'b\\n\\t\\r\\b\\f\\u0001\\u007f/~ ', 'theme': 'auto', 'favorites': []}"));
    }
    void writtenFileDecryptsToJsonText()
    {
        QFETCH(QString, outputPath);
        QFETCH(QStringList, favorites);
        QFETCH(QByteArray, json);
        QTemporaryDir dir;
        const QString path = dir.filePath("profile");
        m_log.take();
        Profile p(1023, 1, path, defaults(outputPath));
        // Rows with an empty list skip this call, so their file is the one the constructor wrote;
        // the other rows check a file saved again by setValue().
        if (!favorites.isEmpty()) p.setValue("favorites", favorites);
        QVERIFY(testenv::LogTail::errors(m_log.take()).isEmpty());

        const QByteArray cipher = readFile(path);
        // CFB-8 encrypts byte by byte without padding, so the file is exactly as long as the text.
        // Any header or trailing newline would show up here.
        QCOMPARE(cipher.size(), json.size());
        QCOMPARE(openssl(false, cipher, 1023, 1), json);
        QCOMPARE(p.toString().toLatin1(), json);
        // Hidden entries are listed too, so neither a leftover temporary file nor a .bad copy can
        // go unnoticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"profile"});

        // A fresh store reads the same values back.
        Profile again(1023, 1, path, defaults("elsewhere"));
        // This store was given "elsewhere" as its default path, so the expected value can only
        // have come from the file.
        QCOMPARE(again.value("outputPath").toString(), outputPath);
        QCOMPARE(again.value("favorites").toStringList(), favorites);
        // Opening a file that is already up to date must leave its bytes unchanged.
        QCOMPARE(readFile(path), cipher);
    }

    // Files made by the command line load; unknown keys are dropped and types are kept as stored.
    void loadsForeignFileAndMerges()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("profile");
        // The keys are deliberately in another order than the defaults, with one unknown key and a
        // number under theme, so that one load shows the ordering, the dropping and the keeping of
        // types.
        const QByteArray stored = J("{'favorites': ['B', 'A'], 'extra': {'z': 1, 'a': [true, null, 1.5]}, 'theme': 5, 'outputPath': '/x/\\u00fc'}");
        writeFile(path, openssl(true, stored, 1023, 1));
        m_log.take();
        Profile p(1023, 1, path, defaults());
        QVERIFY(testenv::LogTail::errors(m_log.take()).isEmpty());
        QCOMPARE(p.keys(), (QStringList{"outputPath", "theme", "favorites"}));
        QCOMPARE(p.value("outputPath").toString(), QString::fromUtf8("/x/\xc3\xbc"));
        QCOMPARE(p.value("favorites").toStringList(), (QStringList{"B", "A"}));
        QVERIFY(!p.contains("extra"));
        // A number where a text is expected: kept, and the tolerant readers cope with it.
        QCOMPARE(p.value("theme").toLongLong(), 5);
        QCOMPARE(p.text("theme"), QString("5"));
        // textList() gives an empty list for a value that is not a list, rather than a list
        // holding "5".
        QCOMPARE(p.textList("theme"), QStringList());
        // text() on a list gives a display form with single quotes, which is not the JSON written
        // to the file.
        QCOMPARE(p.text("favorites"), QString("['B', 'A']"));
        QCOMPARE(openssl(false, readFile(path), 1023, 1),
                 QByteArray(J("{'outputPath': '/x/\\u00fc', 'theme': 5, 'favorites': ['B', 'A']}")));
    }

    void valuesOfEveryJsonTypeSurviveARewrite()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("profile");
        // The member z stands before a, so a map that sorts its keys would fail the comparison.
        // The numbers check spelling as well as value: 100.0 must not become 100, nor 1e-05 become
        // 0.00001.
        const QByteArray stored = J("{'outputPath': {'z': 1, 'a': [true, false, null, 1.5, -2, 1e+16, 1e-05, 100.0]}, 'theme': null, 'favorites': 'text'}");
        writeFile(path, openssl(true, stored, 1023, 1));
        Profile p(1023, 1, path, defaults());
        QCOMPARE(openssl(false, readFile(path), 1023, 1), stored);
        // A stored null is a valid variant that is null, which keeps it apart from a missing key,
        // whose variant is not valid.
        QVERIFY(p.value("theme").isValid());
        QVERIFY(p.value("theme").isNull());
        QCOMPARE(p.text("theme"), QString("None"));
        QCOMPARE(p.textList("favorites"), QStringList());
        // In the display form, true, false and null read True, False and None, also inside nested
        // values, while numbers keep their JSON spelling.
        QCOMPARE(p.text("outputPath"), QString("{'z': 1, 'a': [True, False, None, 1.5, -2, 1e+16, 1e-05, 100.0]}"));
    }

    // An unusable file is logged, kept aside untouched, and replaced by the defaults.
    void unusableFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("prefix");
        const QByteArray good = J("{'outputPath': '/kept', 'theme': 'dark', 'favorites': []}");
        // In this row and the next two the text is good JSON but one part of the key derivation
        // differs, so decrypting with 1023 and 1 gives bytes that do not parse. The substitute
        // phrase is as long as the real one, so only its content differs.
        QTest::newRow("other edition") << openssl(true, good, 1011, 1) << "ERR - load profile: ";
        QTest::newRow("other platform") << openssl(true, good, 1023, 2) << "ERR - load profile: ";
        QTest::newRow("other pass phrase") << openssl(true, good, 1023, 1, "Zz9!Zz9!Zz9!Z") << "ERR - load profile: ";
        QTest::newRow("empty") << QByteArray() << "ERR - load profile: ";
        // A prefix of a CFB-8 stream decrypts to the same prefix of the text, so this yields 20
        // correct characters of JSON that stop midway and fail in the parser.
        QTest::newRow("truncated") << openssl(true, good, 1023, 1).left(20) << "ERR - load profile: ";
        // The byte 0xff can never occur in UTF-8, so decryption succeeds and the text is what gets
        // rejected.
        QTest::newRow("not utf-8") << openssl(true, "{\"theme\": \"\xff\"}", 1023, 1) << "ERR - load profile: ";
        // This row and the next decrypt and parse correctly but hold no object at the top level,
        // which is reported under a different prefix.
        QTest::newRow("list") << openssl(true, "[\"theme\", \"dark\"]", 1023, 1) << "ERR - load profile2: ";
        QTest::newRow("text") << openssl(true, "\"dark\"", 1023, 1) << "ERR - load profile2: ";
        // Every reader of a value walks it recursively: this deep, the stack would run out.
        QTest::newRow("nested too deep")
            << openssl(true, "{\"theme\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}", 1023, 1)
            << "ERR - load profile: ";
    }
    void unusableFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, prefix);
        QTemporaryDir dir;
        const QString path = dir.filePath("profile");
        writeFile(path, content);
        m_log.take();
        Profile p(1023, 1, path, defaults());
        const QStringList errors = testenv::LogTail::errors(m_log.take());
        // Exactly one error is expected: the load failure itself. Keeping the copy and writing the
        // defaults must not log errors of their own.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(prefix), qPrintable(errors.first()));
        QCOMPARE(p.value("theme").toString(), QString("auto"));
        QCOMPARE(readFile(path + ".bad"), content);
        QCOMPARE(openssl(false, readFile(path), 1023, 1),
                 QByteArray(J("{'outputPath': '/home/u/Documents/QuilloTool', 'theme': 'auto', 'favorites': []}")));

        // A second failure never replaces the first copy.
        writeFile(path, "junk");
        // With .bad already taken, the second copy goes to .bad.1, so the earliest unusable file
        // remains recoverable.
        Profile again(1023, 1, path, defaults());
        QCOMPARE(readFile(path + ".bad"), content);
        QCOMPARE(readFile(path + ".bad.1"), QByteArray("junk"));
    }

    void failedSaveKeepsValueInMemory()
    {
        QTemporaryDir dir;
        // The parent folder does not exist and the store does not create it, so the save in the
        // constructor fails while the object stays usable.
        const QString path = dir.filePath("missing/profile");
        m_log.take();
        Profile p(1023, 1, path, defaults());
        QStringList errors = testenv::LogTail::errors(m_log.take());
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith("ERR - save profile: "));
        p.setValue("theme", "dark");
        QCOMPARE(p.value("theme").toString(), QString("dark"));
        QCOMPARE(testenv::LogTail::errors(m_log.take()).size(), 1);
        QVERIFY(QDir(dir.path()).mkdir("missing"));
        // Once the folder exists, the next setValue() writes all values, so the file also receives
        // the theme "dark" whose own save failed earlier.
        p.setValue("favorites", QStringList{"A"});
        QVERIFY(testenv::LogTail::errors(m_log.take()).isEmpty());
        QCOMPARE(openssl(false, readFile(path), 1023, 1),
                 QByteArray(J("{'outputPath': '/home/u/Documents/QuilloTool', 'theme': 'dark', 'favorites': ['A']}")));
    }

    void folderAtProfilePathIsLeftAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("profile");
        QVERIFY(QDir(dir.path()).mkdir("profile"));
        m_log.take();
        Profile p(1023, 1, path, defaults());
        QCOMPARE(p.value("theme").toString(), QString("auto"));
        QVERIFY(QFileInfo(path).isDir());
        // A folder is not renamed as an unusable file would be; the store logs an error and runs
        // on the defaults.
        QVERIFY(!QFileInfo::exists(path + ".bad"));
        QVERIFY(!testenv::LogTail::errors(m_log.take()).isEmpty());
    }

    void startRewritesOnlyWhatChanged_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("up to date") << J("{'outputPath': '/home/u/Documents/QuilloTool', 'theme': 'dark', 'favorites': ['A']}") << false;
        QTest::newRow("extra key") << J("{'outputPath': '/home/u/Documents/QuilloTool', 'theme': 'dark', 'favorites': ['A'], 'old': 1}") << true;
        // The absent favorites key is filled in from the defaults, so the merged text differs from
        // the stored one and must be written.
        QTest::newRow("missing key") << J("{'outputPath': '/home/u/Documents/QuilloTool', 'theme': 'dark'}") << true;
        // The values are equal and only the order differs, yet this counts as a change because the
        // file has to follow the order of the defaults.
        QTest::newRow("other order") << J("{'theme': 'dark', 'outputPath': '/home/u/Documents/QuilloTool', 'favorites': ['A']}") << true;
    }

    // Rewriting a file that already holds the merged values costs a disk flush at every start.
    void startRewritesOnlyWhatChanged()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, rewritten);
        QTemporaryDir dir;
        const QString path = dir.filePath("profile");
        writeFile(path, openssl(true, stored, 1023, 1));
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        Profile p(1023, 1, path, defaults());
        QCOMPARE(p.text("theme"), QString("dark"));
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
        // A rewrite puts a new file at the path, which shows as a new inode number. Comparing
        // inodes also avoids relying on timestamps, which may be too coarse for two writes this
        // close together.
        QCOMPARE(after.st_ino != before.st_ino, rewritten);
        QCOMPARE(openssl(false, readFile(path), 1023, 1).startsWith(J("{'outputPath'")), true);
    }

    void unknownKeys()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("profile");
        Profile p(1023, 1, path, defaults());
        // The key and IV are fixed for a given pid, plat and phrase, so equal JSON gives equal
        // bytes, and this copy can be compared directly later on.
        const QByteArray before = readFile(path);
        QVERIFY(!p.value("nope").isValid());
        QCOMPARE(p.text("nope"), QString());
        QCOMPARE(p.keys().size(), 3);
        QCOMPARE(readFile(path), before);

        // A new key lives in the file until the next start drops it.
        p.setValue("window", QVariantList{1, "two", 3.5, true});
        QCOMPARE(openssl(false, readFile(path), 1023, 1),
                 QByteArray(J("{'outputPath': '/home/u/Documents/QuilloTool', 'theme': 'auto', 'favorites': [], 'window': [1, 'two', 3.5, true]}")));
        Profile next(1023, 1, path, defaults());
        QVERIFY(!next.contains("window"));
        // Dropping the extra key also rewrites the file, bringing it back to the exact bytes it
        // had before the key was added.
        QCOMPARE(readFile(path), before);

        // A value JSON cannot hold is refused and changes nothing.
        m_log.take();
        next.setValue("theme", QVariant::fromValue(QPoint(1, 2)));
        QCOMPARE(testenv::LogTail::errors(m_log.take()).size(), 1);
        QCOMPARE(next.value("theme").toString(), QString("auto"));
    }

    // Readers on other threads always see a whole list while the interface thread rewrites it.
    void readersSeeWholeValues()
    {
        QTemporaryDir dir;
        Profile p(1023, 1, dir.filePath("profile"), defaults());
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0}, reads{0};
        QList<QThread *> readers;
        for (int t = 0; t < 3; ++t) {
            readers << QThread::create([&] {
                try {
                    while (!stop) {
                        const QStringList l = p.value("favorites").toStringList();
                        // The writer stores n copies of the text n, so each entry must equal the
                        // list's length. Three entries of "3" are whole; two entries of "3", or a
                        // "2" among them, count as torn. The empty list present at the start
                        // passes.
                        for (const QString &s : l)
                            if (s != QString::number(l.size())) ++torn;
                        ++reads;
                    }
                } catch (...) {
                    // An exception leaving the thread function would end the whole program, so it
                    // is counted as a torn read instead.
                    ++torn;
                }
            });
            readers.last()->start();
        }
        for (int n = 1; n <= 60; ++n) {
            QStringList l;
            for (int i = 0; i < n; ++i) l << QString::number(n);
            p.setValue("favorites", l);
        }
        // The readers hold references to p, stop and the counters, which live in this function, so
        // each thread must be stopped and waited for before the function returns.
        stop = true;
        for (QThread *t : readers) {
            t->wait();
            delete t;
        }
        QCOMPARE(torn.load(), 0);
        // Without at least one completed read, a torn count of zero would prove nothing.
        QVERIFY(reads.load() > 0);
        QCOMPARE(p.value("favorites").toStringList().size(), 60);
    }

    void passPhraseNeverLogged()
    {
        // Qt Test runs slots in the order they are declared, so the log searched here includes the
        // load and save failures provoked above. A slot that logs should be added before this one
        // to be covered.
        QVERIFY(!readFile(logFilePath()).contains(QUILLO_PROFILE_PASSPHRASE));
    }

    void globalAccessor()
    {
        QTemporaryDir dir;
        // The global takes ownership and outlives dir, whose folder is removed when this slot
        // ends. A slot added after this one should install its own store before calling PROFILE().
        setProfile(std::make_unique<Profile>(1023, 1, dir.filePath("profile"), defaults()));
        QVERIFY(hasProfile());
        PROFILE().setValue("theme", "light");
        QCOMPARE(PROFILE().value("theme").toString(), QString("light"));
    }
};

// The guiless form creates only a core application, so these tests run without a display.
QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
