import QtQuick
import QtQuick.Controls
import QtTest
import Launcher as App
import Launcher as Main
import LauncherTest

Item {
    id: scene

    Component {
        id: mainComponent
        Main.Main {}
    }

    TestCase {
        name: "Main"
        when: windowShown

        function test_window() {
            Probe.clearCalls(App.Backend);
            const win = createTemporaryObject(mainComponent, null);
            verify(win);
            tryVerify(() => win.visible);
            compare(win.width, 1180);
            compare(win.height, 694);
            verify(win.flags & Qt.FramelessWindowHint);
            compare(Probe.calls(App.Backend), ["onMainWindowLoaded"]);
        }

        // The card stands while a sign-in runs and goes with it; nothing else
        // removes it.
        function test_loadingOverlayFollowsTheSignIn() {
            const win = createTemporaryObject(mainComponent, null);
            verify(win);
            const card = findChild(win, "loadingPopup");
            verify(card);
            verify(!card.visible);
            Probe.setLoginBusy(App.Backend, true);
            tryVerify(() => card.opened);
            compare(card.parent, win.Overlay.overlay);
            keyClick(Qt.Key_Escape);
            mouseClick(win.contentItem, 5, 300);
            verify(card.visible);
            Probe.setLoginBusy(App.Backend, false);
            verify(!card.visible);
        }

        // The header opens the login and settings popups, the footer the
        // language list, whose pick goes to the back end; the error state
        // opens the error box.
        function test_popupsAreWired() {
            App.Backend.error.clear();
            Probe.clearCalls(App.Backend);
            const win = createTemporaryObject(mainComponent, null);
            verify(win);
            tryVerify(() => win.visible);
            const popups = ["langPopup", "settingsPopup", "loginPopup", "errorPopup"].map(name => findChild(win, name));
            popups.forEach(popup => verify(popup && !popup.visible));
            const [lang, settings, login, error] = popups;

            mouseClick(findChild(win, "settingsButton"));
            tryVerify(() => settings.opened);
            settings.close();
            tryVerify(() => !settings.visible);

            mouseClick(findChild(win, "langButton"));
            tryVerify(() => lang.opened);
            compare(lang.selectedCode, App.Backend.settings.langCode);
            lang.apply("DE");
            verify(Probe.calls(App.Backend).includes("onLanguageChanged(" + lang.selectedCode + ")"));
            lang.close();
            tryVerify(() => !lang.visible);

            mouseClick(findChild(win, "loginButton"));
            tryVerify(() => login.opened);
            App.Backend.error.showError("Enter username and password", false);
            tryVerify(() => error.opened);
            App.Backend.error.clear();
            tryVerify(() => !error.visible);
            App.Backend.loginSucceeded();
            tryVerify(() => !login.visible);
        }
    }
}
