#pragma once

#include <cstdint>
#include <string>

namespace vorn::platform {

// A lock that the current user's processes share by name: the kernel mutex of
// that name on Windows, a lock on a file of the user's own elsewhere. Creating
// it takes nothing; starts close together hold it in turn for the short step
// that decides which of them runs, and a process that ends holding it lets it
// go. The handle stays open until the object goes.
class NamedMutex
{
public:
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits at most timeoutMs for the lock. False when it stayed taken, or
    // when the mutex could not be created at all.
    bool lock(int timeoutMs);
    void unlock();

private:
    std::intptr_t handle;
    bool locked = false;
};

} // namespace vorn::platform
