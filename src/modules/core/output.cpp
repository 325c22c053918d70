#include "modules/core/output.h"

#include "modules/core/functions.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString tempPathFor(const QString &finalPath)
{
    const QString path = normPath(finalPath);
    const QString dir = pathParent(path);
    const QString name = QLatin1Char('.') + pathName(path) + QLatin1Char('.')
        + QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".tmp");
    if (dir.isEmpty())
        return name;
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

bool publishFile(const QString &tempPath, const QString &finalPath)
{
    const QByteArray from = QFile::encodeName(tempPath);
    const QByteArray to = QFile::encodeName(finalPath);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace rename: link() refuses an existing target too.
    struct stat st;
    if (::lstat(from.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

TempOutput::TempOutput(const QString &finalPath) : final_(finalPath), temp_(tempPathFor(finalPath)) {}

TempOutput::~TempOutput()
{
    if (!published_)
        discard();
}

bool TempOutput::publish()
{
    if (published_)
        return true;
    published_ = publishFile(temp_, final_);
    return published_;
}

void TempOutput::discard()
{
    if (published_)
        return;
    const QFileInfo fi(temp_);
    if (fi.isDir() && !fi.isSymLink())
        rmDir(temp_);
    else if (fi.exists() || fi.isSymLink())
        QFile::remove(temp_);
}
