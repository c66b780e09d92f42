#include "app/AppContext.h"
#include "app/AppState.h"
#include "app/Constants.h"
#include "app/ErrorState.h"
#include "app/IniFile.h"
#include "app/LoginState.h"
#include "app/PatchState.h"
#include "app/ServerState.h"
#include "app/SessionState.h"
#include "app/SettingsState.h"
#include "services/NetworkService.h"
#include "services/TokenCipher.h"
#include "services/UserStore.h"
#include "tests/app/FakeDisplayModes.h"
#include "tests/services/kit/ProxyServer.h"
#include "tests/services/kit/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class tst_AppContext : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void childrenInOrder();
    void startUpSendsTheFirstRequests();
    void constructionTouchesNothing();
    void startUpRunsOnce();
    void loading_data();
    void loading();
    void rememberMeFromTheUserStore();
    void firstSaveCreatesTheFile();
    void presetRuleOnSave_data();
    void presetRuleOnSave();
    void saveKeepsTheGamesBytes_data();
    void saveKeepsTheGamesBytes();
    void languageChange_data();
    void languageChange();
    void unreadableFileIsNotOverwritten();
    void failedWriteIsReported();
    void failedSaveKeepsAFatalError();

private:
    std::unique_ptr<AppContext> makeContext() const;
    void writeConfig(const QByteArray& contents) const;
    IniFile readConfig() const;
    QString configPath() const { return m_game->filePath("CONFIG.INI"); }

    std::unique_ptr<QTemporaryDir> m_game;
    std::unique_ptr<QTemporaryDir> m_userStore;
    ProxyServer m_server;
};

