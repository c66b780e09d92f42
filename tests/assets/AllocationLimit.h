#pragma once

#include <cstddef>

namespace vorn::assets::testkit {

// While an object lives, every single allocation through operator new of more
// than `bytes` throws std::bad_alloc, as it would on a machine without that
// much memory. A program that uses it links AllocationLimit.cpp, which
// replaces the global operator new and delete.
class AllocationLimit
{
public:
    explicit AllocationLimit(std::size_t bytes);
    ~AllocationLimit();
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;
};

} // namespace vorn::assets::testkit
