#include "services/CryptoHash.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtTest>

using Algorithm = CryptoHash::Algorithm;

class tst_CryptoHash : public QObject
{
    Q_OBJECT

private slots:
    void knownDigests_data();
    void knownDigests();
    void agreesWithQtInPiecesAndWhole_data();
    void agreesWithQtInPiecesAndWhole();
    void resultStartsAFreshHash();
};

void tst_CryptoHash::knownDigests_data()
{
    QTest::addColumn<Algorithm>("algorithm");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("sha256 empty")
        << Algorithm::Sha256 << QByteArray()
        << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("sha256 abc")
        << Algorithm::Sha256 << QByteArray("abc")
        << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("sha256 two blocks")
        << Algorithm::Sha256
        << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
        << QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    QTest::newRow("md5 empty") << Algorithm::Md5 << QByteArray()
                               << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("md5 abc") << Algorithm::Md5 << QByteArray("abc")
                             << QByteArray("900150983cd24fb0d6963f7d28e17f72");
}

void tst_CryptoHash::knownDigests()
{
    QFETCH(Algorithm, algorithm);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, hex);
    QCOMPARE(CryptoHash::hash(input, algorithm).toHex(), hex);
}

void tst_CryptoHash::agreesWithQtInPiecesAndWhole_data()
{
    QTest::addColumn<Algorithm>("algorithm");
    QTest::addColumn<QCryptographicHash::Algorithm>("qtAlgorithm");
    QTest::newRow("sha256") << Algorithm::Sha256 << QCryptographicHash::Sha256;
    QTest::newRow("md5") << Algorithm::Md5 << QCryptographicHash::Md5;
}

void tst_CryptoHash::agreesWithQtInPiecesAndWhole()
{
    QFETCH(Algorithm, algorithm);
    QFETCH(QCryptographicHash::Algorithm, qtAlgorithm);
    QByteArray data(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char& byte : data)
        byte = static_cast<char>(generator.bounded(256));
    const QByteArray expected = QCryptographicHash::hash(data, qtAlgorithm);

    QCOMPARE(CryptoHash::hash(data, algorithm), expected);
    // Pieces of odd sizes cross every block boundary, including empty ones.
    CryptoHash pieces(algorithm);
    qsizetype at = 0;
    for (qsizetype step = 0; at < data.size(); step = (step * 7 + 13) % 1000) {
        const qsizetype length = qMin(step, data.size() - at);
        pieces.addData(data.constData() + at, length);
        at += length;
    }
    QCOMPARE(pieces.result(), expected);
}

void tst_CryptoHash::resultStartsAFreshHash()
{
    CryptoHash hash(Algorithm::Sha256);
    hash.addData(QByteArrayView("first"));
    const QByteArray first = hash.result();
    hash.addData(QByteArrayView("abc"));
    QCOMPARE(hash.result(), CryptoHash::hash("abc", Algorithm::Sha256));
    QCOMPARE(first, CryptoHash::hash("first", Algorithm::Sha256));
}

QTEST_GUILESS_MAIN(tst_CryptoHash)
#include "tst_cryptohash.moc"
