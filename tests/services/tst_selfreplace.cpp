#include "tests/services/kit/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The replace mode as real processes: a copy of a helper program plays the new
// launcher, a sleeping child plays the old one.
class tst_SelfReplace : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void badArgumentsExitWithTwo_data();
    void badArgumentsExitWithTwo();
    void replacesTargetAndStartsItWithoutArguments();
    void waitsForTheOldProcessToEnd();
    void targetThatCannotBeReplacedExitsWithFour();
    void failedMoveKeepsTheOldLauncher();

private:
    int runReplace(const QStringList& arguments, int timeoutMs = 20000);
    bool startReplacingAfter(QProcess& old, QProcess& replace) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_newLauncher;
    QString m_target;
};

void tst_SelfReplace::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_newLauncher = m_dir->filePath("launcher_new");
    m_target = m_dir->filePath("launcher");
    QVERIFY(QFile::copy(REPLACE_HELPER_PATH, m_newLauncher));
    QVERIFY(writeFile(m_target, "old launcher"));
}

int tst_SelfReplace::runReplace(const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.start(m_newLauncher, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return -100;
    return process.exitCode();
}

// Starts a sleeping child as the old launcher, and the new launcher in replace
// mode waiting for it to end.
bool tst_SelfReplace::startReplacingAfter(QProcess& old, QProcess& replace) const
{
    old.start("sleep", {"1"});
    if (!old.waitForStarted())
        return false;
    replace.start(m_newLauncher, {"/replace", QString::number(old.processId()), m_target});
    return replace.waitForStarted();
}

void tst_SelfReplace::badArgumentsExitWithTwo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("only a process id") << QStringList{"/replace", "123"};
    QTest::newRow("id not a number") << QStringList{"/replace", "12a", "TARGET"};
    QTest::newRow("empty target") << QStringList{"/REPLACE", "123", ""};
}

void tst_SelfReplace::badArgumentsExitWithTwo()
{
    QFETCH(QStringList, arguments);
    arguments.replaceInStrings("TARGET", m_target);
    QCOMPARE(runReplace(arguments), 2);
    QVERIFY(QFile::exists(m_newLauncher));
    QCOMPARE(readFile(m_target), QByteArray("old launcher"));
}

void tst_SelfReplace::replacesTargetAndStartsItWithoutArguments()
{
    // An id beyond the system's largest is a process that does not exist: no wait.
    QCOMPARE(runReplace({"/replace", "999999999", m_target}), 0);
    QVERIFY(!QFile::exists(m_newLauncher));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_target + ".started"), 10000);
    QFile marker(m_target + ".started");
    QVERIFY(marker.open(QIODevice::ReadOnly));
    QCOMPARE(marker.readAll(), QByteArray());
}

void tst_SelfReplace::waitsForTheOldProcessToEnd()
{
    QProcess old;
    QProcess replace;
    QVERIFY(startReplacingAfter(old, replace));
    // While the old process runs, nothing is touched.
    QVERIFY(!replace.waitForFinished(300));
    QVERIFY(QFile::exists(m_newLauncher));
    QVERIFY(old.waitForFinished(10000));
    QVERIFY(replace.waitForFinished(20000));
    QCOMPARE(replace.exitCode(), 0);
    QVERIFY(!QFile::exists(m_newLauncher));
}

void tst_SelfReplace::targetThatCannotBeReplacedExitsWithFour()
{
    // A folder with content can neither be removed by QFile nor renamed over.
    QVERIFY(QFile::remove(m_target));
    QVERIFY(QDir(m_dir->path()).mkpath("launcher/keep"));
    QCOMPARE(runReplace({"/replace", "999999999", m_target}), 4);
    QVERIFY(QFile::exists(m_newLauncher));
}

void tst_SelfReplace::failedMoveKeepsTheOldLauncher()
{
    // The new launcher's file goes away while it waits for the old one (as an
    // antivirus might take it): every move fails, and the old launcher must
    // still be there to start.
    QProcess old;
    QProcess replace;
    QVERIFY(startReplacingAfter(old, replace));
    QVERIFY(QFile::remove(m_newLauncher));
    QVERIFY(old.waitForFinished(10000));
    QVERIFY(replace.waitForFinished(20000));
    QCOMPARE(replace.exitCode(), 4);
    QCOMPARE(readFile(m_target), QByteArray("old launcher"));
}

QTEST_GUILESS_MAIN(tst_SelfReplace)
#include "tst_selfreplace.moc"
