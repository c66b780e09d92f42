#include "tests/services/kit/UserSettings.h"

#include <QCoreApplication>
#include <QSettings>

void useLauncherNames()
{
    QCoreApplication::setOrganizationName("Vorn Games");
    QCoreApplication::setApplicationName("VORN");
}

void keepUserSettingsIn(const QString& folder)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
}
