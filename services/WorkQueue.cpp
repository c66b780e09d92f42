#include "services/WorkQueue.h"

#include "services/RunInThread.h"

WorkQueue::WorkQueue(QObject* context) : context(context) {}

void WorkQueue::add(Work work, Done done)
{
    waiting.push_back({std::move(work), std::move(done)});
    if (!running)
        startNext();
}

void WorkQueue::dropWaiting()
{
    waiting.clear();
}

bool WorkQueue::idle() const
{
    return !running && waiting.empty();
}

void WorkQueue::startNext()
{
    if (waiting.empty())
        return;
    Task task = std::move(waiting.front());
    waiting.pop_front();
    running = true;
    runInThread(context, std::move(task.work),
                [this, done = std::move(task.done)](const QString& result) {
                    running = false;
                    done(result);
                    // A completion that added a task has started it already.
                    if (!running)
                        startNext();
                });
}
