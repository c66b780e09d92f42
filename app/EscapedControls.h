#pragma once

#include <QString>

// A server's text as one line of the log: its control characters written out
// as escapes, so that it cannot start lines of its own.
QString escapedControls(const QString& text);
