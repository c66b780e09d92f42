#include "services/NetworkService.h"

#include "services/NetworkServiceParts.h"

#include <QNetworkReply>
#include <QTimer>

// The client's parts, by what a reply becomes: bounded JSON and text reads
// (NetworkServiceReads.cpp), byte streams and downloads to a file
// (NetworkServiceDownloads.cpp) and the failure dump (NetworkServiceDump.cpp).
// This file holds what they share.

namespace NetworkServiceParts {

namespace {

constexpr qsizetype kBodyTextBytes = 512;

bool carriesCredentials(const HeaderList& headers)
{
    for (const auto& header : headers) {
        if (header.first.compare("Authorization", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

const QString kGetFailedText = QStringLiteral("GET failed: url=%1 http=%2 err=%3");
const QString kGetBytesFailedText = QStringLiteral("GET bytes failed: url=%1 http=%2 err=%3");
const QString kPostFailedText = QStringLiteral("POST failed: url=%1 http=%2 err=%3");
const QString kDownloadFailedText = QStringLiteral("Download failed: url=%1 http=%2 err=%3");

int statusOf(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString urlText(const QUrl& url)
{
    return url.toString(QUrl::RemovePassword);
}

QString requestUrlText(QNetworkReply* reply)
{
    return urlText(reply->request().url());
}

QString errorTextOf(QNetworkReply* reply)
{
    QString text = reply->errorString();
    const QUrl url = reply->request().url();
    for (QUrl::ComponentFormattingOption form : {QUrl::PrettyDecoded, QUrl::FullyEncoded}) {
        const QString password = url.password(form);
        if (!password.isEmpty())
            text.replace(QLatin1Char(':') + password + QLatin1Char('@'), QLatin1String("@"));
    }
    return text;
}

QByteArray bodyOf(QNetworkReply* reply)
{
    return reply->isOpen() ? reply->readAll() : QByteArray();
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

QString transportText(const QString& format, QNetworkReply* reply, int status)
{
    return format.arg(requestUrlText(reply), QString::number(status), errorTextOf(reply));
}

QString tooLongText(qint64 bound)
{
    return QStringLiteral("the body passes %1 bytes").arg(bound);
}

QString httpErrorText(QNetworkReply* reply, int status, const QByteArray& body)
{
    return QStringLiteral("HTTP error: url=%1 http=%2 body=%3")
        .arg(requestUrlText(reply), QString::number(status),
             QString::fromUtf8(body.left(kBodyTextBytes)));
}

Redirects redirectsFor(const HeaderList& headers)
{
    return carriesCredentials(headers) ? Redirects::SameOrigin : Redirects::Default;
}

QNetworkRequest buildRequest(const QUrl& url, const QByteArray& accept,
                             const QByteArray& contentType, const HeaderList& headers,
                             Redirects redirects)
{
    QNetworkRequest request(url);
    NetworkService::applyDefaultRequestSettings(request);
    if (!accept.isEmpty())
        request.setRawHeader("Accept", accept);
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    if (redirects == Redirects::SameOrigin) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::SameOriginRedirectPolicy);
    } else if (redirects == Redirects::NoLessSafe) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return request;
}

} // namespace NetworkServiceParts

NetworkService::NetworkService(QObject* parent) : QObject(parent) {}

void NetworkService::applyDefaultRequestSettings(QNetworkRequest& request)
{
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Launcher"));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
}

QNetworkReply* NetworkService::sendWithTimeout(QNetworkReply* reply, int timeoutMs)
{
    QTimer::singleShot(timeoutMs, reply, &QNetworkReply::abort);
    return reply;
}

bool NetworkService::admits(const QUrl& url, const QString& format, const QString& status,
                            std::function<void(const QString& message)> report)
{
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        return true;
    const QString reason = QStringLiteral("URL scheme \"%1\" is not fetched").arg(url.scheme());
    const QString message = format.arg(NetworkServiceParts::urlText(url), status, reason);
    QTimer::singleShot(0, this, [report = std::move(report), message] { report(message); });
    return false;
}
