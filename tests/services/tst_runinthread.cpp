#include "services/RunInThread.h"

#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

class tst_RunInThread : public QObject
{
    Q_OBJECT

private slots:
    void resultArrivesUnchanged_data();
    void resultArrivesUnchanged();
    void workRunsElsewhereAndCompletionOnTheContextThread();
    void completionFollowsAContextOnAnotherThread();
    void threadIsFreedAfterTheCompletion();
    void concurrentRunsKeepTheirOwnResults();
    void sharedValueCarriesExtraResults();
    void destroyingTheContextWaitsForTheWork();
    void contextGoneBeforeTheWorkStartsToRun();
};

void tst_RunInThread::resultArrivesUnchanged_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("success") << QString();
    QTest::newRow("message") << QStringLiteral("Patch 3 does not read: unknown");
    QTest::newRow("non-ASCII") << QStringLiteral("Überprüfung fehlgeschlagen: ✗");
}

void tst_RunInThread::resultArrivesUnchanged()
{
    QFETCH(QString, text);
    QObject context;
    bool called = false;
    QString received = QStringLiteral("untouched");
    runInThread(
        &context, [text] { return text; },
        [&](const QString& result) {
            called = true;
            received = result;
        });
    QTRY_VERIFY(called);
    QCOMPARE(received, text);
    QCOMPARE(received.isNull(), text.isNull());
}

void tst_RunInThread::workRunsElsewhereAndCompletionOnTheContextThread()
{
    QObject context;
    std::atomic<QThread*> workThread{nullptr};
    QThread* completionThread = nullptr;
    runInThread(
        &context,
        [&] {
            workThread = QThread::currentThread();
            return QString();
        },
        [&](const QString&) { completionThread = QThread::currentThread(); });
    QTRY_VERIFY(completionThread != nullptr);
    QCOMPARE(completionThread, QThread::currentThread());
    QVERIFY(workThread.load() != nullptr);
    QVERIFY(workThread.load() != QThread::currentThread());
}

void tst_RunInThread::completionFollowsAContextOnAnotherThread()
{
    QThread host;
    host.start();
    auto* context = new QObject;
    context->moveToThread(&host);
    std::atomic<QThread*> completionThread{nullptr};
    runInThread(
        context, [] { return QStringLiteral("done"); },
        [&](const QString&) { completionThread = QThread::currentThread(); });
    QTRY_VERIFY(completionThread.load() != nullptr);
    QCOMPARE(completionThread.load(), &host);
    QMetaObject::invokeMethod(
        context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    host.quit();
    QVERIFY(host.wait(10000));
}

void tst_RunInThread::threadIsFreedAfterTheCompletion()
{
    QObject context;
    std::atomic<QThread*> workThread{nullptr};
    QPointer<QThread> atCompletion;
    bool aliveDuringCompletion = false;
    runInThread(
        &context,
        [&] {
            workThread = QThread::currentThread();
            return QString();
        },
        [&](const QString&) {
            // The thread object is still there while the completion runs and
            // is freed only when control returns to the event loop.
            atCompletion = workThread.load();
            aliveDuringCompletion = !atCompletion.isNull() && atCompletion->isFinished();
        });
    QTRY_VERIFY(aliveDuringCompletion);
    QTRY_VERIFY(atCompletion.isNull());
}

void tst_RunInThread::concurrentRunsKeepTheirOwnResults()
{
    QObject context;
    QSemaphore bothRunning;
    QSemaphore release;
    QStringList received;
    auto work = [&](const QString& text) {
        return [&, text] {
            bothRunning.release();
            release.tryAcquire(1, 30000);
            return text;
        };
    };
    auto done = [&](const QString& text) { received << text; };
    runInThread(&context, work(QStringLiteral("first")), done);
    runInThread(&context, work(QStringLiteral("second")), done);
    QVERIFY(bothRunning.tryAcquire(2, 30000));
    release.release(2);
    QTRY_COMPARE(received.size(), 2);
    received.sort();
    QCOMPARE(received, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

void tst_RunInThread::sharedValueCarriesExtraResults()
{
    QObject context;
    auto damaged = std::make_shared<bool>(false);
    auto list = std::make_shared<QStringList>();
    std::optional<bool> seen;
    QStringList seenList;
    runInThread(
        &context,
        [damaged, list] {
            *damaged = true;
            *list << QStringLiteral("a") << QStringLiteral("b");
            return QString();
        },
        [&, damaged, list](const QString&) {
            seen = *damaged;
            seenList = std::move(*list);
        });
    QTRY_VERIFY(seen.has_value());
    QVERIFY(*seen);
    QCOMPARE(seenList, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

void tst_RunInThread::destroyingTheContextWaitsForTheWork()
{
    auto* context = new QObject;
    QSemaphore started;
    QSemaphore mayEnd;
    std::atomic<bool> workEnded{false};
    std::atomic<QThread*> workThread{nullptr};
    bool completed = false;
    // Connected before the runner's own handler, so it runs first: the work
    // can end only once the context is being destroyed.
    connect(context, &QObject::destroyed, [&] { mayEnd.release(); });
    runInThread(
        context,
        [&] {
            workThread = QThread::currentThread();
            started.release();
            mayEnd.tryAcquire(1, 30000);
            workEnded = true;
            return QStringLiteral("too late");
        },
        [&](const QString&) { completed = true; });
    QVERIFY(started.tryAcquire(1, 30000));
    QPointer<QThread> thread = workThread.load();
    QVERIFY(!thread.isNull());

    delete context;
    QVERIFY(workEnded);
    QVERIFY(thread.isNull());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(!completed);
}

void tst_RunInThread::contextGoneBeforeTheWorkStartsToRun()
{
    auto* context = new QObject;
    std::atomic<bool> workRan{false};
    bool completed = false;
    runInThread(
        context,
        [&] {
            workRan = true;
            return QString();
        },
        [&](const QString&) { completed = true; });
    delete context;
    QVERIFY(workRan);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(!completed);
}

QTEST_GUILESS_MAIN(tst_RunInThread)
#include "tst_runinthread.moc"
