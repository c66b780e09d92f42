#include "AppBackend.h"
#include "AppFont.h"
#include "Constants.h"
#include "MessageHandler.h"
#include "NamedMutex.h"
#include "SelfReplace.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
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

int runLauncher()
{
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

    const int code = QCoreApplication::exec();
    // The engine goes first: it owns the back end, which must not outlive it.
    engine.reset();
    font.reset();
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
    vorn::platform::createNamedMutex(kMutexName.toStdString());

    const QStringList arguments = QCoreApplication::arguments();
    if (isReplaceMode(arguments))
        return runReplaceMode(arguments);
    return runLauncher();
}
