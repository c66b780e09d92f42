#include "PatchService.h"

#include "Constants.h"
#include "CryptoHash.h"
#include "ErrorState.h"
#include "FileSync.h"
#include "NativePath.h"
#include "NetworkService.h"
#include "PatchState.h"
#include "RunInThread.h"
#include "SelfReplace.h"
#include "SetAside.h"
#include "StagedFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

namespace {

constexpr int kJsonTimeoutMs = 8000;
constexpr int kDownloadIdleMs = 60000;
constexpr int kPreparingWaitMs = 60000;
constexpr int kRetryDelaysMs[] = {3000, 10000, 30000};
// Launcher files are a program and its libraries; anything longer is not one.
constexpr qint64 kMaxLauncherFileBytes = qint64(1) << 30;
// The whole game download stays far from where sizes and offsets overflow.
constexpr qint64 kMaxDownloadBytes = qint64(1) << 62;

const QString kLauncherExe = QStringLiteral("launcher.exe");
const QString kLauncherNewExe = QStringLiteral("launcher_new.exe");

QString itemCount(int index, size_t count)
{
    return QStringLiteral("%1 / %2").arg(index + 1).arg(count);
}

// A query of the launcher's own: QUrlQuery leaves "+" as it is, which a
// server decoding forms reads as a space, so it goes out as "%2B". Addresses
// that the server gives are fetched as they stand.
QUrl withQueryItem(const QString& base, const QString& key, const QString& value)
{
    QUrlQuery query;
    query.addQueryItem(key, value);
    QUrl url(base);
    url.setQuery(query.query(QUrl::FullyEncoded).replace(QLatin1Char('+'), QLatin1String("%2B")),
                 QUrl::StrictMode);
    return url;
}

bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Windows opens a device for these names, with or without an extension and
// with spaces before it.
bool isDeviceName(const QString& name)
{
    static const QStringList devices = [] {
        QStringList names{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                          QStringLiteral("NUL")};
        for (const QString& digit :
             QStringList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", QStringLiteral("\u00b9"),
                         QStringLiteral("\u00b2"), QStringLiteral("\u00b3")})
            names << QStringLiteral("COM") + digit << QStringLiteral("LPT") + digit;
        return names;
    }();
    QString stem = name.section(QLatin1Char('.'), 0, 0);
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    return devices.contains(stem, Qt::CaseInsensitive);
}

// The update's own files in the launcher folder, which a launcher file must
// never overwrite.
bool isEngineName(const QString& name)
{
    for (const char* owned : {"data.pak", "download", "launcher_new.exe"}) {
        if (name.compare(QLatin1String(owned), Qt::CaseInsensitive) == 0)
            return true;
    }
    return name.endsWith(QLatin1String(vorn::platform::kSetAsideSuffix), Qt::CaseInsensitive);
}

// Names that would reach outside the folder, that Windows takes for another
// file (it drops a trailing dot or space) or a device, that it refuses, or
// that the update itself owns.
bool namesOutsideFolder(const QString& name)
{
    static const QString refused = QStringLiteral("/\\:<>\"|?*");
    return std::any_of(name.begin(), name.end(), [](QChar c) { return refused.contains(c); }) ||
           hasControlCharacter(name) || name.endsWith(QLatin1Char('.')) ||
           name.endsWith(QLatin1Char(' ')) || isDeviceName(name) || isEngineName(name);
}

QString cannotOpenText(const QString& name, bool launcher)
{
    return launcher ? QStringLiteral("Failed to open launcher_new.exe for writing")
                    : QStringLiteral("Failed to open file for writing: ") + name;
}

QString cannotWriteText(const QString& name, bool launcher)
{
    return launcher ? QStringLiteral("Failed to write launcher_new.exe")
                    : QStringLiteral("Failed to write file: ") + name;
}

QString generationOf(const QJsonObject& object)
{
    const QString generation = object.value(QLatin1String("generation")).toString();
    return generation.isEmpty() ? QStringLiteral("0") : generation;
}

QString lowerSha(const QJsonObject& object)
{
    return object.value(QLatin1String("sha256")).toString().toLower();
}

