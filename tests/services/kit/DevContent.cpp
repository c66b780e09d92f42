#include "tests/services/kit/DevContent.h"

#include <QProcess>
#include <QStandardPaths>

QString makeDevContent(const QString& folder)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return QStringLiteral("python3 runs the content generator (tools/debian-packages-run.txt)");
    QProcess generator;
    generator.start(python, {QStringLiteral(VORN_CONTENT_GENERATOR), "--out", folder, "--gamegen",
                             QStringLiteral(VORN_GAMEGEN), "--game-patches", "3", "--part-mib", "1",
                             "--version", "4"});
    if (!generator.waitForFinished(60000))
        return QStringLiteral("the content generator did not end");
    if (generator.exitStatus() != QProcess::NormalExit || generator.exitCode() != 0)
        return QStringLiteral("the content generator failed: ") +
               QString::fromUtf8(generator.readAllStandardError());
    return {};
}
