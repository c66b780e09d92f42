#include "app/MessageHandler.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

const char* levelText(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "D ";
    case QtWarningMsg:
        return "W ";
    case QtCriticalMsg:
        return "C ";
    case QtFatalMsg:
        return "F ";
    case QtInfoMsg:
        return "I ";
    }
    return "";
}

std::mutex& outputLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

QByteArray formatLogLine(QtMsgType type, const char* category, const QString& message)
{
    QByteArray line;
    line += '[';
    line += category ? category : "?";
    line += "] ";
    line += levelText(type);
    line += message.toUtf8();
    line += '\n';
    return line;
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray line = formatLogLine(type, context.category, message);
    {
        // Worker threads log too; one write per line under a lock keeps lines whole.
        std::lock_guard<std::mutex> guard(outputLock());
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fflush(stdout);
    }
    if (type == QtFatalMsg)
        std::abort();
}
