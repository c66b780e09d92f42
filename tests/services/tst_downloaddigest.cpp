#include "app/Constants.h"
#include "services/DownloadDigest.h"
#include "services/NetworkService.h"
#include "services/PakUpdate.h"
#include "tests/services/kit/Digests.h"
#include "tests/services/kit/HttpAnswers.h"
#include "tests/services/kit/ProxyServer.h"
#include "tests/services/kit/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using vorn::webapi::HttpAnswer;

Q_DECLARE_METATYPE(vorn::webapi::HttpAnswer)

namespace {

constexpr int kWaitMs = 10000;   // limit for a download to end; never reached when all is well
constexpr qint64 kOffset = 1000; // where the part begins in the file
constexpr qint64 kPartBytes = 4096;

const QByteArray kBefore = pattern(kOffset, 1); // the parts before this one
const QByteArray kPart = pattern(kPartBytes, 2);

} // namespace

// The digest that a download computes on the way stands in for reading the
// part back: it must be the digest of what the file holds, or none.
class tst_DownloadDigest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void agreesWithTheFile_data();
    void agreesWithTheFile();
    void aSecondWriterLeavesNoDigest();

private:
    QString path() const { return folder->filePath(QStringLiteral("data.pak.new")); }
    // Downloads the part into the file from `held` bytes of it on; true when
    // the transfer reached its end (ok or too long).
    bool download(DownloadDigest& digest, qint64 held,
                  const std::function<void(qint64)>& afterPiece = {});

    ProxyServer server;
    std::unique_ptr<QTemporaryDir> folder;
};

void tst_DownloadDigest::initTestCase()
{
    QVERIFY2(server.start(), qPrintable(server.errorString()));
}

void tst_DownloadDigest::init()
{
    server.reset();
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

bool tst_DownloadDigest::download(DownloadDigest& digest, qint64 held,
                                  const std::function<void(qint64)>& afterPiece)
{
    NetworkService network;
    bool ended = false;
    RequestCallbacks<QString> callbacks;
    callbacks.ok = [&](const QString&, int) { ended = true; };
    callbacks.tooLong = [&](int) { ended = true; };
    callbacks.error = [&](const QString& message, int) {
        qWarning() << message;
        ended = true;
    };
    callbacks.written = [&](qint64 position, QByteArrayView piece, bool alone) {
        digest.take(position, piece, alone);
        if (afterPiece)
            afterPiece(position + piece.size());
    };
    network.downloadToFile(QUrl(kApiBaseUrl + QStringLiteral("part")), path(), kOffset + held, held,
                           callbacks, kWaitMs, kOffset + kPartBytes);
    return QTest::qWaitFor([&] { return ended; }, kWaitMs);
}

void tst_DownloadDigest::agreesWithTheFile_data()
{
    QTest::addColumn<qint64>("held"); // bytes of the part already in the file
    QTest::addColumn<HttpAnswer>("answer");
    QTest::addColumn<bool>("whole"); // the part came down whole: a digest is known

    QTest::newRow("whole part") << qint64(0) << resumable(kPart) << true;
    QTest::newRow("resumed part") << qint64(1500) << resumable(kPart) << true;
    HttpAnswer ignoresRange = HttpAnswer::bytes(kPart);
    QTest::newRow("resumed part answered whole") << qint64(1500) << ignoresRange << true;
    QTest::newRow("body runs over its size")
        << qint64(0) << withFiller(resumable(kPart), 5000) << true;
    QTest::newRow("resumed, body runs over its size")
        << qint64(1500) << withFiller(resumable(kPart), 5000) << true;
    QTest::newRow("body ends short")
        << qint64(0) << withoutLength(HttpAnswer::bytes(kPart.left(3000))) << false;
}

void tst_DownloadDigest::agreesWithTheFile()
{
    QFETCH(qint64, held);
    QFETCH(HttpAnswer, answer);
    QFETCH(bool, whole);
    QVERIFY(writeFile(path(), kBefore + kPart.left(held)));
    server.scriptStanding(QStringLiteral("/part"), answer);

    DownloadDigest digest(path(), kOffset, kOffset + kPartBytes);
    if (held > 0)
        QVERIFY(digest.takeHeld(kOffset + held));
    QVERIFY(download(digest, held));

    const QString result = digest.result();
    if (!whole) {
        QCOMPARE(result, QString());
        return;
    }
    QCOMPARE(result, PakUpdate::sha256OfFileRange(path(), kOffset, kPartBytes));
    QCOMPARE(result, sha256Hex(kPart));
    QCOMPARE(readFile(path()), kBefore + kPart);
}

void tst_DownloadDigest::aSecondWriterLeavesNoDigest()
{
    QVERIFY(writeFile(path(), kBefore));
    server.scriptStanding(QStringLiteral("/part"), trickled(resumable(kPart), 2048, 300));
    DownloadDigest digest(path(), kOffset, kOffset + kPartBytes);
    bool overwritten = false;
    // While the second half is still on its way, something else writes into
    // the first half.
    const auto secondWriter = [&](qint64) {
        if (overwritten)
            return;
        overwritten = true;
        QTimer::singleShot(100, [&] {
            QFile other(path());
            if (other.open(QIODevice::ReadWrite) && other.seek(kOffset + 10))
                other.write("changed");
        });
    };
    QVERIFY(download(digest, 0, secondWriter));
    QVERIFY(overwritten);
    QVERIFY(PakUpdate::sha256OfFileRange(path(), kOffset, kPartBytes) != sha256Hex(kPart));
    QCOMPARE(digest.result(), QString());
}

QTEST_GUILESS_MAIN(tst_DownloadDigest)
#include "tst_downloaddigest.moc"
