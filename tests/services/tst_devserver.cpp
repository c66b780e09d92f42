// The development server as run-dev.sh runs it: content from the generator
// with a game from vorn-gamegen, served by the vorn-devserver process, read
// through NetworkService; the pack and patches it offers read as such.
#include "assets/CookedPackDiskFile.h"
#include "assets/CookedPackReader.h"
#include "assets/PatchReader.h"
#include "services/NetworkService.h"
#include "tests/services/kit/DevContent.h"
#include "tests/services/kit/Digests.h"
#include "tests/services/kit/TestFiles.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 15000;
constexpr int kTimeoutMs = 8000;

struct Result
{
    bool done = false;
    bool ok = false;
    QString message;
    int status = -1;
    QJsonDocument document;
    QString text;
    QByteArray bytes;
};
using ResultPtr = std::shared_ptr<Result>;

} // namespace

class tst_DevServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void serverTexts();
    void launcherFiles();
    void fullDownloadInParts();
    void patchesAfterAVersion();
    void specialFiles();
    void passwordSession();
    void discordRoundTrip();
    void fullDownloadBeingPrepared();
    void sessionsOutliveARestart();
    void promotionEndsAtAFixedMoment_data();
    void promotionEndsAtAFixedMoment();
    void oddPromotionServedAsItStands();
    void serverTellsItsProcess();

private:
    void startServer();
    void stopServer();
    ResultPtr me(const QString& token);
    ResultPtr logout(const QString& token);
    QUrl url(const QString& path) const { return base.resolved(QUrl(path)); }
    ResultPtr json(const QUrl& target);
    ResultPtr text(const QUrl& target);
    ResultPtr bytes(const QUrl& target);
    ResultPtr post(const QString& path, const QJsonObject& body);
    ResultPtr download(const QUrl& target, const QString& path, qint64 position, qint64 range);
    bool wait(const ResultPtr& result);

    QTemporaryDir dir;
    QString content;
    QProcess server;
    QUrl base;
    std::unique_ptr<NetworkService> network;
};

void tst_DevServer::initTestCase()
{
    QVERIFY(dir.isValid());
    content = dir.filePath(QStringLiteral("content"));
    const QString generated = makeDevContent(content);
    QVERIFY2(generated.isEmpty(), qPrintable(generated));
    startServer();
}

void tst_DevServer::cleanupTestCase()
{
    stopServer();
}

void tst_DevServer::startServer()
{
    server.start(QStringLiteral(VORN_DEVSERVER), {"--content", content, "--port", "0"});
    QVERIFY(server.waitForStarted());
    QByteArray banner;
    while (!banner.contains('\n') && server.waitForReadyRead(10000))
        banner += server.readAllStandardOutput();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("on (http://127\\.0\\.0\\.1:\\d+/)"))
            .match(QString::fromUtf8(banner));
    QVERIFY2(match.hasMatch(), banner.constData());
    base = QUrl(match.captured(1));
}

void tst_DevServer::stopServer()
{
    server.kill();
    server.waitForFinished();
}

void tst_DevServer::init()
{
    network = std::make_unique<NetworkService>();
}

bool tst_DevServer::wait(const ResultPtr& result)
{
    return QTest::qWaitFor([&] { return result->done; }, kWaitMs);
}

ResultPtr tst_DevServer::json(const QUrl& target)
{
    auto result = std::make_shared<Result>();
    network->getJsonWithStatus(
        target, {},
        [result](const QJsonDocument& document, int status) {
            *result = {true, true, {}, status, document, {}, {}};
        },
        [result](const QString& message, int status) {
            *result = {true, false, message, status, {}, {}, {}};
        },
        kTimeoutMs);
    return result;
}

ResultPtr tst_DevServer::text(const QUrl& target)
{
    auto result = std::make_shared<Result>();
    network->getText(
        target, [result](const QString& text) { *result = {true, true, {}, 0, {}, text, {}}; },
        [result](const QString& message) { *result = {true, false, message, 0, {}, {}, {}}; },
        kTimeoutMs);
    return result;
}

ResultPtr tst_DevServer::bytes(const QUrl& target)
{
    auto result = std::make_shared<Result>();
    RequestCallbacks<QByteArray> callbacks;
    callbacks.ok = [result](const QByteArray& bytes, int status) {
        *result = {true, true, {}, status, {}, {}, bytes};
    };
    callbacks.error = [result](const QString& message, int status) {
        *result = {true, false, message, status, {}, {}, {}};
    };
    network->getBytes(target, callbacks, kTimeoutMs);
    return result;
}