QUrl resolvedUrl(const QJsonObject& object, bool* present)
{
    const QString text = object.value(QLatin1String("url")).toString();
    *present = !text.isEmpty();
    return QUrl(kApiBaseUrl).resolved(QUrl(text));
}

bool parseHash64(const QString& text, quint64* value)
{
    bool ok = false;
    *value = text.toULongLong(&ok, 16);
    return ok && !text.contains(QLatin1Char('-'));
}

qint64 fileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

} // namespace

QString formatByteSize(qint64 bytes)
{
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes);
    int k = 0;
    while (value >= 1024.0 && k < 5) {
        value /= 1024.0;
        ++k;
    }
    QString number;
    if (k == 0) {
        number = QString::number(qint64(value));
    } else {
        number = QString::number(value, 'f', 2);
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return number + QLatin1Char(' ') + QLatin1String(units[k]);
}

PatchService::PatchService(PatchState* patchState, ErrorState* errorState, NetworkService* network,
                           QObject* parent)
    : QObject(parent), patchState(patchState), errorState(errorState), network(network),
      waitTimer(new QTimer(this)), selfReplaceStarter(startSelfReplace),
      quitFunction([] { QCoreApplication::quit(); }),
      launcherPath(QCoreApplication::applicationFilePath())
{
    waitTimer->setSingleShot(true);
    connect(waitTimer, &QTimer::timeout, this, [this] {
        std::function<void()> then = std::move(afterWait);
        afterWait = nullptr;
        if (then)
            then();
    });
}

PatchService::~PatchService() = default;

void PatchService::setDelayScale(double factor)
{
    delayScale = factor;
}

void PatchService::setSelfReplaceStarter(SelfReplaceStarter starter)
{
    selfReplaceStarter = std::move(starter);
}

void PatchService::setQuitFunction(std::function<void()> quit)
{
    quitFunction = std::move(quit);
}

void PatchService::setLauncherPath(const QString& path)
{
    launcherPath = path;
}

void PatchService::Start()
{
    patchState->setBusy(true);
    patchState->setCompleted(false);
    patchState->setProgress(1.0);
    StartClientFilesSystem();
}

// ---- Launcher files

void PatchService::StartClientFilesSystem()
{
    patchState->setActionLabel(QStringLiteral("Checking launcher files..."));
    patchState->setProgressLabel(QString());
    patchState->setBottomLabel(QString());
    patchState->setProgress(1.0);
    QPointer<PatchService> self(this);
    network->getJson(
        QUrl(kClientFilesUrl),
        [self](const QJsonDocument& document) {
            if (!self)
                return;
            std::vector<ClientFile> files;
            QString error;
            if (!parseClientFilesManifest(document, &files, &error)) {
                self->Fail(QStringLiteral("Client files manifest parse error: ") + error);
                return;
            }
            self->OnClientFilesManifest(files);
        },
        [self](const QString& message) {
            if (self)
                self->Fail(QStringLiteral("Client files manifest error: ") + message);
        },
        kJsonTimeoutMs);
}

void PatchService::OnClientFilesManifest(const std::vector<ClientFile>& files)
{
    clientFiles.clear();
    clientFiles.reserve(files.size());
    clientFileIndex = 0;
    for (const ClientFile& file : files) {
        if (namesOutsideFolder(file.name)) {
            Fail(QStringLiteral("Client files manifest names a file outside the game folder: ") +
                 file.name);
            return;
        }
        if (file.md5.size() != 16) {
            Fail(QStringLiteral("Invalid checksum size for client file: ") + file.name);
            return;
        }
        // What the last update had to set aside is free by now, unless a
        // program still holds it: then it stays for the next start.
        const QString path = QDir(PakUpdate::gameFolder()).filePath(file.name);
        vorn::platform::removeSetAside(nativePath(path).c_str());
        // The launcher compares with itself, whatever name it was started under.
        const bool differs = isOwnExecutable(file.name) ? localFileDiffers(launcherPath, file.md5)
                                                        : clientFileNeedsDownload(file);
        if (differs)
            clientFiles.push_back(file);
    }
    StartNextClientFileDownload();
}

