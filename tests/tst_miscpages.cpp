// The five file-utility pages, driven through their widgets on a private home and output folder.

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/files/misc.h"
#include "modules/core/profile.h"
#include "fakeplatform.h"
#include "pagehelpers.h"
#include "products.h"
#include "widgets/files/miscTools.h"
#include "widgets/framework/style.h"
#include "tst_mischelpers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>

using pages::add;
using pages::run;
using pages::statuses;

namespace {

using misctest::readFile;

// Creates the missing parent folders first, so a test can name an input such as a/same.txt without
// preparing folder a. A QVERIFY that fails here records the failure but returns from this helper
// alone, so the calling test goes on to its next line.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

// Byte i is seed + i * 7 cut to eight bits, so seed 1 gives 1, 8, 15 and so on, repeating after
// 256 bytes. The same size and seed rebuild the same bytes, which lets a test compare an output
// without keeping the input.
QByteArray pattern(int size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i * 7);
    return b;
}

// Hashes through OpenSSL directly, so the MD5 line of a report is checked against a value that
// does not come from the page's own hashing. The result is lower-case hex.
QString md5Hex(const QByteArray &data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The buffer has room for the longest digest, and len receives the length really written,
    // which is 16 bytes for MD5.
    EVP_Digest(data.constData(), size_t(data.size()), out, &len, EVP_md5(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), int(len)).toHex());
}

} // namespace

