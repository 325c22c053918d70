#include "servicethread.h"

void ServiceRunner::runPending()
{
    std::function<void()> current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        current.swap(job);
    }
    if (current)
        current();
    current = nullptr;
    // Taking the lock again publishes what the job wrote to the waiting caller.
    std::lock_guard<std::mutex> lock(mutex);
}

ServiceThread::ServiceThread() : runner_(new ServiceRunner)
{
    runner_->moveToThread(&thread_);
    thread_.start();
}

ServiceThread::~ServiceThread()
{
    thread_.quit();
    thread_.wait();
    delete runner_;
}

void ServiceThread::run(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(runner_->mutex);
        runner_->job = std::move(job);
    }
    QMetaObject::invokeMethod(runner_, "runPending", Qt::BlockingQueuedConnection);
    std::lock_guard<std::mutex> lock(runner_->mutex);
}
