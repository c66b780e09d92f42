#include "services/CryptoHash.h"
#include "services/PakUpdate.h"

#include <QTemporaryDir>
#include <QtTest>

using Algorithm = CryptoHash::Algorithm;

// Runs with an OpenSSL configuration that offers no digest (CMakeLists.txt),
// so that every init and final of the hash fails.
class tst_CryptoHashFailure : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failedDigestIsEmptyWithAWarning_data();
    void failedDigestIsEmptyWithAWarning();
    void failedFileDigestNeverMatches();
};

void tst_CryptoHashFailure::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("OPENSSL_CONF"));
}

void tst_CryptoHashFailure::failedDigestIsEmptyWithAWarning_data()
{
    QTest::addColumn<Algorithm>("algorithm");
    QTest::addColumn<QString>("warning");
    QTest::newRow("sha256") << Algorithm::Sha256 << "OpenSSL could not compute a SHA-256 digest";
    QTest::newRow("md5") << Algorithm::Md5 << "OpenSSL could not compute a MD5 digest";
}

void tst_CryptoHashFailure::failedDigestIsEmptyWithAWarning()
{
    QFETCH(Algorithm, algorithm);
    QFETCH(QString, warning);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QCOMPARE(CryptoHash::hash("abc", algorithm), QByteArray());

    CryptoHash pieces(algorithm);
    pieces.addData(QByteArrayView("a"));
    pieces.addData(QByteArrayView("bc"));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QCOMPARE(pieces.result(), QByteArray());
}

void tst_CryptoHashFailure::failedFileDigestNeverMatches()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("part"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(""), 0);
    file.close();

    QTest::ignoreMessage(QtWarningMsg, "OpenSSL could not compute a SHA-256 digest");
    const QString digest = PakUpdate::sha256OfFileRange(path, 0, -1);
    QCOMPARE(digest, QString());
    // The digest of no bytes, which an unfinished hash must not pass for.
    QVERIFY(!PakUpdate::sameDigestText(
        digest,
        QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")));

    std::uint8_t out[32];
    std::fill(std::begin(out), std::end(out), std::uint8_t(0xAB));
    QTest::ignoreMessage(QtWarningMsg, "OpenSSL could not compute a SHA-256 digest");
    PakUpdate::sha256Digest(out, 0, out);
    QVERIFY(std::all_of(std::begin(out), std::end(out), [](std::uint8_t b) { return b == 0; }));
}

QTEST_GUILESS_MAIN(tst_CryptoHashFailure)
#include "tst_cryptohashfailure.moc"
