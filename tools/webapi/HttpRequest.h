#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

namespace vorn::webapi {

// One request as it arrived. An absolute target (a client using this server
// as its HTTP proxy) is split so that path and query look the same as for a
// request sent to the server directly.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;  // as on the request line
    QByteArray version; // "HTTP/1.1"
    QString host;       // lower case, without port: from an absolute target, else from Host
    QByteArray path;    // still percent-encoded
    QByteArray query;   // without the "?", still percent-encoded
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // First value of the header, names compared without regard to case.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    QString decodedPath() const;
    QUrlQuery urlQuery() const;
};

} // namespace vorn::webapi
