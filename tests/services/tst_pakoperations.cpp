#include "services/PakUpdate.h"
#include "tests/services/kit/Digests.h"
#include "tests/services/kit/FileSizeLimit.h"
#include "tests/services/kit/PackFixture.h"
#include "tests/services/kit/TestFiles.h"

#include "assets/CookedPackDiskFile.h"
#include "assets/CookedPackReader.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>

using PackFixture::File;
using PakUpdate::SpecialFile;

namespace {

const QString kInUse = QStringLiteral("data.pak is in use: close the game and start the launcher "
                                      "again.");

// Another process holding a file open under its lock, as the running game
// holds data.pak: util-linux's flock keeps the lock while its command runs.
class OtherProcessLock
{
public:
    OtherProcessLock(const QString& path, bool exclusive)
    {
        m_process.start(QStringLiteral("flock"),
                        {exclusive ? QStringLiteral("-x") : QStringLiteral("-s"), path,
                         QStringLiteral("-c"), QStringLiteral("echo held; read line")});
        m_held = m_process.waitForStarted(10000) && m_process.waitForReadyRead(10000) &&
                 m_process.readAllStandardOutput().startsWith("held");
    }

    ~OtherProcessLock()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }

    bool held() const { return m_held; }

private:
    QProcess m_process;
    bool m_held = false;
};

struct PackView
{
    bool read = false;
    vorn::assets::CookedPackHeader header;
};

PackView readPack(const QString& path)
{
    PackView view;
    vorn::assets::CookedPackDiskFile file;
    const char* reason = nullptr;
    view.read = file.open(QFile::encodeName(path).constData(), 0) &&
                vorn::assets::readPackHeader(file, view.header, reason);
    return view;
}

// The stored bytes of one pack entry, or a null array when there is none.
QByteArray storedContent(const QString& path, quint64 hash)
{
    vorn::assets::CookedPackDiskFile file;
    vorn::assets::CookedPackHeader header;
    const char* reason = nullptr;
    if (!file.open(QFile::encodeName(path).constData(), 0) ||
        !vorn::assets::readPackHeader(file, header, reason))
        return {};
    const vorn::assets::CookedPackEntry* entry = vorn::assets::findPackEntry(header, hash);
    if (!entry)
        return {};
    QByteArray bytes(qsizetype(entry->size), Qt::Uninitialized);
    if (!file.read(entry->offset, bytes.data(), entry->size))
        return {};
    return bytes.isNull() ? QByteArray("") : bytes;
}

SpecialFile special(quint64 hash, const QByteArray& content)
{
    SpecialFile file;
    file.hash = hash;
    file.size = content.size();
    file.sha256 = sha256Hex(content);
    file.url = QUrl(QStringLiteral("http://127.0.0.1/special/%1").arg(hash));
    file.data = content;
    return file;
}

QString cannotOpenForWriting(const QString& path, int code)
{
    return QStringLiteral("Cannot open %1 for writing (system error %2): check that the game "
                          "folder can be written.")
        .arg(QDir::toNativeSeparators(path))
        .arg(code);
}

} // namespace

class tst_PakOperations : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void versionRead_data();
    void versionRead();
    void versionReadOfAPackHeldByAnotherProcess();

    void installReplacesThePackAndClearsOldFiles_data();
    void installReplacesThePackAndClearsOldFiles();
    void installRefusesBadInputBeforeTouchingFiles_data();
    void installRefusesBadInputBeforeTouchingFiles();
    void installOfAnUnreadableDownload_data();
    void installOfAnUnreadableDownload();
    void installOverAPackInUse();

    void patchApplies();
    void patchFailures_data();
    void patchFailures();
    void patchOntoAPackInUse();

    void specialFilesSelectedWrittenAndThenCurrent();
    void specialSelectionFailures_data();
    void specialSelectionFailures();
    void specialWriteFailures_data();
    void specialWriteFailures();
    void specialWriteRecoversAnInterruptedPack();
    void writesThatFailMidway_data();
    void writesThatFailMidway();