bool PatchService::isOwnExecutable(const QString& name) const
{
    return name.compare(kLauncherExe, Qt::CaseInsensitive) == 0 ||
           name.compare(QFileInfo(launcherPath).fileName(), Qt::CaseInsensitive) == 0;
}

void PatchService::StartNextClientFileDownload()
{
    if (clientFileIndex >= int(clientFiles.size())) {
        StartPakSystem();
        return;
    }
    const ClientFile& file = clientFiles[size_t(clientFileIndex)];
    patchState->setActionLabel(QStringLiteral("Downloading launcher files..."));
    patchState->setProgressLabel(itemCount(clientFileIndex, clientFiles.size()));
    patchState->setBottomLabel(file.name);
    patchState->setProgress(0.0);
    const QUrl url = withQueryItem(kClientFileUrl, QStringLiteral("name"), file.name);

    // The file streams into a temporary file beside its place, its digest
    // taken on the way: it is never held in memory, and the old file stays
    // whole until the new one is complete.
    const bool launcher = isOwnExecutable(file.name);
    auto staged = std::make_shared<StagedFile>(
        QDir(PakUpdate::gameFolder()).filePath(launcher ? kLauncherNewExe : file.name));
    if (!staged->open()) {
        Fail(cannotOpenText(file.name, launcher));
        return;
    }
    auto md5 = std::make_shared<CryptoHash>(CryptoHash::Algorithm::Md5);
    auto writeFailed = std::make_shared<bool>(false);
    const auto sink = [staged, md5, writeFailed](const QByteArray& piece) {
        md5->addData(piece);
        *writeFailed = !staged->write(piece);
        return !*writeFailed;
    };

    QPointer<PatchService> self(this);
    RequestCallbacks<qint64> callbacks;
    callbacks.progress = [self](qint64 received, qint64 total) {
        if (self)
            self->OnProgress(received, total);
    };
    callbacks.ok = [self, staged, md5](qint64, int) {
        if (!self)
            return;
        self->patchState->setProgress(1.0);
        self->OnClientFileDownloaded(*staged, md5->result());
    };
    callbacks.error = [self, name = file.name, launcher, writeFailed](const QString& message,
                                                                      int status) {
        if (!self)
            return;
        if (*writeFailed)
            self->Fail(cannotWriteText(name, launcher));
        else
            self->Fail(QStringLiteral("Client file downloading failed (%1) [%2]: %3")
                           .arg(QString::number(status), name, message));
    };
    network->streamBytes(url, sink, callbacks, kDownloadIdleMs, kMaxLauncherFileBytes);
}

void PatchService::OnClientFileDownloaded(StagedFile& staged, const QByteArray& md5)
{
    const ClientFile file = clientFiles[size_t(clientFileIndex)];
    const bool launcher = isOwnExecutable(file.name);
    if (md5 != file.md5) {
        Fail(QStringLiteral("%1 changed on the server while it was downloaded: start the launcher "
                            "again in a few minutes.")
                 .arg(file.name));
        return;
    }
    if (!staged.finish()) {
        Fail(cannotWriteText(file.name, launcher));
        return;
    }
    if (!staged.replaceTarget()) {
        Fail(cannotOpenText(file.name, launcher));
        return;
    }
    if (launcher) {
        HandOverToNewLauncher();
        return;
    }
    ++clientFileIndex;
    StartNextClientFileDownload();
}

void PatchService::HandOverToNewLauncher()
{
    const QString path = QDir(PakUpdate::gameFolder()).filePath(kLauncherNewExe);
    QString reason;
    if (!selfReplaceStarter(path, &reason)) {
        Fail(QStringLiteral("Failed to start launcher self-replace: ") + reason);
        return;
    }
    quitFunction();
}

// ---- Full game download

