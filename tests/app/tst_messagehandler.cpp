#include "app/MessageHandler.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <vector>

class tst_MessageHandler : public QObject
{
    Q_OBJECT

private slots:
    void formatsLines_data();
    void formatsLines();
    void fatalPrintsThenAborts();
    void linesFromThreadsStayWhole();
};

void tst_MessageHandler::formatsLines_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("default") << "hello"
                           << QByteArray("[default] D hello\n");
    QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("default") << "w"
                             << QByteArray("[default] W w\n");
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("net") << "c"
                              << QByteArray("[net] C c\n");
    QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray("default") << "f"
                           << QByteArray("[default] F f\n");
    QTest::newRow("info") << int(QtInfoMsg) << QByteArray("default") << "i"
                          << QByteArray("[default] I i\n");
    QTest::newRow("no category") << int(QtDebugMsg) << QByteArray() << "x"
                                 << QByteArray("[?] D x\n");
    QTest::newRow("utf-8") << int(QtDebugMsg) << QByteArray("default")
                           << QString::fromUtf8("Żółw – ✓") << QByteArray("[default] D Żółw – ✓\n");
    QTest::newRow("empty") << int(QtDebugMsg) << QByteArray("default") << ""
                           << QByteArray("[default] D \n");
}

void tst_MessageHandler::formatsLines()
{
    QFETCH(int, type);
    QFETCH(QByteArray, category);
    QFETCH(QString, message);
    QFETCH(QByteArray, line);
    const char* name = category.isNull() ? nullptr : category.constData();
    QCOMPARE(formatLogLine(QtMsgType(type), name, message), line);
}

void tst_MessageHandler::fatalPrintsThenAborts()
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VORN_TEST_CHILD", "fatal");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.readAllStandardOutput(),
             QByteArray("[default] D before\n[default] F the end\n"));
}

void tst_MessageHandler::linesFromThreadsStayWhole()
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VORN_TEST_CHILD", "threads");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    QCOMPARE(lines.size(), 4 * 500 + 1);
    const QByteArray expected = "[default] D " + QByteArray(200, 'x');
    for (int i = 0; i < lines.size() - 1; ++i)
        QCOMPARE(lines.at(i), expected);
}

static int runChild(const QByteArray& mode)
{
    qInstallMessageHandler(messageHandler);
    if (mode == "fatal") {
        qDebug("before");
        qFatal("the end");
    }
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([] {
            for (int i = 0; i < 500; ++i)
                qDebug().noquote() << QString(200, 'x');
        }));
        threads.back()->start();
    }
    for (const auto& thread : threads)
        thread->wait();
    return 0;
}

int main(int argc, char* argv[])
{
    const QByteArray mode = qgetenv("VORN_TEST_CHILD");
    if (!mode.isEmpty())
        return runChild(mode);
    QCoreApplication app(argc, argv);
    tst_MessageHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_messagehandler.moc"
