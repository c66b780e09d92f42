#include "app/Constants.h"
#include "services/NetworkService.h"
#include "tests/services/kit/HttpAnswers.h"
#include "tests/services/kit/LogCapture.h"
#include "tests/services/kit/Matchers.h"
#include "tests/services/kit/PeakMemory.h"
#include "tests/services/kit/ProxyServer.h"
#include "tests/services/kit/TestFiles.h"
#include "tools/webapi/EndlessJsonServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

using vorn::webapi::EndlessJsonServer;
using vorn::webapi::HttpAnswer;
using vorn::webapi::HttpRequest;
using vorn::webapi::RequestLogEntry;

Q_DECLARE_METATYPE(vorn::webapi::HttpAnswer)

namespace {

constexpr int kWaitMs = 10000; // limit for a request to end; never reached when all is well
constexpr int kShortMs = 200;  // the shortened whole-request time-out of the time-out cases
// The shortened idle time-out where some bytes must arrive before it ends the
// transfer: long enough for a loaded machine, far from the real 60 s.
constexpr int kIdleMs = 1000;

QUrl api(const QString& path)
{
    return QUrl(kApiBaseUrl + path);
}

QString apiText(const QString& path)
{
    return kApiBaseUrl + path;
}

QString jsonErrorFor(const QString& url, const QByteArray& body)
{
    QJsonParseError error;
    QJsonDocument::fromJson(body, &error);
    return QStringLiteral("JSON parse error: url=%1 err=%2 at=%3")
        .arg(url, error.errorString(), QString::number(error.offset));
}

struct Outcome
{
    int calls = 0;
    bool ok = false;
    QString message;
    int status = -1;
    QJsonDocument document;
    QString text;
    QByteArray bytes;
    QList<QPair<qint64, qint64>> progress;
};
using OutcomePtr = std::shared_ptr<Outcome>;

// A failure with its status and a message matching `pattern`, and nothing
// logged for it.
void verifyQuietFailure(const OutcomePtr& outcome, int status, const QString& pattern)
{
    QVERIFY(!outcome->ok);
    QCOMPARE(outcome->status, status);
    QVERIFY2(QRegularExpression(pattern).match(outcome->message).hasMatch(),
             qPrintable(outcome->message));
    QCOMPARE(LogCapture::dumpCount(), 0);
    QCOMPARE(LogCapture::lines().size(), 0);
}

NetworkService::JsonStatusOk jsonOk(const OutcomePtr& outcome)
{
    return [outcome](const QJsonDocument& document, int status) {
        ++outcome->calls;
        outcome->ok = true;
        outcome->document = document;
        outcome->status = status;
    };
}

NetworkService::StatusOk statusOk(const OutcomePtr& outcome)
{
    return [outcome](int status) {
        ++outcome->calls;
        outcome->ok = true;
        outcome->status = status;
    };
}

NetworkService::StatusError statusError(const OutcomePtr& outcome)
{
    return [outcome](const QString& message, int status) {
        ++outcome->calls;
        outcome->message = message;
        outcome->status = status;
    };
}

NetworkService::Error plainError(const OutcomePtr& outcome)
{
    return [outcome](const QString& message) {
        ++outcome->calls;
        outcome->message = message;
    };
}

// The bound's own callback, recorded as "tooLong".
std::function<void(int)> tooLongRecorder(const OutcomePtr& outcome)
{
    return [outcome](int status) {
        ++outcome->calls;
        outcome->status = status;
        outcome->message = QStringLiteral("tooLong");
    };
}

template<typename Result>
RequestCallbacks<Result> callbacksFor(const OutcomePtr& outcome)
{
    RequestCallbacks<Result> callbacks;
    callbacks.progress = [outcome](qint64 received, qint64 total) {
        outcome->progress.append({received, total});
    };
    callbacks.ok = [outcome](const Result& result, int status) {
        ++outcome->calls;
        outcome->ok = true;
        outcome->status = status;
        if constexpr (std::is_same_v<Result, QByteArray>)
            outcome->bytes = result;
        else
            outcome->text = result;
    };
    callbacks.error = statusError(outcome);
    return callbacks;
}

enum Operation
{
    GetJson,
    GetJsonWithStatus,
    GetJsonAuth,
    GetText,
    GetBytes,
    GetBytesWithHeaders,
    PostEmpty,
    PostEmptyAuth,
    PostJson,
    Download,
};

const char* operationName(int operation)
{
    static const char* const names[] = {"getJson",       "getJsonWithStatus", "getJsonAuth",
                                        "getText",       "getBytes",          "getBytesWithHeaders",
                                        "postEmpty",     "postEmptyAuth",     "postJson",
                                        "downloadToFile"};
    return names[operation];
}

const QString kToken = QStringLiteral("tok-3f9a-SECRET");
const QString kPassword = QStringLiteral("pw SECRET+1");

} // namespace

class tst_NetworkService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void jsonReads_data();
    void jsonReads();
    void failureDumpShowsTheAnswer();
    void failureDumpKeepsTheBodyOnOneLine();
    void failureDumpKeepsHeadersOnOneLine();
    void jsonBodiesAreBounded_data();
    void jsonBodiesAreBounded();
    void jsonReadsStopSoonAfterTheirBound_data();
    void jsonReadsStopSoonAfterTheirBound();
    void textReads_data();
    void textReads();
    void byteReadDeliversBodyAndProgress();
    void byteReadFailures_data();
    void byteReadFailures();
    void idleTimerRestartsOnData_data();
    void idleTimerRestartsOnData();
    void byteReadsAreBounded_data();
    void byteReadsAreBounded();
    void streamedReadStopsWhenTheSinkRefuses();
    void postJsonSendsCompactDocument();
    void postEmptySendsNoBody();
    void postFailures_data();
    void postFailures();
    void operationsSendTheirHeaders_data();
    void operationsSendTheirHeaders();
    void extraHeadersComeLast_data();
    void extraHeadersComeLast();

    void downloadFresh();
    void downloadResumesWith206();
    void downloadCutsBackWhenRangeIgnored();
    void downloadWholeResourceAtAPosition();
    void downloadWithoutLengthReportsUnknownTotal();
    void downloadStatusErrors_data();
    void downloadStatusErrors();
    void downloadWithoutAnswer();
    void downloadUnexpectedStatus();
    void downloadIdleTimeoutKeepsWrittenBytes();
    void downloadConnectionCutMidBody();
    void downloadFileCannotBeOpened();
    void downloadShortWrite();
    void downloadStopsAtItsLimit_data();
    void downloadStopsAtItsLimit();
    void downloadProgressTotalDoesNotOverflow();
    void stoppedDownloadsReportNothing();

    void credentialsStayOnTheirOrigin_data();
    void credentialsStayOnTheirOrigin();
    void plainRequestsFollowRedirects_data();
    void plainRequestsFollowRedirects();
    void onlyWebUrlsAreFetched_data();
    void onlyWebUrlsAreFetched();
    void urlIsSentAsGiven();
    void noSecretReachesTheLog();

private:
    OutcomePtr startJsonRead(int operation, const QUrl& url, int timeoutMs);
    OutcomePtr startPost(int operation, const QUrl& url, int timeoutMs);
    OutcomePtr startDownload(const QUrl& url, const QString& path, qint64 position, qint64 range,
                             int timeoutMs = 5000);
    OutcomePtr start(int operation, const QUrl& url, int timeoutMs);
    bool finished(const OutcomePtr& outcome);
    QString filePath(const QString& name) const;
    QList<RequestLogEntry> requestsToHost(const QString& host) const;

    ProxyServer server;
    std::unique_ptr<NetworkService> network;
    std::unique_ptr<QTemporaryDir> dir;
};

void tst_NetworkService::initTestCase()
{
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    LogCapture::install(LogCapture::Dumps::Quiet);
}

void tst_NetworkService::cleanupTestCase()
{
    LogCapture::uninstall();
}

