#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace vorn::webapi {

// The development server's accounts and sessions: passwords are kept as
// salted PBKDF2 digests (accounts.json, written by the content generator).
// Sessions outlive the server in a sessions file, so that a restart of the
// development server does not sign the player out; like a real server's
// store it holds only a digest of each token. Discord codes live in memory
// only and end with the server.
class DevAccounts
{
public:
    // Reads accounts.json; false with a reason when it does not read. The
    // sessions are read from sessionsPath, where each change is written; a
    // missing or unreadable file holds none.
    bool load(const QString& path, const QString& sessionsPath, QString* error);

    // The sign-in reply for a user name and password, or an empty object.
    QJsonObject signIn(const QString& userName, const QString& password);
    // The account of a live token (without the token), or an empty object.
    QJsonObject sessionOf(const QByteArray& token) const;
    void signOut(const QByteArray& token);

    // Discord round trip: a state for the start, a code for the browser page,
    // and the sign-in reply when code and state belong together.
    QString startDiscord();
    QString authorizeDiscord(const QString& state);
    QJsonObject completeDiscord(const QString& code, const QString& state);

private:
    struct Account
    {
        QJsonObject profile; // "userId", "username", "status", ... as the API sends them
        QByteArray salt;
        QByteArray digest;
        int iterations = 0;
    };

    QJsonObject issueToken(int index);
    void loadSessions();
    void saveSessions() const;
    int accountNamed(const QString& userName) const;

    QList<Account> accounts;
    QString sessionsFile;
    QHash<QByteArray, int> sessions; // SHA-256 of a token → account index
    QList<QString> discordStates;
    QHash<QString, QString> discordCodes; // code → state
};

} // namespace vorn::webapi
