import QtQuick
import QtTest
import Launcher as App
import LauncherTest
import "TestUtil.js" as Util

Item {
    id: scene
    width: 1180
    height: 694

    // As the main window declares it, opened as the footer opens it.
    App.LangPopup {
        id: popup
        x: 900
        y: 380
        selectedCode: App.Backend.settings.langCode
        onApply: App.Backend.onLanguageChanged(selectedCode)
    }

    SignalSpy {
        id: applySpy
        target: popup
        signalName: "apply"
    }

    TestCase {
        name: "LangPopup"
        when: windowShown

        function init() {
            Probe.clearCalls(App.Backend);
            applySpy.clear();
            reopen();
        }

        // As the footer opens it. The view makes its rows on the next polish.
        function reopen() {
            popup.selectedCode = App.Backend.settings.langCode;
            popup.open();
            tryCompare(popup, "opened", true);
            waitForItemPolished(list());
        }

        function cleanup() {
            popup.close();
            tryCompare(popup, "visible", false);
        }

        function list() {
            return Util.find(popup.contentItem, item => item.currentIndex !== undefined && item.model !== undefined);
        }

        function row(name) {
            return Util.byText(popup.contentItem, name).parent.parent;
        }

        // The mark of a row: its text that is a check mark or empty.
        function checked(name) {
            return Util.find(row(name), item => item.font !== undefined && item.font.pixelSize === 18).text === "\u2713";
        }

        function checkedRows() {
            const names = ["English", "Deutsch", "Español", "Français", "Philippines"];
            return names.filter(name => checked(name));
        }

        function test_firstOpeningMarksTheBackEndsLanguage() {
            compare(list().currentIndex, -1);
            compare(list().count, 9);
            compare(checkedRows(), ["English"]);
        }

        function test_checkMarkFollowsSelectedCode_data() {
            return [{
                    "tag": "DE",
                    "code": "DE",
                    "rows": ["Deutsch"]
                }, {
                    "tag": "lower case",
                    "code": "de",
                    "rows": []
                }, {
                    "tag": "unknown",
                    "code": "XX",
                    "rows": []
                }];
        }

        function test_checkMarkFollowsSelectedCode(data) {
            popup.selectedCode = data.code;
            compare(checkedRows(), data.rows);
        }

        // A pick marks and outlines the row, emits apply once and leaves the
        // popup open; picking it again applies again.
        function test_pickAppliesAndStaysOpen() {
            const spy = applySpy;
            mouseClick(row("Deutsch"));
            compare(popup.selectedCode, "DE");
            compare(spy.count, 1);
            compare(spy.signalArguments[0][0], "DE");
            compare(list().currentIndex, 1);
            compare(checkedRows(), ["Deutsch"]);
            compare(Util.find(row("Deutsch"), item => item.border !== undefined).border.color, "#555c83");
            compare(Util.find(row("English"), item => item.border !== undefined).border.color, "#151318");
            mouseClick(row("Deutsch"));
            compare(spy.count, 2);
            compare(Probe.calls(App.Backend), ["onLanguageChanged(DE)", "onLanguageChanged(DE)"]);
            verify(popup.opened);
        }

        // Reopened as the footer does: the outline stays on the row clicked
        // last, the mark goes to the back end's code (the test back end only
        // records the change, so that is still EN).
        function test_reopeningKeepsTheOutline() {
            mouseClick(row("Français"));
            popup.close();
            tryCompare(popup, "visible", false);
            reopen();
            compare(list().currentIndex, 3);
            compare(checkedRows(), ["English"]);
        }

        function test_closing_data() {
            return [{
                    "tag": "Escape"
                }, {
                    "tag": "press outside"
                }, {
                    "tag": "close button"
                }];
        }

        function test_closing(data) {
            if (data.tag === "Escape")
                keyClick(Qt.Key_Escape);
            else if (data.tag === "press outside")
                mousePress(scene, 100, 100);
            else
                mouseClick(Util.find(popup.contentItem, item => item.source !== undefined && String(item.source) === "qrc:/images/close.png"));
            tryCompare(popup, "visible", false);
            mouseRelease(scene, 100, 100);
        }

        function test_listScrollsWithTheWheel() {
            const view = list();
            compare(view.contentY, 0);
            mouseWheel(view, view.width / 2, view.height / 2, 0, -120);
            tryVerify(() => view.contentY > 0);
            const bar = Util.find(view, item => item.policy !== undefined);
            verify(bar.visible);
            compare(bar.width, 10);
        }
    }
}
