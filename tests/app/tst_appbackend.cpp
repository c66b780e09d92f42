#include "app/AppBackend.h"
#include "app/AppContext.h"
#include "app/Constants.h"
#include "services/LoginService.h"
#include "tests/app/FakeDisplayModes.h"
#include "tests/services/kit/LogCapture.h"
#include "tests/services/kit/PageCatcher.h"
#include "tests/services/kit/ProxyServer.h"
#include "tests/services/kit/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 10000; // limit for the game to start; never reached when all is well

const QString kIp = QStringLiteral("203.0.113.9");
const QString kToken = QStringLiteral("tok-5f1e 2d3c");

// Stands in for the game: it writes down where it runs and what it got,
// one argument a line, and renames the file only when it is whole.
const QByteArray kRecordingGame = "#!/bin/sh\n"
                                  "pwd -P > run.part\n"
                                  "for argument in \"$@\"; do\n"
                                  "    printf '%s\\n' \"$argument\" >> run.part\n"
                                  "done\n"
                                  "mv run.part run.txt\n";

} // namespace

class tst_AppBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void interfaceSeenByQml();
    void propertiesAreTheContextsObjects();
    void loginSucceededIsPassedOn();
    void signInButtonsReachTheService();
    void webPages_data();
    void webPages();
    void resolutionChange_data();
    void resolutionChange();
    void playRefused_data();
    void playRefused();
    void playFailures_data();
    void playFailures();
    void playStartsTheGameAndQuits();

private:
    void openTheGate(const QString& ip, const QString& token);
    void writeGame(const QByteArray& contents, QFile::Permissions permissions) const;
    QString gamePath() const { return m_game->filePath("game.exe"); }

    PageCatcher m_pages;
    ProxyServer m_server;
    std::unique_ptr<QTemporaryDir> m_game;
    std::unique_ptr<QTemporaryDir> m_userStore;
    std::unique_ptr<AppBackend> m_backend;
};

