#include "CryptoHash.h"

#include <QDebug>

#include <openssl/evp.h>

namespace {

const EVP_MD* digestOf(CryptoHash::Algorithm algorithm)
{
    return algorithm == CryptoHash::Algorithm::Md5 ? EVP_md5() : EVP_sha256();
}

const char* nameOf(CryptoHash::Algorithm algorithm)
{
    return algorithm == CryptoHash::Algorithm::Md5 ? "MD5" : "SHA-256";
}

} // namespace

void CryptoHash::ContextDeleter::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

CryptoHash::CryptoHash(Algorithm algorithm) : m_algorithm(algorithm), m_context(EVP_MD_CTX_new())
{
    restart();
}

CryptoHash::~CryptoHash() = default;

void CryptoHash::restart()
{
    m_failed =
        !m_context || EVP_DigestInit_ex(m_context.get(), digestOf(m_algorithm), nullptr) != 1;
}

void CryptoHash::addData(QByteArrayView data)
{
    addData(data.data(), data.size());
}

void CryptoHash::addData(const char* data, qsizetype length)
{
    if (length > 0 && !m_failed)
        m_failed = EVP_DigestUpdate(m_context.get(), data, static_cast<size_t>(length)) != 1;
}

QByteArray CryptoHash::result()
{
    QByteArray digest(EVP_MD_get_size(digestOf(m_algorithm)), Qt::Uninitialized);
    unsigned int length = 0;
    const bool done =
        !m_failed &&
        EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char*>(digest.data()),
                           &length) == 1 &&
        int(length) == digest.size();
    restart();
    // No digest rather than an unfinished one: an empty text never matches.
    if (!done) {
        qWarning() << "OpenSSL could not compute a" << nameOf(m_algorithm) << "digest";
        return {};
    }
    return digest;
}

QByteArray CryptoHash::hash(QByteArrayView data, Algorithm algorithm)
{
    CryptoHash hasher(algorithm);
    hasher.addData(data);
    return hasher.result();
}
