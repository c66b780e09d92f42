#include "tests/services/kit/TestFiles.h"

#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    return bytes.isNull() ? QByteArray("") : bytes;
}

QByteArray pattern(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

bool changeByteKeepingTime(const QString& path, qint64 offset)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
    if (fd < 0)
        return false;
    struct stat before = {};
    char byte = 0;
    bool changed = ::fstat(fd, &before) == 0 && ::pread(fd, &byte, 1, offset) == 1;
    if (changed) {
        byte = char(byte ^ 0x5a);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        changed = ::pwrite(fd, &byte, 1, offset) == 1 && ::futimens(fd, times) == 0;
    }
    ::close(fd);
    return changed;
}
