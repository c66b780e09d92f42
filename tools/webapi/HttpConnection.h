#pragma once

#include "tools/webapi/HttpAnswer.h"
#include "tools/webapi/HttpRequest.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>

class QFile;
class QTcpSocket;
class QTimer;

namespace vorn::webapi {

// One client connection: reads HTTP/1.1 requests one after the other
// (keep-alive), asks the responder for each answer and sends it, faults
// included. Deletes itself when the client goes away.
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    using Responder = std::function<HttpAnswer(const HttpRequest&)>;

    HttpConnection(QTcpSocket* socket, Responder responder, QObject* parent);
    ~HttpConnection() override;

private:
    struct Outgoing;

    void onReadyRead();
    void processInbox();
    bool readHead();
    void answer(const HttpRequest& request);
    void reject(int status);
    void start(const HttpRequest& request, HttpAnswer answer);
    void sendHead();
    void pump();
    bool holdsAtStall();
    bool sendPiece(qint64 size);
    void finishAnswer();

    QTcpSocket* socket;
    Responder responder;
    QByteArray inbox;
    std::unique_ptr<HttpRequest> reading; // head read, body still arriving
    qint64 bodyLength = 0;
    std::unique_ptr<Outgoing> out; // the answer being sent
    QTimer* timer;                 // header delay and trickle pace
    bool closing = false;
};

} // namespace vorn::webapi