void tst_AppContext::initTestCase()
{
    useLauncherNames();
    // A restored session is kept protected: its key goes to a key file in
    // the test's folder, never to the user's keyring.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void tst_AppContext::init()
{
    m_server.reset();
    m_game = std::make_unique<QTemporaryDir>();
    m_userStore = std::make_unique<QTemporaryDir>();
    QVERIFY(m_game->isValid() && m_userStore->isValid());
    keepUserSettingsIn(m_userStore->path());
    qputenv("XDG_DATA_HOME", m_userStore->filePath("data").toUtf8());
}

void tst_AppContext::cleanup()
{
    m_game.reset();
    m_userStore.reset();
}

std::unique_ptr<AppContext> tst_AppContext::makeContext() const
{
    auto context = std::make_unique<AppContext>();
    context->setGameFolder(m_game->path());
    context->settings->setDisplayModeSource(FakeDisplayModes::full());
    return context;
}

void tst_AppContext::writeConfig(const QByteArray& contents) const
{
    QFile file(configPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

IniFile tst_AppContext::readConfig() const
{
    IniFile ini;
    ini.load(configPath());
    return ini;
}

void tst_AppContext::childrenInOrder()
{
    AppContext context;
    QStringList created;
    for (const QObject* child : context.children())
        created.append(child->metaObject()->className());
    // Everything that watches or writes an object comes after it.
    const QStringList order{"NetworkService", "ErrorState",    "SessionState", "LoginState",
                            "PatchState",     "SettingsState", "ServerState",  "AppState",
                            "PollingService", "LoginService",  "PatchService"};
    QCOMPARE(created, order);

    const QList<QObject*> members{context.network, context.settings, context.server,
                                  context.session, context.patch,    context.login,
                                  context.error,   context.app};
    for (QObject* member : members) {
        QVERIFY(member);
        QCOMPARE(member->parent(), &context);
    }
    QCOMPARE(QByteArray(context.metaObject()->className()), QByteArray("AppContext"));
    QCOMPARE(context.configIniPath(), QCoreApplication::applicationDirPath() + "/CONFIG.INI");
}

void tst_AppContext::constructionTouchesNothing()
{
    writeConfig("[APPLICATION]\nLANGUAGE=DE\n");
    auto context = makeContext();
    QCOMPARE(context->settings->langCode(), QStringLiteral("EN"));
    QVERIFY(context->settings->resolutionNames().isEmpty());
    QVERIFY(!context->app->canPlay());
    QCOMPARE(context->app->playDisabledReason(), QStringLiteral("Update required"));
    QCOMPARE(QDir(m_game->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{"CONFIG.INI"});
}

void tst_AppContext::startUpSendsTheFirstRequests()
{
    auto context = makeContext();
    QTest::qWait(200);
    QCOMPARE(m_server.requests().size(), 0);

    context->onMainWindowLoaded();
    // The refresh of the server information and the update both begin.
    const QStringList polled{"/server-status", "/players-count", "/donation-promo", "/news",
                             "/v2/client/files"};
    for (const QString& path : polled)
        QTRY_COMPARE(m_server.requestsTo(path).size(), 1);
}

void tst_AppContext::startUpRunsOnce()
{
    writeConfig("[APPLICATION]\nLANGUAGE=DE\n");
    auto context = makeContext();
    QSignalSpy spy(context->settings, &SettingsState::changed);
    context->onMainWindowLoaded();
    QCOMPARE(context->settings->langCode(), QStringLiteral("DE"));

    writeConfig("[APPLICATION]\nLANGUAGE=FR\n");
    context->onMainWindowLoaded();
    QCOMPARE(context->settings->langCode(), QStringLiteral("DE"));
    QCOMPARE(spy.count(), 1);
    QTRY_COMPARE(m_server.requestsTo("/news").size(), 1);
    QTest::qWait(200);
    QCOMPARE(m_server.requestsTo("/news").size(), 1);
}

void tst_AppContext::loading_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("langCode");
    QTest::addColumn<bool>("fullscreen");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<bool>>("notify");
    const QList<bool> off{false, false, false};

    QTest::newRow("no file") << QByteArray() << "EN" << false << QSize(1366, 768) << off;
    QTest::newRow("everything set")
        << QByteArray("[APPLICATION]\nLANGUAGE=RU\n[VIDEO]\nFULLSCREEN=true\nSIZE_X=1600\n"
                      "SIZE_Y=900\nRESOLUTION=-1\n[USER]\nNOTIFICATION_BOSS=true\n"
                      "NOTIFICATION_EVENT=false\nNOTIFICATION_OTHER=1\n")
        << "RU" << true << QSize(1600, 900) << QList<bool>{true, false, true};
    QTest::newRow("preset wins over the size keys")
        << QByteArray("[VIDEO]\nRESOLUTION=4\nSIZE_X=800\n") << "EN" << false << QSize(1920, 1080)
        << off;
    QTest::newRow("small preset raised")
        << QByteArray("[VIDEO]\nRESOLUTION=0\n") << "EN" << false << QSize(1280, 720) << off;
    QTest::newRow("index beyond the presets")
        << QByteArray("[VIDEO]\nRESOLUTION=9\nSIZE_X=1700\nSIZE_Y=950\n") << "EN" << false
        << QSize(1700, 950) << off;
    QTest::newRow("unreadable index keeps the size")
        << QByteArray("[VIDEO]\nRESOLUTION=high\nSIZE_X=1700\nSIZE_Y=950\n") << "EN" << false
        << QSize(1700, 950) << off;
    QTest::newRow("unreadable width") << QByteArray("[VIDEO]\nSIZE_X=wide\nSIZE_Y=1080\n") << "EN"
                                      << false << QSize(1280, 720) << off;
    QTest::newRow("language of spaces")
        << QByteArray("[APPLICATION]\nLANGUAGE=   \n") << "EN" << false << QSize(1366, 768) << off;
    QTest::newRow("quoted padded language") << QByteArray("[APPLICATION]\nLANGUAGE=\" pt \"\n")
                                            << "pt" << false << QSize(1366, 768) << off;
    QTest::newRow("boolean forms")
        << QByteArray("[VIDEO]\nFULLSCREEN=TRUE\n[USER]\nNOTIFICATION_BOSS=False\n"
                      "NOTIFICATION_EVENT=yes\nNOTIFICATION_OTHER=0\n")
        << "EN" << true << QSize(1366, 768) << QList<bool>{false, true, false};
    QTest::newRow("keys in other sections") << QByteArray("LANGUAGE=DE\n[GAME]\nFULLSCREEN=true\n")
                                            << "EN" << false << QSize(1366, 768) << off;
}

void tst_AppContext::loading()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, langCode);
    QFETCH(bool, fullscreen);
    QFETCH(QSize, size);
    QFETCH(QList<bool>, notify);
    if (!contents.isEmpty())
        writeConfig(contents);
    auto context = makeContext();
    context->loadSettings();
    const SettingsState* settings = context->settings;
    QCOMPARE(settings->langCode(), langCode);
    QCOMPARE(settings->fullscreen(), fullscreen);
    QCOMPARE(settings->resolution(), size);
    QVERIFY(settings->resolutionNames().contains(settings->resolutionName()));
    QCOMPARE(
        (QList<bool>{settings->notifyBoss(), settings->notifyEvent(), settings->notifyOther()}),
        notify);
    QVERIFY(!context->login->rememberMe());
    QVERIFY(!context->error->visible());
}

void tst_AppContext::rememberMeFromTheUserStore()
{
    QSettings().setValue(kKeyRememberMe, true);
    QSettings().setValue(kKeyToken, "stored");
    auto context = makeContext();
    // The flag is loaded before the remembered session is restored.
    QList<QPair<bool, bool>> seen; // (rememberMe, busy) at each change
    connect(context->login, &LoginState::changed, this, [&seen, login = context->login] {
        seen.append({login->rememberMe(), login->busy()});
    });
    context->onMainWindowLoaded();
    QTRY_COMPARE(m_server.requestsTo("/me").size(), 1);
    QCOMPARE(seen.mid(0, 2), (QList<QPair<bool, bool>>{{true, false}, {true, true}}));
    QVERIFY(m_server.requestsTo("/me").at(0).hasAuthorization);

    context->saveSettings();
    QSettings store;
    QCOMPARE(store.allKeys(), (QStringList{kKeyRememberMe, kKeyToken}));
    QVERIFY(isSealedToken(store.value(kKeyToken).toString()));
    QCOMPARE(UserStore().token(), QStringLiteral("stored"));
    QVERIFY(!readConfig().value(kKeyRememberMe));
}

void tst_AppContext::firstSaveCreatesTheFile()
{
    auto context = makeContext();
    context->loadSettings();
    context->saveSettings();
    const IniFile ini = readConfig();
    const QList<std::pair<QString, QString>> expected{
        {kKeyLanguage, "EN"},       {kKeyFullscreen, "false"},  {kKeySizeX, "1366"},
        {kKeySizeY, "768"},         {kKeyResolution, "2"},      {kKeyNotifyBoss, "false"},
        {kKeyNotifyEvent, "false"}, {kKeyNotifyOther, "false"},
    };
    for (const auto& [key, value] : expected)
        QCOMPARE(ini.value(key).value_or("missing"), value);
    QVERIFY(!ini.value(kKeyChatLanguages));
    QVERIFY(!context->error->visible());
    // The keys land in the order in which they are written.
    QByteArray layout = "[APPLICATION]\nLANGUAGE=EN\n\n"
                        "[VIDEO]\nFULLSCREEN=false\nSIZE_X=1366\nSIZE_Y=768\nRESOLUTION=2\n\n"
                        "[USER]\nNOTIFICATION_BOSS=false\nNOTIFICATION_EVENT=false\n"
                        "NOTIFICATION_OTHER=false\n";
#ifdef Q_OS_WIN
    layout.replace("\n", "\r\n");
#endif
    QCOMPARE(ini.contents(), layout);
}

void tst_AppContext::presetRuleOnSave_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("index");
    QTest::newRow("raised preset 0 saves as preset 1")
        << QByteArray("[VIDEO]\nRESOLUTION=0\n") << "1280"
        << "720"
        << "1";
    QTest::newRow("size without preset")
        << QByteArray("[VIDEO]\nSIZE_X=1700\nSIZE_Y=950\n") << "1700"
        << "950"
        << "-1";
    QTest::newRow("size that is a preset")
        << QByteArray("[VIDEO]\nSIZE_X=2560\nSIZE_Y=1440\nRESOLUTION=-1\n") << "2560"
        << "1440"
        << "6";
    QTest::newRow("preset overrides size keys")
        << QByteArray("[VIDEO]\nSIZE_X=800\nSIZE_Y=600\nRESOLUTION=7\n") << "3840"
        << "2160"
        << "7";
}

