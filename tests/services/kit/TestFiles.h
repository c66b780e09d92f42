#pragma once

#include <QByteArray>
#include <QString>

bool writeFile(const QString& path, const QByteArray& bytes);
// The file's bytes, or a null array when it cannot be read.
QByteArray readFile(const QString& path);
// Bytes drawn from a seeded generator: the same for the same seed, and
// unlike any other fixture's.
QByteArray pattern(qsizetype size, quint32 seed);