ResultPtr tst_DevServer::post(const QString& path, const QJsonObject& body)
{
    auto result = std::make_shared<Result>();
    network->postJson(
        url(path), QJsonDocument(body), {},
        [result](const QJsonDocument& document, int status) {
            *result = {true, true, {}, status, document, {}, {}};
        },
        [result](const QString& message, int status) {
            *result = {true, false, message, status, {}, {}, {}};
        },
        kTimeoutMs);
    return result;
}

ResultPtr tst_DevServer::download(const QUrl& target, const QString& path, qint64 position,
                                  qint64 range)
{
    auto result = std::make_shared<Result>();
    RequestCallbacks<QString> callbacks;
    callbacks.ok = [result](const QString& path, int status) {
        *result = {true, true, {}, status, {}, path, {}};
    };
    callbacks.error = [result](const QString& message, int status) {
        *result = {true, false, message, status, {}, {}, {}};
    };
    network->downloadToFile(target, path, position, range, callbacks, kTimeoutMs);
    return result;
}

ResultPtr tst_DevServer::me(const QString& token)
{
    auto result = std::make_shared<Result>();
    network->getJsonAuth(
        url("me"), token,
        [result](const QJsonDocument& document, int status) {
            *result = {true, true, {}, status, document, {}, {}};
        },
        [result](const QString& message, int status) {
            *result = {true, false, message, status, {}, {}, {}};
        },
        kTimeoutMs);
    return result;
}

ResultPtr tst_DevServer::logout(const QString& token)
{
    auto result = std::make_shared<Result>();
    network->postEmptyAuth(
        url("logout"), token,
        [result](int status) { *result = {true, true, {}, status, {}, {}, {}}; },
        [result](const QString& message, int status) {
            *result = {true, false, message, status, {}, {}, {}};
        },
        kTimeoutMs);
    return result;
}

void tst_DevServer::serverTexts()
{
    const ResultPtr status = text(url("server-status"));
    const ResultPtr players = text(url("players-count"));
    const ResultPtr promo = json(url("donation-promo"));
    const ResultPtr news = json(url("news"));
    for (const ResultPtr& result : {status, players, promo, news}) {
        QVERIFY(wait(result));
        QVERIFY2(result->ok, qPrintable(result->message));
    }
    QCOMPARE(status->text, QStringLiteral("1"));
    QCOMPARE(players->text, QStringLiteral("137"));
    QCOMPARE(promo->document.object().value("bonus").toDouble(), 25.0);
    // Whole minutes left of a promotion of 180 written moments ago.
    QCOMPARE(promo->document.object().value("minutesLeft").toInt(), 179);

    const QJsonArray items = news->document.array();
    QCOMPARE(items.size(), 3);
    QList<int> categories;
    for (const QJsonValue& item : items) {
        categories << item.toObject().value("category").toInt();
        QVERIFY(!item.toObject().value("title").toString().isEmpty());
        QVERIFY(
            QDateTime::fromString(item.toObject().value("date").toString(), Qt::ISODate).isValid());
    }
    QCOMPARE(categories, QList<int>({2, 1, 0}));
}

void tst_DevServer::launcherFiles()
{
    const ResultPtr manifest = json(url("v2/client/files"));
    QVERIFY(wait(manifest));
    QVERIFY(manifest->ok);
    const QJsonArray files = manifest->document.array();
    QStringList names;
    for (const QJsonValue& entry : files)
        names << entry.toObject().value("name").toString();
    QVERIFY2(names.contains("game.exe"), qPrintable(names.join(' ')));
    for (const QJsonValue& entry : files) {
        QUrl fileUrl = url("v2/client/file");
        QUrlQuery query;
        query.addQueryItem("name", entry.toObject().value("name").toString());
        fileUrl.setQuery(query);
        const ResultPtr file = bytes(fileUrl);
        QVERIFY(wait(file));
        QVERIFY2(file->ok, qPrintable(file->message));
        QCOMPARE(md5Hex(file->bytes), entry.toObject().value("checksum").toString());
    }

    const ResultPtr outside = bytes(url("v2/client/file?name=..%2Faccounts.json"));
    QVERIFY(wait(outside));
    QVERIFY(!outside->ok);
    QCOMPARE(outside->status, 404);
}

