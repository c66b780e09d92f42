// A server whose certificate nobody trusts: every operation must fail in the
// handshake, none may carry on past the TLS error.
#include "services/NetworkService.h"

#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class tst_NetworkTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tlsErrorsEndTheRequest_data();
    void tlsErrorsEndTheRequest();

private:
    QTemporaryDir dir;
    QSslServer server;
};

void tst_NetworkTls::initTestCase()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    QVERIFY2(!openssl.isEmpty(),
             "openssl makes the test certificate (tools/debian-packages-test.txt)");
    QProcess maker;
    maker.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                          "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                          dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
    QVERIFY(maker.waitForFinished(60000));
    QCOMPARE(maker.exitCode(), 0);

    QFile certificate(dir.filePath("cert.pem"));
    QFile key(dir.filePath("key.pem"));
    QVERIFY(certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certificate.readAll()));
    configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
    server.setSslConfiguration(configuration);
    QVERIFY(server.listen(QHostAddress::LocalHost));
}

void tst_NetworkTls::tlsErrorsEndTheRequest_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("getJson") << 0;
    QTest::newRow("getBytes") << 1;
    QTest::newRow("downloadToFile") << 2;
    QTest::newRow("postJson") << 3;
}

void tst_NetworkTls::tlsErrorsEndTheRequest()
{
    QFETCH(int, operation);
    NetworkService network;
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/x").arg(server.serverPort()));
    QString message;
    bool done = false;
    const auto onError = [&](const QString& text, int) {
        message = text;
        done = true;
    };
    const auto onOk = [&] { done = true; };
    RequestCallbacks<QByteArray> bytes{{}, [&](const QByteArray&, int) { onOk(); }, onError, {}};
    RequestCallbacks<QString> file{{}, [&](const QString&, int) { onOk(); }, onError, {}};
    switch (operation) {
    case 0:
        network.getJsonWithStatus(
            url, {}, [&](const QJsonDocument&, int) { onOk(); }, onError, 5000);
        break;
    case 1:
        network.getBytes(url, bytes, 5000);
        break;
    case 2:
        network.downloadToFile(url, dir.filePath("download.bin"), 0, 0, file, 5000);
        break;
    default:
        network.postJson(
            url, QJsonDocument(QJsonObject{{"password", "p"}}), {},
            [&](const QJsonDocument&, int) { onOk(); }, onError, 5000);
        break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    QVERIFY2(message.contains(QLatin1String("SSL handshake failed")), qPrintable(message));
}

QTEST_GUILESS_MAIN(tst_NetworkTls)

#include "tst_networktls.moc"
