#include "tests/services/kit/HttpAnswers.h"

#include <utility>

using vorn::webapi::HttpAnswer;

HttpAnswer noAnswer()
{
    HttpAnswer answer;
    answer.closeWithoutAnswer = true;
    return answer;
}

HttpAnswer resumable(const QByteArray& bytes)
{
    HttpAnswer answer = HttpAnswer::bytes(bytes);
    answer.honourRange = true;
    return answer;
}

HttpAnswer stalled(HttpAnswer answer, qint64 afterBytes)
{
    answer.stallAfterBytes = afterBytes;
    return answer;
}

HttpAnswer heldUntil(HttpAnswer answer, qint64 afterBytes, std::function<bool()> release)
{
    answer.stallAfterBytes = afterBytes;
    answer.releaseStall = std::move(release);
    return answer;
}

HttpAnswer cutAfter(HttpAnswer answer, qint64 bytes)
{
    answer.closeAfterBytes = bytes;
    return answer;
}

HttpAnswer delayed(HttpAnswer answer, int ms)
{
    answer.headerDelayMs = ms;
    return answer;
}

HttpAnswer trickled(HttpAnswer answer, int bytes, int intervalMs)
{
    answer.trickleBytes = bytes;
    answer.trickleIntervalMs = intervalMs;
    return answer;
}

HttpAnswer withoutLength(HttpAnswer answer)
{
    answer.withContentLength = false;
    return answer;
}

HttpAnswer withFiller(HttpAnswer answer, qint64 bytes)
{
    answer.fillerBytes = bytes;
    return answer;
}

HttpAnswer endless(HttpAnswer answer)
{
    return withFiller(std::move(answer), HttpAnswer::kEndless);
}
