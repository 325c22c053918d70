// Libraries opened at their first use (cmake/lazy-stubs.py): none of them is loaded at start,
// the first calls may come from several threads at once, and libqpdf's classes, virtual tables
// and exceptions behave as with the library linked as usual. The programs start without them
// and without the network stack (which lives in a module of its own, see tst_httpmodule).
#include <glib-object.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <sqlite3.h>
#include <xxhash.h>
#include <zip.h>

#include "modules/core/profile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

const char *const kLibraries[] = {"libqpdf.so", "libzip.so", "libcrypto.so", "libgnutls.so", "libsqlite3.so",
                                   "libxxhash.so", "libgobject-2.0.so", "libffi.so"};

// Qt Network, which lives in a module of its own, and the libraries it brings along (Kerberos
// and the resolver also come with the libraries above when those are linked as usual).
const char *const kNetworkLibraries[] = {"libQt6Network.so", "libproxy.so"};
const char *const kNetworkDependencies[] = {"libgssapi_krb5.so", "libkrb5.so", "libk5crypto.so", "libcom_err.so",
                                            "libkrb5support.so", "libkeyutils.so", "libresolv.so"};

bool mapped(const char *library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

// Whether the functions of the libraries are stand-ins inside this program (an x86-64 build
// with QUILLO_LAZY_LIBRARIES on) rather than the libraries' own.
bool standIns()
{
    Dl_info library{}, program{};
    return dladdr(reinterpret_cast<void *>(&zip_libzip_version), &library)
           && dladdr(reinterpret_cast<void *>(&mapped), &program) && library.dli_fbase == program.dli_fbase;
}

// Stream data written by this program, asked for by libqpdf through the virtual table.
class Greeting : public QPDFObjectHandle::StreamDataProvider {
public:
    void provideStreamData(QPDFObjGen const &, Pipeline *pipeline) override
    {
        ++calls;
        static const char text[] = "BT /F1 12 Tf 10 10 Td (hello) Tj ET";
        pipeline->write(reinterpret_cast<const unsigned char *>(text), sizeof text - 1);
        pipeline->finish();
    }
    int calls = 0;
};

} // namespace

class TestLazyLibs : public QObject {
    Q_OBJECT
private slots:
    void notLoadedAtStart();
    void profileCipherOpensNone();
    void programsStartWithoutThem_data();
    void programsStartWithoutThem();
    void firstCallsFromManyThreads();
    void qpdfExceptionsKeepTheirType();
    void qpdfClassesAcrossTheLibrary();
};

void TestLazyLibs::notLoadedAtStart()
{
    if (!standIns())
        QSKIP("the libraries are linked as usual in this build");
    for (const char *library : kLibraries)
        QVERIFY2(!mapped(library), library);
}

// The profile is read at every start: its cipher must not open the crypto library.
void TestLazyLibs::profileCipherOpensNone()
{
    if (!standIns())
        QSKIP("the libraries are linked as usual in this build");
    const auto [key, iv] = key_iv(1011, 1);
    const QByteArray text = QByteArrayLiteral("{\"theme\": \"auto\"}");
    const QByteArray sealed = profileCipher(text, key, iv, true);
    QVERIFY(sealed != text);
    QCOMPARE(profileCipher(sealed, key, iv, false), text);
    QVERIFY(!mapped("libcrypto.so"));
}

void TestLazyLibs::programsStartWithoutThem_data()
{
    QTest::addColumn<QString>("program");
    const QDir bin(QStringLiteral(QUILLO_BIN_DIR));
    const QStringList programs = bin.entryList({QStringLiteral("quillo*")}, QDir::Files | QDir::Executable);
    QVERIFY(!programs.isEmpty());
    for (const QString &name : programs)
        QTest::newRow(qPrintable(name)) << bin.filePath(name);
}

