#pragma once

#include <QtGlobal>

#include <sys/resource.h>

// Files this process writes stop growing at `bytes` while the object lives
// (a full disk, as a process sees it). The signal that would end the process
// is ignored meanwhile, so that the write fails instead.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool set() const { return m_set; }

private:
    rlimit m_previous{};
    void (*m_previousSignal)(int) = nullptr;
    bool m_set = false;
};
