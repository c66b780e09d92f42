#include "app/Constants.h"

#include "BaseUrls.h"

// Definition order is initialisation order: every base must come before the
// addresses built from it.
const QString kAppName = QStringLiteral("VORN");
const QString kWebsiteUrl = QStringLiteral(VORN_WEBSITE_URL);
const QString kDiscordUrl = QStringLiteral(VORN_DISCORD_URL);
const QString kLogoText = QStringLiteral(
    "VORN is a fantasy MMORPG with PvE and large scale PvP, developed with passion.");
const QString kApiBaseUrl = QStringLiteral(VORN_API_BASE_URL);

const QString kRegisterUrl = kWebsiteUrl + QStringLiteral("Account/Register");
const QString kUserPanelUrl = kWebsiteUrl + QStringLiteral("UserPanel");
const QString kDonateUrl = kWebsiteUrl + QStringLiteral("Donate");
const QString kBossesUrl = kWebsiteUrl + QStringLiteral("DropList/Bosses");
const QString kRanksUrl = kWebsiteUrl + QStringLiteral("Ranks");
const QString kDropListUrl = kWebsiteUrl + QStringLiteral("DropList");

const QString kServerStatusUrl = kApiBaseUrl + QStringLiteral("server-status");
const QString kPlayersCountUrl = kApiBaseUrl + QStringLiteral("players-count");
const QString kDonationPromoUrl = kApiBaseUrl + QStringLiteral("donation-promo");
const QString kNewsUrl = kApiBaseUrl + QStringLiteral("news");
const QString kAuthUrl = kApiBaseUrl + QStringLiteral("auth");
const QString kDiscordStartUrl = kApiBaseUrl + QStringLiteral("auth/discord/start");
const QString kDiscordCompleteUrl = kApiBaseUrl + QStringLiteral("auth/discord/complete");
const QString kMeUrl = kApiBaseUrl + QStringLiteral("me");
const QString kLogoutUrl = kApiBaseUrl + QStringLiteral("logout");
const QString kClientFilesUrl = kApiBaseUrl + QStringLiteral("v2/client/files");
const QString kClientFileUrl = kApiBaseUrl + QStringLiteral("v2/client/file");
const QString kVersionUrl = kApiBaseUrl + QStringLiteral("v2/version");
const QString kFullClientUrl = kApiBaseUrl + QStringLiteral("v2/full");
const QString kPatchesUrl = kApiBaseUrl + QStringLiteral("v2/patches");
const QString kSpecialFilesUrl = kApiBaseUrl + QStringLiteral("v2/special");

const QString kTag1Text = QStringLiteral("Fantasy");
const QString kTag2Text = QStringLiteral("Multiplayer");
const QString kTag3Text = QStringLiteral("PvP / PvE");
const QString kUrlScheme = QStringLiteral("vornlauncher");
const QString kSingletonServerName = QStringLiteral("VornLauncherSingleton");
const QString kMutexName = QStringLiteral("VornLauncherMutex");

const QString kKeyLanguage = QStringLiteral("APPLICATION/LANGUAGE");
const QString kKeyChatLanguages = QStringLiteral("CHAT/LANGUAGES");
const QString kKeyFullscreen = QStringLiteral("VIDEO/FULLSCREEN");
const QString kKeySizeX = QStringLiteral("VIDEO/SIZE_X");
const QString kKeySizeY = QStringLiteral("VIDEO/SIZE_Y");
const QString kKeyResolution = QStringLiteral("VIDEO/RESOLUTION");
const QString kKeyNotifyBoss = QStringLiteral("USER/NOTIFICATION_BOSS");
const QString kKeyNotifyEvent = QStringLiteral("USER/NOTIFICATION_EVENT");
const QString kKeyNotifyOther = QStringLiteral("USER/NOTIFICATION_OTHER");

const QString kKeyRememberMe = QStringLiteral("auth/rememberme");
const QString kKeyToken = QStringLiteral("auth/token");
