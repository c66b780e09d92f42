#include "services/TokenCipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
const QString kPrefix = QStringLiteral("v1:");

struct CipherDeleter
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

unsigned char* bytes(QByteArray& array)
{
    return reinterpret_cast<unsigned char*>(array.data());
}

const unsigned char* bytes(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

bool encrypt(const QByteArray& plain, const QByteArray& key, const QByteArray& nonce,
             QByteArray* sealed)
{
    const Cipher context(EVP_CIPHER_CTX_new());
    QByteArray cipherText(plain.size(), Qt::Uninitialized);
    QByteArray tag(kTagSize, Qt::Uninitialized);
    int length = 0;
    int finalLength = 0;
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) !=
            1 ||
        EVP_EncryptUpdate(context.get(), bytes(cipherText), &length, bytes(plain),
                          int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), bytes(cipherText) + length, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes(tag)) != 1)
        return false;
    *sealed = nonce + cipherText + tag;
    return true;
}

bool decrypt(const QByteArray& sealed, const QByteArray& key, QByteArray* plain)
{
    const QByteArray nonce = sealed.left(kNonceSize);
    const QByteArray cipherText = sealed.mid(kNonceSize, sealed.size() - kNonceSize - kTagSize);
    QByteArray tag = sealed.right(kTagSize);
    QByteArray result(cipherText.size(), Qt::Uninitialized);
    const Cipher context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    // The final step fails unless the tag proves that nothing was changed.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) !=
            1 ||
        EVP_DecryptUpdate(context.get(), bytes(result), &length, bytes(cipherText),
                          int(cipherText.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) != 1 ||
        EVP_DecryptFinal_ex(context.get(), bytes(result) + length, &finalLength) != 1)
        return false;
    *plain = result;
    return true;
}

} // namespace

QByteArray newTokenKey()
{
    QByteArray key(kTokenKeySize, Qt::Uninitialized);
    if (RAND_bytes(bytes(key), kTokenKeySize) != 1)
        return {};
    return key;
}

QString sealToken(const QString& token, const QByteArray& key)
{
    QByteArray nonce(kNonceSize, Qt::Uninitialized);
    QByteArray sealed;
    if (key.size() != kTokenKeySize || RAND_bytes(bytes(nonce), kNonceSize) != 1 ||
        !encrypt(token.toUtf8(), key, nonce, &sealed))
        return {};
    return kPrefix + QString::fromLatin1(sealed.toBase64());
}

bool isSealedToken(const QString& stored)
{
    return stored.startsWith(kPrefix);
}

bool openSealedToken(const QString& stored, const QByteArray& key, QString* token)
{
    if (!isSealedToken(stored) || key.size() != kTokenKeySize)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    QByteArray plain;
    if (!decoded || decoded.decoded.size() < kNonceSize + kTagSize ||
        !decrypt(decoded.decoded, key, &plain))
        return false;
    *token = QString::fromUtf8(plain);
    return true;
}