void tst_DevServer::fullDownloadInParts()
{
    const ResultPtr version = json(url("v2/version"));
    const ResultPtr full = json(url("v2/full"));
    QVERIFY(wait(version) && wait(full));
    QVERIFY(version->ok && full->ok);
    const QJsonObject list = full->document.object();
    QCOMPARE(list.value("version").toInt(), 4);
    QVERIFY(!list.value("generation").toString().isEmpty());
    QCOMPARE(version->document.object().value("generation"), list.value("generation"));

    const QString path = dir.filePath(QStringLiteral("download/data.pak.new"));
    const QJsonArray parts = list.value("parts").toArray();
    QVERIFY(parts.size() >= 2);
    qint64 offset = 0;
    for (const QJsonValue& value : parts) {
        const QJsonObject part = value.toObject();
        const QUrl partUrl = base.resolved(QUrl(part.value("url").toString()));
        const ResultPtr result = download(partUrl, path, offset, 0);
        QVERIFY(wait(result));
        QVERIFY2(result->ok, qPrintable(result->message));
        const qint64 size = part.value("size").toInteger();
        QCOMPARE(sha256Hex(readFile(path).mid(offset, size)), part.value("sha256").toString());
        offset += size;
    }
    QCOMPARE(QFileInfo(path).size(), offset);

    // The parts make the game's pack, at the listed version and generation.
    {
        vorn::assets::CookedPackDiskFile pack;
        QVERIFY(pack.open(QFile::encodeName(path).constData(), 0));
        vorn::assets::CookedPackHeader header;
        const char* reason = nullptr;
        QVERIFY2(vorn::assets::readPackHeader(pack, header, reason), reason);
        QCOMPARE(header.version, 4u);
        const auto* text = reinterpret_cast<const char*>(header.generation.data());
        QCOMPARE(QString::fromLatin1(text, qstrnlen(text, 32)),
                 list.value("generation").toString());
        QVERIFY(!header.entries.empty());
    }

    // An interrupted second part resumes with a range and still matches.
    const QJsonObject second = parts.at(1).toObject();
    const qint64 start = parts.at(0).toObject().value("size").toInteger();
    const qint64 cut = start + 12345;
    QVERIFY(second.value("size").toInteger() > 12345);
    const ResultPtr resumed =
        download(base.resolved(QUrl(second.value("url").toString())), path, cut, cut - start);
    QVERIFY(wait(resumed));
    QVERIFY2(resumed->ok, qPrintable(resumed->message));
    QCOMPARE(resumed->status, 206);
    QCOMPARE(sha256Hex(readFile(path).mid(start, second.value("size").toInteger())),
             second.value("sha256").toString());
}

void tst_DevServer::patchesAfterAVersion()
{
    const ResultPtr after4 = json(url("v2/patches?after=4"));
    const ResultPtr after5 = json(url("v2/patches?after=5"));
    const ResultPtr noAfter = json(url("v2/patches"));
    QVERIFY(wait(after4) && wait(after5) && wait(noAfter));
    QVERIFY(after4->ok && after5->ok);
    QCOMPARE(after5->document.array().size(), 2);
    QCOMPARE(after5->document.array().first().toObject().value("id").toInt(), 6);
    QCOMPARE(noAfter->status, 400);

    // The chain after the full download's version: each file is the patch
    // that brings the pack to its id.
    const QJsonArray patches = after4->document.array();
    QCOMPARE(patches.size(), 3);
    for (int i = 0; i < patches.size(); ++i) {
        const QJsonObject patch = patches.at(i).toObject();
        QCOMPARE(patch.value("id").toInt(), 5 + i);
        const QString path = dir.filePath(QStringLiteral("download/%1.vpatch").arg(5 + i));
        const ResultPtr result =
            download(base.resolved(QUrl(patch.value("url").toString())), path, 0, 0);
        QVERIFY(wait(result));
        QVERIFY2(result->ok, qPrintable(result->message));
        const QByteArray bytes = readFile(path);
        QCOMPARE(patch.value("bytes").toInteger(), qint64(bytes.size()));
        QCOMPARE(patch.value("sha256").toString(), sha256Hex(bytes));

        vorn::assets::CookedPackDiskFile file;
        QVERIFY(file.open(QFile::encodeName(path).constData(), 0));
        vorn::assets::PatchContents contents;
        const char* reason = nullptr;
        QVERIFY2(vorn::assets::readPatch(file, contents, reason), reason);
        QCOMPARE(contents.number, quint32(5 + i));
    }
}

