#pragma once

#include <QString>
#include <QStringList>

// Starts the new launcher in replace mode, handing it this process's id and
// path; the caller quits on success so that the new process can take over.
bool startSelfReplace(const QString& program, QString* error);

// The whole replace mode; returns the process exit code.
int runReplaceMode(const QStringList& arguments);
