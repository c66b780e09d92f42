#pragma once

#include <QString>

// Whether a session token can travel as a bearer token and on the game's
// command line: visible ASCII without spaces. Anything else (a line break
// above all, which would start a header of its own) is refused, never sent.
bool isBearerToken(const QString& token);
