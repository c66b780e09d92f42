#include "CryptoHash.h"

#include <openssl/evp.h>

namespace {

const EVP_MD* digestOf(CryptoHash::Algorithm algorithm)
{
    return algorithm == CryptoHash::Algorithm::Md5 ? EVP_md5() : EVP_sha256();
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
    EVP_DigestInit_ex(m_context.get(), digestOf(m_algorithm), nullptr);
}

void CryptoHash::addData(QByteArrayView data)
{
    addData(data.data(), data.size());
}

void CryptoHash::addData(const char* data, qsizetype length)
{
    if (length > 0)
        EVP_DigestUpdate(m_context.get(), data, static_cast<size_t>(length));
}

QByteArray CryptoHash::result()
{
    QByteArray digest(EVP_MD_get_size(digestOf(m_algorithm)), Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length);
    digest.truncate(static_cast<qsizetype>(length));
    restart();
    return digest;
}

QByteArray CryptoHash::hash(QByteArrayView data, Algorithm algorithm)
{
    CryptoHash hasher(algorithm);
    hasher.addData(data);
    return hasher.result();
}
