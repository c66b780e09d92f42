#pragma once

#include <QString>

#include <deque>
#include <functional>

class QObject;

// Runs tasks on short-lived worker threads one after another, in the order
// they were added: each task's completion runs on the context's thread
// before the next task starts, so a completion may drop the tasks behind it.
// A task that has started always runs to its end; once the context is gone
// no completion is called. The queue lives no longer than its context.
class WorkQueue
{
public:
    using Work = std::function<QString()>;
    using Done = std::function<void(const QString& result)>;

    explicit WorkQueue(QObject* context);

    void add(Work work, Done done);
    // Forgets the tasks that have not started.
    void dropWaiting();
    // No task runs or waits.
    bool idle() const;

private:
    struct Task
    {
        Work work;
        Done done;
    };

    void startNext();

    QObject* context = nullptr;
    std::deque<Task> waiting;
    bool running = false;
};
