#include "Constants.h"
#include "ContentApi.h"
#include "CryptoHash.h"
#include "ErrorState.h"
#include "LocalHttpServer.h"
#include "NetworkService.h"
#include "PackFixture.h"
#include "PakUpdate.h"
#include "PatchService.h"
#include "PatchState.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

using PackFixture::File;
using PackFixture::readFile;
using PackFixture::writeFile;
using vorn::webapi::HttpAnswer;
using vorn::webapi::LocalHttpServer;
using vorn::webapi::RequestLogEntry;

using Overrides = QMap<QString, HttpAnswer>;
Q_DECLARE_METATYPE(Overrides)

namespace {

constexpr int kRunMs = 30000; // limit for one update to end; never reached when all is well

QtMessageHandler previousHandler = nullptr;

// The client's failure dumps are checked by its own tests; here they are noise.
void quietDumps(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (previousHandler && !message.startsWith(QLatin1String("HTTP FAIL")))
        previousHandler(type, context, message);
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(CryptoHash::hash(bytes, CryptoHash::Algorithm::Sha256).toHex());
}

QString md5Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(CryptoHash::hash(bytes, CryptoHash::Algorithm::Md5).toHex());
}

HttpAnswer json(const QJsonValue& value)
{
    return value.isArray() ? HttpAnswer::json(QJsonDocument(value.toArray()))
                           : HttpAnswer::json(QJsonDocument(value.toObject()));
}

HttpAnswer resumable(const QByteArray& bytes)
{
    HttpAnswer answer = HttpAnswer::bytes(bytes);
    answer.honourRange = true;
    return answer;
}

QJsonObject clientEntry(const QString& name, const QString& checksum)
{
    return {{"name", name}, {"checksum", checksum}};
}

QJsonObject patchEntry(int id, const QByteArray& bytes)
{
    return {{"id", id},
            {"bytes", bytes.size()},
            {"sha256", sha256Hex(bytes)},
            {"url", QStringLiteral("patches/%1").arg(id)}};
}

QJsonObject specialEntry(const QString& hash, const QByteArray& bytes, const QString& url)
{
    return {{"hash", hash}, {"size", bytes.size()}, {"sha256", sha256Hex(bytes)}, {"url", url}};
}

// The full-download list of a pack split into parts of the given sizes,
// served from "parts/<n>".
Overrides fullDownload(const QByteArray& pack, const QList<qint64>& sizes, int version,
                       const QString& generation)
{
    Overrides answers;
    QJsonArray parts;
    qint64 offset = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        const QByteArray bytes = pack.mid(offset, sizes[i]);
        offset += sizes[i];
        const QString url = QStringLiteral("parts/%1").arg(i);
        parts.append(
            QJsonObject{{"size", bytes.size()}, {"sha256", sha256Hex(bytes)}, {"url", url}});
        answers.insert(QLatin1Char('/') + url, resumable(bytes));
    }
    answers.insert(
        QStringLiteral("/v2/full"),
        json(QJsonObject{{"version", version}, {"generation", generation}, {"parts", parts}}));
    return answers;
}

QString exactly(const QString& text)
{
    return QLatin1Char('^') + QRegularExpression::escape(text) + QLatin1Char('$');
}

QString startsWith(const QString& prefix)
{
    return QLatin1Char('^') + QRegularExpression::escape(prefix) + QLatin1String(".+$");
}

const QByteArray kLocalPack = PackFixture::pack({{1, "one"}, {2, "two"}}, 4, "g1");
const QByteArray kServerPack =
    PackFixture::pack({{1, "one, as shipped"}, {2, "two, as shipped"}, {3, "three"}}, 0, "");

// One engine with its state objects, as the application owns them.
struct Engine
{
    PatchState patch;
    ErrorState error;
    NetworkService network;
    std::unique_ptr<PatchService> service;
    std::unique_ptr<QSignalSpy> completed;
    std::unique_ptr<QSignalSpy> failed;
    bool quitCalled = false;
    QString replacement;
    QStringList bottomLabels;
    QStringList progressLabels;
    QStringList actionLabels;

    Engine()
    {
        service = std::make_unique<PatchService>(&patch, &error, &network, nullptr);
        service->setDelayScale(0.001);
        // As players run it: launcher.exe, from the game folder.
        service->setLauncherPath(PakUpdate::gameFolder() + QStringLiteral("/launcher.exe"));
        service->setQuitFunction([this] { quitCalled = true; });
        service->setSelfReplaceStarter([this](const QString& program, QString*) {
            replacement = program;
            return true;
        });
        completed = std::make_unique<QSignalSpy>(service.get(), &PatchService::completed);
        failed = std::make_unique<QSignalSpy>(service.get(), &PatchService::failed);
        QObject::connect(&patch, &PatchState::changed, &patch, [this] {
            if (bottomLabels.isEmpty() || bottomLabels.last() != patch.bottomLabel())
                bottomLabels.append(patch.bottomLabel());
            if (progressLabels.isEmpty() || progressLabels.last() != patch.progressLabel())
                progressLabels.append(patch.progressLabel());
            if (actionLabels.isEmpty() || actionLabels.last() != patch.actionLabel())
                actionLabels.append(patch.actionLabel());
        });
    }

