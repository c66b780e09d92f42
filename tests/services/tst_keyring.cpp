#include "app/Constants.h"
#include "app/ErrorState.h"
#include "app/LoginState.h"
#include "app/SessionState.h"
#include "platform/SecretService.h"
#include "services/LoginService.h"
#include "services/NetworkService.h"
#include "services/TokenCipher.h"
#include "services/TokenKey.h"
#include "services/UserStore.h"
#include "tests/services/kit/HttpAnswers.h"
#include "tests/services/kit/LogCapture.h"
#include "tests/services/kit/ProxyServer.h"
#include "tests/services/kit/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <memory>

#include <signal.h>
#include <sys/resource.h>

namespace {

const QString kKeyringLine =
    QStringLiteral("[default] D Session key kept in the desktop's keyring\n");
constexpr int kWaitMs = 20000; // limit for a start; never reached when all is well

void writeKeyFile(const TokenKey& keys, const QByteArray& key)
{
    QVERIFY(QDir().mkpath(QFileInfo(keys.keyFilePath()).absolutePath()));
    QFile file(keys.keyFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(key);
}

QByteArray keyringKey()
{
    std::string stored;
    if (vorn::platform::lookupSecret("token-key", stored) != vorn::platform::SecretLookup::Found)
        return {};
    return QByteArray::fromHex(QByteArray::fromStdString(stored));
}

QString storedToken()
{
    return QSettings().value(kKeyToken).toString();
}

std::atomic<bool> sessionRefused{false};
QtMessageHandler shownBy = nullptr;

// Logged on the thread that waits for the key; every line still reaches the
// output, where the parent reads it.
void noteRefusedSession(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("signing in is needed")))
        sessionRefused = true;
    shownBy(type, context, message);
}

// A start that restores its session and signs out, then ends while the
// server holds the answer to "logout": "sign-out-and-close" returns at once
// (as when the window closes), "sign-out-and-wait" waits to be ended.
int signOutAndEnd(LoginService& service, const SessionState& session, const bool& logoutHeld,
                  bool close)
{
    service.restoreSession();
    if (!QTest::qWaitFor([&] { return session.authenticated(); }, kWaitMs))
        return 1;
    service.logout();
    if (!QTest::qWaitFor([&] { return logoutHeld; }, kWaitMs))
        return 1;
    std::fputs("logout held\n", stdout);
    std::fflush(stdout);
    if (close)
        return 0;
    QTest::qWait(3 * kWaitMs);
    return 1;
}

