#include "app/Constants.h"
#include "app/ErrorState.h"
#include "app/LoginState.h"
#include "app/SessionState.h"
#include "services/LoginService.h"
#include "services/NetworkService.h"
#include "services/TokenCipher.h"
#include "services/UserStore.h"
#include "tests/services/kit/HttpAnswers.h"
#include "tests/services/kit/LogCapture.h"
#include "tests/services/kit/PageCatcher.h"
#include "tests/services/kit/ProxyServer.h"
#include "tests/services/kit/UserSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using vorn::webapi::HttpAnswer;
using vorn::webapi::HttpRequest;

namespace {

constexpr int kWaitMs = 10000; // limit for an answer to arrive; never reached when all is well

const QString kToken = QStringLiteral("tok-5f1e2d3c4b5a");
const QString kPassword = QStringLiteral(" pass word ");
const QString kCode = QStringLiteral("code-0a1b2c3d");
const QString kState = QStringLiteral("state-9z8y7x");
const QString kAuthorizeUrl =
    QStringLiteral("http://discord.vorn.test/authorize?state=state-9z8y7x");

QJsonObject profile(const QString& userName = QStringLiteral("Player"))
{
    return {{"userId", 7},  {"username", userName}, {"status", 16},       {"faction", 1},
            {"points1", 5}, {"points2", 6},         {"ip", "203.0.113.9"}};
}

QJsonObject signInReply(const QString& token = kToken)
{
    QJsonObject reply = profile();
    reply.insert("token", token);
    return reply;
}

HttpAnswer json(const QJsonObject& object, int status = 200)
{
    return HttpAnswer::json(QJsonDocument(object), status);
}

QJsonObject bodyOf(const vorn::webapi::RequestLogEntry& entry)
{
    return QJsonDocument::fromJson(entry.body).object();
}

QString storedToken()
{
    return QSettings().value(kKeyToken).toString();
}

} // namespace

class tst_LoginService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void passwordSignIn();
    void signInReplies_data();
    void signInReplies();
    void failedRequests_data();
    void failedRequests();
    void emptyInputs_data();
    void emptyInputs();
    void busyRefusals();
    void rememberMeStoresTheTokenProtected();
    void noRememberMeRemovesAStoredToken();
    void restoreSession();
    void restoreRejectedSignsOut();
    void restoreFailureKeepsTheToken();
    void restoreWithAnInvalidReply();
    void restoreWithoutStoredToken();
    void discordRoundTrip();
    void refusedTokens_data();
    void refusedTokens();
    void refusedStoredTokens_data();
    void refusedStoredTokens();
    void sessionReplyKeepsTheStoredToken();
    void sessionChangesOncePerSignInAndOut();
    void deepLinks_data();
    void deepLinks();
    void usedStateIsRefused();
    void linkWithoutPendingSignIn();
    void discordStartReplies_data();
    void discordStartReplies();
    void signOut_data();
    void signOut();
    void signOutWithoutSession();
    void fatalErrorIsKept_data();
    void fatalErrorIsKept();
    void noSecretReachesTheLog();

private:
    void signIn(bool rememberMe);
    void startDiscord();
    void waitIdle();
    HttpAnswer answer(const HttpRequest& request);
    QList<vorn::webapi::RequestLogEntry> requestsTo(const QString& path) const
    {
        return m_server.requestsTo(path);
    }

    ProxyServer m_server;
    QHash<QString, HttpAnswer> m_answers;
    QHash<QString, QByteArray> m_authorization;
    PageCatcher m_pages;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<NetworkService> m_network;
    std::unique_ptr<ErrorState> m_error;
    std::unique_ptr<SessionState> m_session;
    std::unique_ptr<LoginState> m_login;
    std::unique_ptr<LoginService> m_service;
};

void tst_LoginService::initTestCase()
{
    useLauncherNames();
    // The session key goes to a key file: no keyring answers in this test.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
    m_server.setHandler([this](const HttpRequest& request) { return answer(request); });
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_pages.catchSchemes({"http", "https", "file", "vornlauncher"});
}

void tst_LoginService::cleanupTestCase()
{
    m_pages.release();
}

