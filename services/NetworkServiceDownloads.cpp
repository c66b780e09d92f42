#include "services/NetworkService.h"

#include "services/NetworkServiceParts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <limits>
#include <memory>

using namespace NetworkServiceParts;

namespace {

// What a download's data and completion handlers and its stop share.
struct DownloadState
{
    bool firstChunk = false; // the first 200 or 206 data has been seen
    qint64 startOffset = 0;  // file offset of the body's first byte
    qint64 base = 0;         // file offset of the resource's byte 0
    qint64 fileLimit = -1;   // no byte is written from here on
    bool tooLong = false;    // the body ran past fileLimit
    QString failure;         // a write that failed
    bool stopped = false;    // the caller stopped it: nothing is written or reported
    bool ended = false;      // the completion handler has run
};

// What a byte read's data and completion handlers share.
struct ByteReadState
{
    qint64 received = 0;
    bool tooLong = false;
    bool refused = false; // the sink did not take a piece
};

bool isDownloadStatus(int status)
{
    return status == 200 || status == 206;
}

// Content-Length plus an offset, for a server that may announce any length.
qint64 progressTotal(qint64 length, qint64 offset)
{
    if (length <= 0)
        return -1;
    return length > std::numeric_limits<qint64>::max() - offset ? std::numeric_limits<qint64>::max()
                                                                : length + offset;
}

QString downloadStatusText(int status)
{
    return status > 0 ? QString::number(status) : QStringLiteral("n/a");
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
    const qint64 position = file->pos();
    qint64 length = data.size();
    if (state.fileLimit >= 0 && length > state.fileLimit - position) {
        length = std::max<qint64>(0, state.fileLimit - position);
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

} // namespace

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
    reply->setReadBufferSize(kReadAheadBytes);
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

NetworkService::StopDownload NetworkService::downloadToFile(const QUrl& url, const QString& path,
                                                            qint64 filePosition, qint64 rangeStart,
                                                            RequestCallbacks<QString> callbacks,
                                                            int timeoutMs, qint64 fileLimit)
{
    auto state = std::make_shared<DownloadState>();
    const StopDownload stopReport = [state] { state->stopped = true; };
    if (!admits(url, kDownloadFailedText, downloadStatusText(0),
                [error = callbacks.error, state](const QString& message) {
                    if (error && !state->stopped)
                        error(message, 0);
                }))
        return stopReport;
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
        return stopReport;
    }
    file->resize(filePosition);
    file->seek(filePosition);
    state->startOffset = filePosition;
    state->base = filePosition - rangeStart;
    state->fileLimit = fileLimit;

    QNetworkReply* reply = manager.get(request);
    reply->setReadBufferSize(kReadAheadBytes);
    QFile* output = file.release();
    output->setParent(reply);
    QTimer* idle = startIdleTimer(reply, timeoutMs);
    connect(reply, &QNetworkReply::readyRead, this, [=] {
        if (!state->stopped)
            onDownloadData(reply, output, idle, *state, callbacks, timeoutMs);
    });
    connect(reply, &QNetworkReply::finished, this, [reply, output, idle, state, callbacks, path] {
        idle->stop();
        state->ended = true;
        if (state->stopped) {
            output->close();
            reply->deleteLater();
            return;
        }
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
    // Nothing touches the reply once its handler has run, nor once it is gone
    // with the client; its file lives as long as it does.
    return [state, watched = QPointer<QNetworkReply>(reply), output] {
        if (state->ended || state->stopped || !watched)
            return;
        state->stopped = true;
        output->close();
        watched->abort();
    };
}