void PatchService::StartPakSystem()
{
    patchState->setActionLabel(QStringLiteral("Checking game data..."));
    patchState->setProgressLabel(QString());
    patchState->setBottomLabel(QString());
    patchState->setProgress(1.0);
    int version = 0;
    QString error;
    if (!PakUpdate::readPakVersion(&version, &localGeneration, &error)) {
        if (!error.isEmpty())
            Fail(error);
        else
            StartFullClient();
        return;
    }
    localVersion = version;
    qDebug() << "data.pak version:" << localVersion;
    fetchJson(QUrl(kVersionUrl), &PatchService::OnServerGeneration,
              QStringLiteral("Game version error: "));
}

void PatchService::fetchJson(const QUrl& url, void (PatchService::*handle)(const QJsonDocument&),
                             const QString& failurePrefix)
{
    QPointer<PatchService> self(this);
    network->getJson(
        url,
        [self, handle](const QJsonDocument& document) {
            if (self)
                (self.data()->*handle)(document);
        },
        [self, failurePrefix](const QString& message) {
            if (self)
                self->Fail(failurePrefix + message);
        },
        kJsonTimeoutMs);
}

void PatchService::OnServerGeneration(const QJsonDocument& document)
{
    const QString server = generationOf(document.object());
    // The pack stores the generation as plain text: one it cannot hold would
    // differ from the pack's at every start.
    if (hasControlCharacter(server)) {
        Fail(QStringLiteral("Game version error: the server's generation holds a control "
                            "character."));
        return;
    }
    if (server == localGeneration) {
        StartPatchList();
        return;
    }
    qDebug() << "data.pak generation" << localGeneration << "is not the server's" << server
             << ": downloading the full client";
    StartFullClient();
}

void PatchService::StartFullClient()
{
    patchState->setActionLabel(QStringLiteral("Preparing the game download..."));
    QPointer<PatchService> self(this);
    network->getJsonWithStatus(
        QUrl(kFullClientUrl), {},
        [self](const QJsonDocument& document, int) {
            if (self)
                self->OnFullClientList(document);
        },
        [self](const QString& message, int status) {
            if (!self)
                return;
            if (status != 503) {
                self->Fail(QStringLiteral("Game download list error: ") + message);
                return;
            }
            self->patchState->setActionLabel(
                QStringLiteral("The server is preparing the game download..."));
            self->patchState->setBottomLabel(
                QStringLiteral("Trying again in %1 s").arg(kPreparingWaitMs / 1000));
            self->startWait(kPreparingWaitMs, [self] {
                self->patchState->setBottomLabel(QString());
                self->StartFullClient();
            });
        },
        kJsonTimeoutMs);
}

void PatchService::OnFullClientList(const QJsonDocument& document)
{
    const QJsonObject list = document.object();
    const QJsonValue version = list.value(QLatin1String("version"));
    if (!version.isDouble() || version.toInt(0) < 0) {
        Fail(QStringLiteral("The server's game download list has no version."));
        return;
    }
    serverVersion = version.toInt(0);
    serverGeneration = generationOf(list);
    if (hasControlCharacter(serverGeneration)) {
        Fail(QStringLiteral("The server's game download names no client version or generation."));
        return;
    }
    fullParts.clear();
    qint64 offset = 0;
    QString keyText = QString::number(serverVersion);
    const QJsonArray parts = list.value(QLatin1String("parts")).toArray();
    for (const QJsonValue& value : parts) {
        const QJsonObject object = value.toObject();
        FullPart part;
        bool hasUrl = false;
        part.offset = offset;
        part.size = object.value(QLatin1String("size")).toInteger(0);
        part.sha256 = lowerSha(object);
        part.url = resolvedUrl(object, &hasUrl);
        fullParts.push_back(part);
        if (part.size <= 0 || part.size > kMaxDownloadBytes - offset ||
            !PakUpdate::isSha256Hex(part.sha256) || !hasUrl) {
            Fail(QStringLiteral("The server's game download list holds a bad part."));
            return;
        }
        offset += part.size;
        keyText += QLatin1Char(' ') + part.sha256;
    }
    if (fullParts.empty()) {
        Fail(QStringLiteral("The server offers no game download yet."));
        return;
    }
    fullDownloadKey = QString::fromLatin1(
        CryptoHash::hash(keyText.toLatin1(), CryptoHash::Algorithm::Sha256).toHex());
    verifiedBytes = PakUpdate::loadResumeOffset(fullDownloadKey);
    fullPartIndex = 0;
    StartNextFullPart();
}

