#include "app/AppBackend.h"
#include "app/AppFont.h"
#include "app/Constants.h"
#include "app/DeepLinkRoute.h"
#include "app/MessageHandler.h"
#include "platform/NamedMutex.h"
#include "services/AppLinkService.h"
#include "services/SelfReplace.h"

#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(LauncherPlugin)

#ifndef VORN_MAIN_QML_URL
#define VORN_MAIN_QML_URL "qrc:/qt/qml/Launcher/qml/Main.qml"
#endif

namespace {

void onQmlObjectCreationFailed()
{
    qCritical() << "QML object creation failed";
    QCoreApplication::exit(-1);
}

bool isReplaceMode(const QStringList& arguments)
{
    return arguments.size() >= 2 &&
           arguments.at(1).compare(QLatin1String("/replace"), Qt::CaseInsensitive) == 0;
}

int runLauncher(const QStringList& arguments)
{
    auto links = std::make_unique<AppLinkService>();
    // Another launcher of this user took the hand-off.
    if (!links->start(arguments))
        return 0;

    registerAppFont();
    auto font = std::make_unique<QFont>(QStringLiteral("Myriad Pro"));
    font->setPixelSize(13);
    QGuiApplication::setFont(*font);

    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(engine.get(), &QQmlApplicationEngine::objectCreationFailed,
                     QCoreApplication::instance(), &onQmlObjectCreationFailed,
                     Qt::QueuedConnection);
    engine->load(QUrl(QStringLiteral(VORN_MAIN_QML_URL)));

    auto* backend = engine->singletonInstance<AppBackend*>(qmlTypeId("Launcher", 1, 0, "Backend"));
    if (backend)
        routeDeepLinks(links.get(), backend);

    const int code = QCoreApplication::exec();
    // The engine goes first: it owns the back end, which must not outlive it.
    engine.reset();
    font.reset();
    links.reset();
    return code;
}

} // namespace

int main(int argc, char* argv[])
{
    qInstallMessageHandler(messageHandler);
    QCoreApplication::setOrganizationName(QStringLiteral("Vorn Games"));
    QCoreApplication::setApplicationName(kAppName);
    qputenv("QT_QUICK_CONTROLS_STYLE", "Fusion");

    QGuiApplication application(argc, argv);
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.ico")));
    // Held, not owned, for the life of the process; starts take it in turn
    // while they settle which of them runs. Off Windows it opens no file: the
    // lock file lives beside the channel, in the folder the service finds.
    const vorn::platform::NamedMutex mutex(kMutexName.toStdString());

    const QStringList arguments = QCoreApplication::arguments();
    if (isReplaceMode(arguments))
        return runReplaceMode(arguments);
    return runLauncher(arguments);
}
