#include "platform/UserSid.h"

#include "platform/TokenUserWin.h"

#include <gtest/gtest.h>

#include <sddl.h>
#include <string>

TEST(UserSid, IsTheTextOfTheProcessUsersSid)
{
    const std::string sid = vorn::platform::currentUserSid();
    ASSERT_EQ(0u, sid.rfind("S-1-", 0)) << sid;
    PSID parsed = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA(sid.c_str(), &parsed));
    std::vector<BYTE> user = vorn::platform::tokenUserOf(GetCurrentProcess());
    ASSERT_FALSE(user.empty());
    EXPECT_TRUE(EqualSid(parsed, vorn::platform::sidOf(user)));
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
