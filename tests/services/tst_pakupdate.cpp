#include "services/PakUpdate.h"
#include "tests/services/kit/Digests.h"
#include "tests/services/kit/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QByteArray patternBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return bytes;
}

} // namespace

class tst_PakUpdate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pathsFollowTheGameFolder();

    void resumeStateRoundTrip();
    void resumeStateOnLoad_data();
    void resumeStateOnLoad();

    void fileRangeDigest_data();
    void fileRangeDigest();
    void digestTexts_data();
    void digestTexts();
    void openErrorTexts_data();
    void openErrorTexts();

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

void tst_PakUpdate::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    PakUpdate::setGameFolder(m_folder->path());
}

void tst_PakUpdate::cleanup()
{
    PakUpdate::setGameFolder(QString());
    m_folder.reset();
}

void tst_PakUpdate::pathsFollowTheGameFolder()
{
    const QString folder = m_folder->path();
    QCOMPARE(PakUpdate::dataPakPath(), folder + "/data.pak");
    QCOMPARE(PakUpdate::downloadDir(), folder + "/download");
    QCOMPARE(PakUpdate::resumeStatePath(), folder + "/download/data.pak.new.state");
    QCOMPARE(PakUpdate::downloadedClientPath(), folder + "/download/data.pak.new");
    PakUpdate::setGameFolder(QString());
    QCOMPARE(PakUpdate::gameFolder(), QCoreApplication::applicationDirPath());
}

void tst_PakUpdate::resumeStateRoundTrip()
{
    const QString key = sha256Hex("7 abc");
    QVERIFY(QDir().mkpath(PakUpdate::downloadDir()));
    QVERIFY(writeFile(PakUpdate::downloadedClientPath(), QByteArray(5000, 'x')));
    PakUpdate::saveResumeOffset(key, 4096);
    QCOMPARE(readFile(PakUpdate::resumeStatePath()), (key + "\n4096\n").toUtf8());
    QCOMPARE(PakUpdate::loadResumeOffset(key), qint64(4096));
    // Nothing is left beside the state: it is replaced in one step.
    QCOMPARE(QDir(PakUpdate::downloadDir()).entryList(QDir::Files),
             (QStringList{"data.pak.new", "data.pak.new.state"}));
    QCOMPARE(readFile(PakUpdate::downloadedClientPath()).size(), 5000);
}

void tst_PakUpdate::resumeStateOnLoad_data()
{
    // state: the file's bytes, null for no file; client: the size of
    // data.pak.new, -1 for none.
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<qint64>("client");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<bool>("reset");
    const QByteArray key = "k1";
    QTest::newRow("same key") << key + "\n300\n" << qint64(1000) << qint64(300) << false;
    QTest::newRow("no final newline") << key + "\n300" << qint64(1000) << qint64(300) << false;
    QTest::newRow("another key") << QByteArray("k2\n300\n") << qint64(1000) << qint64(0) << true;
    QTest::newRow("key differs in case")
        << QByteArray("K1\n300\n") << qint64(1000) << qint64(0) << true;
    QTest::newRow("no state file") << QByteArray() << qint64(1000) << qint64(0) << true;
    QTest::newRow("one line") << key << qint64(1000) << qint64(0) << true;
    QTest::newRow("empty file") << QByteArray("") << qint64(1000) << qint64(0) << true;
    QTest::newRow("binary junk") << QByteArray("\xff\x00\x81\x7f", 4) << qint64(1000) << qint64(0)
                                 << true;
    QTest::newRow("not a number") << key + "\nmany\n" << qint64(1000) << qint64(0) << false;
    QTest::newRow("negative") << key + "\n-5\n" << qint64(1000) << qint64(0) << false;
    QTest::newRow("beyond the download") << key + "\n999999\n"
                                         << qint64(1000) << qint64(1000) << false;
    QTest::newRow("download gone") << key + "\n300\n" << qint64(-1) << qint64(0) << false;
}

void tst_PakUpdate::resumeStateOnLoad()
{
    QFETCH(QByteArray, state);
    QFETCH(qint64, client);
    QFETCH(qint64, offset);
    QFETCH(bool, reset);
    QVERIFY(QDir().mkpath(PakUpdate::downloadDir()));
    if (!state.isNull())
        QVERIFY(writeFile(PakUpdate::resumeStatePath(), state));
    if (client >= 0)
        QVERIFY(writeFile(PakUpdate::downloadedClientPath(), QByteArray(client, 'p')));

    QCOMPARE(PakUpdate::loadResumeOffset("k1"), offset);
    if (reset) {
        QVERIFY(!QFile::exists(PakUpdate::downloadedClientPath()));
        QCOMPARE(readFile(PakUpdate::resumeStatePath()), QByteArray("k1\n0\n"));
    } else {
        QCOMPARE(QFile::exists(PakUpdate::downloadedClientPath()), client >= 0);
        QCOMPARE(readFile(PakUpdate::resumeStatePath()), state);
    }
}