// One start of the launcher's sign-in service in a process of its own, as
// `tst_keyring --start sign-in|restore|sign-out-and-close|sign-out-and-wait`:
// it signs in with remember-me, or restores the remembered session, against
// the local server, and exits with 0 when it did (a restore with no session
// stored exits with 3). The settings folder and the token come from the
// parent.
int runStart(const QString& step)
{
    useLauncherNames();
    keepUserSettingsIn(qEnvironmentVariable("VORN_TEST_SETTINGS"));
    const QString token = qEnvironmentVariable("VORN_TEST_TOKEN");
    QJsonObject profile{{"userId", 7}, {"username", "Player"}, {"ip", "203.0.113.9"}};
    ProxyServer server;
    QByteArray bearer;
    bool logoutHeld = false;
    server.setHandler([&](const vorn::webapi::HttpRequest& request) {
        if (request.decodedPath() == QLatin1String("/me"))
            bearer = request.header("Authorization");
        if (request.decodedPath() == QLatin1String("/logout")) {
            logoutHeld = true;
            return delayed(vorn::webapi::HttpAnswer::empty(204), 10 * kWaitMs);
        }
        QJsonObject reply = profile;
        if (request.decodedPath() == QLatin1String("/auth"))
            reply.insert("token", token);
        return vorn::webapi::HttpAnswer::json(QJsonDocument(reply));
    });
    if (!server.start())
        return 2;
    NetworkService network;
    ErrorState error;
    SessionState session;
    LoginState login;
    LoginService service(&login, &session, &error, &network);
    const QString before = storedToken();
    if (step.startsWith(QLatin1String("sign-out-and-")))
        return signOutAndEnd(service, session, logoutHeld,
                             step == QLatin1String("sign-out-and-close"));
    if (step == QLatin1String("restore") && !UserStore::holdsToken())
        return 3;
    if (step == QLatin1String("sign-in")) {
        login.setRememberMe(true);
        login.setUsernameInput("player");
        login.setPasswordInput("secret");
        service.onLoginButtonClicked();
        // Remembering ends once the token is stored under a key.
        if (!QTest::qWaitFor(
                [&] { return isSealedToken(storedToken()) && storedToken() != before; }, kWaitMs))
            return 1;
    } else {
        shownBy = qInstallMessageHandler(noteRefusedSession);
        service.restoreSession();
        // A session that does not open says so in the log; one that does
        // ends with the reply of "me".
        if (!QTest::qWaitFor([&] { return sessionRefused || session.authenticated(); }, kWaitMs))
            return 1;
    }
    const bool restored =
        step == QLatin1String("sign-in") || bearer == QByteArray("Bearer ") + token.toLatin1();
    return session.authenticated() && session.token() == token && restored ? 0 : 1;
}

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
    void tokenUnderTheKeyFileIsSealedAgainUnderTheKeyrings();
    void keyFileKeyMovesIntoAKeyringWithoutOne();
    void keyFileThatOpensNothingGoes();
    void sessionOutlivesAStartWithoutTheKeyring();
    void sessionOutlivesAFailedWrite_data();
    void sessionOutlivesAFailedWrite();
    void signOutOutlivesTheLauncher_data();
    void signOutOutlivesTheLauncher();

private:
    // Exit code of one start, with or without the session bus; with diskFull
    // not one byte more reaches any file. Its output is kept in m_output.
    int start(const QString& step, const QString& token, bool withBus, bool diskFull = false);
    void prepare(QProcess& process, const QString& token, bool withBus) const;
    QString keyFile() const;

    std::unique_ptr<QTemporaryDir> m_folder;
    QByteArray m_output;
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
    UserStore(keyFolder).setToken("abc123-session", UserStore::claimWrite());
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

// The keyring held another key when the token was sealed under the key
// file's (it did not answer then): the token opens and moves to the keyring's.
void tst_Keyring::tokenUnderTheKeyFileIsSealedAgainUnderTheKeyrings()
{
    const QByteArray ringKey(kTokenKeySize, 'r');
    const QByteArray fileKey(kTokenKeySize, 'f');
    QVERIFY(vorn::platform::storeSecret("token-key", "VORN launcher session key",
                                        ringKey.toHex().toStdString()));
    const QString keyFolder = m_folder->filePath("keys");
    writeKeyFile(TokenKey(keyFolder), fileKey);
    QSettings().setValue(kKeyToken, sealToken("abc123-session", fileKey));

    QCOMPARE(UserStore(keyFolder).token(), QStringLiteral("abc123-session"));
    QString opened;
    QVERIFY(openSealedToken(storedToken(), ringKey, &opened));
    QCOMPARE(opened, QStringLiteral("abc123-session"));
    QVERIFY(!QFileInfo::exists(TokenKey(keyFolder).keyFilePath()));
    QCOMPARE(keyringKey(), ringKey);
    QCOMPARE(LogCapture::lines(), QStringList{kKeyringLine});
    QCOMPARE(UserStore(keyFolder).token(), QStringLiteral("abc123-session"));
}

