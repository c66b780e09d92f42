#include "platform/UserSid.h"

#include "platform/TokenUserWin.h"

#include <sddl.h>

namespace vorn::platform {

std::string currentUserSid()
{
    std::vector<BYTE> user = tokenUserOf(GetCurrentProcess());
    char* text = nullptr;
    if (user.empty() || !ConvertSidToStringSidA(sidOf(user), &text))
        return {};
    std::string sid = text;
    LocalFree(text);
    return sid;
}

} // namespace vorn::platform
