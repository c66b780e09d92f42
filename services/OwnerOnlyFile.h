#pragma once

#include <QFile>

// Read and write for the owner, nothing for anyone else.
inline constexpr QFile::Permissions kOwnerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;

// Opens the file for writing only if it is new, created with the owner-only
// mode: never through a link or an existing file, never readable by others
// for a moment.
bool createOwnerOnlyFile(QFile& file);
