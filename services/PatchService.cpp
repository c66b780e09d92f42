#include "services/PatchService.h"

#include "app/ErrorState.h"
#include "app/PatchState.h"
#include "platform/FileSync.h"
#include "services/NativePath.h"
#include "services/NetworkService.h"
#include "services/PatchServiceSteps.h"
#include "services/SelfReplace.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <memory>
#include <utility>

using namespace PatchServiceSteps;

namespace {

constexpr int kRetryDelaysMs[] = {3000, 10000, 30000};

} // namespace

QString PatchServiceSteps::itemCount(int index, std::size_t count)
{
    return QStringLiteral("%1 / %2").arg(index + 1).arg(count);
}

QUrl PatchServiceSteps::withQueryItem(const QString& base, const QString& key, const QString& value)
{
    QUrlQuery query;
    query.addQueryItem(key, value);
    QUrl url(base);
    url.setQuery(query.query(QUrl::FullyEncoded).replace(QLatin1Char('+'), QLatin1String("%2B")),
                 QUrl::StrictMode);
    return url;
}

qint64 PatchServiceSteps::fileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

void PatchServiceSteps::showPhase(PatchState* state, const QString& action)
{
    state->setActionLabel(action);
    state->setProgressLabel(QString());
    state->setBottomLabel(QString());
}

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
      launcherPath(QCoreApplication::applicationFilePath()), fileSync([](const QString& path) {
          return vorn::platform::syncFile(nativePath(path).c_str()) == 0;
      }),
      partChecks(this), partSyncs(this), patchWork(this)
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

void PatchService::setFileSync(FileSync sync)
{
    fileSync = std::move(sync);
}

void PatchService::Start()
{
    patchState->setBusy(true);
    patchState->setCompleted(false);
    patchState->setProgress(1.0);
    StartClientFilesSystem();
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
// dropped once the engine is gone; a stopped download reports nothing, and
// neither does the report put off here.
void PatchService::download(const QUrl& url, const QString& path, qint64 filePosition,
                            qint64 rangeStart, qint64 fileLimit,
                            std::function<void(qint64, qint64)> progress,
                            std::function<void()> done, std::function<void()> damaged,
                            void (PatchService::*restart)(), const QString& failurePrefix)
{
    QPointer<PatchService> self(this);
    auto live = std::make_shared<bool>(true);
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
    callbacks.error = [self, live, error, started](const QString& message, int status) {
        if (!self)
            return;
        if (*started) {
            error(message, status);
            return;
        }
        QTimer::singleShot(0, self, [self, live, error, message, status] {
            if (self && *live)
                error(message, status);
        });
    };
    const NetworkService::StopDownload stop = network->downloadToFile(
        url, path, filePosition, rangeStart, callbacks, kDownloadIdleMs, fileLimit);
    *started = true;
    stopDownload = [live, stop] {
        *live = false;
        stop();
    };
}

void PatchService::stopTransfer()
{
    waitTimer->stop();
    afterWait = nullptr;
    if (stopDownload)
        std::exchange(stopDownload, nullptr)();
}

// The download under way stops and the patches waiting to be applied are
// not; a part being checked still records what it proves for the next start.
void PatchService::Fail(const QString& message)
{
    ended = true;
    stopTransfer();
    patchWork.dropWaiting();
    errorState->showError(message, true);
    patchState->setBusy(false);
    patchState->setCompleted(false);
    showPhase(patchState, QStringLiteral("Updating error"));
    patchState->setProgress(1.0);
    emit failed(message);
}

void PatchService::Finish()
{
    ended = true;
    showPhase(patchState, QStringLiteral("Updating completed"));
    patchState->setProgress(1.0);
    patchState->setBusy(false);
    patchState->setCompleted(true);
    emit completed();
}
