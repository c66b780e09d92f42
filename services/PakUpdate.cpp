#include "services/PakUpdate.h"

#include "assets/CookedPackDiskFile.h"
#include "assets/CookedPackEditor.h"
#include "assets/CookedPackReader.h"
#include "assets/PatchApplier.h"
#include "assets/PatchReader.h"
#include "platform/ReplacingMove.h"
#include "services/CryptoHash.h"
#include "services/NativePath.h"
#include "services/UpdateMessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace PakUpdate {

namespace {

using vorn::assets::CookedPackDiskFile;
using vorn::assets::CookedPackEditor;
using vorn::assets::CookedPackHeader;
using Digest = std::array<std::uint8_t, 32>;

constexpr int kModeRead = 0;
constexpr int kModeWrite = 1;
constexpr quint64 kMaxPackFileSize = std::numeric_limits<std::uint32_t>::max();
// The reason put into a message when a file did not open.
constexpr const char* kCannotOpenReason = "cannot open it";

// Files that older installs kept beside the pack.
const char* const kObsoleteFiles[] = {"data.vah", "data.vaf", "version", "data.pak.version",
                                      "data.pak.generation"};

QString& gameFolderOverride()
{
    static QString folder;
    return folder;
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool openFile(CookedPackDiskFile& file, const QString& path, int mode)
{
    return file.open(nativePath(path).c_str(), mode);
}

QString reasonText(const char* reason)
{
    return QString::fromLatin1(reason && *reason ? reason : "unknown");
}

QString unreadablePackText(const char* reason)
{
    return QStringLiteral("data.pak does not read: %1").arg(reasonText(reason));
}

// The generation is stored as UTF-8, zero-padded to 32 bytes.
QString generationText(const std::array<std::uint8_t, 32>& bytes)
{
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    return QString::fromUtf8(text, qstrnlen(text, bytes.size()));
}

Digest sha256Of(QByteArrayView data)
{
    Digest digest;
    sha256Digest(reinterpret_cast<const std::uint8_t*>(data.data()), quint64(data.size()),
                 digest.data());
    return digest;
}

// True when the pack holds the candidate whole: its index entry names the
// size and digest, and the stored bytes hash to that digest.
bool holdsCurrent(CookedPackDiskFile& pack, const CookedPackHeader& header, const SpecialFile& file,
                  const QByteArray& digest)
{
    const vorn::assets::CookedPackEntry* entry = vorn::assets::findPackEntry(header, file.hash);
    if (!entry || qint64(entry->size) != file.size ||
        std::memcmp(entry->sha256.data(), digest.constData(), entry->sha256.size()) != 0)
        return false;
    const auto read = [&pack, entry](qint64 done, char* data, qint64 length) {
        return pack.read(entry->offset + quint64(done), data, quint64(length)) ? length : 0;
    };
    return CryptoHash::hashRange(qint64(entry->size), read, CryptoHash::Algorithm::Sha256) ==
           digest;
}

// Hash 0 names no file, and the pack holds files below 4 GiB only.
bool fitsThePack(const SpecialFile& file)
{
    return file.hash != 0 && file.size > 0 && quint64(file.size) <= kMaxPackFileSize;
}

// What a downloaded special file must be before it may enter the pack; the
// empty text when it may.
QString specialFileFault(const SpecialFile& file)
{
    if (!fitsThePack(file))
        return kBadSpecialFileText;
    if (file.data.size() != file.size)
        return kDamagedFileText;
    return {};
}

} // namespace

void setGameFolder(const QString& folder)
{
    gameFolderOverride() = QDir::fromNativeSeparators(folder);
}

QString gameFolder()
{
    const QString& folder = gameFolderOverride();
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

QString dataPakPath()
{
    return gameFolder() + QStringLiteral("/data.pak");
}

QString downloadDir()
{
    return gameFolder() + QStringLiteral("/download");
}

QString resumeStatePath()
{
    return downloadDir() + QStringLiteral("/data.pak.new.state");
}

QString downloadedClientPath()
{
    return downloadDir() + QStringLiteral("/data.pak.new");
}

qint64 loadResumeOffset(const QString& key)
{
    QFile state(resumeStatePath());
    if (state.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromLatin1(state.readAll()).split(u'\n');
        state.close();
        if (lines.size() >= 2 && lines.at(0) == key) {
            // The state only ever claims bytes that the download holds: a
            // shorter file (cut back, or lost in a crash) caps what is trusted.
            const qint64 stored = lines.at(1).toLongLong();
            const qint64 held = QFileInfo(downloadedClientPath()).size();
            return qBound<qint64>(0, stored, held);
        }
    }
    QFile::remove(downloadedClientPath());
    saveResumeOffset(key, 0);
    return 0;
}

void saveResumeOffset(const QString& key, qint64 bytes)
{
    QDir().mkpath(downloadDir());
    QSaveFile state(resumeStatePath());
    if (!state.open(QIODevice::WriteOnly))
        return;
    state.write((key + u'\n' + QString::number(bytes) + u'\n').toUtf8());
    state.commit();
}

void removeOrphanedResumeState()
{
    if (!QFileInfo::exists(downloadedClientPath()))
        QFile::remove(resumeStatePath());
}

bool readPakVersion(int* version, QString* generation, QString* error)
{
    error->clear();
    CookedPackDiskFile file;
    if (!openFile(file, dataPakPath(), kModeRead)) {
        if (QFileInfo::exists(dataPakPath()))
            *error = QStringLiteral("data.pak cannot be opened (system error %1): close what "
                                    "holds it and start the launcher again.")
                         .arg(file.lastOpenError());
        return false;
    }
    CookedPackHeader header;
    const char* reason = nullptr;
    if (!vorn::assets::readPackHeader(file, header, reason)) {
        // Only a pack that is not whole calls for the full download; a read
        // that failed in passing must not throw the player's game away.
        if (!vorn::assets::isPackDamage(reason))
            *error = unreadablePackText(reason);
        return false;
    }
    *version = static_cast<int>(header.version);
    *generation = generationText(header.generation);
    return !generation->isEmpty() && *version >= 0;
}

bool installDownloadedClient(const QString& path, int version, const QString& generation,
                             QString* error)
{
    const QByteArray generationUtf8 = generation.toUtf8();
    if (version < 0 || generationUtf8.isEmpty() || generationUtf8.size() > 32) {
        *error = kNoClientVersionText;
        return false;
    }
    std::array<std::uint8_t, 32> generationBytes{};
    std::memcpy(generationBytes.data(), generationUtf8.constData(), generationUtf8.size());
    {
        CookedPackDiskFile file;
        CookedPackHeader header;
        const char* reason = kCannotOpenReason;
        if (!openFile(file, path, kModeWrite) ||
            !vorn::assets::readPackHeader(file, header, reason)) {
            *error =
                QStringLiteral("The downloaded client does not read: %1").arg(reasonText(reason));
            return false;
        }
        CookedPackEditor editor(file, header);
        editor.setVersionAndGeneration(std::uint32_t(version), generationBytes);
        CookedPackHeader committed;
        reason = nullptr;
        if (!editor.commit(committed, reason)) {
            *error =
                QStringLiteral("Cannot write the downloaded client: %1").arg(reasonText(reason));
            return false;
        }
    }
    const std::uint32_t code =
        vorn::platform::replacingMove(nativePath(path).c_str(), nativePath(dataPakPath()).c_str());
    if (code != 0) {
        *error = openErrorText(dataPakPath(), code);
        return false;
    }
    QFile::remove(resumeStatePath());
    QDir folder(gameFolder());
    for (const char* name : kObsoleteFiles)
        folder.remove(QString::fromLatin1(name));
    return true;
}

bool applyPatchFile(const QString& path, int expectedNumber, QString* error)
{
    {
        CookedPackDiskFile patch;
        vorn::assets::PatchContents contents;
        const char* reason = kCannotOpenReason;
        if (!openFile(patch, path, kModeRead) ||
            !vorn::assets::readPatch(patch, contents, reason)) {
            patch.close();
            QFile::remove(path);
            *error = QStringLiteral("Patch %1 does not read: %2")
                         .arg(QString::number(expectedNumber), reasonText(reason));
            return false;
        }
        if (qint64(contents.number) != expectedNumber) {
            patch.close();
            QFile::remove(path);
            *error = QStringLiteral("The file downloaded as patch %1 is patch %2.")
                         .arg(QString::number(expectedNumber), QString::number(contents.number));
            return false;
        }
    }
    CookedPackDiskFile pack;
    if (!openFile(pack, dataPakPath(), kModeWrite)) {
        *error = openErrorText(dataPakPath(), pack.lastOpenError());
        return false;
    }
    CookedPackDiskFile patch;
    if (!openFile(patch, path, kModeRead)) {
        *error = QStringLiteral("Cannot read ") + path;
        return false;
    }
    vorn::assets::PatchApplyStats stats;
    const char* reason = nullptr;
    if (!vorn::assets::applyPatch(pack, patch, sha256Digest, stats, reason, {})) {
        *error = QStringLiteral("Patch %1 does not apply: %2")
                     .arg(QString::number(expectedNumber), reasonText(reason));
        return false;
    }
    return true;
}

bool selectSpecialFiles(const std::vector<SpecialFile>& candidates,
                        std::vector<SpecialFile>* selected, QString* error)
{
    selected->clear();
    CookedPackDiskFile pack;
    CookedPackHeader header;
    const char* reason = kCannotOpenReason;
    if (!openFile(pack, dataPakPath(), kModeRead) ||
        !vorn::assets::readPackHeader(pack, header, reason)) {
        *error = unreadablePackText(reason);
        return false;
    }
    for (const SpecialFile& candidate : candidates) {
        if (!fitsThePack(candidate)) {
            *error = kBadSpecialFileText;
            return false;
        }
        const QByteArray digest = QByteArray::fromHex(candidate.sha256.toUtf8());
        if (digest.size() != 32) {
            *error = QStringLiteral("The server's special file list holds a bad digest.");
            return false;
        }
        if (!holdsCurrent(pack, header, candidate, digest))
            selected->push_back(candidate);
    }
    return true;
}

bool writeSpecialFiles(const std::vector<SpecialFile>& files, QString* error)
{
    // Every file is checked before the first write, so that a bad one leaves
    // the pack untouched.
    for (const SpecialFile& file : files) {
        const QString fault = specialFileFault(file);
        if (!fault.isEmpty()) {
            *error = fault;
            return false;
        }
    }
    CookedPackDiskFile pack;
    if (!openFile(pack, dataPakPath(), kModeWrite)) {
        *error = openErrorText(dataPakPath(), pack.lastOpenError());
        return false;
    }
    CookedPackHeader header;
    const char* reason = nullptr;
    if (!vorn::assets::readPackHeader(pack, header, reason)) {
        *error = unreadablePackText(reason);
        return false;
    }
    CookedPackEditor editor(pack, header);
    std::uint64_t removed = 0;
    if (!vorn::assets::verifyAfterInterruptedUpdate(pack, header, editor, sha256Digest, removed,
                                                    reason)) {
        *error = unreadablePackText(reason);
        return false;
    }
    for (const SpecialFile& file : files) {
        const Digest digest = sha256Of(file.data);
        const auto size = std::uint32_t(file.data.size());
        // The file was chosen because its stored bytes are damaged even when
        // the index looks current: drop the entry so the write is not skipped.
        const vorn::assets::CookedPackEntry* entry = editor.findFile(file.hash);
        if (entry && entry->size == size && entry->sha256 == digest)
            editor.removeFile(file.hash);
        int mode = 0;
        reason = nullptr;
        if (!editor.writeFile(file.hash, file.data.constData(), size, digest, mode, reason)) {
            *error = QStringLiteral("Cannot write a special file into data.pak: %1")
                         .arg(reasonText(reason));
            return false;
        }
    }
    CookedPackHeader committed;
    reason = nullptr;
    if (!editor.commit(committed, reason)) {
        *error = QStringLiteral("Cannot write data.pak's index: %1").arg(reasonText(reason));
        return false;
    }
    return true;
}

void sha256Digest(const std::uint8_t* data, std::uint64_t length, std::uint8_t* out)
{
    CryptoHash hash(CryptoHash::Algorithm::Sha256);
    hash.addData(reinterpret_cast<const char*>(data), qsizetype(length));
    const QByteArray digest = hash.result();
    // A failed digest (CryptoHash has warned) must not leave the caller's
    // bytes as they were.
    std::memset(out, 0, 32);
    std::memcpy(out, digest.constData(), std::size_t(digest.size()));
}

QString sha256OfFileRange(const QString& path, qint64 start, qint64 length)
{
    return QString::fromLatin1(
        CryptoHash::hashFileRange(path, start, length, CryptoHash::Algorithm::Sha256).toHex());
}

bool isSha256Hex(const QString& text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), isHexDigit);
}

bool sameDigestText(const QString& computed, const QString& expected)
{
    return !computed.isEmpty() && computed.compare(expected, Qt::CaseInsensitive) == 0;
}

QString openErrorText(const QString& path, quint32 code)
{
    constexpr quint32 kSharingViolation = 32;
    constexpr quint32 kLockViolation = 33;
    if (code == kSharingViolation || code == kLockViolation)
        return QStringLiteral("data.pak is in use: close the game and start the launcher again.");
    return QStringLiteral("Cannot open %1 for writing (system error %2): check that the game "
                          "folder can be written.")
        .arg(QDir::toNativeSeparators(path), QString::number(code));
}

} // namespace PakUpdate
