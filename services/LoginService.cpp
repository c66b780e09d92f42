#include "LoginService.h"

#include <QUrl>

LoginService::LoginService(LoginState* loginState, SessionState* session, ErrorState* error,
                           NetworkService* network, QObject* parent)
    : QObject(parent), loginState(loginState), session(session), error(error), network(network)
{}

LoginService::~LoginService() = default;

void LoginService::onLoginButtonClicked() {}

void LoginService::onLoginWithDiscordButtonClicked() {}

void LoginService::login() {}

void LoginService::logout() {}

void LoginService::restoreSession() {}

void LoginService::handleDeepLink(const QUrl&) {}

void LoginService::completeDiscordLogin(const QString&, const QString&) {}

void LoginService::handleAuthResponse(const QJsonObject&, const QString&) {}

quint8 accountStatusFromInt(int status)
{
    switch (status) {
    case 4:
    case 8:
    case 12:
    case 16:
    case 30:
    case 31:
    case 32:
        return quint8(status);
    default:
        return 0;
    }
}
