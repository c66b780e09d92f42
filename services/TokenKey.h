#pragma once

#include <QByteArray>
#include <QString>

// The user's own key for the stored session token, kept where the platform
// keeps such secrets: the desktop's keyring where one answers, otherwise a
// key file that only the user can read (on Windows, sealed by the system for
// the user). Which of the two is used is logged once.
//
// Asking the keyring may take seconds: every operation but keyFilePath
// belongs off the window's thread, and on one thread at a time.
class TokenKey
{
public:
    // The keys of both places: a token sealed while the keyring was away is
    // under the key file's.
    struct Held
    {
        QByteArray keyring;
        bool keyringAnswers = false;
        QByteArray file;
    };

    // keyFolder: where the key file lives; by default the application's data
    // folder of the user.
    explicit TokenKey(const QString& keyFolder = QString());

    // The key for sealing a token, the keyring's where it holds one, created
    // on first use when create is true; empty when no key can be had (then
    // no token can be stored).
    QByteArray key(bool create);
    Held held();
    // The key file's key alone: no keyring is asked.
    QByteArray fileKey() const;
    // The key file's key into the keyring; false unless the keyring then
    // holds it.
    bool moveIntoKeyring(const QByteArray& key);
    void removeKeyFile() const;
    void logPlace(bool inKeyring);

    QString keyFilePath() const;

private:
    QByteArray fromKeyring(bool* answers);
    QByteArray createInKeyring();
    QByteArray createKeyFile();
    bool writeKeyFile(const QByteArray& key) const;

    QString folder;
    bool placeLogged = false;
};
