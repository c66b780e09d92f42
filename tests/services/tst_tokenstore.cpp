#include "app/Constants.h"
#include "services/TokenCipher.h"
#include "services/TokenKey.h"
#include "services/UserStore.h"
#include "tests/services/kit/FileSizeLimit.h"
#include "tests/services/kit/LogCapture.h"
#include "tests/services/kit/UserSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr QFile::Permissions kOwnerReadWrite = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kOwnerAll = kOwnerReadWrite | QFile::ExeOwner;
// What QFileInfo reports: the owner's and the user's bits are the same here.
constexpr QFile::Permissions kUserBits = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;

QString flipped(const QString& sealed, int index)
{
    QByteArray raw = QByteArray::fromBase64(sealed.mid(3).toLatin1());
    raw[index] = char(raw.at(index) ^ 0x01);
    return QStringLiteral("v1:") + QString::fromLatin1(raw.toBase64());
}

QFile::Permissions modeOf(const QString& path)
{
    return QFileInfo(path).permissions() & ~kUserBits;
}

} // namespace

// The token's protected form and its store, with the key in a key file: no
// keyring answers here (the test has no session bus).
class tst_TokenStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void roundTrip();
    void eachSealIsNew();
    void damagedValuesDoNotOpen_data();
    void damagedValuesDoNotOpen();
    void storedTokenIsProtected();
    void plainValueIsTakenAsItStands();
    void plainValueIsStoredAgainProtected();
    void plainValueWithoutKeyLeavesTheStore();
    void damagedStoredTokenCountsAsNone();
    void keyFileIsTheUsersAlone();
    void keyFileIsKeptAcrossStarts();
    void damagedKeyFileIsReplaced();
    void keyPlaceIsLoggedOnce();
    void unusableKeyFolderStoresNoToken();
    void removeToken();
    void failedWritesAreLogged_data();
    void failedWritesAreLogged();

private:
    QString settingsPath() const { return QSettings().fileName(); }
    QString keyFolder() const { return m_data->filePath("Vorn Games/VORN"); }
    // A file where the key's folder must go, so that no key can be kept.
    bool blockKeyFolder() const
    {
        QFile blocker(m_data->filePath("Vorn Games"));
        return blocker.open(QIODevice::WriteOnly);
    }

    std::unique_ptr<QTemporaryDir> m_userStore;
    std::unique_ptr<QTemporaryDir> m_data;
};

void tst_TokenStore::initTestCase()
{
    useLauncherNames();
    // No session bus and nothing to start one: the key file is the store.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
}

void tst_TokenStore::init()
{
    m_userStore = std::make_unique<QTemporaryDir>();
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_userStore->isValid() && m_data->isValid());
    keepUserSettingsIn(m_userStore->path());
    qputenv("XDG_DATA_HOME", m_data->path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", m_data->path().toUtf8());
    LogCapture::lines().clear();
    LogCapture::install();
}

void tst_TokenStore::cleanup()
{
    LogCapture::uninstall();
    m_userStore.reset();
    m_data.reset();
}

void tst_TokenStore::roundTrip()
{
    const QByteArray key = newTokenKey();
    QCOMPARE(key.size(), kTokenKeySize);
    const QString token = QStringLiteral("9f8e7d6c5b4a-tökén");
    const QString sealed = sealToken(token, key);
    QVERIFY(sealed.startsWith("v1:"));
    QVERIFY(isSealedToken(sealed));
    QVERIFY(!sealed.contains("9f8e7d6c5b4a"));
    QString opened;
    QVERIFY(openSealedToken(sealed, key, &opened));
    QCOMPARE(opened, token);
}

void tst_TokenStore::eachSealIsNew()
{
    const QByteArray key = newTokenKey();
    QVERIFY(sealToken("same", key) != sealToken("same", key));
    QVERIFY(newTokenKey() != key);
    QVERIFY(sealToken("token", QByteArray(16, 'k')).isEmpty());
}

