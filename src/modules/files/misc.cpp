/*
 * Wraps raw descriptor reads, writes and copies so that callers see full transfers, a short count
 * at the end of input, or a MiscError, and holds the naming and ordering rules for file parts.
 * Reads and writes go through untilDone, which repeats partial calls, and system errors become
 * exceptions in throwErrno. Output goes into a TempFile and takes its final name only in publish,
 * which has to come last. Sequential calls move the descriptor's own position, while preadFull and
 * writeAt take offsets and leave it alone. sortForMerge combines miscSuffix with compareNatural.
 */
#include "modules/files/misc.h"
#include "modules/files/miscStream.h"
#include "modules/core/fileOps.h"
#include "modules/core/output.h"
#include "modules/core/stop.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MiscError::MiscError(Kind kind, const QString &message)
    : std::runtime_error(message.toStdString()), m_kind(kind), m_message(message)
{
}

namespace miscio {

void throwErrno(int err, const QString &path)
{
    // The GNU strerror_r returns the address of the text, which need not be buf, so the result is
    // used and buf is only scratch space.
    char buf[256];
    const char *text = strerror_r(err, buf, sizeof buf);
    const QString message = QStringLiteral("[Errno %1] %2: '%3'").arg(err).arg(QString::fromLocal8Bit(text), path);
    // Only ENOENT maps to NotFound; a refused permission, for example, is reported as Io.
    throw MiscError(err == ENOENT ? MiscError::Kind::NotFound : MiscError::Kind::Io, message);
}

void throwInvalid(const QString &message)
{
    throw MiscError(MiscError::Kind::InvalidData, message);
}

void checkStop()
{
    if (stopRequested())
        throw MiscError(MiscError::Kind::Io, QStringLiteral("Stopped: the software is closing"));
}

namespace {

// Repeats a call that may move fewer bytes than asked until `len` are done; `call(done)` moves
// the bytes from `done` on. Reads stop early at the end of the file (a call that returns 0).
template <typename Call>
qint64 untilDone(qint64 len, const QString &path, bool endOnZero, Call call)
{
    qint64 done = 0;
    while (done < len) {
        const ssize_t n = call(done);
        if (n < 0) {
            // An interrupted call moved nothing, so it is repeated from the same `done`.
            if (errno == EINTR)
                continue;
            throwErrno(errno, path);
        }
        if (n == 0 && endOnZero)
            break;
        done += n;
    }
    return done;
}

} // namespace

InFile::InFile(const QString &path) : m_path(path)
{
    int err = 0;
    m_fd = openRegularFile(path, &err);
    // Tested before the errno path, so this marker value never reaches throwErrno as if it were an
    // errno.
    if (err == NotRegularFile)
        throw MiscError(MiscError::Kind::NotFound, notRegularFileText(path));
    if (m_fd < 0)
        throwErrno(err, path);
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

InFile::~InFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

qint64 InFile::size() const
{
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        throwErrno(errno, m_path);
    return qint64(st.st_size);
}

qint64 InFile::readFull(char *buf, qint64 len)
{
    return untilDone(len, m_path, true, [&](qint64 got) { return ::read(m_fd, buf + got, size_t(len - got)); });
}

qint64 InFile::preadFull(char *buf, qint64 len, qint64 offset)
{
    return untilDone(len, m_path, true,
                     [&](qint64 got) { return ::pread(m_fd, buf + got, size_t(len - got), off_t(offset + got)); });
}

void writeFull(int fd, const char *buf, qint64 len, const QString &path)
{
    untilDone(len, path, false, [&](qint64 done) { return ::write(fd, buf + done, size_t(len - done)); });
}

void TempFile::writeAt(const char *buf, qint64 len, qint64 offset)
{
    untilDone(len, finalPath(), false,
              [&](qint64 done) { return ::pwrite(fd(), buf + done, size_t(len - done), off_t(offset + done)); });
}

TempFile::TempFile(const QString &finalPath) : m_out(finalPath)
{
    if (!m_out.ok())
        throwErrno(m_out.error(), finalPath);
}

void TempFile::publish()
{
    if (!m_out.publish())
        throwErrno(m_out.error(), finalPath());
}

// Copies from the current position of both descriptors and returns the bytes copied, which is less
// than len when the input ends early. The null offsets make copy_file_range advance those
// positions itself, so the plain loop can take over mid-way without seeking.
qint64 copyRange(InFile &in, int outFd, const QString &outPath, qint64 len)
{
    qint64 done = 0;
    bool kernelCopy = true;
    char buf[65536];
    while (done < len) {
        if (kernelCopy) {
            const ssize_t n = ::copy_file_range(in.fd(), nullptr, outFd, nullptr, size_t(len - done), 0);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n == 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM
                || errno == ETXTBSY) {
                // Once refused, the kernel copy is not tried again in this call; `done` stays as
                // it is and the next round reads into buf.
                kernelCopy = false;   // not offered between these files: plain reads and writes
                continue;
            }
            // The error may belong to either side; name the input when reading fails.
            throwErrno(errno, errno == ENOSPC || errno == EFBIG || errno == EDQUOT ? outPath : in.path());
        }
        const qint64 want = std::min<qint64>(qint64(sizeof buf), len - done);
        const qint64 n = in.readFull(buf, want);
        if (n == 0)
            break;
        writeFull(outFd, buf, n, outPath);
        done += n;
    }
    return done;
}

} // namespace miscio