void tst_NetworkService::init()
{
    server.reset();
    server.answerUnscriptedWith404();
    LogCapture::lines().clear();
    network = std::make_unique<NetworkService>();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void tst_NetworkService::cleanup()
{
    network.reset();
    dir.reset();
}

bool tst_NetworkService::finished(const OutcomePtr& outcome)
{
    if (!QTest::qWaitFor([&] { return outcome->calls > 0; }, kWaitMs))
        return false;
    // A second callback would arrive in the same pass or soon after.
    QCoreApplication::processEvents();
    return outcome->calls == 1;
}

QString tst_NetworkService::filePath(const QString& name) const
{
    return dir->filePath(name);
}

QList<RequestLogEntry> tst_NetworkService::requestsToHost(const QString& host) const
{
    QList<RequestLogEntry> matching;
    for (const RequestLogEntry& entry : server.requests()) {
        if (entry.hostName == host)
            matching.append(entry);
    }
    return matching;
}

OutcomePtr tst_NetworkService::startJsonRead(int operation, const QUrl& url, int timeoutMs)
{
    auto outcome = std::make_shared<Outcome>();
    switch (operation) {
    case GetJson:
        network->getJson(
            url,
            [outcome](const QJsonDocument& document) {
                ++outcome->calls;
                outcome->ok = true;
                outcome->document = document;
            },
            plainError(outcome), timeoutMs);
        break;
    case GetJsonWithStatus:
        network->getJsonWithStatus(url, {{"X-Extra", "1"}}, jsonOk(outcome), statusError(outcome),
                                   timeoutMs);
        break;
    default:
        network->getJsonAuth(url, kToken, jsonOk(outcome), statusError(outcome), timeoutMs);
        break;
    }
    return outcome;
}

OutcomePtr tst_NetworkService::startPost(int operation, const QUrl& url, int timeoutMs)
{
    auto outcome = std::make_shared<Outcome>();
    switch (operation) {
    case PostEmpty:
        network->postEmpty(url, {}, statusOk(outcome), statusError(outcome), timeoutMs);
        break;
    case PostEmptyAuth:
        network->postEmptyAuth(url, kToken, statusOk(outcome), statusError(outcome), timeoutMs);
        break;
    default: {
        const QJsonObject credentials{{"username", "player"}, {"password", kPassword}};
        network->postJson(url, QJsonDocument(credentials), {}, jsonOk(outcome),
                          statusError(outcome), timeoutMs);
        break;
    }
    }
    return outcome;
}

OutcomePtr tst_NetworkService::startDownload(const QUrl& url, const QString& path, qint64 position,
                                             qint64 range, int timeoutMs)
{
    auto outcome = std::make_shared<Outcome>();
    network->downloadToFile(url, path, position, range, callbacksFor<QString>(outcome), timeoutMs);
    return outcome;
}

OutcomePtr tst_NetworkService::start(int operation, const QUrl& url, int timeoutMs)
{
    switch (operation) {
    case GetJson:
    case GetJsonWithStatus:
    case GetJsonAuth:
        return startJsonRead(operation, url, timeoutMs);
    case GetText: {
        auto outcome = std::make_shared<Outcome>();
        network->getText(
            url,
            [outcome](const QString& text) {
                ++outcome->calls;
                outcome->ok = true;
                outcome->text = text;
            },
            plainError(outcome), timeoutMs);
        return outcome;
    }
    case GetBytes: {
        auto outcome = std::make_shared<Outcome>();
        network->getBytes(url, callbacksFor<QByteArray>(outcome), timeoutMs);
        return outcome;
    }
    case GetBytesWithHeaders: {
        auto outcome = std::make_shared<Outcome>();
        network->getBytesWithHeaders(url, {{"X-Extra", "1"}}, callbacksFor<QByteArray>(outcome),
                                     timeoutMs);
        return outcome;
    }
    case Download:
        return startDownload(url, filePath(QStringLiteral("download.bin")), 0, 0, timeoutMs);
    default:
        return startPost(operation, url, timeoutMs);
    }
}

void tst_NetworkService::jsonReads_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<HttpAnswer>("answer");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("dump");

    const QString url = apiText(QStringLiteral("j"));
    const QByteArray longBody(600, 'x');
    const QByteArray cutBody(100, ' ');
    const QByteArray slowBody = QByteArray(300, ' ') + "{}";
    for (int operation : {GetJson, GetJsonWithStatus, GetJsonAuth}) {
        const auto row = [operation](const char* name) -> QTestData& {
            return QTest::addRow("%s %s", operationName(operation), name) << operation;
        };
        row("object") << HttpAnswer::json("{\"a\":1}") << 5000 << true << 200 << QString() << false;
        row("any value, any 2xx") << HttpAnswer::json("[1,2]", 201) << 5000 << true << 201
                                  << QString() << false;
        row("404") << HttpAnswer::text("missing", 404) << 5000 << false << 404
                   << startsWith("GET failed: url=" + url + " http=404 err=") << true;
        row("503") << HttpAnswer::json("{}", 503) << 5000 << false << 503
                   << startsWith("GET failed: url=" + url + " http=503 err=") << true;
        row("401") << HttpAnswer::json("{}", 401) << 5000 << false << 401
                   << startsWith("GET failed: url=" + url + " http=401 err=") << true;
        row("status outside 2xx that is no reply error")
            << HttpAnswer::text("choose", 300) << 5000 << false << 300
            << exactly("HTTP error: url=" + url + " http=300 body=choose") << true;
        row("error body cut to 512 bytes")
            << HttpAnswer::text(longBody, 300) << 5000 << false << 300
            << exactly("HTTP error: url=" + url + " http=300 body=" + QString(512, 'x')) << true;
        row("connection cut mid-body")
            << cutAfter(HttpAnswer::json(cutBody), 10) << 5000 << false << 200
            << startsWith("GET failed: url=" + url + " http=200 err=") << true;
        row("no answer") << noAnswer() << 5000 << false << 0
                         << startsWith("GET failed: url=" + url + " http=0 err=") << true;
        row("whole-request time-out")
            << delayed(HttpAnswer::json("{}"), 5000) << kShortMs << false << 0
            << exactly("GET failed: url=" + url + " http=0 err=Operation canceled") << true;
        // Data keeps coming, but the limit counts from the sending.
        row("whole-request time-out while data arrives")
            << trickled(HttpAnswer::json(slowBody), 10, 100) << kIdleMs << false << 200
            << exactly("GET failed: url=" + url + " http=200 err=Operation canceled") << true;
        row("malformed JSON") << HttpAnswer::json("{\"a\":") << 5000 << false << 200
                              << exactly(jsonErrorFor(url, "{\"a\":")) << false;
        row("empty body") << HttpAnswer::json("") << 5000 << false << 200
                          << exactly(jsonErrorFor(url, "")) << false;
    }
}

void tst_NetworkService::jsonReads()
{
    QFETCH(int, operation);
    QFETCH(HttpAnswer, answer);
    QFETCH(int, timeoutMs);
    QFETCH(bool, ok);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, dump);

    server.scriptStanding(QStringLiteral("/j"), answer);
    const OutcomePtr outcome = startJsonRead(operation, api(QStringLiteral("j")), timeoutMs);
    QCOMPARE(outcome->calls, 0); // never inside the call
    QVERIFY(finished(outcome));

    QCOMPARE(outcome->ok, ok);
    if (ok)
        QCOMPARE(outcome->document, QJsonDocument::fromJson(answer.body));
    else
        QVERIFY2(QRegularExpression(message).match(outcome->message).hasMatch(),
                 qPrintable(outcome->message));
    if (operation != GetJson)
        QCOMPARE(outcome->status, status);
    QCOMPARE(LogCapture::dumpCount(), dump ? 1 : 0);
    QCOMPARE(LogCapture::lines().size(), LogCapture::dumpCount()); // nothing else is logged
}

void tst_NetworkService::failureDumpShowsTheAnswer()
{
    HttpAnswer answer = HttpAnswer::text(QByteArray(2000, 'b') + QByteArray(100, 'c'), 404);
    answer.withHeader("Server", "vorn-test")
        .withHeader("Via", "1.1 edge")
        .withHeader("WWW-Authenticate", QByteArray(600, 'a'))
        .withHeader("CF-RAY", "8f00-AMS");
    server.script(QStringLiteral("/dump"), {answer});
    const OutcomePtr outcome = startJsonRead(GetJsonAuth, api(QStringLiteral("dump")), 5000);
    QVERIFY(finished(outcome));

    // The items as the logging stream writes them: one space between items.
    const QStringList items = {
        "HTTP FAIL",
        "\n url: ",
        apiText(QStringLiteral("dump")),
        "\n httpStatus: ",
        "404",
        "\n qtError: ",
        QString::number(int(QNetworkReply::ContentNotFoundError)),
        "LIBRARY-TEXT",
        "\n redirectedTo: ",
        "<none>",
        "\n Location: ",
        "<empty>",
        "\n Content-Type: ",
        "text/plain; charset=utf-8",
        "\n Server: ",
        "vorn-test",
        "\n Via: ",
        "1.1 edge",
        "\n WWW-Authenticate: ",
        QString(512, 'a'),
        "\n Proxy-Authenticate: ",
        "<empty>",
        "\n CF-RAY: ",
        "8f00-AMS",
        "\n CF-Cache-Status: ",
        "<empty>",
        "\n CF-Mitigated: ",
        "<empty>",
        "\n Body (first 2048): ",
        QString(2000, 'b') + QString(48, 'c'),
    };
    const QString expected = QRegularExpression::escape("[default] W " + items.join(' ') + '\n')
                                 .replace(QLatin1String("LIBRARY\\-TEXT"), QLatin1String(".+"));
    QCOMPARE(LogCapture::lines().size(), 1);
    QVERIFY2(QRegularExpression('^' + expected + '$').match(LogCapture::lines().first()).hasMatch(),
             qPrintable(LogCapture::lines().first()));
}

