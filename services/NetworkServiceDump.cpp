#include "services/NetworkService.h"

#include "app/EscapedControls.h"
#include "services/NetworkServiceParts.h"

#include <QDebug>
#include <QNetworkReply>

using namespace NetworkServiceParts;

namespace {

constexpr qsizetype kHeaderLogBytes = 512;
constexpr qsizetype kDumpBodyBytes = 2048;

const char* const kDumpHeaders[] = {"Location", "Content-Type",     "Server",
                                    "Via",      "WWW-Authenticate", "Proxy-Authenticate",
                                    "CF-RAY",   "CF-Cache-Status",  "CF-Mitigated"};

QString headerTextForLog(QNetworkReply* reply, const char* name)
{
    const QByteArray value = reply->rawHeader(name);
    if (value.isEmpty())
        return QStringLiteral("<empty>");
    return escapedControls(QString::fromLatin1(value.left(kHeaderLogBytes)));
}

} // namespace

void NetworkService::logHttpFailure(QNetworkReply* reply, int status, const QByteArray& body)
{
    const QUrl requestUrl = reply->request().url();
    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    const QString redirectedTo =
        target.isValid() ? urlText(requestUrl.resolved(target.toUrl())) : QStringLiteral("<none>");

    QDebug dump = qWarning().noquote();
    dump << "HTTP FAIL"
         << "\n url: " << urlText(requestUrl) << "\n httpStatus: " << status
         << "\n qtError: " << int(reply->error()) << errorTextOf(reply)
         << "\n redirectedTo: " << redirectedTo;
    for (const char* name : kDumpHeaders)
        dump << QStringLiteral("\n %1: ").arg(QLatin1String(name)) << headerTextForLog(reply, name);
    dump << "\n Body (first 2048): "
         << escapedControls(QString::fromUtf8(body.left(kDumpBodyBytes)));
}
