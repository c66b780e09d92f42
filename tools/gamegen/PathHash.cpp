#include "tools/gamegen/PathHash.h"

#include "assets/Fnv1a64.h"

namespace vorn::gamegen {

std::uint64_t pathHash(const std::string& path)
{
    std::string key = path;
    for (char& c : key) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return assets::fnv1a64(key.data(), key.size());
}

bool isAsciiPath(const std::string& path)
{
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            return false;
    }
    return !path.empty();
}

} // namespace vorn::gamegen
