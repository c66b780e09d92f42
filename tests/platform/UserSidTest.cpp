#include "platform/UserSid.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> tokenUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size))
        user.clear();
    CloseHandle(token);
    return user;
}

} // namespace

TEST(UserSid, IsTheTextOfTheProcessUsersSid)
{
    const std::string sid = vorn::platform::currentUserSid();
    ASSERT_EQ(0u, sid.rfind("S-1-", 0)) << sid;
    PSID parsed = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA(sid.c_str(), &parsed));
    std::vector<BYTE> user = tokenUser();
    ASSERT_FALSE(user.empty());
    EXPECT_TRUE(EqualSid(parsed, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
    LocalFree(parsed);
}

TEST(UserSid, NamesAPipeOfTheUsersOwn)
{
    // The single-instance channel's name as the local server makes it.
    const std::string name =
        "\\\\.\\pipe\\VornLauncherSingleton-" + vorn::platform::currentUserSid();
    HANDLE pipe =
        CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, pipe);
    HANDLE client = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, client);
    CloseHandle(client);
    CloseHandle(pipe);
}