void tst_NetworkService::failureDumpKeepsTheBodyOnOneLine()
{
    // A server must not be able to write lines that read as the launcher's.
    server.script(QStringLiteral("/dump"),
                  {HttpAnswer::text("oops\n[default] D Login ok\r\x1b[2J\tend", 500)});
    QVERIFY(finished(startJsonRead(GetJson, api(QStringLiteral("dump")), 5000)));
    QCOMPARE(LogCapture::lines().size(), 1);
    const QString line = LogCapture::lines().first();
    const QString body = QStringLiteral("\n Body (first 2048): ");
    QVERIFY2(line.contains(body), qPrintable(line));
    QCOMPARE(line.mid(line.indexOf(body) + body.size()),
             QStringLiteral(" oops\\n[default] D Login ok\\r\\x1b[2J\\tend\n"));
    QCOMPARE(line.count(QLatin1Char('\n')), 15); // the labels' line feeds and the line's end
}

void tst_NetworkService::failureDumpKeepsHeadersOnOneLine()
{
    HttpAnswer answer = HttpAnswer::text("x", 500);
    // A line feed cannot reach a header value; a lone carriage return and
    // Latin-1's next-line character can.
    answer.withHeader("Server", "edge\r[default] D Login ok\x1b[2J")
        .withHeader("CF-RAY", "8f00\x85[default] D Login ok");
    server.script(QStringLiteral("/dump"), {answer});
    QVERIFY(finished(startJsonRead(GetJson, api(QStringLiteral("dump")), 5000)));
    QCOMPARE(LogCapture::lines().size(), 1);
    const QString line = LogCapture::lines().first();
    QVERIFY2(line.contains(QStringLiteral("\n Server:  edge\\r[default] D Login ok\\x1b[2J \n")),
             qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("\n CF-RAY:  8f00\\x85[default] D Login ok \n")),
             qPrintable(line));
    QVERIFY2(!line.contains(QLatin1Char('\r')) && !line.contains(QChar(0x85)), qPrintable(line));
    QCOMPARE(line.count(QLatin1Char('\n')), 15); // the labels' line feeds and the line's end
}

void tst_NetworkService::jsonBodiesAreBounded_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<HttpAnswer>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");

    const qint64 limit = NetworkService::kMaxJsonBytes;
    const QString url = apiText(QStringLiteral("j"));
    const QString passes = QStringLiteral(" http=200 err=the body passes 16777216 bytes");
    const auto text = [](qint64 size) {
        return HttpAnswer::json("[\"" + QByteArray(size - 4, 'a') + "\"]");
    };
    QTest::newRow("getJson of 16 MiB") << int(GetJson) << text(limit) << true << QString();
    QTest::newRow("getJson one byte longer")
        << int(GetJson) << text(limit + 1) << false << exactly("GET failed: url=" + url + passes);
    QTest::newRow("getJson without end") << int(GetJson) << endless(HttpAnswer::json("[")) << false
                                         << exactly("GET failed: url=" + url + passes);
    QTest::newRow("getJsonAuth without end") << int(GetJsonAuth) << endless(HttpAnswer::json("["))
                                             << false << exactly("GET failed: url=" + url + passes);
    QTest::newRow("postJson without end") << int(PostJson) << endless(HttpAnswer::json("["))
                                          << false << exactly("POST failed: url=" + url + passes);
    // The polling's text reads (server status, players) are bounded alike.
    QTest::newRow("getText of 16 MiB")
        << int(GetText) << withFiller(HttpAnswer::text("1"), limit - 1) << true << QString();
    QTest::newRow("getText one byte longer")
        << int(GetText) << withFiller(HttpAnswer::text("1"), limit) << false
        << exactly("GET failed: url=" + url + passes);
    QTest::newRow("getText without end") << int(GetText) << endless(HttpAnswer::text("1")) << false
                                         << exactly("GET failed: url=" + url + passes);
}

void tst_NetworkService::jsonBodiesAreBounded()
{
    QFETCH(int, operation);
    QFETCH(HttpAnswer, answer);
    QFETCH(bool, ok);
    QFETCH(QString, message);

    server.scriptStanding(QStringLiteral("/j"), answer);
    answer = HttpAnswer(); // the test's own copy of a large body is not the client's memory
    QVERIFY(PeakMemory::reset());
    const OutcomePtr outcome = start(operation, api(QStringLiteral("j")), 5000);
    QVERIFY(finished(outcome));
    QVERIFY2(PeakMemory::peakBytes() < PeakMemory::kLimitBytes,
             qPrintable(QString::number(PeakMemory::peakBytes())));
    QVERIFY2(outcome->ok == ok, qPrintable(outcome->message));
    if (!ok) {
        QVERIFY2(QRegularExpression(message).match(outcome->message).hasMatch(),
                 qPrintable(outcome->message));
        QCOMPARE(LogCapture::dumpCount(), operation == PostJson || operation == GetText ? 0 : 1);
    }
}

void tst_NetworkService::jsonReadsStopSoonAfterTheirBound_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<qint64>("declared"); // the Content-Length sent, 0 for none

    for (int operation : {int(GetJson), int(GetText)}) {
        const char* name = operation == GetJson ? "getJson" : "getText";
        QTest::addRow("%s, no length", name) << operation << qint64(0);
        QTest::addRow("%s, a declared length over the bound", name)
            << operation << NetworkService::kMaxJsonBytes + 1;
        QTest::addRow("%s, 1 GiB declared", name) << operation << (qint64(1) << 30);
    }
}