void PatchService::StartNextFullPart()
{
    const QString path = PakUpdate::downloadedClientPath();
    if (fullPartIndex >= int(fullParts.size())) {
        InstallFullClient();
        return;
    }
    const qint64 have = fileSize(path);
    while (fullPartIndex < int(fullParts.size()) &&
           fullParts[size_t(fullPartIndex)].end() <= verifiedBytes &&
           fullParts[size_t(fullPartIndex)].end() <= have)
        ++fullPartIndex;
    if (fullPartIndex >= int(fullParts.size())) {
        StartNextFullPart();
        return;
    }
    const FullPart part = fullParts[size_t(fullPartIndex)];
    patchState->setActionLabel(QStringLiteral("Downloading the game..."));
    patchState->setProgressLabel(itemCount(fullPartIndex, fullParts.size()));
    if (have >= part.end()) {
        VerifyFullPart(false);
        return;
    }
    const qint64 start = std::max(have, part.offset);
    const qint64 total = fullParts.back().end();
    download(
        part.url, path, start, start - part.offset, part.end(),
        [this, total](qint64 position, qint64) { OnProgress(position, total); },
        [this] { VerifyFullPart(false); }, [this, part] { OnFullPartDamaged(part, false); },
        &PatchService::StartNextFullPart, QStringLiteral("Game download failed: "));
}

void PatchService::VerifyFullPart(bool retried)
{
    const FullPart part = fullParts[size_t(fullPartIndex)];
    const QString path = PakUpdate::downloadedClientPath();
    patchState->setBottomLabel(QStringLiteral("Checking..."));
    auto damaged = std::make_shared<bool>(false);
    auto durable = std::make_shared<bool>(false);
    runInThread(
        this,
        [damaged, durable, part, path] {
            *damaged = !PakUpdate::sameDigestText(
                PakUpdate::sha256OfFileRange(path, part.offset, part.size), part.sha256);
            // The resume state is about to count the part as verified: its
            // bytes must be on the disk first, or a power cut could leave the
            // state claiming bytes that were never written.
            *durable = !*damaged && vorn::platform::syncFile(nativePath(path).c_str()) == 0;
            return QString();
        },
        [this, damaged, durable, part, retried](const QString&) {
            if (*damaged) {
                OnFullPartDamaged(part, retried);
                return;
            }
            verifiedBytes = part.end();
            if (*durable)
                PakUpdate::saveResumeOffset(fullDownloadKey, verifiedBytes);
            ++fullPartIndex;
            StartNextFullPart();
        });
}

void PatchService::OnFullPartDamaged(const FullPart& part, bool retried)
{
    if (retried)
        Fail(QStringLiteral("Part %1 of the game download is damaged.").arg(fullPartIndex + 1));
    else
        RedownloadFullPart(part);
}

void PatchService::RedownloadFullPart(const FullPart& part)
{
    download(
        part.url, PakUpdate::downloadedClientPath(), part.offset, 0, part.end(),
        [this, part](qint64 position, qint64) { OnProgress(position - part.offset, part.size); },
        [this] { VerifyFullPart(true); }, [this, part] { OnFullPartDamaged(part, true); },
        &PatchService::StartNextFullPart, QStringLiteral("Game download failed: "));
}

void PatchService::InstallFullClient()
{
    patchState->setActionLabel(QStringLiteral("Installing the game data..."));
    patchState->setBottomLabel(QString());
    const QString path = PakUpdate::downloadedClientPath();
    const int version = serverVersion;
    const QString generation = serverGeneration;
    runInThread(
        this,
        [path, version, generation] {
            QString error;
            return PakUpdate::installDownloadedClient(path, version, generation, &error) ? QString()
                                                                                         : error;
        },
        [this, version](const QString& error) {
            if (!error.isEmpty()) {
                Fail(error);
                return;
            }
            localVersion = version;
            StartPatchList();
        });
}

