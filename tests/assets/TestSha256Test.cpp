#include "tests/assets/kit/TestSha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hexOf(const std::array<std::uint8_t, 32>& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string digestOf(const std::string& message)
{
    return hexOf(vorn::assets::testkit::sha256Of(
        reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

} // namespace

// The tests' own digest must agree with the standard's known answers, padding
// edge lengths included, or every digest check in the suite means nothing.
TEST(TestSha256, GivesTheKnownAnswers)
{
    EXPECT_EQ(digestOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digestOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digestOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(digestOf(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(digestOf(std::string(64, 'x')),
              "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c");
}
