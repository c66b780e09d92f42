#include "services/StagedFile.h"

#include "platform/FileSync.h"
#include "platform/SetAside.h"
#include "services/NativePath.h"

StagedFile::StagedFile(const QString& path) : target(path), file(path + QStringLiteral(".XXXXXX"))
{}

// An unfinished or unmoved temporary file is removed with the object.
StagedFile::~StagedFile() = default;

bool StagedFile::open()
{
    if (!file.open())
        return false;
    // Launcher files are read by every user of the machine, as a file created
    // in place would be; a temporary file starts readable by its owner only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    return true;
}

bool StagedFile::write(const QByteArray& data)
{
    // Flushed at once, so that a full disk shows in this write and not later.
    return file.write(data) == data.size() && file.flush();
}

bool StagedFile::finish()
{
    const bool flushed = file.flush();
    file.close();
    return flushed && file.error() == QFileDevice::NoError &&
           vorn::platform::syncFile(nativePath(file.fileName()).c_str()) == 0;
}

bool StagedFile::replaceTarget()
{
    if (vorn::platform::replaceSettingAside(nativePath(file.fileName()).c_str(),
                                            nativePath(target).c_str()) != 0)
        return false;
    file.setAutoRemove(false);
    return true;
}
