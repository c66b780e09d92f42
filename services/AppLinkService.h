#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QLocalServer;
class QLocalSocket;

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

    explicit AppLinkService(QObject* parent = nullptr);
    ~AppLinkService() override;

    // Registers the URL protocol, then hands the link among the arguments to
    // a running launcher, or else becomes the running launcher. Returns false
    // when this process should end: the hand-off was taken, or the channel
    // cannot be listened on.
    bool start(const QStringList& arguments);

    bool isPrimary() const { return primary; }

    // The channel's name: a full path in the user's runtime folder; on
    // Windows the plain pipe name, the pipe's access list keeping other users
    // out and nothing handed to a pipe another user made. Empty when there is
    // no private place for it.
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

private:
    bool listen();
    bool sendToPrimary(const QString& text);
    // Returns false once the connection has sent too much and was dropped.
    bool readPending(QLocalSocket* socket);
    void takeText(const QByteArray& bytes);

    bool primary = false;
    QLocalServer* server = nullptr;
    // What each open connection has sent so far: one text is one whole connection.
    QHash<QLocalSocket*, QByteArray> pending;
};
