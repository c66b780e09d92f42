#include "tools/webapi/LocalHttpServer.h"

#include "tools/webapi/HttpConnection.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace vorn::webapi {

namespace {

QString scriptKey(const QString& host, const QString& path)
{
    return host.toLower() + QLatin1Char(' ') + path;
}

RequestLogEntry logEntryFor(const HttpRequest& request)
{
    RequestLogEntry entry;
    entry.method = request.method;
    entry.target = request.target;
    entry.host = request.header("Host");
    entry.range = request.header("Range");
    entry.hasAuthorization = request.hasHeader("Authorization");
    entry.contentType = request.header("Content-Type");
    entry.body = request.body;
    entry.hostName = request.host;
    entry.path = request.path;
    return entry;
}

HttpAnswer notScripted(const HttpRequest& request)
{
    return HttpAnswer::text("no answer for " + request.path + "\n", 404);
}

} // namespace

LocalHttpServer::LocalHttpServer(QObject* parent)
    : QObject(parent), server(new QTcpServer(this)), handler(notScripted)
{
    connect(server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server->nextPendingConnection())
            new HttpConnection(
                socket, [this](const HttpRequest& request) { return respond(request); }, this);
    });
}

bool LocalHttpServer::listen(quint16 port)
{
    return server->listen(QHostAddress::LocalHost, port);
}

quint16 LocalHttpServer::port() const
{
    return server->serverPort();
}

QUrl LocalHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port()));
}

QString LocalHttpServer::errorString() const
{
    return server->errorString();
}

void LocalHttpServer::script(const QString& path, const QList<HttpAnswer>& answers)
{
    scripts[scriptKey(QString(), path)] += answers;
}

void LocalHttpServer::scriptForHost(const QString& host, const QString& path,
                                    const QList<HttpAnswer>& answers)
{
    scripts[scriptKey(host, path)] += answers;
}

void LocalHttpServer::scriptStanding(const QString& path, const HttpAnswer& answer)
{
    standing.insert(path, answer);
}

void LocalHttpServer::setHandler(Handler newHandler)
{
    handler = std::move(newHandler);
}

QList<RequestLogEntry> LocalHttpServer::requests() const
{
    return log;
}

QList<RequestLogEntry> LocalHttpServer::requestsTo(const QString& path) const
{
    QList<RequestLogEntry> matching;
    for (const RequestLogEntry& entry : log) {
        if (entry.path == path.toUtf8())
            matching.append(entry);
    }
    return matching;
}

void LocalHttpServer::reset()
{
    scripts.clear();
    standing.clear();
    log.clear();
}

HttpAnswer LocalHttpServer::respond(const HttpRequest& request)
{
    const RequestLogEntry entry = logEntryFor(request);
    log.append(entry);
    const QString path = QString::fromUtf8(request.path);
    HttpAnswer answer;
    if (!takeScripted(scriptKey(request.host, path), &answer) &&
        !takeScripted(scriptKey(QString(), path), &answer))
        answer = standing.contains(path) ? standing.value(path) : handler(request);
    emit requestAnswered(entry, answer.status);
    return answer;
}

bool LocalHttpServer::takeScripted(const QString& key, HttpAnswer* answer)
{
    const auto found = scripts.find(key);
    if (found == scripts.end() || found->isEmpty())
        return false;
    *answer = found->takeFirst();
    return true;
}

} // namespace vorn::webapi
