#include "services/AppLinkService.h"

#include "app/Constants.h"
#include "platform/LocalPeer.h"
#include "platform/NamedMutex.h"
#include "platform/UrlProtocol.h"
#ifdef Q_OS_WIN
#include "platform/UserSid.h"
#endif

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <filesystem>

namespace {

constexpr int kHandOffWaitMs = 120;
// Starts close together take turns; each turn is one hand-off or one listen.
constexpr int kTurnWaitMs = 5000;
// A running launcher whose connection queue is full is still there.
constexpr int kBusyWaitMs = 2000;
constexpr int kBusyPauseMs = 50;
constexpr int kWatchMs = 1000;
const QString kNoHandOver =
    QStringLiteral("; a second start will not be handed over to this launcher");

QString linkPrefix()
{
    return kUrlScheme.toLower() + QStringLiteral("://");
}

// The first argument that starts with our scheme, trimmed, letters unchanged.
QString findDeepLinkArgument(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        const QString text = argument.trimmed();
        if (!text.isEmpty() && text.toLower().startsWith(linkPrefix()))
            return text;
    }
    return {};
}

void registerUrlProtocol()
{
    std::filesystem::path program =
        QFileInfo(QCoreApplication::applicationFilePath()).filesystemFilePath();
    const std::string problem = vorn::platform::registerUrlProtocol(
        kUrlScheme.toStdString(), program.make_preferred().c_str());
    if (!problem.empty())
        qWarning().noquote() << "The" << kUrlScheme
                             << "links are not registered:" << QString::fromStdString(problem);
}

} // namespace

const QString AppLinkService::kPing = QStringLiteral("__ping__");

AppLinkService::AppLinkService(QObject* parent) : QObject(parent) {}

AppLinkService::~AppLinkService() = default;

QString AppLinkService::channelName()
{
#ifdef Q_OS_WIN
    // Pipe names are machine-wide: without the user's own name a second
    // user's launcher could neither reach its own nor listen.
    const std::string sid = vorn::platform::currentUserSid();
    if (sid.empty())
        return {};
    return kSingletonServerName + u'-' + QString::fromStdString(sid);
#else
    // Qt's default place is the shared temporary folder, where another user
    // could take the name first; the runtime folder is the user's alone.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        return {};
    return folder + u'/' + kSingletonServerName;
#endif
}

QString AppLinkService::loggableLink(const QUrl& url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

bool AppLinkService::start(const QStringList& arguments)
{
    if (!kUrlScheme.isEmpty())
        registerUrlProtocol();
    // Asked once: the runtime folder's checks warn each time they fail.
    channel = channelName();
    if (channel.isEmpty())
        qWarning().noquote() << "No private runtime folder for the single-instance channel" +
                                    kNoHandOver;
    else if (!takeTurn(findDeepLinkArgument(arguments)))
        return false;
    primary = true;
    return true;
}

bool AppLinkService::takeTurn(const QString& link)
{
    // Without turns, starts close together all find nobody and all listen.
    vorn::platform::NamedMutex turn(kMutexName.toStdString());
    if (!turn.lock(kTurnWaitMs))
        qWarning() << "The single-instance lock stayed taken; going on without it";
    if (handOver(link.isEmpty() ? kPing : link))
        return false;
    if (listen()) {
        watch = new QTimer(this);
        connect(watch, &QTimer::timeout, this, &AppLinkService::keepListening);
        watch->start(kWatchMs);
    }
    return true;
}

bool AppLinkService::handOver(const QString& text)
{
    QElapsedTimer waited;
    waited.start();
    HandOff result = sendToPrimary(text);
    while (result == HandOff::Busy && waited.elapsed() < kBusyWaitMs) {
        QThread::msleep(kBusyPauseMs);
        result = sendToPrimary(text);
    }
    if (result == HandOff::Busy)
        qWarning() << "The running launcher takes no connection on the single-instance channel;"
                      " taking the channel over";
    return result == HandOff::Delivered;
}

AppLinkService::HandOff AppLinkService::sendToPrimary(const QString& text)
{
    QLocalSocket socket;
    socket.connectToServer(channel, QIODevice::WriteOnly);
    if (!socket.waitForConnected(kHandOffWaitMs)) {
        // No name, or the name of a launcher that ended. Anything else is a
        // running launcher that has not yet taken the connections before ours.
        switch (socket.error()) {
        case QLocalSocket::ServerNotFoundError:
        case QLocalSocket::ConnectionRefusedError:
        case QLocalSocket::SocketAccessError:
            return HandOff::NoLauncher;
        default:
            return HandOff::Busy;
        }
    }
    // The pipe name on Windows is machine-wide: another user's program can
    // hold it first, and a sign-in link handed to it signs that user in as us.
    if (!vorn::platform::peerIsCurrentUser(socket.socketDescriptor())) {
        qWarning() << "The single-instance channel belongs to another user; nothing handed over";
        socket.abort();
        return HandOff::NoLauncher;
    }
    socket.write(text.toUtf8());
    socket.flush();
    // A running launcher that took the connection has the link, written or not.
    socket.waitForBytesWritten(kHandOffWaitMs);
    socket.disconnectFromServer();
    return HandOff::Delivered;
}

bool AppLinkService::listen()
{
    if (!server) {
        server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server, &QLocalServer::newConnection, this, &AppLinkService::onNewConnection);
    }
    // A launcher that ended without closing its channel leaves the name behind.
    QLocalServer::removeServer(channel);
    if (server->listen(channel))
        return true;
    QLocalServer::removeServer(channel);
    if (server->listen(channel))
        return true;
    qWarning().noquote() << "Single-instance channel failed to listen:"
                         << server->errorString() + kNoHandOver;
    delete server;
    server = nullptr;
    return false;
}