private:
    QString path(const QString& name) const { return m_folder->filePath(name); }
    void writePack(const std::vector<File>& files, quint32 version = 3,
                   const QByteArray& generation = "gen-1");

    std::unique_ptr<QTemporaryDir> m_folder;
};

void tst_PakOperations::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    PakUpdate::setGameFolder(m_folder->path());
    QVERIFY(QDir().mkpath(PakUpdate::downloadDir()));
}

void tst_PakOperations::cleanup()
{
    PakUpdate::setGameFolder(QString());
    m_folder.reset();
}

void tst_PakOperations::writePack(const std::vector<File>& files, quint32 version,
                                  const QByteArray& generation)
{
    QVERIFY(writeFile(PakUpdate::dataPakPath(), PackFixture::pack(files, version, generation)));
}

void tst_PakOperations::versionRead_data()
{
    // pack: the bytes of data.pak, null for no file; fileSize: how long the
    // file is made beyond them (sparse), 0 to leave it.
    QTest::addColumn<QByteArray>("pack");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("generation");
    // An empty error means the full download, any other a fatal error.
    QTest::addColumn<QString>("error");
    const QByteArray valid = PackFixture::pack({{7, "seven"}}, 41, "2024-06");
    QByteArray otherFormat = valid;
    otherFormat[0] = 2;
    QByteArray brokenSlot = valid;
    brokenSlot[600 - 1] ^= 1;
    QTest::newRow("valid") << valid << qint64(0) << true << 41 << "2024-06"
                           << "";
    QTest::newRow("non-ASCII generation") << PackFixture::pack({}, 2, "Frühling ✓") << qint64(0)
                                          << true << 2 << QStringLiteral("Frühling ✓") << "";
    QTest::newRow("generation of 32 bytes") << PackFixture::pack({}, 2, QByteArray(32, 'g'))
                                            << qint64(0) << true << 2 << QString(32, u'g') << "";
    QTest::newRow("version 0") << PackFixture::pack({}, 0, "g") << qint64(0) << true << 0 << "g"
                               << "";
    QTest::newRow("no pack") << QByteArray() << qint64(0) << false << -99 << "untouched"
                             << "";
    QTest::newRow("4095 bytes") << valid.left(4095) << qint64(0) << false << -99 << "untouched"
                                << "";
    QTest::newRow("other format") << otherFormat << qint64(0) << false << -99 << "untouched"
                                  << "";
    QTest::newRow("damaged slot") << brokenSlot << qint64(0) << false << -99 << "untouched"
                                  << "";
    QTest::newRow("empty generation")
        << PackFixture::pack({}, 5, "") << qint64(0) << false << 5 << ""
        << "";
    QTest::newRow("version with the top bit")
        << PackFixture::pack({}, 0x80000001u, "g") << qint64(0) << false << int(0x80000001u) << "g"
        << "";
    QTest::newRow("index too large for memory")
        << PackFixture::hugeIndexHead() << PackFixture::kHugeIndexPackSize << false << -99
        << "untouched"
        << "data.pak does not read: not enough memory for the pack's index";
}

void tst_PakOperations::versionRead()
{
    QFETCH(QByteArray, pack);
    QFETCH(qint64, fileSize);
    QFETCH(bool, usable);
    QFETCH(int, version);
    QFETCH(QString, generation);
    QFETCH(QString, error);
    if (!pack.isNull())
        QVERIFY(writeFile(PakUpdate::dataPakPath(), pack));
    if (fileSize > 0)
        QVERIFY(QFile::resize(PakUpdate::dataPakPath(), fileSize));
    int readVersion = -99;
    QString readGeneration = QStringLiteral("untouched");
    QString readError = QStringLiteral("stale");
    QCOMPARE(PakUpdate::readPakVersion(&readVersion, &readGeneration, &readError), usable);
    QCOMPARE(readVersion, version);
    QCOMPARE(readGeneration, generation);
    QCOMPARE(readError, error);
}

