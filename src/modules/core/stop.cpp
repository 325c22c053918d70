#include "modules/core/stop.h"

#include <atomic>

namespace {
std::atomic_bool stopFlag{false};
}

void requestStop()
{
    stopFlag.store(true, std::memory_order_release);
}

bool stopRequested()
{
    return stopFlag.load(std::memory_order_acquire);
}

void resetStopForTests()
{
    stopFlag.store(false, std::memory_order_release);
}
