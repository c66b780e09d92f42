#include "AppContext.h"

#include "ErrorState.h"
#include "LoginState.h"
#include "PatchState.h"
#include "SessionState.h"

AppContext::AppContext(QObject* parent) : QObject(parent)
{
    error = new ErrorState(this);
    session = new SessionState(this);
    login = new LoginState(this);
    patch = new PatchState(this);
}

AppContext::~AppContext() = default;

void AppContext::onMainWindowLoaded() {}
