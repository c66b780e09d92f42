/*
 * Starts answering as soon as a connection's first bytes arrive, then tops up its send queue with
 * spaces at each bytesWritten signal until the socket leaves the connected state.
 */
#include "tools/webapi/EndlessJsonServer.h"

#include <QTcpSocket>

#include <memory>

namespace vorn::webapi {

EndlessJsonServer::EndlessJsonServer(qint64 declaredLength, QObject* parent)
    : QTcpServer(parent), declared(declaredLength)
{
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = nextPendingConnection())
            serve(socket);
    });
}

void EndlessJsonServer::serve(QTcpSocket* socket)
{
    auto answered = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, answered] {
        // Later input is still drained, so that it does not pile up in the socket's buffer.
        socket->readAll();
        if (*answered)
            return;
        *answered = true;
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        if (declared > 0)
            head += "Content-Length: " + QByteArray::number(declared) + "\r\n";
        socket->write(head + "Connection: close\r\n\r\n[");
        pump(socket);
    });
    connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket](qint64 bytes) {
        // Counts header bytes as well as body bytes, summed over all connections.
        sent += bytes;
        pump(socket);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void EndlessJsonServer::pump(QTcpSocket* socket)
{
    // Spaces are JSON whitespace, so a parser past the opening bracket keeps waiting for an
    // element.
    static const QByteArray filler(256 * 1024, ' ');
    while (socket->state() == QAbstractSocket::ConnectedState &&
           socket->bytesToWrite() < 2 * filler.size())
        socket->write(filler);
}

} // namespace vorn::webapi
