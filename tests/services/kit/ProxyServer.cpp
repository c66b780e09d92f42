#include "tests/services/kit/ProxyServer.h"

#include <QNetworkProxy>

using vorn::webapi::HttpAnswer;
using vorn::webapi::HttpRequest;

ProxyServer::~ProxyServer()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

bool ProxyServer::start()
{
    if (!listen())
        return false;
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port()));
    return true;
}

void ProxyServer::answerUnscriptedWith404()
{
    setHandler([](const HttpRequest& request) {
        return HttpAnswer::text("no answer for " + request.path + "\n", 404);
    });
}