    bool ended() const { return completed->count() + failed->count() > 0; }
    QString failure() const
    {
        return failed->isEmpty() ? QString() : failed->first().first().toString();
    }
};

} // namespace

class tst_PatchService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void byteSizeText_data();
    void byteSizeText();
    void failures_data();
    void failures();
    void launcherFilesUpToDateGoOnToTheGameData();
    void packDecidesTheDownload_data();
    void packDecidesTheDownload();
    void changedLauncherFileIsRewritten();
    void newLauncherHandsOver_data();
    void newLauncherHandsOver();
    void fullDownloadWaitsResumesRepairsAndInstalls();
    void patchesApplyInOrder();
    void specialFilesOnlyTheDifferingOnes();
    void retriedStatuses_data();
    void retriedStatuses();
    void fourthFailureIsFinal();
    void successResetsTheRetryCount();
    void unopenableDownloadIsRetriedLater();
    void answerAfterTheEngineIsGone();
    void wholeGeneratedGame();

private:
    std::unique_ptr<Engine> run(const Overrides& overrides = {});
    void serve(const Overrides& overrides);
    QList<RequestLogEntry> requestsTo(const QString& path) const { return server.requestsTo(path); }

    LocalHttpServer server;
    std::unique_ptr<QTemporaryDir> folder;
};

void tst_PatchService::initTestCase()
{
    QVERIFY2(server.listen(), qPrintable(server.errorString()));
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));
    previousHandler = qInstallMessageHandler(quietDumps);
}

void tst_PatchService::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    PakUpdate::setGameFolder(QString());
}

void tst_PatchService::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    PakUpdate::setGameFolder(folder->path());
    server.reset();
    server.setHandler([](const vorn::webapi::HttpRequest&) { return HttpAnswer::empty(404); });
    // A current launcher and pack: every phase passes through without work.
    serve({{"/v2/client/files", json(QJsonArray())},
           {"/v2/version", json(QJsonObject{{"generation", "g1"}})},
           {"/v2/patches", json(QJsonArray())},
           {"/v2/special", json(QJsonArray())}});
    QVERIFY(writeFile(PakUpdate::dataPakPath(), kLocalPack));
}

void tst_PatchService::cleanup()
{
    folder.reset();
}

void tst_PatchService::serve(const Overrides& overrides)
{
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        server.scriptStanding(it.key(), it.value());
}

std::unique_ptr<Engine> tst_PatchService::run(const Overrides& overrides)
{
    serve(overrides);
    auto engine = std::make_unique<Engine>();
    engine->service->Start();
    if (!QTest::qWaitFor([&] { return engine->ended() || engine->quitCalled; }, kRunMs))
        qWarning("the update did not end");
    return engine;
}

void tst_PatchService::byteSizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1 KB";
    QTest::newRow("1126") << qint64(1126) << "1.1 KB";
    QTest::newRow("1536") << qint64(1536) << "1.5 KB";
    QTest::newRow("10240") << qint64(10240) << "10 KB";
    QTest::newRow("5000000") << qint64(5000000) << "4.77 MB";
    QTest::newRow("rounds up to 1024 KB") << qint64(1048575) << "1024 KB";
    QTest::newRow("negative") << qint64(-1) << "-1 B";
    QTest::newRow("2^60") << (qint64(1) << 60) << "1024 PB";
}

void tst_PatchService::byteSizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(formatByteSize(bytes), text);
}

