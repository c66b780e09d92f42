#include "AllocationLimit.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

std::atomic<std::size_t> largestAllocation{std::numeric_limits<std::size_t>::max()};

} // namespace

namespace vorn::assets::testkit {

AllocationLimit::AllocationLimit(std::size_t bytes)
{
    largestAllocation = bytes;
}

AllocationLimit::~AllocationLimit()
{
    largestAllocation = std::numeric_limits<std::size_t>::max();
}

} // namespace vorn::assets::testkit

// The array forms and the nothrow forms of the library go through these.
void* operator new(std::size_t size)
{
    if (size > largestAllocation)
        throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
