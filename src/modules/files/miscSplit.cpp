// Splitting a file into numbered parts and joining parts back.

#include "modules/files/misc.h"
#include "modules/files/miscStream.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copy step between two progress checks: small enough for a report every 0.3 s on any disk.
constexpr qint64 COPY_STEP = 16 * 1024 * 1024;
constexpr auto INTERVAL = std::chrono::milliseconds(300);

qint64 statSize(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        miscio::throwErrno(errno, path);
    return qint64(st.st_size);
}

// Creates path with its missing parents; returns the folders it made, deepest first.
QStringList makeFolders(const QString &path)
{
    // Holds the deepest folder first: for /a/b/c with only /a present it becomes /a/b/c, /a/b.
    // Both cleanup loops rely on this order.
    QStringList missing;
    QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!p.isEmpty() && !QFileInfo::exists(p)) {
        missing.append(p);
        const QString parent = QFileInfo(p).path();
        // The root is its own parent, so the climb must stop here or it would never end.
        if (parent == p)
            break;
        p = parent;
    }
    // Walks backwards because mkdir needs the parent to be there before its child.
    for (qsizetype i = missing.size() - 1; i >= 0; --i) {
        // EEXIST is accepted, as another process may make the folder after the check above.
        if (::mkdir(QFile::encodeName(missing[i]).constData(), 0777) != 0 && errno != EEXIST) {
            // Saved first, since the rmdir calls below can overwrite errno.
            const int err = errno;
            for (qsizetype j = i + 1; j < missing.size(); ++j)
                ::rmdir(QFile::encodeName(missing[j]).constData());
            miscio::throwErrno(err, missing[i]);
        }
    }
    return missing;
}

} // namespace

// Throws on failure and never returns false. With 10 bytes and a part size of 4 the parts hold 4,
// 4 and 2 bytes; with 8 bytes the outer loop ends after two, leaving no empty third part.
bool splitFile(const QString &inFile, const QString &outPath, qint64 partSize, const ProgressCallback &func)
{
    miscio::InFile in(inFile);
    const qint64 fileSize = in.size();
    if (partSize < 1)
        throw MiscError(MiscError::Kind::Value, QStringLiteral("Invalid part size: %1").arg(partSize));
    // Nothing to split: an empty folder reported as success would look like a lost file.
    if (fileSize == 0)
        throw MiscError(MiscError::Kind::Value, QStringLiteral("Cannot split an empty file: %1").arg(inFile));
    const QStringList createdFolders = makeFolders(outPath);
    const QString fileName = QFileInfo(inFile).fileName();

    QStringList written;
    try {
        miscio::Throttle throttle(func, INTERVAL);
        qint64 processed = 0;
        qint64 partNum = 1;
        while (processed < fileSize) {
            miscio::TempFile part(QDir(outPath).filePath(partName(fileName, partNum, fileSize, partSize)));
            qint64 inPart = 0;
            bool ended = false;
            while (inPart < partSize) {
                miscio::checkStop();
                // A 40 MiB part is copied in steps of 16, 16 and 8 MiB, so it never runs over into
                // the next part.
                const qint64 want = std::min(COPY_STEP, partSize - inPart);
                const qint64 n = miscio::copyRange(in, part.fd(), part.finalPath(), want);
                inPart += n;
                processed += n;
                throttle.tick(processed, fileSize);
                if (n < want) {
                    ended = true;
                    break;
                }
            }
            part.publish();
            // Listed only after publishing: if the name was already taken, publish() throws and
            // the cleanup leaves that older file alone.
            written.append(part.finalPath());
            if (ended)
                break;
            ++partNum;
        }
        if (func)
            func(100);
    } catch (...) {
        // Nothing of a failed split stays: its parts and the folders it made go.
        for (const QString &p : written)
            ::unlink(QFile::encodeName(p).constData());
        // Deepest first, so each folder is empty before its parent's turn; rmdir leaves a folder
        // that holds anything else.
        for (const QString &d : createdFolders)
            ::rmdir(QFile::encodeName(d).constData());
        throw;
    }
    return true;
}

bool mergeFile(const QStringList &inFiles, const QString &outFile, const ProgressCallback &func)
{
    qint64 total = 0;
    // Sizing every input first makes a missing one fail before any output is opened.
    for (const QString &p : inFiles)
        total += statSize(p);

    miscio::Throttle throttle(func, INTERVAL);
    miscio::TempFile out(outFile);
    qint64 processed = 0;
    for (const QString &p : inFiles) {
        miscio::InFile in(p);
        for (;;) {
            miscio::checkStop();
            const qint64 n = miscio::copyRange(in, out.fd(), out.finalPath(), COPY_STEP);
            processed += n;
            if (n > 0)
                throttle.tick(processed, total);
            // An input of exactly 16 MiB needs a second call, which returns 0 and ends the loop.
            if (n < COPY_STEP)
                break;
        }
    }
    // The output gets its name only once all inputs are copied, so a failed merge leaves no
    // partial file under it.
    out.publish();
    if (func)
        func(100);
    return true;
}