void tst_PatchService::failures_data()
{
    QTest::addColumn<bool>("withPack");
    QTest::addColumn<Overrides>("answers");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("directoryInTheWay");

    const auto manifest = [](const QJsonArray& items) {
        return Overrides{{"/v2/client/files", json(items)}};
    };
    const QString parse = QStringLiteral("Client files manifest parse error: ");
    const QString good = md5Hex("a");
    QTest::newRow("manifest request")
        << true << Overrides{{"/v2/client/files", HttpAnswer::empty(500)}}
        << startsWith("Client files manifest error: ") << QString();
    QTest::newRow("manifest object")
        << true << Overrides{{"/v2/client/files", json(QJsonObject())}}
        << exactly(parse + "Client files manifest JSON is not an array") << QString();
    QTest::newRow("item not an object")
        << true << manifest({5})
        << exactly(parse + "Client files manifest item #0 is not an object") << QString();
    QTest::newRow("name missing")
        << true << manifest({clientEntry("a", good), QJsonObject{{"checksum", good}}})
        << exactly(parse + "Client files manifest item #1: 'name' is missing or not a string")
        << QString();
    QTest::newRow("checksum missing")
        << true << manifest({QJsonObject{{"name", "a"}}})
        << exactly(parse + "Client files manifest item #0: 'checksum' is missing or not a string")
        << QString();
    QTest::newRow("blank name") << true << manifest({clientEntry("  ", good)})
                                << exactly(parse +
                                           "Client files manifest item #0: file name is empty")
                                << QString();
    QTest::newRow("30 digits") << true << manifest({clientEntry("a", good.left(30))})
                               << exactly(parse +
                                          "Client files manifest item #0: invalid MD5 checksum hex")
                               << QString();
    for (const char* name : {"..", "x/y.dll", "x\\y.dll", "C:x.dll"})
        QTest::addRow("outside: %s", name)
            << true << manifest({clientEntry(name, good)})
            << exactly(
                   QStringLiteral("Client files manifest names a file outside the game folder: ") +
                   name)
            << QString();
    QTest::newRow("empty checksum")
        << true << manifest({clientEntry("a.dll", "")})
        << exactly("Invalid checksum size for client file: a.dll") << QString();
    QTest::newRow("launcher file download")
        << true << manifest({clientEntry("a.dll", good)})
        << startsWith("Client file downloading failed (404) [a.dll]: ") << QString();
    Overrides changed = manifest({clientEntry("a.dll", good)});
    changed.insert("/v2/client/file", HttpAnswer::bytes("b"));
    QTest::newRow("launcher file changed")
        << true << changed
        << exactly("a.dll changed on the server while it was downloaded: start the launcher again "
                   "in a few minutes.")
        << QString();

    const Overrides launcherFile{{"/v2/client/files", json(QJsonArray{clientEntry("a.dll", good)})},
                                 {"/v2/client/file", HttpAnswer::bytes("a")}};
    QTest::newRow("launcher file cannot be written")
        << true << launcherFile << exactly("Failed to open file for writing: a.dll")
        << QStringLiteral("a.dll");
    const Overrides launcher{
        {"/v2/client/files", json(QJsonArray{clientEntry("launcher.exe", good)})},
        {"/v2/client/file", HttpAnswer::bytes("a")}};
    QTest::newRow("launcher_new.exe cannot be written")
        << true << launcher << exactly("Failed to open launcher_new.exe for writing")
        << QStringLiteral("launcher_new.exe");

    QTest::newRow("version request") << true << Overrides{{"/v2/version", HttpAnswer::empty(500)}}
                                     << startsWith("Game version error: ") << QString();
    QTest::newRow("download list request")
        << false << Overrides{{"/v2/full", HttpAnswer::empty(404)}}
        << startsWith("Game download list error: ") << QString();
    QTest::newRow("version a string")
        << false << Overrides{{"/v2/full", json(QJsonObject{{"version", "7"}})}}
        << exactly("The server's game download list has no version.") << QString();
    QTest::newRow("list root an array")
        << false << Overrides{{"/v2/full", json(QJsonArray())}}
        << exactly("The server's game download list has no version.") << QString();
    QTest::newRow("negative version")
        << false << Overrides{{"/v2/full", json(QJsonObject{{"version", -1}})}}
        << exactly("The server's game download list has no version.") << QString();
    const QJsonObject part{{"size", 10}, {"sha256", sha256Hex("x")}, {"url", "parts/0"}};
    const auto withPart = [](QJsonObject bad, const char* key, const QJsonValue& value) {
        bad.insert(QLatin1String(key), value);
        return Overrides{
            {"/v2/full", json(QJsonObject{{"version", 1}, {"parts", QJsonArray{bad}}})}};
    };
    const QString badPart = exactly("The server's game download list holds a bad part.");
    QTest::newRow("part size 0") << false << withPart(part, "size", 0) << badPart << QString();
    QTest::newRow("part digest 63")
        << false << withPart(part, "sha256", sha256Hex("x").left(63)) << badPart << QString();
    QTest::newRow("part without url") << false << withPart(part, "url", "") << badPart << QString();
    QTest::newRow("no parts") << false << Overrides{{"/v2/full", json(QJsonObject{{"version", 1}})}}
                              << exactly("The server offers no game download yet.") << QString();
    Overrides missingPart = fullDownload(kServerPack, {kServerPack.size()}, 7, "g2");
    missingPart.insert("/parts/0", HttpAnswer::empty(404));
    QTest::newRow("part 404") << false << missingPart << startsWith("Game download failed: ")
                              << QString();
    Overrides damagedPart = fullDownload(kServerPack, {4096, kServerPack.size() - 4096}, 7, "g2");
    damagedPart.insert("/parts/1", HttpAnswer::bytes(QByteArray(kServerPack.size() - 4096, 'x')));
    QTest::newRow("part damaged twice")
        << false << damagedPart << exactly("Part 2 of the game download is damaged.") << QString();

    const QByteArray patch5 = PackFixture::patch(5, {{1, "uno"}});
    QTest::newRow("patch list request")
        << true << Overrides{{"/v2/patches", HttpAnswer::empty(500)}}
        << startsWith("Patch list error: ") << QString();
    QTest::newRow("patch not after the pack")
        << true
        << Overrides{{"/v2/patches",
                      json(QJsonArray{patchEntry(5, patch5), patchEntry(4, patch5)})}}
        << exactly("The server's patch list holds a bad patch.") << QString();
    QTest::newRow("patch 404") << true
                               << Overrides{{"/v2/patches",
                                             json(QJsonArray{patchEntry(5, patch5)})},
                                            {"/patches/5", HttpAnswer::empty(404)}}
                               << startsWith("Patch downloading failed: ") << QString();
    QTest::newRow("patch damaged twice")
        << true
        << Overrides{{"/v2/patches", json(QJsonArray{patchEntry(5, patch5)})},
                     {"/patches/5", HttpAnswer::bytes(QByteArray(patch5.size(), 'x'))}}
        << exactly("Patch 5 came down damaged twice.") << QString();
    const QByteArray patch6 = PackFixture::patch(6, {{1, "uno"}});
    QJsonObject mislabelled = patchEntry(5, patch6);
    QTest::newRow("patch is another one")
        << true
        << Overrides{{"/v2/patches", json(QJsonArray{mislabelled})},
                     {"/patches/5", HttpAnswer::bytes(patch6)}}
        << exactly("The file downloaded as patch 5 is patch 6.") << QString();

    QTest::newRow("special list request")
        << true << Overrides{{"/v2/special", HttpAnswer::empty(500)}}
        << startsWith("Special file list error: ") << QString();
    for (const char* hash : {"-1", "0x", "12345678901234567", ""})
        QTest::addRow("special hash '%s'", hash)
            << true << Overrides{{"/v2/special", json(QJsonArray{specialEntry(hash, "c", "f")})}}
            << exactly("The server's special file list holds a bad file.") << QString();
    QTest::newRow("special file 404")
        << true << Overrides{{"/v2/special", json(QJsonArray{specialEntry("9", "c", "files/9")})}}
        << startsWith("File downloading failed (404): ") << QString();
    QTest::newRow("special file damaged")
        << true
        << Overrides{{"/v2/special", json(QJsonArray{specialEntry("9", "c", "files/9")})},
                     {"/files/9", HttpAnswer::bytes("d")}}
        << exactly("A file came down damaged; start the launcher again.") << QString();
}

