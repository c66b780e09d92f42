#include "app/AppBackend.h"
#include "app/DeepLinkRoute.h"
#include "app/ErrorState.h"
#include "services/AppLinkService.h"
#include "tests/services/kit/LogCapture.h"
#include "tests/services/kit/UserSettings.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// What the running launcher does with the texts later starts hand over.
class tst_DeepLinkRoute : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void onlyLinksGoOnToSignIn_data();
    void onlyLinksGoOnToSignIn();
    void handedOverLinkReachesTheSignInService();

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

void tst_DeepLinkRoute::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_folder->path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder->filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder->filePath("config")));
    keepUserSettingsIn(m_folder->filePath("settings"));
    LogCapture::lines().clear();
    LogCapture::install();
}

void tst_DeepLinkRoute::cleanup()
{
    LogCapture::uninstall();
    m_folder.reset();
}

void tst_DeepLinkRoute::onlyLinksGoOnToSignIn_data()
{
    QTest::addColumn<QUrl>("received");
    QTest::addColumn<bool>("signIn");
    QTest::addColumn<QString>("logged");

    QTest::newRow("ping") << QUrl(AppLinkService::kPing) << false
                          << "[default] D Deep link received: __ping__";
    QTest::newRow("sign-in link, query kept for the service")
        << QUrl("vornlauncher://auth/discord?code=secret1&state=secret2") << true
        << "[default] D Deep link received: vornlauncher://auth/discord";
    QTest::newRow("another link of ours") << QUrl("VORNLAUNCHER://other") << true
                                          << "[default] D Deep link received: vornlauncher://other";
}

void tst_DeepLinkRoute::onlyLinksGoOnToSignIn()
{
    QFETCH(QUrl, received);
    QFETCH(bool, signIn);
    QFETCH(QString, logged);

    QList<QUrl> passed;
    onDeepLinkReceived(received, [&passed](const QUrl& url) { passed.append(url); });
    QCOMPARE(passed, signIn ? QList<QUrl>{received} : QList<QUrl>{});
    QCOMPARE(LogCapture::lines(), QStringList{logged + u'\n'});
}

void tst_DeepLinkRoute::handedOverLinkReachesTheSignInService()
{
    useLauncherNames();
    AppLinkService links;
    QVERIFY(links.start({}));
    AppBackend backend;
    routeDeepLinks(&links, &backend);

    // No Discord sign-in is waiting, so the service turns the link down.
    AppLinkService later;
    QVERIFY(!later.start({"launcher", "vornlauncher://auth/discord?code=c&state=s"}));
    QTRY_COMPARE(backend.error()->message(), QStringLiteral("Invalid Discord state"));
    QVERIFY(!backend.error()->fatal());
}

QTEST_MAIN(tst_DeepLinkRoute)
#include "tst_deeplinkroute.moc"
