#include "app/Constants.h"

#include <QtTest>

class tst_Constants : public QObject
{
    Q_OBJECT

private slots:
    void addressesJoinBaseAndPath_data();
    void addressesJoinBaseAndPath();
    void basesEndInSlash();
    void fixedTexts_data();
    void fixedTexts();
};

void tst_Constants::addressesJoinBaseAndPath_data()
{
    QTest::addColumn<QString>("constant");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    const QList<QPair<const QString*, const char*>> api{
        {&kServerStatusUrl, "server-status"},
        {&kPlayersCountUrl, "players-count"},
        {&kDonationPromoUrl, "donation-promo"},
        {&kNewsUrl, "news"},
        {&kAuthUrl, "auth"},
        {&kDiscordStartUrl, "auth/discord/start"},
        {&kDiscordCompleteUrl, "auth/discord/complete"},
        {&kMeUrl, "me"},
        {&kLogoutUrl, "logout"},
        {&kClientFilesUrl, "v2/client/files"},
        {&kClientFileUrl, "v2/client/file"},
        {&kVersionUrl, "v2/version"},
        {&kFullClientUrl, "v2/full"},
        {&kPatchesUrl, "v2/patches"},
        {&kSpecialFilesUrl, "v2/special"},
    };
    for (const auto& [constant, path] : api)
        QTest::newRow(path) << *constant << kApiBaseUrl << QString(path);
    const QList<QPair<const QString*, const char*>> pages{
        {&kRegisterUrl, "Account/Register"},
        {&kUserPanelUrl, "UserPanel"},
        {&kDonateUrl, "Donate"},
        {&kBossesUrl, "DropList/Bosses"},
        {&kRanksUrl, "Ranks"},
        {&kDropListUrl, "DropList"},
    };
    for (const auto& [constant, path] : pages)
        QTest::newRow(path) << *constant << kWebsiteUrl << QString(path);
}

void tst_Constants::addressesJoinBaseAndPath()
{
    QFETCH(QString, constant);
    QFETCH(QString, base);
    QFETCH(QString, path);
    QCOMPARE(constant, base + path);
    QVERIFY(!constant.mid(constant.indexOf("://") + 3).contains("//"));
}

void tst_Constants::basesEndInSlash()
{
    QVERIFY(kApiBaseUrl.endsWith('/'));
    QVERIFY(kWebsiteUrl.endsWith('/'));
    // Tests are built against test hosts, never the production addresses.
    QCOMPARE(kApiBaseUrl, QStringLiteral("http://api.vorn.test/"));
    QCOMPARE(kAppName, QStringLiteral("VORN"));
    QCOMPARE(kMutexName, QStringLiteral("VornLauncherMutex"));
}

// The texts that the game, the registry and the user see: a typo in a key
// would still round-trip through the launcher's own reads and writes.
void tst_Constants::fixedTexts_data()
{
    QTest::addColumn<QString>("constant");
    QTest::addColumn<QString>("text");
    const QList<QPair<const QString*, const char*>> texts{
        {&kAppName, "VORN"},
        {&kLogoText,
         "VORN is a fantasy MMORPG with PvE and large scale PvP, developed with passion."},
        {&kTag1Text, "Fantasy"},
        {&kTag2Text, "Multiplayer"},
        {&kTag3Text, "PvP / PvE"},
        {&kUrlScheme, "vornlauncher"},
        {&kSingletonServerName, "VornLauncherSingleton"},
        {&kMutexName, "VornLauncherMutex"},
        {&kKeyLanguage, "APPLICATION/LANGUAGE"},
        {&kKeyChatLanguages, "CHAT/LANGUAGES"},
        {&kKeyFullscreen, "VIDEO/FULLSCREEN"},
        {&kKeySizeX, "VIDEO/SIZE_X"},
        {&kKeySizeY, "VIDEO/SIZE_Y"},
        {&kKeyResolution, "VIDEO/RESOLUTION"},
        {&kKeyNotifyBoss, "USER/NOTIFICATION_BOSS"},
        {&kKeyNotifyEvent, "USER/NOTIFICATION_EVENT"},
        {&kKeyNotifyOther, "USER/NOTIFICATION_OTHER"},
        {&kKeyRememberMe, "auth/rememberme"},
        {&kKeyToken, "auth/token"},
    };
    for (const auto& [constant, text] : texts)
        QTest::newRow(text) << *constant << QString::fromUtf8(text);
}

void tst_Constants::fixedTexts()
{
    QFETCH(QString, constant);
    QFETCH(QString, text);
    QCOMPARE(constant, text);
}

QTEST_GUILESS_MAIN(tst_Constants)
#include "tst_constants.moc"