void tst_PatchService::failures()
{
    QFETCH(bool, withPack);
    QFETCH(Overrides, answers);
    QFETCH(QString, message);
    QFETCH(QString, directoryInTheWay);
    if (!directoryInTheWay.isEmpty())
        QVERIFY(QDir(folder->path()).mkpath(directoryInTheWay + "/inside"));
    if (!withPack)
        QFile::remove(PakUpdate::dataPakPath());
    const QByteArray before = readFile(PakUpdate::dataPakPath());

    const auto engine = run(answers);

    QCOMPARE(engine->completed->count(), 0);
    QCOMPARE(engine->failed->count(), 1);
    QVERIFY2(QRegularExpression(message).match(engine->failure()).hasMatch(),
             qPrintable(engine->failure()));
    QCOMPARE(engine->error.message(), engine->failure());
    QVERIFY(engine->error.visible());
    QVERIFY(engine->error.fatal());
    QCOMPARE(engine->patch.actionLabel(), QStringLiteral("Updating error"));
    QCOMPARE(engine->patch.bottomLabel(), QString());
    QCOMPARE(engine->patch.progressLabel(), QString());
    QCOMPARE(engine->patch.progress(), 1.0);
    QVERIFY(!engine->patch.busy());
    QVERIFY(!engine->patch.completed());
    // A failed update writes nothing into the pack.
    QCOMPARE(readFile(PakUpdate::dataPakPath()), before);
}

void tst_PatchService::launcherFilesUpToDateGoOnToTheGameData()
{
    QVERIFY(writeFile(folder->filePath("a.dll"), "alpha"));
    QVERIFY(writeFile(folder->filePath("launcher.exe"), "me"));
    const auto engine =
        run({{"/v2/client/files", json(QJsonArray{clientEntry(" a.dll ", md5Hex("alpha").toUpper()),
                                                  clientEntry("launcher.exe", md5Hex("me"))})}});
    QCOMPARE(engine->completed->count(), 1);
    QVERIFY(requestsTo("/v2/client/file").isEmpty());
    QCOMPARE(requestsTo("/v2/version").size(), 1);
    QVERIFY(requestsTo("/v2/full").isEmpty());
    QCOMPARE(requestsTo("/v2/patches").first().target,
             QByteArray("http://api.vorn.test/v2/patches?after=4"));
    QCOMPARE(engine->patch.actionLabel(), QStringLiteral("Updating completed"));
    QVERIFY(engine->patch.completed());
    QVERIFY(!engine->patch.busy());
    QVERIFY(!engine->error.visible());
}