void tst_DevServer::specialFiles()
{
    const ResultPtr list = json(url("v2/special"));
    QVERIFY(wait(list));
    QVERIFY(list->ok);
    QVERIFY(!list->document.array().isEmpty());
    for (const QJsonValue& value : list->document.array()) {
        const QJsonObject entry = value.toObject();
        bool ok = false;
        entry.value("hash").toString().toULongLong(&ok, 16);
        QVERIFY(ok);
        const ResultPtr file = bytes(base.resolved(QUrl(entry.value("url").toString())));
        QVERIFY(wait(file));
        QVERIFY2(file->ok, qPrintable(file->message));
        QCOMPARE(qint64(file->bytes.size()), entry.value("size").toInteger());
        QCOMPARE(sha256Hex(file->bytes), entry.value("sha256").toString());
    }
}

void tst_DevServer::passwordSession()
{
    const ResultPtr wrong = post("auth", {{"username", "player"}, {"password", "nope"}});
    const ResultPtr signIn = post("auth", {{"username", "player"}, {"password", "player"}});
    QVERIFY(wait(wrong) && wait(signIn));
    QVERIFY(wrong->ok);
    QVERIFY(!wrong->document.object().value("error").toString().isEmpty());
    QVERIFY(signIn->ok);
    const QJsonObject session = signIn->document.object();
    const QString token = session.value("token").toString();
    QCOMPARE(token.size(), 64);
    QCOMPARE(session.value("userId").toInt(), 7);
    QCOMPARE(session.value("username").toString(), QStringLiteral("player"));
    QCOMPARE(session.value("status").toInt(), 16);
    QCOMPARE(session.value("ip").toString(), QStringLiteral("127.0.0.1"));

    const ResultPtr profile = me(token);
    QVERIFY(wait(profile));
    QVERIFY(profile->ok);
    QJsonObject withoutToken = session;
    withoutToken.remove("token");
    QCOMPARE(profile->document.object(), withoutToken);

    const ResultPtr loggedOut = logout(token);
    QVERIFY(wait(loggedOut));
    QVERIFY(loggedOut->ok);

    const ResultPtr afterLogout = me(token);
    QVERIFY(wait(afterLogout));
    QVERIFY(!afterLogout->ok);
    QCOMPARE(afterLogout->status, 401);
}

void tst_DevServer::discordRoundTrip()
{
    const ResultPtr start = post("auth/discord/start", {});
    QVERIFY(wait(start));
    QVERIFY(start->ok);
    const QString state = start->document.object().value("state").toString();
    const QUrl authorize(start->document.object().value("authorizeUrl").toString());
    QVERIFY(!state.isEmpty());
    QCOMPARE(authorize.host(), QStringLiteral("127.0.0.1"));

    // What the browser shows: a page that hands a code back to the launcher.
    const ResultPtr page = text(authorize);
    QVERIFY(wait(page));
    QVERIFY(page->ok);
    const QRegularExpressionMatch link =
        QRegularExpression(
            QStringLiteral("location.href = \"(vornlauncher://auth/discord\\?[^\"]+)\""))
            .match(page->text);
    QVERIFY2(link.hasMatch(), qPrintable(page->text));
    const QUrlQuery query(QUrl(link.captured(1)));
    QCOMPARE(query.queryItemValue("state"), state);

    const QJsonObject body{{"code", query.queryItemValue("code")}, {"state", state}};
    const ResultPtr complete = post("auth/discord/complete", body);
    QVERIFY(wait(complete));
    QVERIFY(complete->ok);
    QCOMPARE(complete->document.object().value("userId").toInt(), 7);
    QCOMPARE(complete->document.object().value("token").toString().size(), 64);

    const ResultPtr again = post("auth/discord/complete", body);
    QVERIFY(wait(again));
    QVERIFY(!again->document.object().value("error").toString().isEmpty());
}

