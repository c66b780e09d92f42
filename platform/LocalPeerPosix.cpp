#include "platform/LocalPeer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace vorn::platform {

bool peerIsCurrentUser(std::intptr_t socketDescriptor)
{
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    // A socket without a peer reports no process and the overflow user, who
    // may be the current one.
    return size == sizeof(peer) && peer.pid > 0 && peer.uid == geteuid();
}

} // namespace vorn::platform
