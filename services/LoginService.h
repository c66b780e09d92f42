#pragma once

#include "services/UserStore.h"

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <utility>

class ErrorState;
class LoginState;
class NetworkService;
class QJsonDocument;
class QJsonObject;
class QUrl;
class SessionState;

// Signs the player in (password, or Discord through the browser and a deep
// link back), restores a remembered session at start and signs out. Every
// error it shows is non-fatal, and none replaces a fatal one.
class LoginService : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRequestTimeoutMs = 8000;

    LoginService(LoginState* loginState, SessionState* session, ErrorState* error,
                 NetworkService* network, QObject* parent = nullptr);
    ~LoginService() override;

    Q_INVOKABLE void onLoginButtonClicked();
    Q_INVOKABLE void onLoginWithDiscordButtonClicked();

    void login();
    void logout();
    void restoreSession();
    void handleDeepLink(const QUrl& link);

signals:
    void loginSucceeded();

private:
    using JsonHandler = std::function<void(const QJsonDocument& document)>;
    using FailureHandler = std::function<void(const QString& message, int status)>;
    using ReplyHandlers =
        std::pair<std::function<void(const QJsonDocument& document, int status)>, FailureHandler>;

    // The two handlers of a request that holds the form busy: each first ends
    // the busy state, and neither runs once the service is gone. A failure
    // is reported unless onFailure handles it.
    ReplyHandlers replyHandlers(JsonHandler onReply, FailureHandler onFailure = {});
    // Sends a password or Discord sign-in; its reply is handled as endpoint's.
    void postSignIn(const QUrl& url, const QJsonObject& body, const QString& endpoint);
    void completeDiscordLogin(const QString& code, const QString& state);
    void handleAuthResponse(const QJsonObject& reply, const QString& endpoint);
    void discordStarted(const QJsonDocument& document);
    void sessionTokenOpened(const QString& token, quint64 claim);
    void keepOneKey();
    void rememberToken(const QString& token);
    void sessionArrived(const QJsonDocument& document);
    void sessionFailed(const QString& message, int status);
    void signedOut(const QString& failure, int status);
    void fillSession(const QJsonObject& reply, const QString& token);
    void report(const QString& message);

    LoginState* loginState;
    SessionState* session;
    ErrorState* error;
    NetworkService* network;
    QString discordState;
    // Shared with the threads that wait for the keyring, which may outlive
    // the service by a few seconds.
    std::shared_ptr<UserStore> userStore;
};

// The API's account status, kept only where it is one the game knows.
quint8 accountStatusFromInt(int status);
// Sign-out on this machine: no stored token, every session field but the
// token back to its initial value.
void clearSession(SessionState* session);
