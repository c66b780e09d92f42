#pragma once

#include <QString>

#include <functional>

class QObject;

// Runs work on a new, short-lived thread and hands its text (empty for
// success) to done on the context object's thread once the thread has ended.
// The context bounds the hand-over: when it is destroyed while the work still
// runs, its destruction waits for the work to end and done is never called,
// so no thread is torn down in the middle of a file write.
void runInThread(QObject* context, std::function<QString()> work,
                 std::function<void(const QString&)> done);
