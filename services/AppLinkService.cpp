#include "services/AppLinkService.h"

#include "app/Constants.h"
#include "platform/LocalPeer.h"
#include "platform/UrlProtocol.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <filesystem>

namespace {

constexpr int kHandOffWaitMs = 120;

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
    vorn::platform::registerUrlProtocol(kUrlScheme.toStdString(), program.make_preferred().c_str());
}

} // namespace

const QString AppLinkService::kPing = QStringLiteral("__ping__");

AppLinkService::AppLinkService(QObject* parent) : QObject(parent) {}

AppLinkService::~AppLinkService() = default;

QString AppLinkService::channelName()
{
#ifdef Q_OS_WIN
    return kSingletonServerName;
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
    const QString link = findDeepLinkArgument(arguments);
    if (sendToPrimary(link.isEmpty() ? kPing : link))
        return false;
    if (!listen())
        return false;
    connect(server, &QLocalServer::newConnection, this, &AppLinkService::onNewConnection);
    primary = true;
    return true;
}

bool AppLinkService::sendToPrimary(const QString& text)
{
    const QString name = channelName();
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::WriteOnly);
    if (!socket.waitForConnected(kHandOffWaitMs))
        return false;
    // The pipe name on Windows is machine-wide: another user's program can
    // hold it first, and a sign-in link handed to it signs that user in as us.
    if (!vorn::platform::peerIsCurrentUser(socket.socketDescriptor())) {
        qWarning() << "The single-instance channel belongs to another user; nothing handed over";
        socket.abort();
        return false;
    }
    socket.write(text.toUtf8());
    socket.flush();
    // A running launcher that took the connection has the link, written or not.
    socket.waitForBytesWritten(kHandOffWaitMs);
    socket.disconnectFromServer();
    return true;
}

bool AppLinkService::listen()
{
    const QString name = channelName();
    if (name.isEmpty()) {
        qWarning() << "No private runtime folder for the single-instance channel";
        return false;
    }
    // A launcher that ended without closing its channel leaves the name behind.
    QLocalServer::removeServer(name);
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (server->listen(name))
        return true;
    QLocalServer::removeServer(name);
    if (server->listen(name))
        return true;
    qWarning().noquote() << "Single-instance channel failed to listen:" << server->errorString();
    delete server;
    server = nullptr;
    return false;
}

void AppLinkService::onNewConnection()
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        socket->setParent(this);
        pending.insert(socket, {});
        connect(socket, &QLocalSocket::readyRead, this, &AppLinkService::onSocketReadyRead);
        connect(socket, &QLocalSocket::disconnected, this, &AppLinkService::onSocketDisconnected);
    }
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
    const QByteArray text = pending.take(socket);
    socket->deleteLater();
    takeText(text);
}

bool AppLinkService::readPending(QLocalSocket* socket)
{
    QByteArray& text = pending[socket];
    text += socket->readAll();
    if (text.size() <= kMaxTextBytes)
        return true;
    qWarning() << "Dropped a text of more than" << kMaxTextBytes
               << "bytes on the single-instance channel";
    pending.remove(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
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
