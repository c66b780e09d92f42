#pragma once

#include "app/AppState.h"
#include "app/ErrorState.h"
#include "app/LoginState.h"
#include "app/PatchState.h"
#include "app/ServerState.h"
#include "app/SessionState.h"
#include "app/SettingsState.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The back end as the UI tests see it: the real state objects, wired to each
// other as in the launcher, and a record of each operation the UI calls in
// place of its effect. Its interface is the launcher's, member for member; the
// record is reached from C++ only, so QML sees nothing more.
class TestBackend : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Backend)
    QML_SINGLETON
    Q_PROPERTY(SettingsState* settings READ settings CONSTANT)
    Q_PROPERTY(ServerState* server READ server CONSTANT)
    Q_PROPERTY(PatchState* patch READ patch CONSTANT)
    Q_PROPERTY(LoginState* login READ login CONSTANT)
    Q_PROPERTY(SessionState* session READ session CONSTANT)
    Q_PROPERTY(ErrorState* error READ error CONSTANT)
    Q_PROPERTY(AppState* app READ app CONSTANT)
    Q_PROPERTY(QString logoText READ logoText CONSTANT)
    Q_PROPERTY(QString tag1Text READ tag1Text CONSTANT)
    Q_PROPERTY(QString tag2Text READ tag2Text CONSTANT)
    Q_PROPERTY(QString tag3Text READ tag3Text CONSTANT)

public:
    explicit TestBackend(QObject* parent = nullptr);
    ~TestBackend() override;

    SettingsState* settings() const { return m_settings; }
    ServerState* server() const { return m_server; }
    PatchState* patch() const { return m_patch; }
    LoginState* login() const { return m_login; }
    SessionState* session() const { return m_session; }
    ErrorState* error() const { return m_error; }
    AppState* app() const { return m_app; }
    QString logoText() const;
    QString tag1Text() const;
    QString tag2Text() const;
    QString tag3Text() const;

    // Each call as "name" or "name(argument)", oldest first.
    QStringList calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }

    Q_INVOKABLE void onMainWindowLoaded();
    Q_INVOKABLE void onDiscordButtonClicked();
    Q_INVOKABLE void onWebsiteButtonClicked();
    Q_INVOKABLE void onUserPanelClicked();
    Q_INVOKABLE void onDonateButtonClicked();
    Q_INVOKABLE void onRankingButtonClicked();
    Q_INVOKABLE void onBossesButtonClicked();
    Q_INVOKABLE void onDroplistButtonClicked();
    Q_INVOKABLE void onDonationPromoClicked();
    Q_INVOKABLE void onLoginButtonClicked();
    Q_INVOKABLE void onLoginWithDiscordButtonClicked();
    Q_INVOKABLE void onLogoutButtonClicked();
    Q_INVOKABLE void onCreateAccountButtonClicked();
    Q_INVOKABLE void onLanguageChanged(const QString& languageCode);
    Q_INVOKABLE void onResolutionChanged(const QString& resolutionName);
    Q_INVOKABLE void saveSettings();
    Q_INVOKABLE void quitApplication();
    Q_INVOKABLE void onPlayButtonClicked();

signals:
    void loginSucceeded();

private:
    void record(const QString& call) { m_calls.append(call); }

    SettingsState* m_settings = nullptr;
    ServerState* m_server = nullptr;
    PatchState* m_patch = nullptr;
    LoginState* m_login = nullptr;
    SessionState* m_session = nullptr;
    ErrorState* m_error = nullptr;
    AppState* m_app = nullptr;
    QStringList m_calls;
};
