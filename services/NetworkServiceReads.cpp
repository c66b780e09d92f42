#include "services/NetworkService.h"

#include "services/NetworkServiceParts.h"

#include <QJsonParseError>
#include <QNetworkReply>

#include <memory>

using namespace NetworkServiceParts;

namespace {

// The body of a JSON or text read as it arrives, cut off where it passes its
// bound.
struct BoundedBody
{
    QByteArray bytes;
    bool tooLong = false;
};

HeaderList bearerHeader(const QString& token)
{
    return {{"Authorization", "Bearer " + token.toUtf8()}};
}

QString jsonErrorText(QNetworkReply* reply, const QJsonParseError& error)
{
    return QStringLiteral("JSON parse error: url=%1 err=%2 at=%3")
        .arg(requestUrlText(reply), error.errorString(), QString::number(error.offset));
}

void stopForLength(QNetworkReply* reply, BoundedBody& body)
{
    body.tooLong = true;
    body.bytes.truncate(NetworkService::kMaxJsonBytes);
    reply->abort();
}

// Keeps the body of a JSON or text read as it arrives and stops the read once
// the body passes its bound, so that a server cannot fill memory with one
// answer. The reply's own buffer is bounded too, so the network thread stops
// taking bytes from the connection while they wait to be read, and an answer
// that declares a length over the bound is refused before its body comes.
std::shared_ptr<BoundedBody> boundBody(QNetworkReply* reply)
{
    reply->setReadBufferSize(kReadAheadBytes);
    auto body = std::make_shared<BoundedBody>();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, body] {
        const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (!body->tooLong && declared > NetworkService::kMaxJsonBytes)
            stopForLength(reply, *body);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body] {
        if (body->tooLong)
            return;
        body->bytes += bodyOf(reply);
        if (body->bytes.size() > NetworkService::kMaxJsonBytes)
            stopForLength(reply, *body);
    });
    return body;
}

// What the reply still holds once it has finished.
void takeRest(QNetworkReply* reply, BoundedBody& received)
{
    if (received.tooLong)
        return;
    received.bytes += bodyOf(reply);
    received.tooLong = received.bytes.size() > NetworkService::kMaxJsonBytes;
}

QString boundPassedText(const QString& format, QNetworkReply* reply, int status)
{
    return format.arg(requestUrlText(reply), QString::number(status),
                      tooLongText(NetworkService::kMaxJsonBytes));
}

void readJson(QNetworkReply* reply, bool isPost, BoundedBody& received,
              const NetworkService::JsonStatusOk& ok, const NetworkService::StatusError& error)
{
    const int status = statusOf(reply);
    takeRest(reply, received);
    const QByteArray& body = received.bytes;
    const QString& transportFormat = isPost ? kPostFailedText : kGetFailedText;
    QString message;
    if (received.tooLong || reply->error() != QNetworkReply::NoError) {
        if (!isPost)
            NetworkService::logHttpFailure(reply, status, body);
        message = received.tooLong ? boundPassedText(transportFormat, reply, status)
                                   : transportText(transportFormat, reply, status);
    } else if (!isSuccess(status)) {
        if (!isPost)
            NetworkService::logHttpFailure(reply, status, body);
        message = httpErrorText(reply, status, body);
    } else {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error == QJsonParseError::NoError) {
            reply->deleteLater();
            ok(document, status);
            return;
        }
        message = jsonErrorText(reply, parseError);
    }
    reply->deleteLater();
    error(message, status);
}

} // namespace

void NetworkService::getJson(const QUrl& url, JsonOk ok, Error error, int timeoutMs)
{
    getJsonWithStatus(
        url, {}, [ok = std::move(ok)](const QJsonDocument& document, int) { ok(document); },
        [error = std::move(error)](const QString& message, int) { error(message); }, timeoutMs);
}

