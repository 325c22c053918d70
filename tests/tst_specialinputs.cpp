// Inputs that are not regular files (a FIFO, a device, a socket) are refused at once, when
// added to a page, when a task starts and by the processing functions themselves, instead of
// waiting on them for ever.
//
// A reader still waiting on a FIFO is let go by a watchdog after some seconds (it opens the
// write end and closes it, so the reader sees the end of the file); the check of the elapsed
// time then fails the test instead of leaving it hanging.

#include "pdffixtures.h"

#include "modules/audio/audios.h"
#include "modules/books/books.h"
#include "modules/core/fileOps.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "modules/files/misc.h"
#include "modules/images/imagePdf.h"
#include "modules/images/imageTasks.h"
#include "modules/pdf/pdfs.h"
#include "fakeplatform.h"
#include "pagehelpers.h"
#include "products.h"
#include "testenv.h"
#include "widgets/files/miscTools.h"
#include "widgets/framework/style.h"
#include "widgets/pdf/pdfTools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Longest a refusal may take; the watchdog lets readers go well after it.
constexpr int RefusalMs = 5000;
constexpr int ReleaseMs = 8000;

// From `afterMs` on, opens and closes the write end of the FIFO every 50 ms until it ends.
class FifoRelease
{
public:
    explicit FifoRelease(const QString &fifo, int afterMs = ReleaseMs)
        : path_(QFile::encodeName(fifo)), thread_([this, afterMs] { loop(afterMs); })
    {
    }
    ~FifoRelease()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    bool fired() const { return fired_; }

private:
    void loop(int afterMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::milliseconds(afterMs), [this] { return done_; }))
            return;
        while (!done_) {
            // Succeeds only while someone has the FIFO open for reading (or waits to).
            const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                fired_ = true;
                ::close(fd);
            }
            wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; });
        }
    }

    QByteArray path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic_bool fired_{false};
    std::thread thread_;
};

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// A socket file at `path`; the descriptor stays open until `fd` is closed.
bool makeSocket(const QString &path, int &fd)
{
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || name.size() >= qsizetype(sizeof addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    return ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestSpecialInputs : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    FakePlatform *fake = nullptr;
    QString out;
    QString pdf;   // a real document, to add before it is replaced

    // A fresh folder of inputs for one test function.
    QString inputs()
    {
        static int n = 0;
        const QString dir = tmp.filePath(QStringLiteral("in%1").arg(++n));
        QDir().mkpath(dir);
        return dir;
    }
    // A FIFO ("fifo") or a link to the null device ("device") under that name.
    static bool makeSpecial(const QString &kind, const QString &path)
    {
        if (kind == QLatin1String("fifo"))
            return makeFifo(path);
        return QFile::link(QStringLiteral("/dev/null"), path);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        fake = new FakePlatform;
        testenv::useFakeMachine(tmp, fake);
        setPlatform(fake);
        initLog(tmp.filePath("log"));
        setApp(std::make_unique<Product>(ProductList::Ultra));
        out = tmp.filePath("home");
        createProfile(APP());
        PROFILE().setValue("outputPath", out);
        registerImageResources();
        Theme::setTheme("light");
        pdf = tmp.filePath("doc.pdf");
        QVERIFY(pdftest::makePdf(pdf, 2, "R"));
    }
    void cleanupTestCase()
    {
        setPlatform(nullptr);
        delete fake;
    }
    void cleanup()
    {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
    }

    // What the shared check calls special, and how the shared opener fails on it.
    void openerTells_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("special");
        QTest::addColumn<int>("error");
        QTest::newRow("regular file") << "regular" << false << 0;
        QTest::newRow("link to a regular file") << "link" << false << 0;
        QTest::newRow("folder") << "folder" << false << int(EISDIR);
        QTest::newRow("missing") << "missing" << false << int(ENOENT);
        QTest::newRow("fifo") << "fifo" << true << NotRegularFile;
        QTest::newRow("link to a device") << "device" << true << NotRegularFile;
        // A socket cannot be opened at all: its type is read by name instead.
        QTest::newRow("socket") << "socket" << true << int(ENXIO);
    }
    void openerTells()
    {
        QFETCH(QString, kind);
        QFETCH(bool, special);
        QFETCH(int, error);
        const QString dir = inputs();
        const QString path = dir + "/x.mp3";
        int sock = -1;
        if (kind == "regular" || kind == "link") {
            writeFile(dir + "/real.mp3", "abc");
            QVERIFY(kind == "regular" ? QFile::rename(dir + "/real.mp3", path) : QFile::link(dir + "/real.mp3", path));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "socket") {
            QVERIFY(makeSocket(path, sock));
        } else if (kind != "missing") {
            QVERIFY(makeSpecial(kind, path));
        }
        FifoRelease release(path);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(isSpecialFile(path), special);
        int err = 0;
        const int fd = openRegularFile(path, &err);
        QVERIFY(clock.elapsed() < RefusalMs);
        QVERIFY(!release.fired());
        if (sock >= 0)
            ::close(sock);
        if (error == 0) {
            QVERIFY(fd >= 0);
            // Readable as usual: the descriptor no longer says "do not wait".
            QCOMPARE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            char buf[8];
            QCOMPARE(::read(fd, buf, sizeof buf), ssize_t(3));
            ::close(fd);
            return;
        }
        QCOMPARE(fd, -1);
        QCOMPARE(err, error);
        if (error == NotRegularFile)
            QCOMPARE(openErrorText(err, path), path + " is not a regular file");
    }

    // Processing functions of several families, called directly.
    void functionsRefuse_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"fifo", "device"}) {
            for (const char *f : {"convertAudio", "pdfPageCount", "pdfInfo", "fileChecksums", "encryptFile",
                                  "splitFile", "getBookMeta", "imageToPDF", "convImage"})
                QTest::addRow("%s, %s", f, kind) << QString::fromLatin1(f) << QString::fromLatin1(kind);
        }
    }
    void functionsRefuse()
    {
        QFETCH(QString, function);
        QFETCH(QString, kind);
        const QString dir = inputs();
        const QString ext = function == "convertAudio"   ? ".mp3"
                            : function == "getBookMeta" ? ".epub"
                            : function == "imageToPDF" || function == "convImage" ? ".png"
                            : function.startsWith("pdf") ? ".pdf"
                                                         : ".bin";
        const QString in = dir + "/x" + ext;
        QVERIFY(makeSpecial(kind, in));

        testenv::LogTail log;
        QString message;   // what the function raised, if it raised
        bool failed = false;
        FifoRelease release(in);
        QElapsedTimer clock;
        clock.start();
        try {
            if (function == "convertAudio") {
                failed = !convertAudio(in, out + "/x.wav");
            } else if (function == "pdfPageCount") {
                failed = pdfPageCount(in) == -1;
            } else if (function == "pdfInfo") {
                // Only the stem as title: the reader never ran.
                const PdfInfo info = getPDFMeta(in, QString());
                failed = info == PdfInfo{{"title", "x"}};
            } else if (function == "fileChecksums") {
                fileChecksums(in, {"md5", "sha256"});
            } else if (function == "encryptFile") {
                failed = !encryptFile(in, out + "/x.bin.enca", "secret");
            } else if (function == "splitFile") {
                failed = !splitFile(in, out + "/x.bin", 1024);
            } else if (function == "imageToPDF") {
                // A picture that became a FIFO after the task's check, beside a good one.
                const QString good = dir + "/good.png";
                QImage picture(4, 4, QImage::Format_RGB32);
                picture.fill(Qt::red);
                QVERIFY(picture.save(good));
                failed = !imageToPDF({good, in}, out + "/x.pdf");
            } else if (function == "convImage") {
                failed = !convImage(in, out + "/x.jpg");
            } else if (function == "getBookMeta") {
                const BookFields fields = getBookMeta(in, out + "/cover.jpg");
                failed = true;
                for (const auto &f : fields)
                    failed = failed && f.second.isEmpty();
            }
        } catch (const MiscError &e) {
            failed = true;
            message = e.message();
        }
        const qint64 took = clock.elapsed();
        QVERIFY2(took < RefusalMs, qPrintable(QStringLiteral("took %1 ms").arg(took)));
        QVERIFY(!release.fired());
        QVERIFY(failed);
        const QString said = message + "\n" + log.lines().join("\n");
        QVERIFY2(said.contains(in + " is not a regular file"), qPrintable(said));
        // Nothing was written.
        QCOMPARE(entries(out), QStringList());
    }

    // Both add threads: the file list's and the one-file page's.
    void addRefuses_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("link to a device") << "device";
    }
    void addRefuses()
    {
        QFETCH(QString, kind);
        const QString dir = inputs();
        const QString special = dir + "/x.bin";
        QVERIFY(makeSpecial(kind, special));
        writeFile(dir + "/real.bin", "abc");
        QVERIFY(QFile::link(dir + "/real.bin", dir + "/link.bin"));
        const QString specialPdf = dir + "/x.pdf";
        QVERIFY(makeSpecial(kind, specialPdf));

        testenv::LogTail log;
        FifoRelease release(special);
        FifoRelease releasePdf(specialPdf);
        QElapsedTimer clock;
        clock.start();
        {
            FileChecksum page;
            page.addFiles({special, dir + "/real.bin", dir + "/link.bin"});
            QTRY_VERIFY_WITH_TIMEOUT(!page.isAdding(), 30000);
            QStringList added;
            for (const Item &i : page.items)
                added << i->inPath();
            // A link to a regular file is an ordinary input.
            QCOMPARE(added, (QStringList{dir + "/real.bin", dir + "/link.bin"}));
        }
        {
            PDFMeta page;
            page.addFiles({specialPdf});
            QTRY_VERIFY_WITH_TIMEOUT(!page.isAdding(), 30000);
            QVERIFY(!page.hasItem);
            QVERIFY(!page.item || page.item->inPath().isEmpty());
            page.shutDown();
        }
        const qint64 took = clock.elapsed();
        QVERIFY2(took < RefusalMs, qPrintable(QStringLiteral("took %1 ms").arg(took)));
        QVERIFY(!release.fired() && !releasePdf.fired());
        const QStringList errors = testenv::LogTail::errors(log.lines());
        QVERIFY2(errors.contains("Add file failed: " + special + ": not a regular file"), qPrintable(errors.join("\n")));
        QVERIFY2(errors.contains("Add file failed: " + specialPdf + ": not a regular file"), qPrintable(errors.join("\n")));
    }

    // A file added as a regular file and replaced before Start: the row fails, the page's
    // one-file task fails, and neither waits.
    void taskRefusesReplacedInput_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("file list") << "FileChecksum";
        QTest::newRow("one-file page") << "PDFSplit";
    }
    void taskRefusesReplacedInput()
    {
        QFETCH(QString, page);
        const QString dir = inputs();
        const QString in = dir + (page == "FileChecksum" ? "/x.bin" : "/x.pdf");
        if (page == "FileChecksum")
            writeFile(in, "abc");
        else
            QVERIFY(QFile::copy(pdf, in));

        std::unique_ptr<BaseTool> tool;
        if (page == "FileChecksum") {
            auto p = std::make_unique<FileChecksum>();
            pages::add(*p, {in});
            tool = std::move(p);
        } else {
            auto p = std::make_unique<PDFSplit>();
            pages::addOne(*p, in);
            p->radioEachPage->click();
            p->txtEachPage->setText("1");
            tool = std::move(p);
        }
        QVERIFY(QFile::remove(in));
        QVERIFY(makeFifo(in));

        testenv::LogTail log;
        FifoRelease release(in);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(tool->pageTool->btnStart->isEnabled());
        tool->pageTool->btnStart->click();
        QTRY_VERIFY_WITH_TIMEOUT(!tool->running, 30000);
        QVERIFY(tool->waitForThreads(30000));
        const qint64 took = clock.elapsed();
        QVERIFY2(took < RefusalMs, qPrintable(QStringLiteral("took %1 ms").arg(took)));
        QVERIFY(!release.fired());
        const QStringList errors = testenv::LogTail::errors(log.lines());
        if (page == "FileChecksum") {
            QCOMPARE(pages::statuses(static_cast<FileChecksum *>(tool.get())->items), QStringList{"failure"});
            QVERIFY2(errors.contains("Task failed: " + in + ": not a regular file"), qPrintable(errors.join("\n")));
        } else {
            QCOMPARE(tool->taskStatus.load(), TaskStatus::Fail);
            QVERIFY2(errors.contains("Task failed: " + in + " is not a regular file"), qPrintable(errors.join("\n")));
        }
        QCOMPARE(entries(out), QStringList());
        tool->shutDown();
    }
};

QTEST_MAIN(TestSpecialInputs)
#include "tst_specialinputs.moc"
