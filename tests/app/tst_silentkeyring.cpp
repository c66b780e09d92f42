#include "app/AppContext.h"
#include "app/Constants.h"
#include "app/ErrorState.h"
#include "app/LoginState.h"
#include "app/SessionState.h"
#include "app/SettingsState.h"
#include "services/LoginService.h"
#include "services/TokenCipher.h"
#include "services/TokenKey.h"
#include "tests/app/FakeDisplayModes.h"
#include "tests/services/kit/ProxyServer.h"
#include "tests/services/kit/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using vorn::webapi::HttpAnswer;
using vorn::webapi::HttpRequest;

namespace {

// The keyring gives up after five seconds; this only bounds a broken run.
constexpr int kWaitMs = 20000;

QByteArray heldCalls()
{
    QFile calls(qEnvironmentVariable("VORN_SECRETS_CALLS"));
    return calls.open(QIODevice::ReadOnly) ? calls.readAll() : QByteArray();
}

} // namespace

// The start with a remembered session, on a desktop whose Secret Service
// takes its bus name and never answers (tests/app/with-silent-keyring.sh):
// the window's thread goes on with the update and the server information
// while the key is awaited, and the restore goes on when the keyring has
// been given up.
class tst_SilentKeyring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startGoesOnWhileTheKeyringIsSilent();

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    ProxyServer m_server;
    QByteArray m_bearer;
};

void tst_SilentKeyring::initTestCase()
{
    useLauncherNames();
    QVERIFY2(qEnvironmentVariableIsSet("VORN_SECRETS_CALLS"),
             "run through with-silent-keyring.sh, which starts the bus and the silent service");
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    keepUserSettingsIn(m_folder->filePath("settings"));
    qputenv("XDG_DATA_HOME", m_folder->filePath("data").toUtf8());
    m_server.setHandler([this](const HttpRequest& request) {
        const QString path = request.decodedPath();
        if (path == QLatin1String("/me")) {
            m_bearer = request.header("Authorization");
            return HttpAnswer::json(QJsonDocument(
                QJsonObject{{"userId", 7}, {"username", "Player"}, {"ip", "203.0.113.9"}}));
        }
        if (path == QLatin1String("/auth"))
            return HttpAnswer::json(QJsonDocument(
                QJsonObject{{"userId", 7}, {"username", "Player"}, {"token", "new-token"}}));
        return HttpAnswer::json(QByteArray("{\"error\":\"not found\"}"), 404);
    });
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void tst_SilentKeyring::startGoesOnWhileTheKeyringIsSilent()
{
    // A session remembered while the keyring was away: its key is in the
    // key file.
    const QByteArray fileKey(kTokenKeySize, 'f');
    const QString keyFile = TokenKey().keyFilePath();
    QVERIFY(QDir().mkpath(QFileInfo(keyFile).absolutePath()));
    QFile file(keyFile);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(fileKey) == kTokenKeySize);
    file.close();
    QSettings().setValue(kKeyRememberMe, true);
    QSettings().setValue(kKeyToken, sealToken("stored-token", fileKey));

    AppContext context;
    QTemporaryDir game;
    context.setGameFolder(game.path());
    context.settings->setDisplayModeSource(FakeDisplayModes::full());
    context.onMainWindowLoaded();
    // The login form stays free (no loading overlay) while the key is awaited.
    QVERIFY(!context.login->busy());

    // The keyring has been asked and holds the call, and all the while the
    // update's first request goes out and its answer (a failure here) comes
    // back through the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(!heldCalls().isEmpty(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(context.error->fatal(), kWaitMs);
    QCOMPARE(m_server.requestsTo("/v2/client/files").size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsTo("/news").size(), 1, kWaitMs);
    QVERIFY(m_server.requestsTo("/me").isEmpty());
    QVERIFY(!context.login->busy());

    // Once the keyring is given up, the key file's key opens the session.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsTo("/me").size(), 1, kWaitMs);
    QCOMPARE(m_bearer, QByteArray("Bearer stored-token"));
    QTRY_VERIFY_WITH_TIMEOUT(context.session->authenticated(), kWaitMs);
    QVERIFY(QFileInfo::exists(keyFile));

    // The process does not ask the silent keyring again: a new session is
    // remembered under the key file's key at once.
    const QByteArray asked = heldCalls();
    context.loginService->logout();
    QTRY_VERIFY_WITH_TIMEOUT(!context.login->busy(), kWaitMs);
    context.login->setUsernameInput("player");
    context.login->setPasswordInput("secret");
    context.loginService->onLoginButtonClicked();
    QTRY_VERIFY_WITH_TIMEOUT(context.session->authenticated(), kWaitMs);
    QString opened;
    QTRY_VERIFY_WITH_TIMEOUT(
        openSealedToken(QSettings().value(kKeyToken).toString(), fileKey, &opened), kWaitMs);
    QCOMPARE(opened, QStringLiteral("new-token"));
    QCOMPARE(heldCalls(), asked);
}

QTEST_MAIN(tst_SilentKeyring)
#include "tst_silentkeyring.moc"
