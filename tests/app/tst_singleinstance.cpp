#include "tests/services/kit/LocalSockets.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <memory>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
    // The program in the folder, or in a folder of its own.
    explicit Launcher(const QString& folder, const QString& programFolder = {})
        : folder(folder), programFolder(programFolder.isEmpty() ? folder : programFolder),
          channelFolder(runtimeFolder())
    {
        QDir().mkpath(this->programFolder);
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

    QString program() const { return programFolder + "/launcher"; }
    QString runtimeFolder() const { return folder + "/run"; }
    QString channel() const { return channelFolder + "/VornLauncherSingleton"; }
    QString cacheFolder() const { return folder + "/home/.cache/vornlauncher"; }
    QString lockFile() const
    {
        return channelFolder + "/VornLauncherMutex-" + QString::number(getuid()) + ".lock";
    }

    // Without a runtime folder, Qt's fallback below the given temporary folder.
    void withoutRuntimeFolder(const QString& temporary)
    {
        QProcessEnvironment env = process.processEnvironment();
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TMPDIR", temporary);
        process.setProcessEnvironment(env);
    }
    void setEnvironment(const QString& name, const QString& value)
    {
        QProcessEnvironment env = process.processEnvironment();
        env.insert(name, value);
        process.setProcessEnvironment(env);
    }

    void start(const QStringList& arguments)
    {
        if (user.isEmpty())
            process.start(program(), arguments);
        else
            process.start("setpriv", QStringList{"--reuid=" + user, "--regid=" + group,
                                                 "--clear-groups", program()} +
                                         arguments);
    }
    // With at most this many open file descriptors.
    void startLimited(int descriptors)
    {
        process.start("prlimit",
                      {QStringLiteral("--nofile=%1:%1").arg(descriptors), "--", program()});
    }
    void startAs(const QString& asUser, const QString& asGroup)
    {
        user = asUser;
        group = asGroup;
        start({});
    }

    // Once the channel stands, this launcher is the running one.
    bool isListening() const
    {
        return process.state() == QProcess::Running && QFile::exists(channel());
    }

    QString folder;
    QString programFolder;
    QString channelFolder;
    // Another user to run as, by number; empty for this one.
    QString user;
    QString group;
    QProcess process;
    QByteArray output;
};

// The name of Qt's fallback runtime folder below the temporary folder; a
// user without a name gets none in it.
QString qtRuntimeFallback(uid_t uid = geteuid())
{
    const passwd* user = getpwuid(uid);
    return "runtime-" + (user ? QString::fromLocal8Bit(user->pw_name) : QString());
}