void AppLinkService::keepListening()
{
    // Qt closes the server, and removes its name, when taking a connection
    // fails (with no descriptor left, say), and it says so to no one.
    if (server->isListening())
        return;
    qWarning().noquote() << "The single-instance channel closed:" << server->errorString()
                         << "- listening again";
    vorn::platform::NamedMutex turn(kMutexName.toStdString());
    turn.lock(kTurnWaitMs);
    // A start in the meantime found no channel and runs as the launcher now:
    // it keeps the name. An empty text is nothing to it.
    if (sendToPrimary(QString()) == HandOff::Delivered) {
        qWarning().noquote() << "Another launcher listens on the single-instance channel" +
                                    kNoHandOver;
        watch->stop();
        return;
    }
    if (!listen())
        watch->stop();
}

void AppLinkService::onNewConnection()
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        // The oldest gives way to a new one: a later start has written its
        // text by the time it is taken and is done before many others
        // arrive, while a flood keeps coming.
        if (connections.size() >= kMaxConnections)
            drop(connections.constFirst().socket);
        hold(socket);
    }
}

void AppLinkService::hold(QLocalSocket* socket)
{
    socket->setParent(this);
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, this, [this, socket] { drop(socket); });
    idle->start(kIdleMs);
    connections.append({socket, {}, idle});
    connect(socket, &QLocalSocket::readyRead, this, &AppLinkService::onSocketReadyRead);
    connect(socket, &QLocalSocket::disconnected, this, &AppLinkService::onSocketDisconnected);
}

void AppLinkService::drop(QLocalSocket* socket)
{
    // Its idle timer may still fire before the deferred delete.
    const qsizetype index = indexOf(socket);
    if (index < 0)
        return;
    connections.removeAt(index);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

qsizetype AppLinkService::indexOf(const QLocalSocket* socket) const
{
    for (qsizetype i = 0; i < connections.size(); ++i) {
        if (connections.at(i).socket == socket)
            return i;
    }
    return -1;
}

void AppLinkService::onSocketReadyRead()
{
    if (auto* socket = qobject_cast<QLocalSocket*>(sender()))
        readPending(socket);
}

void AppLinkService::onSocketDisconnected()
{
    auto* socket = qobject_cast<QLocalSocket*>(sender());
    if (!socket || !readPending(socket))
        return;
    const Connection connection = connections.takeAt(indexOf(socket));
    connection.idle->stop();
    socket->disconnect(this);
    socket->deleteLater();
    takeText(connection.text);
}

bool AppLinkService::readPending(QLocalSocket* socket)
{
    const qsizetype index = indexOf(socket);
    if (index < 0)
        return false;
    Connection& connection = connections[index];
    const QByteArray bytes = socket->readAll();
    if (bytes.isEmpty())
        return true;
    connection.text += bytes;
    connection.idle->start(kIdleMs);
    if (connection.text.size() <= kMaxTextBytes)
        return true;
    qWarning() << "Dropped a text of more than" << kMaxTextBytes
               << "bytes on the single-instance channel";
    drop(socket);
    return false;
}

void AppLinkService::takeText(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes).trimmed();
    if (text.isEmpty())
        return;
    const QUrl url(text, QUrl::TolerantMode);
    if (text != kPing && !text.toLower().startsWith(linkPrefix())) {
        qWarning().noquote() << "Ignored a text on the single-instance channel:"
                             << loggableLink(url);
        return;
    }
    emit urlReceived(url);
}
