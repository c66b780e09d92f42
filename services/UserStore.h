#pragma once

#include "services/TokenKey.h"

#include <QMutex>
#include <QString>
#include <QtGlobal>

class QSettings;

// The per-user settings store (named by the organisation and application
// names): the remember-me flag and the session token. The token is only ever
// written in its protected form, and the store's file is the user's alone.
//
// token and setToken may wait seconds for the keyring, so the launcher runs
// them off the window's thread; the other operations never wait for it.
class UserStore
{
public:
    explicit UserStore(const QString& keyFolder = QString());

    void setRememberMe(bool value);
    // The stored token, opened with whichever key we hold (afterwards one
    // key is kept, in the keyring when it answers); a plain value is taken as
    // it stands and stored again protected. A protected one that does not
    // open, and a value that is no bearer token, count as none.
    QString token();
    // The stored token when the key file's key opens it, without asking the
    // keyring (and so without keeping one key); empty otherwise.
    QString tokenFromKeyFile();
    static bool holdsToken();
    // Stores nothing (and removes an older token) when it cannot be
    // protected, and nothing at all when a write was claimed after this one
    // (a later sign-in or a sign-out) by the time the key is there.
    void setToken(const QString& token, quint64 claim);
    // Taken on the window's thread when a write is decided.
    static quint64 claimWrite();
    static quint64 lastClaim();
    // Like every token write, a removal that does not reach the file is
    // logged as a warning; this process still sees it, and Qt tries it again
    // whenever a settings object is next made.
    static void removeToken();

private:
    void keepOneKey(const QString& stored, const QString& token, const QByteArray& used,
                    const TokenKey::Held& held);
    static bool sealAgain(const QString& stored, const QString& token, const QByteArray& key);
    static QString refuse(const QString& stored);
    static bool replaceIf(const QString& expected, const QString& replacement);
    // False when the write did not reach the store.
    static bool sync(QSettings& settings);
    static void warnUnwritten(const QSettings& settings, const char* outcome);

    QMutex operation;
    TokenKey tokenKey;
};
