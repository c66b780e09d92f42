#include "AppBackend.h"

#include "AppContext.h"
#include "LoginService.h"

AppBackend::AppBackend(QObject* parent) : QObject(parent), m_context(new AppContext(this)) {}

AppBackend::~AppBackend() = default;

AppBackend* AppBackend::create(QQmlEngine*, QJSEngine*)
{
    // The engine takes ownership of a parentless singleton and destroys it
    // with itself.
    return new AppBackend();
}

void AppBackend::onMainWindowLoaded()
{
    m_context->onMainWindowLoaded();
}

LoginService* AppBackend::loginService() const
{
    return m_context->loginService;
}
