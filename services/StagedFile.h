#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A file that is written beside its final name and moved over it only once
// all of it is on the disk, so that a failure at any point (a full disk, a
// broken download, a power cut) leaves the old file as it was. A file that is
// in use is set aside to be replaced (see replaceSettingAside).
class StagedFile
{
public:
    // The file being written is the target's name with this suffix: a fixed
    // name, so that what a killed update left behind is found again.
    static constexpr char kSuffix[] = ".new";

    explicit StagedFile(const QString& path);
    ~StagedFile();

    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Removes what an interrupted write left beside the target, if anything.
    static void removeLeftover(const QString& path);

    // Creates the file being written in the target's folder, anew.
    bool open();
    // Gives the file being written the executable bits that match its read
    // bits, for a program that the launcher starts; false when that failed.
    // Windows runs a file by its extension, so there it changes nothing.
    bool makeExecutable();
    // False unless every byte reached the file.
    bool write(const QByteArray& data);
    // Flushes, closes and syncs the file; false when any of it failed.
    bool finish();
    // Moves the finished file over the target; false leaves the target as it was.
    bool replaceTarget();

private:
    QString target;
    QFile file;
    bool replaced = false;
};
