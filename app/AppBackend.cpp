#include "app/AppBackend.h"

#include "app/AppContext.h"
#include "app/Constants.h"
#include "services/LoginService.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {

void openPage(const QString& address)
{
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

} // namespace

AppBackend::AppBackend(QObject* parent) : QObject(parent), m_context(new AppContext(this))
{
    connect(m_context->loginService, &LoginService::loginSucceeded, this,
            &AppBackend::loginSucceeded);
}

AppBackend::~AppBackend() = default;

AppBackend* AppBackend::create(QQmlEngine*, QJSEngine*)
{
    // The engine takes ownership of a parentless singleton and destroys it
    // with itself.
    return new AppBackend();
}

LoginService* AppBackend::loginService() const
{
    return m_context->loginService;
}

SettingsState* AppBackend::settings() const
{
    return m_context->settings;
}

ServerState* AppBackend::server() const
{
    return m_context->server;
}

PatchState* AppBackend::patch() const
{
    return m_context->patch;
}

LoginState* AppBackend::login() const
{
    return m_context->login;
}

SessionState* AppBackend::session() const
{
    return m_context->session;
}

ErrorState* AppBackend::error() const
{
    return m_context->error;
}

AppState* AppBackend::app() const
{
    return m_context->app;
}

QString AppBackend::logoText() const
{
    return kLogoText;
}

QString AppBackend::tag1Text() const
{
    return kTag1Text;
}

QString AppBackend::tag2Text() const
{
    return kTag2Text;
}

QString AppBackend::tag3Text() const
{
    return kTag3Text;
}

void AppBackend::onMainWindowLoaded()
{
    m_context->onMainWindowLoaded();
}

void AppBackend::onDiscordButtonClicked()
{
    openPage(kDiscordUrl);
}

void AppBackend::onWebsiteButtonClicked()
{
    openPage(kWebsiteUrl);
}

void AppBackend::onUserPanelClicked()
{
    openPage(kUserPanelUrl);
}

void AppBackend::onDonateButtonClicked()
{
    openPage(kDonateUrl);
}

void AppBackend::onRankingButtonClicked()
{
    openPage(kRanksUrl);
}

void AppBackend::onBossesButtonClicked()
{
    openPage(kBossesUrl);
}

void AppBackend::onDroplistButtonClicked()
{
    openPage(kDropListUrl);
}

void AppBackend::onDonationPromoClicked()
{
    openPage(kDonateUrl);
}

void AppBackend::onLoginButtonClicked()
{
    m_context->loginService->onLoginButtonClicked();
}

void AppBackend::onLoginWithDiscordButtonClicked()
{
    m_context->loginService->onLoginWithDiscordButtonClicked();
}

void AppBackend::onLogoutButtonClicked()
{
    m_context->loginService->logout();
}

void AppBackend::onCreateAccountButtonClicked()
{
    openPage(kRegisterUrl);
}

void AppBackend::onLanguageChanged(const QString& languageCode)
{
    m_context->changeLanguage(languageCode);
}

void AppBackend::onResolutionChanged(const QString& resolutionName)
{
    // Only an offered size is taken; the file is written either way.
    m_context->settings->setResolutionName(resolutionName);
    m_context->saveSettings();
}

void AppBackend::saveSettings()
{
    m_context->saveSettings();
}

void AppBackend::quitApplication()
{
    QCoreApplication::exit(0);
}

void AppBackend::onPlayButtonClicked()
{
    if (!m_context->app->canPlay())
        return;
    const QString ip = m_context->session->ip();
    const QString token = m_context->session->token();
    if (ip.isEmpty() || token.isEmpty())
        return;

    const QFileInfo game(QDir(m_context->gameFolder()).filePath(QStringLiteral("game.exe")));
    if (!game.isFile()) {
        m_context->error->showError(QStringLiteral("game.exe not found in launcher directory"),
                                    true);
        return;
    }
    // The command line carries the session token: it is never logged.
    const QStringList arguments{QStringLiteral("start"), QStringLiteral("-ip"), ip,
                                QStringLiteral("-t"), token};
    if (!QProcess::startDetached(game.absoluteFilePath(), arguments, game.absolutePath())) {
        m_context->error->showError(QStringLiteral("Failed to start game.exe"), true);
        return;
    }
    qDebug() << "Game started";
    QCoreApplication::exit(0);
}
