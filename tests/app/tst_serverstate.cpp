#include "app/ServerState.h"

#include <QSignalSpy>
#include <QtTest>

class tst_ServerState : public QObject
{
    Q_OBJECT

private slots:
    void statusTexts_data();
    void statusTexts();
    void statusTypeIsRegisteredByName();
    void singleFieldWritesCompare();
    void promoText_data();
    void promoText();
    void promoTextAgainstTheClock();
    void repliesEmitWithoutComparing();
    void newsForQml();
};

void tst_ServerState::statusTexts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("color");
    QTest::newRow("offline") << 0 << "OFFLINE"
                             << "#ff4d4d";
    QTest::newRow("online") << 1 << "ONLINE"
                            << "#36d56f";
    QTest::newRow("maintenance") << 2 << "MAINTENANCE"
                                 << "#ffb020";
    QTest::newRow("unknown 7") << 7 << "OFFLINE"
                               << "#ff4d4d";
    QTest::newRow("unknown 255") << 255 << "OFFLINE"
                                 << "#ff4d4d";
}

void tst_ServerState::statusTexts()
{
    QFETCH(int, status);
    QFETCH(QString, name);
    QFETCH(QString, color);
    ServerState server;
    server.setServerStatus(static_cast<SERVER_STATUS>(status));
    QCOMPARE(server.serverStatusName(), name);
    QCOMPARE(server.serverStatusColor(), QColor(color));
    QCOMPARE(server.serverStatusColor().alpha(), 255);
    QCOMPARE(server.property("serverStatusName").toString(), name);
}

void tst_ServerState::statusTypeIsRegisteredByName()
{
    QCOMPARE(sizeof(SERVER_STATUS), size_t(1));
    QCOMPARE(QByteArray(QMetaType::fromType<SERVER_STATUS>().name()), QByteArray("SERVER_STATUS"));
    ServerState server;
    QCOMPARE(server.property("serverStatus").value<SERVER_STATUS>(), SERVER_STATUS::OFFLINE);
}

void tst_ServerState::singleFieldWritesCompare()
{
    ServerState server;
    QSignalSpy spy(&server, &ServerState::changed);
    server.setServerStatus(SERVER_STATUS::OFFLINE);
    server.setPlayerCount(0);
    QCOMPARE(spy.count(), 0);
    server.setServerStatus(SERVER_STATUS::ONLINE);
    server.setServerStatus(SERVER_STATUS::ONLINE);
    server.setPlayerCount(42);
    server.setPlayerCount(42);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(server.playerCount(), 42);
}

void tst_ServerState::promoText_data()
{
    QTest::addColumn<double>("bonus");
    QTest::addColumn<qint64>("secondsLeft");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("available");
    const qint64 hour = 3600;
    const qint64 day = 86400;
    QTest::newRow("days and hours")
        << 25.0 << 2 * day + 5 * hour + 600 << "DONATION PROMO +25% (2d 5h left)" << true;
    QTest::newRow("minutes only") << 25.0 << qint64(40 * 60) << "DONATION PROMO +25% (0h left)"
                                  << true;
    QTest::newRow("exactly one day") << 25.0 << day << "DONATION PROMO +25% (1d 0h left)" << true;
    QTest::newRow("hours only") << 10.0 << 23 * hour + 3599 << "DONATION PROMO +10% (23h left)"
                                << true;
    QTest::newRow("ended") << 25.0 << qint64(-60) << "DONATION PROMO +25% ended." << false;
    QTest::newRow("ends now") << 25.0 << qint64(0) << "DONATION PROMO +25% ended." << false;
    QTest::newRow("bonus rounded") << 12.75 << hour << "DONATION PROMO +13% (1h left)" << true;
}

void tst_ServerState::promoText()
{
    QFETCH(double, bonus);
    QFETCH(qint64, secondsLeft);
    QFETCH(QString, text);
    QFETCH(bool, available);
    const QDateTime now = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
    ServerState server;
    server.setPromotion(bonus, now.addSecs(secondsLeft));
    QCOMPARE(server.promoTextAt(now), text);
    QCOMPARE(server.promoAvailableAt(now), available);
}

// The properties read the real clock; the ends sit half an hour inside an
// hour so that a slow run cannot cross into the next text.
void tst_ServerState::promoTextAgainstTheClock()
{
    ServerState server;
    QCOMPARE(server.promoText(), QString());
    QVERIFY(!server.promoAvailable());

    const QDateTime now = QDateTime::currentDateTimeUtc();
    server.setPromotion(25, now.addSecs(2 * 86400 + 5 * 3600 + 1800));
    QCOMPARE(server.property("promoText").toString(),
             QStringLiteral("DONATION PROMO +25% (2d 5h left)"));
    QVERIFY(server.property("promoAvailable").toBool());

    server.setPromotion(25, now.addSecs(-1800));
    QCOMPARE(server.promoText(), QStringLiteral("DONATION PROMO +25% ended."));
    QVERIFY(!server.promoAvailable());

    server.setPromotion(25, QDateTime());
    QCOMPARE(server.promoText(), QString());
    QVERIFY(!server.promoAvailable());
}

void tst_ServerState::repliesEmitWithoutComparing()
{
    ServerState server;
    QSignalSpy spy(&server, &ServerState::changed);
    server.setPromotion(0, QDateTime());
    server.setPromotion(0, QDateTime());
    server.setNews({});
    server.setNews({});
    QCOMPARE(spy.count(), 4);
}

void tst_ServerState::newsForQml()
{
    ServerState server;
    QCOMPARE(server.property("news").toList(), QVariantList());

    const QDateTime date(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    server.setNews({{2, "Patch 1.2", "Fixes", date},
                    {0, "Welcome", "Hello", date.addDays(-1)},
                    {1, "Downtime", "Soon", date.addDays(-2)}});
    const QVariantList news = server.property("news").toList();
    QCOMPARE(news.size(), 3);
    const QVariantMap first = news.at(0).toMap();
    QCOMPARE(first.keys(), (QStringList{"category", "dateUtc", "desc", "title"}));
    QCOMPARE(first.value("category").metaType(), QMetaType::fromType<int>());
    QCOMPARE(first.value("category").toInt(), 2);
    QCOMPARE(first.value("title").toString(), QStringLiteral("Patch 1.2"));
    QCOMPARE(first.value("desc").toString(), QStringLiteral("Fixes"));
    QCOMPARE(first.value("dateUtc").toDateTime(), date);
    QCOMPARE(news.at(1).toMap().value("title").toString(), QStringLiteral("Welcome"));
    QCOMPARE(news.at(2).toMap().value("category").toInt(), 1);
}

QTEST_GUILESS_MAIN(tst_ServerState)
#include "tst_serverstate.moc"
