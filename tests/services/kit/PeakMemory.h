#pragma once

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

// The test process's own peak resident memory, from Linux's /proc: reset it
// before a transfer, read it after, and the transfer's peak is known.
namespace PeakMemory {

constexpr qint64 kLimitBytes = 200 * 1024 * 1024;

inline bool reset()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// -1 when it cannot be read.
inline qint64 peakBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

} // namespace PeakMemory
