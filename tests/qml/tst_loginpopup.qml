import QtQuick
import QtTest
import Launcher as App
import LauncherTest
import "TestUtil.js" as Util

Item {
    id: scene
    width: 1180
    height: 694

    App.LoginPopup {
        id: popup
    }

    TestCase {
        name: "LoginPopup"
        when: windowShown

        function init() {
            App.Backend.login.usernameInput = "";
            App.Backend.login.passwordInput = "";
            App.Backend.login.rememberMe = false;
            Probe.clearCalls(App.Backend);
            popup.open();
            tryCompare(popup, "opened", true);
        }

        function cleanup() {
            popup.close();
            tryCompare(popup, "visible", false);
        }

        function input(placeholder) {
            const text = Util.byText(popup.contentItem, placeholder);
            return text.parent;
        }

        function placeholderShown(placeholder) {
            return Util.byText(popup.contentItem, placeholder).visible;
        }

        function test_opensWithTheCursorInTheUserName() {
            verify(input("Username").activeFocus);
            verify(!placeholderShown("Username"));
            verify(placeholderShown("Password"));
        }

        // Keystrokes reach the login state, and the back end's writes reach
        // the fields; the password is masked.
        function test_fieldsFollowTheLoginStateBothWays() {
            keyClick("b");
            keyClick("o");
            compare(App.Backend.login.usernameInput, "bo");
            keyClick(Qt.Key_Tab);
            keyClick("p");
            compare(App.Backend.login.passwordInput, "p");
            App.Backend.login.usernameInput = "carol";
            App.Backend.login.passwordInput = "";
            compare(input("Username").text, "carol");
            compare(input("Password").text, "");
            compare(input("Password").echoMode, TextInput.Password);
            compare(input("Username").echoMode, TextInput.Normal);
        }

        function test_tabCycles() {
            keyClick(Qt.Key_Tab);
            verify(input("Password").activeFocus);
            keyClick(Qt.Key_Tab);
            verify(input("Username").activeFocus);
        }

        function test_returnSignsIn_data() {
            return [{
                    "tag": "user name",
                    "tabs": 0
                }, {
                    "tag": "password",
                    "tabs": 1
                }];
        }

        function test_returnSignsIn(data) {
            for (let i = 0; i < data.tabs; ++i)
                keyClick(Qt.Key_Tab);
            keyClick(Qt.Key_Return);
            compare(Probe.calls(App.Backend), ["onLoginButtonClicked"]);
            keyClick(Qt.Key_Enter);
            compare(Probe.calls(App.Backend), ["onLoginButtonClicked"]);
        }

        function test_buttonsCallTheBackEnd_data() {
            return [{
                    "tag": "LOGIN",
                    "call": "onLoginButtonClicked"
                }, {
                    "tag": "LOGIN WITH DISCORD",
                    "call": "onLoginWithDiscordButtonClicked"
                }, {
                    "tag": "CREATE ACCOUNT",
                    "call": "onCreateAccountButtonClicked"
                }];
        }

        function test_buttonsCallTheBackEnd(data) {
            mouseClick(Util.byText(popup.contentItem, data.tag));
            compare(Probe.calls(App.Backend), [data.call]);
            verify(popup.opened);
        }

        function test_rememberMeToggles() {
            const box = Util.byText(popup.contentItem, "Keep me logged in");
            mouseClick(box);
            verify(App.Backend.login.rememberMe);
            verify(box.checked);
            mouseClick(box);
            verify(!App.Backend.login.rememberMe);
            verify(!box.checked);
            App.Backend.login.rememberMe = true;
            verify(box.checked);
        }

        // The back end empties the inputs, then announces the sign-in.
        function test_closesOnLoginSucceeded() {
            keyClick("a");
            App.Backend.login.usernameInput = "";
            App.Backend.loginSucceeded();
            tryCompare(popup, "visible", false);
            popup.open();
            tryCompare(popup, "opened", true);
            compare(input("Username").text, "");
        }

        function test_closeButtonCloses() {
            const close = Util.find(popup.contentItem, item => item.source !== undefined && String(item.source) === "qrc:/images/close.png");
            mouseClick(close);
            tryCompare(popup, "visible", false);
        }

        function test_escapeAndOutsidePressLeaveItOpen() {
            keyClick(Qt.Key_Escape);
            mouseClick(scene, 5, 5);
            verify(popup.opened);
        }

        function test_createAccountVeilFollowsThePointer() {
            const label = Util.byText(popup.contentItem, "CREATE ACCOUNT");
            const box = label.parent;
            const veil = Util.find(box, item => item.opacity !== undefined && item.radius === 2 && item !== box && String(item.color) === "#ffffff");
            mouseMove(box, 10, 10);
            tryCompare(veil, "opacity", 0.06);
            mouseMove(scene, 5, 5);
            tryCompare(veil, "opacity", 0);
            verify(!veil.visible);
        }
    }
}