void TestLazyLibs::programsStartWithoutThem()
{
    QFETCH(QString, program);
    // The dynamic loader lists what it loads for the program, and stops before the program runs.
    QProcess trace;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    trace.setProcessEnvironment(env);
    trace.start(program, {});
    QVERIFY(trace.waitForFinished(30000));
    QCOMPARE(trace.exitCode(), 0);
    const QByteArray loaded = trace.readAllStandardOutput();
    QVERIFY2(loaded.contains("libQt6Core.so"), loaded.constData());
    for (const char *library : kNetworkLibraries)
        QVERIFY2(!loaded.contains(library), library);
    if (!standIns())
        return;
    for (const char *library : kLibraries)
        QVERIFY2(!loaded.contains(library), library);
    for (const char *library : kNetworkDependencies)
        QVERIFY2(!loaded.contains(library), library);
}

void TestLazyLibs::firstCallsFromManyThreads()
{
    std::latch start(8);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            if (OPENSSL_version_major() != OPENSSL_VERSION_MAJOR)
                ++wrong;
            if (QPDF::QPDFVersion() != QPDF_VERSION)
                ++wrong;
            if (std::string(zip_libzip_version()).empty())
                ++wrong;
            if (sqlite3_libversion_number() != SQLITE_VERSION_NUMBER)
                ++wrong;
            if (XXH_versionNumber() != XXH_VERSION_NUMBER)
                ++wrong;
            GObject *object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
            if (!G_IS_OBJECT(object))
                ++wrong;
            g_object_unref(object);
        });
    }
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(wrong.load(), 0);
    for (const char *library : {"libqpdf.so", "libzip.so", "libcrypto.so", "libsqlite3.so", "libxxhash.so", "libgobject-2.0.so"})
        QVERIFY2(mapped(library), library);
}

void TestLazyLibs::qpdfExceptionsKeepTheirType()
{
    static const char notPdf[] = "this is not a PDF file";
    bool caught = false;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("broken", notPdf, sizeof notPdf - 1);
    } catch (const QPDFExc &e) {
        caught = true;
        QCOMPARE(e.getFilename(), std::string("broken"));
    }
    QVERIFY(caught);

    // The same failure caught by the standard base class, still known as the library's own.
    caught = false;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("broken", notPdf, sizeof notPdf - 1);
    } catch (const std::exception &e) {
        caught = true;
        QVERIFY(dynamic_cast<const QPDFExc *>(&e));
    }
    QVERIFY(caught);
}

void TestLazyLibs::qpdfClassesAcrossTheLibrary()
{
    auto provider = std::make_shared<Greeting>();
    std::shared_ptr<Buffer> written;
    {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle page = QPDFObjectHandle::parse(
            "<< /Type /Page /MediaBox [0 0 100 100] /Resources << >> >>");
        QPDFObjectHandle content = QPDFObjectHandle::newStream(&pdf);
        content.replaceStreamData(provider, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        page.replaceKey("/Contents", content);
        QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(page), false);
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.write();
        written = writer.getBufferSharedPointer();
    }
    QVERIFY(provider->calls > 0);

    QPDF pdf;
    pdf.processMemoryFile("written", reinterpret_cast<const char *>(written->getBuffer()), written->getSize());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    QCOMPARE(pages.size(), size_t(1));
    QPDFObjectHelper *base = &pages[0];
    QVERIFY(dynamic_cast<QPDFPageObjectHelper *>(base));
    QVERIFY(typeid(*base) == typeid(QPDFPageObjectHelper));
    std::shared_ptr<Buffer> stream = pages[0].getObjectHandle().getKey("/Contents").getStreamData();
    const std::string data(reinterpret_cast<const char *>(stream->getBuffer()), stream->getSize());
    QVERIFY(data.find("(hello)") != std::string::npos);

    // A helper of the base class itself, made and destroyed through its virtual table here.
    std::unique_ptr<QPDFObjectHelper> plain = std::make_unique<QPDFObjectHelper>(pages[0].getObjectHandle());
    QVERIFY(plain->getObjectHandle().isPageObject());
    QVERIFY(typeid(*plain) == typeid(QPDFObjectHelper));
    plain.reset();
}

QTEST_GUILESS_MAIN(TestLazyLibs)
#include "tst_lazylibs.moc"