// ---- Patches

QString PatchService::patchPath(int id) const
{
    return PakUpdate::downloadDir() + QStringLiteral("/%1.vpatch").arg(id);
}

void PatchService::StartPatchList()
{
    patchState->setActionLabel(QStringLiteral("Checking patches..."));
    patchState->setProgressLabel(QString());
    patchState->setBottomLabel(QString());
    const QUrl url =
        withQueryItem(kPatchesUrl, QStringLiteral("after"), QString::number(localVersion));
    fetchJson(url, &PatchService::OnPatchList, QStringLiteral("Patch list error: "));
}

void PatchService::OnPatchList(const QJsonDocument& document)
{
    patches.clear();
    const QJsonArray list = document.array();
    for (const QJsonValue& value : list) {
        const QJsonObject object = value.toObject();
        PatchInfo patch;
        bool hasUrl = false;
        patch.id = object.value(QLatin1String("id")).toInt(0);
        patch.bytes = object.value(QLatin1String("bytes")).toInteger(0);
        patch.sha256 = lowerSha(object);
        patch.url = resolvedUrl(object, &hasUrl);
        patches.push_back(patch);
        if (patch.id <= localVersion || patch.bytes <= 0 || !PakUpdate::isSha256Hex(patch.sha256) ||
            !hasUrl) {
            Fail(QStringLiteral("The server's patch list holds a bad patch."));
            return;
        }
    }
    std::sort(patches.begin(), patches.end(),
              [](const PatchInfo& a, const PatchInfo& b) { return a.id < b.id; });
    patchIndex = 0;
    StartNextPatch();
}

void PatchService::StartNextPatch()
{
    if (patchIndex >= int(patches.size())) {
        StartSpecialFiles();
        return;
    }
    const PatchInfo patch = patches[size_t(patchIndex)];
    const QString path = patchPath(patch.id);
    qint64 have = fileSize(path);
    if (patch.bytes < have) {
        QFile::remove(path);
        have = 0;
    }
    patchState->setActionLabel(QStringLiteral("Downloading patches..."));
    patchState->setProgressLabel(itemCount(patchIndex, patches.size()));
    if (have == patch.bytes) {
        ApplyDownloadedPatch(false);
        return;
    }
    download(
        patch.url, path, have, have, patch.bytes,
        [this](qint64 position, qint64 total) { OnProgress(position, total); },
        [this] { ApplyDownloadedPatch(false); }, [this, patch] { OnPatchDamaged(patch, false); },
        &PatchService::StartNextPatch, QStringLiteral("Patch downloading failed: "));
}

void PatchService::ApplyDownloadedPatch(bool retried)
{
    const PatchInfo patch = patches[size_t(patchIndex)];
    const QString path = patchPath(patch.id);
    patchState->setActionLabel(QStringLiteral("Patching..."));
    patchState->setBottomLabel(QString());
    auto damaged = std::make_shared<bool>(false);
    runInThread(
        this,
        [damaged, patch, path] {
            if (!PakUpdate::sameDigestText(PakUpdate::sha256OfFileRange(path, 0, -1),
                                           patch.sha256)) {
                *damaged = true;
                return QString();
            }
            QString error;
            return PakUpdate::applyPatchFile(path, patch.id, &error) ? QString() : error;
        },
        [this, damaged, patch, path, retried](const QString& error) {
            if (*damaged) {
                OnPatchDamaged(patch, retried);
                return;
            }
            if (!error.isEmpty()) {
                Fail(error);
                return;
            }
            QFile::remove(path);
            localVersion = patch.id;
            qDebug() << "Patch applied:" << patch.id;
            ++patchIndex;
            StartNextPatch();
        });
}

