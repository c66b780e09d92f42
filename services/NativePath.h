#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <filesystem>

// A path as the platform layer takes it: UTF-16 with native separators on
// Windows, the local 8-bit encoding elsewhere.
inline std::filesystem::path::string_type nativePath(const QString& path)
{
#ifdef _WIN32
    return QDir::toNativeSeparators(path).toStdWString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}
