#include "platform/LocalPeer.h"

#include <windows.h>

#include <vector>

namespace vorn::platform {

namespace {

// The TOKEN_USER of the process's token; empty when it cannot be read.
std::vector<BYTE> tokenUserOf(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size))
        user.clear();
    CloseHandle(token);
    return user;
}

PSID sidOf(std::vector<BYTE>& tokenUser)
{
    return reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
}

} // namespace

bool peerIsCurrentUser(std::intptr_t socketDescriptor)
{
    ULONG serverId = 0;
    if (!GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(socketDescriptor), &serverId))
        return false;
    HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId);
    if (!server)
        return false;
    std::vector<BYTE> serverUser = tokenUserOf(server);
    CloseHandle(server);
    std::vector<BYTE> ownUser = tokenUserOf(GetCurrentProcess());
    return !serverUser.empty() && !ownUser.empty() && EqualSid(sidOf(serverUser), sidOf(ownUser));
}

} // namespace vorn::platform
