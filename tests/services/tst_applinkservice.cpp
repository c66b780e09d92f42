#include "services/AppLinkService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kPauseMs = 200;  // between two writes of one text, so that they arrive apart
constexpr int kWaitMs = 10000; // for the service's timers on a loaded machine

const QString kMarker = QStringLiteral("vornlauncher://marker");

// The name of Qt's fallback runtime folder below the temporary folder; a
// user without a name gets none in it.
QString qtRuntimeFallback()
{
    const passwd* user = getpwuid(geteuid());
    return "runtime-" + (user ? QString::fromLocal8Bit(user->pw_name) : QString());
}

mode_t modeOf(const QString& path)
{
    struct stat info
    {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

// One connection as a later launcher or a stranger makes it: the chunks
// written one after another, then the disconnect.
void sendChunks(const QByteArrayList& chunks)
{
    QLocalSocket socket;
    socket.connectToServer(AppLinkService::channelName(), QIODevice::WriteOnly);
    QVERIFY(socket.waitForConnected(5000));
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        if (i > 0)
            QTest::qWait(kPauseMs);
        socket.write(chunks.at(i));
        QVERIFY(socket.waitForBytesWritten(5000) || chunks.at(i).isEmpty());
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        QVERIFY(socket.waitForDisconnected(5000));
}

sockaddr_un addressOf(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    qstrncpy(address.sun_path, name.constData(), sizeof(address.sun_path));
    return address;
}

// A socket file that nothing listens on any more, as a killed launcher leaves it.
bool leaveStaleSocket(const QString& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = addressOf(path);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return bound && QFile::exists(path);
}

// Another user's program on the channel's name: a child process that listens
// there as that user, takes one connection and writes the number of bytes it
// received to the pipe. The name is bound before the user changes, in the
// private runtime folder; a connection sees who called listen.
[[noreturn]] void serveAs(uid_t uid, const QString& path, int ready, int result)
{
    const sockaddr_un address = addressOf(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        setuid(uid) != 0 || listen(fd, 1) != 0)
        _exit(1);
    const char byte = 1;
    const int connection = write(ready, &byte, 1) == 1 ? accept(fd, nullptr, nullptr) : -1;
    if (connection < 0)
        _exit(1);
    char buffer[256];
    long received = 0;
    for (ssize_t n; (n = read(connection, buffer, sizeof(buffer))) > 0;)
        received += n;
    _exit(write(result, &received, sizeof(received)) == sizeof(received) ? 0 : 1);
}

// Connections as a flood makes them: connected, each sending what is given
// and then silent. The kernel takes them before the service does, so
// connecting never waits for it.
class FloodConnections
{
public:
    explicit FloodConnections(int count, const QByteArray& sent = {})
    {
        const sockaddr_un address = addressOf(AppLinkService::channelName());
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                send(fd, sent.constData(), size_t(sent.size()), 0) == sent.size())
                fds.append(fd);
            else
                close(fd);
        }
    }

    ~FloodConnections()
    {
        for (const int fd : std::as_const(fds))
            close(fd);
    }

    // How many the service has closed from its end.
    int closedByTheService() const
    {
        int closed = 0;
        for (const int fd : fds) {
            char byte = 0;
            if (recv(fd, &byte, 1, MSG_PEEK) == 0)
                ++closed;
        }
        return closed;
    }

    QList<int> fds;
};

int heldConnections(const AppLinkService& service)
{
    return int(service.findChildren<QLocalSocket*>().size());
}

} // namespace

// The service in this process on a real local channel; the runtime and XDG
// folders are fresh for each case.
class tst_AppLinkService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void becomesPrimaryOnAChannelOnlyTheUserReaches();
    void laterStartHandsItsLinkOver();
    void oneConnectionIsOneText_data();
    void oneConnectionIsOneText();
    void staleChannelOfAKilledLauncherIsTakenOver();
    void nothingIsHandedToAnotherUsersChannel();
    void floodConnectionsAreCappedAndDropped_data();
    void floodConnectionsAreCappedAndDropped();
    void laterStartWaitsForALauncherBehindOnItsConnections();
    void listensAgainWhenTheServerCloses();
    void linkToAMissingListIsReported();
    void withoutAChannelTheLauncherRunsAlone_data();
    void withoutAChannelTheLauncherRunsAlone();

private:
    std::unique_ptr<QTemporaryDir> m_runtime;
    std::unique_ptr<QTemporaryDir> m_home;
};

void tst_AppLinkService::init()
{
    m_runtime = std::make_unique<QTemporaryDir>();
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runtime->isValid() && m_home->isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->filePath("config")));
}

void tst_AppLinkService::becomesPrimaryOnAChannelOnlyTheUserReaches()
{
    AppLinkService service;
    QVERIFY(!service.isPrimary());
    QVERIFY(service.start({QCoreApplication::applicationFilePath()}));
    QVERIFY(service.isPrimary());

    const QString channel = AppLinkService::channelName();
    QCOMPARE(channel, m_runtime->filePath("VornLauncherSingleton"));
    QVERIFY(S_ISSOCK(modeOf(channel)));
    QCOMPARE(modeOf(channel) & 0777, mode_t(0700));
    QCOMPARE(modeOf(m_runtime->path()) & 0777, mode_t(0700));

    // Registered on the way, with this program's path (which needs no quotes).
    QFile entry(m_home->filePath("data/applications/vornlauncher.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QVERIFY(entry.readAll().contains(
        "Exec=" + QFile::encodeName(QCoreApplication::applicationFilePath()) + " %u\n"));
}