// Tests build a page, give it files with add(), set its widgets, start it with run() and then look
// at the row statuses, the output folder and the log. The temporary folder lives as long as the
// test object: init() empties the output folder alone, so inputs written by earlier tests are
// still in the input folder, and a test must write the ones it depends on.
class TestMiscPages : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Owned here although setPlatform() is given the bare pointer. It must outlive the use of the
    // platform, so it is deleted in cleanupTestCase() after being detached.
    FakePlatform *fake = nullptr;
    // The HOME of the process before initTestCase() replaced it, put back at the end.
    QByteArray oldHome;
    QString out;    // the output folder of the profile
    QString in;     // where the inputs are made

    QString inFile(const QString &name) const { return QDir(in).filePath(name); }
    QString outFile(const QString &name) const { return QDir(out).filePath(name); }
    // Hidden files and folders are listed too, so a leftover temporary file makes a comparison
    // fail. The order is by name, and a space sorts before a dot: "report.pdf - 1.enca" comes
    // ahead of "report.pdf.enca". An empty sub means the output folder itself.
    QStringList outEntries(const QString &sub = QString()) const
    {
        return QDir(sub.isEmpty() ? out : outFile(sub))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // The folder itself goes too and is made again, because it is also the private home and the
    // pages expect to write into it.
    void emptyOut()
    {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
    }
    // Reads the whole log afresh at each call. The log is set up once for all tests and is not
    // cleared between them, so a check should look for text that its own test produces. A log that
    // cannot be opened reads as empty.
    QString logText() const
    {
        QFile f(logFilePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private Q_SLOTS:
    // The folders, the environment and the fake platform are in place before the log, the
    // application and the profile are set up, so folders looked up during those steps are already
    // the temporary ones and the user's real settings stay out of the tests.
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        for (const char *d : {"local", "roaming", "home", "docs", "xdg", "log", "in"})
            QVERIFY(QDir().mkpath(tmp.filePath(QString::fromLatin1(d))));
        // Has to be read before the next line overwrites it.
        oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(tmp.filePath("home")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath("xdg")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.filePath("xdg")));
        fake = new FakePlatform;
        // The Windows-style variables and the registry entry for the personal folder lead to the
        // same temporary tree as HOME and the XDG variables, so the tests do not depend on which
        // of them a lookup uses.
        fake->setEnv("LOCALAPPDATA", tmp.filePath("local"));
        fake->setEnv("APPDATA", tmp.filePath("roaming"));
        fake->setEnv("USERPROFILE", tmp.filePath("home"));
        fake->regCreateKey(RegPaths::shellFolders);
        fake->regSetValue(RegPaths::shellFolders, RegPaths::personal, RegValue::string(tmp.filePath("docs")));
        setPlatform(fake);
        initLog(tmp.filePath("log"));
        setApp(std::make_unique<Product>(ProductList::Tool));
        // The output folder is the private home, whichever way the framework reads it.
        out = tmp.filePath("home");
        in = tmp.filePath("in");
        // Needs setApp() to have run, since the profile is created for the application that APP()
        // returns.
        createProfile(APP());
        PROFILE().setValue("outputPath", out);
        // Resources and theme are loaded before the first page is built, as the pages take icons
        // and style sheets from them.
        registerImageResources();
        Theme::setTheme("light");
    }
    void cleanupTestCase()
    {
        // Detach first, then delete, so that the global platform pointer does not refer to a
        // destroyed object.
        setPlatform(nullptr);
        delete fake;
        fake = nullptr;
        qputenv("HOME", oldHome);
    }
    // Qt Test calls this before each test function and before each data row, so every row starts
    // with an empty output folder.
    void init() { emptyOut(); }

    // ---- catalogue ----------------------------------------------------------------------------

    void catalogue()
    {
        // allTools() is a registry shared by the whole process. It is cleared before the first
        // check for a known start, between the two products so that the count of five comes from
        // the second registration alone, and at the end so that nothing stays registered.
        allTools().clear();
        registerMiscTools("QuilloImage");
        QVERIFY(allTools().isEmpty());
        registerMiscTools("QuilloTool");
        QStringList names;
        // The expected order is that of orderedTools(), with the checksum page first and
        // decryption last.
        for (const ToolInfo *t : orderedTools())
            names << t->className;
        QCOMPARE(names, (QStringList{"FileChecksum", "SplitFile", "MergeFile", "EncryptFile", "DecryptFile"}));
        allTools().clear();
        registerMiscTools("QuilloUltra");
        QCOMPARE(allTools().size(), 5);
        allTools().clear();
    }

    void descriptors_data()
    {
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("taskType");
        QTest::addColumn<bool>("hasProgress");
        QTest::addColumn<bool>("hasOutput");
        QTest::newRow("encrypt") << "EncryptFile" << "Encrypt File" << int(TaskType::sequence) << true << true;
        QTest::newRow("decrypt") << "DecryptFile" << "Decrypt File" << int(TaskType::sequence) << true << true;
        QTest::newRow("split") << "SplitFile" << "Split File" << int(TaskType::sequence) << true << true;
        // Merging is the exception among the five: many inputs give one result, so it has a single
        // progress for the run, no progress per row and hasOutput set to false.
        QTest::newRow("merge") << "MergeFile" << "Merge File" << int(TaskType::singleProgress) << false << false;
        QTest::newRow("checksum") << "FileChecksum" << "Calculate File Hash" << int(TaskType::sequence) << false << true;
    }

    void descriptors()
    {
        QFETCH(QString, cls);
        QFETCH(QString, name);
        QFETCH(int, taskType);
        QFETCH(bool, hasProgress);
        QFETCH(bool, hasOutput);
        const QMap<QString, const ToolInfo *> all = {
            {"EncryptFile", &EncryptFile::info()}, {"DecryptFile", &DecryptFile::info()},
            {"SplitFile", &SplitFile::info()},     {"MergeFile", &MergeFile::info()},
            {"FileChecksum", &FileChecksum::info()}};
        // An unknown class name would give a null pointer here, so a new row in descriptors_data()
        // also needs an entry in the map.
        const ToolInfo &i = *all.value(cls);
        QCOMPARE(i.className, cls);
        QCOMPARE(i.name, name);
        QCOMPARE(int(i.taskType), taskType);
        QCOMPARE(i.initItem.hasProgress(), hasProgress);
        QVERIFY(!i.initItem.hasThumbnail());
        QCOMPARE(i.hasOutput, hasOutput);
        QCOMPARE(i.category, (QList<ProductList>{ProductList::Ultra, ProductList::Tool}));
        QVERIFY(i.support);
        // The list of extensions must be present but empty, which differs from having no value.
        // The has_value() test comes first because reading an empty optional is undefined.
        QVERIFY(i.inExts.has_value() && i.inExts->isEmpty());
        // The framework's own template is left as it was.
        QVERIFY(BaseViewList::info().initItem.hasThumbnail() || !BaseViewList::info().initItem.hasProgress());
    }

    // ---- encrypt and decrypt --------------------------------------------------------------

    void passwordChecks_data()
    {
        QTest::addColumn<QString>("pwd");
        QTest::addColumn<QString>("confirm");
        // An empty warning marks a pair that is accepted at the first start.
        QTest::addColumn<QString>("warning");
        QTest::newRow("both empty") << "" << "" << "Password is required.";
        QTest::newRow("blanks only") << "   " << "   " << "Password is required.";
        QTest::newRow("no confirmation") << "secret" << "" << "Please confirm your password.";
        QTest::newRow("blank confirmation") << "secret" << " \t" << "Please confirm your password.";
        QTest::newRow("case differs") << "secret" << "Secret" << "Passwords do not match.";
        // Both fields are trimmed before they are compared, so these two count as the same
        // password.
        QTest::newRow("blanks around") << "  secret " << "secret" << "";
    }

    // Rows with a warning go through two phases: a start that is refused, then a corrected
    // password. Both kinds of row end in the same successful run, which shows that a refusal
    // leaves the page usable.
    void passwordChecks()
    {
        QFETCH(QString, pwd);
        QFETCH(QString, confirm);
        QFETCH(QString, warning);
        writeFile(inFile("note.txt"), "hello");
        EncryptFile page;
        // isHidden() is used because the page is never shown: isVisible() would be false for the
        // label in either state.
        QVERIFY(page.labWarning->isHidden());
        QCOMPARE(page.txtPwd->echoMode(), QLineEdit::Password);
        QCOMPARE(page.txtPwd->placeholderText(), "Enter your password");
        QCOMPARE(page.txtConfirmPwd->placeholderText(), "Re-enter your password");
        add(page, {inFile("note.txt")});
        page.txtPwd->setText(pwd);
        page.txtConfirmPwd->setText(confirm);
        if (!warning.isEmpty()) {
            // Clicked directly instead of through run(), since this start is expected to be
            // refused before a task begins.
            page.pageTool->btnStart->click();
            QVERIFY(!page.running);
            QVERIFY(!page.labWarning->isHidden());
            QCOMPARE(page.labWarning->text(), warning);
            // "other" is the state of a row that has not been processed, so the refusal did not
            // touch it.
            QCOMPARE(statuses(page.items), QStringList{"other"});
            QVERIFY(outEntries().isEmpty());
            // A start that passes afterwards hides the warning.
            page.txtPwd->setText("ok");
            page.txtConfirmPwd->setText("ok");
        }
        run(page);
        QVERIFY(page.labWarning->isHidden());
        QCOMPARE(statuses(page.items), QStringList{"success"});
        // The new extension is appended to the full name and does not replace .txt. The listing is
        // compared before the decryption below adds its own file to the folder.
        QCOMPARE(outEntries(), QStringList{"note.txt.enca"});
        // The trimmed text is the password used.
        const QString used = warning.isEmpty() ? QStringLiteral("secret") : QStringLiteral("ok");
        // Decrypts with the library function rather than a page, so success proves which password
        // was really applied: for "  secret " it is "secret" without the blanks.
        QVERIFY(decryptFile(outFile("note.txt.enca"), outFile("check"), used));
        QCOMPARE(readFile(outFile("check")), QByteArray("hello"));
    }

    // One check box governs both password fields, so they must switch together in both directions.
    void showPassword()
    {
        DecryptFile page;
        page.chboxPwd->click();
        QCOMPARE(page.txtPwd->echoMode(), QLineEdit::Normal);
        QCOMPARE(page.txtConfirmPwd->echoMode(), QLineEdit::Normal);
        page.chboxPwd->click();
        QCOMPARE(page.txtPwd->echoMode(), QLineEdit::Password);
        QCOMPARE(page.txtConfirmPwd->echoMode(), QLineEdit::Password);
    }

    void encryptThenDecrypt()
    {
        // Two inputs of the same name from two folders, and names already taken in the output.
        writeFile(inFile("a/same.txt"), pattern(5000, 1));
        // Different sizes and seeds for the two files named same.txt make it possible to tell
        // later that neither overwrote the other.
        writeFile(inFile("b/same.txt"), pattern(7000, 2));
        writeFile(inFile("report.pdf"), pattern(100, 3));
        // With the plain name and the first numbered name both taken, the report must move on to "
        // - 2".
        writeFile(outFile("report.pdf.enca"), "taken");
        writeFile(outFile("report.pdf - 1.enca"), "taken");
        EncryptFile enc;
        add(enc, {inFile("a/same.txt"), inFile("b/same.txt"), inFile("report.pdf")});
        // The first column is the name without its last extension. The second is 5000 / 1024 =
        // 4.88, shown with one decimal as 4.9.
        QCOMPARE(enc.items.first()->display(), (QStringList{"same", "4.9 KB"}));
        // A letter outside ASCII checks that both pages turn the typed text into the same key
        // material.
        enc.txtPwd->setText("pässword");
        enc.txtConfirmPwd->setText("pässword");
        run(enc);
        QCOMPARE(statuses(enc.items), (QStringList{"success", "success", "success"}));
        QCOMPARE(outEntries(), (QStringList{"report.pdf - 1.enca", "report.pdf - 2.enca", "report.pdf.enca",
                                            "same.txt - 1.enca", "same.txt.enca"}));
        QStringList written;
        for (const Item &i : enc.items) {
            written << QFileInfo(i->outPath()).fileName();
            // A row's progress is back at 0 once the run has ended, even after success.
            QCOMPARE(i->progress(), 0);
        }
        // Just the report's name is fixed here. Which of the two same.txt rows got the plain name
        // is left open.
        QCOMPARE(written.last(), "report.pdf - 2.enca");
        QVERIFY(logText().contains("Encrypting file: " + inFile("report.pdf") + " to " + outFile("report.pdf - 2.enca")));
        // The password must not reach the log, in this or an earlier message.
        QVERIFY(!logText().contains("pässword"));

        // Two encrypted files of one name from two folders, and a plaintext name already taken.
        QVERIFY(QDir().mkpath(inFile("c")));
        // Moving the numbered file to another folder under the plain name gives two encrypted
        // inputs with equal names, as if they came from different places.
        QVERIFY(QFile::rename(outFile("same.txt - 1.enca"), inFile("c/same.txt.enca")));
        QVERIFY(QFile::rename(outFile("report.pdf - 2.enca"), inFile("c/report.pdf.enca")));
        DecryptFile dec;
        add(dec, {outFile("same.txt.enca"), inFile("c/same.txt.enca"), inFile("c/report.pdf.enca")});
        // The 100 bytes of report.pdf grew to 188, so encryption added 88. Only the last extension
        // is dropped from the name, which leaves report.pdf.
        QCOMPARE(dec.items.last()->display(), (QStringList{"report.pdf", "188 Btyes"}));
        dec.txtPwd->setText("pässword");
        dec.txtConfirmPwd->setText("pässword");
        // Written after the row was added but before the run, so the free name has to be looked
        // for when the task runs, not when the file is listed.
        writeFile(outFile("report.pdf"), "already here");
        run(dec);
        QCOMPARE(statuses(dec.items), (QStringList{"success", "success", "success"}));
        // The counter goes before the last extension of the target: report.pdf becomes "report -
        // 1.pdf".
        QCOMPARE(readFile(outFile("report - 1.pdf")), pattern(100, 3));
        QCOMPARE(readFile(outFile("report.pdf")), QByteArray("already here"));
        // Compared as a set, because either input may have taken the plain name. Both contents
        // must be there, so a lost or doubled file fails.
        const QSet<QByteArray> plains{readFile(outFile("same.txt")), readFile(outFile("same - 1.txt"))};
        QCOMPARE(plains, (QSet<QByteArray>{pattern(5000, 1), pattern(7000, 2)}));
    }

    // Covers two causes of failure in one run: a wrong password on a real encrypted file, and a
    // file that was never encrypted. Neither may leave a partial output or an output path on its
    // row.
    void decryptFailuresLeaveNothing()
    {
        writeFile(inFile("secret.txt"), pattern(3000, 4));
        QVERIFY(encryptFile(inFile("secret.txt"), inFile("secret.txt.enca"), "right"));
        // The length 4 is given explicitly, and these four bytes are the ones that the log message
        // must quote.
        writeFile(inFile("photo.jpg"), QByteArray("\xff\xd8\xff\xe0", 4) + pattern(200, 5));
        DecryptFile page;
        add(page, {inFile("secret.txt.enca"), inFile("photo.jpg")});
        page.txtPwd->setText("wrong");
        page.txtConfirmPwd->setText("wrong");
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"failure", "failure"}));
        QVERIFY(page.items.first()->outPath().isEmpty());
        QVERIFY(outEntries().isEmpty());
        const QString log = logText();
        // The three escaped bytes are the UTF-8 form of a single dash, which fromUtf8() turns into
        // one character before the search.
        QVERIFY(log.contains(QString::fromUtf8("Error occurred while decrypting file: Decryption failed \xE2\x80\x94 "
                                               "wrong password or file has been tampered with")));
        // The doubled backslashes are meant literally: the log shows the bytes as readable text
        // such as \xff, not as raw bytes.
        QVERIFY(log.contains(QString::fromUtf8("Error occurred while decrypting file: Not an ENCA file \xE2\x80\x94 "
                                               "bad magic bytes: b'\\xff\\xd8\\xff\\xe0'")));
    }

    void decryptNeverReplacesItsInput()
    {
        // A file without extension in the output folder decrypts beside itself.
        writeFile(inFile("plain"), "payload");
        // The encrypted file has no .enca to strip, so its natural output name is its own name.
        // Writing there would destroy the input, hence the " - 1".
        QVERIFY(encryptFile(inFile("plain"), outFile("data"), "pw"));
        DecryptFile page;
        add(page, {outFile("data")});
        page.txtPwd->setText("pw");
        page.txtConfirmPwd->setText("pw");
        run(page);
        QCOMPARE(statuses(page.items), QStringList{"success"});
        QCOMPARE(page.items.first()->outPath(), outFile("data - 1"));
        QCOMPARE(readFile(outFile("data - 1")), QByteArray("payload"));
        QCOMPARE(outEntries(), (QStringList{"data", "data - 1"}));
    }

    // The size is part of what a row displays but not of its search text. So "KB" hides the row
    // although "2.0 KB" is on it, while "  report " finds it, ignoring case and outer blanks.
    void searchMatchesTheNameOnly()
    {
        writeFile(inFile("Quarterly.Report.pdf"), pattern(2048, 6));
        EncryptFile page;
        add(page, {inFile("Quarterly.Report.pdf")});
        QCOMPARE(page.items.first()->display(), (QStringList{"Quarterly.Report", "2.0 KB"}));
        QCOMPARE(page.searchList(page.items.first()), QStringList{"Quarterly.Report"});
        page.search("  report ");
        QVERIFY(!page.viewList->isRowHidden(0));
        page.search("KB");
        QVERIFY(page.viewList->isRowHidden(0));
    }

    // ---- split and merge --------------------------------------------------------------------

    void splitControls()
    {
        // Of the two edit fields, the one that belongs to the selected radio button can be edited;
        // the other is read-only and styled as disabled. Switching must keep the typed text.
        SplitFile page;
        QVERIFY(page.radioSize->isChecked());
        QCOMPARE(page.txtSize->text(), "10");
        QVERIFY(!page.txtSize->isReadOnly());
        QCOMPARE(page.txtNum->text(), "2");
        QVERIFY(page.txtNum->isReadOnly());
        QCOMPARE(page.txtNum->styleSheet(), StyleSheet::editDisable());
        page.radioNum->click();
        QVERIFY(page.txtSize->isReadOnly());
        QVERIFY(!page.txtNum->isReadOnly());
        QCOMPARE(page.txtSize->styleSheet(), StyleSheet::editDisable());
        QCOMPARE(page.txtNum->styleSheet(), StyleSheet::edit());
        QCOMPARE(page.txtSize->text(), "10");
    }

    void partSizes_data()
    {
        QTest::addColumn<bool>("bySize");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("partSize");   // 0: an error
        QTest::newRow("10 MB") << true << "10" << qint64(1) << qint64(10485760);
        QTest::newRow("0.5 MB") << true << "0.5" << qint64(1) << qint64(524288);
        // Megabytes are multiplied by 1048576 and cut down to whole bytes: 0.001 gives 1048.576,
        // so 1048.
        QTest::newRow("0.001 MB") << true << "0.001" << qint64(1) << qint64(1048);
        QTest::newRow("empty size") << true << "" << qint64(1) << qint64(0);
        QTest::newRow("lone point") << true << "." << qint64(1) << qint64(0);
        QTest::newRow("zero size") << true << "0.000" << qint64(1) << qint64(0);
        // By number, the size is rounded up so that the parts never exceed the requested count:
        // 1000 / 3 = 333.3 gives 334.
        QTest::newRow("1000 in 3") << false << "3" << qint64(1000) << qint64(334);
        QTest::newRow("10 in 4") << false << "4" << qint64(10) << qint64(3);
        // Rounding up can give fewer parts than asked for: 10 / 6 becomes 2 bytes, which fills
        // five parts, not six.
        QTest::newRow("10 in 6") << false << "6" << qint64(10) << qint64(2);
        QTest::newRow("81 in 10") << false << "10" << qint64(81) << qint64(9);
        QTest::newRow("3 in 100") << false << "100" << qint64(3) << qint64(1);
        // An empty file would give a part size of zero, which is an error just like zero parts.
        QTest::newRow("empty file") << false << "2" << qint64(0) << qint64(0);
        QTest::newRow("zero parts") << false << "0" << qint64(10) << qint64(0);
        QTest::newRow("empty number") << false << "" << qint64(10) << qint64(0);
    }

    void partSizes()
    {
        QFETCH(bool, bySize);
        QFETCH(QString, text);
        QFETCH(qint64, fileSize);
        QFETCH(qint64, partSize);
        // Zero can stand for an error because a valid part size is at least one byte. The text is
        // passed as both size and number, and bySize decides which of them counts.
        if (partSize == 0)
            QVERIFY_THROWS_EXCEPTION(MiscError, SplitFile::partSizeFor(bySize, text, text, fileSize));
        else
            QCOMPARE(SplitFile::partSizeFor(bySize, text, text, fileSize), partSize);
    }

    void splitPage()
    {
        writeFile(inFile("movie.mkv"), pattern(1000, 7));
        writeFile(inFile("empty.bin"), QByteArray());
        SplitFile page;
        add(page, {inFile("movie.mkv"), inFile("empty.bin")});
        QCOMPARE(page.items.first()->display(), (QStringList{"movie", "1000 Btyes"}));
        page.radioNum->click();
        page.txtNum->setText("3");
        run(page);
        // An empty file split by number has no part size: it fails and leaves no folder.
        QCOMPARE(statuses(page.items), (QStringList{"success", "failure"}));
        QCOMPARE(page.items.first()->outPath(), outFile("movie.mkv"));
        QCOMPARE(outEntries("movie.mkv"), (QStringList{"movie.mkv.part1", "movie.mkv.part2", "movie.mkv.part3"}));
        // 1000 bytes in three parts are 334 + 334 + 332, so the last part is the short one.
        QCOMPARE(QFileInfo(outFile("movie.mkv/movie.mkv.part3")).size(), 332);
        QCOMPARE(outEntries(), QStringList{"movie.mkv"});

        // Again, by size: a second folder; the empty file fails by size too, with no folder.
        page.radioSize->click();
        page.txtSize->setText("0.0005");   // 524 bytes
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"success", "failure"}));
        // For a folder the counter follows the whole name, "movie.mkv - 1", unlike the files,
        // where it precedes the extension. The parts inside keep the original name and hold 524
        // and 476 bytes.
        QCOMPARE(outEntries("movie.mkv - 1"), (QStringList{"movie.mkv.part1", "movie.mkv.part2"}));
        QVERIFY(!QFileInfo::exists(outFile("empty.bin")));

        // No usable size: every row fails and nothing is left behind.
        page.txtSize->clear();
        // The bad size is found before a folder is made, so the listing below still has just the
        // two folders of the earlier runs.
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"failure", "failure"}));
        QCOMPARE(outEntries(), (QStringList{"movie.mkv", "movie.mkv - 1"}));
    }

    void mergePage()
    {
        // Parts numbered past 9 without zeros, added out of order.
        QByteArray whole;
        QStringList parts;
        for (int i = 1; i <= 11; ++i) {
            // Length and seed both change with the number, so joining the parts in a wrong order
            // cannot give the expected bytes.
            const QByteArray chunk = pattern(300 + i, char(i));
            whole += chunk;
            parts << inFile(QStringLiteral("parts/movie.mkv.part%1").arg(i));
            writeFile(parts.last(), chunk);
        }
        QStringList added = parts;
        // Reversed, so part11 with its 311 bytes is the first row, and the page has to sort the
        // parts itself.
        std::reverse(added.begin(), added.end());
        MergeFile page;
        add(page, added);
        QCOMPARE(page.items.first()->display(), (QStringList{"movie.mkv.part11", "311 Btyes"}));
        run(page);
        // A merge has one outcome for the whole list, so it is read from the page's taskStatus and
        // outPaths and not from the rows.
        QCOMPARE(page.taskStatus.load(), TaskStatus::Success);
        QCOMPARE(page.outPaths, QStringList{outFile("movie.mkv")});
        QVERIFY(readFile(outFile("movie.mkv")) == whole);
        // Rows keep their state; a second run writes beside the first.
        QCOMPARE(statuses(page.items).first(), "other");
        run(page);
        QCOMPARE(page.outPaths, QStringList{outFile("movie - 1.mkv")});
        QVERIFY(readFile(outFile("movie - 1.mkv")) == whole);

        // A part deleted since it was added fails the run and writes nothing.
        QFile::remove(parts[4]);
        run(page);
        QCOMPARE(page.taskStatus.load(), TaskStatus::Fail);
        QCOMPARE(outEntries(), (QStringList{"movie - 1.mkv", "movie.mkv"}));
    }

    // ---- checksums ----------------------------------------------------------------------------

    void checksumBoxes()
    {
        // The "all" box mirrors the seven boxes: checked when all are, unchecked when none is,
        // partial in between. Clicking it sets them all, and clicking a single one updates it.
        FileChecksum page;
        QStringList labels;
        QList<bool> checked;
        for (QAbstractButton *b : page.btnsAlgo->buttons()) {
            labels << b->text();
            checked << b->isChecked();
        }
        QCOMPARE(labels, (QStringList{"MD5", "SHA-1", "SHA-256", "SHA-512", "BLAKE2b", "CRC32", "XXH64"}));
        QCOMPARE(checked, (QList<bool>{true, false, false, false, false, false, false}));
        QCOMPARE(page.chboxAll->checkState(), Qt::PartiallyChecked);
        QVERIFY(!page.btnsAlgo->exclusive());

        auto allChecked = [&](bool on) {
            for (QAbstractButton *b : page.btnsAlgo->buttons())
                if (b->isChecked() != on)
                    return false;
            return true;
        };
        // A click on the partial state selects everything rather than clearing it.
        page.chboxAll->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::Checked);
        QVERIFY(allChecked(true));
        page.chboxAll->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::Unchecked);
        QVERIFY(allChecked(false));
        page.chboxAll->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::Checked);
        QVERIFY(allChecked(true));

        const QList<QAbstractButton *> boxes = page.btnsAlgo->buttons();
        boxes[3]->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::PartiallyChecked);
        boxes[3]->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::Checked);
        // All seven are checked at this point, so one click on each unchecks them one after
        // another until none is left.
        for (QAbstractButton *b : boxes)
            b->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::Unchecked);
    }

    void checksumReports()
    {
        const QByteArray data = pattern(4096, 8);
        writeFile(inFile("photo.jpg"), data);
        writeFile(inFile("photo.png"), data);
        writeFile(inFile("archive.tar.gz"), data);
        FileChecksum page;
        add(page, {inFile("photo.jpg"), inFile("photo.png"), inFile("archive.tar.gz")});
        QCOMPARE(page.items.first()->display(), (QStringList{"photo", "4.0 KB", ""}));
        const QList<QAbstractButton *> boxes = page.btnsAlgo->buttons();
        boxes[0]->click();   // MD5 off
        boxes[2]->click();   // SHA-256 on
        boxes[6]->click();   // XXH64 on
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"success", "success", "success"}));
        // photo.jpg and photo.png share the stem photo, so one report is numbered. archive.tar.gz
        // loses just .gz.
        QCOMPARE(outEntries(), (QStringList{"archive.tar.txt", "photo - 1.txt", "photo.txt"}));
        const QString sha = hashFile(inFile("photo.jpg"), "sha256");
        const QString xxh = fileXXH64(inFile("photo.jpg"));
        // A report is the input path, a blank line, then one "label: value" line per selected
        // algorithm, with Windows line ends whatever the platform.
        const QByteArray expected = (inFile("archive.tar.gz") + "\r\n\r\nSHA-256: " + sha + "\r\nXXH64: " + xxh + "\r\n").toUtf8();
        QCOMPARE(readFile(outFile("archive.tar.txt")), expected);
        const Item last = page.items.last();
        QCOMPARE(last->outPath(), outFile("archive.tar.txt"));
        // The row keeps the first selected hash in table order, here SHA-256. XXH64 is in the
        // report but not in the row.
        QCOMPARE(last->value("fileHash").toString(), "SHA-256: " + sha);
        QCOMPARE(last->display(), (QStringList{"archive.tar", "4.0 KB", "SHA-256: " + sha}));

        // All seven, in table order.
        emptyOut();
        // Two of seven boxes are checked, so the "all" box is partial and a single click selects
        // the rest.
        page.chboxAll->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::Checked);
        run(page);
        const QStringList lines = QString::fromUtf8(readFile(outFile("photo.txt"))).split("\r\n");
        // One path, one blank line and seven hashes, and splitting after the last line end adds an
        // empty tenth entry.
        QCOMPARE(lines.size(), 10);   // nine lines, each ended
        // Either photo may have received the unnumbered report. The hashes below hold for both, as
        // their contents are equal.
        QVERIFY(lines[0] == inFile("photo.jpg") || lines[0] == inFile("photo.png"));
        QCOMPARE(lines[1], "");
        QCOMPARE(lines[2], "MD5: " + md5Hex(data));
        QStringList labels;
        for (int i = 2; i < 9; ++i)
            labels << lines[i].section(": ", 0, 0);
        QCOMPARE(labels, (QStringList{"MD5", "SHA-1", "SHA-256", "SHA-512", "BLAKE2b", "CRC32", "XXH64"}));
        QCOMPARE(lines[8], "XXH64: " + xxh);
        QCOMPARE(lines[9], "");
    }

    void checksumFailures()
    {
        writeFile(inFile("keep.bin"), "kept");
        writeFile(inFile("gone.bin"), "gone");
        FileChecksum page;
        add(page, {inFile("keep.bin"), inFile("gone.bin")});
        // Removed after it was added, so its row exists and the failure occurs during the run,
        // without stopping the other row.
        QFile::remove(inFile("gone.bin"));
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"success", "failure"}));
        QCOMPARE(outEntries(), QStringList{"keep.txt"});

        // Nothing selected: every row fails, no report.
        emptyOut();
        // MD5 is the one box checked by default, so this click leaves no algorithm selected.
        page.btnsAlgo->buttons().first()->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::Unchecked);
        run(page);
        QCOMPARE(statuses(page.items), (QStringList{"failure", "failure"}));
        QVERIFY(outEntries().isEmpty());
    }
};

// The pages are widgets, so the tests need the full application object that this macro creates.
QTEST_MAIN(TestMiscPages)
#include "tst_miscpages.moc"
