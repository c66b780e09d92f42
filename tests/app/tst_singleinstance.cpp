#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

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

QByteArray receivedLine(const QByteArray& link)
{
    return "[default] D Deep link received: " + link + "\n";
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

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