void tst_AppLinkService::laterStartHandsItsLinkOver()
{
    AppLinkService running;
    QVERIFY(running.start({}));
    QSignalSpy received(&running, &AppLinkService::urlReceived);

    AppLinkService later;
    QVERIFY(!later.start({"launcher", "vornlauncher://auth/discord?code=c&state=s"}));
    QVERIFY(!later.isPrimary());
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toUrl(), QUrl("vornlauncher://auth/discord?code=c&state=s"));
}

void tst_AppLinkService::oneConnectionIsOneText_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("warning");

    const QByteArray prefix = "vornlauncher://auth/";
    const QByteArray atLimit =
        prefix + QByteArray(AppLinkService::kMaxTextBytes - prefix.size(), 'a');
    const QString dropped =
        QStringLiteral("Dropped a text of more than 65536 bytes on the single-instance channel");

    QTest::newRow("nothing") << QByteArrayList{} << QString() << QString();
    QTest::newRow("white space") << QByteArrayList{" \r\n\t "} << QString() << QString();
    QTest::newRow("two writes with a pause")
        << QByteArrayList{"vornlauncher://auth/dis", "cord?code=c&state=s"}
        << "vornlauncher://auth/discord?code=c&state=s" << QString();
    QTest::newRow("white space around") << QByteArrayList{"  vornlauncher://auth/discord\n"}
                                        << "vornlauncher://auth/discord" << QString();
    QTest::newRow("upper-case scheme") << QByteArrayList{"VORNLAUNCHER://auth/Discord"}
                                       << "vornlauncher://auth/Discord" << QString();
    QTest::newRow("ping") << QByteArrayList{"__ping__"} << "__ping__" << QString();
    QTest::newRow("at the limit") << QByteArrayList{atLimit} << QString::fromLatin1(atLimit)
                                  << QString();
    QTest::newRow("over the limit") << QByteArrayList{atLimit, "a"} << QString() << dropped;
    QTest::newRow("another scheme")
        << QByteArrayList{"https://user:pw@example.com/x?code=c#f"} << QString()
        << "Ignored a text on the single-instance channel: https://example.com/x";
    QTest::newRow("ping with more")
        << QByteArrayList{"__ping__ now?secret"} << QString()
        << "Ignored a text on the single-instance channel: __ping__ now";
}

void tst_AppLinkService::oneConnectionIsOneText()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QString, received);
    QFETCH(QString, warning);

    AppLinkService service;
    QVERIFY(service.start({}));
    QSignalSpy spy(&service, &AppLinkService::urlReceived);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));

    sendChunks(chunks);
    // A link after it shows when the connection has been dealt with: both
    // are done once no accepted connection is left.
    sendChunks({kMarker.toUtf8()});
    QTRY_VERIFY(spy.contains({QUrl(kMarker)}));
    QTRY_COMPARE(service.findChildren<QLocalSocket*>().size(), 0);

    QList<QUrl> urls;
    for (const QVariantList& signal : spy) {
        if (signal.at(0).toUrl() != QUrl(kMarker))
            urls.append(signal.at(0).toUrl());
    }
    QCOMPARE(urls, received.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(received)});
}

void tst_AppLinkService::staleChannelOfAKilledLauncherIsTakenOver()
{
    QVERIFY(leaveStaleSocket(AppLinkService::channelName()));
    AppLinkService service;
    QVERIFY(service.start({}));
    QSignalSpy spy(&service, &AppLinkService::urlReceived);
    sendChunks({kMarker.toUtf8()});
    QTRY_COMPARE(spy.count(), 1);
}

void tst_AppLinkService::nothingIsHandedToAnotherUsersChannel()
{
    if (geteuid() != 0)
        QSKIP("listening as another user needs root");
    const passwd* nobody = getpwnam("nobody");
    QVERIFY(nobody);
    int ready[2];
    int result[2];
    QVERIFY(pipe(ready) == 0 && pipe(result) == 0);
    const pid_t child = fork();
    if (child == 0)
        serveAs(nobody->pw_uid, AppLinkService::channelName(), ready[1], result[1]);
    close(ready[1]);
    close(result[1]);
    char byte = 0;
    QCOMPARE(read(ready[0], &byte, 1), ssize_t(1));

    AppLinkService service;
    QTest::ignoreMessage(
        QtWarningMsg, "The single-instance channel belongs to another user; nothing handed over");
    QVERIFY(service.start({"launcher", "vornlauncher://auth/discord?code=c&state=s"}));
    QVERIFY(service.isPrimary());

    long received = -1;
    QCOMPARE(read(result[0], &received, sizeof(received)), ssize_t(sizeof(received)));
    QCOMPARE(received, 0L);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(result[0]);
}