void tst_PakOperations::versionReadOfAPackHeldByAnotherProcess()
{
    writePack({{7, "seven"}}, 41, "g");
    int version = -99;
    QString generation;
    QString error;
    {
        OtherProcessLock writer(PakUpdate::dataPakPath(), true);
        QVERIFY(writer.held());
        QVERIFY(!PakUpdate::readPakVersion(&version, &generation, &error));
        QCOMPARE(error, QStringLiteral("data.pak cannot be opened (system error 32): close what "
                                       "holds it and start the launcher again."));
    }
    // Other readers share the pack.
    OtherProcessLock reader(PakUpdate::dataPakPath(), false);
    QVERIFY(reader.held());
    QVERIFY(PakUpdate::readPakVersion(&version, &generation, &error));
    QCOMPARE(version, 41);
    QVERIFY(error.isEmpty());
}

void tst_PakOperations::installReplacesThePackAndClearsOldFiles_data()
{
    QTest::addColumn<bool>("oldPack");
    QTest::newRow("over an existing pack") << true;
    QTest::newRow("first install") << false;
}

void tst_PakOperations::installReplacesThePackAndClearsOldFiles()
{
    QFETCH(bool, oldPack);
    if (oldPack)
        writePack({{5, "old five"}}, 9, "old");
    const QString downloaded = PakUpdate::downloadedClientPath();
    QVERIFY(writeFile(downloaded, PackFixture::pack({{5, "new five"}, {6, "six"}}, 0, "")));
    PakUpdate::saveResumeOffset(QStringLiteral("key"), 100);
    const QStringList obsolete{"data.vah", "data.vaf", "version", "data.pak.version",
                               "data.pak.generation"};
    for (const QString& name : obsolete)
        QVERIFY(writeFile(path(name), "old"));
    QVERIFY(writeFile(path("game.exe"), "game"));

    QString error;
    const QString generation = QStringLiteral("Gen ü 2");
    QVERIFY(PakUpdate::installDownloadedClient(downloaded, 12, generation, &error));
    QVERIFY(error.isEmpty());

    int version = -1;
    QString readGeneration;
    QVERIFY(PakUpdate::readPakVersion(&version, &readGeneration, &error));
    QCOMPARE(version, 12);
    QCOMPARE(readGeneration, generation);
    QCOMPARE(storedContent(PakUpdate::dataPakPath(), 5), QByteArray("new five"));
    QCOMPARE(storedContent(PakUpdate::dataPakPath(), 6), QByteArray("six"));
    QVERIFY(!QFile::exists(downloaded));
    QVERIFY(!QFile::exists(PakUpdate::resumeStatePath()));
    for (const QString& name : obsolete)
        QVERIFY2(!QFile::exists(path(name)), qPrintable(name));
    QVERIFY(QFile::exists(path("game.exe")));
}

void tst_PakOperations::installRefusesBadInputBeforeTouchingFiles_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("generation");
    QTest::newRow("version -1") << -1 << "g";
    QTest::newRow("no generation") << 3 << "";
    // 16 two-byte characters and one more byte: 33 bytes of UTF-8.
    QTest::newRow("33 bytes of generation") << 3 << QString(16, u'ü') + "a";
}

void tst_PakOperations::installRefusesBadInputBeforeTouchingFiles()
{
    QFETCH(int, version);
    QFETCH(QString, generation);
    writePack({{5, "old"}});
    const QByteArray oldPack = readFile(PakUpdate::dataPakPath());
    const QByteArray newPack = PackFixture::pack({{5, "new"}}, 0, "x");
    QVERIFY(writeFile(PakUpdate::downloadedClientPath(), newPack));
    PakUpdate::saveResumeOffset(QStringLiteral("key"), 100);
    QVERIFY(writeFile(path("data.vah"), "old"));

    QString error;
    QVERIFY(!PakUpdate::installDownloadedClient(PakUpdate::downloadedClientPath(), version,
                                                generation, &error));
    QCOMPARE(error, QStringLiteral("The server's game download names no client version or "
                                   "generation."));
    QCOMPARE(readFile(PakUpdate::dataPakPath()), oldPack);
    QCOMPARE(readFile(PakUpdate::downloadedClientPath()), newPack);
    QVERIFY(QFile::exists(PakUpdate::resumeStatePath()));
    QVERIFY(QFile::exists(path("data.vah")));
}

