#include "app/AppContext.h"

#include "app/AppState.h"
#include "app/Constants.h"
#include "app/ErrorState.h"
#include "app/IniFile.h"
#include "app/Languages.h"
#include "app/LoginState.h"
#include "app/PatchState.h"
#include "app/Resolutions.h"
#include "app/ServerState.h"
#include "app/SessionState.h"
#include "app/SettingsState.h"
#include "services/LoginService.h"
#include "services/NetworkService.h"
#include "services/PakUpdate.h"
#include "services/PatchService.h"
#include "services/PollingService.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSettings>

namespace {

constexpr int kDefaultWidth = 1366;
constexpr int kDefaultHeight = 768;
constexpr int kNoPreset = -1;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool readBool(const IniFile& ini, const QString& key)
{
    const QString text = ini.value(key).value_or(QString()).trimmed();
    return !(text.isEmpty() || text == QLatin1String("0") ||
             text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

int readInt(const IniFile& ini, const QString& key, int missing, int notANumber)
{
    const std::optional<QString> text = ini.value(key);
    if (!text)
        return missing;
    bool ok = false;
    const int value = text->trimmed().toInt(&ok, 10);
    return ok ? value : notANumber;
}

// A preset index in the file names the size; otherwise the two size keys do.
QSize readResolution(const IniFile& ini)
{
    const int height = readInt(ini, kKeySizeY, kDefaultHeight, 0);
    const int width = readInt(ini, kKeySizeX, kDefaultWidth, 0);
    // Unreadable text is no preset, so it leaves the stored size in force.
    const QSize preset = resolutionPreset(readInt(ini, kKeyResolution, kNoPreset, kNoPreset));
    return preset.isValid() ? preset : QSize(width, height);
}

} // namespace

AppContext::AppContext(QObject* parent)
    : QObject(parent), m_gameFolder(QCoreApplication::applicationDirPath())
{
    // Each state object exists before anything that watches or writes it;
    // the children are destroyed in this order too.
    network = new NetworkService(this);
    error = new ErrorState(this);
    session = new SessionState(this);
    login = new LoginState(this);
    patch = new PatchState(this);
    settings = new SettingsState(this);
    server = new ServerState(this);
    app = new AppState(session, patch, error, server, this);
    polling = new PollingService(server, error, network, this);
    loginService = new LoginService(login, session, error, network, this);
    patchService = new PatchService(patch, error, network, this);
}

AppContext::~AppContext() = default;

void AppContext::onMainWindowLoaded()
{
    if (m_started)
        return;
    m_started = true;
    loadSettings();
    loginService->restoreSession();
    polling->start();
    patchService->Start();
}

void AppContext::setGameFolder(const QString& folder)
{
    m_gameFolder = folder;
    PakUpdate::setGameFolder(folder);
}

QString AppContext::configIniPath() const
{
    return m_gameFolder + QStringLiteral("/CONFIG.INI");
}

void AppContext::loadSettings()
{
    // A missing or unreadable file leaves every value at its default.
    IniFile ini;
    ini.load(configIniPath());
    const QString language = ini.value(kKeyLanguage).value_or(QString());
    const bool fullscreen = readBool(ini, kKeyFullscreen);
    const QSize size = readResolution(ini);
    const bool notifyBoss = readBool(ini, kKeyNotifyBoss);
    const bool notifyEvent = readBool(ini, kKeyNotifyEvent);
    const bool notifyOther = readBool(ini, kKeyNotifyOther);

    const bool rememberMe = QSettings().value(kKeyRememberMe, false).toBool();

    settings->applyLoaded(language, fullscreen, size, notifyBoss, notifyEvent, notifyOther);
    login->setRememberMe(rememberMe);
}

void AppContext::saveSettings()
{
    IniFile ini;
    if (!openConfigForWriting(ini))
        return;
    writeSettings(ini);
    storeConfig(ini);
}

void AppContext::changeLanguage(const QString& code)
{
    settings->setLangCode(code);
    IniFile ini;
    if (!openConfigForWriting(ini))
        return;
    writeSettings(ini);
    // The game gets the code as chosen; only the launcher's copy is trimmed.
    ini.setValue(kKeyLanguage, code);
    const QString chatLanguage = chatLanguageNumber(languageIndex(code));
    if (!chatLanguage.isEmpty())
        ini.setValue(kKeyChatLanguages, chatLanguage);
    storeConfig(ini);
}

// The file is rewritten from what was read, so a file that exists but cannot
// be read is not written either: the game's own keys would be lost.
bool AppContext::openConfigForWriting(IniFile& ini)
{
    QString reason;
    if (ini.load(configIniPath(), &reason))
        return true;
    reportSaveFailure(reason);
    return false;
}

void AppContext::writeSettings(IniFile& ini) const
{
    const QSize size = settings->resolution();
    ini.setValue(kKeyLanguage, settings->langCode());
    ini.setValue(kKeyFullscreen, boolText(settings->fullscreen()));
    ini.setValue(kKeySizeX, QString::number(size.width()));
    ini.setValue(kKeySizeY, QString::number(size.height()));
    ini.setValue(kKeyResolution, QString::number(resolutionPresetIndex(size)));
    ini.setValue(kKeyNotifyBoss, boolText(settings->notifyBoss()));
    ini.setValue(kKeyNotifyEvent, boolText(settings->notifyEvent()));
    ini.setValue(kKeyNotifyOther, boolText(settings->notifyOther()));
}

void AppContext::storeConfig(const IniFile& ini)
{
    QString reason;
    if (!ini.save(configIniPath(), &reason))
        reportSaveFailure(reason);
}

void AppContext::reportSaveFailure(const QString& reason)
{
    const QString message = QStringLiteral("Cannot save settings to CONFIG.INI: ") + reason;
    qWarning().noquote() << message;
    error->showError(message, false);
}
