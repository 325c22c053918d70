// An encrypted file of any content, decrypted with a fixed password: header, cost limits,
// chunked reading and the tag check.
//
// The scrypt cost a header asks for is kept small when it lies within the program's limit:
// such a header gets a cost of at most 31 x 3 x 3 instead, so one run stays short. The
// program's code path is unchanged: headers above the limit reach the limit check as they
// are, and those within it still reach the key derivation (odd, zero and tiny values too).

#include "modules/files/misc.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>

namespace {

const QString PASSWORD = QStringLiteral("fuzz password");

QByteArray cheapCost(QByteArray file)
{
    if (file.size() < 12)
        return file;
    auto *p = reinterpret_cast<uchar *>(file.data());
    quint64 n = qFromLittleEndian<quint32>(p + 6);
    quint64 r = p[10];
    quint64 par = p[11];
    const quint64 memory = 128 * n * r;
    const bool withinLimit = n && r && par && memory <= enca::MAX_SCRYPT_MEMORY
        && memory * par <= enca::MAX_SCRYPT_WORK;
    if (withinLimit && n * r * par > 279) {
        qToLittleEndian<quint32>(quint32(n & 0x1f), p + 6);
        p[10] = uchar(r & 0x3);
        p[11] = uchar(par & 0x3);
    }
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::unique_ptr<QTemporaryDir> dir = [] {
        // Memory-backed where there is such a folder: every run writes two files.
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        return std::make_unique<QTemporaryDir>(base + QStringLiteral("/quillo-fuzz-XXXXXX"));
    }();
    const QString src = dir->filePath(QStringLiteral("in.enc"));
    const QString dst = dir->filePath(QStringLiteral("out.bin"));
    {
        QFile f(src);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            abort();
        const QByteArray file = cheapCost(fuzz::bytes(data, size));
        if (f.write(file) != file.size())
            abort();
    }
    try {
        if (decryptFile(src, dst, PASSWORD) && !QFile::exists(dst))
            abort();   // success claimed without the plaintext
    } catch (const MiscError &e) {
        if (QFile::exists(dst))
            abort();   // a failed decryption left a file behind
    }
    QFile::remove(dst);
    return 0;
}
