#include "tools/webapi/HttpConnection.h"

#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include <limits>

namespace vorn::webapi {

namespace {

constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qint64 kMaxBodyBytes = 64 * 1024 * 1024;
// Each piece costs the same pass through both event loops when client and
// server share a process: large pieces let a long body flow at disk speed.
constexpr qint64 kPieceBytes = 4 * 1024 * 1024;
constexpr qint64 kHighWaterBytes = 8 * 1024 * 1024;
constexpr int kStallPollMs = 5;

QString hostWithoutPort(const QByteArray& authority)
{
    QByteArray host = authority.mid(authority.lastIndexOf('@') + 1);
    if (host.startsWith('[')) {
        host = host.left(host.indexOf(']') + 1);
    } else if (host.contains(':')) {
        host = host.left(host.lastIndexOf(':'));
    }
    return QString::fromLatin1(host).toLower();
}

// Splits "path?query" or an absolute "http://host/path?query" target.
void splitTarget(HttpRequest& request)
{
    QByteArray rest = request.target;
    const qsizetype scheme = rest.indexOf("://");
    if (scheme > 0 && !rest.left(scheme).contains('/')) {
        rest = rest.mid(scheme + 3);
        qsizetype slash = 0;
        while (slash < rest.size() && rest.at(slash) != '/' && rest.at(slash) != '?')
            ++slash;
        request.host = hostWithoutPort(rest.left(slash));
        rest = rest.mid(slash);
        if (!rest.startsWith('/'))
            rest.prepend('/');
    } else {
        request.host = hostWithoutPort(request.header("Host"));
    }
    const qsizetype question = rest.indexOf('?');
    request.path = question < 0 ? rest : rest.left(question);
    request.query = question < 0 ? QByteArray() : rest.mid(question + 1);
}

bool wantsKeepAlive(const HttpRequest& request)
{
    const QByteArray connection = request.header("Connection").toLower();
    if (request.version == "HTTP/1.0")
        return connection.contains("keep-alive");
    return !connection.contains("close");
}

// "bytes=N-" or "bytes=N-M"; false for anything else (the range is then ignored).
bool parseRange(const QByteArray& value, qint64 size, qint64* first, qint64* last)
{
    if (!value.startsWith("bytes=") || value.contains(','))
        return false;
    const QByteArray spec = value.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    if (dash <= 0)
        return false;
    bool ok = false;
    *first = spec.left(dash).toLongLong(&ok);
    if (!ok || *first < 0)
        return false;
    const QByteArray end = spec.mid(dash + 1);
    *last = size - 1;
    if (!end.isEmpty()) {
        const qint64 given = end.toLongLong(&ok);
        if (!ok || given < *first)
            return false;
        *last = qMin(given, size - 1);
    }
    return true;
}

} // namespace

struct HttpConnection::Outgoing
{
    HttpAnswer answer;
    bool headOnly = false;
    bool keepAlive = true;
    QByteArray head;
    std::unique_ptr<QFile> file;
    qint64 offset = 0;     // next byte of the body source to send
    qint64 remaining = 0;  // body bytes still to send
    qint64 sourceSize = 0; // bytes of the body source; filler follows them
    qint64 sent = 0;
    bool waiting = false;  // a timer will call pump
    bool released = false; // the stall is over
};

HttpConnection::HttpConnection(QTcpSocket* socket, Responder responder, QObject* parent)
    : QObject(parent), socket(socket), responder(std::move(responder)), timer(new QTimer(this))
{
    socket->setParent(this);
    timer->setSingleShot(true);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::pump);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, this, [this] {
        if (this->socket->state() != QAbstractSocket::ConnectedState)
            deleteLater();
    });
    onReadyRead();
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::onReadyRead()
{
    inbox += socket->readAll();
    processInbox();
}

void HttpConnection::processInbox()
{
    while (!out && !closing) {
        if (!reading && !readHead())
            return;
        if (!reading)
            continue;
        if (inbox.size() < bodyLength)
            return;
        HttpRequest request = std::move(*reading);
        reading.reset();
        request.body = inbox.left(bodyLength);
        inbox.remove(0, bodyLength);
        answer(request);
    }
}

