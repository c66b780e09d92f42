#pragma once

#include "tools/webapi/HttpAnswer.h"

#include <QByteArray>

#include <functional>

// Answers of the local server bent into the faults and shapes the tests need.
vorn::webapi::HttpAnswer noAnswer();
// The bytes, served from the asked position on.
vorn::webapi::HttpAnswer resumable(const QByteArray& bytes);
vorn::webapi::HttpAnswer stalled(vorn::webapi::HttpAnswer answer, qint64 afterBytes);
// Stands still after afterBytes until release returns true (asked every few
// milliseconds), then goes on.
vorn::webapi::HttpAnswer heldUntil(vorn::webapi::HttpAnswer answer, qint64 afterBytes,
                                   std::function<bool()> release);
vorn::webapi::HttpAnswer cutAfter(vorn::webapi::HttpAnswer answer, qint64 bytes);
vorn::webapi::HttpAnswer delayed(vorn::webapi::HttpAnswer answer, int ms);
vorn::webapi::HttpAnswer trickled(vorn::webapi::HttpAnswer answer, int bytes, int intervalMs);
vorn::webapi::HttpAnswer withoutLength(vorn::webapi::HttpAnswer answer);
vorn::webapi::HttpAnswer withFiller(vorn::webapi::HttpAnswer answer, qint64 bytes);
vorn::webapi::HttpAnswer endless(vorn::webapi::HttpAnswer answer);
