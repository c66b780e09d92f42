#pragma once

#include <QStringList>

// Every message the code under test logs, in the log file's own line format,
// while the handler installed before still sees each one. The client's
// "HTTP FAIL" dumps can be kept out of the test's output: the network tests
// check them, elsewhere they are noise.
class LogCapture
{
public:
    enum class Dumps
    {
        Shown,
        Quiet
    };

    static void install(Dumps dumps = Dumps::Shown);
    // Puts back the handler that was there before `install`.
    static void uninstall();
    static QStringList& lines();
    // A copy taken while other threads may still log.
    static QStringList snapshot();
    // The captured "HTTP FAIL" dumps.
    static int dumpCount();
};