// Reads one request head from the inbox; false when it is not complete yet
// or the connection is being rejected.
bool HttpConnection::readHead()
{
    const qsizetype end = inbox.indexOf("\r\n\r\n");
    if (end < 0) {
        if (inbox.size() > kMaxHeadBytes)
            reject(431);
        return false;
    }
    if (end > kMaxHeadBytes) {
        reject(431);
        return false;
    }
    const QList<QByteArray> lines = inbox.left(end).split('\n');
    inbox.remove(0, end + 4);

    auto request = std::make_unique<HttpRequest>();
    const QList<QByteArray> words = lines.first().trimmed().split(' ');
    if (words.size() != 3 || !words.at(2).startsWith("HTTP/1.")) {
        reject(400);
        return false;
    }
    request->method = words.at(0);
    request->target = words.at(1);
    request->version = words.at(2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            reject(400);
            return false;
        }
        request->headers.emplaceBack(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    if (request->hasHeader("Transfer-Encoding")) {
        reject(501);
        return false;
    }
    bool ok = true;
    const QByteArray length = request->header("Content-Length");
    bodyLength = length.isEmpty() ? 0 : length.toLongLong(&ok);
    if (!ok || bodyLength < 0) {
        reject(400);
        return false;
    }
    if (bodyLength > kMaxBodyBytes) {
        reject(413);
        return false;
    }
    splitTarget(*request);
    reading = std::move(request);
    return true;
}

void HttpConnection::answer(const HttpRequest& request)
{
    start(request, responder(request));
}

// A request that cannot be read: answer it and close the connection.
void HttpConnection::reject(int status)
{
    HttpRequest request;
    request.version = "HTTP/1.1";
    request.headers.emplaceBack("Connection", "close");
    start(request, HttpAnswer::text(reasonPhrase(status) + "\n", status));
}

void HttpConnection::start(const HttpRequest& request, HttpAnswer answer)
{
    out = std::make_unique<Outgoing>();
    out->headOnly = request.method == "HEAD";
    out->keepAlive = wantsKeepAlive(request) && answer.withContentLength;

    qint64 size = answer.body.size();
    if (!answer.bodyFile.isEmpty()) {
        out->file = std::make_unique<QFile>(answer.bodyFile);
        if (out->file->open(QIODevice::ReadOnly)) {
            size = out->file->size();
        } else {
            out->file.reset();
            answer = HttpAnswer::text("Not Found\n", 404);
            size = answer.body.size();
        }
    }
    out->remaining = size;

    QList<QPair<QByteArray, QByteArray>> headers;
    int status = answer.status;
    const QByteArray range = request.header("Range");
    qint64 first = 0;
    qint64 last = 0;
    if (answer.honourRange && status == 200) {
        headers.emplaceBack("Accept-Ranges", "bytes");
        if (!range.isEmpty() && parseRange(range, size, &first, &last)) {
            if (first >= size) {
                status = 416;
                out->remaining = 0;
                headers.emplaceBack("Content-Range", "bytes */" + QByteArray::number(size));
            } else {
                status = 206;
                out->offset = first;
                out->remaining = last - first + 1;
                headers.emplaceBack("Content-Range", "bytes " + QByteArray::number(first) + '-' +
                                                         QByteArray::number(last) + '/' +
                                                         QByteArray::number(size));
            }
        }
    }
    headers += answer.headers;
    out->sourceSize = size;
    const bool endless = answer.fillerBytes == HttpAnswer::kEndless;
    if (endless) {
        out->remaining = std::numeric_limits<qint64>::max();
        out->keepAlive = false;
    } else {
        out->remaining += answer.fillerBytes;
    }
    if (answer.withContentLength && !endless)
        headers.emplaceBack("Content-Length", QByteArray::number(out->remaining));
    headers.emplaceBack("Connection", out->keepAlive ? "keep-alive" : "close");

    out->head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers)
        out->head += name + ": " + value + "\r\n";
    out->head += "\r\n";
    if (out->headOnly)
        out->remaining = 0;
    out->answer = std::move(answer);

    if (out->answer.headerDelayMs > 0) {
        out->waiting = true;
        timer->disconnect();
        connect(timer, &QTimer::timeout, this, &HttpConnection::sendHead);
        timer->start(out->answer.headerDelayMs);
    } else {
        sendHead();
    }
}

void HttpConnection::sendHead()
{
    out->waiting = false;
    if (out->answer.closeWithoutAnswer) {
        closing = true;
        socket->disconnectFromHost();
        return;
    }
    socket->write(out->head);
    timer->disconnect();
    connect(timer, &QTimer::timeout, this, [this] {
        out->waiting = false;
        pump();
    });
    pump();
}

// Sends as much of the body as flow control, the pace and the faults allow.
void HttpConnection::pump()
{
    if (!out || out->waiting || closing)
        return;
    const HttpAnswer& answer = out->answer;
    while (socket->bytesToWrite() < kHighWaterBytes) {
        if (answer.closeAfterBytes >= 0 && out->sent >= answer.closeAfterBytes) {
            closing = true;
            socket->disconnectFromHost();
            return;
        }
        if (holdsAtStall())
            return;
        if (out->remaining == 0) {
            finishAnswer();
            return;
        }
        qint64 piece = qMin(out->remaining,
                            answer.trickleBytes > 0 ? qint64(answer.trickleBytes) : kPieceBytes);
        for (qint64 limit :
             {answer.closeAfterBytes, out->released ? qint64(-1) : answer.stallAfterBytes}) {
            if (limit >= 0)
                piece = qMin(piece, limit - out->sent);
        }
        if (!sendPiece(piece))
            return;
        if (answer.trickleBytes > 0 && out->remaining > 0) {
            out->waiting = true;
            timer->start(answer.trickleIntervalMs);
            return;
        }
    }
}

// At the stall point the body stands still for good, or until the answer's
// release says it may go on.
bool HttpConnection::holdsAtStall()
{
    const HttpAnswer& answer = out->answer;
    if (out->released || answer.stallAfterBytes < 0 || out->sent < answer.stallAfterBytes)
        return false;
    if (!answer.releaseStall)
        return true;
    if (answer.releaseStall()) {
        out->released = true;
        return false;
    }
    out->waiting = true;
    timer->start(kStallPollMs);
    return true;
}

bool HttpConnection::sendPiece(qint64 size)
{
    const qint64 fromSource = qBound<qint64>(0, out->sourceSize - out->offset, size);
    QByteArray piece;
    if (out->file) {
        out->file->seek(out->offset);
        piece = out->file->read(fromSource);
    } else {
        piece = out->answer.body.mid(out->offset, fromSource);
    }
    if (piece.size() == fromSource)
        piece += QByteArray(size - fromSource, 'x');
    if (piece.size() != size) {
        // The file shrank under us: the answer can no longer be completed.
        closing = true;
        socket->abort();
        deleteLater();
        return false;
    }
    socket->write(piece);
    out->offset += size;
    out->remaining -= size;
    out->sent += size;
    return true;
}

void HttpConnection::finishAnswer()
{
    const bool keepAlive = out->keepAlive;
    out.reset();
    if (!keepAlive) {
        closing = true;
        socket->disconnectFromHost();
        return;
    }
    processInbox();
}

} // namespace vorn::webapi