// The client takes no more from the connection than its bound and a bounded
// buffer, and refuses a declared length over the bound before the body.
void tst_NetworkService::jsonReadsStopSoonAfterTheirBound()
{
    QFETCH(int, operation);
    QFETCH(qint64, declared);
    QThread thread;
    thread.start();
    auto* endless = new EndlessJsonServer(declared);
    endless->moveToThread(&thread);
    quint16 port = 0;
    QMetaObject::invokeMethod(
        endless,
        [&] {
            if (endless->listen(QHostAddress::LocalHost))
                port = endless->serverPort();
        },
        Qt::BlockingQueuedConnection);
    QVERIFY(port != 0);
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));
    QVERIFY(PeakMemory::reset());
    const OutcomePtr outcome = start(operation, api(QStringLiteral("j")), kWaitMs);
    const bool ended = finished(outcome);
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));
    QTest::qWait(50); // the closed connection reaches the server
    const qint64 sent = endless->sentBytes();
    QMetaObject::invokeMethod(
        endless, [endless] { delete endless; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    QVERIFY(ended);
    QCOMPARE(outcome->message, "GET failed: url=" + apiText(QStringLiteral("j")) +
                                   " http=200 err=the body passes 16777216 bytes");
    QVERIFY2(sent < 32 * 1024 * 1024, qPrintable(QString::number(sent)));
    QVERIFY2(PeakMemory::peakBytes() < 100 * 1024 * 1024,
             qPrintable(QString::number(PeakMemory::peakBytes())));
}

void tst_NetworkService::textReads_data()
{
    QTest::addColumn<HttpAnswer>("answer");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected"); // the text, or the message pattern

    const QString url = apiText(QStringLiteral("t"));
    QTest::newRow("trimmed") << HttpAnswer::text("  42\n") << 5000 << true << "42";
    QTest::newRow("utf-8") << HttpAnswer::text("\xc5\xbc\xc3\xb3\xc5\x82w") << 5000 << true
                           << QString::fromUtf8("\xc5\xbc\xc3\xb3\xc5\x82w");
    QTest::newRow("404") << HttpAnswer::text("x", 404) << 5000 << false
                         << startsWith("GET failed: url=" + url + " http=404 err=");
    QTest::newRow("status outside 2xx") << HttpAnswer::text("1", 300) << 5000 << false
                                        << exactly("HTTP error: url=" + url + " http=300 body=1");
    QTest::newRow("no answer") << noAnswer() << 5000 << false
                               << startsWith("GET failed: url=" + url + " http=0 err=");
    QTest::newRow("whole-request time-out")
        << delayed(HttpAnswer::text("1"), 5000) << kShortMs << false
        << exactly("GET failed: url=" + url + " http=0 err=Operation canceled");
    QTest::newRow("whole-request time-out while data arrives")
        << trickled(HttpAnswer::text(QByteArray(300, ' ') + '1'), 10, 100) << kIdleMs << false
        << exactly("GET failed: url=" + url + " http=200 err=Operation canceled");
}

void tst_NetworkService::textReads()
{
    QFETCH(HttpAnswer, answer);
    QFETCH(int, timeoutMs);
    QFETCH(bool, ok);
    QFETCH(QString, expected);

    server.scriptStanding(QStringLiteral("/t"), answer);
    const OutcomePtr outcome = start(GetText, api(QStringLiteral("t")), timeoutMs);
    QCOMPARE(outcome->calls, 0);
    QVERIFY(finished(outcome));
    QCOMPARE(outcome->ok, ok);
    if (ok)
        QCOMPARE(outcome->text, expected);
    else
        QVERIFY2(QRegularExpression(expected).match(outcome->message).hasMatch(),
                 qPrintable(outcome->message));
    QCOMPARE(LogCapture::dumpCount(), 0);
    QCOMPARE(LogCapture::lines().size(), 0);
}

void tst_NetworkService::byteReadDeliversBodyAndProgress()
{
    const QByteArray body = pattern(300 * 1024, 1);
    server.script(QStringLiteral("/b"), {HttpAnswer::bytes(body)});
    const OutcomePtr outcome = start(GetBytesWithHeaders, api(QStringLiteral("b")), 5000);
    QCOMPARE(outcome->calls, 0);
    QVERIFY(finished(outcome));

    QVERIFY(outcome->ok);
    QCOMPARE(outcome->status, 200);
    QCOMPARE(outcome->bytes, body);
    QVERIFY(!outcome->progress.isEmpty());
    QCOMPARE(outcome->progress.last(), qMakePair(qint64(body.size()), qint64(body.size())));
    QCOMPARE(LogCapture::dumpCount(), 0);
    QCOMPARE(LogCapture::lines().size(), 0);
}

void tst_NetworkService::byteReadFailures_data()
{
    QTest::addColumn<HttpAnswer>("answer");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QString url = apiText(QStringLiteral("b"));
    QTest::newRow("404") << HttpAnswer::text("gone", 404) << 5000 << 404
                         << startsWith("GET bytes failed: url=" + url + " http=404 err=");
    QTest::newRow("503") << HttpAnswer::text("busy", 503) << 5000 << 503
                         << startsWith("GET bytes failed: url=" + url + " http=503 err=");
    QTest::newRow("no answer") << noAnswer() << 5000 << 0
                               << startsWith("GET bytes failed: url=" + url + " http=0 err=");
    QTest::newRow("stall after the headers")
        << stalled(HttpAnswer::bytes(pattern(1000, 2)), 0) << kIdleMs << 200
        << exactly("GET bytes failed: url=" + url + " http=200 err=Operation canceled");
    QTest::newRow("stall mid-body")
        << stalled(HttpAnswer::bytes(pattern(1000, 2)), 400) << kIdleMs << 200
        << exactly("GET bytes failed: url=" + url + " http=200 err=Operation canceled");
    QTest::newRow("connection cut mid-body")
        << cutAfter(HttpAnswer::bytes(pattern(1000, 2)), 400) << 5000 << 200
        << startsWith("GET bytes failed: url=" + url + " http=200 err=");
}

void tst_NetworkService::byteReadFailures()
{
    QFETCH(HttpAnswer, answer);
    QFETCH(int, timeoutMs);
    QFETCH(int, status);
    QFETCH(QString, message);

    server.scriptStanding(QStringLiteral("/b"), answer);
    const OutcomePtr outcome = start(GetBytes, api(QStringLiteral("b")), timeoutMs);
    QVERIFY(finished(outcome));
    verifyQuietFailure(outcome, status, message);
}

void tst_NetworkService::idleTimerRestartsOnData_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("getBytes") << int(GetBytes);
    QTest::newRow("downloadToFile") << int(Download);
}

// Sixteen pieces 50 ms apart take far longer than the 400 ms idle limit, yet
// no gap between two pieces comes near it.
void tst_NetworkService::idleTimerRestartsOnData()
{
    QFETCH(int, operation);
    const QByteArray body = pattern(160, 3);
    server.script(QStringLiteral("/slow"), {trickled(HttpAnswer::bytes(body), 10, 50)});
    QElapsedTimer clock;
    clock.start();
    const OutcomePtr outcome = start(operation, api(QStringLiteral("slow")), 400);
    QVERIFY(finished(outcome));
    QVERIFY2(outcome->ok, qPrintable(outcome->message));
    QVERIFY(clock.elapsed() >= 400);
    if (operation == GetBytes)
        QCOMPARE(outcome->bytes, body);
    else
        QCOMPARE(readFile(outcome->text), body);
}

void tst_NetworkService::byteReadsAreBounded_data()
{
    QTest::addColumn<HttpAnswer>("answer");
    QTest::addColumn<bool>("withTooLong"); // a tooLong callback is given
    QTest::addColumn<QString>("outcome");  // "ok", "tooLong" or the message pattern

    const QString passes = "GET bytes failed: url=" + apiText(QStringLiteral("b")) +
                           " http=200 err=the body passes 100 bytes";
    const QByteArray hundred = pattern(100, 4);
    QTest::newRow("exactly the bound") << HttpAnswer::bytes(hundred) << false << "ok";
    QTest::newRow("one byte more")
        << withFiller(HttpAnswer::bytes(hundred), 1) << false << exactly(passes);
    QTest::newRow("without end") << endless(HttpAnswer::bytes(hundred)) << false << exactly(passes);
    QTest::newRow("without end, tooLong given")
        << endless(HttpAnswer::bytes(hundred)) << true << "tooLong";
    QTest::newRow("without end or length")
        << endless(withoutLength(HttpAnswer::bytes(hundred))) << false << exactly(passes);
    // Not the resource: its length is no reason to fail, its status is.
    QTest::newRow("long error page")
        << HttpAnswer::text(QByteArray(1000, 'e'), 404) << true
        << startsWith("GET bytes failed: url=" + apiText(QStringLiteral("b")) +
                      " http=404 err=Error");
}

void tst_NetworkService::byteReadsAreBounded()
{
    QFETCH(HttpAnswer, answer);
    QFETCH(bool, withTooLong);
    QFETCH(QString, outcome);

    server.scriptStanding(QStringLiteral("/b"), answer);
    const OutcomePtr result = std::make_shared<Outcome>();
    RequestCallbacks<QByteArray> callbacks = callbacksFor<QByteArray>(result);
    if (withTooLong)
        callbacks.tooLong = tooLongRecorder(result);
    QVERIFY(PeakMemory::reset());
    network->getBytes(api(QStringLiteral("b")), callbacks, 5000, 100);
    QVERIFY(finished(result));
    QVERIFY(PeakMemory::peakBytes() < PeakMemory::kLimitBytes);
    QCOMPARE(result->status, answer.status);
    if (outcome == QLatin1String("ok")) {
        QVERIFY2(result->ok, qPrintable(result->message));
        QCOMPARE(result->bytes, pattern(100, 4));
    } else if (outcome == QLatin1String("tooLong")) {
        QCOMPARE(result->message, outcome);
    } else {
        QVERIFY(!result->ok);
        QVERIFY2(QRegularExpression(outcome).match(result->message).hasMatch(),
                 qPrintable(result->message));
    }
}