void tst_AppContext::presetRuleOnSave()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QString, index);
    writeConfig(contents);
    auto context = makeContext();
    context->loadSettings();
    context->saveSettings();
    const IniFile ini = readConfig();
    QCOMPARE(ini.value(kKeySizeX).value_or("missing"), width);
    QCOMPARE(ini.value(kKeySizeY).value_or("missing"), height);
    QCOMPARE(ini.value(kKeyResolution).value_or("missing"), index);
}

// The file is the game's as much as the launcher's: a save rewrites the
// launcher's values and nothing else.
void tst_AppContext::saveKeepsTheGamesBytes_data()
{
    QTest::addColumn<QByteArray>("eol");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("CR only") << QByteArray("\r");
}

void tst_AppContext::saveKeepsTheGamesBytes()
{
    QFETCH(QByteArray, eol);
    QByteArray original = "; VORN client settings\r\n"
                          "[APPLICATION]\r\n"
                          "LANGUAGE=DE\r\n"
                          "[CHAT]\r\n"
                          "LANGUAGES=4,1,3\r\n"
                          "[VIDEO]\r\n"
                          "FULLSCREEN = false ; windowed\r\n"
                          "Anti Aliasing=4x\r\n"
                          "SIZE_X=1920\r\n"
                          "SIZE_Y=1080\r\n"
                          "RESOLUTION=4\r\n"
                          "\r\n"
                          "[USER]\r\n"
                          "NOTIFICATION_BOSS=true\r\n"
                          "NOTIFICATION_EVENT=false\r\n"
                          "NOTIFICATION_OTHER=false\r\n"
                          "Last Character=\xC3\x89lodie\r\n"
                          "[Keys]\r\n"
                          "Bindings=W,A,S,D\r\n";
    original.replace("\r\n", eol);
    writeConfig(original);
    auto context = makeContext();
    context->loadSettings();
    context->saveSettings();
    QFile file(configPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), original);
    file.close();

    context->settings->setFullscreen(true);
    context->settings->setResolutionName("2560x1440");
    context->saveSettings();
    QByteArray changed = original;
    changed.replace("FULLSCREEN = false", "FULLSCREEN = true")
        .replace("SIZE_X=1920", "SIZE_X=2560")
        .replace("SIZE_Y=1080", "SIZE_Y=1440")
        .replace("RESOLUTION=4", "RESOLUTION=6");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), changed);
}

