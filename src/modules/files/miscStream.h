#pragma once
// Internal plumbing of the file utilities: raw file descriptors, OS errors in the
// "[Errno N] text: 'path'" form, bounded hand-over queues for the read/work/write
// pipelines, and the temporary output that is published by rename.

#include "modules/files/misc.h"
#include "modules/core/output.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace miscio {

[[noreturn]] void throwErrno(int err, const QString &path);
[[noreturn]] void throwInvalid(const QString &message);
// Raises once the software is quitting, so a long copy ends as a failure between chunks.
void checkStop();

// Read-only descriptor, closed on destruction.
class InFile
{
public:
    explicit InFile(const QString &path);
    ~InFile();
    InFile(const InFile &) = delete;
    InFile &operator=(const InFile &) = delete;

    int fd() const { return m_fd; }
    const QString &path() const { return m_path; }
    qint64 size() const;                            // fstat size of the open file
    // Reads until len bytes or end of file; returns the count read.
    qint64 readFull(char *buf, qint64 len);
    // The same at an offset, leaving the file position alone (safe from several threads).
    qint64 preadFull(char *buf, qint64 len, qint64 offset);

private:
    int m_fd = -1;
    QString m_path;
};

void writeFull(int fd, const char *buf, qint64 len, const QString &path);

// The program's in-process output (an unnamed file linked into place, see OutputFile), with
// this module's errors: opening or publishing raises MiscError.
class TempFile
{
public:
    explicit TempFile(const QString &finalPath);
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    int fd() const { return m_out.fd(); }
    const QString &finalPath() const { return m_out.finalPath(); }
    void write(const char *buf, qint64 len) { writeFull(m_out.fd(), buf, len, finalPath()); }
    // At an offset, leaving the file position alone (safe from several threads).
    void writeAt(const char *buf, qint64 len, qint64 offset);
    void publish();                                 // gives it its final name, never replacing
    void discard() { m_out.discard(); }             // nothing stays

private:
    OutputFile m_out;
};

// Copies len bytes from in at its current offset to out (kernel copy when the file systems
// allow it); returns the bytes copied, fewer only at end of input.
qint64 copyRange(InFile &in, int outFd, const QString &outPath, qint64 len);

// Reports through the callback when strictly more than `interval` has passed since the last one.
class Throttle
{
public:
    Throttle(const ProgressCallback &cb, std::chrono::milliseconds interval)
        : m_cb(cb), m_interval(interval), m_last(std::chrono::steady_clock::now()) {}
    void restart() { m_last = std::chrono::steady_clock::now(); }
    void tick(qint64 done, qint64 total)
    {
        if (!m_cb)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_last > m_interval) {
            m_last = now;
            m_cb(percent(done, total));
        }
    }
    static int percent(qint64 done, qint64 total)
    {
        // The quotient first, as a double, then times 100, truncated: 29/100 gives 28.
        return total > 0 ? int(double(done) / double(total) * 100.0) : 0;
    }

private:
    const ProgressCallback &m_cb;
    std::chrono::milliseconds m_interval;
    std::chrono::steady_clock::time_point m_last;
};

// Bounded FIFO of slot numbers between pipeline threads; close() wakes every waiter.
class SlotQueue
{
public:
    void push(int v)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closed)
                return;
            m_items.push_back(v);
        }
        m_cv.notify_one();
    }
    // -1 once the queue is closed and empty.
    int pop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return !m_items.empty() || m_closed; });
        if (m_items.empty())
            return -1;
        const int v = m_items.front();
        m_items.pop_front();
        return v;
    }
    // Drops what is queued: every pop returns -1 from now on.
    void abort()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.clear();
            m_closed = true;
        }
        m_cv.notify_all();
    }
    void close()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<int> m_items;
    bool m_closed = false;
};

// First error of a pipeline; later ones are dropped.
class ErrorSlot
{
public:
    void set(std::exception_ptr e)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_error)
            m_error = e;
    }
    bool failed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return bool(m_error);
    }
    void rethrow()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    std::mutex m_mutex;
    std::exception_ptr m_error;
};

} // namespace miscio
