#include "platform/RandomAccessFile.h"

#include <algorithm>
#include <windows.h>

namespace vorn::platform {

namespace {

// FILE_FLAG_OVERLAPPED | FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL
constexpr DWORD kOpenFlags = 0x50000080;

struct OpenParameters
{
    DWORD access;
    DWORD share;
    DWORD creation;
};

bool parametersFor(int mode, OpenParameters& out)
{
    switch (mode) {
    case 0:
        out = {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING};
        return true;
    case 1:
        out = {GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING};
        return true;
    case 2:
        out = {GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS};
        return true;
    default:
        return false;
    }
}

} // namespace

RandomAccessFile::RandomAccessFile(std::uint64_t maxChunk)
    : maxChunk_(std::clamp<std::uint64_t>(maxChunk, 1, kMaxChunk))
{}

RandomAccessFile::~RandomAccessFile()
{
    close();
}

bool RandomAccessFile::open(const PathChar* path, int mode)
{
    close();
    OpenParameters parameters;
    if (!parametersFor(mode, parameters)) {
        lastOpenError_ = ERROR_INVALID_PARAMETER;
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    HANDLE handle = CreateFileW(path, parameters.access, parameters.share, nullptr,
                                parameters.creation, kOpenFlags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Kept for callers that ask later; GetLastError still holds it as well.
        lastOpenError_ = GetLastError();
        SetLastError(lastOpenError_);
        return false;
    }
    handle_ = handle;
    return true;
}

void RandomAccessFile::close()
{
    if (handle_) {
        CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
    }
}

bool RandomAccessFile::isOpen() const
{
    return handle_ != nullptr;
}

bool RandomAccessFile::read(std::uint64_t offset, void* buffer, std::uint64_t length)
{
    return transferAt(offset, buffer, length, false);
}

bool RandomAccessFile::write(std::uint64_t offset, const void* data, std::uint64_t length)
{
    return transferAt(offset, const_cast<void*>(data), length, true);
}

bool RandomAccessFile::transferAt(std::uint64_t offset, void* buffer, std::uint64_t length,
                                  bool writing)
{
    if (!handle_)
        return false;
    HANDLE file = static_cast<HANDLE>(handle_);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event)
        return false;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    bool ok = true;
    while (ok && length > 0) {
        const DWORD chunk = DWORD(std::min(length, maxChunk_));
        OVERLAPPED overlapped{};
        overlapped.Offset = DWORD(offset & 0xffffffffu);
        overlapped.OffsetHigh = DWORD(offset >> 32);
        overlapped.hEvent = event;
        const BOOL started = writing ? WriteFile(file, bytes, chunk, nullptr, &overlapped)
                                     : ReadFile(file, bytes, chunk, nullptr, &overlapped);
        DWORD done = 0;
        if (!started && GetLastError() != ERROR_IO_PENDING)
            ok = false;
        else if (!GetOverlappedResult(file, &overlapped, &done, TRUE))
            ok = false;
        // Reaching the end of the file is a failure, not a short success.
        else if (done != chunk)
            ok = false;
        offset += chunk;
        bytes += chunk;
        length -= chunk;
    }
    CloseHandle(event);
    return ok;
}

bool RandomAccessFile::size(std::uint64_t& out)
{
    LARGE_INTEGER value;
    if (!handle_ || !GetFileSizeEx(static_cast<HANDLE>(handle_), &value) || value.QuadPart < 0)
        return false;
    out = std::uint64_t(value.QuadPart);
    return true;
}

bool RandomAccessFile::flush()
{
    return handle_ && FlushFileBuffers(static_cast<HANDLE>(handle_));
}

bool RandomAccessFile::resize(std::uint64_t newEndOfFile)
{
    if (!handle_)
        return false;
    FILE_END_OF_FILE_INFO info;
    info.EndOfFile.QuadPart = LONGLONG(newEndOfFile);
    return SetFileInformationByHandle(static_cast<HANDLE>(handle_), FileEndOfFileInfo, &info,
                                      sizeof(info));
}

} // namespace vorn::platform