void tst_AppContext::languageChange_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("langCode");
    QTest::addColumn<QString>("chat");
    // A previous chat value of "7" shows where the key is left alone.
    QTest::newRow("EN") << "EN"
                        << "EN"
                        << "7";
    QTest::newRow("DE") << "DE"
                        << "DE"
                        << "4";
    QTest::newRow("ES") << "ES"
                        << "ES"
                        << "6";
    QTest::newRow("FR") << "FR"
                        << "FR"
                        << "5";
    QTest::newRow("PH") << "PH"
                        << "PH"
                        << "1";
    QTest::newRow("PL") << "PL"
                        << "PL"
                        << "2";
    QTest::newRow("PT") << "PT"
                        << "PT"
                        << "19";
    QTest::newRow("RU") << "RU"
                        << "RU"
                        << "3";
    QTest::newRow("TR") << "TR"
                        << "TR"
                        << "8";
    QTest::newRow("padded lower case") << " tr "
                                       << "tr"
                                       << "8";
    QTest::newRow("unknown") << "JP"
                             << "JP"
                             << "7";
}

void tst_AppContext::languageChange()
{
    QFETCH(QString, code);
    QFETCH(QString, langCode);
    QFETCH(QString, chat);
    writeConfig("[CHAT]\nLANGUAGES=7\n[VIDEO]\nSIZE_X=1700\nSIZE_Y=950\n");
    auto context = makeContext();
    context->loadSettings();
    context->settings->setNotifyEvent(true);
    context->changeLanguage(code);

    QCOMPARE(context->settings->langCode(), langCode);
    const IniFile ini = readConfig();
    QCOMPARE(ini.value(kKeyLanguage).value_or("missing"), code);
    QCOMPARE(ini.value(kKeyChatLanguages).value_or("missing"), chat);
    // The whole set is saved with it.
    QCOMPARE(ini.value(kKeyNotifyEvent).value_or("missing"), QStringLiteral("true"));
    QCOMPARE(ini.value(kKeyResolution).value_or("missing"), QStringLiteral("-1"));

    // The game's copy keeps the code as chosen, the next start trims it.
    auto next = makeContext();
    next->loadSettings();
    QCOMPARE(next->settings->langCode(), langCode);
}

