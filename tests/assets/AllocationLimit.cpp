#include "tests/assets/AllocationLimit.h"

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

namespace {

void* allocate(std::size_t size)
{
    if (size > largestAllocation)
        return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size)
{
    if (void* block = allocate(size))
        return block;
    throw std::bad_alloc();
}

} // namespace

// Every form that allocates without alignment is replaced, with every form
// that frees such a block, so that no block goes back to an allocator other
// than the one it came from (AddressSanitizer checks that).
void* operator new(std::size_t size)
{
    return allocateOrThrow(size);
}

void* operator new[](std::size_t size)
{
    return allocateOrThrow(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
