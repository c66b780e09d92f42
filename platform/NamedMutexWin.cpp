#include "platform/NamedMutex.h"

#include "platform/UserSid.h"

#include <windows.h>

#include <vector>

namespace vorn::platform {

namespace {

HANDLE handleOf(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

NamedMutex::NamedMutex(const std::string& name, const std::string& /*folder*/) : handle(0)
{
    // Kernel object names are shared by the users of a session: without the
    // user's own name another user could hold it, or make it first with an
    // access list that keeps us out.
    const std::string sid = currentUserSid();
    if (sid.empty()) {
        failure = "the user's SID cannot be read";
        return;
    }
    const std::string ownName = name + "-" + sid;
    const int length = MultiByteToWideChar(CP_UTF8, 0, ownName.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        failure = "the name cannot be converted";
        return;
    }
    std::vector<wchar_t> wide(static_cast<size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, ownName.c_str(), -1, wide.data(), length);
    // Not owned at creation: it is taken only for the step that needs it.
    handle = reinterpret_cast<std::intptr_t>(CreateMutexW(nullptr, FALSE, wide.data()));
    if (!handle)
        failure = ownName + " cannot be made (error " + std::to_string(GetLastError()) + ")";
}

NamedMutex::~NamedMutex()
{
    // Closing a handle does not release a mutex its thread owns.
    unlock();
    if (handle)
        CloseHandle(handleOf(handle));
}

bool NamedMutex::lock(int timeoutMs)
{
    if (!handle)
        return false;
    // A mutex whose owner ended without releasing it is handed on as abandoned;
    // what it guarded is decided afresh by the new owner.
    const DWORD result = WaitForSingleObject(handleOf(handle), static_cast<DWORD>(timeoutMs));
    locked = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    return locked;
}

void NamedMutex::unlock()
{
    if (locked)
        ReleaseMutex(handleOf(handle));
    locked = false;
}

} // namespace vorn::platform
