#pragma once

#include <functional>

class AppBackend;
class AppLinkService;
class QUrl;

// The road of what a later start hands over: a link goes on to signIn, a
// ping does not; either brings the main window to the front once the current
// event has been handled.
void onDeepLinkReceived(const QUrl& url, const std::function<void(const QUrl&)>& signIn);

// Connects the links that later starts hand over to the back end's sign-in
// service, for as long as the back end lives.
void routeDeepLinks(AppLinkService* links, AppBackend* backend);

// Restores, raises and activates the first top-level window.
void bringMainWindowToFront();
