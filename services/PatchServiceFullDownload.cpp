#include "services/PatchService.h"

#include "app/Constants.h"
#include "app/PatchState.h"
#include "services/CryptoHash.h"
#include "services/NetworkService.h"
#include "services/PatchServiceSteps.h"
#include "services/RunInThread.h"
#include "services/UpdateLists.h"

#include <QDebug>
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
    StartNextFullPart();
}

void PatchService::StartNextFullPart()
{
    downloadDigest.reset();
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
        &PatchService::StartNextFullPart, kDownloadFailedText);
}

void PatchService::VerifyFullPart(bool retried)
{
    const FullPart part = fullParts[size_t(fullPartIndex)];
    const QString path = PakUpdate::downloadedClientPath();
    patchState->setBottomLabel(QStringLiteral("Checking..."));
    const QString streamed = takeDownloadDigest();
    if (!streamed.isEmpty()) {
        OnFullPartChecked(part, !PakUpdate::sameDigestText(streamed, part.sha256), retried);
        return;
    }
    // Bytes that did not all come down in one piece just now (a part found on
    // the disk, or one that something else wrote to) are read from the file.
    auto damaged = std::make_shared<bool>(false);
    runInThread(
        this,
        [damaged, part, path] {
            *damaged = !PakUpdate::sameDigestText(
                PakUpdate::sha256OfFileRange(path, part.offset, part.size), part.sha256);
            return QString();
        },
        [this, damaged, part, retried](const QString&) {
            OnFullPartChecked(part, *damaged, retried);
        });
}

// A verified part counts at once for the download; the resume state counts it
// once its bytes are on the disk, which happens beside the next part.
void PatchService::OnFullPartChecked(const FullPart& part, bool damaged, bool retried)
{
    if (damaged) {
        OnFullPartDamaged(part, retried);
        return;
    }
    verifiedBytes = part.end();
    durableResume.advance(PakUpdate::downloadedClientPath(), fullDownloadKey, verifiedBytes);
    ++fullPartIndex;
    StartNextFullPart();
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
        &PatchService::StartNextFullPart, kDownloadFailedText);
}

void PatchService::InstallFullClient()
{
    patchState->setActionLabel(QStringLiteral("Installing the game data..."));
    patchState->setBottomLabel(QString());
    const QString path = PakUpdate::downloadedClientPath();
    const int version = serverVersion;
    const QString generation = serverGeneration;
    // The install moves the pack and removes the resume state: no sync of
    // the pack may still be on its way to record a part.
    durableResume.whenSettled([this, path, version, generation] {
        runInThread(
            this,
            [path, version, generation] {
                QString error;
                return PakUpdate::installDownloadedClient(path, version, generation, &error)
                           ? QString()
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
    });
}
