#include "app/AppFont.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

bool registerAppFont()
{
    const int id =
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MYRIADPRO-REGULAR.OTF"));
    if (id < 0)
        return false;
    // Myriad Pro is not ours to ship; the face in its place carries its own
    // family name, so the name the UI asks for must be mapped onto it.
    QFont::insertSubstitutions(QStringLiteral("Myriad Pro"),
                               QFontDatabase::applicationFontFamilies(id));
    return true;
}
