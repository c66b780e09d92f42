#pragma once

#include <cstdint>

namespace vorn::assets {

// Read side of a random-access file. Every transfer names its own offset;
// there is no file position. A read succeeds only when every requested byte
// was delivered.
class CookedPackSource
{
public:
    virtual ~CookedPackSource() = default;

    virtual bool read(std::uint64_t offset, void* buffer, std::uint64_t length) = 0;
    virtual bool size(std::uint64_t& out) = 0;
};

} // namespace vorn::assets
