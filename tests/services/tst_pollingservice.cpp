#include "app/Constants.h"
#include "app/ErrorState.h"
#include "app/ServerState.h"
#include "services/NetworkService.h"
#include "services/PollingService.h"
#include "tests/services/kit/HttpAnswers.h"
#include "tests/services/kit/LogCapture.h"
#include "tests/services/kit/ProxyServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

using vorn::webapi::HttpAnswer;
using vorn::webapi::HttpRequest;

Q_DECLARE_METATYPE(vorn::webapi::HttpAnswer)
Q_DECLARE_METATYPE(NewsItem)

namespace {

constexpr int kWaitMs = 10000; // limit for an answer to arrive; never reached when all is well
constexpr int kTimeoutWaitMs =
    20000;                     // the real 8-s request time-out, with room for a loaded machine
constexpr int kHangMs = 15000; // an answer that only comes after the request time-out
constexpr int kFastPeriodMs = 100;

const QString kStatusPath = QStringLiteral("/server-status");
const QString kPlayersPath = QStringLiteral("/players-count");
const QString kPromoPath = QStringLiteral("/donation-promo");
const QString kNewsPath = QStringLiteral("/news");

// The service's own warnings; the client's "HTTP FAIL" dumps are its business.
QStringList warnings()
{
    QStringList lines;
    for (const QString& line : LogCapture::lines()) {
        if (line.startsWith(QLatin1String("[default] W ")) && !line.contains("HTTP FAIL"))
            lines.append(line);
    }
    return lines;
}

int refreshAllCount()
{
    return int(LogCapture::lines().count(QStringLiteral("[default] D Polling: refresh all\n")));
}

// The start of the line a failure writes: the text quoted as the logging
// stream quotes a string.
QString warningStart(const QString& text)
{
    return QStringLiteral("[default] W \"") + text;
}

QString networkFailure(const QString& url, int status)
{
    return warningStart(QStringLiteral("GET failed: url=%1 http=%2 err=").arg(url).arg(status));
}

QString httpError(const QString& url, int status)
{
    return warningStart(QStringLiteral("HTTP error: url=%1 http=%2 body=").arg(url).arg(status));
}

QString badJson(const QString& url)
{
    return warningStart(QStringLiteral("JSON parse error: url=%1 err=").arg(url));
}

QString newsError(const QString& text)
{
    return warningStart(QStringLiteral("Json parse error: ") + text + QStringLiteral("\"\n"));
}

HttpAnswer hanging(HttpAnswer answer)
{
    answer.headerDelayMs = kHangMs;
    return answer;
}

QDateTime utc(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC);
}

QJsonObject newsObject(const QJsonValue& category, const QString& title, const QString& date)
{
    QJsonObject object{{"title", title}, {"desc", title + QStringLiteral(" body")}, {"date", date}};
    if (!category.isUndefined())
        object.insert("category", category);
    return object;
}

NewsItem newsItem(quint8 category, const QString& title, const QDateTime& date)
{
    return NewsItem{category, title, title + QStringLiteral(" body"), date};
}

HttpAnswer jsonOf(const QJsonArray& array)
{
    return HttpAnswer::json(QJsonDocument(array));
}

const QString kDateA = QStringLiteral("2026-12-01T10:00:00Z");
const QString kDateB = QStringLiteral("2026-12-02T11:30:00Z");
const QString kDateC = QStringLiteral("2026-12-03T12:45:00Z");

QJsonArray fiveValidNews()
{
    return {newsObject(0, "A", kDateA), newsObject(1, "B", kDateB), newsObject(2, "C", kDateC),
            newsObject(1, "D", kDateA), newsObject(0, "E", kDateB)};
}

QList<NewsItem> firstThreeNews()
{
    return {newsItem(0, "A", utc(2026, 12, 1, 10, 0, 0)),
            newsItem(1, "B", utc(2026, 12, 2, 11, 30, 0)),
            newsItem(2, "C", utc(2026, 12, 3, 12, 45, 0))};
}

