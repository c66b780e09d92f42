import QtQuick
import QtTest
import Launcher as App
import LauncherTest
import "TestUtil.js" as Util

Item {
    id: scene
    width: 1180
    height: 694

    App.SettingsPopup {
        id: popup
    }

    TestCase {
        name: "SettingsPopup"
        when: windowShown

        function init() {
            Probe.loadSettings(App.Backend, {
                    "resolution": "1920x1080",
                    "notifyEvent": true,
                    "modes": ["1280x720", "1920x1080", "2560x1440"]
                });
            Probe.clearCalls(App.Backend);
            popup.open();
            tryCompare(popup, "opened", true);
        }

        function cleanup() {
            popup.close();
            tryCompare(popup, "visible", false);
        }

        function control(text) {
            return Util.byText(popup.contentItem, text);
        }

        function selector() {
            return Util.find(popup.contentItem, item => item.step !== undefined);
        }

        function test_centredInTheWindow() {
            compare(popup.x, (1180 - 520) / 2);
            compare(popup.y, (694 - 500) / 2);
        }

        // In memory only: the box shows the back end's value after each click,
        // and nothing is saved.
        function test_checkboxesWriteTheSettingsState_data() {
            return [{
                    "tag": "Full Screen",
                    "property": "fullscreen"
                }, {
                    "tag": "Bosses",
                    "property": "notifyBoss"
                }, {
                    "tag": "Event",
                    "property": "notifyEvent"
                }, {
                    "tag": "Other",
                    "property": "notifyOther"
                }];
        }

        function test_checkboxesWriteTheSettingsState(data) {
            const settings = App.Backend.settings;
            const names = ["fullscreen", "notifyBoss", "notifyEvent", "notifyOther"];
            const before = names.map(name => settings[name]);
            const box = control(data.tag);
            compare(box.checked, settings[data.property]);
            mouseClick(box);
            compare(settings[data.property], !before[names.indexOf(data.property)]);
            compare(box.checked, settings[data.property]);
            for (let i = 0; i < names.length; ++i) {
                if (names[i] !== data.property)
                    compare(settings[names[i]], before[i], names[i]);
            }
            mouseClick(box);
            compare(settings[data.property], before[names.indexOf(data.property)]);
            compare(Probe.calls(App.Backend), []);
            verify(popup.opened);
        }

        // Shown with spaces, passed back without; the arrows wrap.
        function test_resolutionStepsCallTheBackEnd() {
            const resolution = selector();
            compare(Util.byText(resolution, "1920 x 1080").visible, true);
            mouseClick(resolution, resolution.width - 10, resolution.height / 2);
            compare(Probe.calls(App.Backend), ["onResolutionChanged(2560x1440)"]);
            Probe.loadSettings(App.Backend, {
                    "resolution": "2560x1440",
                    "modes": ["1280x720", "1920x1080", "2560x1440"]
                });
            verify(Util.byText(resolution, "2560 x 1440"));
            Probe.clearCalls(App.Backend);
            mouseClick(resolution, resolution.width - 10, resolution.height / 2);
            mouseClick(resolution, 10, resolution.height / 2);
            compare(Probe.calls(App.Backend), ["onResolutionChanged(1280x720)", "onResolutionChanged(1920x1080)"]);
        }

        function test_saveSavesAndCloses() {
            mouseClick(control("SAVE"));
            compare(Probe.calls(App.Backend), ["saveSettings"]);
            tryCompare(popup, "visible", false);
        }

        function test_escapeAndOutsidePressLeaveItOpen() {
            keyClick(Qt.Key_Escape);
            mouseClick(scene, 5, 5);
            verify(popup.opened);
        }

        // The heading bars start at the panel's edge; the rows are inset.
        function test_sectionsAndRows() {
            const heading = Util.find(popup.contentItem, item => item.title === "GRAPHIC");
            compare(heading.width, 165);
            compare(heading.height, 34);
            compare(heading.mapToItem(popup.contentItem, 0, 0).x, 0);
            const row = control("Full Screen").parent;
            compare(row.mapToItem(popup.contentItem, 0, 0).x, 16);
            compare(row.width, 520 - 32);
            compare(row.height, 30);
        }
    }
}
