#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// The optional callbacks of a byte read or a file download; an empty member
// is skipped. Result is the body (byte reads) or the destination path
// (downloads).
template<typename Result>
struct RequestCallbacks
{
    std::function<void(qint64 received, qint64 total)> progress;
    std::function<void(const Result& result, int httpStatus)> ok;
    std::function<void(const QString& message, int httpStatus)> error;
};
