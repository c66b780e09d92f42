#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

struct evp_md_ctx_st;

// SHA-256 and MD5 through OpenSSL's libcrypto, which uses the processor's
// hash instructions and runs several times faster than QCryptographicHash.
// Shaped like QCryptographicHash so the two can be swapped.
class CryptoHash
{
public:
    enum class Algorithm
    {
        Sha256,
        Md5
    };

    explicit CryptoHash(Algorithm algorithm);
    ~CryptoHash();
    CryptoHash(const CryptoHash&) = delete;
    CryptoHash& operator=(const CryptoHash&) = delete;

    void addData(QByteArrayView data);
    void addData(const char* data, qsizetype length);
    // The digest of everything added so far; the hash is then reset. Empty,
    // with a warning, when OpenSSL failed at any step.
    QByteArray result();

    static QByteArray hash(QByteArrayView data, Algorithm algorithm);

    // Hands `read` one chunk of a range after the other (its offset in the
    // range, where the bytes go, how many at most) and answers how many it
    // gave, 0 or less when it could not read.
    using RangeReader = std::function<qint64(qint64 offset, char* data, qint64 length)>;
    // The digest of `length` bytes that `read` gives; empty when a read fails.
    static QByteArray hashRange(qint64 length, const RangeReader& read, Algorithm algorithm);
    // The digest of a range of a file; a negative length runs to the end.
    // Empty when the range cannot be read whole.
    static QByteArray hashFileRange(const QString& path, qint64 start, qint64 length,
                                    Algorithm algorithm);

private:
    struct ContextDeleter
    {
        void operator()(evp_md_ctx_st* context) const;
    };

    void restart();

    Algorithm m_algorithm;
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> m_context;
    bool m_failed = false;
};
