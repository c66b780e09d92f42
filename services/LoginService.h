#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

class ErrorState;
class LoginState;
class NetworkService;
class QJsonObject;
class QUrl;
class SessionState;

// Signs the player in (password, or Discord through the browser and a deep
// link back), restores a remembered session at start and signs out. Every
// error it shows is non-fatal.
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
    void completeDiscordLogin(const QString& code, const QString& state);
    void handleAuthResponse(const QJsonObject& reply, const QString& endpoint);

    LoginState* loginState;
    SessionState* session;
    ErrorState* error;
    NetworkService* network;
    QString discordState;
};

// The API's account status, kept only where it is one the game knows.
quint8 accountStatusFromInt(int status);
