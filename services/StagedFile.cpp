#include "services/StagedFile.h"

#include "platform/FileSync.h"
#include "platform/SetAside.h"
#include "services/NativePath.h"

#include <utility>

StagedFile::StagedFile(const QString& path) : target(path), file(path + QLatin1String(kSuffix)) {}

// An unfinished or unmoved file is removed with the object; by its name,
// since QFile::remove gives up when its close cannot flush a failed write.
StagedFile::~StagedFile()
{
    if (replaced)
        return;
    file.close();
    QFile::remove(file.fileName());
}

void StagedFile::removeLeftover(const QString& path)
{
    QFile::remove(path + QLatin1String(kSuffix));
}

bool StagedFile::open()
{
    // Created afresh (a link left in its place is removed, not followed).
    removeLeftover(target);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

bool StagedFile::makeExecutable()
{
#ifdef Q_OS_WIN
    return true;
#else
    // The read bits are what the umask left of a new file's mode, so the
    // program is runnable by whoever may read it, as a compiler leaves it.
    QFileDevice::Permissions permissions = file.permissions();
    const std::pair<QFileDevice::Permission, QFileDevice::Permission> classes[] = {
        {QFileDevice::ReadOwner, QFileDevice::ExeOwner},
        {QFileDevice::ReadGroup, QFileDevice::ExeGroup},
        {QFileDevice::ReadOther, QFileDevice::ExeOther},
    };
    for (const auto& [read, execute] : classes) {
        if (permissions.testFlag(read))
            permissions |= execute;
    }
    return file.setPermissions(permissions);
#endif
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
    replaced = true;
    return true;
}