void tst_PatchService::packDecidesTheDownload_data()
{
    QTest::addColumn<QByteArray>("pack");
    QTest::addColumn<QJsonObject>("versionReply");
    QTest::addColumn<bool>("downloads");
    const QJsonObject g1{{"generation", "g1"}};
    QTest::newRow("same generation") << kLocalPack << g1 << false;
    QTest::newRow("generation is case-sensitive") << PackFixture::pack({}, 4, "G1") << g1 << true;
    QTest::newRow("other generation") << PackFixture::pack({}, 4, "g0") << g1 << true;
    QTest::newRow("no generation in the reply keeps generation 0")
        << PackFixture::pack({}, 4, "0") << QJsonObject() << false;
    QTest::newRow("pack without generation") << PackFixture::pack({}, 4, "") << g1 << true;
    QTest::newRow("negative version") << PackFixture::pack({}, 0x80000001u, "g1") << g1 << true;
    QTest::newRow("header does not read") << QByteArray(5000, 'z') << g1 << true;
    QTest::newRow("no pack") << QByteArray() << g1 << true;
}

void tst_PatchService::packDecidesTheDownload()
{
    QFETCH(QByteArray, pack);
    QFETCH(QJsonObject, versionReply);
    QFETCH(bool, downloads);
    QFile::remove(PakUpdate::dataPakPath());
    if (!pack.isEmpty())
        QVERIFY(writeFile(PakUpdate::dataPakPath(), pack));
    Overrides answers = fullDownload(kServerPack, {kServerPack.size()}, 7, "g1");
    answers.insert("/v2/version", json(versionReply));
    const auto engine = run(answers);
    QCOMPARE(engine->failure(), QString());
    QCOMPARE(engine->completed->count(), 1);
    QCOMPARE(requestsTo("/v2/full").size(), downloads ? 1 : 0);
    QCOMPARE(requestsTo("/v2/patches").first().target,
             QByteArray("http://api.vorn.test/v2/patches?after=") + (downloads ? "7" : "4"));
    QCOMPARE(engine->actionLabels.contains("Installing the game data..."), downloads);
    QVERIFY(!engine->actionLabels.contains("Patching files..."));
}

void tst_PatchService::changedLauncherFileIsRewritten()
{
    QVERIFY(writeFile(folder->filePath("a.dll"), "alpha"));
    QVERIFY(writeFile(folder->filePath("b.dll"), "old b"));
    QVERIFY(writeFile(folder->filePath("d.dll"), "delta"));
    server.setHandler([](const vorn::webapi::HttpRequest& request) {
        const QString name = request.urlQuery().queryItemValue("name");
        return name.startsWith('c') || name == "b.dll" ? HttpAnswer::bytes(name.toUtf8() + " new")
                                                       : HttpAnswer::empty(404);
    });
    const auto engine =
        run({{"/v2/client/files", json(QJsonArray{clientEntry("a.dll", md5Hex("alpha")),
                                                  clientEntry("b.dll", md5Hex("b.dll new")),
                                                  clientEntry("c d.dll", md5Hex("c d.dll new")),
                                                  clientEntry("d.dll", md5Hex("delta"))})}});
    QCOMPARE(engine->completed->count(), 1);
    QCOMPARE(readFile(folder->filePath("b.dll")), QByteArray("b.dll new"));
    QCOMPARE(readFile(folder->filePath("c d.dll")), QByteArray("c d.dll new"));
    const auto downloads = requestsTo("/v2/client/file");
    QCOMPARE(downloads.size(), 2);
    QCOMPARE(downloads[1].target, QByteArray("http://api.vorn.test/v2/client/file?name=c%20d.dll"));
    QVERIFY(engine->progressLabels.contains("1 / 2"));
    QVERIFY(engine->bottomLabels.contains("b.dll"));
    QVERIFY(engine->bottomLabels.contains("9 B of 9 B"));
    QVERIFY(engine->progressLabels.contains("2 / 2"));
}

void tst_PatchService::newLauncherHandsOver_data()
{
    QTest::addColumn<bool>("starts");
    QTest::newRow("replacement starts") << true;
    QTest::newRow("replacement does not start") << false;
}

