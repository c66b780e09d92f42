#include "platform/UserDataProtection.h"

#include <gtest/gtest.h>

#include <string>

using vorn::platform::protectForUser;
using vorn::platform::unprotectForUser;

namespace {

const std::string kKey("0123456789abcdef0123456789abcdef\0\x01\xff", 35);

} // namespace

TEST(UserDataProtection, RoundTrip)
{
    std::string sealed;
    ASSERT_TRUE(protectForUser(kKey, sealed));
    EXPECT_EQ(sealed.find("0123456789abcdef"), std::string::npos);
    std::string opened;
    ASSERT_TRUE(unprotectForUser(sealed, opened));
    EXPECT_EQ(opened, kKey);
}

TEST(UserDataProtection, DamagedBlobIsRefused)
{
    std::string sealed;
    ASSERT_TRUE(protectForUser(kKey, sealed));
    // The sealed bytes and their signature sit at the blob's end.
    ASSERT_GT(sealed.size(), size_t(80));
    for (const size_t position : {sealed.size() - 80, sealed.size() - 40, sealed.size() - 1}) {
        std::string damaged = sealed;
        damaged[position] = char(damaged[position] ^ 0x5a);
        std::string opened = "untouched";
        EXPECT_FALSE(unprotectForUser(damaged, opened)) << "byte " << position;
        EXPECT_EQ(opened, "untouched");
    }
    std::string opened;
    EXPECT_FALSE(unprotectForUser(sealed.substr(0, sealed.size() - 8), opened));
    EXPECT_FALSE(unprotectForUser(std::string(), opened));
}
