#include "services/PatchService.h"

#include "app/Constants.h"
#include "app/PatchState.h"
#include "services/CryptoHash.h"
#include "services/NetworkService.h"
#include "services/PatchServiceSteps.h"
#include "services/RunInThread.h"
#include "services/UpdateLists.h"

#include <QDebug>
#include <QFile>
#include <QPointer>

#include <algorithm>
#include <memory>

using namespace PatchServiceSteps;

namespace {

constexpr int kPreparingWaitMs = 60000;

const QString kVersionErrorText = QStringLiteral("Game version error: ");
const QString kDownloadFailedText = QStringLiteral("Game download failed: ");

} // namespace

void PatchService::StartPakSystem()
{
    showPhase(patchState, QStringLiteral("Checking game data..."));
    patchState->setProgress(1.0);
    PakUpdate::removeOrphanedResumeState();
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
    fetchJson(QUrl(kVersionUrl), &PatchService::OnServerGeneration, kVersionErrorText);
}

void PatchService::OnServerGeneration(const QJsonDocument& document)
{
    const QString server = generationOf(document.object());
    // The pack stores the generation as plain text: one it cannot hold would
    // differ from the pack's at every start.
    if (hasControlCharacter(server)) {
        Fail(kVersionErrorText +
             QStringLiteral("the server's generation holds a control character."));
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
    QString error;
    if (!parseFullDownloadList(document, &serverVersion, &serverGeneration, &fullParts, &error)) {
        Fail(error);
        return;
    }
    QString keyText = QString::number(serverVersion);
    for (const FullPart& part : fullParts)
        keyText += QLatin1Char(' ') + part.sha256;
    fullDownloadKey = QString::fromLatin1(
        CryptoHash::hash(keyText.toLatin1(), CryptoHash::Algorithm::Sha256).toHex());
    verifiedBytes = PakUpdate::loadResumeOffset(fullDownloadKey);
    fullPartIndex = 0;
    refetchedPart = -1;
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
    const int index = fullPartIndex;
    const FullPart part = fullParts[size_t(index)];
    patchState->setActionLabel(QStringLiteral("Downloading the game..."));
    patchState->setProgressLabel(itemCount(index, fullParts.size()));
    const bool retried = index == refetchedPart;
    if (have >= part.end()) {
        VerifyFullPart(retried);
        return;
    }
    const qint64 start = std::max(have, part.offset);
    const qint64 total = fullParts.back().end();
    download(
        part.url, path, start, start - part.offset, part.end(),
        [this, total](qint64 position, qint64) { OnProgress(position, total); },
        [this, retried] { VerifyFullPart(retried); },
        [this, index, part, retried] { OnFullPartDamaged(index, part, retried); },
        &PatchService::StartNextFullPart, kDownloadFailedText);
}

// The part is read back from the file on a worker, after the parts before
// it and while the next one downloads. A part that matches is synced before
// the resume state counts it, so that the state never names a byte that was
// not checked or may not be on the disk.
void PatchService::VerifyFullPart(bool retried)
{
    const int index = fullPartIndex;
    const FullPart part = fullParts[size_t(index)];
    const QString path = PakUpdate::downloadedClientPath();
    patchState->setBottomLabel(QStringLiteral("Checking..."));
    auto damaged = std::make_shared<bool>(false);
    partChecks.add(
        [damaged, part, path] {
            *damaged = !PakUpdate::sameDigestText(
                PakUpdate::sha256OfFileRange(path, part.offset, part.size), part.sha256);
            return QString();
        },
        [this, damaged, index, part, retried](const QString&) {
            OnFullPartChecked(index, part, *damaged, retried);
        });
    ++fullPartIndex;
    StartNextFullPart();
}

void PatchService::OnFullPartChecked(int index, const FullPart& part, bool damaged, bool retried)
{
    // A part that matches is kept even after a failure: the next start
    // need not fetch it again.
    if (!damaged) {
        verifiedBytes = part.end();
        RecordFullPart(part);
        return;
    }
    if (ended)
        return;
    // What came after the damaged part goes with it: its download stops and
    // its checks are dropped. The failures of that download are not the
    // damaged part's.
    partChecks.dropWaiting();
    stopTransfer();
    retryCount = 0;
    OnFullPartDamaged(index, part, retried);
}

void PatchService::RecordFullPart(const FullPart& part)
{
    partSyncs.add(
        [path = PakUpdate::downloadedClientPath(), key = fullDownloadKey, end = part.end(),
         sync = fileSync] {
            // A failed sync records nothing: the state keeps naming the last
            // end that did reach the disk.
            if (sync(path))
                PakUpdate::saveResumeOffset(key, end);
            return QString();
        },
        [this](const QString&) {
            if (!ended && fullPartIndex >= int(fullParts.size()))
                InstallFullClient();
        });
}

void PatchService::OnFullPartDamaged(int index, const FullPart& part, bool retried)
{
    if (retried)
        Fail(QStringLiteral("Part %1 of the game download is damaged.").arg(index + 1));
    else
        RedownloadFullPart(index, part);
}

void PatchService::RedownloadFullPart(int index, const FullPart& part)
{
    fullPartIndex = index;
    refetchedPart = index;
    patchState->setActionLabel(QStringLiteral("Downloading the game..."));
    patchState->setProgressLabel(itemCount(index, fullParts.size()));
    // Cut back here already (the download cuts too, once it has opened the
    // file): a fetch that cannot start must not leave the damaged bytes to be
    // checked again as its second try.
    const QString path = PakUpdate::downloadedClientPath();
    QFile::resize(path, part.offset);
    download(
        part.url, path, part.offset, 0, part.end(),
        [this, part](qint64 position, qint64) { OnProgress(position - part.offset, part.size); },
        [this] { VerifyFullPart(true); },
        [this, index, part] { OnFullPartDamaged(index, part, true); },
        &PatchService::StartNextFullPart, kDownloadFailedText);
}

void PatchService::InstallFullClient()
{
    patchState->setActionLabel(QStringLiteral("Installing the game data..."));
    patchState->setBottomLabel(QString());
    // The install moves the pack and removes the resume state: it waits for
    // the last part's check and sync, which come back here.
    if (!partChecks.idle() || !partSyncs.idle())
        return;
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