void writeNewFile(const QString &path, const QByteArray &data)
{
    // If the write throws, publish is never reached and nothing appears under the final name.
    miscio::TempFile out(path);
    out.write(data.constData(), data.size());
    out.publish();
}

// ---- names ----------------------------------------------------------------------------------

QString miscSuffix(const QString &fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // No dot gives -1, so one test covers it together with a leading dot: "name", ".name" and
    // "name." have no suffix, while "a.tar.gz" gives ".gz".
    if (dot <= 0 || dot == name.size() - 1)
        return QString();
    return name.mid(dot);
}

QString miscStem(const QString &fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    return name.left(name.size() - miscSuffix(name).size());
}

QString partName(const QString &fileName, qint64 partNum, qint64 fileSize, qint64 partSize)
{
    // Rounds up: 1050 bytes in parts of 100 give 11, so numbers take two digits and part 3 ends in
    // ".part03". An empty file or a part size of 0 gives a count of 0 and a width of 1.
    const qint64 count = partSize > 0 ? (fileSize + partSize - 1) / partSize : 0;
    const int padLen = count == 0 ? 1 : int(QString::number(count).size());
    return fileName + QStringLiteral(".part") + QStringLiteral("%1").arg(partNum, padLen, 10, QLatin1Char('0'));
}

// Walks both texts together, comparing runs of ASCII digits as numbers and other characters by
// code unit. No run is converted to an integer, so its length cannot overflow anything.
int compareNatural(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit() && a[i].unicode() < 128 && b[j].unicode() < 128) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit() && a[ei].unicode() < 128)
                ++ei;
            while (ej < b.size() && b[ej].isDigit() && b[ej].unicode() < 128)
                ++ej;
            const QStringView ra = QStringView(a).mid(i, ei - i);
            const QStringView rb = QStringView(b).mid(j, ej - j);
            // By value: strip leading zeros, then the longer run is larger.
            qsizetype zi = 0, zj = 0;
            // Stopping one short of the end keeps a digit for zero itself: "000" becomes "0".
            while (zi < ra.size() - 1 && ra[zi] == QLatin1Char('0'))
                ++zi;
            while (zj < rb.size() - 1 && rb[zj] == QLatin1Char('0'))
                ++zj;
            const QStringView va = ra.mid(zi), vb = rb.mid(zj);
            if (va.size() != vb.size())
                return va.size() < vb.size() ? -1 : 1;
            // Both runs now have the same length, so text order is numeric order.
            if (const int c = va.compare(vb); c != 0)
                return c;
            // Equal values written differently ("01" and "1") keep their text order.
            if (const int c = ra.compare(rb); c != 0)
                return c;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is a prefix of the other here, and the shorter sorts first.
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

QStringList sortForMerge(const QStringList &paths)
{
    QStringList sorted = paths;
    // Only suffixes are compared, so "b.part1" and "a.part1" tie and the stable sort keeps them as
    // given.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString &x, const QString &y) {
        return compareNatural(miscSuffix(x).toLower(), miscSuffix(y).toLower()) < 0;
    });
    return sorted;
}
