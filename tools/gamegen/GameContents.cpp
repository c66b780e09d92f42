#include "tools/gamegen/GameContents.h"

#include "tools/gamegen/SplitMix64.h"

#include <algorithm>
#include <string>

namespace vorn::gamegen {

namespace {

bool isTextFile(const std::string& path)
{
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    for (const char* extension : {".txt", ".ini", ".cfg"}) {
        const std::string ending(extension);
        if (lower.size() >= ending.size() &&
            lower.compare(lower.size() - ending.size(), ending.size(), ending) == 0)
            return true;
    }
    return false;
}

void makeReadable(std::vector<std::uint8_t>& bytes)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789 =.,";
    constexpr std::size_t kLetterCount = sizeof(kLetters) - 1;
    constexpr std::size_t kLineLength = 60;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool lineEnd = i % kLineLength == kLineLength - 1 || i + 1 == bytes.size();
        bytes[i] = lineEnd ? '\n' : std::uint8_t(kLetters[bytes[i] % kLetterCount]);
    }
}

} // namespace

std::vector<std::uint8_t> gameFileContents(std::uint64_t seed, const GameFile& file)
{
    SplitMix64 random(seed ^ (file.hash * 0xff51afd7ed558ccdULL) ^
                      (std::uint64_t(file.revision) * 0xc4ceb9fe1a85ec53ULL));
    std::vector<std::uint8_t> bytes(file.size);
    std::size_t i = 0;
    // The revision leads, so that revisions of one file never share contents.
    if (bytes.size() >= 8) {
        for (; i < 4; ++i)
            bytes[i] = std::uint8_t(file.revision >> (8 * i));
        for (; i < 8; ++i)
            bytes[i] = std::uint8_t(random.next());
    }
    while (i < bytes.size()) {
        std::uint64_t value = random.next();
        for (int b = 0; b < 8 && i < bytes.size(); ++b, ++i, value >>= 8)
            bytes[i] = std::uint8_t(value);
    }
    if (isTextFile(file.path)) {
        makeReadable(bytes);
        const std::string head = "rev " + std::to_string(file.revision) + "\n";
        if (bytes.size() >= head.size())
            std::copy(head.begin(), head.end(), bytes.begin());
    }
    return bytes;
}

} // namespace vorn::gamegen
