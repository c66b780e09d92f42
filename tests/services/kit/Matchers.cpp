#include "tests/services/kit/Matchers.h"

#include <QRegularExpression>

QString exactly(const QString& text)
{
    return QLatin1Char('^') + QRegularExpression::escape(text) + QLatin1Char('$');
}

QString startsWith(const QString& prefix)
{
    return QLatin1Char('^') + QRegularExpression::escape(prefix) + QLatin1String(".+$");
}
