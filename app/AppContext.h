#pragma once

#include <QObject>
#include <QString>

class AppState;
class ErrorState;
class IniFile;
class LoginService;
class LoginState;
class NetworkService;
class PatchService;
class PatchState;
class PollingService;
class ServerState;
class SessionState;
class SettingsState;

// Owns every back-end object, starts the back end once the main window
// stands, and keeps the settings shared with the game in CONFIG.INI.
class AppContext : public QObject
{
    Q_OBJECT

public:
    explicit AppContext(QObject* parent = nullptr);
    ~AppContext() override;

    // Runs the start-up work once; later calls do nothing, since a second
    // update would run beside the first.
    void onMainWindowLoaded();

    void loadSettings();
    void saveSettings();
    // Stores the language and writes it, with the chat language that goes
    // with it, for the game.
    void changeLanguage(const QString& code);

    // The folder that holds the game, CONFIG.INI and the update's files: the
    // launcher's own folder unless set otherwise.
    QString gameFolder() const { return m_gameFolder; }
    void setGameFolder(const QString& folder);
    QString configIniPath() const;

    NetworkService* network = nullptr;
    SettingsState* settings = nullptr;
    ServerState* server = nullptr;
    SessionState* session = nullptr;
    PatchState* patch = nullptr;
    LoginState* login = nullptr;
    ErrorState* error = nullptr;
    AppState* app = nullptr;
    PollingService* polling = nullptr;
    PatchService* patchService = nullptr;
    LoginService* loginService = nullptr;

private:
    bool openConfigForWriting(IniFile& ini);
    void writeSettings(IniFile& ini) const;
    void storeConfig(const IniFile& ini);
    void reportSaveFailure(const QString& reason);

    QString m_gameFolder;
    bool m_started = false;
};
