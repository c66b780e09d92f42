#include "app/Constants.h"
#include "app/ErrorState.h"
#include "app/PatchState.h"
#include "services/NetworkService.h"
#include "services/PakUpdate.h"
#include "services/PatchService.h"
#include "tests/services/kit/DevContent.h"
#include "tests/services/kit/Digests.h"
#include "tests/services/kit/FileSizeLimit.h"
#include "tests/services/kit/HttpAnswers.h"
#include "tests/services/kit/LogCapture.h"
#include "tests/services/kit/Matchers.h"
#include "tests/services/kit/PackFixture.h"
#include "tests/services/kit/PeakMemory.h"
#include "tests/services/kit/ProxyServer.h"
#include "tests/services/kit/TestFiles.h"
#include "tools/webapi/ContentApi.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using PackFixture::File;
using vorn::webapi::HttpAnswer;
using vorn::webapi::RequestLogEntry;

using Overrides = QMap<QString, HttpAnswer>;
Q_DECLARE_METATYPE(Overrides)
Q_DECLARE_METATYPE(vorn::webapi::HttpAnswer)

namespace {

constexpr int kRunMs = 30000; // limit for one update to end; never reached when all is well

HttpAnswer json(const QJsonValue& value)
{
    return value.isArray() ? HttpAnswer::json(QJsonDocument(value.toArray()))
                           : HttpAnswer::json(QJsonDocument(value.toObject()));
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

// A name as a data tag: its control characters written out.
QByteArray tagFor(const QString& name)
{
    QByteArray tag;
    for (const QChar c : name)
        tag += c.category() == QChar::Other_Control ? "\\x" + QByteArray::number(c.unicode(), 16)
                                                    : QString(c).toUtf8();
    return tag;
}

// The verified length that the resume state names, -1 without a state.
qint64 resumeStateBytes()
{
    const QList<QByteArray> lines = readFile(PakUpdate::resumeStatePath()).split('\n');
    return lines.size() >= 2 ? lines[1].toLongLong() : -1;
}

// The answer stands still after heldBytes until the file at path has
// reached writtenTo bytes; then another program changes the byte at `at`,
// leaving the file's modification time as it stood, and the rest follows.
HttpAnswer changedOnTheDiskMidway(HttpAnswer answer, qint64 heldBytes, const QString& path,
                                  qint64 writtenTo, qint64 at)
{
    return heldUntil(std::move(answer), heldBytes, [path, writtenTo, at] {
        return QFileInfo(path).size() >= writtenTo && changeByteKeepingTime(path, at);
    });
}

// The installed pack's version, or -1 when the pack does not read.
int packVersion()
{
    int version = 0;
    QString generation, error;
    return PakUpdate::readPakVersion(&version, &generation, &error) ? version : -1;
}

QStringList temporaryFilesIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.??????"), QStringLiteral("*.new")},
                                  QDir::Files);
}

const QByteArray kLocalPack = PackFixture::pack({{1, "one"}, {2, "two"}}, 4, "g1");
const QByteArray kServerPack =
    PackFixture::pack({{1, "one, as shipped"}, {2, "two, as shipped"}, {3, "three"}}, 0, "");

// kServerPack as the install leaves it with version 7 and generation g2.
QByteArray installedServerPack()
{
    QTemporaryDir game;
    const QString folder = PakUpdate::gameFolder();
    PakUpdate::setGameFolder(game.path());
    QDir().mkpath(PakUpdate::downloadDir());
    QString error;
    QByteArray installed;
    if (writeFile(PakUpdate::downloadedClientPath(), kServerPack) &&
        PakUpdate::installDownloadedClient(PakUpdate::downloadedClientPath(), 7, "g2", &error))
        installed = readFile(PakUpdate::dataPakPath());
    PakUpdate::setGameFolder(folder);
    return installed;
}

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
    void aPackThatFailsToReadInPassingIsKept();
    void changedLauncherFileIsRewritten();
    void plusIsEncodedOnlyInTheLaunchersOwnQueries();
    void launcherFileNameLookAlikesAreAccepted_data();
    void launcherFileNameLookAlikesAreAccepted();
    void shortWriteKeepsTheOldFile_data();
    void shortWriteKeepsTheOldFile();
    void launcherFileInUseIsSetAside();
    void startedFilesAreWrittenExecutable_data();
    void startedFilesAreWrittenExecutable();
    void renamedLauncherComparesWithItself();
    void interruptedDownloadsLeaveNothingBehind();
    void boundedAnswers_data();
    void boundedAnswers();
    void newLauncherHandsOver_data();
    void newLauncherHandsOver();
    void fullDownloadWaitsResumesRepairsAndInstalls();
    void aPartChangedOnTheDiskIsFetchedAgain();
    void aPatchChangedOnTheDiskIsFetchedAgain();
    void aDamagedPartStopsTheNextDownload_data();
    void aDamagedPartStopsTheNextDownload();
    void aDamagedPatchStopsTheNextDownload();
    void aPatchListedTwiceWaitsForItsFile();
    void nothingGoesOnAfterAFailure();
    void aResumeStateWithoutItsDownloadIsRemoved_data();
    void aResumeStateWithoutItsDownloadIsRemoved();
    void partsAreSyncedBesideTheNextDownload();
    void resumeStateNamesOnlySyncedBytes_data();
    void resumeStateNamesOnlySyncedBytes();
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

    ProxyServer server;
    std::unique_ptr<QTemporaryDir> folder;
};

