#include "services/DurableResume.h"

#include "platform/FileSync.h"
#include "services/NativePath.h"
#include "services/PakUpdate.h"
#include "services/RunInThread.h"

DurableResume::DurableResume(QObject* context)
    : context(context), sync([](const QString& path) {
          return vorn::platform::syncFile(nativePath(path).c_str()) == 0;
      })
{}

void DurableResume::setSync(Sync function)
{
    sync = std::move(function);
}

void DurableResume::advance(const QString& file, const QString& downloadKey, qint64 end)
{
    path = file;
    key = downloadKey;
    wanted = end;
    if (!running)
        startSync();
}

void DurableResume::whenSettled(std::function<void()> then)
{
    if (!running) {
        then();
        return;
    }
    settled = std::move(then);
}

void DurableResume::startSync()
{
    running = true;
    const qint64 end = wanted;
    wanted = 0;
    runInThread(
        context,
        [sync = sync, path = path, key = key, end] {
            // A failed sync records nothing: the state keeps naming the last
            // end that did reach the disk.
            if (sync(path))
                PakUpdate::saveResumeOffset(key, end);
            return QString();
        },
        [this](const QString&) { onSynced(); });
}

void DurableResume::onSynced()
{
    running = false;
    if (wanted > 0) {
        startSync();
        return;
    }
    if (settled) {
        std::function<void()> then = std::move(settled);
        settled = nullptr;
        then();
    }
}