void tst_TokenStore::damagedValuesDoNotOpen_data()
{
    const QByteArray key = QByteArray(kTokenKeySize, 'k');
    const QString sealed = sealToken(QStringLiteral("the-session-token"), key);
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QByteArray>("key");

    QTest::newRow("nonce changed") << flipped(sealed, 0) << key;
    QTest::newRow("ciphertext changed") << flipped(sealed, 14) << key;
    QTest::newRow("tag changed") << flipped(sealed, 12 + 17 + 3) << key;
    QTest::newRow("cut short") << sealed.left(sealed.size() - 8) << key;
    QTest::newRow("only the prefix") << QStringLiteral("v1:") << key;
    QTest::newRow("not base64") << QStringLiteral("v1:not*base64!") << key;
    QTest::newRow("another key") << sealed << QByteArray(kTokenKeySize, 'x');
    QTest::newRow("no key") << sealed << QByteArray();
}

void tst_TokenStore::damagedValuesDoNotOpen()
{
    QFETCH(QString, stored);
    QFETCH(QByteArray, key);
    QString token = QStringLiteral("untouched");
    QVERIFY(!openSealedToken(stored, key, &token));
    QCOMPARE(token, QStringLiteral("untouched"));
}

void tst_TokenStore::storedTokenIsProtected()
{
    UserStore store;
    store.setToken("abc123-session", UserStore::claimWrite());
    const QString stored = QSettings().value(kKeyToken).toString();
    QVERIFY(isSealedToken(stored));
    QVERIFY(!stored.contains("abc123"));
    QFile file(settingsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("abc123"));

    // A later start opens it with the same key.
    QCOMPARE(UserStore().token(), QStringLiteral("abc123-session"));
}

void tst_TokenStore::plainValueIsTakenAsItStands()
{
    QSettings().setValue(kKeyToken, "plain-token-from-an-older-launcher");
    QCOMPARE(UserStore().token(), QStringLiteral("plain-token-from-an-older-launcher"));
    QSettings().remove(kKeyToken);
    QCOMPARE(UserStore().token(), QString());
}

void tst_TokenStore::plainValueIsStoredAgainProtected()
{
    const QString plain = QStringLiteral("plain-token-from-an-older-launcher");
    QSettings().setValue(kKeyToken, plain);
    QCOMPARE(UserStore().token(), plain);

    QVERIFY(isSealedToken(QSettings().value(kKeyToken).toString()));
    QFile file(settingsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("plain-token"));
    QCOMPARE(UserStore().token(), plain);
}

// Without a key the plain value still signs in once, but does not stay.
void tst_TokenStore::plainValueWithoutKeyLeavesTheStore()
{
    QSettings().setValue(kKeyToken, "plain-token");
    QVERIFY(blockKeyFolder());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot keep the session key in "));
    QTest::ignoreMessage(QtWarningMsg, "The session cannot be protected, so it is not remembered");
    QCOMPARE(UserStore().token(), QStringLiteral("plain-token"));
    QVERIFY(!QSettings().contains(kKeyToken));
}

// A value with the prefix is never handed on as a bearer token.
void tst_TokenStore::damagedStoredTokenCountsAsNone()
{
    UserStore().setToken("abc123-session", UserStore::claimWrite());
    const QString sealed = QSettings().value(kKeyToken).toString();
    QSettings().setValue(kKeyToken, flipped(sealed, 20));
    QTest::ignoreMessage(QtWarningMsg, "The stored session does not open; signing in is needed");
    QCOMPARE(UserStore().token(), QString());
}

void tst_TokenStore::keyFileIsTheUsersAlone()
{
    UserStore store;
    store.setRememberMe(true);
    QCOMPARE(modeOf(settingsPath()), kOwnerReadWrite);
    store.setToken("abc123-session", UserStore::claimWrite());
    QCOMPARE(modeOf(settingsPath()), kOwnerReadWrite);

    const QString keyFile = QDir(keyFolder()).filePath("token.key");
    QCOMPARE(TokenKey().keyFilePath(), keyFile);
    QCOMPARE(QFileInfo(keyFile).size(), qint64(kTokenKeySize));
    QCOMPARE(modeOf(keyFile), kOwnerReadWrite);
    QCOMPARE(modeOf(keyFolder()), kOwnerAll);
}

void tst_TokenStore::keyFileIsKeptAcrossStarts()
{
    const QByteArray first = TokenKey().key(true);
    QCOMPARE(first.size(), kTokenKeySize);
    QCOMPARE(TokenKey().key(false), first);
    QCOMPARE(TokenKey().key(true), first);
}