void tst_PakOperations::installOfAnUnreadableDownload_data()
{
    QTest::addColumn<QByteArray>("download");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QByteArray()
                             << "The downloaded client does not read: cannot open it";
    QTest::newRow("too short") << QByteArray(100, 'x')
                               << "The downloaded client does not read: the file is shorter "
                                  "than a pack's header";
}

void tst_PakOperations::installOfAnUnreadableDownload()
{
    QFETCH(QByteArray, download);
    QFETCH(QString, message);
    writePack({{5, "old"}});
    const QByteArray oldPack = readFile(PakUpdate::dataPakPath());
    if (!download.isNull())
        QVERIFY(writeFile(PakUpdate::downloadedClientPath(), download));
    QString error;
    QVERIFY(!PakUpdate::installDownloadedClient(PakUpdate::downloadedClientPath(), 3, "g", &error));
    QCOMPARE(error, message);
    QCOMPARE(readFile(PakUpdate::dataPakPath()), oldPack);
}

void tst_PakOperations::installOverAPackInUse()
{
    writePack({{5, "old"}});
    const QByteArray oldPack = readFile(PakUpdate::dataPakPath());
    const QString downloaded = PakUpdate::downloadedClientPath();
    QVERIFY(writeFile(downloaded, PackFixture::pack({{5, "new"}}, 0, "x")));
    PakUpdate::saveResumeOffset(QStringLiteral("key"), 100);
    QString error;
    {
        // The game reads the pack while the launcher tries to replace it.
        OtherProcessLock game(PakUpdate::dataPakPath(), false);
        QVERIFY(game.held());
        QVERIFY(!PakUpdate::installDownloadedClient(downloaded, 4, "new gen", &error));
        QCOMPARE(error, kInUse);
        QCOMPARE(readFile(PakUpdate::dataPakPath()), oldPack);
        QVERIFY(QFile::exists(downloaded));
        QVERIFY(QFile::exists(PakUpdate::resumeStatePath()));
    }
    // The download, already stamped, installs on the next try.
    QVERIFY(PakUpdate::installDownloadedClient(downloaded, 4, "new gen", &error));
    int version = 0;
    QString generation;
    QVERIFY(PakUpdate::readPakVersion(&version, &generation, &error));
    QCOMPARE(version, 4);
    QCOMPARE(generation, QStringLiteral("new gen"));
}

void tst_PakOperations::patchApplies()
{
    writePack({{1, "one"}, {2, "two"}}, 4, "gen");
    const QString patchPath = PakUpdate::downloadDir() + "/5.vpatch";
    QVERIFY(writeFile(patchPath, PackFixture::patch(5, {{2, "two, longer now"}, {3, "three"}})));
    QString error;
    QVERIFY(PakUpdate::applyPatchFile(patchPath, 5, &error));
    QVERIFY(error.isEmpty());
    int version = 0;
    QString generation;
    QVERIFY(PakUpdate::readPakVersion(&version, &generation, &error));
    QCOMPARE(version, 5);
    QCOMPARE(generation, QStringLiteral("gen"));
    QCOMPARE(storedContent(PakUpdate::dataPakPath(), 1), QByteArray("one"));
    QCOMPARE(storedContent(PakUpdate::dataPakPath(), 2), QByteArray("two, longer now"));
    QCOMPARE(storedContent(PakUpdate::dataPakPath(), 3), QByteArray("three"));
    // The engine deletes applied patches itself.
    QVERIFY(QFile::exists(patchPath));
}

