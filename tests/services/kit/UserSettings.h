#pragma once

#include <QString>

// The names the launcher gives itself, which place its settings and its key
// file.
void useLauncherNames();
// The user's settings are kept in `folder` instead of the user's own.
void keepUserSettingsIn(const QString& folder);
