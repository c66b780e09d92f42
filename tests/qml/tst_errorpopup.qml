import QtQuick
import QtTest
import Launcher as App
import LauncherTest
import "TestUtil.js" as Util

Item {
    id: scene
    width: 1180
    height: 694

    // As the main window declares it.
    App.ErrorPopup {
        id: popup
        visible: App.Backend.error.visible
    }

    App.LoginPopup {
        id: login
    }

    TestCase {
        name: "ErrorPopup"
        when: windowShown

        function init() {
            App.Backend.error.clear();
            App.Backend.login.usernameInput = "";
            App.Backend.login.passwordInput = "";
            Probe.clearCalls(App.Backend);
        }

        function cleanup() {
            login.close();
            tryCompare(login, "visible", false);
        }

        function okButton() {
            return Util.byText(popup.contentItem, "OK");
        }

        function messageText() {
            return Util.find(popup.contentItem, item => item.textFormat !== undefined && item.text === App.Backend.error.message);
        }

        function test_okQuitsOnAFatalError() {
            App.Backend.error.showError("data.pak does not read: bad header", true);
            tryCompare(popup, "opened", true);
            mouseClick(okButton());
            compare(Probe.calls(App.Backend), ["quitApplication"]);
            verify(popup.visible);
            verify(App.Backend.error.visible);
        }

        function test_okClearsOtherErrors() {
            App.Backend.error.showError("Enter username and password", false);
            tryCompare(popup, "opened", true);
            mouseClick(okButton());
            compare(Probe.calls(App.Backend), []);
            verify(!App.Backend.error.visible);
            compare(App.Backend.error.message, "");
            tryCompare(popup, "visible", false);
        }

        // A second error replaces the first in the open box; its own kind
        // decides what OK does.
        function test_aLaterFatalErrorTakesOver() {
            App.Backend.error.showError("Login failed", false);
            tryCompare(popup, "opened", true);
            App.Backend.error.showError("Failed to start game.exe", true);
            compare(messageText().text, "Failed to start game.exe");
            mouseClick(okButton());
            compare(Probe.calls(App.Backend), ["quitApplication"]);
        }

        function test_escapeAndOutsidePressLeaveItOpen() {
            App.Backend.error.showError("Update failed", true);
            tryCompare(popup, "opened", true);
            keyClick(Qt.Key_Escape);
            mouseClick(scene, 10, 10);
            verify(popup.visible);
        }

        // Above the login popup: it takes the keys, and OK leaves the login
        // popup open with its fields as typed.
        function test_aboveTheLoginPopup() {
            login.open();
            tryCompare(login, "opened", true);
            keyClick("a");
            compare(App.Backend.login.usernameInput, "a");
            App.Backend.error.showError("Enter username and password", false);
            tryCompare(popup, "opened", true);
            keyClick(Qt.Key_Return);
            keyClick("b");
            compare(Probe.calls(App.Backend), []);
            compare(App.Backend.login.usernameInput, "a");
            mouseClick(okButton());
            tryCompare(popup, "visible", false);
            verify(login.opened);
            compare(App.Backend.login.usernameInput, "a");
        }

        // Server text: markup stays literal, and a long message stays in the
        // message panel instead of running over the button.
        function test_serverTextStaysPlainAndInside() {
            const longText = "<b>bold</b> <img src='http://127.0.0.1:1/x.png'> " + "word ".repeat(400);
            App.Backend.error.showError(longText, false);
            tryCompare(popup, "opened", true);
            const text = messageText();
            verify(text);
            compare(text.textFormat, Text.PlainText);
            verify(text.truncated);
            const panel = text.parent;
            verify(text.y >= 0);
            verify(text.y + text.contentHeight <= panel.height);
            verify(text.contentWidth <= text.width);
        }
    }
}