void tst_LoginService::init()
{
    m_server.reset();
    m_answers.clear();
    m_authorization.clear();
    m_pages.opened.clear();
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    keepUserSettingsIn(m_folder->path());
    qputenv("XDG_DATA_HOME", m_folder->filePath("data").toUtf8());
    qputenv("XDG_RUNTIME_DIR", m_folder->path().toUtf8());
    m_network = std::make_unique<NetworkService>();
    m_error = std::make_unique<ErrorState>();
    m_session = std::make_unique<SessionState>();
    m_login = std::make_unique<LoginState>();
    m_service = std::make_unique<LoginService>(m_login.get(), m_session.get(), m_error.get(),
                                               m_network.get());
    LogCapture::lines().clear();
    LogCapture::install(LogCapture::Dumps::Quiet);
}

void tst_LoginService::cleanup()
{
    LogCapture::uninstall();
    m_service.reset();
    m_login.reset();
    m_session.reset();
    m_error.reset();
    m_network.reset();
    m_folder.reset();
}

HttpAnswer tst_LoginService::answer(const HttpRequest& request)
{
    const QString path = request.decodedPath();
    m_authorization.insert(path, request.header("Authorization"));
    return m_answers.value(path, HttpAnswer::json(QByteArray("{\"error\":\"not found\"}"), 404));
}

void tst_LoginService::waitIdle()
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_login->busy(), kWaitMs);
}

void tst_LoginService::signIn(bool rememberMe)
{
    m_answers.insert("/auth", json(signInReply()));
    m_login->setRememberMe(rememberMe);
    m_login->setUsernameInput("player");
    m_login->setPasswordInput(kPassword);
    m_service->onLoginButtonClicked();
    waitIdle();
    QVERIFY(m_session->authenticated());
}

void tst_LoginService::startDiscord()
{
    m_answers.insert("/auth/discord/start",
                     json({{"authorizeUrl", kAuthorizeUrl}, {"state", kState}}));
    m_service->onLoginWithDiscordButtonClicked();
    waitIdle();
    QCOMPARE(m_pages.opened, QList<QUrl>{QUrl(kAuthorizeUrl)});
}

void tst_LoginService::passwordSignIn()
{
    m_answers.insert("/auth", json(signInReply()));
    m_login->setUsernameInput("  player \t");
    m_login->setPasswordInput(kPassword);
    QSignalSpy succeeded(m_service.get(), &LoginService::loginSucceeded);
    m_service->onLoginButtonClicked();
    QVERIFY(m_login->busy());
    waitIdle();

    const auto sent = requestsTo("/auth");
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).method, QByteArray("POST"));
    QCOMPARE(bodyOf(sent.at(0)), QJsonObject({{"username", "player"}, {"password", kPassword}}));
    QCOMPARE(succeeded.count(), 1);
    QVERIFY(m_session->authenticated());
    QCOMPARE(m_session->userId(), 7);
    QCOMPARE(m_session->userName(), QStringLiteral("Player"));
    QCOMPARE(m_session->accountStatus(), quint8(16));
    QVERIFY(m_session->isUof());
    QCOMPARE(m_session->vornPoints(), 5);
    QCOMPARE(m_session->donatePoints(), 6);
    QCOMPARE(m_session->ip(), QStringLiteral("203.0.113.9"));
    QCOMPARE(m_session->token(), kToken);
    QVERIFY(m_login->usernameInput().isEmpty() && m_login->passwordInput().isEmpty());
    QVERIFY(!m_error->visible());
    QCOMPARE(QSettings().value(kKeyRememberMe), QVariant(false));
    QVERIFY(!QSettings().contains(kKeyToken));
}

void tst_LoginService::signInReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<int>("accountStatus");

    const auto with = [](const char* key, const QJsonValue& value) {
        QJsonObject reply = signInReply();
        if (value.isUndefined())
            reply.remove(key);
        else
            reply.insert(key, value);
        return QJsonDocument(reply).toJson();
    };
    QTest::newRow("error answer") << QByteArray("{\"error\":\"Wrong user name or password.\"}")
                                  << "Wrong user name or password."
                                  << "" << 0;
    QTest::newRow("error beside a token") << with("error", "Account banned.") << "Account banned."
                                          << "" << 0;
    QTest::newRow("no token") << with("token", QJsonValue::Undefined) << "Invalid /auth response"
                              << "" << 0;
    QTest::newRow("user id 0") << with("userId", 0) << "Invalid /auth response"
                               << "" << 0;
    QTest::newRow("user id as text") << with("userId", "7") << "Invalid /auth response"
                                     << "" << 0;
    QTest::newRow("not an object") << QByteArray("[1, 2]") << "Invalid /auth response"
                                   << "" << 0;
    QTest::newRow("no user name") << with("username", QJsonValue::Undefined) << ""
                                  << "" << 16;
    QTest::newRow("unknown status") << with("status", 5) << ""
                                    << "Player" << 0;
    QTest::newRow("status 31") << with("status", 31) << ""
                               << "Player" << 31;
}

