#include "app/LoginState.h"

#include "app/StoreIfChanged.h"

LoginState::LoginState(QObject* parent) : QObject(parent) {}

LoginState::~LoginState() = default;

void LoginState::setUsernameInput(const QString& value)
{
    if (storeIfChanged(m_usernameInput, value))
        emit changed();
}

void LoginState::setPasswordInput(const QString& value)
{
    if (storeIfChanged(m_passwordInput, value))
        emit changed();
}

void LoginState::setRememberMe(bool value)
{
    if (storeIfChanged(m_rememberMe, value))
        emit changed();
}

void LoginState::setBusy(bool value)
{
    if (storeIfChanged(m_busy, value))
        emit changed();
}
