#include "tests/services/kit/LogCapture.h"

#include "app/MessageHandler.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QtMessageHandler previousHandler = nullptr;
bool dumpsQuiet = false;

bool isDump(const QString& message)
{
    return message.startsWith(QLatin1String("HTTP FAIL"));
}

// The sign-in service logs from the threads that wait for the keyring too.
QMutex appending;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        const QMutexLocker lock(&appending);
        LogCapture::lines().append(
            QString::fromUtf8(formatLogLine(type, context.category, message)));
    }
    if (previousHandler && !(dumpsQuiet && isDump(message)))
        previousHandler(type, context, message);
}

} // namespace

void LogCapture::install(Dumps dumps)
{
    dumpsQuiet = dumps == Dumps::Quiet;
    previousHandler = qInstallMessageHandler(captureMessage);
}

void LogCapture::uninstall()
{
    qInstallMessageHandler(previousHandler);
}

QStringList& LogCapture::lines()
{
    static QStringList captured;
    return captured;
}

QStringList LogCapture::snapshot()
{
    const QMutexLocker lock(&appending);
    return lines();
}

int LogCapture::dumpCount()
{
    int count = 0;
    for (const QString& line : lines())
        count += line.contains(QLatin1String("HTTP FAIL")) ? 1 : 0;
    return count;
}
