#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The launcher as a real child process.
class tst_Process : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void replaceModeIsTheFirstArgumentOnly_data();
    void replaceModeIsTheFirstArgumentOnly();
    void failedMainWindowEndsWithMinusOne();

private:
    QProcessEnvironment environment() const;

    // The launcher works in its own folder: each run gets a fresh copy.
    std::unique_ptr<QTemporaryDir> m_gameFolder;
    QString m_launcher;
};

void tst_Process::init()
{
    m_gameFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_gameFolder->isValid());
    m_launcher = m_gameFolder->filePath("launcher");
    QVERIFY(QFile::copy(LAUNCHER_PATH, m_launcher));
}

// A user of its own: no other launcher to hand off to, no registration in the real home.
QProcessEnvironment tst_Process::environment() const
{
    const QString home = m_gameFolder->filePath("home");
    const QString runtime = m_gameFolder->filePath("run");
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    return env;
}

void tst_Process::replaceModeIsTheFirstArgumentOnly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("replaceMode");
    // Replace mode without its process id and target ends at once with 2.
    QTest::newRow("lower case") << QStringList{"/replace"} << true;
    QTest::newRow("capitals") << QStringList{"/REPLACE"} << true;
    QTest::newRow("mixed case") << QStringList{"/RePlAcE", "12"} << true;
    QTest::newRow("second argument") << QStringList{"x", "/REPLACE"} << false;
    QTest::newRow("no arguments") << QStringList{} << false;
}

void tst_Process::replaceModeIsTheFirstArgumentOnly()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, replaceMode);
    QProcess launcher;
    launcher.setProcessEnvironment(environment());
    launcher.start(m_launcher, arguments);
    QVERIFY(launcher.waitForStarted());
    if (replaceMode) {
        QVERIFY(launcher.waitForFinished(10000));
        QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.exitCode(), 2);
        return;
    }
    // The normal mode opens its window and keeps running.
    QVERIFY(!launcher.waitForFinished(1500));
    launcher.kill();
    launcher.waitForFinished();
}

void tst_Process::failedMainWindowEndsWithMinusOne()
{
    QProcess launcher;
    launcher.setProcessEnvironment(environment());
    launcher.start(BROKEN_LAUNCHER_PATH, {});
    QVERIFY(launcher.waitForFinished(20000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 255);
    const QByteArray output = launcher.readAllStandardOutput();
    QVERIFY2(output.contains("[default] C QML object creation failed\n"), output.constData());
}

QTEST_GUILESS_MAIN(tst_Process)
#include "tst_process.moc"