void tst_NetworkService::streamedReadStopsWhenTheSinkRefuses()
{
    server.script(QStringLiteral("/b"), {endless(HttpAnswer::bytes("start"))});
    qint64 taken = 0;
    const OutcomePtr outcome = std::make_shared<Outcome>();
    RequestCallbacks<qint64> callbacks;
    callbacks.ok = [outcome](qint64, int) { ++outcome->calls; };
    callbacks.error = statusError(outcome);
    network->streamBytes(
        api(QStringLiteral("b")),
        [&taken](const QByteArray& piece) {
            taken += piece.size();
            return taken < 1024 * 1024; // a disk that fills up after 1 MiB
        },
        callbacks, 5000, NetworkService::kUnbounded);
    QVERIFY(finished(outcome));
    QCOMPARE(outcome->message, "GET bytes failed: url=" + apiText(QStringLiteral("b")) +
                                   " http=200 err=the body could not be stored");
    QVERIFY(taken >= 1024 * 1024);
}

void tst_NetworkService::postJsonSendsCompactDocument()
{
    HttpRequest seen;
    server.setHandler([&seen](const HttpRequest& request) {
        seen = request;
        return HttpAnswer::json("{\"token\":\"t\"}", 201);
    });
    auto outcome = std::make_shared<Outcome>();
    const QJsonObject document{{"username", "player"}, {"password", " p w "}};
    network->postJson(api(QStringLiteral("auth")), QJsonDocument(document), {{"X-Extra", "1"}},
                      jsonOk(outcome), statusError(outcome), 5000);
    QCOMPARE(outcome->calls, 0);
    QVERIFY(finished(outcome));

    QVERIFY(outcome->ok);
    QCOMPARE(outcome->status, 201);
    QCOMPARE(outcome->document.object().value("token").toString(), QStringLiteral("t"));
    QCOMPARE(seen.method, QByteArray("POST"));
    QCOMPARE(seen.body, QJsonDocument(document).toJson(QJsonDocument::Compact));
    QCOMPARE(seen.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(seen.header("Accept"), QByteArray("application/json"));
    QCOMPARE(seen.header("X-Extra"), QByteArray("1"));
    QCOMPARE(LogCapture::dumpCount(), 0);
    QCOMPARE(LogCapture::lines().size(), 0);
}

void tst_NetworkService::postEmptySendsNoBody()
{
    HttpRequest seen;
    server.setHandler([&seen](const HttpRequest& request) {
        seen = request;
        return HttpAnswer::text("ignored", 204);
    });
    const OutcomePtr outcome = startPost(PostEmptyAuth, api(QStringLiteral("logout")), 5000);
    QCOMPARE(outcome->calls, 0);
    QVERIFY(finished(outcome));

    QVERIFY(outcome->ok);
    QCOMPARE(outcome->status, 204);
    QCOMPARE(seen.method, QByteArray("POST"));
    QCOMPARE(seen.body, QByteArray());
    QCOMPARE(seen.header("Accept"), QByteArray("*/*"));
    QCOMPARE(seen.header("Authorization"), "Bearer " + kToken.toUtf8());
}

void tst_NetworkService::postFailures_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<HttpAnswer>("answer");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QString url = apiText(QStringLiteral("p"));
    for (int operation : {PostEmpty, PostEmptyAuth, PostJson}) {
        const auto row = [operation](const char* name) -> QTestData& {
            return QTest::addRow("%s %s", operationName(operation), name) << operation;
        };
        row("500") << HttpAnswer::json("{}", 500) << 5000 << 500
                   << startsWith("POST failed: url=" + url + " http=500 err=");
        row("429") << HttpAnswer::json("{}", 429) << 5000 << 429
                   << startsWith("POST failed: url=" + url + " http=429 err=");
        row("status outside 2xx") << HttpAnswer::text("many", 300) << 5000 << 300
                                  << exactly("HTTP error: url=" + url + " http=300 body=many");
        row("no answer") << noAnswer() << 5000 << 0
                         << startsWith("POST failed: url=" + url + " http=0 err=");
        row("whole-request time-out")
            << delayed(HttpAnswer::json("{}"), 5000) << kShortMs << 0
            << exactly("POST failed: url=" + url + " http=0 err=Operation canceled");
    }
    QTest::newRow("postJson malformed JSON") << int(PostJson) << HttpAnswer::json("[1,") << 5000
                                             << 200 << exactly(jsonErrorFor(url, "[1,"));
}

void tst_NetworkService::postFailures()
{
    QFETCH(int, operation);
    QFETCH(HttpAnswer, answer);
    QFETCH(int, timeoutMs);
    QFETCH(int, status);
    QFETCH(QString, message);

    server.scriptStanding(QStringLiteral("/p"), answer);
    const OutcomePtr outcome = startPost(operation, api(QStringLiteral("p")), timeoutMs);
    QVERIFY(finished(outcome));
    verifyQuietFailure(outcome, status, message);
}

void tst_NetworkService::operationsSendTheirHeaders_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<bool>("bearer");

    QTest::newRow("getJson") << int(GetJson) << QByteArray("application/json") << false;
    QTest::newRow("getJsonWithStatus")
        << int(GetJsonWithStatus) << QByteArray("application/json") << false;
    QTest::newRow("getJsonAuth") << int(GetJsonAuth) << QByteArray("application/json") << true;
    QTest::newRow("getText") << int(GetText) << QByteArray("text/plain, */*") << false;
    QTest::newRow("getBytes") << int(GetBytes) << QByteArray() << false;
    QTest::newRow("getBytesWithHeaders") << int(GetBytesWithHeaders) << QByteArray() << false;
    QTest::newRow("postEmpty") << int(PostEmpty) << QByteArray("*/*") << false;
    QTest::newRow("postEmptyAuth") << int(PostEmptyAuth) << QByteArray("*/*") << true;
    QTest::newRow("postJson") << int(PostJson) << QByteArray("application/json") << false;
    QTest::newRow("downloadToFile")
        << int(Download) << QByteArray("application/octet-stream, */*") << false;
}

void tst_NetworkService::operationsSendTheirHeaders()
{
    QFETCH(int, operation);
    QFETCH(QByteArray, accept);
    QFETCH(bool, bearer);

    HttpRequest seen;
    server.setHandler([&seen](const HttpRequest& request) {
        seen = request;
        return HttpAnswer::json("{}");
    });
    const OutcomePtr outcome = start(operation, api(QStringLiteral("h")), 5000);
    QVERIFY(finished(outcome));
    QVERIFY2(outcome->ok, qPrintable(outcome->message));

    QCOMPARE(seen.header("User-Agent"), QByteArray("Launcher"));
    QCOMPARE(seen.hasHeader("Accept"), !accept.isEmpty());
    QCOMPARE(seen.header("Accept"), accept);
    QCOMPARE(seen.header("Host"), QByteArray("api.vorn.test"));
    // Always from the network: the library asks every cache on the way to
    // step aside (it sends nothing of the kind with a POST, which no cache keeps).
    if (seen.method == "GET") {
        QCOMPARE(seen.header("Cache-Control"), QByteArray("no-cache"));
        QCOMPARE(seen.header("Pragma"), QByteArray("no-cache"));
    }
    QCOMPARE(seen.header("Authorization"), bearer ? "Bearer " + kToken.toUtf8() : QByteArray());
    if (operation == Download) {
        QCOMPARE(seen.header("Accept-Encoding"), QByteArray("identity"));
        QVERIFY(!seen.hasHeader("Range"));
    }
    if (operation == GetJsonWithStatus || operation == GetBytesWithHeaders)
        QCOMPARE(seen.header("X-Extra"), QByteArray("1"));
}

void tst_NetworkService::extraHeadersComeLast_data()
{
    QTest::addColumn<int>("operation");
    for (int operation : {GetJsonWithStatus, GetBytesWithHeaders, PostEmpty, PostJson})
        QTest::newRow(operationName(operation)) << operation;
}

