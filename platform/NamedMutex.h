#pragma once

#include <cstdint>
#include <string>

namespace vorn::platform {

// A lock that the current user's processes share by name and no other user
// can take: on Windows the kernel mutex of that name followed by the user's
// SID, elsewhere a lock on a file of the user's own in the given folder, one
// that only the user can write. Creating it takes nothing; starts close
// together hold it in turn for the short step that decides which of them
// runs, and a process that ends holding it lets it go. The handle stays open
// until the object goes.
class NamedMutex
{
public:
    // The folder is not used on Windows.
    explicit NamedMutex(const std::string& name, const std::string& folder = {});
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // What stood in the way of making the mutex; empty once it is made.
    const std::string& problem() const { return failure; }

    // Waits at most timeoutMs for the lock. False when it stayed taken, or
    // when the mutex could not be made at all.
    bool lock(int timeoutMs);
    void unlock();

private:
    std::intptr_t handle;
    bool locked = false;
    std::string failure;
};

} // namespace vorn::platform
