#pragma once

#include "app/NewsItem.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class ErrorState;
class NetworkService;
class QTimer;
class ServerState;

// Keeps the server status, the player count, the donation promotion and the
// news in ServerState up to date. Each value has its own request; a failure
// is logged and leaves the value neutral (offline, no players, no promotion,
// no news), because the player has nothing to do about it.
class PollingService : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultIntervalMs = 10000;
    static constexpr int kRequestTimeoutMs = 8000;
    static constexpr int kMaxNewsItems = 3;

    // Polling never reports to the player, so errorState is never written.
    PollingService(ServerState* server, ErrorState* errorState, NetworkService* network,
                   QObject* parent = nullptr);

    // Starts the periodic refresh and refreshes at once; a later call while
    // polling runs does nothing.
    void start();

    int interval() const { return intervalMs; }
    // Tests poll faster than the real period.
    void setInterval(int ms);

public slots:
    void refreshAll();
    void refreshServerStatus();
    void refreshPlayerCount();
    void refreshDonationPromo();
    void refreshNews();

private:
    void serverStatusArrived(const QString& text);
    void serverStatusFailed(const QString& message);
    void playerCountArrived(const QString& text);
    void playerCountFailed(const QString& message);
    void promoArrived(const QJsonDocument& document);
    void promoFailed(const QString& message);
    void newsArrived(const QJsonDocument& document);
    void newsFailed(const QString& message);

    ServerState* server;
    NetworkService* network;
    QTimer* timer = nullptr;
    int intervalMs = kDefaultIntervalMs;
    bool playerCountInFlight = false;
    bool serverStatusInFlight = false;
    bool promoInFlight = false;
    bool newsInFlight = false;
};

// (bonus in percent, minutes left); (0, 0) unless the document is an object.
QPair<double, int> parseDonationPromo(const QJsonDocument& document);

// Reads at most maxCount items of a news array, in order; the elements behind
// them are not looked at. On false the error text says why, and items holds
// only what was read before the fault.
bool parseNews(const QJsonDocument& document, QList<NewsItem>& items, QString& error, int maxCount);

// ISO 8601 with or without milliseconds. The clock time read is the UTC time:
// a zone designator in the text is replaced, not converted. Invalid when the
// text is neither form.
QDateTime parseNewsDate(const QString& text);
