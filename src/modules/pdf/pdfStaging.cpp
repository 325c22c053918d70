/*
 * Keeps the files of one run in a private folder inside the output folder and moves them out,
 * singly or together, when the caller asks. The constructor throws unless that folder could be
 * made; after it, programs write to path(), and the checks and moves go by what files() lists.
 * Destruction discards what was not moved, so a caller may return early or throw.
 */
#include "modules/pdf/pdfShared.h"

#include "modules/helpers/runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

// `out_` is declared before `folder_`, so it already holds the absolute path when the temporary
// folder is made from it.
PdfStaging::PdfStaging(const QString &outPath) : out_(QFileInfo(outPath).absoluteFilePath()), folder_(out_)
{
    if (!QFileInfo(out_).isDir())
        throw std::runtime_error("the output folder does not exist: " + out_.toStdString());
    if (!folder_.ok())
        throw std::runtime_error("cannot write into " + out_.toStdString() + ": " +
                                 folder_.errorString().toStdString());
}

PdfStaging::~PdfStaging()
{
    discard();
}

QStringList PdfStaging::files() const
{
    if (!folder_.ok())
        return {};
    return QDir(path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

bool PdfStaging::publishOne(const QString &name) const
{
    return publishFile(file(name), QDir(out_).filePath(name));
}

bool PdfStaging::publishAll() const
{
    const QStringList names = files();
    QStringList moved;
    for (const QString &n : names) {
        if (!publishOne(n)) {
            // Back in, so the run leaves nothing behind.
            for (const QString &m : std::as_const(moved))
                publishFile(QDir(out_).filePath(m), file(m));
            return false;
        }
        moved << n;
    }
    return true;
}

void PdfStaging::discard()
{
    if (!folder_.ok())
        return;
    const QByteArray dir = QFile::encodeName(path());
    // O_NOFOLLOW refuses a link in the folder's place, and the entries are then removed relative
    // to this descriptor, so they are those of the folder opened here.
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR *d = ::fdopendir(fd)) {
            // A second pass for names the listing may skip while entries go.
            for (int pass = 0; pass < 2; ++pass) {
                ::rewinddir(d);
                while (dirent *e = ::readdir(d))
                    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                        ::unlinkat(fd, e->d_name, 0);
            }
            ::closedir(d);   // closes fd
        } else {
            ::close(fd);
        }
    }
    ::rmdir(dir.constData());
    folder_.remove();
}

bool qpdfEndedWell(const RunResult &r)
{
    return r.started && !r.crashed && !r.timedOut && !r.cancelled && !r.decodeError &&
           (r.exitCode == 0 || r.exitCode == 3);
}
