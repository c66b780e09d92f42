#include "services/UpdateMessages.h"

const QString kBadSpecialFileText =
    QStringLiteral("The server's special file list holds a bad file.");
const QString kDamagedFileText =
    QStringLiteral("A file came down damaged; start the launcher again.");
const QString kNoClientVersionText =
    QStringLiteral("The server's game download names no client version or generation.");
