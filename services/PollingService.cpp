#include "services/PollingService.h"

#include "app/Constants.h"
#include "app/ServerState.h"
#include "services/NetworkService.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

constexpr qint64 kSecondsPerMinute = 60;

const QString kJsonErrorPrefix = QStringLiteral("Json parse error: ");

// A reply may outlive the service (the network object can be the last to
// go), so the handlers only run while the service still exists.
template<typename... Args>
auto whileAlive(PollingService* service, void (PollingService::*handler)(Args...))
{
    return [self = QPointer<PollingService>(service), handler](Args... args) {
        if (self)
            (self.data()->*handler)(args...);
    };
}

// A decimal number that fits 32 bits, or nothing.
bool readInt32(const QString& text, int* value)
{
    bool ok = false;
    *value = text.trimmed().toInt(&ok, 10);
    return ok;
}

SERVER_STATUS statusFromText(const QString& text)
{
    int value = 0;
    if (!readInt32(text, &value))
        return SERVER_STATUS::OFFLINE;
    if (value == 1)
        return SERVER_STATUS::ONLINE;
    if (value == -1)
        return SERVER_STATUS::MAINTENANCE;
    return SERVER_STATUS::OFFLINE;
}

int playerCountFromText(const QString& text)
{
    int value = 0;
    return readInt32(text, &value) ? value : 0;
}

quint8 newsCategory(int value)
{
    return (value == 1 || value == 2) ? quint8(value) : quint8(0);
}

} // namespace

PollingService::PollingService(ServerState* server, [[maybe_unused]] ErrorState* errorState,
                               NetworkService* network, QObject* parent)
    : QObject(parent), server(server), network(network)
{}

void PollingService::start()
{
    if (!timer) {
        timer = new QTimer(this);
        timer->setInterval(intervalMs);
        connect(timer, &QTimer::timeout, this, &PollingService::refreshAll);
    }
    if (timer->isActive())
        return;
    timer->start();
    refreshAll();
}

void PollingService::setInterval(int ms)
{
    intervalMs = ms;
    if (timer)
        timer->setInterval(ms);
}

void PollingService::refreshAll()
{
    qDebug("Polling: refresh all");
    refreshServerStatus();
    refreshPlayerCount();
    refreshDonationPromo();
    refreshNews();
}

void PollingService::refreshServerStatus()
{
    if (serverStatusInFlight)
        return;
    serverStatusInFlight = true;
    network->getText(QUrl(kServerStatusUrl), whileAlive(this, &PollingService::serverStatusArrived),
                     whileAlive(this, &PollingService::serverStatusFailed), kRequestTimeoutMs);
}

void PollingService::refreshPlayerCount()
{
    if (playerCountInFlight)
        return;
    playerCountInFlight = true;
    network->getText(QUrl(kPlayersCountUrl), whileAlive(this, &PollingService::playerCountArrived),
                     whileAlive(this, &PollingService::playerCountFailed), kRequestTimeoutMs);
}

void PollingService::refreshDonationPromo()
{
    if (promoInFlight)
        return;
    promoInFlight = true;
    network->getJson(QUrl(kDonationPromoUrl), whileAlive(this, &PollingService::promoArrived),
                     whileAlive(this, &PollingService::promoFailed), kRequestTimeoutMs);
}

void PollingService::refreshNews()
{
    if (newsInFlight)
        return;
    newsInFlight = true;
    network->getJson(QUrl(kNewsUrl), whileAlive(this, &PollingService::newsArrived),
                     whileAlive(this, &PollingService::newsFailed), kRequestTimeoutMs);
}

void PollingService::serverStatusArrived(const QString& text)
{
    serverStatusInFlight = false;
    server->setServerStatus(statusFromText(text));
}

void PollingService::serverStatusFailed(const QString& message)
{
    serverStatusInFlight = false;
    qWarning() << message;
    server->setServerStatus(SERVER_STATUS::OFFLINE);
}

void PollingService::playerCountArrived(const QString& text)
{
    playerCountInFlight = false;
    server->setPlayerCount(playerCountFromText(text));
}

void PollingService::playerCountFailed(const QString& message)
{
    playerCountInFlight = false;
    qWarning() << message;
    server->setPlayerCount(0);
}

void PollingService::promoArrived(const QJsonDocument& document)
{
    promoInFlight = false;
    const auto [bonus, minutesLeft] = parseDonationPromo(document);
    QDateTime end;
    if (minutesLeft > 0)
        end = QDateTime::currentDateTimeUtc().addSecs(qint64(minutesLeft) * kSecondsPerMinute);
    server->setPromotion(bonus, end);
}

void PollingService::promoFailed(const QString& message)
{
    promoInFlight = false;
    qWarning() << message;
    server->setPromotion(0.0, QDateTime());
}

void PollingService::newsArrived(const QJsonDocument& document)
{
    newsInFlight = false;
    QList<NewsItem> items;
    QString error;
    if (parseNews(document, items, error, kMaxNewsItems)) {
        server->setNews(items);
        return;
    }
    qWarning() << error;
    server->setNews({});
}

void PollingService::newsFailed(const QString& message)
{
    newsInFlight = false;
    qWarning() << message;
    server->setNews({});
}

QPair<double, int> parseDonationPromo(const QJsonDocument& document)
{
    if (!document.isObject())
        return {0.0, 0};
    const QJsonObject object = document.object();
    return {object.value(QLatin1String("bonus")).toDouble(0.0),
            object.value(QLatin1String("minutesLeft")).toInt(0)};
}

bool parseNews(const QJsonDocument& document, QList<NewsItem>& items, QString& error, int maxCount)
{
    items.clear();
    error.clear();
    if (!document.isArray()) {
        error = kJsonErrorPrefix + QStringLiteral("Root is not an array.");
        return false;
    }
    const QJsonArray array = document.array();
    const qsizetype count = std::min<qsizetype>(array.size(), std::max(maxCount, 0));
    for (qsizetype i = 0; i < count; ++i) {
        const QJsonValue element = array.at(i);
        if (!element.isObject()) {
            error = kJsonErrorPrefix + QStringLiteral("Item %1 is not an object.").arg(i);
            return false;
        }
        const QJsonObject object = element.toObject();
        NewsItem item;
        item.category = newsCategory(object.value(QLatin1String("category")).toInt(-1));
        item.title = object.value(QLatin1String("title")).toString();
        item.desc = object.value(QLatin1String("desc")).toString();
        const QString dateText = object.value(QLatin1String("date")).toString();
        item.dateUtc = parseNewsDate(dateText);
        if (!item.dateUtc.isValid()) {
            error =
                kJsonErrorPrefix +
                QStringLiteral("Item %1 has invalid date: '%2'.").arg(QString::number(i), dateText);
            return false;
        }
        items.append(item);
    }
    return true;
}

QDateTime parseNewsDate(const QString& text)
{
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        date = QDateTime::fromString(text, Qt::ISODate);
    if (date.isValid())
        date.setTimeSpec(Qt::UTC);
    return date;
}
