#pragma once

#include <QByteArray>
#include <QString>

namespace vorn::webapi {

// What the server remembers of a request. The Authorization value itself is
// left out on purpose: whether a credential arrived is what tests ask, and
// the log must never become a place where tokens pile up.
struct RequestLogEntry
{
    QByteArray method;
    QByteArray target;
    QByteArray host; // the Host header as sent
    QByteArray range;
    bool hasAuthorization = false;
    QByteArray contentType;
    QByteArray body;
    QString hostName; // lower case, without port, from the target or Host
    QByteArray path;
};

} // namespace vorn::webapi
