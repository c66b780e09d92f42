#include "app/Languages.h"

#include <array>

namespace {

struct Language
{
    const char* code;
    const char* flag;
    const char* chatNumber;
};

constexpr std::array<Language, kLanguageCount> kLanguages = {{
    {"EN", "qrc:/images/flags/us.jpg", ""},
    {"DE", "qrc:/images/flags/de.jpg", "4"},
    {"ES", "qrc:/images/flags/es.jpg", "6"},
    {"FR", "qrc:/images/flags/fr.jpg", "5"},
    {"PH", "qrc:/images/flags/ph.jpg", "1"},
    {"PL", "qrc:/images/flags/pl.jpg", "2"},
    {"PT", "qrc:/images/flags/pt.jpg", "19"},
    {"RU", "qrc:/images/flags/ru.jpg", "3"},
    {"TR", "qrc:/images/flags/tr.jpg", "8"},
}};

const Language& language(int index)
{
    if (index < 0 || index >= kLanguageCount)
        index = 0;
    return kLanguages[static_cast<size_t>(index)];
}

} // namespace

int languageIndex(const QString& code)
{
    const QString normalised = code.trimmed().toUpper();
    for (int i = 0; i < kLanguageCount; ++i) {
        if (normalised == QLatin1String(kLanguages[static_cast<size_t>(i)].code))
            return i;
    }
    return 0;
}

QString languageFlagUrl(int index)
{
    return QString::fromLatin1(language(index).flag);
}

QString chatLanguageNumber(int index)
{
    return QString::fromLatin1(language(index).chatNumber);
}
