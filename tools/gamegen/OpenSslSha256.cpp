#include "tools/gamegen/OpenSslSha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace vorn::gamegen {

assets::Sha256Function openSslSha256()
{
    return [](const std::uint8_t* data, std::uint64_t length, std::uint8_t* out) {
        unsigned int written = 0;
        // Only an allocation failure inside libcrypto can make this fail; a
        // generator without memory has nothing sensible left to write.
        if (EVP_Digest(data, length, out, &written, EVP_sha256(), nullptr) != 1)
            std::abort();
    };
}

Digest sha256Of(const std::vector<std::uint8_t>& bytes)
{
    Digest digest{};
    openSslSha256()(bytes.data(), bytes.size(), digest.data());
    return digest;
}

std::string hexOf(const Digest& digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

} // namespace vorn::gamegen