void tst_PakOperations::patchFailures_data()
{
    // patch: the bytes of the patch file, null for no file; pack likewise.
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<QByteArray>("pack");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("patchKept");
    const QByteArray pack = PackFixture::pack({{1, "one"}}, 10, "gen");
    const QByteArray good = PackFixture::patch(11, {{1, "uno"}});
    QByteArray otherFormat = good;
    otherFormat[0] = 2;
    QByteArray damagedFile = good;
    damagedFile[damagedFile.size() - 1] = 'X';
    QString packPath = QStringLiteral("<game>/data.pak");

    QTest::newRow("no patch file")
        << QByteArray() << pack << "Patch 11 does not read: cannot open it" << false;
    QTest::newRow("11 bytes") << good.left(11) << pack
                              << "Patch 11 does not read: the file is shorter than a patch's "
                                 "header"
                              << false;
    QTest::newRow("other format") << otherFormat << pack
                                  << "Patch 11 does not read: the patch is of another version"
                                  << false;
    QTest::newRow("one byte too many")
        << good + "!" << pack << "Patch 11 does not read: the patch is longer than its files"
        << false;
    QTest::newRow("another patch") << PackFixture::patch(12, {{1, "uno"}}) << pack
                                   << "The file downloaded as patch 11 is patch 12." << false;
    QTest::newRow("file does not match its digest")
        << damagedFile << pack
        << "Patch 11 does not apply: a file of the patch does not match its digest" << true;
    QTest::newRow("damaged pack")
        << good << pack.left(4000)
        << "Patch 11 does not apply: the file is shorter than a pack's header" << true;
    QTest::newRow("no pack") << good << QByteArray() << cannotOpenForWriting(packPath, ENOENT)
                             << true;
}

void tst_PakOperations::patchFailures()
{
    QFETCH(QByteArray, patch);
    QFETCH(QByteArray, pack);
    QFETCH(QString, message);
    QFETCH(bool, patchKept);
    if (!pack.isNull())
        QVERIFY(writeFile(PakUpdate::dataPakPath(), pack));
    const QString patchPath = PakUpdate::downloadDir() + "/11.vpatch";
    if (!patch.isNull())
        QVERIFY(writeFile(patchPath, patch));

    QString error;
    QVERIFY(!PakUpdate::applyPatchFile(patchPath, 11, &error));
    message.replace(QDir::toNativeSeparators("<game>"), QDir::toNativeSeparators(m_folder->path()));
    QCOMPARE(error, message);
    QCOMPARE(QFile::exists(patchPath), patchKept);
    if (!pack.isNull()) {
        // Nothing reached the pack: it still reads, with its old version.
        const PackView view = readPack(PakUpdate::dataPakPath());
        QCOMPARE(view.read, pack.size() >= 4096);
        if (view.read)
            QCOMPARE(view.header.version, 10u);
    }
}

void tst_PakOperations::patchOntoAPackInUse()
{
    writePack({{1, "one"}}, 10, "gen");
    const QByteArray before = readFile(PakUpdate::dataPakPath());
    const QString patchPath = PakUpdate::downloadDir() + "/11.vpatch";
    QVERIFY(writeFile(patchPath, PackFixture::patch(11, {{1, "uno"}})));
    OtherProcessLock game(PakUpdate::dataPakPath(), false);
    QVERIFY(game.held());
    QString error;
    QVERIFY(!PakUpdate::applyPatchFile(patchPath, 11, &error));
    QCOMPARE(error, kInUse);
    QCOMPARE(readFile(PakUpdate::dataPakPath()), before);
    QVERIFY(QFile::exists(patchPath));
}

void tst_PakOperations::specialFilesSelectedWrittenAndThenCurrent()
{
    QByteArray pack =
        PackFixture::pack({{0x10, "alpha"}, {0x20, "beta"}, {0x30, "gamma"}}, 3, "gen");
    // gamma's index entry still names its size and digest, but its bytes rotted.
    pack[PackFixture::contentOffset(pack, 0x30)] = 'G';
    QVERIFY(writeFile(PakUpdate::dataPakPath(), pack));

    const std::vector<SpecialFile> candidates{special(0x10, "alpha"), special(0x20, "beta two"),
                                              special(0x30, "gamma"), special(0x40, "delta")};
    std::vector<SpecialFile> selected{special(0x99, "stale")};
    QString error;
    QVERIFY(PakUpdate::selectSpecialFiles(candidates, &selected, &error));
    QVERIFY(error.isEmpty());
    QCOMPARE(selected.size(), size_t(3));
    QCOMPARE(selected[0].hash, quint64(0x20));
    QCOMPARE(selected[1].hash, quint64(0x30));
    QCOMPARE(selected[2].hash, quint64(0x40));
    QCOMPARE(selected[1].url, candidates[2].url);

    QVERIFY(PakUpdate::writeSpecialFiles(selected, &error));
    const QString packPath = PakUpdate::dataPakPath();
    QCOMPARE(storedContent(packPath, 0x10), QByteArray("alpha"));
    QCOMPARE(storedContent(packPath, 0x20), QByteArray("beta two"));
    QCOMPARE(storedContent(packPath, 0x30), QByteArray("gamma"));
    QCOMPARE(storedContent(packPath, 0x40), QByteArray("delta"));
    const PackView view = readPack(packPath);
    QVERIFY(view.read);
    QCOMPARE(view.header.version, 3u);
    QVERIFY(!view.header.beingUpdated);

    QVERIFY(PakUpdate::selectSpecialFiles(candidates, &selected, &error));
    QVERIFY(selected.empty());
    QVERIFY(PakUpdate::selectSpecialFiles({}, &selected, &error));
    QVERIFY(selected.empty());
}

