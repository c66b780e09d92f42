#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// One news entry. The category picks the news panel's picture: 0 information,
// 1 maintenance, 2 patch.
struct NewsItem
{
    quint8 category = 0;
    QString title;
    QString desc;
    QDateTime dateUtc;
};