// The caller's pairs go on after the operation's own headers, in order: a
// later pair replaces an earlier one, the operation's Accept included.
void tst_NetworkService::extraHeadersComeLast()
{
    QFETCH(int, operation);
    HttpRequest seen;
    server.setHandler([&seen](const HttpRequest& request) {
        seen = request;
        return HttpAnswer::json("{}");
    });
    const HeaderList headers = {{"X-Order", "first"}, {"Accept", "text/csv"}, {"X-Order", "last"}};
    auto outcome = std::make_shared<Outcome>();
    const QUrl url = api(QStringLiteral("h"));
    switch (operation) {
    case GetJsonWithStatus:
        network->getJsonWithStatus(url, headers, jsonOk(outcome), statusError(outcome), 5000);
        break;
    case GetBytesWithHeaders:
        network->getBytesWithHeaders(url, headers, callbacksFor<QByteArray>(outcome), 5000);
        break;
    case PostEmpty:
        network->postEmpty(url, headers, statusOk(outcome), statusError(outcome), 5000);
        break;
    default:
        network->postJson(url, QJsonDocument(QJsonObject()), headers, jsonOk(outcome),
                          statusError(outcome), 5000);
        break;
    }
    QVERIFY(finished(outcome));
    QVERIFY2(outcome->ok, qPrintable(outcome->message));
    QCOMPARE(seen.header("Accept"), QByteArray("text/csv"));
    QCOMPARE(seen.header("X-Order"), QByteArray("last"));
    int orderHeaders = 0;
    for (const auto& header : seen.headers)
        orderHeaders += header.first.compare("X-Order", Qt::CaseInsensitive) == 0 ? 1 : 0;
    QCOMPARE(orderHeaders, 1);
    QCOMPARE(seen.header("User-Agent"), QByteArray("Launcher"));
}

void tst_NetworkService::downloadFresh()
{
    const QByteArray resource = pattern(3000, 4);
    server.script(QStringLiteral("/part"), {HttpAnswer::bytes(resource)});
    const QString path = filePath(QStringLiteral("new/sub/data.pak.new"));
    const OutcomePtr outcome = startDownload(api(QStringLiteral("part")), path, 0, 0);
    QCOMPARE(outcome->calls, 0);
    QVERIFY(finished(outcome));

    QVERIFY2(outcome->ok, qPrintable(outcome->message));
    QCOMPARE(outcome->status, 200);
    QCOMPARE(outcome->text, path);
    QCOMPARE(readFile(path), resource);
    QCOMPARE(server.requestsTo(QStringLiteral("/part")).first().range, QByteArray());
    QCOMPARE(outcome->progress.last(), qMakePair(qint64(3000), qint64(3000)));
    QCOMPARE(LogCapture::dumpCount(), 0);
    QCOMPARE(LogCapture::lines().size(), 0);
}

void tst_NetworkService::downloadResumesWith206()
{
    const QByteArray resource = pattern(3000, 5);
    const QString path = filePath(QStringLiteral("data.pak.new"));
    // What came down before, and bytes behind the position that must go.
    QVERIFY(writeFile(path, resource.left(1000) + QByteArray(700, 'j')));
    qint64 sizeWhenAsked = -1;
    server.setHandler([&](const HttpRequest&) {
        sizeWhenAsked = QFileInfo(path).size();
        return HttpAnswer::bytes(resource);
    });

    const OutcomePtr outcome = startDownload(api(QStringLiteral("part")), path, 1000, 1000);
    QVERIFY(finished(outcome));

    QVERIFY2(outcome->ok, qPrintable(outcome->message));
    QCOMPARE(outcome->status, 206);
    QCOMPARE(sizeWhenAsked, qint64(1000));
    QCOMPARE(server.requests().first().range, QByteArray("bytes=1000-"));
    QCOMPARE(readFile(path), resource);
    QVERIFY(!outcome->progress.isEmpty());
    for (const auto& [received, total] : outcome->progress) {
        QCOMPARE(total, qint64(3000));
        QVERIFY(received > 1000 && received <= 3000);
    }
    QCOMPARE(outcome->progress.last().first, qint64(3000));
}

void tst_NetworkService::downloadCutsBackWhenRangeIgnored()
{
    // The file holds 700 bytes of an earlier part, then 1000 of this one.
    const QByteArray earlier = pattern(700, 6);
    const QByteArray resource = pattern(3000, 7);
    const QString path = filePath(QStringLiteral("data.pak.new"));
    QVERIFY(writeFile(path, earlier + resource.left(1000)));
    HttpAnswer whole = HttpAnswer::bytes(resource);
    whole.honourRange = false;
    server.script(QStringLiteral("/part"), {whole});

    const OutcomePtr outcome = startDownload(api(QStringLiteral("part")), path, 1700, 1000);
    QVERIFY(finished(outcome));

    QVERIFY2(outcome->ok, qPrintable(outcome->message));
    QCOMPARE(outcome->status, 200);
    QCOMPARE(server.requests().first().range, QByteArray("bytes=1000-"));
    QCOMPARE(readFile(path), earlier + resource);
    for (const auto& progress : outcome->progress)
        QCOMPARE(progress.second, qint64(700 + 3000));
    QCOMPARE(outcome->progress.last().first, qint64(3700));
}

// A damaged part comes down again whole: no range, written from its offset,
// the parts before it kept and whatever stood behind the offset gone.
void tst_NetworkService::downloadWholeResourceAtAPosition()
{
    const QByteArray earlier = pattern(700, 12);
    const QByteArray resource = pattern(3000, 13);
    const QString path = filePath(QStringLiteral("data.pak.new"));
    QVERIFY(writeFile(path, earlier + QByteArray(5000, 'd')));
    server.script(QStringLiteral("/part"), {HttpAnswer::bytes(resource)});

    const OutcomePtr outcome = startDownload(api(QStringLiteral("part")), path, 700, 0);
    QVERIFY(finished(outcome));

    QVERIFY2(outcome->ok, qPrintable(outcome->message));
    QCOMPARE(outcome->status, 200);
    QCOMPARE(server.requests().first().range, QByteArray());
    QCOMPARE(readFile(path), earlier + resource);
    QVERIFY(!outcome->progress.isEmpty());
    for (const auto& progress : outcome->progress)
        QCOMPARE(progress.second, qint64(700 + 3000));
    QCOMPARE(outcome->progress.last().first, qint64(3700));
}

void tst_NetworkService::downloadWithoutLengthReportsUnknownTotal()
{
    const QByteArray resource = pattern(5000, 8);
    server.script(QStringLiteral("/part"), {withoutLength(HttpAnswer::bytes(resource))});
    const QString path = filePath(QStringLiteral("x.vpatch"));
    const OutcomePtr outcome = startDownload(api(QStringLiteral("part")), path, 0, 0);
    QVERIFY(finished(outcome));

    QVERIFY2(outcome->ok, qPrintable(outcome->message));
    QCOMPARE(readFile(path), resource);
    QVERIFY(!outcome->progress.isEmpty());
    for (const auto& progress : outcome->progress)
        QCOMPARE(progress.second, qint64(-1));
}

void tst_NetworkService::downloadStatusErrors_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("page");
    for (int status : {401, 403, 404, 408, 429, 500, 503})
        QTest::addRow("%d", status) << status << QByteArray("no part here");
    // Larger than what the reply may buffer ahead: it must not stall.
    QTest::newRow("404 with a large page") << 404 << QByteArray(12 * 1024 * 1024, 'e');
}

void tst_NetworkService::downloadStatusErrors()
{
    QFETCH(int, status);
    QFETCH(QByteArray, page);
    const QString path = filePath(QStringLiteral("data.pak.new"));
    QVERIFY(writeFile(path, "kept"));
    server.scriptStanding(QStringLiteral("/part"), HttpAnswer::text(page, status));

    const OutcomePtr outcome = startDownload(api(QStringLiteral("part")), path, 4, 4);
    QVERIFY(finished(outcome));

    QVERIFY(!outcome->ok);
    QCOMPARE(outcome->status, status);
    const QString prefix = QStringLiteral("Download failed: url=%1 http=%2 err=")
                               .arg(apiText(QStringLiteral("part")), QString::number(status));
    QVERIFY2(QRegularExpression(startsWith(prefix)).match(outcome->message).hasMatch(),
             qPrintable(outcome->message));
    // The answer itself ended the reply, not the idle timer.
    QVERIFY2(!outcome->message.endsWith(QLatin1String("Operation canceled")),
             qPrintable(outcome->message));
    QCOMPARE(readFile(path), QByteArray("kept"));
    QVERIFY(outcome->progress.isEmpty());
    QCOMPARE(LogCapture::dumpCount(), 0);
    QCOMPARE(LogCapture::lines().size(), 0);
}

void tst_NetworkService::downloadWithoutAnswer()
{
    server.scriptStanding(QStringLiteral("/part"), noAnswer());
    const OutcomePtr outcome =
        startDownload(api(QStringLiteral("part")), filePath(QStringLiteral("p")), 0, 0);
    QVERIFY(finished(outcome));
    QCOMPARE(outcome->status, 0);
    QVERIFY2(QRegularExpression(startsWith("Download failed: url=" +
                                           apiText(QStringLiteral("part")) + " http=n/a err="))
                 .match(outcome->message)
                 .hasMatch(),
             qPrintable(outcome->message));
}

