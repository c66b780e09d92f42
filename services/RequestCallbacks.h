#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// The optional callbacks of a byte read or a file download; an empty member
// is skipped. Result is the body (byte reads), the body's length (streamed
// byte reads) or the destination path (downloads).
template<typename Result>
struct RequestCallbacks
{
    std::function<void(qint64 received, qint64 total)> progress;
    std::function<void(const Result& result, int httpStatus)> ok;
    std::function<void(const QString& message, int httpStatus)> error;
    // The body ran past the bound given to the request and the transfer was
    // stopped there (a download keeps what fit). Called instead of ok and
    // error; when empty, error reports it.
    std::function<void(int httpStatus)> tooLong;
};
