#include "tests/qml/TestBackend.h"

#include "app/Constants.h"

TestBackend::TestBackend(QObject* parent)
    : QObject(parent), m_settings(new SettingsState(this)), m_server(new ServerState(this)),
      m_patch(new PatchState(this)), m_login(new LoginState(this)),
      m_session(new SessionState(this)), m_error(new ErrorState(this)),
      m_app(new AppState(m_session, m_patch, m_error, m_server, this))
{}

TestBackend::~TestBackend() = default;

QString TestBackend::logoText() const
{
    return kLogoText;
}

QString TestBackend::tag1Text() const
{
    return kTag1Text;
}

QString TestBackend::tag2Text() const
{
    return kTag2Text;
}

QString TestBackend::tag3Text() const
{
    return kTag3Text;
}

void TestBackend::onMainWindowLoaded()
{
    record(QStringLiteral("onMainWindowLoaded"));
}

void TestBackend::onDiscordButtonClicked()
{
    record(QStringLiteral("onDiscordButtonClicked"));
}

void TestBackend::onWebsiteButtonClicked()
{
    record(QStringLiteral("onWebsiteButtonClicked"));
}

void TestBackend::onUserPanelClicked()
{
    record(QStringLiteral("onUserPanelClicked"));
}

void TestBackend::onDonateButtonClicked()
{
    record(QStringLiteral("onDonateButtonClicked"));
}

void TestBackend::onRankingButtonClicked()
{
    record(QStringLiteral("onRankingButtonClicked"));
}

void TestBackend::onBossesButtonClicked()
{
    record(QStringLiteral("onBossesButtonClicked"));
}

void TestBackend::onDroplistButtonClicked()
{
    record(QStringLiteral("onDroplistButtonClicked"));
}

void TestBackend::onDonationPromoClicked()
{
    record(QStringLiteral("onDonationPromoClicked"));
}

void TestBackend::onLoginButtonClicked()
{
    record(QStringLiteral("onLoginButtonClicked"));
}

void TestBackend::onLoginWithDiscordButtonClicked()
{
    record(QStringLiteral("onLoginWithDiscordButtonClicked"));
}

void TestBackend::onLogoutButtonClicked()
{
    record(QStringLiteral("onLogoutButtonClicked"));
}

void TestBackend::onCreateAccountButtonClicked()
{
    record(QStringLiteral("onCreateAccountButtonClicked"));
}

void TestBackend::onLanguageChanged(const QString& languageCode)
{
    record(QStringLiteral("onLanguageChanged(%1)").arg(languageCode));
}

void TestBackend::onResolutionChanged(const QString& resolutionName)
{
    record(QStringLiteral("onResolutionChanged(%1)").arg(resolutionName));
}

void TestBackend::saveSettings()
{
    record(QStringLiteral("saveSettings"));
}

void TestBackend::quitApplication()
{
    record(QStringLiteral("quitApplication"));
}

void TestBackend::onPlayButtonClicked()
{
    record(QStringLiteral("onPlayButtonClicked"));
}
