#include "services/AppLinkService.h"

#include "app/Constants.h"
#include "platform/NamedMutex.h"
#include "tests/services/kit/LocalSockets.h"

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
#include <thread>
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
    void listensAgainWhenItsSocketIsRemovedOrReplaced_data();
    void listensAgainWhenItsSocketIsRemovedOrReplaced();
    void nameTakenOverByAnotherLauncherStaysItsOwn();
    void nameSetAsideUnderTheLockStaysItsOwn();
    void channelMovesToTheCacheFolderWhereTheRuntimeFolderWillNotDo_data();
    void channelMovesToTheCacheFolderWhereTheRuntimeFolderWillNotDo();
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
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home->filePath("cache")));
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

void tst_AppLinkService::listensAgainWhenItsSocketIsRemovedOrReplaced_data()
{
    QTest::addColumn<bool>("replaced");
    // A cleaner of the runtime folder, and after it a socket nothing listens on.
    QTest::newRow("removed") << false;
    QTest::newRow("replaced by a dead socket") << true;
}

void tst_AppLinkService::listensAgainWhenItsSocketIsRemovedOrReplaced()
{
    QFETCH(bool, replaced);

    AppLinkService service;
    QVERIFY(service.start({}));
    QSignalSpy spy(&service, &AppLinkService::urlReceived);
    const QString channel = AppLinkService::channelName();
    QTest::ignoreMessage(QtWarningMsg,
                         "The single-instance channel's socket was removed or replaced");
    QVERIFY(QFile::remove(channel));
    if (replaced)
        QVERIFY(leaveStaleSocket(channel));

    // Listening on the name again: a later start's link reaches this launcher.
    QTRY_VERIFY_WITH_TIMEOUT(someoneListens(channel), kWaitMs);
    AppLinkService later;
    QVERIFY(!later.start({"launcher", kMarker}));
    QTRY_VERIFY(spy.contains({QUrl(kMarker)}));
    QCOMPARE(modeOf(channel) & 0777, mode_t(0700));
}

void tst_AppLinkService::nameTakenOverByAnotherLauncherStaysItsOwn()
{
    auto first = std::make_unique<AppLinkService>();
    QVERIFY(first->start({}));
    // A start that found the first launcher gone, or busy, took the name.
    QVERIFY(QFile::remove(AppLinkService::channelName()));
    AppLinkService second;
    QVERIFY(second.start({}));
    QSignalSpy spy(&second, &AppLinkService::urlReceived);

    // The first gives the name up to it, and leaves it in place when it ends.
    QTest::ignoreMessage(QtWarningMsg,
                         "The single-instance channel's socket was removed or replaced");
    QTest::ignoreMessage(QtWarningMsg, "Another launcher listens on the single-instance channel; "
                                       "a second start will not be handed over to this launcher");
    auto* firstServer = first->findChild<QLocalServer*>();
    QTRY_VERIFY_WITH_TIMEOUT(!firstServer->isListening(), kWaitMs);
    QVERIFY(QFile::exists(AppLinkService::channelName()));
    first.reset();
    QVERIFY(QFile::exists(AppLinkService::channelName()));

    AppLinkService later;
    QVERIFY(!later.start({"launcher", kMarker}));
    QTRY_VERIFY(spy.contains({QUrl(kMarker)}));
}

// A launcher that gives the name up sets the owner's file aside while Qt
// closes its server, under the lock; the owner's watch, waiting for the lock
// meanwhile, finds its own file back and must not take its own answer for
// another launcher's.
void tst_AppLinkService::nameSetAsideUnderTheLockStaysItsOwn()
{
    AppLinkService service;
    QVERIFY(service.start({}));
    QSignalSpy spy(&service, &AppLinkService::urlReceived);
    const QString channel = AppLinkService::channelName();
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));

    vorn::platform::NamedMutex turn(kMutexName.toStdString(),
                                    QFile::encodeName(QFileInfo(channel).path()).toStdString());
    QVERIFY(turn.lock(0));
    const QString aside = channel + QStringLiteral(".aside");
    QVERIFY(QFile::rename(channel, aside));
    // Back in place and the lock let go once the watch has found the name
    // gone and waits for the lock.
    std::thread putBack([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        QFile::rename(aside, channel);
        turn.unlock();
    });
    QTest::qWait(3000);
    putBack.join();

    QVERIFY(service.findChild<QLocalServer*>()->isListening());
    AppLinkService later;
    QVERIFY(!later.start({"launcher", kMarker}));
    QTRY_VERIFY(spy.contains({QUrl(kMarker)}));
}

