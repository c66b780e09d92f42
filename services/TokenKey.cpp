#include "services/TokenKey.h"

#include "services/OwnerOnlyFile.h"
#include "services/TokenCipher.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <string>

#ifdef Q_OS_WIN
#include "platform/UserDataProtection.h"
#else
#include "platform/SecretService.h"
#endif

namespace {

const QString kKeyFileName = QStringLiteral("token.key");
#ifndef Q_OS_WIN
const std::string kSecretName = "token-key";
const std::string kSecretLabel = "VORN launcher session key";
#endif
constexpr QFile::Permissions kOwnerOnlyFolder =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// What the file holds: on Windows the key sealed for the user, elsewhere the
// key itself, guarded by the file's mode.
QByteArray sealKey(const QByteArray& key)
{
#ifdef Q_OS_WIN
    std::string sealed;
    if (!vorn::platform::protectForUser(key.toStdString(), sealed))
        return {};
    return QByteArray::fromStdString(sealed);
#else
    return key;
#endif
}

QByteArray openKey(const QByteArray& stored)
{
#ifdef Q_OS_WIN
    std::string key;
    if (!vorn::platform::unprotectForUser(stored.toStdString(), key))
        return {};
    return QByteArray::fromStdString(key);
#else
    return stored;
#endif
}

bool makeOwnerOnlyFolder(const QString& path)
{
    const QFileInfo folder(path);
    if (!folder.exists() &&
        !(QDir().mkpath(folder.absolutePath()) && QDir().mkdir(path, kOwnerOnlyFolder)))
        return false;
    return QFile::setPermissions(path, kOwnerOnlyFolder);
}

} // namespace

TokenKey::TokenKey(const QString& keyFolder)
    : folder(keyFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                 : keyFolder)
{}

QString TokenKey::keyFilePath() const
{
    return QDir(folder).filePath(kKeyFileName);
}

QByteArray TokenKey::key(bool create)
{
    bool keyringAnswers = false;
    QByteArray key = fromKeyring(&keyringAnswers);
    bool inKeyring = !key.isEmpty();
    // A key file also serves where the keyring answers: it may have been
    // written when the keyring would not store a key.
    if (key.isEmpty())
        key = fileKey();
    if (key.isEmpty() && create && keyringAnswers) {
        key = createInKeyring();
        inKeyring = !key.isEmpty();
    }
    if (key.isEmpty() && create)
        key = createKeyFile();
    if (!key.isEmpty())
        logPlace(inKeyring);
    return key;
}

TokenKey::Held TokenKey::held()
{
    Held keys;
    keys.keyring = fromKeyring(&keys.keyringAnswers);
    keys.file = fileKey();
    return keys;
}

bool TokenKey::moveIntoKeyring(const QByteArray& key)
{
#ifdef Q_OS_WIN
    Q_UNUSED(key);
    return false;
#else
    if (!vorn::platform::storeSecret(kSecretName, kSecretLabel, key.toHex().toStdString()))
        return false;
    // The key file goes on the strength of this answer, so the keyring must
    // give the key back, not only say that it took it.
    bool answers = false;
    return fromKeyring(&answers) == key;
#endif
}

void TokenKey::removeKeyFile() const
{
    QFile::remove(keyFilePath());
}

QByteArray TokenKey::fromKeyring(bool* answers)
{
#ifdef Q_OS_WIN
    *answers = false;
    return {};
#else
    using vorn::platform::SecretLookup;
    std::string stored;
    const SecretLookup found = vorn::platform::lookupSecret(kSecretName, stored);
    *answers = found != SecretLookup::Unavailable;
    const QByteArray key = QByteArray::fromHex(QByteArray::fromStdString(stored));
    if (found != SecretLookup::Found || key.size() != kTokenKeySize)
        return {};
    return key;
#endif
}

// A damaged secret is replaced by the new one.
QByteArray TokenKey::createInKeyring()
{
#ifdef Q_OS_WIN
    return {};
#else
    const QByteArray key = newTokenKey();
    // A keyring that answers may still refuse (locked, with no way to ask
    // the user): the key file is used then.
    if (key.isEmpty() ||
        !vorn::platform::storeSecret(kSecretName, kSecretLabel, key.toHex().toStdString()))
        return {};
    return key;
#endif
}

QByteArray TokenKey::createKeyFile()
{
    const QByteArray key = newTokenKey();
    if (key.isEmpty() || !writeKeyFile(key)) {
        qWarning().noquote() << "Cannot keep the session key in" << keyFilePath();
        return {};
    }
    return key;
}

QByteArray TokenKey::fileKey() const
{
    QFile file(keyFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray key = openKey(file.readAll());
    return key.size() == kTokenKeySize ? key : QByteArray();
}

// A damaged file is replaced: it cannot open any token anyway.
bool TokenKey::writeKeyFile(const QByteArray& key) const
{
    const QByteArray contents = sealKey(key);
    if (contents.isEmpty() || !makeOwnerOnlyFolder(folder))
        return false;
    QFile::remove(keyFilePath());
    QFile file(keyFilePath());
    if (!createOwnerOnlyFile(file))
        return false;
    if (file.write(contents) == contents.size() && file.flush())
        return true;
    file.remove();
    return false;
}

void TokenKey::logPlace(bool inKeyring)
{
    if (placeLogged)
        return;
    placeLogged = true;
    qDebug().noquote() << "Session key kept in"
                       << (inKeyring ? QStringLiteral("the desktop's keyring") : keyFilePath());
}