void tst_PatchService::newLauncherHandsOver()
{
    QFETCH(bool, starts);
    QVERIFY(writeFile(folder->filePath("launcher.exe"), "old launcher"));
    serve({{"/v2/client/files", json(QJsonArray{clientEntry("Launcher.EXE", md5Hex("new launcher")),
                                                clientEntry("z.dll", md5Hex("z"))})},
           {"/v2/client/file", HttpAnswer::bytes("new launcher")}});
    Engine engine;
    QString program;
    engine.service->setSelfReplaceStarter([&](const QString& path, QString* error) {
        program = path;
        *error = QStringLiteral("no such program");
        return starts;
    });
    engine.service->Start();
    QTRY_VERIFY_WITH_TIMEOUT(engine.quitCalled || engine.ended(), kRunMs);

    QCOMPARE(readFile(folder->filePath("launcher_new.exe")), QByteArray("new launcher"));
    QCOMPARE(readFile(folder->filePath("launcher.exe")), QByteArray("old launcher"));
    QCOMPARE(QFileInfo(program).fileName(), QStringLiteral("launcher_new.exe"));
    QCOMPARE(requestsTo("/v2/client/file").size(), 1);
    QVERIFY(requestsTo("/v2/version").isEmpty());
    QCOMPARE(engine.quitCalled, starts);
    QCOMPARE(engine.completed->count(), 0);
    if (starts)
        QCOMPARE(engine.failed->count(), 0);
    else
        QCOMPARE(engine.failure(),
                 QStringLiteral("Failed to start launcher self-replace: no such program"));
}

void tst_PatchService::fullDownloadWaitsResumesRepairsAndInstalls()
{
    QFile::remove(PakUpdate::dataPakPath());
    const qint64 first = 4096;
    const qint64 second = 100;
    const qint64 third = kServerPack.size() - first - second;
    const Overrides list = fullDownload(kServerPack, {first, second, third}, 7, "g2");
    serve(list);

    // First start: the server is busy preparing twice; the second part breaks
    // off after 10 bytes every time (each retry resuming where the last one
    // stopped), so the update gives up after its retries.
    server.script("/v2/full", {HttpAnswer::empty(503), HttpAnswer::empty(503)});
    HttpAnswer broken = resumable(kServerPack.mid(first, second));
    broken.closeAfterBytes = 10;
    broken.withContentLength = true;
    server.scriptStanding("/parts/1", broken);
    auto engine = run();
    QVERIFY2(engine->failure().startsWith("Game download failed: "), qPrintable(engine->failure()));
    QCOMPARE(requestsTo("/v2/full").size(), 3);
    QVERIFY(engine->bottomLabels.contains("Trying again in 60 s"));
    QCOMPARE(requestsTo("/parts/0").size(), 1);
    QCOMPARE(requestsTo("/parts/1").size(), 4);

    // Second start: the first part stands verified, the second continues
    // from what arrived, the third comes down damaged once and is repaired.
    const qint64 have = QFileInfo(PakUpdate::downloadedClientPath()).size();
    QVERIFY(have > first && have < first + second);
    server.reset();
    serve({{"/v2/client/files", json(QJsonArray())},
           {"/v2/patches", json(QJsonArray())},
           {"/v2/special", json(QJsonArray())}});
    serve(list);
    server.script("/parts/2", {HttpAnswer::bytes(QByteArray(third, 'x'))});
    engine = run();
    QCOMPARE(engine->failure(), QString());
    QCOMPARE(engine->completed->count(), 1);
    QVERIFY(requestsTo("/parts/0").isEmpty());
    const auto resumed = requestsTo("/parts/1");
    QCOMPARE(resumed.size(), 1);
    QCOMPARE(resumed.first().range, "bytes=" + QByteArray::number(have - first) + '-');
    const auto repaired = requestsTo("/parts/2");
    QCOMPARE(repaired.size(), 2);
    QVERIFY(repaired[1].range.isEmpty());
    QVERIFY(engine->progressLabels.contains("2 / 3"));

    int version = 0;
    QString generation, error;
    QVERIFY(PakUpdate::readPakVersion(&version, &generation, &error));
    QCOMPARE(version, 7);
    QCOMPARE(generation, QStringLiteral("g2"));
    QCOMPARE(requestsTo("/v2/patches").first().target,
             QByteArray("http://api.vorn.test/v2/patches?after=7"));
}

