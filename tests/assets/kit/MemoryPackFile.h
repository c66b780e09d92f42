#pragma once

#include "assets/CookedPackFile.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vorn::assets::testkit {

using Bytes = std::vector<std::uint8_t>;

// A write or resize since the last successful flush: a crash may have kept it,
// lost it, or (a write) kept only some of its 512-byte sectors.
struct PendingChange
{
    enum class Kind
    {
        Write,
        Resize
    };
    Kind kind = Kind::Write;
    std::uint64_t offset = 0; // the new size for a resize
    Bytes data;
};

// An in-memory pack file that models a disk: a durable image plus the changes
// pending since the last flush, with failures and crashes injectable at any
// operation. Operations (read, size, write, flush, resize) are numbered from 1.
class MemoryPackFile final : public CookedPackFile
{
public:
    enum class Op
    {
        Read,
        Size,
        Write,
        Flush,
        Resize
    };

    explicit MemoryPackFile(Bytes contents = {});

    bool read(std::uint64_t offset, void* buffer, std::uint64_t length) override;
    bool size(std::uint64_t& out) override;
    bool write(std::uint64_t offset, const void* data, std::uint64_t length) override;
    bool flush() override;
    bool resize(std::uint64_t newEndOfFile) override;

    // What the program sees: the durable image with every pending change.
    const Bytes& contents() const { return current_; }
    const Bytes& durable() const { return durable_; }
    const std::vector<PendingChange>& pending() const { return pending_; }

    // Operation `n` fails once. A failing write stores the first half of its
    // bytes first, as a transfer that broke off part-way would.
    void failOperation(std::uint64_t n) { failAt_ = n; }
    // Operation `n` and every later one fail: the process has died. A write at
    // `n` joins the pending changes, since it may have reached the disk.
    void crashAtOperation(std::uint64_t n) { crashAt_ = n; }
    // Any operation for which the predicate says true fails once.
    void failWhen(std::function<bool(Op, std::uint64_t)> predicate);

    bool crashed() const { return crashed_; }
    std::uint64_t operationCount() const { return operations_; }
    std::uint64_t count(Op op) const { return counts_[int(op)]; }

private:
    bool begin(Op op, std::uint64_t offset = 0, const void* data = nullptr,
               std::uint64_t length = 0);
    void apply(const PendingChange& change);

    Bytes durable_;
    Bytes current_;
    std::vector<PendingChange> pending_;
    std::function<bool(Op, std::uint64_t)> predicate_;
    std::uint64_t failAt_ = 0;
    std::uint64_t crashAt_ = 0;
    std::uint64_t operations_ = 0;
    std::uint64_t counts_[5] = {};
    bool crashed_ = false;
};

// What a pending change became in a crash image.
enum class Fate
{
    Lost,
    Kept,
    Torn // a write of which only some 512-byte sectors reached the disk
};

// The durable image with the pending changes applied in order by their fate;
// `sectorMask` picks the kept sectors of torn writes (bit i of the mask for
// the i-th sector of the write, counting sectors at 512-byte file offsets).
Bytes crashImage(const Bytes& durable, const std::vector<PendingChange>& pending,
                 const std::vector<Fate>& fates, std::uint64_t sectorMask = 0x5555555555555555ULL);

// A bounded set of images that a crash now can leave: durable only, all kept,
// every in-order prefix, every single change lost, and `randomVariants`
// seeded mixtures of lost, kept and torn changes.
std::vector<Bytes> crashImages(const MemoryPackFile& file, std::uint32_t seed,
                               int randomVariants = 4);

} // namespace vorn::assets::testkit