void tst_PatchService::initTestCase()
{
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    LogCapture::install(LogCapture::Dumps::Quiet);
}

void tst_PatchService::cleanupTestCase()
{
    LogCapture::uninstall();
    PakUpdate::setGameFolder(QString());
}

void tst_PatchService::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    PakUpdate::setGameFolder(folder->path());
    server.reset();
    LogCapture::lines().clear();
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
    // Outside the folder, aliased by Windows (a NUL cuts the name, a trailing
    // dot or space is dropped), refused by it, a device, or the update's own.
    const QStringList refusedNames{"..",
                                   "x/y.dll",
                                   "x\\y.dll",
                                   "C:x.dll",
                                   QStringLiteral("a\0b.txt"),
                                   "tab\tname.dll",
                                   "esc\x1b.dll",
                                   "del\x7f.dll",
                                   "launcher.exe.",
                                   " a. ",
                                   "a<b.dll",
                                   "a>b.dll",
                                   "a\"b.dll",
                                   "a|b.dll",
                                   "a?b.dll",
                                   "a*.dll",
                                   "CON",
                                   "con.txt",
                                   "Nul.tar.gz",
                                   "AUX .dll",
                                   "PRN",
                                   "COM1",
                                   "com9.dll",
                                   "LPT1",
                                   "lpt9",
                                   "data.pak",
                                   "DATA.PAK",
                                   "download",
                                   "launcher_new.exe",
                                   "Launcher_New.EXE",
                                   "Qt6Core.dll.old",
                                   "a.dll.OLD",
                                   "a.dll.new",
                                   "launcher_new.exe.NEW"};
    for (const QString& name : refusedNames)
        QTest::addRow("outside: %s", tagFor(name).constData())
            << true << manifest({clientEntry(name, good)})
            << exactly(
                   QStringLiteral("Client files manifest names a file outside the game folder: ") +
                   name.trimmed())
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
    // The pack would keep the generation cut at the NUL and differ at every start.
    QTest::newRow("server generation with a NUL")
        << true
        << Overrides{{"/v2/version", json(QJsonObject{{"generation", QStringLiteral("g1\0x")}})}}
        << exactly("Game version error: the server's generation holds a control character.")
        << QString();
    QTest::newRow("download list generation with a control character")
        << false << fullDownload(kServerPack, {kServerPack.size()}, 7, "g\x01")
        << exactly("The server's game download names no client version or generation.")
        << QString();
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
    // Offsets and ends of such parts would overflow.
    QJsonArray huge;
    for (int i = 0; i < 3; ++i)
        huge.append(QJsonObject{
            {"size", double(qint64(1) << 62)}, {"sha256", sha256Hex("x")}, {"url", "parts/0"}});
    QTest::newRow("parts passing 2^62 bytes")
        << false << Overrides{{"/v2/full", json(QJsonObject{{"version", 1}, {"parts", huge}})}}
        << badPart << QString();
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
    // Every answer breaks off partway and what it sends is damaged: the
    // continuation of the whole fetch that follows the damage is still that
    // fetch, so the second damage is final.
    Overrides droppingPart = fullDownload(kServerPack, {kServerPack.size()}, 7, "g2");
    droppingPart.insert("/parts/0", cutAfter(resumable(QByteArray(kServerPack.size(), 'x')), 3000));
    QTest::newRow("part damaged, fetched again and dropped")
        << false << droppingPart << exactly("Part 1 of the game download is damaged.") << QString();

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
    QTest::newRow("patch damaged, fetched again and dropped")
        << true
        << Overrides{{"/v2/patches", json(QJsonArray{patchEntry(5, patch5)})},
                     {"/patches/5",
                      cutAfter(resumable(QByteArray(patch5.size(), 'x')), patch5.size() / 2)}}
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

