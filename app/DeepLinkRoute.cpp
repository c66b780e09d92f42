#include "app/DeepLinkRoute.h"

#include "app/AppBackend.h"
#include "services/AppLinkService.h"
#include "services/LoginService.h"

#include <QDebug>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>
#include <QWindow>

void onDeepLinkReceived(const QUrl& url, const std::function<void(const QUrl&)>& signIn)
{
    qDebug().noquote() << "Deep link received:" << AppLinkService::loggableLink(url);
    if (url != QUrl(AppLinkService::kPing))
        signIn(url);
    // After the current event, so that the window is raised once the link is dealt with.
    QTimer::singleShot(0, &bringMainWindowToFront);
}

void routeDeepLinks(AppLinkService* links, AppBackend* backend)
{
    QObject::connect(links, &AppLinkService::urlReceived, backend, [backend](const QUrl& url) {
        onDeepLinkReceived(
            url, [backend](const QUrl& link) { backend->loginService()->handleDeepLink(link); });
    });
}

void bringMainWindowToFront()
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    if (windows.isEmpty())
        return;
    QWindow* window = windows.first();
    if (window->visibility() == QWindow::Minimized)
        window->showNormal();
    else
        window->show();
    window->raise();
    window->requestActivate();
}
