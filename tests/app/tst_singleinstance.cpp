#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kStartMs =
    20000; // a launcher's start on a loaded machine; never reached when all is well

// One user's launcher as a real process: its own copy of the program and its
// own runtime, data and settings folders, with its output collected.
class Launcher
{
public:
    explicit Launcher(const QString& folder) : folder(folder)
    {
        QDir().mkpath(folder + "/home");
        QDir().mkpath(runtimeFolder());
        QFile::setPermissions(runtimeFolder(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::copy(LAUNCHER_PATH, program());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runtimeFolder());
        env.insert("HOME", folder + "/home");
        env.insert("XDG_DATA_HOME", folder + "/home/data");
        env.insert("XDG_CONFIG_HOME", folder + "/home/config");
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { output += process.readAllStandardOutput(); });
    }

    ~Launcher()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    QString program() const { return folder + "/launcher"; }
    QString runtimeFolder() const { return folder + "/run"; }
    QString channel() const { return runtimeFolder() + "/VornLauncherSingleton"; }

    void start(const QStringList& arguments) { process.start(program(), arguments); }
    // With at most this many open file descriptors.
    void startLimited(int descriptors)
    {
        process.start("prlimit",
                      {QStringLiteral("--nofile=%1:%1").arg(descriptors), "--", program()});
    }
    void startAs(const QString& user, const QString& group)
    {
        process.start("setpriv", QStringList{"--reuid=" + user, "--regid=" + group,
                                             "--clear-groups", program()});
    }

    // Once the channel stands, this launcher is the running one.
    bool isListening() const
    {
        return process.state() == QProcess::Running && QFile::exists(channel());
    }

    QString folder;
    QProcess process;
    QByteArray output;
};

// The name of Qt's fallback runtime folder below the temporary folder; a
// user without a name gets none in it.
QString qtRuntimeFallback()
{
    const passwd* user = getpwuid(geteuid());
    return "runtime-" + (user ? QString::fromLocal8Bit(user->pw_name) : QString());
}

QByteArray receivedLine(const QByteArray& link)
{
    return "[default] D Deep link received: " + link + "\n";
}

// Connections as a flood makes them: connected and silent, as many as the
// channel lets in within the time.
class Flood
{
public:
    Flood(const QString& channel, int count)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(channel).constData(),
                 sizeof(address.sun_path));
        QDeadlineTimer deadline(kStartMs);
        while (fds.size() < count && !deadline.hasExpired()) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
                fds.append(fd);
                continue;
            }
            // Its queue is full: the launcher is still taking the ones before.
            close(fd);
            QThread::msleep(1);
        }
    }

    ~Flood()
    {
        for (const int fd : std::as_const(fds))
            close(fd);
    }

    QList<int> fds;
};

} // namespace

// Two launchers of one user, or of two users, as real processes.
class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void secondStartHandsOverAndEnds_data();
    void secondStartHandsOverAndEnds();
    void killedLauncherLeavesAChannelTheNextStartTakes();
    void anotherUsersLauncherRunsOnItsOwn();
    void startWaitsWhileTheLockIsTaken();
    void startsAtOnceLeaveOneLauncher();
    void floodsCannotCloseTheChannel();
    void openersHandTheLinkToTheRunningLauncher_data();
    void openersHandTheLinkToTheRunningLauncher();
    void withoutAPrivateRuntimeFolderTheLauncherRuns();

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

void tst_SingleInstance::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void tst_SingleInstance::secondStartHandsOverAndEnds_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("logged");

    QTest::newRow("no link: a ping") << QStringList{} << QByteArray("__ping__");
    QTest::newRow("query left out of the log")
        << QStringList{"vornlauncher://auth/discord?code=secret1&state=secret2"}
        << QByteArray("vornlauncher://auth/discord");
    QTest::newRow("user part and fragment left out")
        << QStringList{"vornlauncher://name:secret3@auth/discord#secret4"}
        << QByteArray("vornlauncher://auth/discord");
    QTest::newRow("upper-case scheme")
        << QStringList{"VORNLAUNCHER://auth/Discord"} << QByteArray("vornlauncher://auth/Discord");
    QTest::newRow("surrounding spaces") << QStringList{"  vornlauncher://auth/discord \t"}
                                        << QByteArray("vornlauncher://auth/discord");
    QTest::newRow("two links: the first")
        << QStringList{"vornlauncher://first", "vornlauncher://second"}
        << QByteArray("vornlauncher://first");
    QTest::newRow("after other arguments")
        << QStringList{"--verbose", "vornlauncher://auth/x"} << QByteArray("vornlauncher://auth/x");
    QTest::newRow("scheme in the middle: a ping")
        << QStringList{"open=vornlauncher://auth/discord"} << QByteArray("__ping__");
}

