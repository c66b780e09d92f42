#include "tests/assets/kit/MemoryPackFile.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace vorn::assets::testkit {

namespace {

constexpr std::uint64_t kSector = 512;

void writeInto(Bytes& image, std::uint64_t offset, const std::uint8_t* data, std::uint64_t length)
{
    if (length == 0)
        return;
    if (image.size() < offset + length)
        image.resize(offset + length, 0);
    std::memcpy(image.data() + offset, data, length);
}

void applyTorn(Bytes& image, const PendingChange& change, std::uint64_t sectorMask)
{
    std::uint64_t start = 0;
    int sector = 0;
    while (start < change.data.size()) {
        const std::uint64_t position = change.offset + start;
        const std::uint64_t next = (position / kSector + 1) * kSector;
        const std::uint64_t piece =
            std::min<std::uint64_t>(next - position, change.data.size() - start);
        if (sectorMask >> (sector % 64) & 1)
            writeInto(image, position, change.data.data() + start, piece);
        start += piece;
        ++sector;
    }
}

} // namespace

MemoryPackFile::MemoryPackFile(Bytes contents) : durable_(contents), current_(std::move(contents))
{}

void MemoryPackFile::failWhen(std::function<bool(Op, std::uint64_t)> predicate)
{
    predicate_ = std::move(predicate);
}

bool MemoryPackFile::begin(Op op, std::uint64_t offset, const void* data, std::uint64_t length)
{
    const std::uint64_t n = ++operations_;
    ++counts_[int(op)];
    if (crashed_)
        return false;
    if (crashAt_ != 0 && n >= crashAt_) {
        crashed_ = true;
        if (op == Op::Write) {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            pending_.push_back({PendingChange::Kind::Write, offset, Bytes(bytes, bytes + length)});
        }
        return false;
    }
    const bool fail = n == failAt_ || (predicate_ && predicate_(op, n));
    if (fail && op == Op::Write) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        PendingChange half{PendingChange::Kind::Write, offset, Bytes(bytes, bytes + length / 2)};
        apply(half);
        pending_.push_back(std::move(half));
    }
    return !fail;
}

void MemoryPackFile::apply(const PendingChange& change)
{
    if (change.kind == PendingChange::Kind::Resize)
        current_.resize(change.offset, 0);
    else
        writeInto(current_, change.offset, change.data.data(), change.data.size());
}

bool MemoryPackFile::read(std::uint64_t offset, void* buffer, std::uint64_t length)
{
    if (!begin(Op::Read))
        return false;
    if (offset > current_.size() || length > current_.size() - offset)
        return false;
    if (length != 0)
        std::memcpy(buffer, current_.data() + offset, length);
    return true;
}

bool MemoryPackFile::size(std::uint64_t& out)
{
    if (!begin(Op::Size))
        return false;
    out = current_.size();
    return true;
}

bool MemoryPackFile::write(std::uint64_t offset, const void* data, std::uint64_t length)
{
    if (!begin(Op::Write, offset, data, length))
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    PendingChange change{PendingChange::Kind::Write, offset, Bytes(bytes, bytes + length)};
    apply(change);
    pending_.push_back(std::move(change));
    return true;
}

bool MemoryPackFile::flush()
{
    if (!begin(Op::Flush))
        return false;
    durable_ = current_;
    pending_.clear();
    return true;
}

bool MemoryPackFile::resize(std::uint64_t newEndOfFile)
{
    if (!begin(Op::Resize))
        return false;
    PendingChange change{PendingChange::Kind::Resize, newEndOfFile, {}};
    apply(change);
    pending_.push_back(std::move(change));
    return true;
}

Bytes crashImage(const Bytes& durable, const std::vector<PendingChange>& pending,
                 const std::vector<Fate>& fates, std::uint64_t sectorMask)
{
    Bytes image = durable;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const PendingChange& change = pending[i];
        const Fate fate = i < fates.size() ? fates[i] : Fate::Lost;
        if (fate == Fate::Lost)
            continue;
        if (change.kind == PendingChange::Kind::Resize)
            image.resize(change.offset, 0);
        else if (fate == Fate::Torn)
            applyTorn(image, change, sectorMask);
        else
            writeInto(image, change.offset, change.data.data(), change.data.size());
    }
    return image;
}

std::vector<Bytes> crashImages(const MemoryPackFile& file, std::uint32_t seed, int randomVariants)
{
    const auto& pending = file.pending();
    const std::size_t count = pending.size();
    std::vector<Bytes> images;
    for (std::size_t kept = 0; kept <= count; ++kept) {
        std::vector<Fate> fates(count, Fate::Lost);
        std::fill_n(fates.begin(), kept, Fate::Kept);
        images.push_back(crashImage(file.durable(), pending, fates));
    }
    for (std::size_t lost = 0; count > 1 && lost < count; ++lost) {
        std::vector<Fate> fates(count, Fate::Kept);
        fates[lost] = Fate::Lost;
        images.push_back(crashImage(file.durable(), pending, fates));
    }
    std::mt19937_64 random(seed);
    for (int variant = 0; count > 0 && variant < randomVariants; ++variant) {
        std::vector<Fate> fates(count);
        for (Fate& fate : fates)
            fate = Fate(random() % 3);
        images.push_back(crashImage(file.durable(), pending, fates, random()));
    }
    return images;
}

} // namespace vorn::assets::testkit
