// The temporary-output facility and output names near the file system's limits.
#include "modules/core/output.h"
#include "modules/core/uniqueNames.h"
#include "modules/files/misc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Hidden and system entries are listed so that dot files and broken links cannot go unnoticed. The
// sorting by name lets the tests compare whole lists.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The data must go out in a single write, and a short one counts as a failure. QCOMPARE returns
// from this helper only: the calling test goes on, though it is already marked as failed.
void writeAll(int fd, const QByteArray &data)
{
    QCOMPARE(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
}

// A file that cannot be opened reads as empty, so this fits only comparisons with content that is
// not empty, as in all its uses here.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// n CJK characters: three bytes each in UTF-8.
QString cjk(int n) { return QString(n, QChar(0x6587)); }
// n emoji: four bytes each, two UTF-16 units.
QString emoji(int n) { return QString::fromUtf8("\xF0\x9F\x93\x9A").repeated(n); }

} // namespace

// Each test works in temporary folders of its own and judges by what is left in them. The pattern
// is to open an OutputFile, write to its descriptor, publish it or not, and list the folder once
// the object is gone.
class TestOutput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Written in-process, an output has no name at all until it is complete.
    void unnamedUntilPublished()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("report.txt");
        {
            OutputFile out(target);
            QVERIFY(out.ok());
            writeAll(out.fd(), "complete");
            // Where the file system has no unnamed files a temporary may show, so the folder must
            // be empty only if the output says it is unnamed.
            if (out.unnamed())
                QCOMPARE(entries(dir.path()), QStringList());
            QVERIFY(out.publish());
            QVERIFY(out.published());
        }
        // The listing comes after the closing brace on purpose: the destructor must leave a
        // published file alone and no temporary beside it.
        QCOMPARE(entries(dir.path()), QStringList{"report.txt"});
        QCOMPARE(readAll(target), QByteArray("complete"));
    }

    // A private folder goes with everything in it, but never through a link out of it.
    void tempFolderStaysInside()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        QFile keep(outside.filePath("keep.txt"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        QString made;
        {
            TempFolder folder(dir.path());
            QVERIFY(folder.ok());
            made = folder.path();
            QVERIFY(QFileInfo(made).fileName().startsWith('.'));
            QCOMPARE(QFileInfo(made).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
                     QFile::Permissions());
            QVERIFY(QDir().mkpath(folder.filePath("sub")));
            // The link points to a folder outside that holds keep.txt. Removal that followed it
            // would delete that file, while removing just the link leaves it, as checked after the
            // block.
            QVERIFY(QFile::link(outside.path(), folder.filePath("sub/away")));
        }
        QVERIFY(!QFileInfo::exists(made));
        QCOMPARE(entries(dir.path()), QStringList());
        QCOMPARE(entries(outside.path()), QStringList{"keep.txt"});
        // A parent that does not exist must give a clear refusal with a message, not a usable
        // object.
        TempFolder refused(dir.filePath("missing/deeper"));
        QVERIFY(!refused.ok());
        QVERIFY(!refused.errorString().isEmpty());
    }

    // A name that is already taken makes publish() fail with EEXIST, and the old content stays. An
    // output that is dropped without publishing vanishes as well, so after both blocks the folder
    // holds only the file that was there before.
    void neverReplacesAndLeavesNothing()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("taken.bin");
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
        f.close();
        {
            OutputFile out(target);
            QVERIFY(out.ok());
            writeAll(out.fd(), "new");
            QVERIFY(!out.publish());
            QCOMPARE(out.error(), EEXIST);
        }
        {
            OutputFile dropped(dir.filePath("dropped.bin"));
            writeAll(dropped.fd(), "never shown");
        }
        QCOMPARE(entries(dir.path()), QStringList{"taken.bin"});
        QCOMPARE(readAll(target), QByteArray("old"));
    }

    // A process that dies while writing leaves nothing behind, not even a temporary.
    void crashLeavesNothing()
    {
        QTemporaryDir dir;
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            // The child reports through its exit code: 0 if its file had no name, 3 if it had to
            // use a named one. _exit() also keeps the child from running the destructor of dir,
            // which would remove the folder the parent still has to inspect.
            OutputFile out(dir.filePath("secret.txt"));
            (void)!::write(out.fd(), "plaintext", 9);
            ::_exit(out.unnamed() ? 0 : 3);   // no destructor, no clean-up: as a crash
        }
        int status = 0;
        // The parent must wait for the child to end before listing, or it could look while the
        // file is still being written.
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        if (WEXITSTATUS(status) == 3)
            QSKIP("this file system offers no unnamed files");
        QCOMPARE(entries(dir.path()), QStringList());
    }

    void refusesNamesOutsideTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("empty") << "";
    }
    void refusesNamesOutsideTheFolder()
    {
        QFETCH(QString, name);
        QTemporaryDir root;
        const QString out = root.filePath("out");
        QVERIFY(QDir().mkpath(out));
        // The empty row passes an empty path, not the folder with a slash behind it. The other two
        // become out/. and out/.., which name folders and not a new file in out.
        const QString wanted = name.isEmpty() ? QString() : out + "/" + name;
        QCOMPARE(genUniqueFileName(wanted), QString());
        QCOMPARE(genUniquePath(wanted), QString());
        OutputFile file(wanted);
        QVERIFY(!file.ok());
        QCOMPARE(file.error(), EINVAL);
        // The parent folder is listed as well, because a name of ".." would lead there.
        QCOMPARE(entries(root.path()), QStringList{"out"});
        QCOMPARE(entries(out), QStringList());
    }

    // A file named "..enca" decrypts to a name of nothing: the row fails and nothing is written
    // outside the output folder (nor in it).
    void decryptDotDotEnca()
    {
        QTemporaryDir root;
        const QString out = root.filePath("out");
        QVERIFY(QDir().mkpath(out));
        QFile plain(root.filePath("p"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("data");
        plain.close();
        QVERIFY(encryptFile(root.filePath("p"), root.filePath("..enca"), "pw"));
        // Without its ".enca" the name "..enca" leaves only a dot, which is no file name. The test
        // does not look at dst itself: what counts is that decryptFile() throws and both folders
        // stay as they were.
        const QString dst = genUniqueFileName(out + "/" + miscStem(root.filePath("..enca")));
        QVERIFY_THROWS_EXCEPTION(MiscError, decryptFile(root.filePath("..enca"), dst, "pw"));
        QCOMPARE(entries(root.path()), (QStringList{"..enca", "out", "p"}));
        QCOMPARE(entries(out), QStringList());
    }

    // A numbered name that would pass 255 bytes gives up whole characters of its stem.
    void numberedNamesFit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short") << "a.txt" << false << "a - 1.txt";
        // 251 letters and ".txt" make 255 bytes. " - 1" adds four, so four letters go: 247 + 4 + 4
        // = 255.
        QTest::newRow("ascii at 255") << QString(251, 'a') + ".txt" << false << QString(247, 'a') + " - 1.txt";
        // 83 characters take 249 bytes, and with " - 1.txt" that is 257. Dropping one whole
        // character gives 246 + 8 = 254.
        QTest::newRow("CJK title") << cjk(83) + ".txt" << false << cjk(82) + " - 1.txt";
        // 240 + 8 = 248 bytes, so nothing may be cut here.
        QTest::newRow("CJK title of 240 bytes fits") << cjk(80) + ".txt" << false << cjk(80) + " - 1.txt";
        // 62 emoji take 248 bytes, and 248 + 8 = 256 is one too many. A whole emoji goes, both
        // UTF-16 units of it, leaving 244 + 8 = 252.
        QTest::newRow("emoji") << emoji(62) + ".txt" << false << emoji(61) + " - 1.txt";
        // 85 characters fill all 255 bytes. With " - 1", 84 would still need 256, so two go: 249 +
        // 4 = 253.
        QTest::newRow("folder") << cjk(85) << true << cjk(83) + " - 1";
    }
    void numberedNamesFit()
    {
        QFETCH(QString, name);
        QFETCH(bool, folder);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString taken = dir.filePath(name);
        // The name has to exist already, as a folder or a file, or there would be no reason to
        // number it.
        if (folder) {
            QVERIFY(QDir().mkdir(taken));
        } else {
            QFile f(taken);
            QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(f.errorString()));
        }
        UniqueNameScope scope;
        const QString got = folder ? genUniquePath(taken) : genUniqueFileName(taken);
        QCOMPARE(got, dir.filePath(expected));
        // The limit is on encoded bytes, not on characters, so the name is measured as the file
        // system gets it.
        QVERIFY(QFile::encodeName(QFileInfo(got).fileName()).size() <= 255);
        // It can be written: the temporary needs no longer name.
        if (!folder) {
            OutputFile out(got);
            QVERIFY(out.ok());
            QVERIFY(out.publish());
            QVERIFY(QFileInfo::exists(got));
        }
    }

    // Encrypted output under a CJK title near the limit: the temporary adds nothing to the name.
    void encryptNameNearTheLimit()
    {
        QTemporaryDir dir;
        const QString src = dir.filePath(cjk(83));
        QFile f(src);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'x'));
        f.close();
        const QString enc = dir.filePath(cjk(83) + ".enca");   // 254 bytes
        QVERIFY(encryptFile(src, enc, "pw"));
        // The source still holds the plain name, so the decrypted copy gets a number. 249 + 4 =
        // 253 bytes fit, and no character is cut.
        const QString back = genUniqueFileName(dir.filePath(miscStem(enc)));
        QCOMPARE(QFileInfo(back).fileName(), cjk(83) + " - 1");
        QVERIFY(decryptFile(enc, back, "pw"));
        QCOMPARE(readAll(back), QByteArray(5000, 'x'));
        // The source, the encrypted file and the decrypted copy make three. A temporary left
        // behind would be a fourth.
        QCOMPARE(entries(dir.path()).size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestOutput)
#include "tst_output.moc"