void NetworkService::getJsonWithStatus(const QUrl& url, const HeaderList& headers, JsonStatusOk ok,
                                       StatusError error, int timeoutMs)
{
    if (!admits(url, kGetFailedText, QStringLiteral("0"),
                [error](const QString& message) { error(message, 0); }))
        return;
    const QNetworkRequest request =
        buildRequest(url, "application/json", {}, headers, redirectsFor(headers));
    QNetworkReply* reply = sendWithTimeout(manager.get(request), timeoutMs);
    connect(reply, &QNetworkReply::finished, this,
            [reply, body = boundBody(reply), ok = std::move(ok), error = std::move(error)] {
                readJson(reply, false, *body, ok, error);
            });
}

void NetworkService::getJsonAuth(const QUrl& url, const QString& token, JsonStatusOk ok,
                                 StatusError error, int timeoutMs)
{
    getJsonWithStatus(url, bearerHeader(token), std::move(ok), std::move(error), timeoutMs);
}

void NetworkService::getText(const QUrl& url, TextOk ok, Error error, int timeoutMs)
{
    if (!admits(url, kGetFailedText, QStringLiteral("0"), error))
        return;
    const QNetworkRequest request = buildRequest(url, "text/plain, */*", {}, {}, {});
    QNetworkReply* reply = sendWithTimeout(manager.get(request), timeoutMs);
    connect(reply, &QNetworkReply::finished, this,
            [reply, body = boundBody(reply), ok = std::move(ok), error = std::move(error)] {
                const int status = statusOf(reply);
                takeRest(reply, *body);
                QString message;
                if (body->tooLong) {
                    message = boundPassedText(kGetFailedText, reply, status);
                } else if (reply->error() != QNetworkReply::NoError) {
                    message = transportText(kGetFailedText, reply, status);
                } else if (!isSuccess(status)) {
                    message = httpErrorText(reply, status, body->bytes);
                }
                reply->deleteLater();
                if (message.isEmpty())
                    ok(QString::fromUtf8(body->bytes).trimmed());
                else
                    error(message);
            });
}

void NetworkService::postEmpty(const QUrl& url, const HeaderList& headers, StatusOk ok,
                               StatusError error, int timeoutMs)
{
    if (!admits(url, kPostFailedText, QStringLiteral("0"),
                [error](const QString& message) { error(message, 0); }))
        return;
    const QNetworkRequest request = buildRequest(url, "*/*", {}, headers, redirectsFor(headers));
    QNetworkReply* reply = sendWithTimeout(manager.post(request, QByteArray()), timeoutMs);
    connect(reply, &QNetworkReply::finished, this,
            [reply, ok = std::move(ok), error = std::move(error)] {
                const int status = statusOf(reply);
                QString message;
                if (reply->error() != QNetworkReply::NoError) {
                    message = transportText(kPostFailedText, reply, status);
                } else if (!isSuccess(status)) {
                    message = httpErrorText(reply, status, bodyOf(reply));
                }
                reply->deleteLater();
                if (message.isEmpty())
                    ok(status);
                else
                    error(message, status);
            });
}

void NetworkService::postEmptyAuth(const QUrl& url, const QString& token, StatusOk ok,
                                   StatusError error, int timeoutMs)
{
    postEmpty(url, bearerHeader(token), std::move(ok), std::move(error), timeoutMs);
}

void NetworkService::postJson(const QUrl& url, const QJsonDocument& document,
                              const HeaderList& headers, JsonStatusOk ok, StatusError error,
                              int timeoutMs)
{
    if (!admits(url, kPostFailedText, QStringLiteral("0"),
                [error](const QString& message) { error(message, 0); }))
        return;
    // The sign-in posts carry the password in the body: same origin only.
    const QNetworkRequest request = buildRequest(
        url, "application/json", "application/json; charset=utf-8", headers, Redirects::SameOrigin);
    QNetworkReply* reply =
        sendWithTimeout(manager.post(request, document.toJson(QJsonDocument::Compact)), timeoutMs);
    connect(reply, &QNetworkReply::finished, this,
            [reply, body = boundBody(reply), ok = std::move(ok), error = std::move(error)] {
                readJson(reply, true, *body, ok, error);
            });
}
