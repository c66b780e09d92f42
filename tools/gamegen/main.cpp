// vorn-gamegen: writes a generated game (a pack, a chain of patches and
// special files) for the development web API server to offer.
#include "tools/gamegen/GameGenerator.h"
#include "tools/gamegen/GameOptions.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    using namespace vorn::gamegen;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kGameOptionsUsage, stdout);
            return 0;
        }
    }
    GameOptions options;
    std::string error;
    if (!parseGameOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "vorn-gamegen: %s\n%s", error.c_str(), kGameOptionsUsage);
        return 2;
    }
    if (!GameGenerator(options).run(error)) {
        std::fprintf(stderr, "vorn-gamegen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
