#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>

// One part of the full client download; the parts cover data.pak.new from
// byte 0 without gaps.
struct FullPart
{
    qint64 offset = 0;
    qint64 size = 0;
    QString sha256; // lower-case hexadecimal
    QUrl url;

    qint64 end() const { return offset + size; }
};