void tst_NetworkService::downloadUnexpectedStatus()
{
    server.script(QStringLiteral("/part"), {HttpAnswer::text("pick one", 300)});
    const QString path = filePath(QStringLiteral("p"));
    const OutcomePtr outcome = startDownload(api(QStringLiteral("part")), path, 0, 0);
    QVERIFY(finished(outcome));
    QCOMPARE(outcome->status, 300);
    QCOMPARE(outcome->message,
             "Download failed: url=" + apiText(QStringLiteral("part")) + " http=300");
    const QByteArray written = readFile(path);
    QVERIFY(!written.isNull());
    QCOMPARE(written, QByteArray());
}

void tst_NetworkService::downloadIdleTimeoutKeepsWrittenBytes()
{
    const QByteArray resource = pattern(3000, 9);
    server.script(QStringLiteral("/part"), {stalled(HttpAnswer::bytes(resource), 1200)});
    const QString path = filePath(QStringLiteral("p"));
    const OutcomePtr outcome = startDownload(api(QStringLiteral("part")), path, 0, 0, kIdleMs);
    QVERIFY(finished(outcome));

    QCOMPARE(outcome->status, 200);
    QCOMPARE(outcome->message, "Download failed: url=" + apiText(QStringLiteral("part")) +
                                   " http=200 err=Operation canceled");
    QCOMPARE(readFile(path), resource.left(1200));
    QCOMPARE(LogCapture::lines().size(), 0);
}

void tst_NetworkService::downloadConnectionCutMidBody()
{
    const QByteArray resource = pattern(3000, 10);
    server.script(QStringLiteral("/part"), {cutAfter(HttpAnswer::bytes(resource), 1300)});
    const QString path = filePath(QStringLiteral("p"));
    const OutcomePtr outcome = startDownload(api(QStringLiteral("part")), path, 0, 0);
    QVERIFY(finished(outcome));

    QCOMPARE(outcome->status, 200);
    QVERIFY2(QRegularExpression(startsWith("Download failed: url=" +
                                           apiText(QStringLiteral("part")) + " http=200 err="))
                 .match(outcome->message)
                 .hasMatch(),
             qPrintable(outcome->message));
    QCOMPARE(readFile(path), resource.left(1300));
    QCOMPARE(LogCapture::lines().size(), 0);
}

void tst_NetworkService::downloadFileCannotBeOpened()
{
    const QString path = filePath(QStringLiteral("a-folder"));
    QVERIFY(QDir().mkpath(path));
    const OutcomePtr outcome = startDownload(api(QStringLiteral("part")), path, 0, 0);
    // The one failure reported inside the call.
    QCOMPARE(outcome->calls, 1);
    QCOMPARE(outcome->status, 0);
    QCOMPARE(outcome->message, QStringLiteral("Cannot open %1 for writing").arg(path));

    // Nothing went out: the next request is the first the server sees.
    server.script(QStringLiteral("/next"), {HttpAnswer::json("{}")});
    QVERIFY(finished(startJsonRead(GetJson, api(QStringLiteral("next")), 5000)));
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().path, QByteArray("/next"));
}

void tst_NetworkService::downloadShortWrite()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    server.script(QStringLiteral("/part"), {HttpAnswer::bytes(pattern(100 * 1024, 11))});
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("Cannot call seek on a sequential device"));
    const OutcomePtr outcome =
        startDownload(api(QStringLiteral("part")), QStringLiteral("/dev/full"), 0, 0);
    QVERIFY(finished(outcome));
    QCOMPARE(outcome->message, QStringLiteral("Cannot write /dev/full"));
    QCOMPARE(outcome->status, 200);
}

void tst_NetworkService::downloadStopsAtItsLimit_data()
{
    QTest::addColumn<HttpAnswer>("answer");
    QTest::addColumn<qint64>("position"); // file position and range start
    QTest::addColumn<bool>("withTooLong");
    QTest::addColumn<bool>("ok");

    const QByteArray resource = pattern(4000, 9);
    QTest::newRow("exactly the listed size")
        << HttpAnswer::bytes(resource) << qint64(0) << true << true;
    QTest::newRow("300 MiB more") << withFiller(HttpAnswer::bytes(resource), 300 << 20) << qint64(0)
                                  << true << false;
    QTest::newRow("without end or length")
        << endless(withoutLength(HttpAnswer::bytes(resource))) << qint64(0) << true << false;
    QTest::newRow("resumed, one byte more")
        << withFiller(HttpAnswer::bytes(resource), 1) << qint64(1000) << true << false;
    QTest::newRow("range ignored, more")
        << withFiller(HttpAnswer::text(resource), 100) << qint64(1000) << true << false;
    QTest::newRow("more, no tooLong given")
        << withFiller(HttpAnswer::bytes(resource), 100) << qint64(0) << false << false;
}

void tst_NetworkService::downloadStopsAtItsLimit()
{
    QFETCH(HttpAnswer, answer);
    QFETCH(qint64, position);
    QFETCH(bool, withTooLong);
    QFETCH(bool, ok);

    const QByteArray resource = pattern(4000, 9);
    server.scriptStanding(QStringLiteral("/part"), answer);
    const QString path = filePath(QStringLiteral("data.pak.new"));
    QVERIFY(writeFile(path, resource.left(position)));
    auto outcome = std::make_shared<Outcome>();
    RequestCallbacks<QString> callbacks = callbacksFor<QString>(outcome);
    if (withTooLong)
        callbacks.tooLong = tooLongRecorder(outcome);
    QVERIFY(PeakMemory::reset());
    network->downloadToFile(api(QStringLiteral("part")), path, position, position, callbacks, 5000,
                            resource.size());
    QVERIFY(finished(outcome));
    QVERIFY(PeakMemory::peakBytes() < PeakMemory::kLimitBytes);

    QCOMPARE(outcome->ok, ok);
    QCOMPARE(outcome->status, position > 0 && answer.honourRange ? 206 : 200);
    if (!ok && withTooLong)
        QCOMPARE(outcome->message, QStringLiteral("tooLong"));
    if (!ok && !withTooLong)
        QCOMPARE(outcome->message, "Download failed: url=" + apiText(QStringLiteral("part")) +
                                       " http=200 err=the body passes 4000 bytes");
    // Nothing beyond the listed size reaches the file.
    QCOMPARE(readFile(path), resource);
}

void tst_NetworkService::downloadProgressTotalDoesNotOverflow()
{
    // A length that, added to the file position, passes the largest number.
    HttpAnswer answer = cutAfter(withoutLength(HttpAnswer::bytes(pattern(100, 10))), 100);
    answer.withHeader("Content-Length", "9223372036854775000");
    server.script(QStringLiteral("/part"), {answer});
    const OutcomePtr outcome =
        startDownload(api(QStringLiteral("part")), filePath(QStringLiteral("p")), 1000, 0);
    QVERIFY(finished(outcome));
    QVERIFY(!outcome->progress.isEmpty());
    for (const auto& progress : outcome->progress)
        QCOMPARE(progress.second, std::numeric_limits<qint64>::max());
}

// A stopped download ends there: its file takes no more bytes and no
// callback runs, even when the rest arrives or a refusal was on its way.
// Stopping it again, or once it has reported, does nothing.
void tst_NetworkService::stoppedDownloadsReportNothing()
{
    const QByteArray resource = pattern(4000, 31);
    const QString path = filePath(QStringLiteral("data.pak.new"));
    bool released = false;
    server.script(QStringLiteral("/part"),
                  {heldUntil(HttpAnswer::bytes(resource), 1000, [&] { return released; })});
    auto outcome = std::make_shared<Outcome>();
    const NetworkService::StopDownload stop = network->downloadToFile(
        api(QStringLiteral("part")), path, 0, 0, callbacksFor<QString>(outcome), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(path).size(), qint64(1000), kWaitMs);
    const qsizetype reports = outcome->progress.size();
    stop();
    released = true;
    stop();
    // Were the download still writing, the file would grow again behind this cut.
    QVERIFY(QFile::resize(path, 10));
    QTest::qWait(300);
    QCOMPARE(outcome->calls, 0);
    QCOMPARE(outcome->progress.size(), reports);
    QCOMPARE(readFile(path), resource.left(10));

    auto refused = std::make_shared<Outcome>();
    network->downloadToFile(QUrl(QStringLiteral("qrc:/x")), filePath(QStringLiteral("x")), 0, 0,
                            callbacksFor<QString>(refused), 5000)();
    QTest::qWait(100);
    QCOMPARE(refused->calls, 0);

    server.script(QStringLiteral("/whole"), {HttpAnswer::bytes(resource)});
    auto whole = std::make_shared<Outcome>();
    const NetworkService::StopDownload late =
        network->downloadToFile(api(QStringLiteral("whole")), filePath(QStringLiteral("whole")), 0,
                                0, callbacksFor<QString>(whole), 5000);
    QVERIFY(finished(whole));
    late();
    QVERIFY2(whole->ok, qPrintable(whole->message));
    QCOMPARE(readFile(filePath(QStringLiteral("whole"))), resource);
}