void PatchService::OnPatchDamaged(const PatchInfo& patch, bool retried)
{
    const QString path = patchPath(patch.id);
    QFile::remove(path);
    if (retried) {
        Fail(QStringLiteral("Patch %1 came down damaged twice.").arg(patch.id));
        return;
    }
    download(
        patch.url, path, 0, 0, patch.bytes,
        [this](qint64 position, qint64 total) { OnProgress(position, total); },
        [this] { ApplyDownloadedPatch(true); }, [this, patch] { OnPatchDamaged(patch, true); },
        &PatchService::StartNextPatch, QStringLiteral("Patch downloading failed: "));
}

// ---- Special files

void PatchService::StartSpecialFiles()
{
    QDir folder(PakUpdate::downloadDir());
    const QStringList leftovers =
        folder.entryList({QStringLiteral("*.vpatch")}, QDir::Files, QDir::NoSort);
    for (const QString& name : leftovers)
        folder.remove(name);
    patchState->setActionLabel(QStringLiteral("Checking files..."));
    patchState->setProgressLabel(QString());
    patchState->setBottomLabel(QString());
    fetchJson(QUrl(kSpecialFilesUrl), &PatchService::OnSpecialFileList,
              QStringLiteral("Special file list error: "));
}

void PatchService::OnSpecialFileList(const QJsonDocument& document)
{
    std::vector<PakUpdate::SpecialFile> candidates;
    const QJsonArray list = document.array();
    for (const QJsonValue& value : list) {
        const QJsonObject object = value.toObject();
        PakUpdate::SpecialFile file;
        bool hasUrl = false;
        const bool hashRead =
            parseHash64(object.value(QLatin1String("hash")).toString(), &file.hash);
        file.size = object.value(QLatin1String("size")).toInteger(0);
        file.sha256 = lowerSha(object);
        file.url = resolvedUrl(object, &hasUrl);
        candidates.push_back(file);
        if (!hashRead || file.size <= 0 || !PakUpdate::isSha256Hex(file.sha256) || !hasUrl) {
            Fail(QStringLiteral("The server's special file list holds a bad file."));
            return;
        }
    }
    auto selected = std::make_shared<std::vector<PakUpdate::SpecialFile>>();
    runInThread(
        this,
        [candidates, selected] {
            QString error;
            return PakUpdate::selectSpecialFiles(candidates, selected.get(), &error) ? QString()
                                                                                     : error;
        },
        [this, selected](const QString& error) {
            if (!error.isEmpty()) {
                Fail(error);
                return;
            }
            qDebug() << "Special files to update:" << selected->size();
            specialFiles = std::move(*selected);
            specialIndex = 0;
            StartNextSpecialFile();
        });
}

void PatchService::StartNextSpecialFile()
{
    if (specialIndex >= int(specialFiles.size())) {
        if (specialFiles.empty())
            Finish();
        else
            ApplySpecialFiles();
        return;
    }
    const PakUpdate::SpecialFile& file = specialFiles[size_t(specialIndex)];
    patchState->setActionLabel(QStringLiteral("Downloading files..."));
    patchState->setProgressLabel(itemCount(specialIndex, specialFiles.size()));
    QPointer<PatchService> self(this);
    RequestCallbacks<QByteArray> callbacks;
    callbacks.progress = [self](qint64 received, qint64 total) {
        if (self)
            self->OnProgress(received, total);
    };
    callbacks.ok = [self](const QByteArray& bytes, int) {
        if (!self)
            return;
        PakUpdate::SpecialFile& current = self->specialFiles[size_t(self->specialIndex)];
        const QString digest =
            QString::fromLatin1(CryptoHash::hash(bytes, CryptoHash::Algorithm::Sha256).toHex());
        if (!PakUpdate::sameDigestText(digest, current.sha256)) {
            self->Fail(QStringLiteral("A file came down damaged; start the launcher again."));
            return;
        }
        current.data = bytes;
        ++self->specialIndex;
        self->StartNextSpecialFile();
    };
    callbacks.error = [self](const QString& message, int status) {
        if (self)
            self->Fail(QStringLiteral("File downloading failed (%1): %2")
                           .arg(QString::number(status), message));
    };
    // Its length is listed: a longer body is not this file.
    network->getBytes(file.url, callbacks, kDownloadIdleMs, file.size);
}

