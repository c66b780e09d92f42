#pragma once

// What the files of NetworkService share; not for use outside them.

#include "services/NetworkService.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <QtGlobal>

class QNetworkReply;

namespace NetworkServiceParts {

// How far the network thread may read ahead of the reader: without a bound,
// a fast server fills memory with a body long before anyone looks at it.
constexpr qint64 kReadAheadBytes = 4 * 1024 * 1024;

// The messages of a failed request: the address, the status and the reason.
extern const QString kGetFailedText;
extern const QString kGetBytesFailedText;
extern const QString kPostFailedText;
extern const QString kDownloadFailedText;

enum class Redirects
{
    Default,
    SameOrigin,
    NoLessSafe
};

int statusOf(QNetworkReply* reply);
// A password inside a URL stays out of every message and log line.
QString urlText(const QUrl& url);
QString requestUrlText(QNetworkReply* reply);
// The library names the URL in some of its texts, password included.
QString errorTextOf(QNetworkReply* reply);
// An aborted reply is closed; reading it would only log a warning.
QByteArray bodyOf(QNetworkReply* reply);
bool isSuccess(int status);
// All placeholders at once: a URL holding "%2" must not be filled in itself.
QString transportText(const QString& format, QNetworkReply* reply, int status);
// The error text of a transfer that this client stopped for its length.
QString tooLongText(qint64 bound);
QString httpErrorText(QNetworkReply* reply, int status, const QByteArray& body);
// Qt's default policy follows a redirect to another host with every header,
// Authorization included: whatever carries a credential stays on its origin.
Redirects redirectsFor(const HeaderList& headers);
QNetworkRequest buildRequest(const QUrl& url, const QByteArray& accept,
                             const QByteArray& contentType, const HeaderList& headers,
                             Redirects redirects);

} // namespace NetworkServiceParts
