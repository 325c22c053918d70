#pragma once
// Requests to stop: one process-wide, set when the software quits, and one per owner of
// threads (a tool), set when that owner goes away. Long loops on worker threads poll
// stopRequested() and end early (as a failed task) instead of keeping the close waiting; the
// runner ends a running program (and everything it started) once either is set.

#include <atomic>
#include <memory>

// Sets the process-wide request; it stays set for the rest of the process.
void requestStop();
// The process-wide request, or the stop request of the calling thread's owner (StopScope).
bool stopRequested();
// Tests only: clears the process-wide request so one test program can use it more than once.
void resetStopForTests();

// The stop request of one owner. Copies share the same request.
class StopToken {
public:
    StopToken() : flag_(std::make_shared<std::atomic_bool>(false)) {}
    void request() const { flag_->store(true, std::memory_order_release); }
    bool requested() const { return flag_->load(std::memory_order_acquire); }
    void reset() const { flag_->store(false, std::memory_order_release); }

private:
    friend class StopScope;
    std::shared_ptr<std::atomic_bool> flag_;
};

// Makes `token` the calling thread's own stop request while it lives (scopes nest).
class StopScope {
public:
    explicit StopScope(const StopToken &token);
    ~StopScope();
    StopScope(const StopScope &) = delete;
    StopScope &operator=(const StopScope &) = delete;

private:
    std::shared_ptr<std::atomic_bool> flag_;
    const std::atomic_bool *outer_;
};
