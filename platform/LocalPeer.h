#pragma once

#include <cstdint>

namespace vorn::platform {

// Whether the process at the other end of a connected local socket (a named
// pipe handle on Windows, a Unix socket descriptor elsewhere) runs as the
// current user. Any failure to find out counts as no.
bool peerIsCurrentUser(std::intptr_t socketDescriptor);

} // namespace vorn::platform
