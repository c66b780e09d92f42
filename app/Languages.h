#pragma once

#include <QString>

// The game's languages, by index: EN 0, DE 1, ES 2, FR 3, PH 4, PL 5, PT 6,
// RU 7, TR 8.

inline constexpr int kLanguageCount = 9;

// The index of a language code, ignoring surrounding white space and letter
// case; 0 (EN) for any code the game does not know.
int languageIndex(const QString& code);
// The flag picture of the language with that index.
QString languageFlagUrl(int index);
// The number the game's chat uses for the language; empty for EN, which has
// none.
QString chatLanguageNumber(int index);
