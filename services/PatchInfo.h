#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>

// One patch of the server's list; applying it brings the pack to version id.
struct PatchInfo
{
    int id = 0;
    qint64 bytes = 0;
    QString sha256; // lower-case hexadecimal, of the whole .vpatch file
    QUrl url;
};
