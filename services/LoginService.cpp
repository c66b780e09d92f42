#include "services/LoginService.h"

#include "app/Constants.h"
#include "app/ErrorState.h"
#include "app/LoginState.h"
#include "app/SessionState.h"
#include "services/BearerToken.h"
#include "services/NetworkService.h"
#include "services/RunInThread.h"

#include <QDebug>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <openssl/crypto.h>

#include <utility>

namespace {

const QString kAuthEndpoint = QStringLiteral("/auth");
const QString kDiscordCompleteEndpoint = QStringLiteral("/auth/discord/complete");

// A reply may outlive the service (the network object can be the last to
// go), so the handlers only run while the service still exists.
template<typename Handler>
auto whileAlive(LoginService* service, Handler handler)
{
    return [self = QPointer<LoginService>(service), handler](auto&&... args) {
        if (self)
            handler(std::forward<decltype(args)>(args)...);
    };
}

// A state guessed byte by byte must not learn from the time a comparison takes.
bool sameSecret(const QString& expected, const QString& given)
{
    const QByteArray a = expected.toUtf8();
    const QByteArray b = given.toUtf8();
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), a.size()) == 0;
}

// The authorisation page opens in the browser: only a web page, and over TLS
// unless the web API itself is reached without it (a development server).
bool isWebPage(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") ||
           (scheme == QLatin1String("http") &&
            QUrl(kApiBaseUrl).scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0);
}

bool isSignInLink(const QUrl& link)
{
    return link.isValid() && link.scheme().compare(kUrlScheme, Qt::CaseInsensitive) == 0 &&
           link.host(QUrl::FullyDecoded).compare(QLatin1String("auth"), Qt::CaseInsensitive) == 0 &&
           link.path(QUrl::FullyDecoded).compare(QLatin1String("/discord"), Qt::CaseInsensitive) ==
               0;
}

} // namespace

LoginService::LoginService(LoginState* loginState, SessionState* session, ErrorState* error,
                           NetworkService* network, QObject* parent)
    : QObject(parent), loginState(loginState), session(session), error(error), network(network),
      userStore(std::make_shared<UserStore>())
{}

LoginService::~LoginService() = default;

void LoginService::report(const QString& message)
{
    error->showError(message, false);
}

void LoginService::onLoginButtonClicked()
{
    userStore->setRememberMe(loginState->rememberMe());
    login();
}

void LoginService::login()
{
    if (loginState->busy())
        return;
    const QString userName = loginState->usernameInput().trimmed();
    const QString password = loginState->passwordInput();
    if (userName.isEmpty() || password.isEmpty()) {
        report(QStringLiteral("Enter username and password"));
        return;
    }
    postSignIn(QUrl(kAuthUrl), QJsonObject{{"username", userName}, {"password", password}},
               kAuthEndpoint);
}

void LoginService::postSignIn(const QUrl& url, const QJsonObject& body, const QString& endpoint)
{
    loginState->setBusy(true);
    error->clearUnlessFatal();
    const auto [ok, failed] = replyHandlers([this, endpoint](const QJsonDocument& document) {
        handleAuthResponse(document.object(), endpoint);
    });
    network->postJson(url, QJsonDocument(body), {}, ok, failed, kRequestTimeoutMs);
}

LoginService::ReplyHandlers LoginService::replyHandlers(JsonHandler onReply,
                                                        FailureHandler onFailure)
{
    if (!onFailure)
        onFailure = [this](const QString& message, int) { report(message); };
    return {whileAlive(this,
                       [this, onReply](const QJsonDocument& document, int) {
                           loginState->setBusy(false);
                           onReply(document);
                       }),
            whileAlive(this, [this, onFailure](const QString& message, int status) {
                loginState->setBusy(false);
                onFailure(message, status);
            })};
}

void LoginService::handleAuthResponse(const QJsonObject& reply, const QString& endpoint)
{
    const QString failure = reply.value("error").toString();
    if (!failure.isEmpty()) {
        report(failure);
        return;
    }
    // The token goes into a header and onto the game's command line: a line
    // break in it would add a header of the server's choosing.
    const QString token = reply.value("token").toString();
    if (!isBearerToken(token) || reply.value("userId").toInt(-1) <= 0) {
        report(QStringLiteral("Invalid %1 response").arg(endpoint));
        return;
    }
    loginState->setUsernameInput(QString());
    loginState->setPasswordInput(QString());
    if (loginState->rememberMe())
        rememberToken(token);
    else
        UserStore::removeToken();
    fillSession(reply, token);
    qDebug().noquote() << "Signed in through" << endpoint;
    emit loginSucceeded();
}

void LoginService::fillSession(const QJsonObject& reply, const QString& token)
{
    SessionState::Fields fields;
    fields.authenticated = true;
    fields.userId = reply.value("userId").toInt(-1);
    fields.userName = reply.value("username").toString();
    fields.accountStatus = accountStatusFromInt(reply.value("status").toInt(0));
    fields.faction = quint8(reply.value("faction").toInt(0));
    fields.vornPoints = reply.value("points1").toInt(0);
    fields.donatePoints = reply.value("points2").toInt(0);
    fields.ip = reply.value("ip").toString();
    fields.token = token;
    session->assign(fields);
}

void LoginService::onLoginWithDiscordButtonClicked()
{
    if (loginState->busy())
        return;
    loginState->setBusy(true);
    error->clearUnlessFatal();
    const auto [ok, failed] =
        replyHandlers([this](const QJsonDocument& document) { discordStarted(document); });
    network->postJson(QUrl(kDiscordStartUrl), QJsonDocument(QJsonObject()), {}, ok, failed,
                      kRequestTimeoutMs);
}