void tst_AppContext::unreadableFileIsNotOverwritten()
{
    QVERIFY(QDir(m_game->path()).mkdir("CONFIG.INI"));
    auto context = makeContext();
    context->loadSettings();
    QCOMPARE(context->settings->langCode(), QStringLiteral("EN"));
    QVERIFY(!context->error->visible());

    QSignalSpy spy(context->error, &ErrorState::changed);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Cannot save settings to CONFIG.INI: .+"));
    context->saveSettings();
    QCOMPARE(spy.count(), 1);
    QVERIFY(context->error->visible());
    QVERIFY(!context->error->fatal());
    QVERIFY(context->error->message().startsWith("Cannot save settings to CONFIG.INI: "));
    QVERIFY(context->app->playDisabledReason() != QStringLiteral("Fatal error"));
    QVERIFY(QFileInfo(configPath()).isDir());
}

// A link to a folder that does not exist reads as no file, but nothing can be
// written through it.
void tst_AppContext::failedWriteIsReported()
{
    QVERIFY(QFile::link(m_game->filePath("missing/CONFIG.INI"), configPath()));
    auto context = makeContext();
    context->loadSettings();
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Cannot save settings to CONFIG.INI: .+"));
    context->changeLanguage("DE");
    QVERIFY(context->error->visible());
    QVERIFY(!context->error->fatal());
    QVERIFY(context->error->message().size() >
            QString("Cannot save settings to CONFIG.INI: ").size());
    QCOMPARE(context->settings->langCode(), QStringLiteral("DE"));
}

void tst_AppContext::failedSaveKeepsAFatalError()
{
    QVERIFY(QDir(m_game->path()).mkdir("CONFIG.INI"));
    auto context = makeContext();
    context->error->showError("data.pak does not read: cannot open it", true);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Cannot save settings to CONFIG.INI: .+"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Not shown over the fatal error: Cannot save .+"));
    context->saveSettings();
    QCOMPARE(context->error->message(), QStringLiteral("data.pak does not read: cannot open it"));
    QVERIFY(context->error->fatal() && context->error->visible());
    QCOMPARE(context->app->playDisabledReason(), QStringLiteral("Fatal error"));
}

QTEST_MAIN(tst_AppContext)
#include "tst_appcontext.moc"
