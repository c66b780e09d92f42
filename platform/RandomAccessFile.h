#pragma once

#include <cstdint>
#include <filesystem>

namespace vorn::platform {

// A file opened for transfers at explicit 64-bit offsets, with no file
// position. Modes: 0 read, shared with other readers; 1 read/write of an
// existing file, shared with nobody; 2 like 1 but creates a missing file.
// Every transfer blocks until it is complete and is split into chunks of at
// most `maxChunk` bytes, since one system call moves at most a 32-bit count;
// a transfer that cannot move every byte (a read past the end) fails.
class RandomAccessFile
{
public:
    // wchar_t (UTF-16, native separators) on Windows, char (UTF-8) elsewhere.
    using PathChar = std::filesystem::path::value_type;

    static constexpr std::uint64_t kMaxChunk = 0x40000000;
    static constexpr std::uint32_t kSharingViolation = 32;

    explicit RandomAccessFile(std::uint64_t maxChunk = kMaxChunk);
    ~RandomAccessFile();

    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;

    // Closes an open file first, so a failed re-open leaves the object closed.
    bool open(const PathChar* path, int mode);
    void close();
    bool isOpen() const;

    // The system error code of the last failed `open`: the Windows code, or
    // errno on POSIX, except that a file held by another opener reports the
    // Windows sharing violation (32) on every system.
    std::uint32_t lastOpenError() const { return lastOpenError_; }

    bool read(std::uint64_t offset, void* buffer, std::uint64_t length);
    bool write(std::uint64_t offset, const void* data, std::uint64_t length);
    bool size(std::uint64_t& out);
    bool flush();
    // Both truncates and extends.
    bool resize(std::uint64_t newEndOfFile);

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

} // namespace vorn::platform
