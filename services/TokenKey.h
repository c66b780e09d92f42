#pragma once

#include <QByteArray>
#include <QString>

// The user's own key for the stored session token, kept where the platform
// keeps such secrets: the desktop's keyring where one answers, otherwise a
// key file that only the user can read (on Windows, sealed by the system for
// the user). Which of the two is used is logged once.
class TokenKey
{
public:
    // keyFolder: where the key file lives; by default the application's data
    // folder of the user.
    explicit TokenKey(const QString& keyFolder = QString());

    // The key, created on first use when create is true; empty when no key
    // can be had (then no token can be stored or opened).
    QByteArray key(bool create);

    QString keyFilePath() const;

private:
    QByteArray fromKeyring(bool* answers);
    QByteArray createInKeyring();
    QByteArray fromKeyFile();
    QByteArray createKeyFile();
    QByteArray readKeyFile() const;
    bool writeKeyFile(const QByteArray& key) const;
    void logPlace(const QString& place);

    QString folder;
    QByteArray cached;
    bool placeLogged = false;
};