void tst_PatchService::patchesApplyInOrder()
{
    const QByteArray p5 = PackFixture::patch(5, {{1, "uno"}});
    const QByteArray p6 = PackFixture::patch(6, {{2, "dos"}});
    const QByteArray p7 = PackFixture::patch(7, {{3, "tres"}});
    QDir().mkpath(PakUpdate::downloadDir());
    // Patch 5 is already here whole, patch 6 half, patch 7 too long; 9 is
    // a leftover of a patch no longer listed.
    QVERIFY(writeFile(PakUpdate::downloadDir() + "/5.vpatch", p5));
    QVERIFY(writeFile(PakUpdate::downloadDir() + "/6.vpatch", p6.left(20)));
    QVERIFY(writeFile(PakUpdate::downloadDir() + "/7.vpatch", p7 + "tail"));
    QVERIFY(writeFile(PakUpdate::downloadDir() + "/9.vpatch", "old"));
    const auto engine = run(
        {{"/v2/patches", json(QJsonArray{patchEntry(7, p7), patchEntry(5, p5), patchEntry(6, p6)})},
         {"/patches/5", resumable(p5)},
         {"/patches/6", resumable(p6)},
         {"/patches/7", resumable(p7)}});
    QCOMPARE(engine->failure(), QString());
    QCOMPARE(engine->completed->count(), 1);
    QVERIFY(requestsTo("/patches/5").isEmpty());
    QCOMPARE(requestsTo("/patches/6").first().range, QByteArray("bytes=20-"));
    QVERIFY(requestsTo("/patches/7").first().range.isEmpty());
    const QList<RequestLogEntry> all = server.requests();
    qsizetype at6 = -1, at7 = -1;
    for (qsizetype i = 0; i < all.size(); ++i) {
        at6 = all[i].path == "/patches/6" && at6 < 0 ? i : at6;
        at7 = all[i].path == "/patches/7" && at7 < 0 ? i : at7;
    }
    QVERIFY(at6 >= 0 && at6 < at7);
    int version = 0;
    QString generation, error;
    QVERIFY(PakUpdate::readPakVersion(&version, &generation, &error));
    QCOMPARE(version, 7);
    QVERIFY(QDir(PakUpdate::downloadDir()).entryList({"*.vpatch"}, QDir::Files).isEmpty());
    QVERIFY(engine->progressLabels.contains("3 / 3"));
}

void tst_PatchService::specialFilesOnlyTheDifferingOnes()
{
    QVERIFY(writeFile(PakUpdate::dataPakPath(),
                      PackFixture::pack({{0x1a2b, "old"}, {0x10, "same"}}, 4, "g1")));
    const QJsonArray list{specialEntry(" 0x1A2B ", "new contents", "files/a"),
                          specialEntry("10", "same", "files/b")};
    const auto engine = run({{"/v2/special", json(list)},
                             {"/files/a", HttpAnswer::bytes("new contents")},
                             {"/files/b", HttpAnswer::bytes("same")}});
    QCOMPARE(engine->failure(), QString());
    QCOMPARE(engine->completed->count(), 1);
    QCOMPARE(requestsTo("/files/a").size(), 1);
    QVERIFY(requestsTo("/files/b").isEmpty());
    QCOMPARE(engine->actionLabels.mid(engine->actionLabels.size() - 4),
             QStringList({"Checking files...", "Downloading files...", "Patching files...",
                          "Updating completed"}));

    std::vector<PakUpdate::SpecialFile> candidates(2);
    candidates[0] = {0x1a2b, 12, sha256Hex("new contents"), {}, {}};
    candidates[1] = {0x10, 4, sha256Hex("same"), {}, {}};
    std::vector<PakUpdate::SpecialFile> selected;
    QString error;
    QVERIFY(PakUpdate::selectSpecialFiles(candidates, &selected, &error));
    QVERIFY(selected.empty());
}

void tst_PatchService::retriedStatuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("retried");
    for (int status : {500, 503, 408, 429})
        QTest::addRow("%d", status) << status << true;
    for (int status : {404, 403, 416})
        QTest::addRow("%d", status) << status << false;
}

void tst_PatchService::retriedStatuses()
{
    QFETCH(int, status);
    QFETCH(bool, retried);
    const QByteArray p5 = PackFixture::patch(5, {{1, "uno"}});
    server.script("/patches/5", {HttpAnswer::empty(status)});
    const auto engine =
        run({{"/v2/patches", json(QJsonArray{patchEntry(5, p5)})}, {"/patches/5", resumable(p5)}});
    QCOMPARE(requestsTo("/patches/5").size(), retried ? 2 : 1);
    QCOMPARE(engine->completed->count(), retried ? 1 : 0);
    QCOMPARE(engine->bottomLabels.contains("Connection lost: trying again in 3 s..."), retried);
    if (!retried)
        QVERIFY(engine->failure().startsWith("Patch downloading failed: "));
}

void tst_PatchService::fourthFailureIsFinal()
{
    QFile::remove(PakUpdate::dataPakPath());
    Overrides list = fullDownload(kServerPack, {kServerPack.size()}, 7, "g2");
    list.insert("/parts/0", HttpAnswer::empty(502));
    const auto engine = run(list);
    QCOMPARE(requestsTo("/parts/0").size(), 4);
    QVERIFY(engine->failure().startsWith("Game download failed: "));
    QStringList waits;
    for (const QString& label : engine->bottomLabels)
        if (label.startsWith("Connection lost"))
            waits.append(label);
    QCOMPARE(waits, QStringList({"Connection lost: trying again in 3 s...",
                                 "Connection lost: trying again in 10 s...",
                                 "Connection lost: trying again in 30 s..."}));
}