void tst_TokenStore::damagedKeyFileIsReplaced()
{
    QVERIFY(QDir().mkpath(keyFolder()));
    QFile file(TokenKey().keyFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("short");
    file.close();
    QVERIFY(TokenKey().key(false).isEmpty());
    const QByteArray key = TokenKey().key(true);
    QCOMPARE(key.size(), kTokenKeySize);
    QCOMPARE(modeOf(TokenKey().keyFilePath()), kOwnerReadWrite);
    QCOMPARE(TokenKey().key(false), key);
}

void tst_TokenStore::keyPlaceIsLoggedOnce()
{
    UserStore store;
    store.setToken("one", UserStore::claimWrite());
    store.setToken("two", UserStore::claimWrite());
    QCOMPARE(store.token(), QStringLiteral("two"));
    const QString line = QStringLiteral("[default] D Session key kept in %1\n")
                             .arg(QDir(keyFolder()).filePath("token.key"));
    QCOMPARE(LogCapture::lines().count(line), 1);
    for (const QString& logged : LogCapture::lines())
        QVERIFY2(!logged.contains("one") && !logged.contains("two"), qPrintable(logged));
}

// Without a key the token is not remembered at all, never in plain text.
void tst_TokenStore::unusableKeyFolderStoresNoToken()
{
    QSettings().setValue(kKeyToken, "older");
    QVERIFY(blockKeyFolder());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot keep the session key in "));
    QTest::ignoreMessage(QtWarningMsg, "The session cannot be protected, so it is not remembered");
    UserStore().setToken("abc123-session", UserStore::claimWrite());
    QVERIFY(!QSettings().contains(kKeyToken));
}

void tst_TokenStore::removeToken()
{
    UserStore store;
    store.setToken("abc123-session", UserStore::claimWrite());
    store.removeToken();
    QVERIFY(!QSettings().contains(kKeyToken));
    QCOMPARE(store.token(), QString());
}

void tst_TokenStore::failedWritesAreLogged_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QByteArray>("onDisk");
    QTest::newRow("sign-out") << "remove"
                              << "The stored session is not removed" << QByteArray("token=");
    QTest::newRow("remember-me") << "store"
                                 << "The session is not remembered" << QByteArray();
    QTest::newRow("plain value sealed")
        << "plain"
        << "The stored session is not sealed again" << QByteArray("token=plain-token");
    QTest::newRow("refused value removed")
        << "refused"
        << "The stored session is not removed" << QByteArray("token=");
}

// A write that does not reach the file says so; what the file holds stays.
void tst_TokenStore::failedWritesAreLogged()
{
    QFETCH(QString, write);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, onDisk);
    // Read once: every settings object made in this process tries the writes
    // that did not land again.
    const QString path = settingsPath();
    UserStore store;
    store.setRememberMe(true);
    QVERIFY(!TokenKey().key(true).isEmpty());
    if (write == "remove")
        store.setToken("abc123-session", UserStore::claimWrite());
    else if (write == "plain")
        QSettings().setValue(kKeyToken, "plain-token");
    else if (write == "refused")
        QSettings().setValue(kKeyToken, "two words");
    if (write == "refused")
        QTest::ignoreMessage(QtWarningMsg,
                             "The stored session is no session token; signing in is needed");
    QTest::ignoreMessage(
        QtWarningMsg,
        qPrintable(QStringLiteral("%1 (%2 cannot be written)").arg(outcome, settingsPath())));
    {
        // As on a full disk, for root too.
        const FileSizeLimit full(0);
        QVERIFY(full.set());
        if (write == "remove")
            UserStore::removeToken();
        else if (write == "store")
            store.setToken("abc123-session", UserStore::claimWrite());
        else
            QCOMPARE(store.token(), write == "plain" ? QStringLiteral("plain-token") : QString());
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    QVERIFY2(onDisk.isEmpty() ? !contents.contains("token=") : contents.contains(onDisk),
             contents.constData());
}

QTEST_GUILESS_MAIN(tst_TokenStore)
#include "tst_tokenstore.moc"