void tst_PatchService::aPackThatFailsToReadInPassingIsKept()
{
    QVERIFY(writeFile(PakUpdate::dataPakPath(), PackFixture::hugeIndexHead()));
    QVERIFY(QFile::resize(PakUpdate::dataPakPath(), PackFixture::kHugeIndexPackSize));
    const auto engine = run(fullDownload(kServerPack, {kServerPack.size()}, 7, "g1"));
    QCOMPARE(engine->failure(),
             QStringLiteral("data.pak does not read: not enough memory for the pack's index"));
    QVERIFY(engine->error.fatal());
    QVERIFY(requestsTo("/v2/full").isEmpty());
    QCOMPARE(QFileInfo(PakUpdate::dataPakPath()).size(), PackFixture::kHugeIndexPackSize);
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

void tst_PatchService::plusIsEncodedOnlyInTheLaunchersOwnQueries()
{
    const QByteArray p5 = PackFixture::patch(5, {{1, "uno"}});
    QJsonObject patch = patchEntry(5, p5);
    // A signed address whose "+" is the server's own form-encoded space.
    patch.insert("url", "patches/5?name=my+file&sig=ab+cd%2B");
    const auto engine =
        run({{"/v2/client/files", json(QJsonArray{clientEntry("a+b c.dll", md5Hex("new"))})},
             {"/v2/client/file", HttpAnswer::bytes("new")},
             {"/v2/patches", json(QJsonArray{patch})},
             {"/patches/5", resumable(p5)},
             {"/v2/special", json(QJsonArray{specialEntry("10", "ten", "files/a?sig=x+y")})},
             {"/files/a", HttpAnswer::bytes("ten")}});
    QCOMPARE(engine->failure(), QString());
    QCOMPARE(requestsTo("/v2/client/file").first().target,
             QByteArray("http://api.vorn.test/v2/client/file?name=a%2Bb%20c.dll"));
    QCOMPARE(requestsTo("/patches/5").first().target,
             QByteArray("http://api.vorn.test/patches/5?name=my+file&sig=ab+cd%2B"));
    QCOMPARE(requestsTo("/files/a").first().target,
             QByteArray("http://api.vorn.test/files/a?sig=x+y"));
}

void tst_PatchService::newLauncherHandsOver_data()
{
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QString>("running"); // the running launcher's file name
    QTest::addColumn<QString>("listed");  // its name in the manifest
    QTest::newRow("replacement starts") << true << "launcher.exe"
                                        << "Launcher.EXE";
    QTest::newRow("replacement does not start") << false << "launcher.exe"
                                                << "Launcher.EXE";
    // Never rewritten in place while it runs, whatever it is called.
    QTest::newRow("listed by its own name") << true << "launcher"
                                            << "launcher";
    QTest::newRow("renamed, listed by its new name") << true << "VornLauncher.exe"
                                                     << "vornlauncher.exe";
}

void tst_PatchService::newLauncherHandsOver()
{
    QFETCH(bool, starts);
    QFETCH(QString, running);
    QFETCH(QString, listed);
    QVERIFY(writeFile(folder->filePath(running), "old launcher"));
    serve({{"/v2/client/files", json(QJsonArray{clientEntry(listed, md5Hex("new launcher")),
                                                clientEntry("z.dll", md5Hex("z"))})},
           {"/v2/client/file", HttpAnswer::bytes("new launcher")}});
    Engine engine;
    engine.service->setLauncherPath(folder->filePath(running));
    QString program;
    engine.service->setSelfReplaceStarter([&](const QString& path, QString* error) {
        program = path;
        *error = QStringLiteral("no such program");
        return starts;
    });
    engine.service->Start();
    QTRY_VERIFY_WITH_TIMEOUT(engine.quitCalled || engine.ended(), kRunMs);

    QCOMPARE(readFile(folder->filePath("launcher_new.exe")), QByteArray("new launcher"));
    QCOMPARE(readFile(folder->filePath(running)), QByteArray("old launcher"));
    QCOMPARE(temporaryFilesIn(folder->path()), QStringList());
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

void tst_PatchService::launcherFileNameLookAlikesAreAccepted_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name :
         {".x", "a..b", "console.dll", "COM10", "LPT", "nul_.dll", "CONFIG.INI", "data.pak2",
          "downloads", "a.old.dll", "old", "auxiliary.dll", "a.new.dll", "new", "a.dll.news"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void tst_PatchService::launcherFileNameLookAlikesAreAccepted()
{
    QFETCH(QString, name);
    QVERIFY(writeFile(folder->filePath(name), "current"));
    const auto engine =
        run({{"/v2/client/files", json(QJsonArray{clientEntry(name, md5Hex("current"))})}});
    QCOMPARE(engine->failure(), QString());
    QCOMPARE(engine->completed->count(), 1);
}

void tst_PatchService::shortWriteKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("written"); // where the new bytes go
    QTest::addColumn<QString>("message");
    QTest::newRow("library") << "a.dll"
                             << "a.dll"
                             << "Failed to write file: a.dll";
    QTest::newRow("launcher") << "launcher.exe"
                              << "launcher_new.exe"
                              << "Failed to write launcher_new.exe";
}

void tst_PatchService::shortWriteKeepsTheOldFile()
{
    QFETCH(QString, listed);
    QFETCH(QString, written);
    QFETCH(QString, message);
    QVERIFY(writeFile(folder->filePath(written), "old"));
    QVERIFY(writeFile(folder->filePath("launcher.exe"), "running launcher"));
    std::unique_ptr<Engine> engine;
    {
        // Nine bytes to write, room for four.
        const FileSizeLimit disk(4);
        engine =
            run({{"/v2/client/files", json(QJsonArray{clientEntry(listed, md5Hex("new bytes"))})},
                 {"/v2/client/file", HttpAnswer::bytes("new bytes")}});
    }
    QCOMPARE(engine->failure(), message);
    QVERIFY(!engine->quitCalled);
    QVERIFY(engine->replacement.isEmpty());
    QCOMPARE(readFile(folder->filePath(written)), QByteArray("old"));
    QCOMPARE(temporaryFilesIn(folder->path()), QStringList());
}

void tst_PatchService::launcherFileInUseIsSetAside()
{
    // The running launcher's own library: replacing it in place is refused.
    const QString library = folder->filePath("Qt6Core.dll");
    QVERIFY(writeFile(library, "loaded library"));
    QVERIFY(writeFile(library + ".old", "from an earlier update"));
    const int held = ::open(QFile::encodeName(library).constData(), O_RDONLY);
    QVERIFY(held >= 0 && flock(held, LOCK_SH) == 0);
    const QJsonArray manifest{clientEntry("Qt6Core.dll", md5Hex("new library"))};
    auto engine = run({{"/v2/client/files", json(manifest)},
                       {"/v2/client/file", HttpAnswer::bytes("new library")}});
    ::close(held);
    QCOMPARE(engine->failure(), QString());
    QCOMPARE(readFile(library), QByteArray("new library"));
    QCOMPARE(readFile(library + ".old"), QByteArray("loaded library"));

    // The next start finds the library current and clears what was set aside.
    engine = run();
    QCOMPARE(engine->completed->count(), 1);
    QVERIFY(!QFile::exists(library + ".old"));
    QCOMPARE(requestsTo("/v2/client/file").size(), 1);
}

void tst_PatchService::startedFilesAreWrittenExecutable_data()
{
    using Permissions = QFileDevice::Permissions;
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("written");
    QTest::addColumn<Permissions>("mode");
    const Permissions readWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const Permissions executable =
        readWrite | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QTest::newRow("the game") << "game.exe"
                              << "game.exe" << executable;
    QTest::newRow("the new launcher") << "launcher.exe"
                                      << "launcher_new.exe" << executable;
    QTest::newRow("a library") << "a.dll"
                               << "a.dll" << readWrite;
    QTest::newRow("named like the game") << "game.exe.txt"
                                         << "game.exe.txt" << readWrite;
}

void tst_PatchService::startedFilesAreWrittenExecutable()
{
    QFETCH(QString, listed);
    QFETCH(QString, written);
    QFETCH(QFileDevice::Permissions, mode);
    // An older copy's mode is not carried over: every file is written anew.
    QVERIFY(writeFile(folder->filePath(written), "old"));
    QVERIFY(QFile::setPermissions(folder->filePath(written),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const mode_t previous = ::umask(022);
    const auto engine =
        run({{"/v2/client/files", json(QJsonArray{clientEntry(listed, md5Hex("program"))})},
             {"/v2/client/file", HttpAnswer::bytes("program")}});
    ::umask(previous);
    QCOMPARE(engine->failure(), QString());
    QCOMPARE(readFile(folder->filePath(written)), QByteArray("program"));
    const QFileDevice::Permissions user =
        QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    QCOMPARE(QFileInfo(folder->filePath(written)).permissions() & ~user, mode);
}

void tst_PatchService::renamedLauncherComparesWithItself()
{
    // Started as VornLauncher.exe, with no launcher.exe in the folder: the
    // manifest's launcher is the running one, not a missing file.
    QVERIFY(writeFile(folder->filePath("VornLauncher.exe"), "launcher"));
    Engine engine;
    engine.service->setLauncherPath(folder->filePath("VornLauncher.exe"));
    serve(
        {{"/v2/client/files", json(QJsonArray{clientEntry("launcher.exe", md5Hex("launcher"))})}});
    engine.service->Start();
    QTRY_VERIFY_WITH_TIMEOUT(engine.quitCalled || engine.ended(), kRunMs);
    QCOMPARE(engine.completed->count(), 1);
    QVERIFY(requestsTo("/v2/client/file").isEmpty());
    QVERIFY(!engine.quitCalled);
}

void tst_PatchService::interruptedDownloadsLeaveNothingBehind()
{
    // What a kill or a power cut in the middle of a download leaves behind.
    const QStringList leftovers{"a.dll.new", "b.dll.new", "launcher_new.exe.new"};
    // Not the update's: files of other names, or of no listed file.
    const QStringList foreign{"c.dll.new", "a.dll.newer", "a.dll.new.txt", "a.new"};
    for (const QString& name : leftovers + foreign)
        QVERIFY(writeFile(folder->filePath(name), "left"));
    QVERIFY(writeFile(folder->filePath("launcher.exe"), "launcher"));
    QVERIFY(writeFile(folder->filePath("a.dll"), "alpha"));
    Engine engine;
    engine.service->setLauncherPath(folder->filePath("launcher.exe"));
    serve({{"/v2/client/files", json(QJsonArray{clientEntry("launcher.exe", md5Hex("launcher")),
                                                clientEntry("a.dll", md5Hex("alpha")),
                                                clientEntry("b.dll", md5Hex("beta"))})},
           {"/v2/client/file", HttpAnswer::bytes("beta")}});
    engine.service->Start();
    QTRY_VERIFY_WITH_TIMEOUT(engine.quitCalled || engine.ended(), kRunMs);

    QCOMPARE(engine.completed->count(), 1);
    QCOMPARE(readFile(folder->filePath("b.dll")), QByteArray("beta"));
    for (const QString& name : leftovers)
        QVERIFY2(!QFile::exists(folder->filePath(name)), qPrintable(name));
    for (const QString& name : foreign)
        QCOMPARE(readFile(folder->filePath(name)), QByteArray("left"));
}

void tst_PatchService::boundedAnswers_data()
{
    QTest::addColumn<bool>("withPack");
    QTest::addColumn<Overrides>("answers");
    QTest::addColumn<QList<HttpAnswer>>("firstAnswers"); // scripted before the standing ones
    QTest::addColumn<QString>("scriptedPath");
    QTest::addColumn<QString>("message"); // empty: the update completes

    const qint64 endless = HttpAnswer::kEndless;
    const qint64 tail = 300 << 20;
    const QByteArray special(100, 's');
    const Overrides specialList{
        {"/v2/special", json(QJsonArray{specialEntry("9", special, "files/9")})}};
    Overrides endlessSpecial = specialList;
    endlessSpecial.insert("/files/9", withFiller(HttpAnswer::bytes(special), endless));
    QTest::newRow("special file without end")
        << true << endlessSpecial << QList<HttpAnswer>() << QString()
        << exactly("File downloading failed (200): GET bytes failed: "
                   "url=http://api.vorn.test/files/9 http=200 err=the body passes 100 bytes");

    const Overrides endlessLauncherFile{
        {"/v2/client/files", json(QJsonArray{clientEntry("a.dll", md5Hex("a"))})},
        {"/v2/client/file", withFiller(HttpAnswer::bytes("a"), endless)}};
    QTest::newRow("launcher file without end")
        << true << endlessLauncherFile << QList<HttpAnswer>() << QString()
        << exactly("Client file downloading failed (200) [a.dll]: GET bytes failed: "
                   "url=http://api.vorn.test/v2/client/file?name=a.dll http=200 err=the body "
                   "passes 1073741824 bytes");

    const Overrides list = fullDownload(kServerPack, {4096, kServerPack.size() - 4096}, 7, "g2");
    const HttpAnswer part1 = resumable(kServerPack.mid(4096));
    QTest::newRow("part with a long tail, then whole")
        << false << list << QList<HttpAnswer>{withFiller(part1, tail)} << "/parts/1" << QString();
    QTest::newRow("part without end or length, then whole")
        << false << list << QList<HttpAnswer>{withFiller(withoutLength(part1), endless)}
        << "/parts/1" << QString();
    QTest::newRow("part with a tail twice")
        << false << list << QList<HttpAnswer>{withFiller(part1, 1), withFiller(part1, 1)}
        << "/parts/1" << exactly("Part 2 of the game download is damaged.");

    const QByteArray p5 = PackFixture::patch(5, {{1, "uno"}});
    const Overrides patches{{"/v2/patches", json(QJsonArray{patchEntry(5, p5)})},
                            {"/patches/5", resumable(p5)}};
    QTest::newRow("patch without end, then whole")
        << true << patches << QList<HttpAnswer>{withFiller(resumable(p5), endless)} << "/patches/5"
        << QString();
    QTest::newRow("list without end")
        << true << Overrides{{"/v2/special", withFiller(HttpAnswer::json("["), endless)}}
        << QList<HttpAnswer>() << QString()
        << exactly("Special file list error: GET failed: url=http://api.vorn.test/v2/special "
                   "http=200 err=the body passes 16777216 bytes");
}

void tst_PatchService::boundedAnswers()
{
    QFETCH(bool, withPack);
    QFETCH(Overrides, answers);
    QFETCH(QList<HttpAnswer>, firstAnswers);
    QFETCH(QString, scriptedPath);
    QFETCH(QString, message);
    if (!withPack)
        QFile::remove(PakUpdate::dataPakPath());
    if (!firstAnswers.isEmpty())
        server.script(scriptedPath, firstAnswers);

    QVERIFY(PeakMemory::reset());
    const auto engine = run(answers);
    QVERIFY2(PeakMemory::peakBytes() < PeakMemory::kLimitBytes,
             qPrintable(QString::number(PeakMemory::peakBytes())));
    if (message.isEmpty()) {
        QCOMPARE(engine->failure(), QString());
        QCOMPARE(engine->completed->count(), 1);
    } else {
        QVERIFY2(QRegularExpression(message).match(engine->failure()).hasMatch(),
                 qPrintable(engine->failure()));
    }
    // Nothing of the excess stays on the disk: the pack is the one a clean
    // download installs.
    if (!withPack && message.isEmpty())
        QCOMPARE(readFile(PakUpdate::dataPakPath()), installedServerPack());
    QVERIFY(QFileInfo(PakUpdate::downloadedClientPath()).size() <= kServerPack.size());
    QVERIFY(QFileInfo(PakUpdate::downloadDir() + "/5.vpatch").size() <= 100000);
    QCOMPARE(temporaryFilesIn(folder->path()), QStringList());
    QVERIFY(!QFile::exists(folder->filePath("a.dll")));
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

void tst_PatchService::aPartChangedOnTheDiskIsFetchedAgain()
{
    QFile::remove(PakUpdate::dataPakPath());
    const qint64 first = 4200; // the pack's header and the start of its contents
    const qint64 held = 4150;
    const qint64 changed = PackFixture::contentOffset(kServerPack, 1) + 2;
    QVERIFY(changed < held);
    server.script("/parts/0",
                  {changedOnTheDiskMidway(resumable(kServerPack.left(first)), held,
                                          PakUpdate::downloadedClientPath(), held, changed)});
    const auto engine =
        run(fullDownload(kServerPack, {first, kServerPack.size() - first}, 7, "g2"));
    QCOMPARE(engine->failure(), QString());
    // The part is checked as the file holds it: found damaged, fetched whole again.
    const auto requests = requestsTo("/parts/0");
    QCOMPARE(requests.size(), 2);
    QVERIFY(requests[1].range.isEmpty());
    QCOMPARE(readFile(PakUpdate::dataPakPath()), installedServerPack());
}

void tst_PatchService::aPatchChangedOnTheDiskIsFetchedAgain()
{
    const QByteArray p5 = PackFixture::patch(5, {{1, pattern(4000, 21)}});
    const qint64 held = p5.size() - 1000;
    server.script("/patches/5", {changedOnTheDiskMidway(resumable(p5), held,
                                                        PakUpdate::downloadDir() + "/5.vpatch",
                                                        held, held - 10)});
    const auto engine =
        run({{"/v2/patches", json(QJsonArray{patchEntry(5, p5)})}, {"/patches/5", resumable(p5)}});
    QCOMPARE(engine->failure(), QString());
    const auto requests = requestsTo("/patches/5");
    QCOMPARE(requests.size(), 2);
    QVERIFY(requests[1].range.isEmpty());
    QCOMPARE(packVersion(), 5);
}

void tst_PatchService::aDamagedPartStopsTheNextDownload_data()
{
    QTest::addColumn<bool>("twice");
    QTest::newRow("damaged once") << false;
    QTest::newRow("damaged twice") << true;
}

void tst_PatchService::aDamagedPartStopsTheNextDownload()
{
    QFETCH(bool, twice);
    QFile::remove(PakUpdate::dataPakPath());
    Overrides list = fullDownload(kServerPack, {4096, 100, kServerPack.size() - 4196}, 7, "g2");
    // Part 2 comes down damaged; part 3 stands still partway and would
    // never end by itself.
    const HttpAnswer damaged = HttpAnswer::bytes(QByteArray(100, 'x'));
    const HttpAnswer held = stalled(resumable(kServerPack.mid(4196)), 10);
    if (twice) {
        list.insert("/parts/1", damaged);
        list.insert("/parts/2", held);
    } else {
        server.script("/parts/1", {damaged});
        server.script("/parts/2", {held});
    }
    QSemaphore release;
    int syncs = 0; // written by the workers, one after the other
    Engine engine;
    // Part 1's sync waits until part 3 is coming down, so that part 2's
    // damage is found while part 3 downloads and part 1 is not yet recorded.
    engine.service->setFileSync(
        [&](const QString&) { return syncs++ > 0 || release.tryAcquire(1, kRunMs); });
    serve(list);
    engine.service->Start();
    QTRY_VERIFY_WITH_TIMEOUT(!requestsTo("/parts/2").isEmpty(), kRunMs);
    release.release();
    QTRY_VERIFY_WITH_TIMEOUT(engine.ended(), kRunMs);

    if (twice) {
        QCOMPARE(engine.failure(), QStringLiteral("Part 2 of the game download is damaged."));
        QTRY_COMPARE_WITH_TIMEOUT(resumeStateBytes(), qint64(4096), kRunMs);
        QTest::qWait(100);
        QCOMPARE(resumeStateBytes(), qint64(4096));
        QCOMPARE(engine.failed->count(), 1);
        QCOMPARE(engine.patch.bottomLabel(), QString());
        return;
    }
    QCOMPARE(engine.failure(), QString());
    const QList<RequestLogEntry> all = server.requests();
    QList<qsizetype> part2, part3;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i].path == "/parts/1")
            part2.append(i);
        if (all[i].path == "/parts/2")
            part3.append(i);
    }
    // Found while part 3 came down: that download stopped, part 2 came again
    // whole, and part 3 again from its start, the file cut back to part 2's.
    QCOMPARE(part2.size(), 2);
    QCOMPARE(part3.size(), 2);
    QVERIFY(part3[0] < part2[1]);
    QVERIFY(all[part2[1]].range.isEmpty());
    QVERIFY(all[part3[1]].range.isEmpty());
    QCOMPARE(readFile(PakUpdate::dataPakPath()), installedServerPack());
}

void tst_PatchService::aDamagedPatchStopsTheNextDownload()
{
    const QByteArray p5 = PackFixture::patch(5, {{1, "uno"}});
    const QByteArray p6 = PackFixture::patch(6, {{2, pattern(3000, 22)}});
    // Patch 5 comes down damaged while patch 6, which stands still partway,
    // is on its way.
    server.script("/patches/5", {HttpAnswer::bytes(QByteArray(p5.size(), 'x'))});
    server.script("/patches/6", {stalled(resumable(p6), 1000)});
    const auto engine =
        run({{"/v2/patches", json(QJsonArray{patchEntry(5, p5), patchEntry(6, p6)})},
             {"/patches/5", resumable(p5)},
             {"/patches/6", resumable(p6)}});
    QCOMPARE(engine->failure(), QString());
    QCOMPARE(requestsTo("/patches/5").size(), 2);
    QVERIFY(requestsTo("/patches/5")[1].range.isEmpty());
    QCOMPARE(packVersion(), 6);
    QStringList applied;
    for (const QString& line : LogCapture::snapshot())
        if (line.contains("Patch applied:"))
            applied.append(line.section("Patch applied:", 1).trimmed());
    QCOMPARE(applied, QStringList({"5", "6"}));
}

void tst_PatchService::aPatchListedTwiceWaitsForItsFile()
{
    // Both are patch 5 and come down into 5.vpatch: the second is fetched
    // only once the first has been applied and its file removed.
    const QByteArray first = PackFixture::patch(5, {{1, "uno"}});
    const QByteArray second = PackFixture::patch(5, {{2, pattern(3000, 23)}});
    QJsonObject again = patchEntry(5, second);
    again.insert("url", "patches/5b");
    const auto engine = run({{"/v2/patches", json(QJsonArray{patchEntry(5, first), again})},
                             {"/patches/5", resumable(first)},
                             {"/patches/5b", resumable(second)}});
    QCOMPARE(engine->failure(), QString());
    QCOMPARE(engine->completed->count(), 1);
    QCOMPARE(requestsTo("/patches/5").size(), 1);
    const auto requests = requestsTo("/patches/5b");
    QCOMPARE(requests.size(), 1);
    QVERIFY(requests[0].range.isEmpty());
}

void tst_PatchService::nothingGoesOnAfterAFailure()
{
    QFile::remove(PakUpdate::dataPakPath());
    Overrides list = fullDownload(kServerPack, {4096, 100, kServerPack.size() - 4196}, 7, "g2");
    list.insert("/parts/1", HttpAnswer::bytes(QByteArray(100, 'x')));
    list.insert("/parts/2", stalled(resumable(kServerPack.mid(4196)), 10));
    QSemaphore release;
    int syncs = 0; // written by the workers, one after the other
    Engine engine;
    engine.service->setFileSync(
        [&](const QString&) { return syncs++ > 0 || release.tryAcquire(1, kRunMs); });
    serve(list);
    engine.service->Start();
    // Part 2 comes down damaged twice while part 1 waits in its sync and
    // part 3 is on its way: once that sync lands, nothing goes on.
    QTRY_VERIFY_WITH_TIMEOUT(engine.ended(), kRunMs);
    QCOMPARE(engine.failure(), QStringLiteral("Part 2 of the game download is damaged."));
    const qsizetype requests = server.requests().size();
    release.release();
    QTRY_COMPARE_WITH_TIMEOUT(resumeStateBytes(), qint64(4096), kRunMs);
    QTest::qWait(200);
    QCOMPARE(server.requests().size(), requests);
    QCOMPARE(resumeStateBytes(), qint64(4096));
    QCOMPARE(engine.failed->count(), 1);
    QCOMPARE(engine.patch.actionLabel(), QStringLiteral("Updating error"));
}

void tst_PatchService::aResumeStateWithoutItsDownloadIsRemoved_data()
{
    QTest::addColumn<bool>("withDownload");
    QTest::newRow("left alone by a stop after the install's move") << false;
    QTest::newRow("beside its download") << true;
}

void tst_PatchService::aResumeStateWithoutItsDownloadIsRemoved()
{
    QFETCH(bool, withDownload);
    QVERIFY(QDir().mkpath(PakUpdate::downloadDir()));
    QVERIFY(writeFile(PakUpdate::resumeStatePath(), QByteArray(64, 'a') + "\n4299\n"));
    if (withDownload)
        QVERIFY(writeFile(PakUpdate::downloadedClientPath(), "part"));
    const auto engine = run();
    QCOMPARE(engine->completed->count(), 1);
    QCOMPARE(QFile::exists(PakUpdate::resumeStatePath()), withDownload);
}

void tst_PatchService::partsAreSyncedBesideTheNextDownload()
{
    QFile::remove(PakUpdate::dataPakPath());
    const Overrides list =
        fullDownload(kServerPack, {4096, 100, kServerPack.size() - 4196}, 7, "g2");
    QSemaphore release;
    QSemaphore entered;
    int syncs = 0; // written by the workers, one after the other
    Engine engine;
    // The first sync takes until the test lets it go; later ones are at once.
    engine.service->setFileSync([&](const QString&) {
        const bool first = syncs++ == 0;
        entered.release();
        return !first || release.tryAcquire(1, kRunMs);
    });
    serve(list);
    engine.service->Start();
    // While the first part's sync runs, the other two parts come down and are
    // verified, the resume state still names no byte (a stop now loses
    // nothing that it claims), and the install waits for the sync.
    QTRY_VERIFY_WITH_TIMEOUT(engine.actionLabels.contains("Installing the game data..."), kRunMs);
    QTest::qWait(100);
    QCOMPARE(entered.available(), 1);
    QVERIFY(!requestsTo("/parts/2").isEmpty());
    QCOMPARE(resumeStateBytes(), qint64(0));
    QVERIFY(!QFile::exists(PakUpdate::dataPakPath()));
    release.release();
    QTRY_VERIFY_WITH_TIMEOUT(engine.ended(), kRunMs);
    QCOMPARE(engine.failure(), QString());
    QVERIFY(entered.available() >= 2);
    QCOMPARE(readFile(PakUpdate::dataPakPath()), installedServerPack());
}

void tst_PatchService::resumeStateNamesOnlySyncedBytes_data()
{
    QTest::addColumn<bool>("syncWorks");
    QTest::addColumn<qint64>("named");
    QTest::newRow("syncs succeed") << true << qint64(4196);
    QTest::newRow("syncs fail") << false << qint64(0);
}

void tst_PatchService::resumeStateNamesOnlySyncedBytes()
{
    QFETCH(bool, syncWorks);
    QFETCH(qint64, named);
    QFile::remove(PakUpdate::dataPakPath());
    Overrides list = fullDownload(kServerPack, {4096, 100, kServerPack.size() - 4196}, 7, "g2");
    list.insert("/parts/2", HttpAnswer::empty(404));
    serve(list);
    Engine engine;
    engine.service->setFileSync([syncWorks](const QString&) { return syncWorks; });
    engine.service->Start();
    QTRY_VERIFY_WITH_TIMEOUT(engine.ended(), kRunMs);
    QVERIFY2(engine.failure().startsWith("Game download failed: "), qPrintable(engine.failure()));
    // The failure came while the second part's sync may still run: the state
    // is what the syncs that succeeded recorded.
    QTRY_COMPARE_WITH_TIMEOUT(resumeStateBytes(), named, kRunMs);
    QTest::qWait(100);
    QCOMPARE(resumeStateBytes(), named);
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
    QCOMPARE(packVersion(), 7);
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
    QSignalSpy answered(&server, &vorn::webapi::LocalHttpServer::requestAnswered);
    engine.service->Start();
    engine.service.reset();
    QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, kRunMs);
    QTest::qWait(500);
    QVERIFY(engine.completed->isEmpty());
    QVERIFY(requestsTo("/v2/version").isEmpty());
}

void tst_PatchService::wholeGeneratedGame()
{
    QTemporaryDir contentDir;
    const QString content = contentDir.filePath(QStringLiteral("content"));
    const QString generated = makeDevContent(content);
    QVERIFY2(generated.isEmpty(), qPrintable(generated));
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
    QStringList fetched;
    for (const RequestLogEntry& request : requestsTo("/v2/client/file"))
        fetched << QUrlQuery(QUrl(QString::fromUtf8(request.target))).queryItemValue("name");
    QVERIFY2(fetched.contains("game.exe"), qPrintable(fetched.join(' ')));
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

    // The stand-in game runs as Play starts it, and keeps the token to itself.
    const QString token(64, QLatin1Char('e'));
    QProcess game;
    game.setWorkingDirectory(folder->path());
    game.start(folder->filePath("game.exe"), {"start", "-ip", "127.0.0.1", "-t", token});
    QVERIFY2(game.waitForFinished(10000), qPrintable(game.errorString()));
    QCOMPARE(game.exitStatus(), QProcess::NormalExit);
    QCOMPARE(game.exitCode(), 0);
    const QString shown = QString::fromUtf8(game.readAllStandardOutput()).trimmed();
    QCOMPARE(shown, QStringLiteral("game.exe started in %1 with: start -ip 127.0.0.1 -t "
                                   "eeeeeeee... (64 characters)")
                        .arg(QDir(folder->path()).canonicalPath()));
    QVERIFY(QString::fromUtf8(readFile(folder->filePath("game.log"))).trimmed().endsWith(shown));
}

QTEST_GUILESS_MAIN(tst_PatchService)
#include "tst_patchservice.moc"
