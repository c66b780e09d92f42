#include "app/Constants.h"
#include "platform/SecretService.h"
#include "services/TokenCipher.h"
#include "services/TokenKey.h"
#include "services/UserStore.h"
#include "tests/services/kit/LogCapture.h"
#include "tests/services/kit/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kKeyringLine =
    QStringLiteral("[default] D Session key kept in the desktop's keyring\n");

} // namespace

// The session key in a real Secret Service: a GNOME keyring on a session bus
// of the test's own (tests/services/with-keyring.sh starts both).
class tst_Keyring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // First: the keyring holds no key yet.
    void keyFileFromARefusingKeyringStillServes();
    void keyIsCreatedInTheKeyring();
    void tokenRoundTripThroughTheKeyring();
    void damagedSecretIsReplaced();

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

void tst_Keyring::initTestCase()
{
    useLauncherNames();
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
             "run through with-keyring.sh, which starts the session bus and the keyring");
}

void tst_Keyring::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    keepUserSettingsIn(m_folder->path());
    LogCapture::lines().clear();
    LogCapture::install();
}

void tst_Keyring::cleanup()
{
    LogCapture::uninstall();
    m_folder.reset();
}

// A keyring that once refused to store left the key in the file; the tokens
// sealed under it must still open once the keyring answers.
void tst_Keyring::keyFileFromARefusingKeyringStillServes()
{
    std::string stored;
    QCOMPARE(vorn::platform::lookupSecret("token-key", stored),
             vorn::platform::SecretLookup::Missing);
    const TokenKey keys(m_folder->filePath("keys"));
    QVERIFY(QDir().mkpath(m_folder->filePath("keys")));
    QFile file(keys.keyFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray key(kTokenKeySize, 'f');
    file.write(key);
    file.close();
    QCOMPARE(TokenKey(m_folder->filePath("keys")).key(false), key);
    QCOMPARE(TokenKey(m_folder->filePath("keys")).key(true), key);
    QCOMPARE(vorn::platform::lookupSecret("token-key", stored),
             vorn::platform::SecretLookup::Missing);
}

void tst_Keyring::keyIsCreatedInTheKeyring()
{
    const QString keyFolder = m_folder->filePath("keys");
    TokenKey first(keyFolder);
    const QByteArray key = first.key(true);
    QCOMPARE(key.size(), kTokenKeySize);
    QCOMPARE(LogCapture::lines(), QStringList{kKeyringLine});
    QVERIFY(!QFileInfo::exists(first.keyFilePath()));

    std::string stored;
    QCOMPARE(vorn::platform::lookupSecret("token-key", stored),
             vorn::platform::SecretLookup::Found);
    QCOMPARE(QByteArray::fromStdString(stored), key.toHex());
    // A later start finds the same key, and does not make one.
    QCOMPARE(TokenKey(keyFolder).key(false), key);
    QCOMPARE(TokenKey(keyFolder).key(true), key);
}

void tst_Keyring::tokenRoundTripThroughTheKeyring()
{
    const QString keyFolder = m_folder->filePath("keys");
    UserStore(keyFolder).setToken("abc123-session");
    const QString stored = QSettings().value(kKeyToken).toString();
    QVERIFY(isSealedToken(stored) && !stored.contains("abc123"));
    QCOMPARE(UserStore(keyFolder).token(), QStringLiteral("abc123-session"));
    QVERIFY(!QFileInfo::exists(TokenKey(keyFolder).keyFilePath()));
}

void tst_Keyring::damagedSecretIsReplaced()
{
    QVERIFY(vorn::platform::storeSecret("token-key", "VORN launcher session key", "not a key"));
    const QString keyFolder = m_folder->filePath("keys");
    QVERIFY(TokenKey(keyFolder).key(false).isEmpty());
    const QByteArray key = TokenKey(keyFolder).key(true);
    QCOMPARE(key.size(), kTokenKeySize);
    QCOMPARE(TokenKey(keyFolder).key(false), key);
}

QTEST_GUILESS_MAIN(tst_Keyring)
#include "tst_keyring.moc"
