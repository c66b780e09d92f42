#include "tests/services/kit/PageCatcher.h"

#include <QDesktopServices>

void PageCatcher::catchSchemes(const QStringList& schemes)
{
    m_schemes = schemes;
    for (const QString& scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, this, "openUrl");
}

void PageCatcher::release()
{
    for (const QString& scheme : std::as_const(m_schemes))
        QDesktopServices::unsetUrlHandler(scheme);
    m_schemes.clear();
}
