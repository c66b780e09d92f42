#pragma once

#include "app/NewsItem.h"
#include "app/ServerStatus.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

class ServerState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(SERVER_STATUS serverStatus READ serverStatus WRITE setServerStatus NOTIFY changed)
    Q_PROPERTY(QString serverStatusName READ serverStatusName NOTIFY changed)
    Q_PROPERTY(QColor serverStatusColor READ serverStatusColor NOTIFY changed)
    Q_PROPERTY(int playerCount READ playerCount WRITE setPlayerCount NOTIFY changed)
    Q_PROPERTY(bool promoAvailable READ promoAvailable NOTIFY changed)
    Q_PROPERTY(QString promoText READ promoText NOTIFY changed)
    Q_PROPERTY(QVariantList news READ news NOTIFY changed)

public:
    explicit ServerState(QObject* parent = nullptr);
    ~ServerState() override;

    SERVER_STATUS serverStatus() const { return m_serverStatus; }
    QString serverStatusName() const;
    QColor serverStatusColor() const;
    int playerCount() const { return m_playerCount; }
    QDateTime promoEnd() const { return m_promoEnd; }
    double promoBonus() const { return m_promoBonus; }
    const QList<NewsItem>& newsItems() const { return m_news; }

    // The promotion depends on the clock, so these are worked out at each
    // read; the *At forms take the current UTC time from the caller.
    bool promoAvailable() const;
    bool promoAvailableAt(const QDateTime& nowUtc) const;
    QString promoText() const;
    QString promoTextAt(const QDateTime& nowUtc) const;
    QVariantList news() const;

    void setServerStatus(SERVER_STATUS value);
    void setPlayerCount(int value);
    // Each reply replaces its fields and emits once, without comparing.
    void setPromotion(double bonus, const QDateTime& endUtc);
    void setNews(const QList<NewsItem>& items);

signals:
    void changed();

private:
    SERVER_STATUS m_serverStatus = SERVER_STATUS::OFFLINE;
    int m_playerCount = 0;
    QDateTime m_promoEnd;
    double m_promoBonus = 0.0;
    QList<NewsItem> m_news;
};
