#include "app/AppFont.h"
#include "tests/qml/BackendProbe.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(LauncherPlugin)

// The UI's files as the launcher sets them up: its style and font, and the
// module "Launcher" over the test back end, with the probe beside it.
class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        qputenv("QT_QUICK_CONTROLS_STYLE", "Fusion");
        if (!registerAppFont())
            qFatal("the launcher's font did not load");
        QFont font(QStringLiteral("Myriad Pro"));
        font.setPixelSize(13);
        QGuiApplication::setFont(font);
        qmlRegisterSingletonInstance("LauncherTest", 1, 0, "Probe", &m_probe);
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

private:
    BackendProbe m_probe;
};

QUICK_TEST_MAIN_WITH_SETUP(launcher_ui, Setup)

#include "tst_qml.moc"
