#include "LoginState.h"

LoginState::LoginState(QObject* parent) : QObject(parent) {}

LoginState::~LoginState() = default;

void LoginState::setUsernameInput(const QString& value)
{
    if (m_usernameInput == value)
        return;
    m_usernameInput = value;
    emit changed();
}

void LoginState::setPasswordInput(const QString& value)
{
    if (m_passwordInput == value)
        return;
    m_passwordInput = value;
    emit changed();
}

void LoginState::setRememberMe(bool value)
{
    if (m_rememberMe == value)
        return;
    m_rememberMe = value;
    emit changed();
}

void LoginState::setBusy(bool value)
{
    if (m_busy == value)
        return;
    m_busy = value;
    emit changed();
}
