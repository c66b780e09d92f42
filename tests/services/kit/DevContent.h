#pragma once

#include <QString>

// Writes a content folder for the development server as tools/run-dev.sh
// does: a game from vorn-gamegen at version 4 with three patches after it, the
// full download in parts of 1 MiB. Empty when it worked, else what failed.
QString makeDevContent(const QString& folder);
