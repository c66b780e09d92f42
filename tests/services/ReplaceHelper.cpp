// Stands in for the launcher in the replace-mode tests: in replace mode it runs
// the real replace mode; started plainly it records how it was started, so the
// test can see that the replaced program ran, from where and with what.
#include "services/SelfReplace.h"

#include <QCoreApplication>
#include <QFile>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() >= 2 && arguments.at(1).compare("/replace", Qt::CaseInsensitive) == 0)
        return runReplaceMode(arguments);
    QFile marker(QCoreApplication::applicationFilePath() + ".started");
    if (!marker.open(QIODevice::WriteOnly))
        return 1;
    marker.write(arguments.mid(1).join(' ').toUtf8());
    return 0;
}
