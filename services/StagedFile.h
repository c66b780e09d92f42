#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

// A file that is written beside its final name and moved over it only once
// all of it is on the disk, so that a failure at any point (a full disk, a
// broken download, a power cut) leaves the old file as it was. A file that is
// in use is set aside to be replaced (see replaceSettingAside).
class StagedFile
{
public:
    explicit StagedFile(const QString& path);
    ~StagedFile();

    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file in the target's folder.
    bool open();
    // False unless every byte reached the file.
    bool write(const QByteArray& data);
    // Flushes, closes and syncs the temporary file; false when any of it failed.
    bool finish();
    // Moves the finished file over the target; false leaves the target as it was.
    bool replaceTarget();

private:
    QString target;
    QTemporaryFile file;
};
