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
#include "tests/services/kit/LogCapture.h"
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
const QByteArray kFileKey(kTokenKeySize, 'f');

QByteArray heldCalls()
{
    QFile calls(qEnvironmentVariable("VORN_SECRETS_CALLS"));
    return calls.open(QIODevice::ReadOnly) ? calls.readAll() : QByteArray();
}

bool logged(const QString& text)
{
    return LogCapture::snapshot().join(QString()).contains(text);
}

} // namespace

// Starts with a remembered session on a desktop whose Secret Service takes
// its bus name and never answers (tests/app/with-silent-keyring.sh, one
// process per case, since a process asks a silent keyring only once): the
// window's thread goes on with the update, the server information and the
// login form while the key is awaited.
class tst_SilentKeyring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void sessionUnderTheKeyFileIsRestoredAtOnce();
    void updateGoesOnWhileTheKeyringHoldsTheKey();

private:
    std::unique_ptr<AppContext> startLauncher();

    std::unique_ptr<QTemporaryDir> m_folder;
    QTemporaryDir m_game;
    ProxyServer m_server;
    QByteArray m_bearer;
};

void tst_SilentKeyring::initTestCase()
{
    useLauncherNames();
    QVERIFY2(qEnvironmentVariableIsSet("VORN_SECRETS_CALLS"),
             "run through with-silent-keyring.sh, which starts the bus and the silent service");
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid() && m_game.isValid());
    keepUserSettingsIn(m_folder->filePath("settings"));
    qputenv("XDG_DATA_HOME", m_folder->filePath("data").toUtf8());
    m_server.setHandler([this](const HttpRequest& request) {
        const QString path = request.decodedPath();
        QJsonObject player{{"userId", 7}, {"username", "Player"}, {"ip", "203.0.113.9"}};
        if (path == QLatin1String("/me")) {
            m_bearer = request.header("Authorization");
            return HttpAnswer::json(QJsonDocument(player));
        }
        if (path == QLatin1String("/auth")) {
            player.insert("token", "new-token");
            return HttpAnswer::json(QJsonDocument(player));
        }
        return HttpAnswer::json(QByteArray("{\"error\":\"not found\"}"), 404);
    });
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    LogCapture::install(LogCapture::Dumps::Quiet);
}

void tst_SilentKeyring::cleanupTestCase()
{
    LogCapture::uninstall();
}

std::unique_ptr<AppContext> tst_SilentKeyring::startLauncher()
{
    QSettings().setValue(kKeyRememberMe, true);
    auto context = std::make_unique<AppContext>();
    context->setGameFolder(m_game.path());
    context->settings->setDisplayModeSource(FakeDisplayModes::full());
    context->onMainWindowLoaded();
    return context;
}

// Remembered while the keyring was away, the session's key is in the key
// file: no keyring is needed to open it, and the keyring asked afterwards
// (to keep one key) holds nothing up.
void tst_SilentKeyring::sessionUnderTheKeyFileIsRestoredAtOnce()
{
    const QString keyFile = TokenKey().keyFilePath();
    QVERIFY(QDir().mkpath(QFileInfo(keyFile).absolutePath()));
    QFile file(keyFile);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(kFileKey) == kTokenKeySize);
    file.close();
    QSettings().setValue(kKeyToken, sealToken("stored-token", kFileKey));

    const auto context = startLauncher();
    QTRY_VERIFY_WITH_TIMEOUT(context->session->authenticated(), kWaitMs);
    QCOMPARE(m_bearer, QByteArray("Bearer stored-token"));
    // The keyring is still asked, and has not been given up yet.
    QTRY_VERIFY_WITH_TIMEOUT(!heldCalls().isEmpty(), kWaitMs);
    QVERIFY(!logged("Session key kept in"));

    QTRY_VERIFY_WITH_TIMEOUT(logged("Session key kept in " + keyFile), kWaitMs);
    QVERIFY(QFileInfo::exists(keyFile));
    QString opened;
    QVERIFY(openSealedToken(QSettings().value(kKeyToken).toString(), kFileKey, &opened));
    QCOMPARE(opened, QStringLiteral("stored-token"));

    // The process does not ask the silent keyring again: a new session is
    // remembered under the key file's key at once.
    const QByteArray asked = heldCalls();
    context->loginService->logout();
    QTRY_VERIFY_WITH_TIMEOUT(!context->login->busy(), kWaitMs);
    context->login->setUsernameInput("player");
    context->login->setPasswordInput("secret");
    context->loginService->onLoginButtonClicked();
    QTRY_VERIFY_WITH_TIMEOUT(context->session->authenticated(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        openSealedToken(QSettings().value(kKeyToken).toString(), kFileKey, &opened), kWaitMs);
    QCOMPARE(opened, QStringLiteral("new-token"));
    QCOMPARE(heldCalls(), asked);
}

// Sealed under a key only the keyring holds, the session waits for it; the
// update's first request leaves and its answer comes back all the while.
void tst_SilentKeyring::updateGoesOnWhileTheKeyringHoldsTheKey()
{
    const QString sealed = sealToken("stored-token", newTokenKey());
    QSettings().setValue(kKeyToken, sealed);

    const auto context = startLauncher();
    // The login form stays free (no loading overlay) while the key is awaited.
    QVERIFY(!context->login->busy());
    QTRY_VERIFY_WITH_TIMEOUT(!heldCalls().isEmpty(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(context->error->fatal(), kWaitMs);
    QCOMPARE(m_server.requestsTo("/v2/client/files").size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsTo("/news").size(), 1, kWaitMs);
    QVERIFY(!logged("The stored session does not open"));
    QVERIFY(!context->login->busy());

    // The keyring given up, no key opens the session; it stays stored for a
    // start where the keyring answers.
    QTRY_VERIFY_WITH_TIMEOUT(logged("The stored session does not open; signing in is needed"),
                             kWaitMs);
    QVERIFY(m_server.requestsTo("/me").isEmpty());
    QCOMPARE(QSettings().value(kKeyToken).toString(), sealed);
    QVERIFY(!context->session->authenticated());
}

QTEST_MAIN(tst_SilentKeyring)
#include "tst_silentkeyring.moc"