void tst_Keyring::keyFileKeyMovesIntoAKeyringWithoutOne()
{
    QVERIFY(vorn::platform::storeSecret("token-key", "VORN launcher session key", "not a key"));
    const QByteArray fileKey(kTokenKeySize, 'f');
    const QString keyFolder = m_folder->filePath("keys");
    writeKeyFile(TokenKey(keyFolder), fileKey);
    const QString sealed = sealToken("abc123-session", fileKey);
    QSettings().setValue(kKeyToken, sealed);

    QCOMPARE(UserStore(keyFolder).token(), QStringLiteral("abc123-session"));
    QCOMPARE(keyringKey(), fileKey);
    QCOMPARE(storedToken(), sealed);
    QVERIFY(!QFileInfo::exists(TokenKey(keyFolder).keyFilePath()));
    QCOMPARE(UserStore(keyFolder).token(), QStringLiteral("abc123-session"));
}

void tst_Keyring::keyFileThatOpensNothingGoes()
{
    const QByteArray ringKey(kTokenKeySize, 'r');
    QVERIFY(vorn::platform::storeSecret("token-key", "VORN launcher session key",
                                        ringKey.toHex().toStdString()));
    const QString keyFolder = m_folder->filePath("keys");
    writeKeyFile(TokenKey(keyFolder), QByteArray(kTokenKeySize, 'f'));
    const QString sealed = sealToken("abc123-session", ringKey);
    QSettings().setValue(kKeyToken, sealed);

    QCOMPARE(UserStore(keyFolder).token(), QStringLiteral("abc123-session"));
    QCOMPARE(storedToken(), sealed);
    QVERIFY(!QFileInfo::exists(TokenKey(keyFolder).keyFilePath()));
}

void tst_Keyring::prepare(QProcess& process, const QString& token, bool withBus) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VORN_TEST_SETTINGS", m_folder->filePath("settings"));
    environment.insert("VORN_TEST_TOKEN", token);
    environment.insert("XDG_DATA_HOME", m_folder->filePath("data"));
    if (!withBus)
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
    process.setProcessEnvironment(environment);
    // The output comes through a pipe, which a full disk does not touch.
    process.setProcessChannelMode(QProcess::MergedChannels);
}

int tst_Keyring::start(const QString& step, const QString& token, bool withBus, bool diskFull)
{
    QProcess process;
    prepare(process, token, withBus);
    if (diskFull) {
        // As on a full disk, for root too: a write fails instead of ending
        // the process.
        process.setChildProcessModifier([] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit none{0, 0};
            setrlimit(RLIMIT_FSIZE, &none);
        });
    }
    process.start(QCoreApplication::applicationFilePath(), {"--start", step});
    const bool ended = process.waitForFinished(2 * kWaitMs);
    m_output = process.readAll();
    std::fputs(m_output.constData(), stderr);
    if (!ended || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

QString tst_Keyring::keyFile() const
{
    return TokenKey(m_folder->filePath("data/Vorn Games/VORN")).keyFilePath();
}

// Starts of their own, as the player's desktop gives them: the keyring
// answers, then a start finds no session bus (the key the keyring holds is
// out of reach, so the player signs in again and the key file serves), then
// the keyring answers again and the token sealed without it still opens.
void tst_Keyring::sessionOutlivesAStartWithoutTheKeyring()
{
    const QString keyFile = this->keyFile();
    QCOMPARE(start("sign-in", "first-token", true), 0);
    QCOMPARE(start("restore", "first-token", true), 0);
    QVERIFY(!QFileInfo::exists(keyFile));

    QCOMPARE(start("restore", "first-token", false), 1);
    QCOMPARE(start("sign-in", "second-token", false), 0);
    QVERIFY(QFileInfo::exists(keyFile));
    QCOMPARE(start("restore", "second-token", false), 0);

    QCOMPARE(start("restore", "second-token", true), 0);
    QVERIFY(!QFileInfo::exists(keyFile));
    QCOMPARE(start("restore", "second-token", true), 0);
    QCOMPARE(start("restore", "second-token", false), 1);
}

void tst_Keyring::sessionOutlivesAFailedWrite_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("disk full") << "disk full";
    QTest::newRow("VORN.conf read-only") << "read-only file";
    QTest::newRow("settings folder read-only") << "read-only folder";
}

