import QtQuick
import QtTest
import Launcher as Controls

Item {
    id: scene
    width: 400
    height: 300

    Component {
        id: checkbox
        Controls.MyCheckbox {
            text: "Keep me logged in"
        }
    }
    Component {
        id: selector
        Controls.MySelector {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "FormControls"
        when: windowShown

        function make(component, properties) {
            const item = createTemporaryObject(component, scene, properties);
            verify(item);
            return item;
        }

        function spyOn(item, signalName) {
            return createTemporaryObject(spyComponent, scene, {
                "target": item,
                "signalName": signalName
            });
        }

        function label(item) {
            return item.children[1];
        }

        // The box and the label answer alike; the control never toggles itself,
        // and the width an owner adds beyond the row takes no click.
        function test_checkboxClicks() {
            const box = make(checkbox, {
                "x": 10,
                "y": 10,
                "width": 380
            });
            const spy = spyOn(box, "clicked");
            mouseClick(box, 8, 8);
            mouseClick(box, 40, 8);
            compare(spy.count, 2);
            compare(box.checked, false);
            mouseClick(box, 375, 8);
            compare(spy.count, 2);
            compare(box.implicitHeight, 16);
        }

        function test_checkboxMark() {
            const box = make(checkbox, {
                "checked": true
            });
            const mark = box.children[0].children[0].children[0];
            compare(mark.color, Qt.color("#36d56f"));
            box.checked = false;
            compare(mark.color, Qt.color("transparent"));
        }

        function test_step_data() {
            return [{
                    "tag": "back from the first gives the last",
                    "model": ["a", "b", "c"],
                    "current": "a",
                    "offset": -1,
                    "expected": "c"
                }, {
                    "tag": "on from the first gives the second",
                    "model": ["a", "b", "c"],
                    "current": "a",
                    "offset": 1,
                    "expected": "b"
                }, {
                    "tag": "on from the last gives the first",
                    "model": ["a", "b", "c"],
                    "current": "c",
                    "offset": 1,
                    "expected": "a"
                }, {
                    "tag": "one value, back",
                    "model": ["a"],
                    "current": "a",
                    "offset": -1,
                    "expected": "a"
                }, {
                    "tag": "one value, on",
                    "model": ["a"],
                    "current": "a",
                    "offset": 1,
                    "expected": "a"
                }, {
                    "tag": "missing value, back",
                    "model": ["a", "b", "c"],
                    "current": "z",
                    "offset": -1,
                    "expected": "a"
                }, {
                    "tag": "missing value, on",
                    "model": ["a", "b", "c"],
                    "current": "z",
                    "offset": 1,
                    "expected": "a"
                }, {
                    "tag": "empty current",
                    "model": ["a", "b"],
                    "current": "",
                    "offset": 1,
                    "expected": "a"
                }];
        }

        // Through the arrows, as the player steps: the left one back, the right
        // one on. The shown value stays until the owner's binding moves it.
        function test_step(data) {
            const chooser = make(selector, {
                "x": 10,
                "y": 10,
                "model": data.model,
                "current": data.current
            });
            const spy = spyOn(chooser, "selected");
            if (data.offset < 0)
                mouseClick(chooser, 10, 10);
            else
                mouseClick(chooser, chooser.width - 10, 10);
            compare(spy.count, 1);
            compare(spy.signalArguments[0][0], data.expected);
            compare(chooser.current, data.current);
        }

        function test_currentIndex() {
            const chooser = make(selector, {
                "model": ["a", "b", "b"],
                "current": "b"
            });
            compare(chooser.currentIndex, 1);
            chooser.current = "z";
            compare(chooser.currentIndex, -1);
            chooser.model = ["z"];
            compare(chooser.currentIndex, 0);
        }

        function test_emptyModelDoesNothing() {
            const chooser = make(selector, {
                "current": "1366x768",
                "displayText": name => name.replace("x", " x ")
            });
            const spy = spyOn(chooser, "selected");
            mouseClick(chooser, 10, 10);
            mouseClick(chooser, chooser.width - 10, 10);
            chooser.step(1);
            compare(spy.count, 0);
            compare(label(chooser).text, "1366 x 768");
        }

        // What is shown is the display text; what is passed is the value.
        function test_selectedPassesTheValue() {
            const chooser = make(selector, {
                "model": ["1366x768", "1920x1080"],
                "current": "1366x768",
                "displayText": name => name.replace("x", " x ")
            });
            const spy = spyOn(chooser, "selected");
            compare(label(chooser).text, "1366 x 768");
            chooser.step(1);
            compare(spy.signalArguments[0][0], "1920x1080");
            chooser.current = "800x600";
            compare(label(chooser).text, "800 x 600");
        }

        function test_emptyCurrentSkipsDisplayText() {
            let asked = 0;
            const chooser = make(selector, {
                "model": ["a"],
                "current": "",
                "displayText": value => {
                    ++asked;
                    return "<" + value + ">";
                }
            });
            compare(label(chooser).text, "");
            compare(asked, 0);
        }

        function test_selectorSize() {
            const chooser = make(selector, {});
            compare(chooser.implicitWidth, 150);
            compare(chooser.implicitHeight, 20);
        }
    }
}