void tst_AppBackend::initTestCase()
{
    useLauncherNames();
    // A remembered session's key goes to a key file in the test's folder.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
    m_pages.catchSchemes({"http", "https"});
    m_server.answerUnscriptedWith404();
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void tst_AppBackend::cleanupTestCase()
{
    m_pages.release();
}

void tst_AppBackend::init()
{
    m_pages.opened.clear();
    m_game = std::make_unique<QTemporaryDir>();
    m_userStore = std::make_unique<QTemporaryDir>();
    QVERIFY(m_game->isValid() && m_userStore->isValid());
    keepUserSettingsIn(m_userStore->path());
    qputenv("XDG_DATA_HOME", m_userStore->filePath("data").toUtf8());
    m_server.reset();
    m_backend = std::make_unique<AppBackend>();
    m_backend->context()->setGameFolder(m_game->path());
    m_backend->settings()->setDisplayModeSource(FakeDisplayModes::full());
    LogCapture::lines().clear();
    LogCapture::install();
}

void tst_AppBackend::cleanup()
{
    LogCapture::uninstall();
    m_backend.reset();
    m_game.reset();
    m_userStore.reset();
}

void tst_AppBackend::openTheGate(const QString& ip, const QString& token)
{
    SessionState::Fields fields;
    fields.authenticated = true;
    fields.userId = 7;
    fields.ip = ip;
    fields.token = token;
    m_backend->session()->assign(fields);
    m_backend->patch()->setCompleted(true);
    m_backend->server()->setServerStatus(SERVER_STATUS::ONLINE);
}

void tst_AppBackend::writeGame(const QByteArray& contents, QFile::Permissions permissions) const
{
    QFile file(gamePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    QVERIFY(file.setPermissions(permissions));
}

// The UI binds to these names; a change here breaks it silently.
void tst_AppBackend::interfaceSeenByQml()
{
    const QMetaObject* meta = m_backend->metaObject();
    QStringList properties;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        QVERIFY(meta->property(i).isConstant());
        properties.append(meta->property(i).name());
    }
    QCOMPARE(properties, QStringList({"settings", "server", "patch", "login", "session", "error",
                                      "app", "logoText", "tag1Text", "tag2Text", "tag3Text"}));
    QStringList methods;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        methods.append(meta->method(i).name());
    QCOMPARE(
        methods,
        QStringList({"loginSucceeded", "onMainWindowLoaded", "onDiscordButtonClicked",
                     "onWebsiteButtonClicked", "onUserPanelClicked", "onDonateButtonClicked",
                     "onRankingButtonClicked", "onBossesButtonClicked", "onDroplistButtonClicked",
                     "onDonationPromoClicked", "onLoginButtonClicked",
                     "onLoginWithDiscordButtonClicked", "onLogoutButtonClicked",
                     "onCreateAccountButtonClicked", "onLanguageChanged", "onResolutionChanged",
                     "saveSettings", "quitApplication", "onPlayButtonClicked"}));
}

void tst_AppBackend::propertiesAreTheContextsObjects()
{
    const AppContext* context = m_backend->context();
    QCOMPARE(context->parent(), m_backend.get());
    QCOMPARE(m_backend->settings(), context->settings);
    QCOMPARE(m_backend->server(), context->server);
    QCOMPARE(m_backend->patch(), context->patch);
    QCOMPARE(m_backend->login(), context->login);
    QCOMPARE(m_backend->session(), context->session);
    QCOMPARE(m_backend->error(), context->error);
    QCOMPARE(m_backend->app(), context->app);
    QCOMPARE(m_backend->loginService(), context->loginService);
    QCOMPARE(m_backend->property("logoText").toString(),
             QStringLiteral("VORN is a fantasy MMORPG with PvE and large scale PvP, developed "
                            "with passion."));
    QCOMPARE(m_backend->property("tag1Text").toString(), QStringLiteral("Fantasy"));
    QCOMPARE(m_backend->property("tag2Text").toString(), QStringLiteral("Multiplayer"));
    QCOMPARE(m_backend->property("tag3Text").toString(), QStringLiteral("PvP / PvE"));
}

void tst_AppBackend::loginSucceededIsPassedOn()
{
    QSignalSpy spy(m_backend.get(), &AppBackend::loginSucceeded);
    emit m_backend->loginService()->loginSucceeded();
    QCOMPARE(spy.count(), 1);
}

// The login popup's buttons: each reaches the sign-in service's own entry
// (the password button also keeps remember-me), and a sign-out ends the
// session the sign-in began.
void tst_AppBackend::signInButtonsReachTheService()
{
    const QJsonObject player{{"userId", 7}, {"username", "Player"}, {"token", "tok-5f1e2d3c"}};
    m_server.script("/auth", {vorn::webapi::HttpAnswer::json(QJsonDocument(player))});
    m_server.script("/auth/discord/start",
                    {vorn::webapi::HttpAnswer::json(QByteArray("{\"error\":\"none\"}"))});
    m_server.script("/logout", {vorn::webapi::HttpAnswer::empty(204)});
    LoginState* login = m_backend->login();
    login->setRememberMe(true);
    login->setUsernameInput(" player ");
    login->setPasswordInput("secret");
    QSignalSpy succeeded(m_backend.get(), &AppBackend::loginSucceeded);
    m_backend->onLoginButtonClicked();
    QTRY_VERIFY_WITH_TIMEOUT(m_backend->session()->authenticated(), kWaitMs);
    QCOMPARE(succeeded.count(), 1);
    const auto signIn = m_server.requestsTo("/auth");
    QCOMPARE(signIn.size(), 1);
    QCOMPARE(QJsonDocument::fromJson(signIn.at(0).body).object().value("username"),
             QJsonValue("player"));
    QCOMPARE(QSettings().value(kKeyRememberMe), QVariant(true));

    m_backend->onLoginWithDiscordButtonClicked();
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsTo("/auth/discord/start").size(), 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!login->busy(), kWaitMs);

    m_backend->onLogoutButtonClicked();
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsTo("/logout").size(), 1, kWaitMs);
    QVERIFY(m_server.requestsTo("/logout").at(0).hasAuthorization);
    QTRY_VERIFY_WITH_TIMEOUT(!m_backend->session()->authenticated(), kWaitMs);
    QVERIFY(!QSettings().contains(kKeyToken));
}

void tst_AppBackend::webPages_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("url");
    QTest::newRow("Discord") << QByteArray("onDiscordButtonClicked")
                             << "http://discord.vorn.test/invite";
    QTest::newRow("web site") << QByteArray("onWebsiteButtonClicked") << "http://www.vorn.test/";
    QTest::newRow("user panel") << QByteArray("onUserPanelClicked")
                                << "http://www.vorn.test/UserPanel";
    QTest::newRow("donate") << QByteArray("onDonateButtonClicked") << "http://www.vorn.test/Donate";
    QTest::newRow("ranking") << QByteArray("onRankingButtonClicked")
                             << "http://www.vorn.test/Ranks";
    QTest::newRow("bosses") << QByteArray("onBossesButtonClicked")
                            << "http://www.vorn.test/DropList/Bosses";
    QTest::newRow("drop list") << QByteArray("onDroplistButtonClicked")
                               << "http://www.vorn.test/DropList";
    QTest::newRow("promotion") << QByteArray("onDonationPromoClicked")
                               << "http://www.vorn.test/Donate";
    QTest::newRow("create account")
        << QByteArray("onCreateAccountButtonClicked") << "http://www.vorn.test/Account/Register";
}