void tst_LoginService::signInReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, message);
    QFETCH(QString, userName);
    QFETCH(int, accountStatus);
    m_answers.insert("/auth", HttpAnswer::json(reply));
    m_login->setUsernameInput("player");
    m_login->setPasswordInput(kPassword);
    QSignalSpy succeeded(m_service.get(), &LoginService::loginSucceeded);
    m_service->login();
    waitIdle();

    QCOMPARE(m_error->message(), message);
    QVERIFY(!m_error->fatal());
    QCOMPARE(m_session->authenticated(), message.isEmpty());
    QCOMPARE(succeeded.count(), message.isEmpty() ? 1 : 0);
    QCOMPARE(m_session->userName(), userName);
    QCOMPARE(int(m_session->accountStatus()), accountStatus);
    // A refused sign-in leaves the form as typed.
    QCOMPARE(m_login->passwordInput(), message.isEmpty() ? QString() : kPassword);
}

void tst_LoginService::failedRequests_data()
{
    QTest::addColumn<HttpAnswer>("failure");
    QTest::addColumn<QString>("messageStart");
    QTest::newRow("server error") << json({{"error", "boom"}}, 500)
                                  << "POST failed: url=http://api.vorn.test/auth http=500";
    QTest::newRow("connection closed")
        << noAnswer() << "POST failed: url=http://api.vorn.test/auth http=0";
    QTest::newRow("not JSON") << HttpAnswer::text("<html>", 200)
                              << "JSON parse error: url=http://api.vorn.test/auth";
}

void tst_LoginService::failedRequests()
{
    QFETCH(HttpAnswer, failure);
    QFETCH(QString, messageStart);
    m_answers.insert("/auth", failure);
    m_login->setUsernameInput("player");
    m_login->setPasswordInput(kPassword);
    m_service->login();
    waitIdle();
    QVERIFY2(m_error->message().startsWith(messageStart), qPrintable(m_error->message()));
    QVERIFY(m_error->visible() && !m_error->fatal());
    QVERIFY(!m_session->authenticated());
}

void tst_LoginService::emptyInputs_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::newRow("no user name") << "" << kPassword;
    QTest::newRow("only blanks") << " \t " << kPassword;
    QTest::newRow("no password") << "player"
                                 << "";
}

void tst_LoginService::emptyInputs()
{
    QFETCH(QString, userName);
    QFETCH(QString, password);
    m_login->setUsernameInput(userName);
    m_login->setPasswordInput(password);
    m_service->login();
    QCOMPARE(m_error->message(), QStringLiteral("Enter username and password"));
    QVERIFY(!m_login->busy());
    QVERIFY(m_server.requests().isEmpty());
}

// Nothing can answer before the event loop runs, so the first request is
// still in flight for every call after it.
void tst_LoginService::busyRefusals()
{
    UserStore().setToken("stored-token", UserStore::claimWrite());
    m_answers.insert("/auth", json(signInReply()));
    m_login->setUsernameInput("player");
    m_login->setPasswordInput(kPassword);
    m_service->login();
    QVERIFY(m_login->busy());

    m_login->setRememberMe(true);
    m_service->onLoginButtonClicked();
    QCOMPARE(QSettings().value(kKeyRememberMe), QVariant(true));
    m_service->onLoginWithDiscordButtonClicked();
    m_service->restoreSession();
    waitIdle();

    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(requestsTo("/auth").size(), 1);
}

void tst_LoginService::rememberMeStoresTheTokenProtected()
{
    signIn(true);
    QCOMPARE(QSettings().value(kKeyRememberMe), QVariant(true));
    QTRY_VERIFY_WITH_TIMEOUT(isSealedToken(storedToken()), kWaitMs);
    QVERIFY(!storedToken().contains(kToken));
    QCOMPARE(UserStore().token(), kToken);
}