void tst_AppLinkService::floodConnectionsAreCappedAndDropped_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("silent") << QByteArray();
    QTest::newRow("a text begun") << QByteArray("vornlauncher://auth/");
}

void tst_AppLinkService::floodConnectionsAreCappedAndDropped()
{
    QFETCH(QByteArray, sent);

    AppLinkService service;
    QVERIFY(service.start({}));
    QSignalSpy spy(&service, &AppLinkService::urlReceived);

    const FloodConnections flood(40, sent);
    QCOMPARE(flood.fds.size(), 40);
    QTRY_COMPARE(flood.closedByTheService(), 40 - int(AppLinkService::kMaxConnections));
    QTRY_COMPARE(heldConnections(service), int(AppLinkService::kMaxConnections));

    // A later start comes through while the flood's are held: the oldest of
    // them gives way.
    AppLinkService later;
    QVERIFY(!later.start({"launcher", kMarker}));
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toUrl(), QUrl(kMarker));
    QTRY_COMPARE(heldConnections(service), int(AppLinkService::kMaxConnections) - 1);

    // Those left are dropped once silent for the idle time, not before.
    QTest::qWait(AppLinkService::kIdleMs / 2);
    QCOMPARE(flood.closedByTheService(), 40 - int(AppLinkService::kMaxConnections) + 1);
    QTRY_COMPARE_WITH_TIMEOUT(flood.closedByTheService(), 40, kWaitMs);
    QTRY_COMPARE(heldConnections(service), 0);
}

void tst_AppLinkService::laterStartWaitsForALauncherBehindOnItsConnections()
{
    AppLinkService service;
    QVERIFY(service.start({}));
    QSignalSpy spy(&service, &AppLinkService::urlReceived);
    // Its queue full, and the service taking none while this thread sleeps.
    const FloodConnections flood(200);
    QVERIFY(flood.fds.size() < 200);

    bool handedOver = false;
    const std::unique_ptr<QThread> later(QThread::create([&handedOver] {
        AppLinkService service;
        handedOver = !service.start({"launcher", kMarker});
    }));
    later->start();
    QThread::msleep(500);
    QTRY_VERIFY_WITH_TIMEOUT(later->isFinished(), kWaitMs);
    QVERIFY(handedOver);
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toUrl(), QUrl(kMarker));
}

void tst_AppLinkService::listensAgainWhenTheServerCloses()
{
    AppLinkService service;
    QVERIFY(service.start({}));
    QSignalSpy spy(&service, &AppLinkService::urlReceived);

    // As Qt closes it when taking a connection fails: the name goes with it.
    auto* server = service.findChild<QLocalServer*>();
    QVERIFY(server);
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression("^The single-instance channel closed: .* - listening again$"));
    server->close();
    QVERIFY(!QFile::exists(AppLinkService::channelName()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(AppLinkService::channelName()), kWaitMs);

    AppLinkService later;
    QVERIFY(!later.start({"launcher", kMarker}));
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toUrl(), QUrl(kMarker));
}

void tst_AppLinkService::linkToAMissingListIsReported()
{
    const QString list = m_home->filePath("config/mimeapps.list");
    QVERIFY(QDir().mkpath(m_home->filePath("config")));
    QVERIFY(QFile::link(m_home->filePath("dotfiles/mimeapps.list"), list));
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable("The vornlauncher links are not registered: " + list +
                                    " is a link to a missing file; left as "
                                    "it is"));
    AppLinkService service;
    QVERIFY(service.start({}));
    QVERIFY(QFileInfo(list).isSymLink());
}

void tst_AppLinkService::withoutAChannelTheLauncherRunsAlone_data()
{
    QTest::addColumn<bool>("noRuntimeFolder");
    QTest::addColumn<QString>("warning");

    const QString noHandOver =
        QStringLiteral("; a second start will not be handed over to this launcher");
    QTest::newRow("no runtime folder, the fallback taken")
        << true << "No private runtime folder for the single-instance channel" + noHandOver;
    QTest::newRow("cannot listen")
        << false << "^Single-instance channel failed to listen: .*" + noHandOver + "$";
}

void tst_AppLinkService::withoutAChannelTheLauncherRunsAlone()
{
    QFETCH(bool, noRuntimeFolder);
    QFETCH(QString, warning);

    if (noRuntimeFolder) {
        // Qt's fallback below the temporary folder, taken (here by a file).
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(m_runtime->path()));
        QFile taken(m_runtime->filePath(qtRuntimeFallback()));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    } else {
        // A socket's path has room for about a hundred bytes.
        const QString deep = m_runtime->filePath(QString(120, u'r'));
        QVERIFY(QDir().mkpath(deep));
        QVERIFY(
            QFile::setPermissions(deep, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(deep));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    }

    AppLinkService service;
    QVERIFY(service.start({"launcher", kMarker}));
    QVERIFY(service.isPrimary());
    qunsetenv("TMPDIR");
}

QTEST_GUILESS_MAIN(tst_AppLinkService)
#include "tst_applinkservice.moc"
