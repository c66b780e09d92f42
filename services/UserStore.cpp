#include "services/UserStore.h"

#include "app/Constants.h"
#include "services/BearerToken.h"
#include "services/OwnerOnlyFile.h"
#include "services/TokenCipher.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>

namespace {

// Token writes come from the window's thread and from the threads that wait
// for the keyring; each write is whole under this lock, and one decided
// later wins over one whose key was slow to come.
QMutex writeLock;
quint64 claims = 0;

const char* const kNotRemoved = "The stored session is not removed";

// On Windows the settings live in the registry, which has no file mode.
#ifndef Q_OS_WIN
// The file exists with the owner-only mode before the first write, so that
// its contents are never readable by others; QSettings keeps the mode of the
// file it replaces.
void prepareOwnerOnlyFile(const QString& path)
{
    if (QFileInfo::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    createOwnerOnlyFile(file);
}
#endif

} // namespace

UserStore::UserStore(const QString& keyFolder) : tokenKey(keyFolder) {}

// A write that did not land stays in Qt's memory of the file, where every
// later read of this process still sees it: only the status after the sync
// tells whether it reached the disk.
bool UserStore::sync(QSettings& settings)
{
#ifndef Q_OS_WIN
    prepareOwnerOnlyFile(settings.fileName());
#endif
    settings.sync();
#ifndef Q_OS_WIN
    QFile::setPermissions(settings.fileName(), kOwnerOnlyFile);
#endif
    return settings.status() == QSettings::NoError;
}

void UserStore::warnUnwritten(const QSettings& settings, const char* outcome)
{
    qWarning().noquote() << outcome
                         << QStringLiteral("(%1 cannot be written)").arg(settings.fileName());
}

void UserStore::setRememberMe(bool value)
{
    QSettings settings;
    settings.setValue(kKeyRememberMe, value);
    sync(settings);
}

bool UserStore::holdsToken()
{
    return !QSettings().value(kKeyToken).toString().isEmpty();
}

QString UserStore::token()
{
    const QMutexLocker lock(&operation);
    const QString stored = QSettings().value(kKeyToken).toString();
    if (stored.isEmpty())
        return {};
    // An older launcher stored the token in plain text: it stays good, but
    // is not left readable in the store.
    if (!isSealedToken(stored)) {
        if (!isBearerToken(stored))
            return refuse(stored);
        const QString sealed = sealToken(stored, tokenKey.key(true));
        if (sealed.isEmpty())
            qWarning() << "The session cannot be protected, so it is not remembered";
        replaceIf(stored, sealed);
        return stored;
    }
    const TokenKey::Held held = tokenKey.held();
    for (const QByteArray& key : {held.keyring, held.file}) {
        QString token;
        if (!openSealedToken(stored, key, &token))
            continue;
        if (!isBearerToken(token))
            return refuse(stored);
        keepOneKey(stored, token, key, held);
        return token;
    }
    qWarning() << "The stored session does not open; signing in is needed";
    return {};
}

QString UserStore::tokenFromKeyFile()
{
    const QMutexLocker lock(&operation);
    const QString stored = QSettings().value(kKeyToken).toString();
    QString token;
    if (!isSealedToken(stored) || !openSealedToken(stored, tokenKey.fileKey(), &token) ||
        !isBearerToken(token))
        return {};
    return token;
}

// A token that opened with the key file's key while the keyring answers: its
// key moves into the keyring (or the token is sealed again under the key the
// keyring holds), so the next start opens it at the first try.
void UserStore::keepOneKey(const QString& stored, const QString& token, const QByteArray& used,
                           const TokenKey::Held& held)
{
    bool inKeyring = used == held.keyring;
    if (!inKeyring && held.keyringAnswers)
        inKeyring = held.keyring.isEmpty() ? tokenKey.moveIntoKeyring(used)
                                           : sealAgain(stored, token, held.keyring);
    // Until the token is known to be sealed under the keyring's key, the key
    // file's key is the one that opens it.
    if (inKeyring && !held.file.isEmpty())
        tokenKey.removeKeyFile();
    else if (!inKeyring && held.keyringAnswers)
        qWarning().noquote() << "The session key stays in" << tokenKey.keyFilePath();
    tokenKey.logPlace(inKeyring);
}

bool UserStore::sealAgain(const QString& stored, const QString& token, const QByteArray& key)
{
    const QString sealed = sealToken(token, key);
    return !sealed.isEmpty() && replaceIf(stored, sealed);
}

// A token that cannot be sent is no session: it leaves the store.
QString UserStore::refuse(const QString& stored)
{
    qWarning() << "The stored session is no session token; signing in is needed";
    replaceIf(stored, QString());
    return {};
}

void UserStore::setToken(const QString& token, quint64 claim)
{
    const QMutexLocker lock(&operation);
    const QString sealed = sealToken(token, tokenKey.key(true));
    const QMutexLocker write(&writeLock);
    if (claim != claims)
        return;
    QSettings settings;
    if (sealed.isEmpty()) {
        qWarning() << "The session cannot be protected, so it is not remembered";
        settings.remove(kKeyToken);
    } else {
        settings.setValue(kKeyToken, sealed);
    }
    if (!sync(settings))
        warnUnwritten(settings, sealed.isEmpty() ? kNotRemoved : "The session is not remembered");
}

quint64 UserStore::claimWrite()
{
    const QMutexLocker write(&writeLock);
    return ++claims;
}

quint64 UserStore::lastClaim()
{
    const QMutexLocker write(&writeLock);
    return claims;
}

void UserStore::removeToken()
{
    const QMutexLocker write(&writeLock);
    ++claims;
    QSettings settings;
    settings.remove(kKeyToken);
    if (!sync(settings))
        warnUnwritten(settings, kNotRemoved);
}

// Only while the store still holds what was read: a sign-in or sign-out in
// the meantime wins. An empty replacement removes the token.
bool UserStore::replaceIf(const QString& expected, const QString& replacement)
{
    const QMutexLocker write(&writeLock);
    QSettings settings;
    if (settings.value(kKeyToken).toString() != expected)
        return false;
    if (replacement.isEmpty())
        settings.remove(kKeyToken);
    else
        settings.setValue(kKeyToken, replacement);
    if (!sync(settings)) {
        warnUnwritten(settings, replacement.isEmpty() ? kNotRemoved
                                                      : "The stored session is not sealed again");
        return false;
    }
    return !replacement.isEmpty();
}
