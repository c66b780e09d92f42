// The local web API server at the byte level, as a plain TCP client sees it:
// what NetworkService cannot be made to send (pipelined requests, broken
// requests, odd ranges).
#include "tools/webapi/LocalHttpServer.h"

#include <QTcpSocket>
#include <QtTest>

#include <functional>

using vorn::webapi::HttpAnswer;
using vorn::webapi::LocalHttpServer;

Q_DECLARE_METATYPE(vorn::webapi::HttpAnswer)

namespace {

struct Response
{
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// The server shares this thread: waiting must keep its event loop running.
bool receive(QTcpSocket& socket, QByteArray& buffer, const std::function<bool()>& enough)
{
    return QTest::qWaitFor(
        [&] {
            buffer += socket.readAll();
            return enough();
        },
        5000);
}

// Reads one response; a HEAD answer has no body whatever its Content-Length.
bool readResponse(QTcpSocket& socket, QByteArray& buffer, Response* response, bool head = false)
{
    if (!receive(socket, buffer, [&] { return buffer.contains("\r\n\r\n"); }))
        return false;
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    response->head = buffer.left(end);
    buffer.remove(0, end + 4);
    response->status = response->head.mid(9, 3).toInt();
    qsizetype length = 0;
    for (const QByteArray& line : response->head.split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    if (head)
        length = 0;
    if (!receive(socket, buffer, [&] { return buffer.size() >= length; }))
        return false;
    response->body = buffer.left(length);
    buffer.remove(0, length);
    return true;
}

bool closedByServer(QTcpSocket& socket)
{
    return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                           5000);
}

} // namespace

class tst_LocalHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void keepAliveAnswersPipelinedRequestsInOrder();
    void ranges_data();
    void ranges();
    void brokenRequestsAreRefused_data();
    void brokenRequestsAreRefused();
    void aStallEndsWhenItsConditionHolds();

private:
    bool connectTo(QTcpSocket& socket);
    LocalHttpServer server;
};

void tst_LocalHttpServer::initTestCase()
{
    QVERIFY(server.listen());
}

void tst_LocalHttpServer::init()
{
    server.reset();
}

// The body stops after its stall point, and the rest follows once the
// answer's condition says so.
void tst_LocalHttpServer::aStallEndsWhenItsConditionHolds()
{
    bool released = false;
    HttpAnswer answer = HttpAnswer::bytes("0123456789");
    answer.stallAfterBytes = 4;
    answer.releaseStall = [&] { return released; };
    server.script("/held", {answer});
    QTcpSocket socket;
    QVERIFY(connectTo(socket));
    socket.write("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray buffer;
    QVERIFY(receive(socket, buffer, [&] { return buffer.endsWith("\r\n\r\n0123"); }));
    QTest::qWait(100);
    buffer += socket.readAll();
    QVERIFY(buffer.endsWith("\r\n\r\n0123"));
    released = true;
    QVERIFY(receive(socket, buffer, [&] { return buffer.endsWith("\r\n\r\n0123456789"); }));
}

bool tst_LocalHttpServer::connectTo(QTcpSocket& socket)
{
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
}

void tst_LocalHttpServer::keepAliveAnswersPipelinedRequestsInOrder()
{
    server.script("/a", {HttpAnswer::text("one")});
    server.script("/b", {HttpAnswer::text("two")});
    server.script("/c", {HttpAnswer::text("three")});
    QTcpSocket socket;
    QVERIFY(connectTo(socket));
    socket.write("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
                 "HEAD /b HTTP/1.1\r\nHost: x\r\n\r\n"
                 "POST /c HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    QByteArray buffer;
    Response first;
    Response second;
    Response third;
    QVERIFY(readResponse(socket, buffer, &first));
    QVERIFY(readResponse(socket, buffer, &second, true));
    QVERIFY(readResponse(socket, buffer, &third));
    QCOMPARE(first.body, QByteArray("one"));
    QVERIFY(second.head.contains("Content-Length: 3"));
    QCOMPARE(second.body, QByteArray());
    QCOMPARE(third.body, QByteArray("three"));
    QVERIFY(buffer.isEmpty());
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);

    const auto log = server.requests();
    QCOMPARE(log.size(), 3);
    QCOMPARE(log.at(2).method, QByteArray("POST"));
    QCOMPARE(log.at(2).body, QByteArray("hello"));
}

void tst_LocalHttpServer::ranges_data()
{
    QTest::addColumn<bool>("honour");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("open range") << true << QByteArray("bytes=2-") << 206
                                << QByteArray("bytes 2-9/10") << QByteArray("23456789");
    QTest::newRow("closed range") << true << QByteArray("bytes=2-4") << 206
                                  << QByteArray("bytes 2-4/10") << QByteArray("234");
    QTest::newRow("end past the size") << true << QByteArray("bytes=8-99") << 206
                                       << QByteArray("bytes 8-9/10") << QByteArray("89");
    QTest::newRow("start past the end")
        << true << QByteArray("bytes=10-") << 416 << QByteArray("bytes */10") << QByteArray();
    QTest::newRow("not a range") << true << QByteArray("bytes=x-") << 200 << QByteArray()
                                 << QByteArray("0123456789");
    QTest::newRow("several ranges")
        << true << QByteArray("bytes=1-2,4-5") << 200 << QByteArray() << QByteArray("0123456789");
    QTest::newRow("ignored") << false << QByteArray("bytes=2-") << 200 << QByteArray()
                             << QByteArray("0123456789");
}

void tst_LocalHttpServer::ranges()
{
    QFETCH(bool, honour);
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(QByteArray, body);

    HttpAnswer answer = HttpAnswer::bytes("0123456789");
    answer.honourRange = honour;
    server.script("/r", {answer});
    QTcpSocket socket;
    QVERIFY(connectTo(socket));
    socket.write("GET /r HTTP/1.1\r\nHost: x\r\nRange: " + range + "\r\n\r\n");
    QByteArray buffer;
    Response response;
    QVERIFY(readResponse(socket, buffer, &response));
    QCOMPARE(response.status, status);
    QCOMPARE(response.body, body);
    if (contentRange.isEmpty())
        QVERIFY(!response.head.contains("Content-Range"));
    else
        QVERIFY2(response.head.contains("Content-Range: " + contentRange), response.head);
    QCOMPARE(server.requests().first().range, range);
}

void tst_LocalHttpServer::brokenRequestsAreRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << 400;
    QTest::newRow("not HTTP/1") << QByteArray("GET / SPDY/3\r\n\r\n") << 400;
    QTest::newRow("header without colon") << QByteArray("GET / HTTP/1.1\r\nHost\r\n\r\n") << 400;
    QTest::newRow("bad length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: many\r\n\r\n")
                                << 400;
    QTest::newRow("chunked body")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 501;
    QTest::newRow("huge body") << QByteArray(
                                      "POST / HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n")
                               << 413;
    QTest::newRow("huge head") << "GET / HTTP/1.1\r\nX: " + QByteArray(70 * 1024, 'x') + "\r\n\r\n"
                               << 431;
}

void tst_LocalHttpServer::brokenRequestsAreRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);

    QTcpSocket socket;
    QVERIFY(connectTo(socket));
    socket.write(request);
    QByteArray buffer;
    Response response;
    QVERIFY(readResponse(socket, buffer, &response));
    QCOMPARE(response.status, status);
    QVERIFY(closedByServer(socket));
    QVERIFY(server.requests().isEmpty());
}

QTEST_GUILESS_MAIN(tst_LocalHttpServer)

#include "tst_localhttpserver.moc"
