#include "app/Constants.h"
#include "services/UpdateLists.h"

#include <QJsonArray>
#include <QtTest>

namespace {

const QString kSha = QStringLiteral("ab").repeated(32);
const QString kBadPart = QStringLiteral("The server's game download list holds a bad part.");
const QString kNoVersion = QStringLiteral("The server's game download list has no version.");
const QString kBadPatch = QStringLiteral("The server's patch list holds a bad patch.");
const QString kBadSpecial = QStringLiteral("The server's special file list holds a bad file.");

QJsonObject with(QJsonObject object, const char* key, const QJsonValue& value)
{
    object.insert(QLatin1String(key), value);
    return object;
}

QJsonObject without(QJsonObject object, const char* key)
{
    object.remove(QLatin1String(key));
    return object;
}

QJsonDocument fullList(const QJsonArray& parts)
{
    return QJsonDocument(QJsonObject{{"version", 7}, {"generation", "g2"}, {"parts", parts}});
}

const QJsonObject kPart{{"size", 10}, {"sha256", kSha}, {"url", "parts/0"}};
const QJsonObject kPatch{{"id", 5}, {"bytes", 10}, {"sha256", kSha}, {"url", "patches/5"}};
const QJsonObject kSpecial{{"hash", "9"}, {"size", 3}, {"sha256", kSha}, {"url", "files/9"}};

} // namespace

class tst_UpdateLists : public QObject
{
    Q_OBJECT

private slots:
    void fullDownloadList();
    void fullDownloadListWithoutGeneration();
    void badFullDownloadList_data();
    void badFullDownloadList();
    void patchList();
    void badPatchList_data();
    void badPatchList();
    void specialFileList();
    void badSpecialFileList_data();
    void badSpecialFileList();
};

void tst_UpdateLists::fullDownloadList()
{
    const QJsonArray parts{
        with(kPart, "sha256", kSha.toUpper()),
        QJsonObject{{"size", 20}, {"sha256", kSha}, {"url", "https://cdn.test/1"}}};
    int version = 0;
    QString generation;
    std::vector<FullPart> read;
    QString error;
    QVERIFY(parseFullDownloadList(fullList(parts), &version, &generation, &read, &error));
    QCOMPARE(error, QString());
    QCOMPARE(version, 7);
    QCOMPARE(generation, QStringLiteral("g2"));
    QCOMPARE(read.size(), size_t(2));
    QCOMPARE(read[0].offset, 0);
    QCOMPARE(read[0].size, 10);
    QCOMPARE(read[0].sha256, kSha);
    QCOMPARE(read[0].url, QUrl(kApiBaseUrl).resolved(QUrl("parts/0")));
    QCOMPARE(read[1].offset, 10);
    QCOMPARE(read[1].end(), 30);
    QCOMPARE(read[1].url, QUrl("https://cdn.test/1"));
}

void tst_UpdateLists::fullDownloadListWithoutGeneration()
{
    const QJsonDocument list(QJsonObject{{"version", 0}, {"parts", QJsonArray{kPart}}});
    int version = -1;
    QString generation;
    std::vector<FullPart> parts;
    QString error;
    QVERIFY(parseFullDownloadList(list, &version, &generation, &parts, &error));
    QCOMPARE(version, 0);
    QCOMPARE(generation, QStringLiteral("0"));
}

void tst_UpdateLists::badFullDownloadList_data()
{
    QTest::addColumn<QJsonDocument>("list");
    QTest::addColumn<QString>("message");
    QTest::newRow("root an array") << QJsonDocument(QJsonArray{kPart}) << kNoVersion;
    QTest::newRow("no version") << QJsonDocument(QJsonObject{{"parts", QJsonArray{kPart}}})
                                << kNoVersion;
    QTest::newRow("version a string")
        << QJsonDocument(QJsonObject{{"version", "7"}, {"parts", QJsonArray{kPart}}}) << kNoVersion;
    QTest::newRow("negative version")
        << QJsonDocument(QJsonObject{{"version", -1}, {"parts", QJsonArray{kPart}}}) << kNoVersion;
    QTest::newRow("generation with a control character")
        << QJsonDocument(
               QJsonObject{{"version", 7}, {"generation", "g\t2"}, {"parts", QJsonArray{kPart}}})
        << QStringLiteral("The server's game download names no client version or generation.");
    QTest::newRow("part size 0") << fullList({with(kPart, "size", 0)}) << kBadPart;
    QTest::newRow("part size negative") << fullList({with(kPart, "size", -10)}) << kBadPart;
    QTest::newRow("part size a string") << fullList({with(kPart, "size", "10")}) << kBadPart;
    QTest::newRow("part digest 63") << fullList({with(kPart, "sha256", kSha.left(63))}) << kBadPart;
    QTest::newRow("part digest not hex")
        << fullList({with(kPart, "sha256", kSha.left(63) + QLatin1Char('g'))}) << kBadPart;
    QTest::newRow("part without url") << fullList({without(kPart, "url")}) << kBadPart;
    QTest::newRow("part not an object") << fullList({QJsonValue(10)}) << kBadPart;
    QTest::newRow("bad part after a good one")
        << fullList({kPart, with(kPart, "url", "")}) << kBadPart;
    const QJsonObject huge = with(kPart, "size", double(qint64(1) << 62));
    QTest::newRow("parts passing 2^62 bytes") << fullList({huge, huge}) << kBadPart;
    QTest::newRow("no parts") << QJsonDocument(QJsonObject{{"version", 7}})
                              << QStringLiteral("The server offers no game download yet.");
    QTest::newRow("empty parts") << fullList({})
                                 << QStringLiteral("The server offers no game download yet.");
}

