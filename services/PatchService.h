#pragma once

#include "services/ClientFile.h"
#include "services/FullPart.h"
#include "services/PakUpdate.h"
#include "services/PatchInfo.h"
#include "services/WorkQueue.h"

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

class ErrorState;
class NetworkService;
class PatchState;
class QJsonDocument;
class StagedFile;
class QTimer;
class QUrl;

// The size text of the progress line: "1.5 KB", "4.77 MB", "1023 B".
QString formatByteSize(qint64 bytes);

// The update engine: launcher files, then the game pack (full download or
// patches), then the pack's special files, as one chain of steps with at most
// one request or timer pending at a time. Beside the chain, each downloaded
// part or patch is checked as its file holds it (and a patch applied) on a
// worker, one at a time and in order, while the next one downloads. Shows its
// progress in PatchState and ends either completed or with one fatal error.
class PatchService : public QObject
{
    Q_OBJECT

public:
    using SelfReplaceStarter = std::function<bool(const QString& program, QString* error)>;
    // Makes the file's written bytes durable; false when that failed.
    using FileSync = std::function<bool(const QString& path)>;

    PatchService(PatchState* patchState, ErrorState* errorState, NetworkService* network,
                 QObject* parent);
    ~PatchService() override;

    void Start();

    // Test hooks: every wait (retries and the server's preparation) lasts its
    // nominal time multiplied by factor; the labels still name the nominal
    // seconds.
    void setDelayScale(double factor);
    // Test hooks: what hands over to a new launcher and what ends the process
    // afterwards (by default the self-replacement and QCoreApplication::quit).
    void setSelfReplaceStarter(SelfReplaceStarter starter);
    void setQuitFunction(std::function<void()> quit);
    // Test hook: the running launcher's file (by default the application's
    // executable).
    void setLauncherPath(const QString& path);
    // Test hook: what makes the downloaded pack's bytes durable before the
    // resume state counts them (by default the system's file sync). It runs
    // on a worker thread.
    void setFileSync(FileSync sync);

signals:
    void completed();
    void failed(const QString& message);

private:
    // The CamelCase functions are the steps of the chain, the camelCase ones its helpers.
    void StartClientFilesSystem();
    void OnClientFilesManifest(const std::vector<ClientFile>& files);
    void StartNextClientFileDownload();
    void OnClientFileDownloaded(StagedFile& staged, const QByteArray& md5);
    void HandOverToNewLauncher();
    bool isOwnExecutable(const QString& name) const;

    void StartPakSystem();
    void OnServerGeneration(const QJsonDocument& document);
    void StartFullClient();
    void OnFullClientList(const QJsonDocument& document);
    void StartNextFullPart();
    void VerifyFullPart(bool retried);
    void OnFullPartChecked(int index, const FullPart& part, bool damaged, bool retried);
    void RecordFullPart(const FullPart& part);
    void OnFullPartDamaged(int index, const FullPart& part, bool retried);
    void RedownloadFullPart(int index, const FullPart& part);
    void InstallFullClient();

    void StartPatchList();
    void OnPatchList(const QJsonDocument& document);
    void StartNextPatch();
    void ApplyDownloadedPatch(bool retried);
    void OnPatchApplied(int index, const PatchInfo& patch, bool damaged, const QString& error,
                        bool retried);
    void OnPatchDamaged(int index, const PatchInfo& patch, bool retried);
    void StartSpecialFiles();
    void OnSpecialFileList(const QJsonDocument& document);
    void StartNextSpecialFile();
    void ApplySpecialFiles();

    void OnProgress(qint64 done, qint64 total);
    bool ScheduleRetry(int status, std::function<void()> retry);
    void Fail(const QString& message);
    // A JSON read of the update: the answer goes to `handle`, a failure ends
    // the update with `failurePrefix` before its message, and nothing arrives
    // once the engine is gone.
    void fetchJson(const QUrl& url, void (PatchService::*handle)(const QJsonDocument&),
                   const QString& failurePrefix);
    void Finish();

    void startWait(int nominalMs, std::function<void()> then);
    // A part or patch download: a success resets the retries and goes on with
    // `done`, a body that runs past fileLimit with `damaged`; a failure is
    // retried by running `restart` after the next delay, or ends the update
    // with `failurePrefix` before its message.
    void download(const QUrl& url, const QString& path, qint64 filePosition, qint64 rangeStart,
                  qint64 fileLimit, std::function<void(qint64, qint64)> progress,
                  std::function<void()> done, std::function<void()> damaged,
                  void (PatchService::*restart)(), const QString& failurePrefix);
    // Stops the download under way, or the wait before its retry; neither
    // reports anything afterwards.
    void stopTransfer();
    QString patchPath(int id) const;

    PatchState* patchState = nullptr;
    ErrorState* errorState = nullptr;
    NetworkService* network = nullptr;
    std::vector<ClientFile> clientFiles;
    int clientFileIndex = 0;
    int localVersion = 0;
    std::vector<FullPart> fullParts;
    int serverVersion = 0;
    int retryCount = 0;
    QString localGeneration;
    QString serverGeneration;
    int fullPartIndex = 0;
    QString fullDownloadKey;
    qint64 verifiedBytes = 0;
    std::vector<PatchInfo> patches;
    int patchIndex = 0;
    std::vector<PakUpdate::SpecialFile> specialFiles;
    int specialIndex = 0;

    // One timer for every wait, so that a wait can never be scheduled twice.
    QTimer* waitTimer = nullptr;
    std::function<void()> afterWait;
    double delayScale = 1.0;

    SelfReplaceStarter selfReplaceStarter;
    std::function<void()> quitFunction;
    QString launcherPath;
    std::function<void()> stopDownload;
    // The part and the patch that came down damaged once and are being
    // fetched whole again (-1: none): a second damage is final, also after
    // that fetch broke off and went on from the file.
    int refetchedPart = -1;
    int refetchedPatch = -1;
    bool patchAwaitsApply = false; // the next patch's download waits for an application
    bool ended = false;            // Finish or Fail ran: nothing starts again
    FileSync fileSync;
    // Each downloaded part is checked on one worker and, once it matches,
    // synced and recorded on another, so that the hash of one part and the
    // sync of the one before it overlap, as do both with the next download.
    WorkQueue partChecks;
    WorkQueue partSyncs;
    WorkQueue patchWork; // check and apply each downloaded patch
};