void tst_LoginService::noRememberMeRemovesAStoredToken()
{
    UserStore().setToken("earlier-token", UserStore::claimWrite());
    signIn(false);
    QVERIFY(!QSettings().contains(kKeyToken));
}

void tst_LoginService::restoreSession()
{
    UserStore().setToken("stored-token", UserStore::claimWrite());
    m_answers.insert("/me", json(profile()));
    m_login->setUsernameInput("typed");
    m_error->showError("an earlier sign-in error");
    QSignalSpy succeeded(m_service.get(), &LoginService::loginSucceeded);
    m_service->restoreSession();
    // The form stays free while the key is on its way.
    QVERIFY(!m_login->busy());
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/me").size(), 1, kWaitMs);
    QVERIFY(!m_error->visible());
    waitIdle();

    QCOMPARE(m_authorization.value("/me"), QByteArray("Bearer stored-token"));
    QCOMPARE(succeeded.count(), 1);
    QVERIFY(m_session->authenticated());
    QCOMPARE(m_session->userName(), QStringLiteral("Player"));
    QCOMPARE(m_session->token(), QStringLiteral("stored-token"));
    QCOMPARE(m_login->usernameInput(), QStringLiteral("typed"));
    QCOMPARE(UserStore().token(), QStringLiteral("stored-token"));
}

void tst_LoginService::restoreRejectedSignsOut()
{
    UserStore().setToken("stored-token", UserStore::claimWrite());
    m_answers.insert("/me", json({{"error", "Not signed in."}}, 401));
    m_answers.insert("/logout", HttpAnswer::empty(204));
    m_service->restoreSession();
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/logout").size(), 1, kWaitMs);
    waitIdle();
    QCOMPARE(m_authorization.value("/logout"), QByteArray("Bearer stored-token"));
    QVERIFY(!QSettings().contains(kKeyToken));
    QVERIFY(m_session->token().isEmpty());
    QVERIFY(!m_session->authenticated());
    QVERIFY(!m_error->visible());
}

void tst_LoginService::restoreFailureKeepsTheToken()
{
    UserStore().setToken("stored-token", UserStore::claimWrite());
    m_answers.insert("/me", json({{"error", "down"}}, 503));
    m_service->restoreSession();
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/me").size(), 1, kWaitMs);
    waitIdle();
    QVERIFY2(m_error->message().startsWith("GET failed: url=http://api.vorn.test/me http=503"),
             qPrintable(m_error->message()));
    QVERIFY(!m_error->fatal());
    QVERIFY(!m_session->authenticated());
    QCOMPARE(m_session->token(), QStringLiteral("stored-token"));
    QCOMPARE(UserStore().token(), QStringLiteral("stored-token"));
    QVERIFY(requestsTo("/logout").isEmpty());
}

void tst_LoginService::restoreWithAnInvalidReply()
{
    UserStore().setToken("stored-token", UserStore::claimWrite());
    // The same content signs in through "auth"; a session needs the name.
    QJsonObject reply = profile();
    reply.remove("username");
    m_answers.insert("/me", json(reply));
    m_answers.insert("/logout", HttpAnswer::empty(204));
    QSignalSpy succeeded(m_service.get(), &LoginService::loginSucceeded);
    m_service->restoreSession();
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/logout").size(), 1, kWaitMs);
    waitIdle();
    QCOMPARE(m_error->message(), QStringLiteral("Invalid /me response"));
    QCOMPARE(succeeded.count(), 0);
    QVERIFY(!QSettings().contains(kKeyToken));
    QVERIFY(m_session->token().isEmpty());
}

void tst_LoginService::restoreWithoutStoredToken()
{
    QSignalSpy errorChanges(m_error.get(), &ErrorState::changed);
    QSignalSpy loginChanges(m_login.get(), &LoginState::changed);
    QSignalSpy sessionChanges(m_session.get(), &SessionState::changed);
    m_service->restoreSession();
    QCOMPARE(errorChanges.count(), 0);
    QCOMPARE(loginChanges.count(), 0);
    QCOMPARE(sessionChanges.count(), 0);
    QVERIFY(m_server.requests().isEmpty());
}