void tst_AppLinkService::channelMovesToTheCacheFolderWhereTheRuntimeFolderWillNotDo_data()
{
    QTest::addColumn<bool>("tooDeep");
    QTest::addColumn<QString>("why");
    QTest::newRow("no runtime folder, Qt's fallback taken")
        << false << QStringLiteral("No private runtime folder");
    QTest::newRow("a runtime folder too deep for a socket")
        << true << QStringLiteral(" is too deep for a socket");
}

void tst_AppLinkService::channelMovesToTheCacheFolderWhereTheRuntimeFolderWillNotDo()
{
    QFETCH(bool, tooDeep);
    QFETCH(QString, why);

    QString runtime;
    if (tooDeep) {
        // A socket's path has room for about a hundred bytes.
        runtime = m_runtime->filePath(QString(120, u'r'));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(
            QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    } else {
        // Qt's fallback below the temporary folder, taken (here by a file).
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(m_runtime->path()));
        QFile taken(m_runtime->filePath(qtRuntimeFallback()));
        QVERIFY(taken.open(QIODevice::WriteOnly));
    }
    const QString folder = m_home->filePath("cache/vornlauncher");
    QTest::ignoreMessage(
        QtWarningMsg, qPrintable(runtime + why + "; the single-instance channel is in " + folder));

    AppLinkService service;
    QVERIFY(service.start({}));
    QSignalSpy spy(&service, &AppLinkService::urlReceived);
    QCOMPARE(AppLinkService::channelName(), folder + "/VornLauncherSingleton");
    QCOMPARE(modeOf(folder) & 07777, mode_t(0700));
    QVERIFY(S_ISSOCK(modeOf(AppLinkService::channelName())));
    // The lock beside it.
    const QString lock = folder + "/VornLauncherMutex-" + QString::number(getuid()) + ".lock";
    QVERIFY(S_ISREG(modeOf(lock)));
    QCOMPARE(modeOf(lock) & 07777, mode_t(0600));

    AppLinkService later;
    QVERIFY(!later.start({"launcher", kMarker}));
    QTRY_VERIFY(spy.contains({QUrl(kMarker)}));
    qunsetenv("TMPDIR");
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
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("warning");

    const QString noHandOver =
        QStringLiteral("; a second start will not be handed over to this launcher");
    const QString deep = QString(120, u'r');
    QTest::newRow("Qt's fallback taken, the cache folder open to others")
        << QString()
        << "^No private folder for the single-instance channel \\(No private runtime folder, "
           "and .*/cache/vornlauncher is not of mode 0700\\)" +
               noHandOver + "$";
    QTest::newRow("both too deep for a socket")
        << deep
        << "^No private folder for the single-instance channel \\(.*/" + deep +
               " is too deep for a socket, and .*/vornlauncher is too deep for a socket\\)" +
               noHandOver + "$";
    QTest::newRow("cannot listen")
        << "run"
        << "^Single-instance channel failed to listen: .*" + noHandOver + "$";
}

void tst_AppLinkService::withoutAChannelTheLauncherRunsAlone()
{
    QFETCH(QString, runtime);
    QFETCH(QString, warning);

    const auto makePrivate = [](const QString& folder) {
        return QDir().mkpath(folder) &&
               QFile::setPermissions(folder,
                                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    if (runtime.isEmpty()) {
        // Qt's fallback below the temporary folder, taken (here by a file).
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(m_runtime->path()));
        QFile taken(m_runtime->filePath(qtRuntimeFallback()));
        QVERIFY(taken.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(makePrivate(m_runtime->filePath(runtime)));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->filePath(runtime)));
    }
    if (runtime == "run") {
        // A folder in the channel's place, which no stale name's removal takes away.
        QVERIFY(QDir().mkpath(m_runtime->filePath("run/VornLauncherSingleton/inside")));
    } else if (runtime.isEmpty()) {
        const QString cache = m_home->filePath("cache/vornlauncher");
        QVERIFY(QDir().mkpath(cache));
        QCOMPARE(chmod(QFile::encodeName(cache).constData(), 0755), 0);
    } else {
        const QString deepCache = m_home->filePath(QString(120, u'c'));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(deepCache));
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));

    AppLinkService service;
    QVERIFY(service.start({"launcher", kMarker}));
    QVERIFY(service.isPrimary());
    qunsetenv("TMPDIR");
}

QTEST_GUILESS_MAIN(tst_AppLinkService)
#include "tst_applinkservice.moc"
