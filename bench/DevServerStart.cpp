#include "bench/DevServerStart.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>

namespace vorn::bench {

QUrl startDevServer(QProcess& server, const QString& content)
{
    server.start(QStringLiteral(VORN_DEVSERVER), {"--content", content, "--port", "0", "--quiet"});
    QByteArray banner;
    while (!banner.contains('\n') && server.waitForReadyRead(10000))
        banner += server.readAllStandardOutput();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("on (http://127\\.0\\.0\\.1:\\d+/)"))
            .match(QString::fromUtf8(banner));
    return match.hasMatch() ? QUrl(match.captured(1)) : QUrl();
}

} // namespace vorn::bench
