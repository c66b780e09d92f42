#pragma once

#include <QByteArray>
#include <QString>

bool writeFile(const QString& path, const QByteArray& bytes);
// The file's bytes, or a null array when it cannot be read.
QByteArray readFile(const QString& path);