void tst_AppBackend::webPages()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, url);
    QVERIFY(QMetaObject::invokeMethod(m_backend.get(), method.constData()));
    QCOMPARE(m_pages.opened, QList<QUrl>{QUrl(url)});
    QVERIFY(!m_backend->error()->visible());
}

void tst_AppBackend::resolutionChange_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<int>("emits");
    QTest::newRow("offered") << "1920x1080"
                             << "1920x1080" << 1;
    QTest::newRow("current") << "1366x768"
                             << "1366x768" << 0;
    QTest::newRow("not offered") << "800x600"
                                 << "1366x768" << 0;
    QTest::newRow("other spelling") << "1920X1080"
                                    << "1366x768" << 0;
}

// The file is written in every case, with the size that is now in force.
void tst_AppBackend::resolutionChange()
{
    QFETCH(QString, name);
    QFETCH(QString, resolution);
    QFETCH(int, emits);
    m_backend->context()->loadSettings();
    QCOMPARE(m_backend->settings()->resolutionName(), QStringLiteral("1366x768"));
    QSignalSpy spy(m_backend->settings(), &SettingsState::changed);
    m_backend->onResolutionChanged(name);
    QCOMPARE(spy.count(), emits);
    QCOMPARE(m_backend->settings()->resolutionName(), resolution);
    QSettings ini(m_game->filePath("CONFIG.INI"), QSettings::IniFormat);
    QCOMPARE(ini.value("VIDEO/SIZE_X").toString() + "x" + ini.value("VIDEO/SIZE_Y").toString(),
             resolution);
}

void tst_AppBackend::playRefused_data()
{
    QTest::addColumn<bool>("gateOpen");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("token");
    QTest::newRow("gate closed") << false << kIp << kToken;
    QTest::newRow("no address") << true << "" << kToken;
    QTest::newRow("no token") << true << kIp << "";
}

void tst_AppBackend::playRefused()
{
    QFETCH(bool, gateOpen);
    QFETCH(QString, ip);
    QFETCH(QString, token);
    writeGame(kRecordingGame, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (gateOpen) {
        openTheGate(ip, token);
        QVERIFY(m_backend->app()->canPlay());
    }
    QSignalSpy errors(m_backend->error(), &ErrorState::changed);
    // A refused Play does not end the event loop: the later exit code stands.
    QTimer::singleShot(0, m_backend.get(), &AppBackend::onPlayButtonClicked);
    QTimer::singleShot(0, [] { QCoreApplication::exit(5); });
    QCOMPARE(QCoreApplication::exec(), 5);
    QCOMPARE(errors.count(), 0);
    // The recording game, had it been started, would most likely have left
    // its record by the time another short program has run.
    QProcess probe;
    probe.start("/bin/sh", {"-c", "true"});
    QVERIFY(probe.waitForFinished());
    QVERIFY(!QFile::exists(m_game->filePath("run.txt")));
    QVERIFY(!QFile::exists(m_game->filePath("run.part")));
}

void tst_AppBackend::playFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << "missing"
                             << "game.exe not found in launcher directory";
    QTest::newRow("folder") << "folder"
                            << "game.exe not found in launcher directory";
    QTest::newRow("not a program") << "not executable"
                                   << "Failed to start game.exe";
}

void tst_AppBackend::playFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    if (kind == "folder")
        QVERIFY(QDir(m_game->path()).mkdir("game.exe"));
    if (kind == "not executable")
        writeGame(kRecordingGame, QFile::ReadOwner | QFile::WriteOwner);
    openTheGate(kIp, kToken);
    m_backend->onPlayButtonClicked();
    QCOMPARE(m_backend->error()->message(), message);
    QVERIFY(m_backend->error()->fatal() && m_backend->error()->visible());
    QCOMPARE(m_backend->app()->playDisabledReason(), QStringLiteral("Fatal error"));
}

void tst_AppBackend::playStartsTheGameAndQuits()
{
    writeGame(kRecordingGame, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    openTheGate(kIp, kToken);
    QTimer::singleShot(0, m_backend.get(), &AppBackend::onPlayButtonClicked);
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(kWaitMs);
    QCOMPARE(QCoreApplication::exec(), 0);
    guard.stop();

    const QString record = m_game->filePath("run.txt");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), kWaitMs);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines, QStringList(
                        {QDir(m_game->path()).canonicalPath(), "start", "-ip", kIp, "-t", kToken}));
    QVERIFY(!m_backend->error()->visible());
    for (const QString& line : LogCapture::lines())
        QVERIFY2(!line.contains(kToken) && !line.contains("-ip"), qPrintable(line));
}

QTEST_MAIN(tst_AppBackend)
#include "tst_appbackend.moc"
