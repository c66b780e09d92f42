#pragma once

#include "CookedPackFile.h"

#include <cstdint>
#include <filesystem>

namespace vorn::assets {

// A file on disk. Modes: 0 read, shared with other readers; 1 read/write of an
// existing file, shared with nobody; 2 like 1 but creates a missing file.
// Transfers block until complete and are split into chunks of at most
// `maxChunk` bytes, since one system call moves at most a 32-bit count.
class CookedPackDiskFile final : public CookedPackFile
{
public:
    // wchar_t (UTF-16, native separators) on Windows, char (UTF-8) elsewhere.
    using PathChar = std::filesystem::path::value_type;

    static constexpr std::uint64_t kMaxChunk = 0x40000000;
    static constexpr std::uint32_t kSharingViolation = 32;

    explicit CookedPackDiskFile(std::uint64_t maxChunk = kMaxChunk);
    ~CookedPackDiskFile() override;

    CookedPackDiskFile(const CookedPackDiskFile&) = delete;
    CookedPackDiskFile& operator=(const CookedPackDiskFile&) = delete;

    bool open(const PathChar* path, int mode);
    void close();
    bool isOpen() const;

    // The system error code of the last failed `open`: the Windows code, or
    // errno on POSIX, except that a file held by another opener reports the
    // Windows sharing violation (32) on every system.
    std::uint32_t lastOpenError() const { return lastOpenError_; }

    bool read(std::uint64_t offset, void* buffer, std::uint64_t length) override;
    bool size(std::uint64_t& out) override;
    bool write(std::uint64_t offset, const void* data, std::uint64_t length) override;
    bool flush() override;
    bool resize(std::uint64_t newEndOfFile) override;

private:
    bool transferAt(std::uint64_t offset, void* buffer, std::uint64_t length, bool writing);

#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    std::uint64_t maxChunk_;
    std::uint32_t lastOpenError_ = 0;
};

} // namespace vorn::assets
