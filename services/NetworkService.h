#pragma once

#include "services/RequestCallbacks.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkReply;

// Extra request headers, applied after an operation's own in list order.
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The launcher's one HTTP client. Every request ends in exactly one success
// or one error callback, later, on this object's thread; only a download
// whose file cannot be opened reports at once, and a download that its
// caller stops reports nothing. The status handed to callbacks is 0 when no
// HTTP answer arrived.
class NetworkService : public QObject
{
    Q_OBJECT

public:
    using JsonOk = std::function<void(const QJsonDocument& document)>;
    using JsonStatusOk = std::function<void(const QJsonDocument& document, int status)>;
    using TextOk = std::function<void(const QString& text)>;
    using StatusOk = std::function<void(int status)>;
    using Error = std::function<void(const QString& message)>;
    using StatusError = std::function<void(const QString& message, int status)>;
    using ByteSink = std::function<bool(const QByteArray& piece)>;
    // Ends a download that has not reported yet: the transfer is aborted and
    // its file closed before the call returns, and none of its callbacks
    // runs. Does nothing once the download has reported.
    using StopDownload = std::function<void()>;

    static constexpr qint64 kUnbounded = -1;
    // A JSON or text answer longer than this is not the web API's: the read
    // fails.
    static constexpr qint64 kMaxJsonBytes = 16 * 1024 * 1024;

    explicit NetworkService(QObject* parent = nullptr);

    void getJson(const QUrl& url, JsonOk ok, Error error, int timeoutMs);
    void getJsonWithStatus(const QUrl& url, const HeaderList& headers, JsonStatusOk ok,
                           StatusError error, int timeoutMs);
    void getJsonAuth(const QUrl& url, const QString& token, JsonStatusOk ok, StatusError error,
                     int timeoutMs);
    void getText(const QUrl& url, TextOk ok, Error error, int timeoutMs);
    // Byte reads fail as soon as the body passes maxBytes (a negative bound:
    // none).
    void getBytes(const QUrl& url, RequestCallbacks<QByteArray> callbacks, int timeoutMs,
                  qint64 maxBytes = kUnbounded);
    void getBytesWithHeaders(const QUrl& url, const HeaderList& headers,
                             RequestCallbacks<QByteArray> callbacks, int timeoutMs,
                             qint64 maxBytes = kUnbounded);
    // A byte read that hands the body to `sink` piece by piece instead of
    // keeping it, so that memory stays flat whatever its length; ok gets the
    // length. A sink that returns false stops the read, which then fails.
    void streamBytes(const QUrl& url, ByteSink sink, RequestCallbacks<qint64> callbacks,
                     int timeoutMs, qint64 maxBytes);
    void postEmpty(const QUrl& url, const HeaderList& headers, StatusOk ok, StatusError error,
                   int timeoutMs);
    void postEmptyAuth(const QUrl& url, const QString& token, StatusOk ok, StatusError error,
                       int timeoutMs);
    void postJson(const QUrl& url, const QJsonDocument& document, const HeaderList& headers,
                  JsonStatusOk ok, StatusError error, int timeoutMs);
    // Writes the resource's first requested byte at filePosition, after cutting
    // the file to that length; asks for bytes from rangeStart when it is above 0.
    // Nothing is written beyond fileLimit (a negative limit: none): a longer
    // body stops the download there and is reported by `tooLong`.
    StopDownload downloadToFile(const QUrl& url, const QString& path, qint64 filePosition,
                                qint64 rangeStart, RequestCallbacks<QString> callbacks,
                                int timeoutMs, qint64 fileLimit = kUnbounded);

    static void applyDefaultRequestSettings(QNetworkRequest& request);
    // The "HTTP FAIL" dump of a failed JSON read. It holds response headers
    // only: request headers (and with them the bearer token) never reach it.
    static void logHttpFailure(QNetworkReply* reply, int status, const QByteArray& body);

private:
    QNetworkReply* sendWithTimeout(QNetworkReply* reply, int timeoutMs);
    void readBytes(const QUrl& url, const HeaderList& headers, ByteSink sink,
                   RequestCallbacks<qint64> callbacks, int timeoutMs, qint64 maxBytes);
    // Qt reads file: and qrc: URLs from disk; a server-given address may only
    // name the web. Any other gets false, and `report` gets, on a later pass,
    // `format` filled with the address, `status` and the reason.
    bool admits(const QUrl& url, const QString& format, const QString& status,
                std::function<void(const QString& message)> report);

    QNetworkAccessManager manager;
};
