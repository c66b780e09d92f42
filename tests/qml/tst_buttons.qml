import QtQuick
import QtTest
import Launcher as Controls

Item {
    id: scene
    width: 400
    height: 300

    Component {
        id: iconButton
        Controls.IconButton {
            source: "qrc:/images/close.png"
        }
    }
    Component {
        id: iconTextButton
        Controls.IconTextButton {
            source: "qrc:/images/link.png"
            text: "User Panel"
        }
    }
    Component {
        id: textButton
        Controls.TextButton {
            text: "OK"
        }
    }
    Component {
        id: sideButton
        Controls.SideButton {
            iconSource: "qrc:/images/side-ranking.png"
            tooltipText: "Ranks"
        }
    }
    Component {
        id: tag
        Controls.Tag {}
    }
    Component {
        id: darkBox
        Rectangle {
            color: "black"
        }
    }
    Component {
        id: plainText
        Text {}
    }
    Component {
        id: clickSpy
        SignalSpy {
            signalName: "clicked"
        }
    }

    TestCase {
        name: "Buttons"
        when: windowShown

        function make(component, properties) {
            const item = createTemporaryObject(component, scene, properties);
            verify(item);
            return item;
        }

        function spyOn(item) {
            return createTemporaryObject(clickSpy, scene, {
                "target": item
            });
        }

        function test_clickEmitsOnce_data() {
            return [{
                    "tag": "IconButton",
                    "component": iconButton
                }, {
                    "tag": "IconTextButton",
                    "component": iconTextButton
                }, {
                    "tag": "TextButton",
                    "component": textButton
                }, {
                    "tag": "SideButton",
                    "component": sideButton
                }];
        }

        function test_clickEmitsOnce(data) {
            const button = make(data.component, {
                "x": 20,
                "y": 20
            });
            const spy = spyOn(button);
            mouseClick(button);
            compare(spy.count, 1);
        }

        function test_disabledButtonsEmitNothing_data() {
            return [{
                    "tag": "IconButton",
                    "component": iconButton
                }, {
                    "tag": "IconTextButton",
                    "component": iconTextButton
                }, {
                    "tag": "TextButton",
                    "component": textButton
                }];
        }

        function test_disabledButtonsEmitNothing(data) {
            const button = make(data.component, {
                "x": 20,
                "y": 20,
                "enabled": false
            });
            const spy = spyOn(button);
            mouseMove(button);
            mouseClick(button);
            compare(spy.count, 0);
            if (button.hovered !== undefined) {
                compare(button.hovered, false);
                compare(button.pressed, false);
            }
        }

        function test_disabledTextButtonLook() {
            const button = make(textButton, {
                "x": 20,
                "y": 20,
                "enabled": false,
                "fontColor": "#00ff00"
            });
            mouseMove(button);
            compare(button.color, Qt.color("#4a4a4a"));
            compare(button.opacity, 0.6);
            compare(button.children[0].color, Qt.color("#aaaaaa"));
        }

        function test_textButtonFill() {
            const button = make(textButton, {
                "x": 20,
                "y": 20
            });
            compare(button.color, Qt.color("#a7310d"));
            mouseMove(button);
            compare(button.color, Qt.color("#b5350f"));
            mousePress(button);
            compare(button.color, Qt.color("#8f2a0c"));
            mouseRelease(button);
            compare(button.implicitWidth, 85);
            compare(button.implicitHeight, 30);
        }

        // Held down, the button keeps its pressed look outside; released there,
        // it emits nothing and rests.
        function test_releaseOutsideEmitsNothing_data() {
            return test_clickEmitsOnce_data();
        }

        function test_releaseOutsideEmitsNothing(data) {
            const button = make(data.component, {
                "x": 20,
                "y": 20
            });
            const spy = spyOn(button);
            mousePress(button, 5, 5);
            mouseMove(button, button.width + 50, button.height + 50);
            if (button.pressed !== undefined) {
                verify(button.pressed);
                verify(!button.hovered);
            }
            mouseRelease(button, button.width + 50, button.height + 50);
            compare(spy.count, 0);
            if (button.pressed !== undefined)
                verify(!button.pressed);
        }

        function test_sideButtonBorder() {
            const button = make(sideButton, {
                "x": 20,
                "y": 20
            });
            compare(button.width, 26);
            compare(button.height, 26);
            mouseMove(button);
            verify(button.hovered);
            tryCompare(button.border, "color", Qt.color("#da7555"));
            mousePress(button);
            tryCompare(button.border, "color", Qt.color("#c66e52"));
            mouseRelease(button);
        }

        // The label alone: no room and no spacing for an icon box of size 0.
        function test_labelOnlyButtonSize() {
            const button = make(iconTextButton, {
                "text": "Language",
                "iconWidth": 0,
                "iconHeight": 0,
                "source": "",
                "leftPadding": 10,
                "rightPadding": 10
            });
            const label = make(plainText, {
                "text": "Language"
            });
            compare(button.implicitWidth, 10 + label.implicitWidth + 10 + 16);
            compare(button.implicitHeight, 32);
        }

        function test_rightToLeftPutsTheLabelFirst() {
            const button = make(iconTextButton, {
                "contentDirection": Qt.RightToLeft
            });
            const row = button.children[1];
            const icon = row.children[0];
            const label = row.children[1];
            verify(label.x + label.width <= icon.x);
            const leftToRight = make(iconTextButton, {});
            const otherRow = leftToRight.children[1];
            verify(otherRow.children[0].x + otherRow.children[0].width <= otherRow.children[1].x);
        }

        // The 11 by 11 cross in a 26 by 26 button: drawn unscaled, in the middle.
        function test_smallIconIsCentredUnscaled() {
            const box = make(darkBox, {
                "width": 26,
                "height": 26
            });
            const button = createTemporaryObject(iconButton, box, {
                "iconWidth": 26,
                "iconHeight": 26
            });
            tryVerify(() => button.children[1].children[0].status === Image.Ready);
            const image = grabImage(box);
            let left = 26, right = -1, top = 26, bottom = -1;
            for (let y = 0; y < 26; ++y) {
                for (let x = 0; x < 26; ++x) {
                    if (image.red(x, y) > 40) {
                        left = Math.min(left, x);
                        right = Math.max(right, x);
                        top = Math.min(top, y);
                        bottom = Math.max(bottom, y);
                    }
                }
            }
            compare(right - left + 1, 11);
            compare(bottom - top + 1, 11);
            compare(left, 7);
            compare(top, 7);
        }

        // A larger button: veil and border follow it, the icon box stays put.
        function test_largerButtonKeepsItsIconBox() {
            const button = make(iconButton, {
                "width": 80,
                "height": 40
            });
            const veil = button.children[0];
            const box = button.children[1];
            compare(veil.width, 80);
            compare(veil.height, 40);
            compare(box.x, 0);
            compare(box.y, 0);
            compare(box.width, 32);
            compare(box.height, 32);
        }

        function test_ownRadiusLeavesTheVeil() {
            const button = make(iconButton, {
                "radius": 2
            });
            compare(button.radius, 2);
            compare(button.children[0].radius, 6);
        }

        function test_emptyTagSize() {
            const item = make(tag, {});
            compare(item.width, 20);
            compare(item.height, 24);
        }
    }
}