void tst_PakOperations::specialSelectionFailures_data()
{
    QTest::addColumn<QByteArray>("pack");
    QTest::addColumn<SpecialFile>("candidate");
    QTest::addColumn<QString>("message");
    const QByteArray pack = PackFixture::pack({{0x10, "alpha"}}, 3, "gen");
    const QString badDigest = QStringLiteral("The server's special file list holds a bad digest.");
    const QString badFile = QStringLiteral("The server's special file list holds a bad file.");
    SpecialFile shortDigest = special(0x10, "alpha");
    shortDigest.sha256.chop(2);
    SpecialFile notHex = special(0x10, "alpha");
    notHex.sha256 = QString(64, u'z');
    SpecialFile hashZero = special(0, "alpha");
    SpecialFile huge = special(0x10, "alpha");
    huge.size = qint64(1) << 32;
    QTest::newRow("digest of 31 bytes") << pack << shortDigest << badDigest;
    QTest::newRow("digest not hexadecimal") << pack << notHex << badDigest;
    QTest::newRow("hash 0") << pack << hashZero << badFile;
    QTest::newRow("size beyond 32 bits") << pack << huge << badFile;
    QTest::newRow("no pack") << QByteArray() << special(0x10, "alpha")
                             << "data.pak does not read: cannot open it";
    QTest::newRow("damaged pack")
        << pack.left(10) << special(0x10, "alpha")
        << "data.pak does not read: the file is shorter than a pack's header";
}

void tst_PakOperations::specialSelectionFailures()
{
    QFETCH(QByteArray, pack);
    QFETCH(SpecialFile, candidate);
    QFETCH(QString, message);
    if (!pack.isNull())
        QVERIFY(writeFile(PakUpdate::dataPakPath(), pack));
    // A good candidate first: the failure discards the whole selection.
    std::vector<SpecialFile> selected;
    QString error;
    QVERIFY(!PakUpdate::selectSpecialFiles({special(0x50, "new"), candidate}, &selected, &error));
    QCOMPARE(error, message);
}

void tst_PakOperations::specialWriteFailures_data()
{
    QTest::addColumn<bool>("packPresent");
    QTest::addColumn<bool>("packInUse");
    QTest::addColumn<SpecialFile>("file");
    QTest::addColumn<QString>("message");
    SpecialFile shorter = special(0x20, "beta");
    shorter.size = 5;
    SpecialFile hashZero = special(0, "beta");
    QTest::newRow("length differs from the announced size")
        << true << false << shorter << "A file came down damaged; start the launcher again.";
    QTest::newRow("hash 0") << true << false << hashZero
                            << "The server's special file list holds a bad file.";
    QTest::newRow("pack in use") << true << true << special(0x20, "beta") << kInUse;
    QTest::newRow("no pack") << false << false << special(0x20, "beta")
                             << cannotOpenForWriting("<game>/data.pak", ENOENT);
}

