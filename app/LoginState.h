#pragma once

#include <QObject>
#include <QString>

class LoginState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString usernameInput READ usernameInput WRITE setUsernameInput NOTIFY changed)
    Q_PROPERTY(QString passwordInput READ passwordInput WRITE setPasswordInput NOTIFY changed)
    Q_PROPERTY(bool rememberMe READ rememberMe WRITE setRememberMe NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    explicit LoginState(QObject* parent = nullptr);
    ~LoginState() override;

    QString usernameInput() const { return m_usernameInput; }
    QString passwordInput() const { return m_passwordInput; }
    bool rememberMe() const { return m_rememberMe; }
    bool busy() const { return m_busy; }

    void setUsernameInput(const QString& value);
    void setPasswordInput(const QString& value);
    void setRememberMe(bool value);
    void setBusy(bool value);

signals:
    void changed();

private:
    QString m_usernameInput;
    QString m_passwordInput;
    bool m_rememberMe = false;
    bool m_busy = false;
};
