#pragma once

#include <windows.h>

#include <vector>

namespace vorn::platform {

// The TOKEN_USER of the process's token; empty when it cannot be read.
std::vector<BYTE> tokenUserOf(HANDLE process);

// The user's SID inside a TOKEN_USER that tokenUserOf read.
PSID sidOf(std::vector<BYTE>& tokenUser);

} // namespace vorn::platform
