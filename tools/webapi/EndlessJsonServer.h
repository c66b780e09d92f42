#pragma once

#include <QTcpServer>

#include <atomic>

class QTcpSocket;

namespace vorn::webapi {

// Answers the first request of each connection with a JSON body that never
// ends, with a declared length or none, and counts what it has handed to its
// connections: what a server has sent by the time the client closes. It may
// run on a thread of its own, so that it sends as fast as the connection
// takes it.
class EndlessJsonServer : public QTcpServer
{
public:
    explicit EndlessJsonServer(qint64 declaredLength, QObject* parent = nullptr);

    qint64 sentBytes() const { return sent; }

private:
    void serve(QTcpSocket* socket);
    static void pump(QTcpSocket* socket);

    const qint64 declared;
    std::atomic<qint64> sent = 0;
};

} // namespace vorn::webapi
