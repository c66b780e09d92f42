#pragma once

#include <QMetaType>
#include <QtGlobal>

// What the web API says about the game server. Any other stored value is
// treated as OFFLINE.
enum class SERVER_STATUS : quint8
{
    OFFLINE = 0,
    ONLINE = 1,
    MAINTENANCE = 2,
};

Q_DECLARE_METATYPE(SERVER_STATUS)