void tst_LoginService::discordRoundTrip()
{
    m_login->setRememberMe(true);
    startDiscord();
    QCOMPARE(bodyOf(requestsTo("/auth/discord/start").at(0)), QJsonObject());
    // The Discord way does not touch the remember-me flag in the store.
    QVERIFY(!QSettings().contains(kKeyRememberMe));

    m_answers.insert("/auth/discord/complete", json(signInReply()));
    QSignalSpy succeeded(m_service.get(), &LoginService::loginSucceeded);
    m_service->handleDeepLink(
        QUrl(QStringLiteral("vornlauncher://auth/discord?code=%1&state=%2").arg(kCode, kState)));
    QVERIFY(m_login->busy());
    waitIdle();
    QCOMPARE(bodyOf(requestsTo("/auth/discord/complete").at(0)),
             QJsonObject({{"code", kCode}, {"state", kState}}));
    QCOMPARE(succeeded.count(), 1);
    QVERIFY(m_session->authenticated());
    QTRY_VERIFY_WITH_TIMEOUT(isSealedToken(storedToken()), kWaitMs);
    QCOMPARE(UserStore().token(), kToken);
}

void tst_LoginService::refusedTokens_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QJsonValue>("token");
    const QList<std::pair<const char*, QJsonValue>> tokens = {
        {"header injection", "tok\r\nX-Injected: yes"},
        {"line feed", "tok\nen"},
        {"space", "tok en"},
        {"tab", "tok\ten"},
        {"delete", "tok\x7f"},
        {"not ASCII", QStringLiteral("tök")},
        {"no token", QJsonValue::Undefined},
        {"a number", 12345}};
    for (const QString endpoint : {"/auth", "/auth/discord/complete"}) {
        for (const auto& [name, token] : tokens)
            QTest::addRow("%s %s", qPrintable(endpoint), name) << endpoint << token;
    }
}

// A token is sent as a header and handed to the game: one that cannot be a
// bearer token is the server's fault, named by its endpoint, and goes nowhere.
void tst_LoginService::refusedTokens()
{
    QFETCH(QString, endpoint);
    QFETCH(QJsonValue, token);
    QJsonObject reply = profile();
    if (!token.isUndefined())
        reply.insert("token", token);
    m_answers.insert(endpoint, json(reply));
    m_login->setRememberMe(true);
    if (endpoint == QLatin1String("/auth")) {
        m_login->setUsernameInput("player");
        m_login->setPasswordInput(kPassword);
        m_service->onLoginButtonClicked();
    } else {
        startDiscord();
        m_service->handleDeepLink(QUrl(
            QStringLiteral("vornlauncher://auth/discord?code=%1&state=%2").arg(kCode, kState)));
    }
    waitIdle();
    QCOMPARE(requestsTo(endpoint).size(), 1);
    QCOMPARE(m_error->message(), QStringLiteral("Invalid %1 response").arg(endpoint));
    QVERIFY(!m_session->authenticated());
    QVERIFY(m_session->token().isEmpty());
    QVERIFY(!QSettings().contains(kKeyToken));
    m_service->logout();
    QVERIFY(requestsTo("/logout").isEmpty());
}

void tst_LoginService::refusedStoredTokens_data()
{
    QTest::addColumn<bool>("sealed");
    QTest::addColumn<QString>("token");
    QTest::newRow("plain, header injection") << false << "tok\r\nX-Injected: yes";
    QTest::newRow("plain, space") << false << "tok en";
    QTest::newRow("protected, header injection") << true << "tok\r\nX-Injected: yes";
    QTest::newRow("protected, not ASCII") << true << QStringLiteral("tök");
}

void tst_LoginService::refusedStoredTokens()
{
    QFETCH(bool, sealed);
    QFETCH(QString, token);
    if (sealed)
        UserStore().setToken(token, UserStore::claimWrite());
    else
        QSettings().setValue(kKeyToken, token);
    m_answers.insert("/me", json(profile()));
    QTest::ignoreMessage(QtWarningMsg,
                         "The stored session is no session token; signing in is needed");
    m_service->restoreSession();
    QTRY_VERIFY_WITH_TIMEOUT(!QSettings().contains(kKeyToken), kWaitMs);
    QTest::qWait(50);
    QVERIFY(!m_login->busy());
    QVERIFY(m_server.requests().isEmpty());
    QVERIFY(m_session->token().isEmpty());
    QVERIFY(!m_error->visible());
}