void tst_NetworkService::credentialsStayOnTheirOrigin_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("redirect");
    for (int operation : {GetJsonAuth, PostEmptyAuth, PostJson}) {
        for (int redirect : {302, 307, 308})
            QTest::addRow("%s %d", operationName(operation), redirect) << operation << redirect;
    }
}

void tst_NetworkService::credentialsStayOnTheirOrigin()
{
    QFETCH(int, operation);
    QFETCH(int, redirect);
    server.scriptForHost(QStringLiteral("api.vorn.test"), QStringLiteral("/me"),
                         {HttpAnswer::redirect(redirect, "http://evil.vorn.test/me")});
    server.scriptStanding(QStringLiteral("/me"), HttpAnswer::json("{}"));

    const OutcomePtr outcome = start(operation, api(QStringLiteral("me")), 5000);
    QVERIFY(finished(outcome));
    QVERIFY(!outcome->ok);
    QCOMPARE(outcome->status, redirect);
    QVERIFY(requestsToHost(QStringLiteral("evil.vorn.test")).isEmpty());
    for (const RequestLogEntry& entry : server.requests())
        QVERIFY(!entry.body.contains(kPassword.toUtf8()) || entry.hostName == "api.vorn.test");
}

void tst_NetworkService::plainRequestsFollowRedirects_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("getJson") << int(GetJson);
    QTest::newRow("getBytes") << int(GetBytes);
    QTest::newRow("downloadToFile") << int(Download);
    QTest::newRow("postEmpty") << int(PostEmpty);
}

// Parts and patches may live on a download host that the API sends us to;
// only what carries a credential is held to its origin.
void tst_NetworkService::plainRequestsFollowRedirects()
{
    QFETCH(int, operation);
    server.scriptForHost(QStringLiteral("api.vorn.test"), QStringLiteral("/file"),
                         {HttpAnswer::redirect(302, "http://cdn.vorn.test:8080/file")});
    server.scriptForHost(QStringLiteral("cdn.vorn.test"), QStringLiteral("/file"),
                         {HttpAnswer::json("[7]")});

    const OutcomePtr outcome = start(operation, api(QStringLiteral("file")), 5000);
    QVERIFY(finished(outcome));
    QVERIFY2(outcome->ok, qPrintable(outcome->message));
    const QList<RequestLogEntry> cdn = requestsToHost(QStringLiteral("cdn.vorn.test"));
    QCOMPARE(cdn.size(), 1);
    QCOMPARE(cdn.first().host, QByteArray("cdn.vorn.test:8080"));
    QCOMPARE(cdn.first().target, QByteArray("http://cdn.vorn.test:8080/file"));
    if (operation == GetJson)
        QCOMPARE(outcome->document, QJsonDocument::fromJson("[7]"));
    else if (operation == GetBytes)
        QCOMPARE(outcome->bytes, QByteArray("[7]"));
    else if (operation == Download)
        QCOMPARE(readFile(outcome->text), QByteArray("[7]"));
}

void tst_NetworkService::onlyWebUrlsAreFetched_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");

    const QString file = QUrl::fromLocalFile(QStringLiteral("/etc/hostname")).toString();
    const QString reason = QStringLiteral(" err=URL scheme \"file\" is not fetched");
    QTest::newRow("download file:")
        << int(Download) << file << "Download failed: url=" + file + " http=n/a" + reason;
    QTest::newRow("bytes file:") << int(GetBytes) << file
                                 << "GET bytes failed: url=" + file + " http=0" + reason;
    QTest::newRow("json file:") << int(GetJson) << file
                                << "GET failed: url=" + file + " http=0" + reason;
    QTest::newRow("text file:") << int(GetText) << file
                                << "GET failed: url=" + file + " http=0" + reason;
    QTest::newRow("post file:") << int(PostJson) << file
                                << "POST failed: url=" + file + " http=0" + reason;
    QTest::newRow("download data:")
        << int(Download) << "data:,abc"
        << "Download failed: url=data:,abc http=n/a err=URL scheme \"data\" is not fetched";
    QTest::newRow("download qrc:")
        << int(Download) << "qrc:/x"
        << "Download failed: url=qrc:/x http=n/a err=URL scheme \"qrc\" is not fetched";
}

void tst_NetworkService::onlyWebUrlsAreFetched()
{
    QFETCH(int, operation);
    QFETCH(QString, url);
    QFETCH(QString, message);

    const OutcomePtr outcome = start(operation, QUrl(url), 5000);
    QCOMPARE(outcome->calls, 0);
    QVERIFY(finished(outcome));
    QVERIFY(!outcome->ok);
    QCOMPARE(outcome->message, message);
    if (operation != GetJson && operation != GetText)
        QCOMPARE(outcome->status, 0);
    QVERIFY(!QFileInfo::exists(filePath(QStringLiteral("download.bin"))));
    QVERIFY(server.requests().isEmpty());
}

void tst_NetworkService::urlIsSentAsGiven()
{
    // A server's signed address: its "+" and "%2B" must reach it unchanged.
    const QUrl url(api(QStringLiteral("v2/client/file")).toString() +
                   QStringLiteral("?name=my+file%2B&sig=ab+cd"));
    HttpRequest seen;
    server.setHandler([&seen](const HttpRequest& request) {
        seen = request;
        return HttpAnswer::bytes("x");
    });
    const OutcomePtr outcome = start(GetBytes, url, 5000);
    QVERIFY(finished(outcome));
    QVERIFY(outcome->ok);
    QCOMPARE(seen.query, QByteArray("name=my+file%2B&sig=ab+cd"));
}

void tst_NetworkService::noSecretReachesTheLog()
{
    const QByteArray secret = "SECRET";
    server.script(QStringLiteral("/me"), {HttpAnswer::json("{\"error\":\"expired\"}", 401),
                                          HttpAnswer::json("{}", 500).withHeader(
                                              "WWW-Authenticate", "Bearer realm=\"vorn\""),
                                          delayed(HttpAnswer::json("{}"), 5000)});
    server.scriptStanding(QStringLiteral("/auth"), HttpAnswer::json("{}", 500));
    server.scriptStanding(QStringLiteral("/logout"), HttpAnswer::json("{}", 401));
    server.scriptStanding(QStringLiteral("/x"), HttpAnswer::json("{}", 404));

    QList<OutcomePtr> outcomes;
    for (int timeout : {5000, 5000, kShortMs})
        outcomes << startJsonRead(GetJsonAuth, api(QStringLiteral("me")), timeout);
    outcomes << startPost(PostJson, api(QStringLiteral("auth")), 5000);
    outcomes << startPost(PostEmptyAuth, api(QStringLiteral("logout")), 5000);
    auto outcome = std::make_shared<Outcome>();
    network->getJsonWithStatus(api(QStringLiteral("x")), {{"Authorization", "Basic " + secret}},
                               jsonOk(outcome), statusError(outcome), 5000);
    outcomes << outcome;
    outcomes << startJsonRead(GetJson, QUrl("http://user:pw-SECRET@api.vorn.test/x"), 5000);
    for (const OutcomePtr& each : outcomes) {
        QVERIFY(finished(each));
        QVERIFY(!each->ok);
        QVERIFY2(!each->message.contains(secret), qPrintable(each->message));
    }

    QCOMPARE(LogCapture::dumpCount(), 5); // the five failed JSON reads
    for (const QString& line : LogCapture::lines()) {
        QVERIFY2(!line.contains(secret), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("Authorization")), qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(tst_NetworkService)

#include "tst_networkservice.moc"