bool setMode(const QString& path, mode_t mode)
{
    return chmod(QFile::encodeName(path).constData(), mode) == 0;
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
        const sockaddr_un address = addressOf(channel);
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

using Launchers = std::vector<std::unique_ptr<Launcher>>;

Launchers launchersIn(const QString& folder, int count)
{
    Launchers launchers;
    for (int i = 0; i < count; ++i)
        launchers.push_back(std::make_unique<Launcher>(folder));
    return launchers;
}

// Started at once, each with a link of its own: one stays, the others end
// with 0, their links logged by the one that stays, which is given back.
void oneStaysOfStartsAtOnce(const Launchers& launchers, Launcher** stays)
{
    const int starts = int(launchers.size());
    for (int i = 0; i < starts; ++i)
        launchers[i]->start({"vornlauncher://auth/start" + QString::number(i)});
    const auto ended = [&launchers] {
        int count = 0;
        for (const auto& launcher : launchers)
            count += launcher->process.state() == QProcess::NotRunning;
        return count;
    };
    QTRY_COMPARE_WITH_TIMEOUT(ended(), starts - 1, kStartMs);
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
    for (int i = 0; i < starts; ++i) {
        const QByteArray line = receivedLine("vornlauncher://auth/start" + QByteArray::number(i));
        if (launchers[i].get() == running)
            QVERIFY(!running->output.contains(line));
        else
            QTRY_VERIFY2_WITH_TIMEOUT(running->output.contains(line), running->output.constData(),
                                      kStartMs);
    }
    QCOMPARE(running->output.count("Deep link received"), starts - 1);
    *stays = running;
}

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
    void withoutAPrivateRuntimeFolderTheChannelIsInTheCacheFolder();
    void socketRemovedOrReplacedWhileALauncherRuns_data();
    void socketRemovedOrReplacedWhileALauncherRuns();
    void anotherUserCannotBlockTheTurnsNorTakeTheChannel_data();
    void anotherUserCannotBlockTheTurnsNorTakeTheChannel();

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
    QFile lock(waiting.lockFile());
    QVERIFY(lock.open(QIODevice::ReadWrite));
    QVERIFY(lock.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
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
    for (int round = 0; round < 3; ++round) {
        const Launchers launchers = launchersIn(m_folder->filePath(QString::number(round)), 8);
        Launcher* stays = nullptr;
        oneStaysOfStartsAtOnce(launchers, &stays);
        if (QTest::currentTestFailed())
            return;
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
    // run a quoted program; GLib's opener fails on a percent sign.
    const QStringList xdgOpen{"env", "-u", "XDG_CURRENT_DESKTOP", "DISPLAY=:0", "xdg-open", link};
    const QStringList gioOpen{"gio", "open", link};
    QTest::newRow("xdg-open without a desktop") << "plain" << xdgOpen;
    QTest::newRow("xdg-open, a path with a space") << "Vorn Games" << xdgOpen;
    QTest::newRow("xdg-open, a path with a percent sign") << "100% Vorn" << xdgOpen;
    QTest::newRow("gio open, a path with a space") << "Vorn Games" << gioOpen;
    QTest::newRow("gio open, a path with a percent sign") << "100% Vorn" << gioOpen;
}

void tst_SingleInstance::openersHandTheLinkToTheRunningLauncher()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, opener);

    // The user's folders in a plain place, the program's not.
    Launcher running(m_folder->filePath("user"), m_folder->filePath(folder));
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

void tst_SingleInstance::withoutAPrivateRuntimeFolderTheChannelIsInTheCacheFolder()
{
    // No runtime folder, and Qt's fallback below the temporary folder taken.
    QFile taken(m_folder->filePath(qtRuntimeFallback()));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    const Launchers launchers = launchersIn(m_folder->filePath("user"), 4);
    for (const auto& launcher : launchers) {
        launcher->withoutRuntimeFolder(m_folder->path());
        launcher->channelFolder = launcher->cacheFolder();
    }

    Launcher* stays = nullptr;
    oneStaysOfStartsAtOnce(launchers, &stays);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(stays->output.contains(
                 "[default] W No private runtime folder; the single-instance channel is in " +
                 QFile::encodeName(stays->cacheFolder()) + "\n"),
             stays->output.constData());
    QVERIFY(someoneListens(stays->channel()));
}

void tst_SingleInstance::socketRemovedOrReplacedWhileALauncherRuns_data()
{
    QTest::addColumn<QString>("replacement");
    // A cleaner of the runtime folder; a socket nothing listens on; a start
    // that found the launcher busy (here: stopped) and took the name over.
    QTest::newRow("removed") << "";
    QTest::newRow("a dead socket in its place") << "dead socket";
    QTest::newRow("another launcher in its place") << "launcher";
}

void tst_SingleInstance::socketRemovedOrReplacedWhileALauncherRuns()
{
    QFETCH(QString, replacement);

    Launcher running(m_folder->path());
    running.start({});
    QTRY_VERIFY_WITH_TIMEOUT(running.output.contains("Polling: refresh all"), kStartMs);
    QVERIFY(someoneListens(running.channel()));

    Launcher other(m_folder->path());
    const pid_t pid = pid_t(running.process.processId());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    QVERIFY(QFile::remove(running.channel()));
    if (replacement == "dead socket") {
        QVERIFY(leaveStaleSocket(running.channel()));
    } else if (replacement == "launcher") {
        other.start({});
        QTRY_VERIFY_WITH_TIMEOUT(other.output.contains("Polling: refresh all"), kStartMs);
    }
    QCOMPARE(::kill(pid, SIGCONT), 0);

    // Whichever launcher holds the name by now takes a later start's link.
    Launcher& holder = replacement == "launcher" ? other : running;
    QTRY_VERIFY_WITH_TIMEOUT(someoneListens(running.channel()), kStartMs);
    if (replacement == "launcher")
        QTRY_VERIFY2_WITH_TIMEOUT(
            running.output.contains("[default] W Another launcher listens on the single-instance "
                                    "channel; a second start will not be handed over to this "
                                    "launcher\n"),
            running.output.constData(), kStartMs);
    Launcher later(m_folder->path());
    later.start({"vornlauncher://auth/later"});
    QVERIFY(later.process.waitForFinished(kStartMs));
    QCOMPARE(later.process.exitCode(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(holder.output.contains(receivedLine("vornlauncher://auth/later")),
                              holder.output.constData(), kStartMs);
    QCOMPARE(running.process.state(), QProcess::Running);
    QCOMPARE(holder.output.count("Deep link received"), 1);
}

void tst_SingleInstance::anotherUserCannotBlockTheTurnsNorTakeTheChannel_data()
{
    QTest::addColumn<QString>("taken");
    QTest::newRow("the lock file made first") << "lock";
    QTest::newRow("the lock file made first and held") << "held lock";
    QTest::newRow("Qt's fallback runtime folder made first") << "fallback";
}

// The starts run as the overflow user; root, another user to it, makes the
// files first in the shared temporary folder.
void tst_SingleInstance::anotherUserCannotBlockTheTurnsNorTakeTheChannel()
{
    QFETCH(QString, taken);
    if (geteuid() != 0)
        QSKIP("starting launchers as another user needs root");
    const passwd* nobody = getpwnam("nobody");
    QVERIFY(nobody);

    // The shared temporary folder, as /tmp is; it stands for the runtime
    // folder too where the lock file once went with none: Qt finds it not
    // private and puts the channel in its fallback below the temporary folder.
    const QString shared = m_folder->filePath("tmp");
    QVERIFY(QDir().mkpath(shared));
    QVERIFY(setMode(shared, 01777));
    QVERIFY(setMode(m_folder->path(), 0755));
    const Launchers launchers = launchersIn(m_folder->filePath("nobody"), 8);
    QCOMPARE(
        QProcess::execute(
            "chown", {"-R", QString::number(nobody->pw_uid) + ":" + QString::number(nobody->pw_gid),
                      m_folder->filePath("nobody")}),
        0);
    for (const auto& launcher : launchers) {
        launcher->user = QString::number(nobody->pw_uid);
        launcher->group = QString::number(nobody->pw_gid);
        launcher->setEnvironment("TMPDIR", shared);
        if (taken == "fallback") {
            launcher->withoutRuntimeFolder(shared);
            launcher->channelFolder = launcher->cacheFolder();
        } else {
            launcher->setEnvironment("XDG_RUNTIME_DIR", shared);
            launcher->channelFolder = shared + "/" + qtRuntimeFallback(nobody->pw_uid);
        }
    }
    QFile lock(shared + "/VornLauncherMutex-" + QString::number(nobody->pw_uid) + ".lock");
    if (taken == "fallback") {
        QVERIFY(QDir().mkdir(shared + "/" + qtRuntimeFallback(nobody->pw_uid)));
    } else {
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(setMode(lock.fileName(), taken == "held lock" ? 0666 : 0644));
        if (taken == "held lock")
            QCOMPARE(flock(lock.handle(), LOCK_EX), 0);
    }

    Launcher* stays = nullptr;
    oneStaysOfStartsAtOnce(launchers, &stays);
    if (QTest::currentTestFailed())
        return;
    for (const auto& launcher : launchers)
        QVERIFY2(!launcher->output.contains("The single-instance lock"),
                 launcher->output.constData());
    QVERIFY(someoneListens(stays->channel()));
    if (taken == "fallback")
        QVERIFY2(stays->output.contains("the single-instance channel is in " +
                                        QFile::encodeName(stays->cacheFolder()) + "\n"),
                 stays->output.constData());
}

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
