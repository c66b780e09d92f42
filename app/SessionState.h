#pragma once

#include <QObject>
#include <QString>

class SessionState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool authenticated READ authenticated NOTIFY changed)
    Q_PROPERTY(int userId READ userId NOTIFY changed)
    Q_PROPERTY(QString userName READ userName NOTIFY changed)
    Q_PROPERTY(bool isAol READ isAol NOTIFY changed)
    Q_PROPERTY(bool isUof READ isUof NOTIFY changed)
    Q_PROPERTY(int vornPoints READ vornPoints NOTIFY changed)
    Q_PROPERTY(int donatePoints READ donatePoints NOTIFY changed)

public:
    static constexpr quint8 kNoFaction = 2;

    struct Fields
    {
        bool authenticated = false;
        int userId = -1;
        QString userName;
        int vornPoints = 0;
        int donatePoints = 0;
        quint8 faction = kNoFaction;
        quint8 accountStatus = 0;
        QString ip;
        QString token;
    };

    explicit SessionState(QObject* parent = nullptr);
    ~SessionState() override;

    bool authenticated() const { return m_fields.authenticated; }
    int userId() const { return m_fields.userId; }
    QString userName() const { return m_fields.userName; }
    bool isAol() const { return m_fields.faction == 0; }
    bool isUof() const { return m_fields.faction == 1; }
    int vornPoints() const { return m_fields.vornPoints; }
    int donatePoints() const { return m_fields.donatePoints; }
    quint8 faction() const { return m_fields.faction; }
    quint8 accountStatus() const { return m_fields.accountStatus; }
    QString ip() const { return m_fields.ip; }
    QString token() const { return m_fields.token; }
    const Fields& fields() const { return m_fields; }

    // A whole reply replaces every field and emits once, without comparing.
    void assign(const Fields& fields);
    // Sign-out: every field but the token back to its initial value.
    void clearSession();
    // The token is no property and nothing binds to it, so writing it alone
    // emits nothing: a sign-in or sign-out is one change, told by assign or
    // clearSession.
    void setToken(const QString& token);

signals:
    void changed();

private:
    Fields m_fields;
};