void tst_SingleInstance::secondStartHandsOverAndEnds()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, logged);

    Launcher running(m_folder->path());
    running.start({});
    QTRY_VERIFY_WITH_TIMEOUT(running.isListening(), kStartMs);

    Launcher second(m_folder->path());
    second.start(arguments);
    QVERIFY(second.process.waitForFinished(kStartMs));
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process.exitCode(), 0);
    QVERIFY(!second.output.contains("Deep link received"));

    QTRY_VERIFY2_WITH_TIMEOUT(running.output.contains(receivedLine(logged)),
                              running.output.constData(), kStartMs);
    QCOMPARE(running.output.count("Deep link received"), 1);
    QVERIFY(!running.output.contains("secret"));
    QCOMPARE(running.process.state(), QProcess::Running);
}

void tst_SingleInstance::killedLauncherLeavesAChannelTheNextStartTakes()
{
    Launcher killed(m_folder->path());
    killed.start({});
    QTRY_VERIFY_WITH_TIMEOUT(killed.isListening(), kStartMs);
    killed.process.kill();
    QVERIFY(killed.process.waitForFinished());
    QVERIFY(QFile::exists(killed.channel()));

    Launcher next(m_folder->path());
    next.start({});
    Launcher later(m_folder->path());
    QTRY_VERIFY_WITH_TIMEOUT(next.output.contains("Polling: refresh all"), kStartMs);
    later.start({"vornlauncher://auth/discord"});
    QVERIFY(later.process.waitForFinished(kStartMs));
    QCOMPARE(later.process.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(next.output.contains(receivedLine("vornlauncher://auth/discord")),
                             kStartMs);
}

void tst_SingleInstance::anotherUsersLauncherRunsOnItsOwn()
{
    if (geteuid() != 0)
        QSKIP("starting a launcher as another user needs root");
    const passwd* nobody = getpwnam("nobody");
    QVERIFY(nobody);

    Launcher running(m_folder->filePath("root"));
    running.start({});
    QTRY_VERIFY_WITH_TIMEOUT(running.isListening(), kStartMs);

    // The other user's folders are its own, as its session would give them.
    Launcher other(m_folder->filePath("nobody"));
    QVERIFY(QFile::setPermissions(m_folder->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadOther |
                                                        QFile::ExeOther));
    QCOMPARE(
        QProcess::execute(
            "chown", {"-R", QString::number(nobody->pw_uid) + ":" + QString::number(nobody->pw_gid),
                      other.folder}),
        0);
    other.startAs(QString::number(nobody->pw_uid), QString::number(nobody->pw_gid));
    QTRY_VERIFY2_WITH_TIMEOUT(other.isListening(), other.output.constData(), kStartMs);
    QVERIFY(!running.output.contains("Deep link received"));
}

void tst_SingleInstance::startWaitsWhileTheLockIsTaken()
{
    // Another start in the middle of its turn.
    Launcher waiting(m_folder->path());
    QFile lock(waiting.runtimeFolder() + "/VornLauncherMutex-" + QString::number(getuid()) +
               ".lock");
    QVERIFY(lock.open(QIODevice::ReadWrite));
    QCOMPARE(flock(lock.handle(), LOCK_EX), 0);

    waiting.start({});
    QTest::qWait(1000);
    QCOMPARE(waiting.process.state(), QProcess::Running);
    QVERIFY(!QFile::exists(waiting.channel()));
    lock.close();
    QTRY_VERIFY_WITH_TIMEOUT(waiting.isListening(), kStartMs);
    QVERIFY(!waiting.output.contains("The single-instance lock stayed taken"));
}

void tst_SingleInstance::startsAtOnceLeaveOneLauncher()
{
    constexpr int kStarts = 8;
    for (int round = 0; round < 3; ++round) {
        const QString folder = m_folder->filePath(QString::number(round));
        std::vector<std::unique_ptr<Launcher>> launchers;
        for (int i = 0; i < kStarts; ++i)
            launchers.push_back(std::make_unique<Launcher>(folder));
        for (int i = 0; i < kStarts; ++i)
            launchers[i]->start({"vornlauncher://auth/start" + QString::number(i)});

        const auto ended = [&launchers] {
            int count = 0;
            for (const auto& launcher : launchers)
                count += launcher->process.state() == QProcess::NotRunning;
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(ended(), kStarts - 1, kStartMs);
        Launcher* running = nullptr;
        for (const auto& launcher : launchers) {
            if (launcher->process.state() != QProcess::NotRunning) {
                running = launcher.get();
                continue;
            }
            QCOMPARE(launcher->process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(launcher->process.exitCode(), 0);
        }
        QVERIFY(running);
        for (int i = 0; i < kStarts; ++i) {
            const QByteArray line =
                receivedLine("vornlauncher://auth/start" + QByteArray::number(i));
            if (launchers[i].get() == running)
                QVERIFY(!running->output.contains(line));
            else
                QTRY_VERIFY2_WITH_TIMEOUT(running->output.contains(line),
                                          running->output.constData(), kStartMs);
        }
        QCOMPARE(running->output.count("Deep link received"), kStarts - 1);
    }
}

void tst_SingleInstance::floodsCannotCloseTheChannel()
{
    Launcher running(m_folder->path());
    running.startLimited(256);
    QTRY_VERIFY_WITH_TIMEOUT(running.output.contains("Polling: refresh all"), kStartMs);

    for (int round = 0; round < 3; ++round) {
        const Flood flood(running.channel(), 400);
        QCOMPARE(flood.fds.size(), 400);
        const QByteArray link = "vornlauncher://auth/after" + QByteArray::number(round);
        Launcher next(m_folder->path());
        next.start({QString::fromLatin1(link)});
        QVERIFY(next.process.waitForFinished(kStartMs));
        QCOMPARE(next.process.exitCode(), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(running.output.contains(receivedLine(link)),
                                  running.output.constData(), kStartMs);
    }
    QCOMPARE(running.process.state(), QProcess::Running);
}

void tst_SingleInstance::openersHandTheLinkToTheRunningLauncher_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("opener");

    const QString link = QStringLiteral("vornlauncher://auth/discord?code=X&state=Y");
    // Debian's xdg-open with no desktop named runs Exec itself, and cannot
    // run a quoted program.
    QTest::newRow("xdg-open without a desktop")
        << "plain"
        << QStringList{"env", "-u", "XDG_CURRENT_DESKTOP", "DISPLAY=:0", "xdg-open", link};
    QTest::newRow("gio open, a path with a space")
        << "VORN Games" << QStringList{"gio", "open", link};
}

void tst_SingleInstance::openersHandTheLinkToTheRunningLauncher()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, opener);

    Launcher running(m_folder->filePath(folder));
    running.start({});
    QTRY_VERIFY_WITH_TIMEOUT(running.isListening(), kStartMs);

    // Only the user's own folders: the system's handlers and desktop stay out.
    const QString empty = m_folder->filePath("empty");
    QVERIFY(QDir().mkpath(empty));
    QProcessEnvironment env = running.process.processEnvironment();
    for (const char* name : {"DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "MATE_DESKTOP_SESSION_ID", "KDE_SESSION_VERSION", "BROWSER"})
        env.remove(name);
    env.insert("XDG_DATA_DIRS", empty);
    env.insert("XDG_CONFIG_DIRS", empty);
    QProcess open;
    open.setProcessEnvironment(env);
    open.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    open.start(opener.takeFirst(), opener);
    QVERIFY(open.waitForFinished(kStartMs));
    QCOMPARE(open.exitCode(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(running.output.contains(receivedLine("vornlauncher://auth/discord")),
                              running.output.constData(), kStartMs);
}

void tst_SingleInstance::withoutAPrivateRuntimeFolderTheLauncherRuns()
{
    Launcher alone(m_folder->path());
    // No runtime folder, and Qt's fallback below the temporary folder taken.
    QProcessEnvironment env = alone.process.processEnvironment();
    env.remove("XDG_RUNTIME_DIR");
    env.insert("TMPDIR", m_folder->path());
    alone.process.setProcessEnvironment(env);
    QFile taken(m_folder->filePath(qtRuntimeFallback()));
    QVERIFY(taken.open(QIODevice::WriteOnly));

    alone.start({});
    QTRY_VERIFY2_WITH_TIMEOUT(alone.output.contains("Polling: refresh all"),
                              alone.output.constData(), kStartMs);
    QVERIFY(alone.output.contains("[default] W No private runtime folder for the single-instance "
                                  "channel; a second start will not be handed over to this "
                                  "launcher\n"));
    QCOMPARE(alone.process.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
