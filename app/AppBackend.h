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
#include <QtQml/qqmlregistration.h>

class AppContext;
class LoginService;
class QJSEngine;
class QQmlEngine;

// The one object the UI talks to: the state objects, the header texts and
// the operations behind the buttons and popups.
class AppBackend : public QObject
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
    explicit AppBackend(QObject* parent = nullptr);
    ~AppBackend() override;

    static AppBackend* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    AppContext* context() const { return m_context; }
    LoginService* loginService() const;

    SettingsState* settings() const;
    ServerState* server() const;
    PatchState* patch() const;
    LoginState* login() const;
    SessionState* session() const;
    ErrorState* error() const;
    AppState* app() const;
    QString logoText() const;
    QString tag1Text() const;
    QString tag2Text() const;
    QString tag3Text() const;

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
    AppContext* m_context = nullptr;
};
