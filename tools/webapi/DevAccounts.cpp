#include "tools/webapi/DevAccounts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSaveFile>

namespace vorn::webapi {

namespace {

constexpr int kMaxPending = 64;

QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator* generator = QRandomGenerator::system();
    for (char& byte : raw)
        byte = char(generator->bounded(256));
    return raw.toHex();
}

bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= char(a.at(i) ^ b.at(i));
    return difference == 0;
}

QByteArray tokenDigest(const QByteArray& token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
}

} // namespace

bool DevAccounts::load(const QString& path, const QString& sessionsPath, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isArray()) {
        *error = QStringLiteral("%1 is not a JSON array").arg(path);
        return false;
    }
    accounts.clear();
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        Account account;
        account.salt = QByteArray::fromHex(object.value("salt").toString().toLatin1());
        account.digest = QByteArray::fromHex(object.value("pbkdf2").toString().toLatin1());
        account.iterations = object.value("iterations").toInt();
        for (const char* key :
             {"userId", "username", "status", "faction", "points1", "points2", "ip"})
            account.profile.insert(key, object.value(key));
        if (account.digest.size() != 32 || account.iterations <= 0 ||
            account.profile.value("username").toString().isEmpty()) {
            *error = QStringLiteral("%1 holds an account without user name or digest").arg(path);
            return false;
        }
        accounts.append(account);
    }
    sessionsFile = sessionsPath;
    loadSessions();
    return true;
}

int DevAccounts::accountNamed(const QString& userName) const
{
    for (int index = 0; index < accounts.size(); ++index) {
        if (!accounts.at(index)
                 .profile.value("username")
                 .toString()
                 .compare(userName, Qt::CaseInsensitive))
            return index;
    }
    return -1;
}

// Sessions name their account by user name: the content generator writes
// accounts.json anew at every run, with the same accounts.
void DevAccounts::loadSessions()
{
    sessions.clear();
    QFile file(sessionsFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array()) {
        const QJsonObject session = value.toObject();
        const QByteArray digest = session.value("tokenSha256").toString().toLatin1();
        const int index = accountNamed(session.value("username").toString());
        if (digest.size() == 64 && index >= 0)
            sessions.insert(digest, index);
    }
}

// Written beside the file and moved over it, so a server killed while it
// writes leaves the previous sessions whole.
void DevAccounts::saveSessions() const
{
    QJsonArray list;
    for (auto it = sessions.begin(); it != sessions.end(); ++it)
        list.append(QJsonObject{
            {"tokenSha256", QString::fromLatin1(it.key())},
            {"username", accounts.at(it.value()).profile.value("username")},
        });
    QSaveFile file(sessionsFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(list).toJson()) < 0 ||
        !file.commit())
        qWarning("The development server could not write its sessions to %s",
                 qPrintable(sessionsFile));
}

QJsonObject DevAccounts::signIn(const QString& userName, const QString& password)
{
    const int index = accountNamed(userName);
    if (index < 0)
        return {};
    const Account& account = accounts.at(index);
    const QByteArray digest = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, password.toUtf8(), account.salt, account.iterations, 32);
    return sameBytes(digest, account.digest) ? issueToken(index) : QJsonObject();
}

QJsonObject DevAccounts::issueToken(int index)
{
    const QByteArray token = randomHex(32);
    sessions.insert(tokenDigest(token), index);
    saveSessions();
    QJsonObject reply = accounts.at(index).profile;
    reply.insert("token", QString::fromLatin1(token));
    return reply;
}

QJsonObject DevAccounts::sessionOf(const QByteArray& token) const
{
    const auto found = sessions.find(tokenDigest(token));
    return found == sessions.end() ? QJsonObject() : accounts.at(found.value()).profile;
}

void DevAccounts::signOut(const QByteArray& token)
{
    if (sessions.remove(tokenDigest(token)))
        saveSessions();
}

QString DevAccounts::startDiscord()
{
    const QString state = QString::fromLatin1(randomHex(16));
    discordStates.append(state);
    while (discordStates.size() > kMaxPending)
        discordStates.removeFirst();
    return state;
}

QString DevAccounts::authorizeDiscord(const QString& state)
{
    if (!discordStates.contains(state))
        return {};
    const QString code = QString::fromLatin1(randomHex(16));
    discordCodes.insert(code, state);
    return code;
}

QJsonObject DevAccounts::completeDiscord(const QString& code, const QString& state)
{
    const auto found = discordCodes.find(code);
    if (found == discordCodes.end() || found.value() != state || accounts.isEmpty())
        return {};
    discordCodes.erase(found);
    discordStates.removeAll(state);
    return issueToken(0);
}

} // namespace vorn::webapi