// The keyring answers again and the token sealed under the key file's key is
// to be sealed again under the keyring's, but the settings cannot be
// written: the key file stays beside the token it opens, and once the write
// goes through the key file goes.
void tst_Keyring::sessionOutlivesAFailedWrite()
{
    QFETCH(QString, fault);
    keepUserSettingsIn(m_folder->filePath("settings"));
    QCOMPARE(start("sign-in", "first-token", true), 0);
    QCOMPARE(start("sign-in", "second-token", false), 0);
    QVERIFY(QFileInfo::exists(keyFile()));
    const QString sealed = storedToken();

    const QString settingsFile = QSettings().fileName();
    const QString settingsFolder = QFileInfo(settingsFile).absolutePath();
    const QString blocked = fault == "read-only file" ? settingsFile : settingsFolder;
    const QFile::Permissions mode = QFileInfo(blocked).permissions();
    if (fault != "disk full") {
        QVERIFY(QFile::setPermissions(blocked, mode & ~(QFile::WriteOwner | QFile::WriteUser)));
        // Opening for writing creates the folder's probe, never changes the file.
        const QString probePath =
            fault == "read-only file" ? settingsFile : QDir(settingsFolder).filePath("probe");
        QFile probe(probePath);
        if (probe.open(QIODevice::ReadWrite)) {
            probe.close();
            if (probePath != settingsFile)
                probe.remove();
            QFile::setPermissions(blocked, mode);
            QSKIP("File modes do not bind this user (root); the disk-full row shows it for all");
        }
    }
    QCOMPARE(start("restore", "second-token", true, fault == "disk full"), 0);
    QFile::setPermissions(blocked, mode);
    QVERIFY(QFileInfo::exists(keyFile()));
    QCOMPARE(storedToken(), sealed);
    QVERIFY(m_output.contains("The stored session is not sealed again"));
    QVERIFY(m_output.contains("The session key stays in " + keyFile().toUtf8()));

    QCOMPARE(start("restore", "second-token", true), 0);
    QVERIFY(!QFileInfo::exists(keyFile()));
    QString opened;
    QVERIFY(openSealedToken(storedToken(), keyringKey(), &opened));
    QCOMPARE(opened, QStringLiteral("second-token"));
}

void tst_Keyring::signOutOutlivesTheLauncher_data()
{
    QTest::addColumn<bool>("closed");
    QTest::newRow("window closed") << true;
    QTest::newRow("ended by SIGTERM") << false;
}

// The player signs out and the launcher ends before the server answers
// "logout": the next start is signed out all the same.
void tst_Keyring::signOutOutlivesTheLauncher()
{
    QFETCH(bool, closed);
    keepUserSettingsIn(m_folder->filePath("settings"));
    QCOMPARE(start("sign-in", "first-token", true), 0);
    QVERIFY(!storedToken().isEmpty());

    QProcess process;
    prepare(process, "first-token", true);
    m_output.clear();
    process.start(QCoreApplication::applicationFilePath(),
                  {"--start", closed ? "sign-out-and-close" : "sign-out-and-wait"});
    QVERIFY(QTest::qWaitFor(
        [&] {
            process.waitForReadyRead(100);
            m_output += process.readAll();
            return m_output.contains("logout held") || process.state() == QProcess::NotRunning;
        },
        kWaitMs));
    QVERIFY2(m_output.contains("logout held"), m_output.constData());
    if (!closed)
        process.terminate();
    QVERIFY(process.waitForFinished(kWaitMs));
    m_output += process.readAll();
    std::fputs(m_output.constData(), stderr);
    QCOMPARE(process.exitStatus(), closed ? QProcess::NormalExit : QProcess::CrashExit);
    if (closed)
        QCOMPARE(process.exitCode(), 0);

    QVERIFY(storedToken().isEmpty());
    QCOMPARE(start("restore", "first-token", true), 3);
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--start") == 0)
        return runStart(QString::fromLocal8Bit(argv[2]));
    tst_Keyring test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_keyring.moc"
