#include "services/RunInThread.h"

#include <QObject>
#include <QThread>

#include <memory>

void runInThread(QObject* context, std::function<QString()> work,
                 std::function<void(const QString&)> done)
{
    auto result = std::make_shared<QString>();
    auto handedOver = std::make_shared<bool>(false);
    auto completion = std::make_shared<QMetaObject::Connection>();
    QThread* thread = QThread::create([work = std::move(work), result] { *result = work(); });

    // Destroying a running QThread aborts the process, so a context that goes
    // away before the completion (the application quits during a step) waits
    // for the work to end and frees the thread itself. Both handlers run on
    // the context's thread, so the flag needs no lock.
    QObject::connect(
        context, &QObject::destroyed, thread,
        [thread, completion, handedOver] {
            if (*handedOver)
                return;
            QObject::disconnect(*completion);
            thread->wait();
            delete thread;
        },
        Qt::DirectConnection);

    *completion = QObject::connect(thread, &QThread::finished, context,
                                   [thread, result, handedOver, done = std::move(done)] {
                                       *handedOver = true;
                                       thread->deleteLater();
                                       done(*result);
                                   });
    thread->start(QThread::InheritPriority);
}
