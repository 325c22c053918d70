#pragma once
// One process-wide instance that every thread reads and that start-up (or a test) replaces.
// A replaced instance is kept until the process ends, since another thread may still use it.

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

template <typename T>
class ProcessWide {
public:
    constexpr explicit ProcessWide(const char *name) : name_(name) {}

    T &get() const
    {
        T *p = current_.load(std::memory_order_acquire);
        if (!p)
            throw std::logic_error(std::string(name_) + " is not set");
        return *p;
    }
    bool isSet() const { return current_.load(std::memory_order_acquire) != nullptr; }
    void set(std::unique_ptr<T> value)
    {
        std::lock_guard<std::mutex> lock(ownersLock_);
        T *raw = value.get();
        if (value)
            owners_.push_back(std::move(value));
        current_.store(raw, std::memory_order_release);
    }

private:
    const char *name_;
    std::atomic<T *> current_{nullptr};
    std::mutex ownersLock_;
    std::vector<std::unique_ptr<T>> owners_;
};