void LoginService::discordStarted(const QJsonDocument& document)
{
    const QJsonObject reply = document.object();
    const QString address = reply.value("authorizeUrl").toString();
    const QString state = reply.value("state").toString();
    // A start that fails leaves no state pending that a link could use.
    discordState.clear();
    if (address.isEmpty() || state.isEmpty()) {
        report(QStringLiteral("Invalid /auth/discord/start response"));
        return;
    }
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || !isWebPage(url)) {
        report(QStringLiteral("Invalid Discord authorize URL"));
        return;
    }
    discordState = state;
    QDesktopServices::openUrl(url);
}

void LoginService::handleDeepLink(const QUrl& link)
{
    if (!isSignInLink(link))
        return;
    const QUrlQuery query(link);
    const QString code = query.queryItemValue(QStringLiteral("code"));
    const QString state = query.queryItemValue(QStringLiteral("state"));
    if (code.isEmpty() || state.isEmpty()) {
        report(QStringLiteral("Discord deep link missing code/state"));
        return;
    }
    completeDiscordLogin(code, state);
}

void LoginService::completeDiscordLogin(const QString& code, const QString& state)
{
    // A state is good for one link only, whether that link matches or not.
    const QString expected = std::exchange(discordState, QString());
    if (expected.isEmpty() || !sameSecret(expected, state)) {
        report(QStringLiteral("Invalid Discord state"));
        return;
    }
    postSignIn(QUrl(kDiscordCompleteUrl), QJsonObject{{"code", code}, {"state", state}},
               kDiscordCompleteEndpoint);
}

// The key may take seconds to come from the keyring: it is asked off the
// window's thread, and the restore goes on when it is there. A token that the
// key file's key opens needs no keyring and goes on at once; the keyring is
// asked after it, to keep one key. The form stays free meanwhile (busy begins
// with the request), so the player may sign in instead, which the restore
// then leaves alone.
void LoginService::restoreSession()
{
    if (loginState->busy() || !UserStore::holdsToken())
        return;
    const quint64 claim = UserStore::lastClaim();
    struct Opened
    {
        QString token;
        bool byKeyFile = false;
    };
    auto opened = std::make_shared<Opened>();
    runInThread(
        this,
        [store = userStore, opened] {
            opened->token = store->tokenFromKeyFile();
            opened->byKeyFile = !opened->token.isEmpty();
            if (!opened->byKeyFile)
                opened->token = store->token();
            return QString();
        },
        [this, opened, claim](const QString&) {
            if (opened->byKeyFile)
                keepOneKey();
            sessionTokenOpened(opened->token, claim);
        });
}

// Opening the stored token with every key held leaves one key.
void LoginService::keepOneKey()
{
    runInThread(
        this,
        [store = userStore] {
            store->token();
            return QString();
        },
        [](const QString&) {});
}

void LoginService::sessionTokenOpened(const QString& token, quint64 claim)
{
    if (token.isEmpty() || loginState->busy() || session->authenticated() ||
        claim != UserStore::lastClaim())
        return;
    error->clearUnlessFatal();
    loginState->setBusy(true);
    session->setToken(token);
    const auto [ok, failed] = replyHandlers(
        [this](const QJsonDocument& document) { sessionArrived(document); },
        [this](const QString& message, int status) { sessionFailed(message, status); });
    network->getJsonAuth(QUrl(kMeUrl), token, ok, failed, kRequestTimeoutMs);
}

// Sealing waits for the keyring too; a sign-out before it is done wins.
void LoginService::rememberToken(const QString& token)
{
    const quint64 claim = UserStore::claimWrite();
    runInThread(
        this,
        [store = userStore, token, claim] {
            store->setToken(token, claim);
            return QString();
        },
        [](const QString&) {});
}

void LoginService::sessionArrived(const QJsonDocument& document)
{
    const QJsonObject reply = document.object();
    if (reply.value("userId").toInt(-1) <= 0 || reply.value("username").toString().isEmpty()) {
        logout();
        report(QStringLiteral("Invalid /me response"));
        return;
    }
    fillSession(reply, session->token());
    qDebug() << "Remembered session restored";
    emit loginSucceeded();
}

void LoginService::sessionFailed(const QString& message, int status)
{
    if (status == 401)
        logout();
    else
        report(message);
}

void LoginService::logout()
{
    const QString token = session->token().trimmed();
    if (token.isEmpty()) {
        session->setToken(QString());
        error->clearUnlessFatal();
        clearSession(session);
        return;
    }
    // The stored session goes before the server is asked: a launcher closed
    // before the answer comes must not be signed in again at its next start.
    UserStore::removeToken();
    loginState->setBusy(true);
    error->clearUnlessFatal();
    network->postEmptyAuth(QUrl(kLogoutUrl), token,
                           whileAlive(this, [this](int) { signedOut(QString(), 0); }),
                           whileAlive(this, [this](const QString& message,
                                                   int status) { signedOut(message, status); }),
                           kRequestTimeoutMs);
}

void LoginService::signedOut(const QString& failure, int status)
{
    loginState->setBusy(false);
    session->setToken(QString());
    session->clearSession();
    if (!failure.isEmpty() && status != 401)
        report(failure);
}

quint8 accountStatusFromInt(int status)
{
    switch (status) {
    case 4:
    case 8:
    case 12:
    case 16:
    case 30:
    case 31:
    case 32:
        return quint8(status);
    default:
        return 0;
    }
}

void clearSession(SessionState* session)
{
    UserStore::removeToken();
    session->clearSession();
}
