#pragma once

#include <QString>

#include <sys/un.h>

// The address of a local socket's file.
sockaddr_un addressOf(const QString& path);
// A socket file that nothing listens on any more, as a killed launcher leaves it.
bool leaveStaleSocket(const QString& path);
// Connects as a later start does; true once something listens on the name.
bool someoneListens(const QString& path);
