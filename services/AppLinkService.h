#pragma once

#include "platform/LocalSocketFile.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <string>

class QLocalServer;
class QLocalSocket;
class QTimer;

// Keeps one launcher running per user and carries deep links into it. A
// later start hands its link (or a ping) to the running launcher over a local
// channel that only this user can reach, and then ends; the running one
// announces each link it receives.
class AppLinkService : public QObject
{
    Q_OBJECT

public:
    // Sent when a later start has no link: the running launcher comes to the front.
    static const QString kPing;
    // A longer text on the channel is no link of ours.
    static constexpr qsizetype kMaxTextBytes = 64 * 1024;
    // Connections held at once, the oldest giving way to a new one; a later
    // start sends at once and is gone.
    static constexpr qsizetype kMaxConnections = 16;
    // A connection that sends nothing for this long is dropped.
    static constexpr int kIdleMs = 2000;

    explicit AppLinkService(QObject* parent = nullptr);
    ~AppLinkService() override;

    // Registers the URL protocol, then hands the link among the arguments to
    // a running launcher, or else becomes the running launcher. Returns false
    // only when this process should end because a launcher of this user took
    // the hand-off; without a channel to listen on this process runs alone.
    bool start(const QStringList& arguments);

    bool isPrimary() const { return primary; }

    // The channel's name: a full path in the user's runtime folder, or where
    // that is not private in a folder of our own under the user's cache
    // folder; on Windows the pipe name of this user alone, the pipe's access
    // list keeping other users out and nothing handed to a pipe another user
    // made. Empty when there is no private place for it.
    static QString channelName();

    // The link for a log line: its query carries a one-time sign-in code, and
    // its fragment and user part are no one's business either.
    static QString loggableLink(const QUrl& url);

signals:
    void urlReceived(const QUrl& url);

private slots:
    void onNewConnection();
    void onSocketReadyRead();
    void onSocketDisconnected();
    void keepListening();

private:
    enum class HandOff
    {
        Delivered,
        NoLauncher,
        Busy
    };

    // One accepted connection and what it has sent so far: one text is one
    // whole connection.
    struct Connection
    {
        QLocalSocket* socket;
        QByteArray text;
        QTimer* idle;
    };

    // Hands the link over, or else listens; false once a launcher took it.
    bool takeTurn(const QString& link);
    bool handOver(const QString& text);
    HandOff sendToPrimary(const QString& text);
    bool listen();
    // Gives up listening; a name that another launcher holds by now stays.
    void closeServer();
    // The socket's file at the channel's name; on Windows there is none to
    // tell apart, and one stands for every name.
    std::optional<vorn::platform::FileIdentity> socketFile() const;
    // Whether the channel's name is still the socket this server made.
    bool ownsName() const;
    std::string lockFolder() const;
    void hold(QLocalSocket* socket);
    void drop(QLocalSocket* socket);
    qsizetype indexOf(const QLocalSocket* socket) const;
    // Returns false once the connection has sent too much and was dropped.
    bool readPending(QLocalSocket* socket);
    void takeText(const QByteArray& bytes);

    bool primary = false;
    QString channel;
    QLocalServer* server = nullptr;
    std::optional<vorn::platform::FileIdentity> ownSocket;
    QTimer* watch = nullptr;
    QList<Connection> connections;
};
