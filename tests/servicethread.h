#pragma once
// A thread with an event loop of its own, for test services that must answer while the test's
// thread waits on them (D-Bus objects reached through blocking calls).
//
// run() hands a job to that thread and waits for it. A queued call with a functor carries the
// functor's captures through Qt's event queue, whose lock lives inside Qt where the thread
// sanitizer cannot see it, so every capture would be reported as a race. Here the job crosses
// through a std::mutex both ways and only an empty call event goes through Qt's queue.

#include <QObject>
#include <QThread>

#include <functional>
#include <mutex>

class ServiceRunner : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void runPending();

    std::mutex mutex;
    std::function<void()> job;
};

class ServiceThread
{
public:
    ServiceThread();
    // Ends the loop and waits for the thread; objects still living there are the caller's.
    ~ServiceThread();
    ServiceThread(const ServiceThread &) = delete;
    ServiceThread &operator=(const ServiceThread &) = delete;

    QThread *thread() { return &thread_; }
    // Runs `job` on the service thread and returns once it has; what the job wrote is
    // visible to the caller afterwards. Objects the job makes live on the service thread.
    void run(std::function<void()> job);

private:
    QThread thread_;
    ServiceRunner *runner_;
};