void tst_PatchService::successResetsTheRetryCount()
{
    // Patch 5 fails once and then arrives; patch 6 then fails three times and
    // still arrives: its count starts again at 3 s.
    const QByteArray p5 = PackFixture::patch(5, {{1, "uno"}});
    const QByteArray p6 = PackFixture::patch(6, {{2, "dos"}});
    server.script("/patches/5", {HttpAnswer::empty(500)});
    server.script("/patches/6",
                  {HttpAnswer::empty(500), HttpAnswer::empty(500), HttpAnswer::empty(500)});
    const auto engine =
        run({{"/v2/patches", json(QJsonArray{patchEntry(5, p5), patchEntry(6, p6)})},
             {"/patches/5", resumable(p5)},
             {"/patches/6", resumable(p6)}});
    QCOMPARE(engine->failure(), QString());
    QCOMPARE(engine->completed->count(), 1);
    QCOMPARE(requestsTo("/patches/6").size(), 4);
    QCOMPARE(engine->bottomLabels.count("Connection lost: trying again in 3 s..."), 2);
    QCOMPARE(engine->bottomLabels.count("Connection lost: trying again in 30 s..."), 1);
}

void tst_PatchService::unopenableDownloadIsRetriedLater()
{
    // A file where the download folder should be: the pack cannot even be
    // opened for writing. Each failure must come back on a later pass and
    // be counted once.
    QFile::remove(PakUpdate::dataPakPath());
    QVERIFY(writeFile(PakUpdate::downloadDir(), "in the way"));
    const auto engine = run(fullDownload(kServerPack, {kServerPack.size()}, 7, "g2"));
    QVERIFY2(engine->failure().startsWith("Game download failed: Cannot open "),
             qPrintable(engine->failure()));
    QCOMPARE(engine->failed->count(), 1);
    QCOMPARE(engine->bottomLabels.count("Connection lost: trying again in 3 s..."), 1);
    QCOMPARE(engine->bottomLabels.count("Connection lost: trying again in 30 s..."), 1);
    QVERIFY(requestsTo("/parts/0").isEmpty());
}

void tst_PatchService::answerAfterTheEngineIsGone()
{
    HttpAnswer slow = json(QJsonArray());
    slow.headerDelayMs = 300;
    serve({{"/v2/client/files", slow}});
    Engine engine;
    QSignalSpy answered(&server, &LocalHttpServer::requestAnswered);
    engine.service->Start();
    engine.service.reset();
    QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, kRunMs);
    QTest::qWait(500);
    QVERIFY(engine.completed->isEmpty());
    QVERIFY(requestsTo("/v2/version").isEmpty());
}

void tst_PatchService::wholeGeneratedGame()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QVERIFY2(!python.isEmpty(), "python3 runs the content generator (tools/debian-packages.txt)");
    QTemporaryDir contentDir;
    const QString content = contentDir.filePath(QStringLiteral("content"));
    QProcess generator;
    generator.start(python, {QStringLiteral(VORN_CONTENT_GENERATOR), "--out", content, "--gamegen",
                             QStringLiteral(VORN_GAMEGEN), "--game-patches", "3", "--part-mib", "1",
                             "--version", "4"});
    QVERIFY(generator.waitForFinished(60000));
    QVERIFY2(generator.exitStatus() == QProcess::NormalExit && generator.exitCode() == 0,
             generator.readAllStandardError().constData());
    auto api = std::make_shared<vorn::webapi::ContentApi>(content);
    QString error;
    QVERIFY2(api->load(&error), qPrintable(error));
    server.reset();
    server.setHandler(
        [api](const vorn::webapi::HttpRequest& request) { return api->answer(request); });
    QFile::remove(PakUpdate::dataPakPath());

    auto engine = run();
    QCOMPARE(engine->failure(), QString());
    QCOMPARE(engine->completed->count(), 1);
    QCOMPARE(readFile(folder->filePath("vorn-dev.cfg")), QByteArray("server=127.0.0.1\n"));
    QVERIFY(requestsTo("/v2/full").size() == 1);
    QVERIFY(!requestsTo("/v2/special").isEmpty());
    int version = 0;
    QString generation;
    QVERIFY(PakUpdate::readPakVersion(&version, &generation, &error));
    QCOMPARE(version, 7);

    // A second start finds everything current and downloads nothing.
    server.reset();
    engine = run();
    QCOMPARE(engine->completed->count(), 1);
    QCOMPARE(server.requests().size(), 4); // the four lists
    QVERIFY(!engine->actionLabels.contains("Downloading files..."));
}

QTEST_GUILESS_MAIN(tst_PatchService)
#include "tst_patchservice.moc"
