#pragma once

#include "assets/CookedPackSource.h"

#include <cstdint>

namespace vorn::assets {

// Read/write random-access file: what the pack editor needs. `flush` makes
// every earlier write durable; `resize` both truncates and extends.
class CookedPackFile : public CookedPackSource
{
public:
    virtual bool write(std::uint64_t offset, const void* data, std::uint64_t length) = 0;
    virtual bool flush() = 0;
    virtual bool resize(std::uint64_t newEndOfFile) = 0;
};

} // namespace vorn::assets
