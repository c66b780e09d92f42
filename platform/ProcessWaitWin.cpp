#include "platform/ProcessWait.h"

#include <windows.h>

namespace vorn::platform {

ProcessWaitResult waitForProcessEnd(std::int64_t processId, int timeoutMs)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId));
    if (!process)
        return ProcessWaitResult::NotOpened;
    const DWORD result = WaitForSingleObject(process, static_cast<DWORD>(timeoutMs));
    CloseHandle(process);
    if (result == WAIT_OBJECT_0)
        return ProcessWaitResult::Ended;
    return result == WAIT_TIMEOUT ? ProcessWaitResult::TimedOut : ProcessWaitResult::Failed;
}

std::int64_t currentProcessId()
{
    return static_cast<std::int64_t>(GetCurrentProcessId());
}

} // namespace vorn::platform
