#pragma once
// Helpers shared by the video processing files only.

#include "modules/core/output.h"
#include "modules/media/transcoder.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

namespace videoDetail {

// Every path handed to a program is absolute, so no file name can pass for an option.
inline QString absPath(const QString &path)
{
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

// A transcoder output written under a hidden name beside its target (same extension, so the
// format is the same) and moved into place only when complete; removed otherwise.
class MediaOutput
{
public:
    explicit MediaOutput(const QString &finalPath)
        : final_(absPath(finalPath)), temp_(transcoderTempPath(final_))
    {
    }
    ~MediaOutput()
    {
        if (!published_)
            QFile::remove(temp_);
    }
    MediaOutput(const MediaOutput &) = delete;
    MediaOutput &operator=(const MediaOutput &) = delete;

    const QString &path() const { return temp_; }
    const QString &finalPath() const { return final_; }
    bool written() const { return QFileInfo(temp_).isFile(); }
    // Moves the written file into place, never over an existing entry.
    bool publish()
    {
        if (!published_ && written())
            published_ = publishFile(temp_, final_);
        return published_;
    }

private:
    QString final_;
    TempPath temp_;
    bool published_ = false;
};

// A job beside the calling thread (a second program run that needs nothing of the first),
// joined at the latest when it goes out of scope. The body's own failures end the job only.
class SideJob
{
public:
    explicit SideJob(std::function<void()> body)
        : thread_(QThread::create([b = std::move(body)] {
              try {
                  b();
              } catch (...) {
              }
          }))
    {
        thread_->start();
    }
    ~SideJob() { join(); }
    SideJob(const SideJob &) = delete;
    SideJob &operator=(const SideJob &) = delete;
    void join() { thread_->wait(); }

private:
    std::unique_ptr<QThread> thread_;
};

} // namespace videoDetail