HttpAnswer validNewsAnswer()
{
    return jsonOf({newsObject(2, "Patch", kDateA)});
}

HttpAnswer validPromoAnswer()
{
    return HttpAnswer::json(QJsonDocument(QJsonObject{{"bonus", 25}, {"minutesLeft", 60}}));
}

} // namespace

class tst_PollingService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void startRefreshesAtOnceWithOneTimer();
    void refreshesEveryPeriod();
    void serverStatusAnswers_data();
    void serverStatusAnswers();
    void playerCountAnswers_data();
    void playerCountAnswers();
    void promotionAnswers_data();
    void promotionAnswers();
    void newsAnswers_data();
    void newsAnswers();
    void newsDates_data();
    void newsDates();
    void newsItemLimit_data();
    void newsItemLimit();
    void timeOutsTurnEveryValueNeutral();
    void hangingRequestIsNotRepeatedAndHoldsNothingBack();
    void answerAfterTheServiceIsGoneIsIgnored();

private:
    void scriptAllValid();
    void verifyNothingShown();
    // No warning when `warning` is empty, else exactly one that begins with it.
    void verifyWarning(const QString& warning);

    ProxyServer server;
    std::unique_ptr<NetworkService> network;
    std::unique_ptr<ServerState> state;
    std::unique_ptr<ErrorState> errors;
    std::unique_ptr<PollingService> polling;
    std::unique_ptr<QSignalSpy> stateChanges;
    std::unique_ptr<QSignalSpy> errorChanges;
};

void tst_PollingService::initTestCase()
{
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    LogCapture::install(LogCapture::Dumps::Quiet);
}

void tst_PollingService::cleanupTestCase()
{
    LogCapture::uninstall();
}

void tst_PollingService::init()
{
    server.reset();
    server.answerUnscriptedWith404();
    LogCapture::lines().clear();
    network = std::make_unique<NetworkService>();
    state = std::make_unique<ServerState>();
    errors = std::make_unique<ErrorState>();
    polling = std::make_unique<PollingService>(state.get(), errors.get(), network.get());
    stateChanges = std::make_unique<QSignalSpy>(state.get(), &ServerState::changed);
    errorChanges = std::make_unique<QSignalSpy>(errors.get(), &ErrorState::changed);
}

void tst_PollingService::cleanup()
{
    polling.reset();
    stateChanges.reset();
    errorChanges.reset();
    network.reset();
    state.reset();
    errors.reset();
    // A test's own handler may refer to its locals.
    server.answerUnscriptedWith404();
}

void tst_PollingService::scriptAllValid()
{
    server.scriptStanding(kStatusPath, HttpAnswer::text("1"));
    server.scriptStanding(kPlayersPath, HttpAnswer::text("42"));
    server.scriptStanding(kPromoPath, validPromoAnswer());
    server.scriptStanding(kNewsPath, validNewsAnswer());
}

void tst_PollingService::verifyNothingShown()
{
    QCOMPARE(errorChanges->count(), 0);
    QVERIFY(!errors->visible());
    QVERIFY(errors->message().isEmpty());
}

void tst_PollingService::verifyWarning(const QString& warning)
{
    const QStringList logged = warnings();
    if (warning.isEmpty()) {
        QVERIFY2(logged.isEmpty(), qPrintable(logged.join("")));
        return;
    }
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().startsWith(warning), qPrintable(logged.first()));
}

