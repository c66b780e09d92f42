#include "platform/UserSid.h"

#include <windows.h>

#include <sddl.h>
#include <vector>

namespace vorn::platform {

std::string currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    const bool read = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    char* text = nullptr;
    if (!read ||
        !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text))
        return {};
    std::string sid = text;
    LocalFree(text);
    return sid;
}

} // namespace vorn::platform
