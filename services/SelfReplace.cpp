#include "services/SelfReplace.h"

#include "platform/ProcessWait.h"
#include "platform/ReplacingMove.h"
#include "services/NativePath.h"

#include <QCoreApplication>
#include <QDebug>
#include <QProcess>
#include <QThread>

namespace {

constexpr int kOldProcessTimeoutMs = 30000;
constexpr int kMoveAttempts = 50;
constexpr int kMoveRetryDelayMs = 100;

bool waitForOldProcess(qint64 processId)
{
    using vorn::platform::ProcessWaitResult;
    switch (vorn::platform::waitForProcessEnd(processId, kOldProcessTimeoutMs)) {
    case ProcessWaitResult::Ended:
    case ProcessWaitResult::NotOpened:
        return true;
    case ProcessWaitResult::TimedOut:
        qWarning() << QStringLiteral("Timeout waiting for old launcher process to exit");
        return false;
    case ProcessWaitResult::Failed:
        break;
    }
    qWarning() << QStringLiteral("Failed while waiting old launcher process");
    return false;
}

// One replacing move per attempt: the old launcher stays in place, whole,
// until the new one has taken its name, so a failure never leaves neither.
bool moveOver(const QString& source, const QString& target)
{
    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
        if (vorn::platform::replacingMove(nativePath(source).c_str(), nativePath(target).c_str()) ==
            0)
            return true;
        QThread::msleep(kMoveRetryDelayMs);
    }
    qWarning() << QStringLiteral("Failed to replace file: %1").arg(target);
    return false;
}

} // namespace

bool startSelfReplace(const QString& program, QString* error)
{
    error->clear();
    const QStringList arguments{
        QStringLiteral("/replace"),
        QString::number(vorn::platform::currentProcessId()),
        QCoreApplication::applicationFilePath(),
    };
    if (!QProcess::startDetached(program, arguments)) {
        *error = QStringLiteral("Failed to start updated launcher process");
        return false;
    }
    return true;
}

int runReplaceMode(const QStringList& arguments)
{
    if (arguments.size() < 4)
        return 2;
    bool isNumber = false;
    const qint64 processId = arguments.at(2).toLongLong(&isNumber, 10);
    const QString target = arguments.at(3);
    if (!isNumber || target.isEmpty())
        return 2;

    const QString self = QCoreApplication::applicationFilePath();
    if (!waitForOldProcess(processId))
        return 3;
    if (!moveOver(self, target))
        return 4;
    if (!QProcess::startDetached(target, {})) {
        qWarning() << "Failed to start replaced launcher:" << target;
        return 5;
    }
    return 0;
}
