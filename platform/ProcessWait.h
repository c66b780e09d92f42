#pragma once

#include <cstdint>

namespace vorn::platform {

enum class ProcessWaitResult
{
    Ended,     // the process ended within the limit
    NotOpened, // no such process, or no right to watch it: nothing to wait for
    TimedOut,
    Failed,
};

// Waits up to timeoutMs for the process with the given id to end.
ProcessWaitResult waitForProcessEnd(std::int64_t processId, int timeoutMs);

// The id of the calling process.
std::int64_t currentProcessId();

} // namespace vorn::platform