void tst_PakOperations::specialWriteFailures()
{
    QFETCH(bool, packPresent);
    QFETCH(bool, packInUse);
    QFETCH(SpecialFile, file);
    QFETCH(QString, message);
    if (packPresent)
        writePack({{0x10, "alpha"}});
    const QByteArray before = readFile(PakUpdate::dataPakPath());
    std::unique_ptr<OtherProcessLock> game;
    if (packInUse) {
        game = std::make_unique<OtherProcessLock>(PakUpdate::dataPakPath(), false);
        QVERIFY(game->held());
    }
    QString error;
    // A good file first: nothing at all is written when any file is refused.
    QVERIFY(!PakUpdate::writeSpecialFiles({special(0x50, "new"), file}, &error));
    message.replace(QDir::toNativeSeparators("<game>"), QDir::toNativeSeparators(m_folder->path()));
    QCOMPARE(error, message);
    QCOMPARE(readFile(PakUpdate::dataPakPath()), before);
}

void tst_PakOperations::specialWriteRecoversAnInterruptedPack()
{
    QByteArray pack = PackFixture::packBeingUpdated({{0x10, "alpha"}, {0x30, "gamma"}}, 3, "gen");
    pack[PackFixture::contentOffset(pack, 0x30)] = 'G';
    QVERIFY(writeFile(PakUpdate::dataPakPath(), pack));
    QVERIFY(readPack(PakUpdate::dataPakPath()).header.beingUpdated);

    QString error;
    QVERIFY(PakUpdate::writeSpecialFiles({special(0x20, "beta")}, &error));
    const PackView view = readPack(PakUpdate::dataPakPath());
    QVERIFY(view.read);
    QVERIFY(!view.header.beingUpdated);
    // The damaged entry, left over from the interrupted update, is gone.
    QCOMPARE(view.header.entries.size(), size_t(2));
    QCOMPARE(storedContent(PakUpdate::dataPakPath(), 0x10), QByteArray("alpha"));
    QCOMPARE(storedContent(PakUpdate::dataPakPath(), 0x20), QByteArray("beta"));
    QVERIFY(storedContent(PakUpdate::dataPakPath(), 0x30).isNull());
}

void tst_PakOperations::writesThatFailMidway_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("message");
    QTest::newRow("install, stamping the download")
        << "install"
        << "Cannot write the downloaded client: cannot write the pack's index";
    QTest::newRow("special file appended")
        << "new special"
        << "Cannot write a special file into data.pak: cannot write a file into "
           "the pack";
    QTest::newRow("special file in place, then the index")
        << "changed special"
        << "Cannot write data.pak's index: cannot write the pack's index";
}

void tst_PakOperations::writesThatFailMidway()
{
    QFETCH(QString, operation);
    QFETCH(QString, message);
    writePack({{0x10, "alpha"}}, 3, "gen");
    const QByteArray before = readFile(PakUpdate::dataPakPath());
    const QString downloaded = PakUpdate::downloadedClientPath();
    QVERIFY(writeFile(downloaded, PackFixture::pack({{0x10, "alpha"}}, 0, "")));

    QString error;
    bool done = true;
    {
        // Room for what the files hold, none to grow them.
        FileSizeLimit disk(before.size());
        QVERIFY(disk.set());
        if (operation == "install")
            done = PakUpdate::installDownloadedClient(downloaded, 4, "g", &error);
        else if (operation == "new special")
            done = PakUpdate::writeSpecialFiles({special(0x40, "delta")}, &error);
        else
            done = PakUpdate::writeSpecialFiles({special(0x10, "ALPHA")}, &error);
    }
    QVERIFY(!done);
    QCOMPARE(error, message);
    // The pack in use still reads as it was; the next edit recovers whatever
    // the failed one left marked.
    QCOMPARE(storedContent(PakUpdate::dataPakPath(), 0x10).size(), 5);
    QVERIFY(readPack(PakUpdate::dataPakPath()).read);
    if (operation == "install")
        QCOMPARE(readFile(PakUpdate::dataPakPath()), before);
    QVERIFY(PakUpdate::writeSpecialFiles({special(0x10, "alpha")}, &error));
    QCOMPARE(storedContent(PakUpdate::dataPakPath(), 0x10), QByteArray("alpha"));
}

QTEST_GUILESS_MAIN(tst_PakOperations)
#include "tst_pakoperations.moc"