void tst_DevServer::fullDownloadBeingPrepared()
{
    QFile marker(content + QStringLiteral("/full.preparing"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    const ResultPtr preparing = json(url("v2/full"));
    QVERIFY(wait(preparing));
    QVERIFY(marker.remove());
    QVERIFY(!preparing->ok);
    QCOMPARE(preparing->status, 503);

    const ResultPtr ready = json(url("v2/full"));
    QVERIFY(wait(ready));
    QVERIFY(ready->ok);
}

// A restart of tools/run-dev.sh runs the content generator and the server
// again: a remembered sign-in must still hold, and a sign-out still end it.
void tst_DevServer::sessionsOutliveARestart()
{
    const ResultPtr signIn = post("auth", {{"username", "player"}, {"password", "player"}});
    QVERIFY(wait(signIn));
    QVERIFY(signIn->ok);
    const QString token = signIn->document.object().value("token").toString();
    QCOMPARE(token.size(), 64);
    const QByteArray stored = readFile(content + QStringLiteral("/sessions.json"));
    QVERIFY(stored.contains(sha256Hex(token.toLatin1()).toLatin1()));
    QVERIFY(!stored.contains(token.toLatin1()));

    stopServer();
    const QString generated = makeDevContent(content);
    QVERIFY2(generated.isEmpty(), qPrintable(generated));
    startServer();
    const ResultPtr restored = me(token);
    QVERIFY(wait(restored));
    QVERIFY2(restored->ok, qPrintable(restored->message));
    QCOMPARE(restored->document.object().value("username").toString(), QStringLiteral("player"));

    const ResultPtr loggedOut = logout(token);
    QVERIFY(wait(loggedOut));
    QVERIFY(loggedOut->ok);
    stopServer();
    startServer();
    const ResultPtr afterLogout = me(token);
    QVERIFY(wait(afterLogout));
    QVERIFY(!afterLogout->ok);
    QCOMPARE(afterLogout->status, 401);
}

// The header counts down to the promotion's end; an answer that restarted
// the count at every poll made it jump between "3h left" and "2h left".
void tst_DevServer::promotionEndsAtAFixedMoment_data()
{
    QTest::addColumn<int>("writtenSecondsAgo");
    QTest::addColumn<int>("minutesLeft");
    QTest::newRow("a second ago") << 1 << 179;
    QTest::newRow("100 minutes and a half ago") << 100 * 60 + 30 << 79;
    QTest::newRow("90 seconds before its end") << 180 * 60 - 90 << 1;
    QTest::newRow("30 seconds before its end") << 180 * 60 - 30 << 0;
    QTest::newRow("a minute after its end") << 181 * 60 << 0;
    QTest::newRow("a minute ahead of this clock") << -60 << 180;
}

void tst_DevServer::promotionEndsAtAFixedMoment()
{
    QFETCH(int, writtenSecondsAgo);
    QFETCH(int, minutesLeft);
    const QString promoPath = content + QStringLiteral("/promo.json");
    const QByteArray original = readFile(promoPath);
    QFile promo(promoPath);
    QVERIFY(promo.open(QIODevice::ReadWrite));
    QVERIFY(promo.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-writtenSecondsAgo),
                              QFileDevice::FileModificationTime));
    promo.close();

    const ResultPtr answer = json(url("donation-promo"));
    QVERIFY(wait(answer));
    QVERIFY(writeFile(promoPath, original));
    QVERIFY2(answer->ok, qPrintable(answer->message));
    QCOMPARE(answer->document.object().value("bonus").toDouble(), 25.0);
    QCOMPARE(answer->document.object().value("minutesLeft").toInt(), minutesLeft);
}

void tst_DevServer::oddPromotionServedAsItStands()
{
    const QString promoPath = content + QStringLiteral("/promo.json");
    const QByteArray original = readFile(promoPath);
    const QByteArray odd = R"({"bonus": 50, "minutesLeft": "90"})";
    QVERIFY(writeFile(promoPath, odd));
    const ResultPtr answer = json(url("donation-promo"));
    QVERIFY(wait(answer));
    QVERIFY(writeFile(promoPath, original));
    QVERIFY2(answer->ok, qPrintable(answer->message));
    QCOMPARE(answer->document, QJsonDocument::fromJson(odd));
}

// tools/run-dev.sh waits for this answer before it starts the launcher, so
// that another server already on the port is not taken for it.
void tst_DevServer::serverTellsItsProcess()
{
    const ResultPtr pid = text(url("dev/pid"));
    QVERIFY(wait(pid));
    QVERIFY2(pid->ok, qPrintable(pid->message));
    QCOMPARE(pid->text, QString::number(server.processId()));
}

QTEST_GUILESS_MAIN(tst_DevServer)

#include "tst_devserver.moc"
