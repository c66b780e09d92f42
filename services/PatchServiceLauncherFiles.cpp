#include "services/PatchService.h"

#include "app/Constants.h"
#include "app/PatchState.h"
#include "platform/SetAside.h"
#include "services/CryptoHash.h"
#include "services/NativePath.h"
#include "services/NetworkService.h"
#include "services/PatchServiceSteps.h"
#include "services/StagedFile.h"
#include "services/UpdateLists.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <memory>

using namespace PatchServiceSteps;

namespace {

// Launcher files are a program and its libraries; anything longer is not one.
constexpr qint64 kMaxLauncherFileBytes = qint64(1) << 30;

const QString kLauncherExe = QStringLiteral("launcher.exe");
const QString kLauncherNewExe = QStringLiteral("launcher_new.exe");
const QString kGameExe = QStringLiteral("game.exe");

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
    return name.endsWith(QLatin1String(vorn::platform::kSetAsideSuffix), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(StagedFile::kSuffix), Qt::CaseInsensitive);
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

// Where a listed file's new bytes go: the launcher's own beside it.
QString writtenPath(const QString& name, bool launcher)
{
    return QDir(PakUpdate::gameFolder()).filePath(launcher ? kLauncherNewExe : name);
}

// The files that the launcher starts itself: the game with Play, and the new
// launcher for the self-replacement. Off Windows they are written executable.
bool isStartedByLauncher(const QString& name, bool launcher)
{
    return launcher || name.compare(kGameExe, Qt::CaseInsensitive) == 0;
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

} // namespace

void PatchService::StartClientFilesSystem()
{
    showPhase(patchState, QStringLiteral("Checking launcher files..."));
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
        // program still holds it: then it stays for the next start. What a
        // killed one was writing is of no use.
        const QString path = QDir(PakUpdate::gameFolder()).filePath(file.name);
        vorn::platform::removeSetAside(nativePath(path).c_str());
        const bool launcher = isOwnExecutable(file.name);
        StagedFile::removeLeftover(writtenPath(file.name, launcher));
        // The launcher compares with itself, whatever name it was started under.
        const bool differs =
            launcher ? localFileDiffers(launcherPath, file.md5) : clientFileNeedsDownload(file);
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

    // The file streams into a staging file beside its place, its digest
    // taken on the way: it is never held in memory, and the old file stays
    // whole until the new one is complete.
    const bool launcher = isOwnExecutable(file.name);
    auto staged = std::make_shared<StagedFile>(writtenPath(file.name, launcher));
    if (!staged->open() ||
        (isStartedByLauncher(file.name, launcher) && !staged->makeExecutable())) {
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
