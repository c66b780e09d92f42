#include "services/UserStore.h"

#include "app/Constants.h"
#include "services/OwnerOnlyFile.h"
#include "services/TokenCipher.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

// On Windows the settings live in the registry, which has no file mode.
#ifndef Q_OS_WIN
namespace {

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

} // namespace
#endif

UserStore::UserStore(const QString& keyFolder) : tokenKey(keyFolder) {}

void UserStore::sync(QSettings& settings)
{
#ifndef Q_OS_WIN
    prepareOwnerOnlyFile(settings.fileName());
#endif
    settings.sync();
#ifndef Q_OS_WIN
    QFile::setPermissions(settings.fileName(), kOwnerOnlyFile);
#endif
}

void UserStore::setRememberMe(bool value)
{
    QSettings settings;
    settings.setValue(kKeyRememberMe, value);
    sync(settings);
}

QString UserStore::token()
{
    const QString stored = QSettings().value(kKeyToken).toString();
    if (stored.isEmpty())
        return {};
    // An older launcher stored the token in plain text: it stays good, but
    // is not left readable in the store.
    if (!isSealedToken(stored)) {
        setToken(stored);
        return stored;
    }
    QString token;
    if (!openSealedToken(stored, tokenKey.key(false), &token)) {
        qWarning() << "The stored session does not open; signing in is needed";
        return {};
    }
    return token;
}

void UserStore::setToken(const QString& token)
{
    const QString sealed = sealToken(token, tokenKey.key(true));
    QSettings settings;
    if (sealed.isEmpty()) {
        qWarning() << "The session cannot be protected, so it is not remembered";
        settings.remove(kKeyToken);
    } else {
        settings.setValue(kKeyToken, sealed);
    }
    sync(settings);
}

void UserStore::removeToken()
{
    QSettings settings;
    settings.remove(kKeyToken);
    sync(settings);
}
