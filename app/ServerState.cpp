#include "app/ServerState.h"

#include "app/StoreIfChanged.h"

#include <QVariantMap>

namespace {

constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kSecondsPerHour = 3600;

} // namespace

ServerState::ServerState(QObject* parent) : QObject(parent) {}

ServerState::~ServerState() = default;

QString ServerState::serverStatusName() const
{
    switch (m_serverStatus) {
    case SERVER_STATUS::ONLINE:
        return QStringLiteral("ONLINE");
    case SERVER_STATUS::MAINTENANCE:
        return QStringLiteral("MAINTENANCE");
    default:
        return QStringLiteral("OFFLINE");
    }
}

QColor ServerState::serverStatusColor() const
{
    switch (m_serverStatus) {
    case SERVER_STATUS::ONLINE:
        return QColor(0x36, 0xD5, 0x6F);
    case SERVER_STATUS::MAINTENANCE:
        return QColor(0xFF, 0xB0, 0x20);
    default:
        return QColor(0xFF, 0x4D, 0x4D);
    }
}

bool ServerState::promoAvailable() const
{
    return promoAvailableAt(QDateTime::currentDateTimeUtc());
}

bool ServerState::promoAvailableAt(const QDateTime& nowUtc) const
{
    return m_promoEnd.isValid() && nowUtc < m_promoEnd;
}

QString ServerState::promoText() const
{
    return promoTextAt(QDateTime::currentDateTimeUtc());
}

QString ServerState::promoTextAt(const QDateTime& nowUtc) const
{
    if (!m_promoEnd.isValid())
        return QString();
    QString text = QStringLiteral("DONATION PROMO +%1%").arg(QString::number(m_promoBonus, 'f', 0));
    const qint64 seconds = nowUtc.secsTo(m_promoEnd);
    if (seconds <= 0)
        return text + QStringLiteral(" ended.");
    const qint64 days = seconds / kSecondsPerDay;
    const qint64 hours = (seconds % kSecondsPerDay) / kSecondsPerHour;
    if (days == 0)
        return text + QStringLiteral(" (%1h left)").arg(hours);
    return text + QStringLiteral(" (%1d %2h left)").arg(days).arg(hours);
}

QVariantList ServerState::news() const
{
    QVariantList list;
    list.reserve(m_news.size());
    for (const NewsItem& item : m_news) {
        list.append(QVariantMap{
            {QStringLiteral("category"), int(item.category)},
            {QStringLiteral("title"), item.title},
            {QStringLiteral("desc"), item.desc},
            {QStringLiteral("dateUtc"), item.dateUtc},
        });
    }
    return list;
}

void ServerState::setServerStatus(SERVER_STATUS value)
{
    if (storeIfChanged(m_serverStatus, value))
        emit changed();
}

void ServerState::setPlayerCount(int value)
{
    if (storeIfChanged(m_playerCount, value))
        emit changed();
}

void ServerState::setPromotion(double bonus, const QDateTime& endUtc)
{
    m_promoBonus = bonus;
    m_promoEnd = endUtc;
    emit changed();
}

void ServerState::setNews(const QList<NewsItem>& items)
{
    m_news = items;
    emit changed();
}