void tst_PollingService::startRefreshesAtOnceWithOneTimer()
{
    scriptAllValid();
    QCOMPARE(polling->interval(), 10000);

    polling->start();
    polling->start();

    QCOMPARE(refreshAllCount(), 1);
    const QList<QTimer*> timers = polling->findChildren<QTimer*>();
    QCOMPARE(timers.size(), 1);
    QVERIFY(timers.first()->isActive());
    QVERIFY(!timers.first()->isSingleShot());
    QCOMPARE(timers.first()->interval(), 10000);

    QTRY_COMPARE_WITH_TIMEOUT(state->serverStatus(), SERVER_STATUS::ONLINE, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(state->playerCount(), 42, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(state->promoAvailable(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(state->newsItems().size(), 1, kWaitMs);
    for (const QString& path : {kStatusPath, kPlayersPath, kPromoPath, kNewsPath}) {
        const auto requests = server.requestsTo(path);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("GET"));
        QCOMPARE(requests.first().hostName, QStringLiteral("api.vorn.test"));
    }
    QVERIFY(warnings().isEmpty());
    verifyNothingShown();
}

void tst_PollingService::refreshesEveryPeriod()
{
    int playersAsked = 0;
    // Each answer differs, so the state shows that every period is read.
    server.setHandler([&playersAsked](const HttpRequest& request) {
        if (request.decodedPath() == kPlayersPath)
            return HttpAnswer::text(QByteArray::number(++playersAsked));
        return HttpAnswer::text("unexpected", 404);
    });
    server.scriptStanding(kStatusPath, HttpAnswer::text("1"));
    server.scriptStanding(kPromoPath, validPromoAnswer());
    server.scriptStanding(kNewsPath, validNewsAnswer());
    polling->setInterval(kFastPeriodMs);

    polling->start();

    QTRY_VERIFY_WITH_TIMEOUT(state->playerCount() >= 4, kWaitMs);
    for (const QString& path : {kStatusPath, kPlayersPath, kPromoPath, kNewsPath})
        QTRY_VERIFY_WITH_TIMEOUT(server.requestsTo(path).size() >= 4, kWaitMs);
    QVERIFY(refreshAllCount() >= 4);
    QCOMPARE(polling->findChild<QTimer*>()->interval(), kFastPeriodMs);
    QVERIFY(warnings().isEmpty());
    verifyNothingShown();
}

void tst_PollingService::serverStatusAnswers_data()
{
    QTest::addColumn<HttpAnswer>("answer");
    QTest::addColumn<SERVER_STATUS>("expected");
    QTest::addColumn<QString>("warning");

    const QString url = kServerStatusUrl;
    QTest::newRow("1 with blanks") << HttpAnswer::text(" 1 \n") << SERVER_STATUS::ONLINE << "";
    QTest::newRow("-1") << HttpAnswer::text("-1") << SERVER_STATUS::MAINTENANCE << "";
    QTest::newRow("2 is not maintenance") << HttpAnswer::text("2") << SERVER_STATUS::OFFLINE << "";
    QTest::newRow("0") << HttpAnswer::text("0") << SERVER_STATUS::OFFLINE << "";
    QTest::newRow("a word") << HttpAnswer::text("online") << SERVER_STATUS::OFFLINE << "";
    QTest::newRow("empty body") << HttpAnswer::text("") << SERVER_STATUS::OFFLINE << "";
    QTest::newRow("1.0") << HttpAnswer::text("1.0") << SERVER_STATUS::OFFLINE << "";
    QTest::newRow("2^32 + 1 does not wrap to 1")
        << HttpAnswer::text("4294967297") << SERVER_STATUS::OFFLINE << "";
    QTest::newRow("http 500") << HttpAnswer::text("down", 500) << SERVER_STATUS::OFFLINE
                              << networkFailure(url, 500);
    QTest::newRow("http 404") << HttpAnswer::text("gone", 404) << SERVER_STATUS::OFFLINE
                              << networkFailure(url, 404);
    QTest::newRow("http 304 is no answer")
        << HttpAnswer::empty(304) << SERVER_STATUS::OFFLINE << httpError(url, 304);
    QTest::newRow("connection closed")
        << noAnswer() << SERVER_STATUS::OFFLINE << networkFailure(url, 0);
}

void tst_PollingService::serverStatusAnswers()
{
    QFETCH(HttpAnswer, answer);
    QFETCH(SERVER_STATUS, expected);
    QFETCH(QString, warning);
    server.scriptStanding(kStatusPath, answer);
    const SERVER_STATUS before =
        expected == SERVER_STATUS::OFFLINE ? SERVER_STATUS::ONLINE : SERVER_STATUS::OFFLINE;
    state->setServerStatus(before);
    stateChanges->clear();

    polling->refreshServerStatus();

    QTRY_COMPARE_WITH_TIMEOUT(state->serverStatus(), expected, kWaitMs);
    QCOMPARE(stateChanges->count(), 1);
    verifyWarning(warning);
    verifyNothingShown();
}

void tst_PollingService::playerCountAnswers_data()
{
    QTest::addColumn<HttpAnswer>("answer");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("warning");

    const QString url = kPlayersCountUrl;
    QTest::newRow("42") << HttpAnswer::text("42") << 42 << "";
    QTest::newRow("blanks around") << HttpAnswer::text("\t 17 \r\n") << 17 << "";
    QTest::newRow("negative as it is") << HttpAnswer::text("-5") << -5 << "";
    QTest::newRow("largest 32-bit") << HttpAnswer::text("2147483647") << 2147483647 << "";
    QTest::newRow("beyond 32 bits") << HttpAnswer::text("2147483648") << 0 << "";
    QTest::newRow("far beyond 32 bits") << HttpAnswer::text("4294967338") << 0 << "";
    QTest::newRow("empty body") << HttpAnswer::text("") << 0 << "";
    QTest::newRow("a word") << HttpAnswer::text("many") << 0 << "";
    QTest::newRow("a fraction") << HttpAnswer::text("12.5") << 0 << "";
    QTest::newRow("http 503") << HttpAnswer::text("busy", 503) << 0 << networkFailure(url, 503);
    QTest::newRow("connection closed") << noAnswer() << 0 << networkFailure(url, 0);
}

void tst_PollingService::playerCountAnswers()
{
    QFETCH(HttpAnswer, answer);
    QFETCH(int, expected);
    QFETCH(QString, warning);
    server.scriptStanding(kPlayersPath, answer);
    state->setPlayerCount(expected == 0 ? 99 : 0);
    stateChanges->clear();

    polling->refreshPlayerCount();

    QTRY_COMPARE_WITH_TIMEOUT(state->playerCount(), expected, kWaitMs);
    QCOMPARE(stateChanges->count(), 1);
    verifyWarning(warning);
    verifyNothingShown();
}

void tst_PollingService::promotionAnswers_data()
{
    QTest::addColumn<HttpAnswer>("answer");
    QTest::addColumn<double>("bonus");
    QTest::addColumn<int>("minutesLeft"); // -1: no end
    QTest::addColumn<QString>("warning");

    const QString url = kDonationPromoUrl;
    QTest::newRow("50 for 90 minutes")
        << HttpAnswer::json(R"({"bonus": 50, "minutesLeft": 90})") << 50.0 << 90 << "";
    QTest::newRow("no minutes left")
        << HttpAnswer::json(R"({"bonus": 50, "minutesLeft": 0})") << 50.0 << -1 << "";
    QTest::newRow("negative minutes")
        << HttpAnswer::json(R"({"bonus": 12.75, "minutesLeft": -5})") << 12.75 << -1 << "";
    QTest::newRow("no bonus, two days")
        << HttpAnswer::json(R"({"minutesLeft": 2880})") << 0.0 << 2880 << "";
    QTest::newRow("fields missing") << HttpAnswer::json("{}") << 0.0 << -1 << "";
    QTest::newRow("fields as text")
        << HttpAnswer::json(R"({"bonus": "50", "minutesLeft": "90"})") << 0.0 << -1 << "";
    QTest::newRow("an array") << HttpAnswer::json("[50, 90]") << 0.0 << -1 << "";
    QTest::newRow("http 500") << HttpAnswer::json("{}", 500) << 0.0 << -1
                              << networkFailure(url, 500);
    QTest::newRow("malformed json")
        << HttpAnswer::json(R"({"bonus": 50,)") << 0.0 << -1 << badJson(url);
    QTest::newRow("empty body") << HttpAnswer::json("") << 0.0 << -1 << badJson(url);
}

void tst_PollingService::promotionAnswers()
{
    QFETCH(HttpAnswer, answer);
    QFETCH(double, bonus);
    QFETCH(int, minutesLeft);
    QFETCH(QString, warning);
    server.scriptStanding(kPromoPath, answer);
    state->setPromotion(99.0, QDateTime::currentDateTimeUtc().addDays(3));
    stateChanges->clear();
    const QDateTime before = QDateTime::currentDateTimeUtc();

    polling->refreshDonationPromo();

    QTRY_COMPARE_WITH_TIMEOUT(stateChanges->count(), 1, kWaitMs);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QCOMPARE(state->promoBonus(), bonus);
    const QDateTime end = state->promoEnd();
    if (minutesLeft < 0) {
        QVERIFY(!end.isValid());
        QVERIFY(!state->promoAvailable());
    } else {
        QCOMPARE(end.timeSpec(), Qt::UTC);
        QVERIFY(end >= before.addSecs(minutesLeft * 60));
        QVERIFY(end <= after.addSecs(minutesLeft * 60));
        QVERIFY(state->promoAvailable());
    }
    verifyWarning(warning);
    verifyNothingShown();
}

void tst_PollingService::newsAnswers_data()
{
    QTest::addColumn<HttpAnswer>("answer");
    QTest::addColumn<QList<NewsItem>>("expected");
    QTest::addColumn<QString>("warning");

    const QString url = kNewsUrl;
    const QDateTime dateA = utc(2026, 12, 1, 10, 0, 0);
    QTest::newRow("five items give the first three")
        << jsonOf(fiveValidNews()) << firstThreeNews() << "";
    QJsonArray fourthBroken = fiveValidNews();
    fourthBroken.replace(3, QStringLiteral("junk"));
    QTest::newRow("a fourth that is no object is not looked at")
        << jsonOf(fourthBroken) << firstThreeNews() << "";
    QTest::newRow("empty array") << jsonOf({}) << QList<NewsItem>() << "";
    QTest::newRow("other categories are information")
        << jsonOf({newsObject(7, "Seven", kDateA),
                   newsObject(QJsonValue::Undefined, "None", kDateA),
                   newsObject("2", "Text", kDateA)})
        << QList<NewsItem>{newsItem(0, "Seven", dateA), newsItem(0, "None", dateA),
                           newsItem(0, "Text", dateA)}
        << "";
    QTest::newRow("title and desc missing")
        << jsonOf({QJsonObject{{"category", 1}, {"date", kDateA}}})
        << QList<NewsItem>{NewsItem{1, QString(), QString(), dateA}} << "";
    QTest::newRow("second date is not ISO 8601")
        << jsonOf({newsObject(0, "A", kDateA), newsObject(0, "B", "yesterday")})
        << QList<NewsItem>() << newsError("Item 1 has invalid date: 'yesterday'.");
    QTest::newRow("date missing") << jsonOf({QJsonObject{{"title", "T"}}}) << QList<NewsItem>()
                                  << newsError("Item 0 has invalid date: ''.");
    QTest::newRow("first item is no object")
        << jsonOf({42, newsObject(0, "A", kDateA)}) << QList<NewsItem>()
        << newsError("Item 0 is not an object.");
    QTest::newRow("root is an object")
        << HttpAnswer::json(QJsonDocument(newsObject(0, "A", kDateA))) << QList<NewsItem>()
        << newsError("Root is not an array.");
    QTest::newRow("http 500") << HttpAnswer::json("[]", 500) << QList<NewsItem>()
                              << networkFailure(url, 500);
    QTest::newRow("malformed json")
        << HttpAnswer::json("[{\"title\": ") << QList<NewsItem>() << badJson(url);
}

void tst_PollingService::newsAnswers()
{
    QFETCH(HttpAnswer, answer);
    QFETCH(QList<NewsItem>, expected);
    QFETCH(QString, warning);
    server.scriptStanding(kNewsPath, answer);
    state->setNews({newsItem(2, "Old", utc(2026, 1, 1, 0, 0, 0))});
    stateChanges->clear();

    polling->refreshNews();

    QTRY_COMPARE_WITH_TIMEOUT(stateChanges->count(), 1, kWaitMs);
    const QList<NewsItem>& items = state->newsItems();
    QCOMPARE(items.size(), expected.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        QCOMPARE(items[i].category, expected[i].category);
        QCOMPARE(items[i].title, expected[i].title);
        QCOMPARE(items[i].desc, expected[i].desc);
        QCOMPARE(items[i].dateUtc, expected[i].dateUtc);
        QCOMPARE(items[i].dateUtc.timeSpec(), Qt::UTC);
    }
    verifyWarning(warning);
    verifyNothingShown();
}

void tst_PollingService::newsDates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: the text is refused

    QTest::newRow("milliseconds and Z")
        << "2026-03-14T09:26:53.589Z" << utc(2026, 3, 14, 9, 26, 53, 589);
    QTest::newRow("no zone") << "2026-03-14T09:26:53" << utc(2026, 3, 14, 9, 26, 53);
    QTest::newRow("offset replaced, not converted")
        << "2026-03-14T09:26:53+02:00" << utc(2026, 3, 14, 9, 26, 53);
    QTest::newRow("milliseconds and negative offset")
        << "2026-03-14T23:59:59.001-05:30" << utc(2026, 3, 14, 23, 59, 59, 1);
    QTest::newRow("not ISO 8601") << "14.03.2026 09:26" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void tst_PollingService::newsDates()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);

    const QDateTime date = parseNewsDate(text);

    QCOMPARE(date.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(date.timeSpec(), Qt::UTC);
        QCOMPARE(date, expected);
    }
}

void tst_PollingService::newsItemLimit_data()
{
    QTest::addColumn<int>("maxCount");
    QTest::addColumn<int>("expected");

    QTest::newRow("negative counts as 0") << -1 << 0;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("2 of 5") << 2 << 2;
    QTest::newRow("more than there are") << 9 << 5;
}

void tst_PollingService::newsItemLimit()
{
    QFETCH(int, maxCount);
    QFETCH(int, expected);
    QList<NewsItem> items{newsItem(0, "Stale", utc(2026, 1, 1, 0, 0, 0))};
    QString error = QStringLiteral("stale");

    QVERIFY(parseNews(QJsonDocument(fiveValidNews()), items, error, maxCount));

    QCOMPARE(items.size(), expected);
    QVERIFY(error.isEmpty());
}

void tst_PollingService::timeOutsTurnEveryValueNeutral()
{
    server.script(kStatusPath, {HttpAnswer::text("1"), hanging(HttpAnswer::text("1"))});
    server.script(kPlayersPath, {HttpAnswer::text("42"), hanging(HttpAnswer::text("42"))});
    server.script(kPromoPath, {validPromoAnswer(), hanging(validPromoAnswer())});
    server.script(kNewsPath, {validNewsAnswer(), hanging(validNewsAnswer())});
    // Rounds by hand: no period may come between them.
    polling->refreshAll();
    QTRY_COMPARE_WITH_TIMEOUT(state->serverStatus(), SERVER_STATUS::ONLINE, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(state->playerCount(), 42, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(state->promoAvailable(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(state->newsItems().size(), 1, kWaitMs);

    polling->refreshAll();

    QTRY_COMPARE_WITH_TIMEOUT(warnings().size(), 4, kTimeoutWaitMs);
    QCOMPARE(state->serverStatus(), SERVER_STATUS::OFFLINE);
    QCOMPARE(state->playerCount(), 0);
    QCOMPARE(state->promoBonus(), 0.0);
    QVERIFY(!state->promoEnd().isValid());
    QVERIFY(state->newsItems().isEmpty());
    QStringList logged = warnings();
    logged.sort();
    QStringList urls{kDonationPromoUrl, kNewsUrl, kPlayersCountUrl, kServerStatusUrl};
    urls.sort();
    for (int i = 0; i < urls.size(); ++i)
        QVERIFY2(logged[i].startsWith(networkFailure(urls[i], 0)), qPrintable(logged[i]));
    verifyNothingShown();
}

void tst_PollingService::hangingRequestIsNotRepeatedAndHoldsNothingBack()
{
    int playersAsked = 0;
    server.setHandler([&playersAsked](const HttpRequest& request) {
        if (request.decodedPath() == kPlayersPath)
            return HttpAnswer::text(QByteArray::number(++playersAsked));
        return HttpAnswer::text("unexpected", 404);
    });
    server.scriptStanding(kStatusPath, HttpAnswer::text("-1"));
    server.scriptStanding(kPromoPath, validPromoAnswer());
    server.script(kNewsPath, {hanging(validNewsAnswer())});
    server.scriptStanding(kNewsPath, jsonOf(fiveValidNews()));
    polling->setInterval(kFastPeriodMs);
    // The failure is logged and written in one pass, so no request can slip
    // in between: the count seen then is what was sent while it hung.
    qsizetype newsSentWhileHanging = -1;
    connect(state.get(), &ServerState::changed, this, [&] {
        if (newsSentWhileHanging < 0 && !warnings().isEmpty())
            newsSentWhileHanging = server.requestsTo(kNewsPath).size();
    });

    polling->start();

    QTRY_COMPARE_WITH_TIMEOUT(server.requestsTo(kNewsPath).size(), 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(server.requestsTo(kStatusPath).size() >= 5, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(server.requestsTo(kPromoPath).size() >= 5, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(state->playerCount() >= 5, kWaitMs);
    QCOMPARE(state->serverStatus(), SERVER_STATUS::MAINTENANCE);
    QCOMPARE(server.requestsTo(kNewsPath).size(), 1);

    // After its time-out the news request is sent again in a later period.
    QTRY_COMPARE_WITH_TIMEOUT(state->newsItems().size(), 3, kTimeoutWaitMs);
    QCOMPARE(newsSentWhileHanging, 1);
    QVERIFY(server.requestsTo(kNewsPath).size() >= 2);
    const QStringList logged = warnings();
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().startsWith(networkFailure(kNewsUrl, 0)), qPrintable(logged.first()));
    verifyNothingShown();
}

void tst_PollingService::answerAfterTheServiceIsGoneIsIgnored()
{
    HttpAnswer slow = HttpAnswer::text("1");
    slow.headerDelayMs = 300;
    server.scriptStanding(kStatusPath, slow);
    // Answered well after the first, so its reply is handled after the first one's.
    HttpAnswer slower = HttpAnswer::text("7");
    slower.headerDelayMs = 1300;
    server.scriptStanding(kPlayersPath, slower);
    polling->refreshServerStatus();
    QTRY_COMPARE_WITH_TIMEOUT(server.requestsTo(kStatusPath).size(), 1, kWaitMs);

    polling.reset();
    bool laterDone = false;
    network->getText(
        QUrl(kPlayersCountUrl), [&laterDone](const QString&) { laterDone = true; },
        [&laterDone](const QString&) { laterDone = true; }, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(laterDone, kWaitMs);

    QCOMPARE(state->serverStatus(), SERVER_STATUS::OFFLINE);
    QCOMPARE(stateChanges->count(), 0);
}

QTEST_GUILESS_MAIN(tst_PollingService)

#include "tst_pollingservice.moc"
