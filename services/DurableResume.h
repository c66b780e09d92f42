#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

class QObject;

// Advances the full download's resume state behind the download: each
// verified end is first made durable by syncing the downloaded pack on a
// worker thread, and only after that sync succeeded is it recorded, in
// order, so that the state never claims a byte the disk may not hold. One
// sync runs at a time; ends that arrive meanwhile are covered by the next one.
class DurableResume
{
public:
    // Makes the file's written bytes durable; false when that failed.
    using Sync = std::function<bool(const QString& path)>;

    // Workers report to `context` and stop reporting once it is gone (a
    // running sync is then waited for).
    explicit DurableResume(QObject* context);

    void setSync(Sync sync);
    // The bytes of path up to end are verified for key: record them once
    // they are on the disk.
    void advance(const QString& path, const QString& key, qint64 end);
    // Runs then once no sync is running or waiting (at once when none is).
    void whenSettled(std::function<void()> then);

private:
    void startSync();
    void onSynced();

    QObject* context = nullptr;
    Sync sync;
    QString path;
    QString key;
    qint64 wanted = 0; // the furthest end handed over and not yet synced
    bool running = false;
    std::function<void()> settled;
};
