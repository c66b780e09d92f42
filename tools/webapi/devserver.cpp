// The development web API server: serves a content folder made by
// tools/make-dev-content.py on 127.0.0.1, for a launcher built with
// -DVORN_API_BASE_URL=http://127.0.0.1:<port>/.
#include "tools/webapi/ContentApi.h"
#include "tools/webapi/LocalHttpServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

using vorn::webapi::ContentApi;
using vorn::webapi::HttpRequest;
using vorn::webapi::LocalHttpServer;
using vorn::webapi::RequestLogEntry;

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorn-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves the VORN web API from a content folder on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption contentOption(
        QStringLiteral("content"), QStringLiteral("The content folder."), QStringLiteral("folder"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1; 0 picks a free one."),
                                        QStringLiteral("port"), QStringLiteral("8470"));
    const QCommandLineOption rateOption(
        QStringLiteral("rate-kib"),
        QStringLiteral("Pace file downloads to this many KiB per second (0: full speed)."),
        QStringLiteral("kib"), QStringLiteral("0"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"),
                                         QStringLiteral("Do not log each request."));
    parser.addOptions({contentOption, portOption, rateOption, quietOption});
    parser.process(application);

    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!parser.isSet(contentOption)) {
        err << "vorn-devserver: --content is required\n";
        return 2;
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        err << "vorn-devserver: bad --port\n";
        return 2;
    }

    ContentApi api(parser.value(contentOption));
    QString error;
    if (!api.load(&error)) {
        err << "vorn-devserver: " << error << "\n";
        return 1;
    }
    api.setFileRate(parser.value(rateOption).toLongLong() * 1024);

    LocalHttpServer server;
    server.setHandler([&api](const HttpRequest& request) { return api.answer(request); });
    if (!parser.isSet(quietOption)) {
        // The path only: queries carry sign-in states and codes.
        QObject::connect(&server, &LocalHttpServer::requestAnswered,
                         [&out](const RequestLogEntry& request, int status) {
                             out << request.method << ' ' << request.path << " -> " << status
                                 << Qt::endl;
                         });
    }
    if (!server.listen(quint16(port))) {
        err << "vorn-devserver: cannot listen on 127.0.0.1:" << port << ": " << server.errorString()
            << "\n";
        return 1;
    }
    out << "vorn-devserver: serving " << QDir(parser.value(contentOption)).absolutePath() << " on "
        << server.baseUrl().toString() << Qt::endl;
    return QCoreApplication::exec();
}
