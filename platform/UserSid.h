#pragma once

#include <string>

namespace vorn::platform {

// Windows only: the current user's security identifier as text ("S-1-5-21-…"),
// to give a machine-wide name to one user alone. Empty when the process's
// token cannot be read.
std::string currentUserSid();

} // namespace vorn::platform
