#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// One log line: "[category] L message\n", category "?" when there is none.
QByteArray formatLogLine(QtMsgType type, const char* category, const QString& message);

// The process-wide Qt message handler: writes each line to standard output,
// flushed, and aborts after a fatal message.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
