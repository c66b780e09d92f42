#pragma once

#include "services/TokenKey.h"

#include <QString>

class QSettings;

// The per-user settings store (named by the organisation and application
// names): the remember-me flag and the session token. The token is only ever
// written in its protected form, and the store's file is the user's alone.
class UserStore
{
public:
    explicit UserStore(const QString& keyFolder = QString());

    void setRememberMe(bool value);
    // The stored token; a plain value is taken as it stands and stored again
    // protected, a protected one that does not open counts as none.
    QString token();
    // Stores nothing (and removes an older token) when it cannot be protected.
    void setToken(const QString& token);
    void removeToken();

private:
    static void sync(QSettings& settings);

    TokenKey tokenKey;
};
