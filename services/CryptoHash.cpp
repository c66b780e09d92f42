#include "services/CryptoHash.h"

#include <QDebug>
#include <QFile>

#include <openssl/evp.h>

namespace {

// Big enough that the system calls cost nothing next to the hashing, small
// enough to stay in the processor's cache between the read and the hash.
constexpr qint64 kHashChunk = 0x100000;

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

QByteArray CryptoHash::hashRange(qint64 length, const RangeReader& read, Algorithm algorithm)
{
    CryptoHash hasher(algorithm);
    QByteArray chunk(qMin(length, kHashChunk), Qt::Uninitialized);
    for (qint64 done = 0; done < length;) {
        const qint64 got = read(done, chunk.data(), qMin(length - done, kHashChunk));
        if (got <= 0)
            return {};
        hasher.addData(chunk.constData(), got);
        done += got;
    }
    return hasher.result();
}

QByteArray CryptoHash::hashFileRange(const QString& path, qint64 start, qint64 length,
                                     Algorithm algorithm)
{
    QFile file(path);
    if (start < 0 || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    const qint64 size = file.size();
    if (start > size || !file.seek(start))
        return {};
    return hashRange(
        length < 0 ? size - start : length,
        [&file](qint64, char* data, qint64 wanted) { return file.read(data, wanted); }, algorithm);
}
