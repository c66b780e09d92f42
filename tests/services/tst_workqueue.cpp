#include "services/WorkQueue.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>

// The checks of downloaded parts and patches rely on the queue's order: one
// task at a time, each completion before the next task, and a completion
// able to drop what waits behind it.
class tst_WorkQueue : public QObject
{
    Q_OBJECT

private slots:
    void tasksRunOneAtATimeInTheirOrder();
    void aCompletionDropsTheTasksBehindIt();
    void aCompletionMayAddATask();
};

void tst_WorkQueue::tasksRunOneAtATimeInTheirOrder()
{
    QObject context;
    WorkQueue queue(&context);
    QSemaphore firstMayEnd;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    QStringList completed;
    for (int i = 0; i < 5; ++i) {
        queue.add(
            [&, i] {
                if (++running > 1)
                    ++overlaps;
                if (i == 0)
                    firstMayEnd.acquire();
                QThread::msleep(5);
                --running;
                return QString::number(i);
            },
            [&](const QString& result) {
                QCOMPARE(QThread::currentThread(), context.thread());
                completed.append(result);
            });
    }
    QTest::qWait(50);
    QVERIFY(completed.isEmpty());
    QVERIFY(!queue.idle());
    firstMayEnd.release();
    QTRY_VERIFY(queue.idle());
    QCOMPARE(completed, QStringList({"0", "1", "2", "3", "4"}));
    QCOMPARE(overlaps.load(), 0);
}

void tst_WorkQueue::aCompletionDropsTheTasksBehindIt()
{
    QObject context;
    WorkQueue queue(&context);
    std::atomic<int> ran{0};
    QStringList completed;
    for (int i = 0; i < 3; ++i) {
        queue.add(
            [&, i] {
                ++ran;
                return QString::number(i);
            },
            [&](const QString& result) {
                completed.append(result);
                queue.dropWaiting();
            });
    }
    QTRY_VERIFY(queue.idle());
    QTest::qWait(50);
    QCOMPARE(completed, QStringList({"0"}));
    QCOMPARE(ran.load(), 1);
}

void tst_WorkQueue::aCompletionMayAddATask()
{
    QObject context;
    WorkQueue queue(&context);
    QStringList completed;
    queue.add([] { return QStringLiteral("first"); },
              [&](const QString& result) {
                  completed.append(result);
                  queue.add([] { return QStringLiteral("added"); },
                            [&](const QString& added) { completed.append(added); });
              });
    queue.add([] { return QStringLiteral("second"); },
              [&](const QString& result) { completed.append(result); });
    QTRY_VERIFY(queue.idle());
    QCOMPARE(completed, QStringList({"first", "second", "added"}));
}

QTEST_GUILESS_MAIN(tst_WorkQueue)
#include "tst_workqueue.moc"
