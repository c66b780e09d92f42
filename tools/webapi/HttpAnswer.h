#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace vorn::webapi {

// One scripted answer, faults included. The fault fields combine: for example
// trickleBytes with closeAfterBytes sends a slow body that breaks off.
struct HttpAnswer
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString bodyFile; // streamed from this file instead of body when set

    bool honourRange = false;        // answer "Range: bytes=N-" with 206, else ignore it (200)
    bool withContentLength = true;   // without it the body ends when the connection closes
    int headerDelayMs = 0;           // wait this long before the status line
    bool closeWithoutAnswer = false; // close the connection instead of answering
    qint64 closeAfterBytes = -1;     // close the connection after this many body bytes
    qint64 stallAfterBytes = -1;     // stop sending (connection stays open) after this many
    int trickleBytes = 0;            // send the body in pieces of this size ...
    int trickleIntervalMs = 0;       // ... one piece per interval
    qint64 fillerBytes = 0;          // this many filler bytes follow the body, or kEndless
    // With stallAfterBytes: the stall ends once this returns true. It is
    // asked every few milliseconds while the answer stands still, on the
    // server's thread.
    std::function<bool()> releaseStall;

    // Filler without end: the answer has no Content-Length and never ends.
    static constexpr qint64 kEndless = -1;

    static HttpAnswer json(const QByteArray& body, int status = 200);
    static HttpAnswer json(const QJsonDocument& document, int status = 200);
    static HttpAnswer text(const QByteArray& body, int status = 200);
    static HttpAnswer bytes(const QByteArray& body);
    static HttpAnswer file(const QString& path);
    static HttpAnswer redirect(int status, const QByteArray& location);
    static HttpAnswer empty(int status);

    HttpAnswer& withHeader(const QByteArray& name, const QByteArray& value);
};

QByteArray reasonPhrase(int status);

} // namespace vorn::webapi
