#pragma once
// Another program holding a file's lock (flock(2)), as a player or a tagger may: util-linux's
// flock running cat, which ends when its input closes. The lock stays with flock itself, so
// it goes when flock ends, not with some program it started.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

class FileHolder {
public:
    explicit FileHolder(const QString &file) : file_(file)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("flock"), {QStringLiteral("-o"), file, QStringLiteral("cat")});
    }
    ~FileHolder() { letGo(); }
    FileHolder(const FileHolder &) = delete;
    FileHolder &operator=(const FileHolder &) = delete;

    // Once the lock is held: false when it is not within a bound.
    bool holding() const
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            if (heldNow())
                return true;
            if (process_.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(20);
        }
        return false;
    }
    void letGo()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(30000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

private:
    bool heldNow() const
    {
        const int fd = ::open(QFile::encodeName(file_).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);   // a lock had here goes with it
        return held;
    }

    QString file_;
    QProcess process_;
};
