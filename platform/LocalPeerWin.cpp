#include "platform/LocalPeer.h"

#include "platform/TokenUserWin.h"

namespace vorn::platform {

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
