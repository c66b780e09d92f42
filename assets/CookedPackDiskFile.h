#pragma once

#include "assets/CookedPackFile.h"
#include "platform/RandomAccessFile.h"

#include <cstdint>

namespace vorn::assets {

// The pack or patch file on disk. Modes: 0 read, shared with other readers
// (every reader); 1 read/write of an existing file, shared with nobody (every
// writer); 2 like 1 but creates a missing file. Transfers block until complete.
class CookedPackDiskFile final : public CookedPackFile
{
public:
    using PathChar = platform::RandomAccessFile::PathChar;

    static constexpr std::uint64_t kMaxChunk = platform::RandomAccessFile::kMaxChunk;
    static constexpr std::uint32_t kSharingViolation =
        platform::RandomAccessFile::kSharingViolation;

    // `maxChunk` bounds the bytes of one system call; tests make it small.
    explicit CookedPackDiskFile(std::uint64_t maxChunk = kMaxChunk) : file_(maxChunk) {}

    bool open(const PathChar* path, int mode) { return file_.open(path, mode); }
    void close() { file_.close(); }
    bool isOpen() const { return file_.isOpen(); }
    // The system error code of the last failed `open`; a file that another
    // opener holds reports the sharing violation (32) on every system.
    std::uint32_t lastOpenError() const { return file_.lastOpenError(); }

    bool read(std::uint64_t offset, void* buffer, std::uint64_t length) override
    {
        return file_.read(offset, buffer, length);
    }
    bool size(std::uint64_t& out) override { return file_.size(out); }
    bool write(std::uint64_t offset, const void* data, std::uint64_t length) override
    {
        return file_.write(offset, data, length);
    }
    bool flush() override { return file_.flush(); }
    bool resize(std::uint64_t newEndOfFile) override { return file_.resize(newEndOfFile); }

private:
    platform::RandomAccessFile file_;
};

} // namespace vorn::assets
