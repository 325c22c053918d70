/*
 * Combines one process-wide atomic flag with a per-thread pointer to an owner's flag, which a
 * scope installs when built and puts back when destroyed.
 */
#include "modules/core/stop.h"

namespace {
std::atomic_bool stopFlag{false};
thread_local const std::atomic_bool *t_ownerFlag = nullptr;
}

void requestStop()
{
    stopFlag.store(true, std::memory_order_release);
}

bool stopRequested()
{
    if (stopFlag.load(std::memory_order_acquire))
        return true;
    return t_ownerFlag && t_ownerFlag->load(std::memory_order_acquire);
}

void resetStopForTests()
{
    stopFlag.store(false, std::memory_order_release);
}

StopScope::StopScope(const StopToken &token) : flag_(token.flag_), outer_(t_ownerFlag)
{
    t_ownerFlag = flag_.get();
}

StopScope::~StopScope()
{
    // Nested scopes must end innermost first, on the thread that made them.
    t_ownerFlag = outer_;
}
