#include "services/PatchService.h"

#include "app/Constants.h"
#include "app/PatchState.h"
#include "services/CryptoHash.h"
#include "services/NetworkService.h"
#include "services/PatchServiceSteps.h"
#include "services/RunInThread.h"
#include "services/UpdateLists.h"
#include "services/UpdateMessages.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QPointer>

#include <memory>

using namespace PatchServiceSteps;

namespace {

const QString kPatchFailedText = QStringLiteral("Patch downloading failed: ");

} // namespace

QString PatchService::patchPath(int id) const
{
    return PakUpdate::downloadDir() + QStringLiteral("/%1.vpatch").arg(id);
}

void PatchService::StartPatchList()
{
    showPhase(patchState, QStringLiteral("Checking patches..."));
    const QUrl url =
        withQueryItem(kPatchesUrl, QStringLiteral("after"), QString::number(localVersion));
    fetchJson(url, &PatchService::OnPatchList, QStringLiteral("Patch list error: "));
}

void PatchService::OnPatchList(const QJsonDocument& document)
{
    QString error;
    if (!parsePatchList(document, localVersion, &patches, &error)) {
        Fail(error);
        return;
    }
    patchIndex = 0;
    refetchedPatch = -1;
    patchAwaitsApply = false;
    StartNextPatch();
}

// Patches download one after the other while those before them are checked
// and applied on a worker, one at a time and in their order.
void PatchService::StartNextPatch()
{
    if (patchIndex >= int(patches.size())) {
        // Else the last patch is still being applied, and goes on from there.
        if (patchWork.idle())
            StartSpecialFiles();
        return;
    }
    const int index = patchIndex;
    const PatchInfo patch = patches[size_t(index)];
    // A patch listed twice shares its file with the one before it, which
    // may still be read: it waits until the patches before it are applied.
    patchAwaitsApply = index > 0 && patches[size_t(index - 1)].id == patch.id && !patchWork.idle();
    if (patchAwaitsApply)
        return;
    const QString path = patchPath(patch.id);
    qint64 have = fileSize(path);
    if (patch.bytes < have) {
        QFile::remove(path);
        have = 0;
    }
    patchState->setActionLabel(QStringLiteral("Downloading patches..."));
    patchState->setProgressLabel(itemCount(index, patches.size()));
    const bool retried = index == refetchedPatch;
    if (have == patch.bytes) {
        ApplyDownloadedPatch(retried);
        return;
    }
    download(
        patch.url, path, have, have, patch.bytes,
        [this](qint64 position, qint64 total) { OnProgress(position, total); },
        [this, retried] { ApplyDownloadedPatch(retried); },
        [this, index, patch, retried] { OnPatchDamaged(index, patch, retried); },
        &PatchService::StartNextPatch, kPatchFailedText);
}

// The patch is read back from its file and applied on a worker, after the
// patches before it; the next one downloads meanwhile.
void PatchService::ApplyDownloadedPatch(bool retried)
{
    const int index = patchIndex;
    const PatchInfo patch = patches[size_t(index)];
    const QString path = patchPath(patch.id);
    patchState->setActionLabel(QStringLiteral("Patching..."));
    patchState->setBottomLabel(QString());
    auto damaged = std::make_shared<bool>(false);
    patchWork.add(
        [damaged, patch, path] {
            if (!PakUpdate::sameDigestText(PakUpdate::sha256OfFileRange(path, 0, -1),
                                           patch.sha256)) {
                *damaged = true;
                return QString();
            }
            QString error;
            return PakUpdate::applyPatchFile(path, patch.id, &error) ? QString() : error;
        },
        [this, damaged, index, patch, retried](const QString& error) {
            OnPatchApplied(index, patch, *damaged, error, retried);
        });
    ++patchIndex;
    StartNextPatch();
}

void PatchService::OnPatchApplied(int index, const PatchInfo& patch, bool damaged,
                                  const QString& error, bool retried)
{
    if (ended)
        return;
    if (damaged) {
        // The patches after it wait for it: the download under way stops
        // (its file is continued later) and their applications are dropped.
        patchWork.dropWaiting();
        stopTransfer();
        patchAwaitsApply = false;
        retryCount = 0;
        OnPatchDamaged(index, patch, retried);
        return;
    }
    if (!error.isEmpty()) {
        Fail(error);
        return;
    }
    QFile::remove(patchPath(patch.id));
    localVersion = patch.id;
    qDebug() << "Patch applied:" << patch.id;
    if (patchIndex >= int(patches.size()) || patchAwaitsApply)
        StartNextPatch();
}

void PatchService::OnPatchDamaged(int index, const PatchInfo& patch, bool retried)
{
    const QString path = patchPath(patch.id);
    QFile::remove(path);
    if (retried) {
        Fail(QStringLiteral("Patch %1 came down damaged twice.").arg(patch.id));
        return;
    }
    patchIndex = index;
    refetchedPatch = index;
    patchState->setActionLabel(QStringLiteral("Downloading patches..."));
    patchState->setProgressLabel(itemCount(index, patches.size()));
    download(
        patch.url, path, 0, 0, patch.bytes,
        [this](qint64 position, qint64 total) { OnProgress(position, total); },
        [this] { ApplyDownloadedPatch(true); },
        [this, index, patch] { OnPatchDamaged(index, patch, true); }, &PatchService::StartNextPatch,
        kPatchFailedText);
}

void PatchService::StartSpecialFiles()
{
    QDir folder(PakUpdate::downloadDir());
    const QStringList leftovers =
        folder.entryList({QStringLiteral("*.vpatch")}, QDir::Files, QDir::NoSort);
    for (const QString& name : leftovers)
        folder.remove(name);
    showPhase(patchState, QStringLiteral("Checking files..."));
    fetchJson(QUrl(kSpecialFilesUrl), &PatchService::OnSpecialFileList,
              QStringLiteral("Special file list error: "));
}

void PatchService::OnSpecialFileList(const QJsonDocument& document)
{
    std::vector<PakUpdate::SpecialFile> candidates;
    QString error;
    if (!parseSpecialFileList(document, &candidates, &error)) {
        Fail(error);
        return;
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
            self->Fail(kDamagedFileText);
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
