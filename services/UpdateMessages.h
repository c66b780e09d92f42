#pragma once

#include <QString>

// The update's messages that more than one place writes.
extern const QString kBadSpecialFileText;
extern const QString kDamagedFileText;
extern const QString kNoClientVersionText;
