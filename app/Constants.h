#pragma once

#include <QString>

extern const QString kAppName;
extern const QString kWebsiteUrl;
extern const QString kDiscordUrl;
extern const QString kLogoText;
extern const QString kApiBaseUrl;

extern const QString kRegisterUrl;
extern const QString kUserPanelUrl;
extern const QString kDonateUrl;
extern const QString kBossesUrl;
extern const QString kRanksUrl;
extern const QString kDropListUrl;

extern const QString kServerStatusUrl;
extern const QString kPlayersCountUrl;
extern const QString kDonationPromoUrl;
extern const QString kNewsUrl;
extern const QString kAuthUrl;
extern const QString kDiscordStartUrl;
extern const QString kDiscordCompleteUrl;
extern const QString kMeUrl;
extern const QString kLogoutUrl;
extern const QString kClientFilesUrl;
extern const QString kClientFileUrl;
extern const QString kVersionUrl;
extern const QString kFullClientUrl;
extern const QString kPatchesUrl;
extern const QString kSpecialFilesUrl;

extern const QString kTag1Text;
extern const QString kTag2Text;
extern const QString kTag3Text;
extern const QString kUrlScheme;
extern const QString kSingletonServerName;
extern const QString kMutexName;

extern const QString kKeyLanguage;
extern const QString kKeyChatLanguages;
extern const QString kKeyFullscreen;
extern const QString kKeySizeX;
extern const QString kKeySizeY;
extern const QString kKeyResolution;
extern const QString kKeyNotifyBoss;
extern const QString kKeyNotifyEvent;
extern const QString kKeyNotifyOther;

extern const QString kKeyRememberMe;
extern const QString kKeyToken;