void tst_LoginService::sessionReplyKeepsTheStoredToken()
{
    UserStore().setToken("stored-token", UserStore::claimWrite());
    QJsonObject reply = profile();
    reply.insert("token", "other-token");
    m_answers.insert("/me", json(reply));
    m_service->restoreSession();
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/me").size(), 1, kWaitMs);
    waitIdle();
    QVERIFY(m_session->authenticated());
    QCOMPARE(m_session->token(), QStringLiteral("stored-token"));
    QCOMPARE(UserStore().token(), QStringLiteral("stored-token"));
}

// The header and the gate follow one change per sign-in and per sign-out.
void tst_LoginService::sessionChangesOncePerSignInAndOut()
{
    QSignalSpy changes(m_session.get(), &SessionState::changed);
    signIn(true);
    QCOMPARE(changes.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(isSealedToken(storedToken()), kWaitMs);

    m_answers.insert("/logout", HttpAnswer::empty(204));
    m_service->logout();
    waitIdle();
    QCOMPARE(changes.count(), 2);

    startDiscord();
    m_answers.insert("/auth/discord/complete", json(signInReply()));
    m_service->handleDeepLink(
        QUrl(QStringLiteral("vornlauncher://auth/discord?code=%1&state=%2").arg(kCode, kState)));
    waitIdle();
    QCOMPARE(changes.count(), 3);
    m_service->logout();
    waitIdle();
    QCOMPARE(changes.count(), 4);

    UserStore().setToken("stored-token", UserStore::claimWrite());
    m_answers.insert("/me", json(profile()));
    m_service->restoreSession();
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/me").size(), 1, kWaitMs);
    waitIdle();
    QVERIFY(m_session->authenticated());
    QCOMPARE(changes.count(), 5);
}

void tst_LoginService::deepLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("completes");
    QTest::addColumn<QString>("message");
    const QString query = QStringLiteral("?code=%1&state=%2").arg(kCode, kState);

    QTest::newRow("other letter case") << "VornLauncher://AUTH/Discord" + query << true << "";
    QTest::newRow("percent-encoded values")
        << "vornlauncher://auth/discord?code=code%2D0a1b2c3d&state=state%2D9z8y7x" << true << "";
    QTest::newRow("trailing slash") << "vornlauncher://auth/discord/" + query << false << "";
    QTest::newRow("other path") << "vornlauncher://auth/google" + query << false << "";
    QTest::newRow("other host") << "vornlauncher://pay/discord" + query << false << "";
    QTest::newRow("other scheme") << "https://auth/discord" + query << false << "";
    QTest::newRow("no state") << "vornlauncher://auth/discord?code=" + kCode << false
                              << "Discord deep link missing code/state";
    QTest::newRow("empty code") << "vornlauncher://auth/discord?code=&state=" + kState << false
                                << "Discord deep link missing code/state";
    QTest::newRow("wrong state") << "vornlauncher://auth/discord?code=c&state=state-9z8y7X" << false
                                 << "Invalid Discord state";
    QTest::newRow("longer state") << "vornlauncher://auth/discord?code=c&state=" + kState + "0"
                                  << false << "Invalid Discord state";
}

void tst_LoginService::deepLinks()
{
    QFETCH(QString, link);
    QFETCH(bool, completes);
    QFETCH(QString, message);
    startDiscord();
    m_answers.insert("/auth/discord/complete", json(signInReply()));
    m_service->handleDeepLink(QUrl(link));
    waitIdle();
    QCOMPARE(requestsTo("/auth/discord/complete").size(), completes ? 1 : 0);
    QCOMPARE(m_error->message(), message);
    QCOMPARE(m_session->authenticated(), completes);
    if (completes)
        QCOMPARE(bodyOf(requestsTo("/auth/discord/complete").at(0)),
                 QJsonObject({{"code", kCode}, {"state", kState}}));

    // A link that is ignored or incomplete leaves the sign-in pending; a link
    // with a wrong state uses the pending state up, so the right one is
    // refused after it.
    const bool stillPending = !completes && message != QLatin1String("Invalid Discord state");
    m_service->handleDeepLink(
        QUrl(QStringLiteral("vornlauncher://auth/discord?code=%1&state=%2").arg(kCode, kState)));
    waitIdle();
    QCOMPARE(requestsTo("/auth/discord/complete").size(), completes || stillPending ? 1 : 0);
}