void tst_UpdateLists::badFullDownloadList()
{
    QFETCH(QJsonDocument, list);
    QFETCH(QString, message);
    int version = 0;
    QString generation;
    std::vector<FullPart> parts;
    QString error;
    QVERIFY(!parseFullDownloadList(list, &version, &generation, &parts, &error));
    QCOMPARE(error, message);
}

void tst_UpdateLists::patchList()
{
    const QJsonArray list{with(with(kPatch, "id", 7), "sha256", kSha.toUpper()), kPatch};
    std::vector<PatchInfo> patches;
    QString error;
    QVERIFY(parsePatchList(QJsonDocument(list), 4, &patches, &error));
    QCOMPARE(error, QString());
    QCOMPARE(patches.size(), size_t(2));
    QCOMPARE(patches[0].id, 5);
    QCOMPARE(patches[1].id, 7);
    QCOMPARE(patches[1].bytes, 10);
    QCOMPARE(patches[1].sha256, kSha);
    QCOMPARE(patches[0].url, QUrl(kApiBaseUrl).resolved(QUrl("patches/5")));
}

void tst_UpdateLists::badPatchList_data()
{
    QTest::addColumn<QJsonArray>("list");
    QTest::addColumn<int>("after");
    QTest::newRow("id the pack's version") << QJsonArray{kPatch} << 5;
    QTest::newRow("id before the pack's version") << QJsonArray{kPatch} << 6;
    QTest::newRow("id missing") << QJsonArray{without(kPatch, "id")} << 0;
    QTest::newRow("bytes 0") << QJsonArray{with(kPatch, "bytes", 0)} << 4;
    QTest::newRow("bytes missing") << QJsonArray{without(kPatch, "bytes")} << 4;
    QTest::newRow("digest 65") << QJsonArray{with(kPatch, "sha256", kSha + "a")} << 4;
    QTest::newRow("without url") << QJsonArray{with(kPatch, "url", "")} << 4;
    QTest::newRow("not an object") << QJsonArray{QJsonValue("5")} << 4;
    QTest::newRow("bad patch after a good one")
        << QJsonArray{with(kPatch, "id", 6), with(kPatch, "id", 4)} << 4;
}

void tst_UpdateLists::badPatchList()
{
    QFETCH(QJsonArray, list);
    QFETCH(int, after);
    std::vector<PatchInfo> patches;
    QString error;
    QVERIFY(!parsePatchList(QJsonDocument(list), after, &patches, &error));
    QCOMPARE(error, kBadPatch);
}

void tst_UpdateLists::specialFileList()
{
    const QJsonArray list{with(kSpecial, "hash", "FFFFFFFFFFFFFFFF"),
                          with(with(kSpecial, "hash", "1a"), "sha256", kSha.toUpper())};
    std::vector<PakUpdate::SpecialFile> files;
    QString error;
    QVERIFY(parseSpecialFileList(QJsonDocument(list), &files, &error));
    QCOMPARE(error, QString());
    QCOMPARE(files.size(), size_t(2));
    QCOMPARE(files[0].hash, std::numeric_limits<quint64>::max());
    QCOMPARE(files[1].hash, quint64(0x1a));
    QCOMPARE(files[1].size, 3);
    QCOMPARE(files[1].sha256, kSha);
    QCOMPARE(files[1].url, QUrl(kApiBaseUrl).resolved(QUrl("files/9")));
    QVERIFY(files[1].data.isEmpty());
}

void tst_UpdateLists::badSpecialFileList_data()
{
    QTest::addColumn<QJsonArray>("list");
    for (const char* hash : {"-1", "0x", "12345678901234567", "", "g"})
        QTest::addRow("hash '%s'", hash) << QJsonArray{with(kSpecial, "hash", hash)};
    QTest::newRow("hash a number") << QJsonArray{with(kSpecial, "hash", 9)};
    QTest::newRow("size 0") << QJsonArray{with(kSpecial, "size", 0)};
    QTest::newRow("digest missing") << QJsonArray{without(kSpecial, "sha256")};
    QTest::newRow("without url") << QJsonArray{without(kSpecial, "url")};
    QTest::newRow("bad file after a good one") << QJsonArray{kSpecial, with(kSpecial, "size", -1)};
}

void tst_UpdateLists::badSpecialFileList()
{
    QFETCH(QJsonArray, list);
    std::vector<PakUpdate::SpecialFile> files;
    QString error;
    QVERIFY(!parseSpecialFileList(QJsonDocument(list), &files, &error));
    QCOMPARE(error, kBadSpecial);
}

QTEST_GUILESS_MAIN(tst_UpdateLists)
#include "tst_updatelists.moc"
