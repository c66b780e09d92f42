#include "services/AppLinkService.h"

#include "app/Constants.h"
#include "platform/LocalPeer.h"
#include "platform/NamedMutex.h"
#include "platform/UrlProtocol.h"
#ifdef Q_OS_WIN
#include "platform/UserSid.h"
#else
#include "platform/LocalSocketFile.h"
#endif

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <filesystem>
#include <system_error>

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
// Our own folder under the user's cache folder, where the runtime folder will not do.
const QString kCacheFolderName = QStringLiteral("vornlauncher");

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

#ifdef Q_OS_WIN
QString findChannel(QString* note)
{
    // Pipe names are machine-wide: without the user's own name a second
    // user's launcher could neither reach its own nor listen.
    const std::string sid = vorn::platform::currentUserSid();
    if (sid.empty()) {
        *note = QStringLiteral("the user's SID cannot be read");
        return {};
    }
    return kSingletonServerName + u'-' + QString::fromStdString(sid);
}
#else
QString channelIn(const QString& folder)
{
    return folder + u'/' + kSingletonServerName;
}

bool fitsSocketAddress(const QString& folder)
{
    return vorn::platform::fitsSocketAddress(QFile::encodeName(channelIn(folder)).toStdString());
}

// Qt's default place is the shared temporary folder, where another user could
// take the name first. The runtime folder is the user's alone where Qt finds
// it private; where it is not (another user made Qt's fallback first, say) or
// too deep for a socket, a folder of our own under the user's cache folder
// holds the channel and its lock. The note says why the runtime folder would
// not do, and why neither does.
QString findChannel(QString* note)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && fitsSocketAddress(runtime))
        return channelIn(runtime);
    const QString why = runtime.isEmpty() ? QStringLiteral("No private runtime folder")
                                          : runtime + QStringLiteral(" is too deep for a socket");
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString folder = cache + u'/' + kCacheFolderName;
    const std::string problem =
        cache.isEmpty()
            ? std::string("no cache folder")
            : vorn::platform::makePrivateFolder(QFile::encodeName(folder).toStdString());
    if (problem.empty() && fitsSocketAddress(folder)) {
        *note = why + QStringLiteral("; the single-instance channel is in ") + folder;
        return channelIn(folder);
    }
    *note = why + QStringLiteral(", and ") +
            (problem.empty() ? folder + QStringLiteral(" is too deep for a socket")
                             : QString::fromStdString(problem));
    return {};
}
#endif

// Starts take the lock in turn; without it, one goes on after saying why.
void waitForTurn(vorn::platform::NamedMutex& turn)
{
    if (!turn.problem().empty())
        qWarning().noquote() << "The single-instance lock cannot be used:"
                             << QString::fromStdString(turn.problem()) + "; going on without it";
    else if (!turn.lock(kTurnWaitMs))
        qWarning() << "The single-instance lock stayed taken; going on without it";
}

} // namespace

const QString AppLinkService::kPing = QStringLiteral("__ping__");

AppLinkService::AppLinkService(QObject* parent) : QObject(parent) {}

AppLinkService::~AppLinkService()
{
    // Another launcher took the name over, and keeps it after this one ends.
    if (server && server->isListening() && !ownsName()) {
        vorn::platform::NamedMutex turn(kMutexName.toStdString(), lockFolder());
        waitForTurn(turn);
        closeServer();
    }
}

QString AppLinkService::channelName()
{
    QString note;
    return findChannel(&note);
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
    QString note;
    channel = findChannel(&note);
    if (channel.isEmpty()) {
        qWarning().noquote() << "No private folder for the single-instance channel (" + note + ")" +
                                    kNoHandOver;
    } else {
        if (!note.isEmpty())
            qWarning().noquote() << note;
        if (!takeTurn(findDeepLinkArgument(arguments)))
            return false;
    }
    primary = true;
    return true;
}

bool AppLinkService::takeTurn(const QString& link)
{
    // Without turns, starts close together all find nobody and all listen.
    vorn::platform::NamedMutex turn(kMutexName.toStdString(), lockFolder());
    waitForTurn(turn);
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
    bool listening = server->listen(channel);
    if (!listening) {
        QLocalServer::removeServer(channel);
        listening = server->listen(channel);
    }
    if (listening) {
        // Taken at once, to tell later whether the name is still this server's.
        ownSocket = socketFile();
        return true;
    }
    qWarning().noquote() << "Single-instance channel failed to listen:"
                         << server->errorString() + kNoHandOver;
    delete server;
    server = nullptr;
    return false;
}

std::optional<vorn::platform::FileIdentity> AppLinkService::socketFile() const
{
#ifdef Q_OS_WIN
    return vorn::platform::FileIdentity{};
#else
    return vorn::platform::fileIdentity(QFile::encodeName(channel).toStdString());
#endif
}

bool AppLinkService::ownsName() const
{
    // On Windows every name reads as the same file: a pipe has none that
    // could be removed or replaced behind its server.
    return ownSocket && socketFile() == ownSocket;
}

std::string AppLinkService::lockFolder() const
{
#ifdef Q_OS_WIN
    return {};
#else
    // Beside the socket, in a folder that only the user can write.
    return QFile::encodeName(QFileInfo(channel).path()).toStdString();
#endif
}

void AppLinkService::closeServer()
{
    if (!server->isListening())
        return;
    // Qt removes the name as it closes the server, whoever's it is by then.
    const bool keepName = !ownsName() && socketFile();
    ownSocket.reset();
    if (!keepName) {
        server->close();
        return;
    }
    std::error_code error;
    const std::filesystem::path name = QFileInfo(channel).filesystemFilePath();
    std::filesystem::path aside = name;
    aside += ".aside";
    std::filesystem::rename(name, aside, error);
    server->close();
    if (!error)
        std::filesystem::rename(aside, name, error);
}

void AppLinkService::keepListening()
{
    if (server->isListening() && ownsName())
        return;
    // Qt closes the server, and removes its name, when taking a connection
    // fails (with no descriptor left, say), and it says so to no one; a
    // cleaner of the runtime folder removes the socket's file, and a start
    // that found this launcher busy puts its own in its place.
    vorn::platform::NamedMutex turn(kMutexName.toStdString(), lockFolder());
    waitForTurn(turn);
    // A launcher that gave up the name sets our file aside while it closes,
    // under the lock: back in place, it is ours still.
    if (server->isListening() && ownsName())
        return;
    if (!server->isListening())
        qWarning().noquote() << "The single-instance channel closed:" << server->errorString()
                             << "- listening again";
    else
        qWarning() << "The single-instance channel's socket was removed or replaced";
    // A start in the meantime found no channel, or this launcher busy, and
    // runs as the launcher now: it keeps the name, and this one gives up its
    // own. An empty text is nothing to it.
    if (sendToPrimary(QString()) != HandOff::NoLauncher) {
        qWarning().noquote() << "Another launcher listens on the single-instance channel" +
                                    kNoHandOver;
        closeServer();
        watch->stop();
        return;
    }
    closeServer();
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
