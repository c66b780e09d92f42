#include "TestSha256.h"

#include <cstdlib>
#include <openssl/evp.h>

namespace vorn::assets::testkit {

std::array<std::uint8_t, 32> sha256Of(const std::uint8_t* data, std::uint64_t length)
{
    std::array<std::uint8_t, 32> digest{};
    unsigned int written = 0;
    if (EVP_Digest(data, length, digest.data(), &written, EVP_sha256(), nullptr) != 1 ||
        written != digest.size())
        std::abort();
    return digest;
}

std::array<std::uint8_t, 32> sha256Of(const std::vector<std::uint8_t>& bytes)
{
    return sha256Of(bytes.data(), bytes.size());
}

Sha256Function testSha256()
{
    return [](const std::uint8_t* data, std::uint64_t length, std::uint8_t* out) {
        const auto digest = sha256Of(data, length);
        std::copy(digest.begin(), digest.end(), out);
    };
}

} // namespace vorn::assets::testkit
