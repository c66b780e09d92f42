#pragma once

#include "tools/webapi/HttpAnswer.h"
#include "tools/webapi/HttpRequest.h"
#include "tools/webapi/RequestLogEntry.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QTcpServer;

namespace vorn::webapi {

// An HTTP/1.1 server on 127.0.0.1 for tests and development. Answers come
// from per-path scripts first (each request takes the next scripted answer)
// and then from the handler. It answers for every host it is asked about, so
// a client that uses it as its HTTP proxy reaches "api.vorn.test" and any
// download host through it; it never connects anywhere itself.
class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;

    explicit LocalHttpServer(QObject* parent = nullptr);

    // Port 0 picks a free port.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QUrl baseUrl() const;
    QString errorString() const;

    // Answers for a path (as in the request, e.g. "/v2/full"), on any host or
    // on one host only; scripted answers for a host are taken first.
    void script(const QString& path, const QList<HttpAnswer>& answers);
    void scriptForHost(const QString& host, const QString& path, const QList<HttpAnswer>& answers);
    // An answer for every request to the path once its script has run out
    // (Qt sends a request again when a connection drops before any answer).
    void scriptStanding(const QString& path, const HttpAnswer& answer);
    void setHandler(Handler handler);

    QList<RequestLogEntry> requests() const;
    QList<RequestLogEntry> requestsTo(const QString& path) const;
    // Forgets the scripts and the log; the handler stays.
    void reset();

signals:
    void requestAnswered(const vorn::webapi::RequestLogEntry& request, int status);

private:
    HttpAnswer respond(const HttpRequest& request);
    bool takeScripted(const QString& key, HttpAnswer* answer);

    QTcpServer* server;
    Handler handler;
    QHash<QString, QList<HttpAnswer>> scripts;
    QHash<QString, HttpAnswer> standing;
    QList<RequestLogEntry> log;
};

} // namespace vorn::webapi
