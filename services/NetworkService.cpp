#include "services/NetworkService.h"

#include "app/EscapedControls.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QTimer>

#include <limits>
#include <memory>

namespace {

constexpr qsizetype kBodyTextBytes = 512;
constexpr qsizetype kHeaderLogBytes = 512;
constexpr qsizetype kDumpBodyBytes = 2048;
// How far the network thread may read ahead of the disk writes: without a
// bound, a fast server fills memory with the body of a large download.
constexpr qint64 kDownloadReadAheadBytes = 4 * 1024 * 1024;

// The messages of a failed request: the address, the status and the reason.
const QString kGetFailedText = QStringLiteral("GET failed: url=%1 http=%2 err=%3");
const QString kGetBytesFailedText = QStringLiteral("GET bytes failed: url=%1 http=%2 err=%3");
const QString kPostFailedText = QStringLiteral("POST failed: url=%1 http=%2 err=%3");
const QString kDownloadFailedText = QStringLiteral("Download failed: url=%1 http=%2 err=%3");

const char* const kDumpHeaders[] = {"Location", "Content-Type",     "Server",
                                    "Via",      "WWW-Authenticate", "Proxy-Authenticate",
                                    "CF-RAY",   "CF-Cache-Status",  "CF-Mitigated"};

enum class Redirects
{
    Default,
    SameOrigin,
    NoLessSafe
};

// What a download's data and completion handlers share.
struct DownloadState
{
    bool firstChunk = false; // the first 200 or 206 data has been seen
    qint64 startOffset = 0;  // file offset of the body's first byte
    qint64 base = 0;         // file offset of the resource's byte 0
    qint64 fileLimit = -1;   // no byte is written from here on
    bool tooLong = false;    // the body ran past fileLimit
    QString failure;         // a write that failed
};

// What a byte read's data and completion handlers share.
struct ByteReadState
{
    qint64 received = 0;
    bool tooLong = false;
    bool refused = false; // the sink did not take a piece
};

// The body of a JSON or text read as it arrives, cut off where it passes its
// bound.
struct BoundedBody
{
    QByteArray bytes;
    bool tooLong = false;
};

int statusOf(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// A password inside a URL stays out of every message and log line.
QString urlText(const QUrl& url)
{
    return url.toString(QUrl::RemovePassword);
}

QString requestUrlText(QNetworkReply* reply)
{
    return urlText(reply->request().url());
}

// The library names the URL in some of its texts, password included.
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

// An aborted reply is closed; reading it would only log a warning.
QByteArray bodyOf(QNetworkReply* reply)
{
    return reply->isOpen() ? reply->readAll() : QByteArray();
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

bool isDownloadStatus(int status)
{
    return status == 200 || status == 206;
}

// All placeholders at once: a URL holding "%2" must not be filled in itself.
QString transportText(const QString& format, QNetworkReply* reply, int status)
{
    return format.arg(requestUrlText(reply), QString::number(status), errorTextOf(reply));
}

// The error text of a transfer that this client stopped for its length.
QString tooLongText(qint64 bound)
{
    return QStringLiteral("the body passes %1 bytes").arg(bound);
}

// Content-Length plus an offset, for a server that may announce any length.
qint64 progressTotal(qint64 length, qint64 offset)
{
    if (length <= 0)
        return -1;
    return length > std::numeric_limits<qint64>::max() - offset ? std::numeric_limits<qint64>::max()
                                                                : length + offset;
}

QString httpErrorText(QNetworkReply* reply, int status, const QByteArray& body)
{
    return QStringLiteral("HTTP error: url=%1 http=%2 body=%3")
        .arg(requestUrlText(reply), QString::number(status),
             QString::fromUtf8(body.left(kBodyTextBytes)));
}

QString jsonErrorText(QNetworkReply* reply, const QJsonParseError& error)
{
    return QStringLiteral("JSON parse error: url=%1 err=%2 at=%3")
        .arg(requestUrlText(reply), error.errorString(), QString::number(error.offset));
}

QString downloadStatusText(int status)
{
    return status > 0 ? QString::number(status) : QStringLiteral("n/a");
}

QString headerTextForLog(QNetworkReply* reply, const char* name)
{
    const QByteArray value = reply->rawHeader(name);
    if (value.isEmpty())
        return QStringLiteral("<empty>");
    return escapedControls(QString::fromLatin1(value.left(kHeaderLogBytes)));
}

bool carriesCredentials(const HeaderList& headers)
{
    for (const auto& header : headers) {
        if (header.first.compare("Authorization", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Qt's default policy follows a redirect to another host with every header,
// Authorization included: whatever carries a credential stays on its origin.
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

HeaderList bearerHeader(const QString& token)
{
    return {{"Authorization", "Bearer " + token.toUtf8()}};
}

QTimer* startIdleTimer(QNetworkReply* reply, int timeoutMs)
{
    auto* idle = new QTimer(reply);
    idle->setSingleShot(true);
    QObject::connect(idle, &QTimer::timeout, reply, &QNetworkReply::abort);
    idle->start(timeoutMs);
    return idle;
}

QString cannotWriteText(const QFile* file)
{
    return QStringLiteral("Cannot write %1").arg(file->fileName());
}

// A server that ignores the range sends the whole resource: it then belongs
// at the resource's byte 0 in the file, not at the requested position.
void beginBody(QFile* file, DownloadState& state, int status)
{
    if (state.firstChunk)
        return;
    state.firstChunk = true;
    if (status == 200 && state.base < state.startOffset) {
        file->resize(state.base);
        file->seek(state.base);
        state.startOffset = state.base;
    }
}

// Writes what of the data fits below the file limit; false when a write
// failed or the body ran past the limit (the state says which).
bool writeBody(QFile* file, DownloadState& state, const QByteArray& data)
{
    qint64 length = data.size();
    if (state.fileLimit >= 0 && length > state.fileLimit - file->pos()) {
        length = std::max<qint64>(0, state.fileLimit - file->pos());
        state.tooLong = true;
    }
    if (file->write(data.constData(), length) < length) {
        state.failure = cannotWriteText(file);
        return false;
    }
    return !state.tooLong;
}

void onDownloadData(QNetworkReply* reply, QFile* file, QTimer* idle, DownloadState& state,
                    const RequestCallbacks<QString>& callbacks, int timeoutMs)
{
    idle->start(timeoutMs);
    const int status = statusOf(reply);
    if (!isDownloadStatus(status)) {
        // An error page is not the resource: dropped, so that it cannot hold
        // the reply's bounded buffer full until the idle timer fires.
        bodyOf(reply);
        return;
    }
    beginBody(file, state, status);
    if (!state.failure.isEmpty() || state.tooLong)
        return;
    const QByteArray data = bodyOf(reply);
    if (data.isEmpty())
        return;
    if (!writeBody(file, state, data)) {
        reply->abort();
        return;
    }
    if (callbacks.progress) {
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        callbacks.progress(file->pos(), progressTotal(length, state.startOffset));
    }
}

QString finishDownload(QNetworkReply* reply, QFile* file, DownloadState& state, int status)
{
    if (isDownloadStatus(status) && state.failure.isEmpty() && !state.tooLong) {
        const QByteArray rest = bodyOf(reply);
        if (!rest.isEmpty()) {
            beginBody(file, state, status);
            writeBody(file, state, rest);
        }
    }
    if (!file->flush() && state.failure.isEmpty())
        state.failure = cannotWriteText(file);
    file->close();

    if (!state.failure.isEmpty())
        return state.failure;
    if (state.tooLong) {
        return kDownloadFailedText.arg(requestUrlText(reply), downloadStatusText(status),
                                       tooLongText(state.fileLimit));
    }
    if (reply->error() != QNetworkReply::NoError) {
        return kDownloadFailedText.arg(requestUrlText(reply), downloadStatusText(status),
                                       errorTextOf(reply));
    }
    if (!isDownloadStatus(status)) {
        return QStringLiteral("Download failed: url=%1 http=%2")
            .arg(requestUrlText(reply), downloadStatusText(status));
    }
    return {};
}

// Keeps the body of a JSON or text read as it arrives and stops the read once
// the body passes its bound, so that a server cannot fill memory with one answer.
std::shared_ptr<BoundedBody> boundBody(QNetworkReply* reply)
{
    auto body = std::make_shared<BoundedBody>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body] {
        if (body->tooLong)
            return;
        body->bytes += bodyOf(reply);
        if (body->bytes.size() > NetworkService::kMaxJsonBytes) {
            body->tooLong = true;
            body->bytes.truncate(NetworkService::kMaxJsonBytes);
            reply->abort();
        }
    });
    return body;
}

// Adds what is still readable once a bounded read has ended.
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
    const QString message = format.arg(urlText(url), status, reason);
    QTimer::singleShot(0, this, [report = std::move(report), message] { report(message); });
    return false;
}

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

void NetworkService::getBytes(const QUrl& url, RequestCallbacks<QByteArray> callbacks,
                              int timeoutMs, qint64 maxBytes)
{
    getBytesWithHeaders(url, {}, std::move(callbacks), timeoutMs, maxBytes);
}

void NetworkService::getBytesWithHeaders(const QUrl& url, const HeaderList& headers,
                                         RequestCallbacks<QByteArray> callbacks, int timeoutMs,
                                         qint64 maxBytes)
{
    auto body = std::make_shared<QByteArray>();
    RequestCallbacks<qint64> kept{callbacks.progress, {}, callbacks.error, callbacks.tooLong};
    if (callbacks.ok)
        kept.ok = [body, ok = callbacks.ok](qint64, int status) { ok(*body, status); };
    readBytes(
        url, headers,
        [body](const QByteArray& piece) {
            *body += piece;
            return true;
        },
        std::move(kept), timeoutMs, maxBytes);
}

void NetworkService::streamBytes(const QUrl& url, ByteSink sink, RequestCallbacks<qint64> callbacks,
                                 int timeoutMs, qint64 maxBytes)
{
    readBytes(url, {}, std::move(sink), std::move(callbacks), timeoutMs, maxBytes);
}

void NetworkService::readBytes(const QUrl& url, const HeaderList& headers, ByteSink sink,
                               RequestCallbacks<qint64> callbacks, int timeoutMs, qint64 maxBytes)
{
    if (!admits(url, kGetBytesFailedText, QStringLiteral("0"),
                [error = callbacks.error](const QString& message) {
                    if (error)
                        error(message, 0);
                }))
        return;
    const QNetworkRequest request = buildRequest(url, {}, {}, headers, redirectsFor(headers));
    QNetworkReply* reply = manager.get(request);
    reply->setReadBufferSize(kDownloadReadAheadBytes);
    QTimer* idle = startIdleTimer(reply, timeoutMs);
    auto state = std::make_shared<ByteReadState>();
    // Hands what has arrived to the sink; false when the read must stop. An
    // error page is not the resource: it is dropped (the error reports it).
    const auto take = [reply, state, sink, maxBytes] {
        const QByteArray piece = bodyOf(reply);
        if (piece.isEmpty() || !isSuccess(statusOf(reply)))
            return true;
        if (maxBytes >= 0 && piece.size() > maxBytes - state->received) {
            state->tooLong = true;
            return false;
        }
        state->received += piece.size();
        state->refused = !sink(piece);
        return !state->refused;
    };
    connect(reply, &QNetworkReply::downloadProgress, this,
            [idle, timeoutMs, progress = callbacks.progress](qint64 received, qint64 total) {
                idle->start(timeoutMs);
                if (progress)
                    progress(received, total);
            });
    connect(reply, &QNetworkReply::readyRead, this, [reply, idle, timeoutMs, state, take] {
        idle->start(timeoutMs);
        if (!state->tooLong && !state->refused && !take())
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, idle, state, take, callbacks, maxBytes] {
        idle->stop();
        const int status = statusOf(reply);
        const bool stopped = state->tooLong || state->refused;
        if (!stopped && reply->error() == QNetworkReply::NoError && take()) {
            if (callbacks.ok)
                callbacks.ok(state->received, status);
        } else if (state->tooLong && callbacks.tooLong) {
            callbacks.tooLong(status);
        } else if (callbacks.error) {
            QString reason = errorTextOf(reply);
            if (state->tooLong)
                reason = tooLongText(maxBytes);
            else if (state->refused)
                reason = QStringLiteral("the body could not be stored");
            callbacks.error(
                kGetBytesFailedText.arg(requestUrlText(reply), QString::number(status), reason),
                status);
        }
        // Byte reads release their reply after the callback.
        reply->deleteLater();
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

void NetworkService::downloadToFile(const QUrl& url, const QString& path, qint64 filePosition,
                                    qint64 rangeStart, RequestCallbacks<QString> callbacks,
                                    int timeoutMs, qint64 fileLimit)
{
    if (!admits(url, kDownloadFailedText, downloadStatusText(0),
                [error = callbacks.error](const QString& message) {
                    if (error)
                        error(message, 0);
                }))
        return;
    QNetworkRequest request =
        buildRequest(url, "application/octet-stream, */*", {}, {}, Redirects::NoLessSafe);
    request.setRawHeader("Accept-Encoding", "identity");
    if (rangeStart > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(rangeStart) + '-');

    QDir().mkpath(QFileInfo(path).absolutePath());
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        file.reset();
        if (callbacks.error)
            callbacks.error(QStringLiteral("Cannot open %1 for writing").arg(path), 0);
        return;
    }
    file->resize(filePosition);
    file->seek(filePosition);
    auto state = std::make_shared<DownloadState>();
    state->startOffset = filePosition;
    state->base = filePosition - rangeStart;
    state->fileLimit = fileLimit;

    QNetworkReply* reply = manager.get(request);
    reply->setReadBufferSize(kDownloadReadAheadBytes);
    QFile* output = file.release();
    output->setParent(reply);
    QTimer* idle = startIdleTimer(reply, timeoutMs);
    connect(reply, &QNetworkReply::readyRead, this,
            [=] { onDownloadData(reply, output, idle, *state, callbacks, timeoutMs); });
    connect(reply, &QNetworkReply::finished, this, [reply, output, idle, state, callbacks, path] {
        idle->stop();
        const int status = statusOf(reply);
        const QString message = finishDownload(reply, output, *state, status);
        reply->deleteLater();
        if (state->tooLong && state->failure.isEmpty() && callbacks.tooLong) {
            callbacks.tooLong(status);
        } else if (message.isEmpty()) {
            if (callbacks.ok)
                callbacks.ok(path, status);
        } else if (callbacks.error) {
            callbacks.error(message, status);
        }
    });
}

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
