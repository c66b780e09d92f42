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
    }
}
