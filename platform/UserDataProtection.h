#pragma once

#include <string>

namespace vorn::platform {

// Windows only: bytes sealed by the system for the current user on this
// machine (the user-scope data protection), so that another user or another
// machine cannot open them.
bool protectForUser(const std::string& data, std::string& sealed);
// False for a sealed value that is damaged or not the current user's.
bool unprotectForUser(const std::string& sealed, std::string& data);

} // namespace vorn::platform