void PatchService::ApplySpecialFiles()
{
    patchState->setActionLabel(QStringLiteral("Patching files..."));
    const std::vector<PakUpdate::SpecialFile> files = specialFiles;
    runInThread(
        this,
        [files] {
            QString error;
            return PakUpdate::writeSpecialFiles(files, &error) ? QString() : error;
        },
        [this](const QString& error) {
            specialFiles.clear();
            if (!error.isEmpty()) {
                Fail(error);
                return;
            }
            Finish();
        });
}

// ---- Shared mechanisms

void PatchService::OnProgress(qint64 done, qint64 total)
{
    const double ratio = total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
    patchState->setProgress(ratio);
    patchState->setBottomLabel(
        QStringLiteral("%1 of %2").arg(formatByteSize(done), formatByteSize(total)));
}

bool PatchService::ScheduleRetry(int status, std::function<void()> retry)
{
    if (status >= 400 && status <= 499 && status != 408 && status != 429) {
        retryCount = 0;
        return false;
    }
    if (retryCount >= 3) {
        retryCount = 0;
        return false;
    }
    const int delay = kRetryDelaysMs[retryCount];
    ++retryCount;
    patchState->setBottomLabel(
        QStringLiteral("Connection lost: trying again in %1 s...").arg(delay / 1000));
    startWait(delay, [this, retry = std::move(retry)] {
        patchState->setBottomLabel(QString());
        retry();
    });
    return true;
}

void PatchService::startWait(int nominalMs, std::function<void()> then)
{
    afterWait = std::move(then);
    waitTimer->start(std::max(0, int(nominalMs * delayScale)));
}

// Every download reports its end on a later pass of the event loop, even a
// file that cannot be opened (which the client reports inside the call), so
// that a step never runs inside the call that started it. The callbacks are
// dropped once the engine is gone.
void PatchService::download(const QUrl& url, const QString& path, qint64 filePosition,
                            qint64 rangeStart, qint64 fileLimit,
                            std::function<void(qint64, qint64)> progress,
                            std::function<void()> done, std::function<void()> damaged,
                            void (PatchService::*restart)(), const QString& failurePrefix)
{
    QPointer<PatchService> self(this);
    auto started = std::make_shared<bool>(false);
    auto error = [self, restart, failurePrefix](const QString& message, int status) {
        if (!self->ScheduleRetry(status, [self, restart] { (self.data()->*restart)(); }))
            self->Fail(failurePrefix + message);
    };
    RequestCallbacks<QString> callbacks;
    callbacks.progress = [self, progress](qint64 position, qint64 total) {
        if (self)
            progress(position, total);
    };
    callbacks.ok = [self, done](const QString&, int) {
        if (!self)
            return;
        self->retryCount = 0;
        done();
    };
    // The download did end, with more than the listed size: the damaged path.
    callbacks.tooLong = [self, damaged](int) {
        if (!self)
            return;
        self->retryCount = 0;
        damaged();
    };
    callbacks.error = [self, error, started](const QString& message, int status) {
        if (!self)
            return;
        if (*started) {
            error(message, status);
            return;
        }
        QTimer::singleShot(0, self, [self, error, message, status] {
            if (self)
                error(message, status);
        });
    };
    network->downloadToFile(url, path, filePosition, rangeStart, callbacks, kDownloadIdleMs,
                            fileLimit);
    *started = true;
}

void PatchService::Fail(const QString& message)
{
    errorState->showError(message, true);
    patchState->setBusy(false);
    patchState->setCompleted(false);
    patchState->setActionLabel(QStringLiteral("Updating error"));
    patchState->setBottomLabel(QString());
    patchState->setProgressLabel(QString());
    patchState->setProgress(1.0);
    emit failed(message);
}

void PatchService::Finish()
{
    patchState->setActionLabel(QStringLiteral("Updating completed"));
    patchState->setProgressLabel(QString());
    patchState->setBottomLabel(QString());
    patchState->setProgress(1.0);
    patchState->setBusy(false);
    patchState->setCompleted(true);
    emit completed();
}