void tst_PakUpdate::fileRangeDigest_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("readable");
    // Larger than one read, so that ranges cross the chunk boundaries.
    const qint64 size = 5 * 1024 * 1024 + 3;
    QTest::newRow("whole file, to the end") << qint64(0) << qint64(-1) << true;
    QTest::newRow("whole file, by length") << qint64(0) << size << true;
    QTest::newRow("inner range") << qint64(1) << size - 2 << true;
    QTest::newRow("small range") << qint64(4096) << qint64(100) << true;
    QTest::newRow("tail to the end") << qint64(1048577) << qint64(-1) << true;
    QTest::newRow("empty range at the end") << size << qint64(-1) << true;
    QTest::newRow("empty range inside") << qint64(10) << qint64(0) << true;
    QTest::newRow("one byte past the end") << qint64(0) << size + 1 << false;
    QTest::newRow("range past the end") << size - 10 << qint64(20) << false;
    QTest::newRow("start beyond the end") << size + 1 << qint64(-1) << false;
    QTest::newRow("start beyond, with length") << size + 1 << qint64(0) << false;
    QTest::newRow("negative start") << qint64(-1) << qint64(10) << false;
}

void tst_PakUpdate::fileRangeDigest()
{
    QFETCH(qint64, start);
    QFETCH(qint64, length);
    QFETCH(bool, readable);
    const QByteArray bytes = patternBytes(5 * 1024 * 1024 + 3);
    const QString path = m_folder->filePath("range.bin");
    QVERIFY(writeFile(path, bytes));

    const QString digest = PakUpdate::sha256OfFileRange(path, start, length);
    if (!readable) {
        QVERIFY(digest.isEmpty());
        QVERIFY(!PakUpdate::sameDigestText(digest, sha256Hex(QByteArray())));
        return;
    }
    QCOMPARE(digest, sha256Hex(bytes.mid(start, length < 0 ? -1 : length)));
}

void tst_PakUpdate::digestTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isHex");
    const QString digest = sha256Hex("abc");
    QTest::newRow("lower case") << digest << true;
    QTest::newRow("mixed case") << digest.left(32).toUpper() + digest.mid(32) << true;
    QTest::newRow("63 digits") << digest.left(63) << false;
    QTest::newRow("65 digits") << digest + "0" << false;
    QTest::newRow("letter g") << "g" + digest.mid(1) << false;
    QTest::newRow("space") << " " + digest.mid(1) << false;
    QTest::newRow("full-width digit") << QString(QChar(0xff10)) + digest.mid(1) << false;
    QTest::newRow("empty") << QString() << false;
}

void tst_PakUpdate::digestTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, isHex);
    QCOMPARE(PakUpdate::isSha256Hex(text), isHex);
    if (!text.isEmpty()) {
        QVERIFY(PakUpdate::sameDigestText(text, text.toUpper()));
        QVERIFY(PakUpdate::sameDigestText(text.toUpper(), text.toLower()));
        QVERIFY(!PakUpdate::sameDigestText(text, text + "0"));
    }
    // An unreadable file gives an empty text, which never matches.
    QVERIFY(!PakUpdate::sameDigestText(QString(), text));
    QVERIFY(!PakUpdate::sameDigestText(QString(""), QString("")));
}

void tst_PakUpdate::openErrorTexts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("message");
    const QString inUse = "data.pak is in use: close the game and start the launcher again.";
    QTest::newRow("sharing violation") << "C:/Games/VORN/data.pak" << 32u << inUse;
    QTest::newRow("lock violation") << "C:/Games/VORN/data.pak" << 33u << inUse;
    QTest::newRow("access denied")
        << "C:/Games/VORN/data.pak" << 5u
        << "Cannot open " + QDir::toNativeSeparators("C:/Games/VORN/data.pak") +
               " for writing (system error 5): check that the game folder can be written.";
    QTest::newRow("placeholder in the path")
        << "/games/%2 %1/data.pak" << 4294967295u
        << "Cannot open " + QDir::toNativeSeparators("/games/%2 %1/data.pak") +
               " for writing (system error 4294967295): check that the game folder can be "
               "written.";
}

void tst_PakUpdate::openErrorTexts()
{
    QFETCH(QString, path);
    QFETCH(quint32, code);
    QFETCH(QString, message);
    QCOMPARE(PakUpdate::openErrorText(path, code), message);
}

QTEST_GUILESS_MAIN(tst_PakUpdate)
#include "tst_pakupdate.moc"
