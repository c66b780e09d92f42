#pragma once

#include <QByteArray>
#include <QString>

// The protected form of the session token in the per-user store: "v1:" and
// the base64 of a 12-byte nonce, the AES-256-GCM ciphertext and the 16-byte
// tag, under a 256-bit key of the user's own.
inline constexpr int kTokenKeySize = 32;

// A fresh random key; empty when the system's random source fails.
QByteArray newTokenKey();
// Empty when the key is not a key or encryption fails.
QString sealToken(const QString& token, const QByteArray& key);
// Whether a stored value is in the protected form at all (a plain value is
// the token itself).
bool isSealedToken(const QString& stored);
// False when the value does not open with this key: damaged, cut short, or
// sealed under another key.
bool openSealedToken(const QString& stored, const QByteArray& key, QString* token);