void tst_LoginService::usedStateIsRefused()
{
    startDiscord();
    m_answers.insert("/auth/discord/complete", json(signInReply()));
    const QUrl link(
        QStringLiteral("vornlauncher://auth/discord?code=%1&state=%2").arg(kCode, kState));
    m_service->handleDeepLink(link);
    waitIdle();
    QVERIFY(m_session->authenticated());
    m_service->handleDeepLink(link);
    waitIdle();
    QCOMPARE(m_error->message(), QStringLiteral("Invalid Discord state"));
    QCOMPARE(requestsTo("/auth/discord/complete").size(), 1);
}

void tst_LoginService::linkWithoutPendingSignIn()
{
    m_service->handleDeepLink(
        QUrl(QStringLiteral("vornlauncher://auth/discord?code=%1&state=%2").arg(kCode, kState)));
    QCOMPARE(m_error->message(), QStringLiteral("Invalid Discord state"));
    QVERIFY(!m_login->busy());
    QVERIFY(m_server.requests().isEmpty());
}

void tst_LoginService::discordStartReplies_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("opened");
    const QString state = kState;
    QTest::newRow("https page") << QJsonObject{{"authorizeUrl",
                                                "https://discord.com/oauth2/authorize?x=1"},
                                               {"state", state}}
                                << ""
                                << "https://discord.com/oauth2/authorize?x=1";
    QTest::newRow("no state") << QJsonObject{{"authorizeUrl", kAuthorizeUrl}}
                              << "Invalid /auth/discord/start response"
                              << "";
    QTest::newRow("no address") << QJsonObject{{"state", state}}
                                << "Invalid /auth/discord/start response"
                                << "";
    QTest::newRow("state not text") << QJsonObject{{"authorizeUrl", kAuthorizeUrl}, {"state", 5}}
                                    << "Invalid /auth/discord/start response"
                                    << "";
    QTest::newRow("not a URL") << QJsonObject{{"authorizeUrl", "http://[broken"}, {"state", state}}
                               << "Invalid Discord authorize URL"
                               << "";
    QTest::newRow("local file") << QJsonObject{{"authorizeUrl", "file:///etc/passwd"},
                                               {"state", state}}
                                << "Invalid Discord authorize URL"
                                << "";
    QTest::newRow("own scheme")
        << QJsonObject{{"authorizeUrl", "vornlauncher://auth/discord?code=a&state=" + state},
                       {"state", state}}
        << "Invalid Discord authorize URL"
        << "";
    QTest::newRow("relative") << QJsonObject{{"authorizeUrl", "authorize?x=1"}, {"state", state}}
                              << "Invalid Discord authorize URL"
                              << "";
    QTest::newRow("ftp") << QJsonObject{{"authorizeUrl", "ftp://discord.vorn.test/authorize"},
                                        {"state", state}}
                         << "Invalid Discord authorize URL"
                         << "";
}

void tst_LoginService::discordStartReplies()
{
    QFETCH(QJsonObject, reply);
    QFETCH(QString, message);
    QFETCH(QString, opened);
    m_answers.insert("/auth/discord/start", json(reply));
    m_service->onLoginWithDiscordButtonClicked();
    QVERIFY(m_login->busy());
    waitIdle();
    QCOMPARE(m_error->message(), message);
    QVERIFY(!m_error->fatal());
    QCOMPARE(m_pages.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});

    // Only an opened page leaves a sign-in pending.
    m_answers.insert("/auth/discord/complete", json(signInReply()));
    m_service->handleDeepLink(
        QUrl(QStringLiteral("vornlauncher://auth/discord?code=%1&state=%2").arg(kCode, kState)));
    waitIdle();
    QCOMPARE(requestsTo("/auth/discord/complete").size(), opened.isEmpty() ? 0 : 1);
}

void tst_LoginService::signOut_data()
{
    QTest::addColumn<HttpAnswer>("reply");
    QTest::addColumn<QString>("messageStart");
    QTest::newRow("accepted") << HttpAnswer::empty(204) << "";
    QTest::newRow("session unknown") << json({{"error", "Not signed in."}}, 401) << "";
    QTest::newRow("server error") << json({{"error", "boom"}}, 500)
                                  << "POST failed: url=http://api.vorn.test/logout http=500";
    QTest::newRow("connection closed")
        << noAnswer() << "POST failed: url=http://api.vorn.test/logout http=0";
}

void tst_LoginService::signOut()
{
    QFETCH(HttpAnswer, reply);
    QFETCH(QString, messageStart);
    signIn(true);
    QTRY_VERIFY_WITH_TIMEOUT(isSealedToken(storedToken()), kWaitMs);
    m_answers.insert("/logout", reply);
    m_service->logout();
    QVERIFY(m_login->busy());
    // Gone before the answer: a launcher closed meanwhile stays signed out.
    QVERIFY(!QSettings().contains(kKeyToken));
    waitIdle();
    QCOMPARE(m_authorization.value("/logout"), QByteArray("Bearer ") + kToken.toLatin1());
    QVERIFY(!m_session->authenticated());
    QCOMPARE(m_session->userId(), -1);
    QCOMPARE(m_session->faction(), quint8(2));
    QVERIFY(m_session->ip().isEmpty() && m_session->token().isEmpty());
    QVERIFY(!QSettings().contains(kKeyToken));
    if (messageStart.isEmpty())
        QVERIFY2(!m_error->visible(), qPrintable(m_error->message()));
    else
        QVERIFY2(m_error->message().startsWith(messageStart), qPrintable(m_error->message()));
}

void tst_LoginService::signOutWithoutSession()
{
    UserStore().setToken("stored-token", UserStore::claimWrite());
    m_error->showError("an earlier sign-in error");
    QSignalSpy sessionChanges(m_session.get(), &SessionState::changed);
    m_service->logout();
    QVERIFY(!m_login->busy());
    QVERIFY(m_server.requests().isEmpty());
    QVERIFY(!QSettings().contains(kKeyToken));
    QVERIFY(!m_error->visible());
    QCOMPARE(sessionChanges.count(), 1);
}

void tst_LoginService::fatalErrorIsKept_data()
{
    QTest::addColumn<QString>("answeredPath");
    QTest::addColumn<HttpAnswer>("reply");
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("restore");
    const QString wrongLink = QStringLiteral("vornlauncher://auth/discord?code=c&state=s");
    QTest::newRow("sign-in refused")
        << "/auth" << json({{"error", "Wrong password."}}) << "" << false;
    QTest::newRow("link with a wrong state") << "" << HttpAnswer() << wrongLink << false;
    QTest::newRow("late restore failure") << "/me" << json({{"error", "down"}}, 503) << "" << true;
}

// An update failure is shown while sign-in work goes on: nothing of the
// sign-in may hide it, so its OK still quits and Play stays closed.
void tst_LoginService::fatalErrorIsKept()
{
    QFETCH(QString, answeredPath);
    QFETCH(HttpAnswer, reply);
    QFETCH(QString, link);
    QFETCH(bool, restore);
    const QString fatal = QStringLiteral("data.pak does not read: cannot open it");
    m_error->showError(fatal, true);
    if (!answeredPath.isEmpty())
        m_answers.insert(answeredPath, reply);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Not shown over the fatal error: "));

    if (restore) {
        UserStore().setToken("stored-token", UserStore::claimWrite());
        m_service->restoreSession();
    } else if (!link.isEmpty()) {
        m_service->handleDeepLink(QUrl(link));
    } else {
        m_login->setUsernameInput("player");
        m_login->setPasswordInput(kPassword);
        m_service->login();
    }
    QCOMPARE(m_error->message(), fatal);
    if (restore)
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/me").size(), 1, kWaitMs);
    waitIdle();
    QCOMPARE(m_error->message(), fatal);
    QVERIFY(m_error->fatal() && m_error->visible());
}

void tst_LoginService::noSecretReachesTheLog()
{
    signIn(true);
    m_answers.insert("/logout", HttpAnswer::empty(204));
    m_service->logout();
    waitIdle();

    UserStore().setToken(kToken, UserStore::claimWrite());
    m_answers.insert("/me", json({{"error", "Not signed in."}}, 401));
    m_service->restoreSession();
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/logout").size(), 2, kWaitMs);
    waitIdle();

    startDiscord();
    m_answers.insert("/auth/discord/complete", json(signInReply()));
    m_service->handleDeepLink(
        QUrl(QStringLiteral("vornlauncher://auth/discord?code=%1&state=%2").arg(kCode, kState)));
    waitIdle();
    QVERIFY(m_session->authenticated());

    QVERIFY(!LogCapture::lines().isEmpty());
    for (const QString& line : LogCapture::lines()) {
        for (const QString& secret : {kToken, kPassword.trimmed(), kCode, kState})
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

QTEST_MAIN(tst_LoginService)
#include "tst_loginservice.moc"
