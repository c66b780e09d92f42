import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Launcher as App
import Launcher as Controls

// The settings shared with the game. Every control shows the back end's value;
// a checkbox changes it in memory only, a resolution step and SAVE write the
// settings file.
Popup {
    id: root

    width: 520
    height: 500
    anchors.centerIn: parent
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose

    // Qt forces the dimming item to opacity 1 when the popup opens, so the
    // dimming's strength lives in the colour's alpha.
    Overlay.modal: Rectangle {
        color: "#8C000000"
    }

    enter: Transition {
        NumberAnimation {
            property: "opacity"
            from: 0.0
            to: 1.0
            duration: 120
        }
    }
    exit: Transition {
        NumberAnimation {
            property: "opacity"
            from: 1.0
            to: 0.0
            duration: 120
        }
    }

    component SettingsRow: Rectangle {
        x: 16
        width: parent.width - 32
        height: 30
        color: "#151318"
    }

    contentItem: Item {
        Rectangle {
            id: panel
            anchors.fill: parent
            color: "#110d10"
            border.width: 1
            border.color: "#24232d"

            Rectangle {
                id: header
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: 44
                color: "transparent"
                border.width: 1
                border.color: "#24232d"

                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: "SETTINGS"
                    textFormat: Text.PlainText
                    color: "#d8dde8"
                    font.bold: true
                    font.pixelSize: 14
                }
            }

            Item {
                id: body
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: header.bottom
                anchors.bottom: footer.top

                Column {
                    id: content
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    spacing: 16

                    Item {
                        width: parent.width
                        height: 1
                    }

                    SectionBlock {
                        title: "GRAPHIC"
                    }

                    SettingsRow {
                        Controls.MyCheckbox {
                            id: fullscreenBox
                            anchors.left: parent.left
                            anchors.leftMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Full Screen"
                            checked: App.Backend.settings.fullscreen
                            onClicked: App.Backend.settings.fullscreen = !checked
                        }
                    }

                    SettingsRow {
                        Text {
                            anchors.left: parent.left
                            anchors.leftMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Resolution"
                            textFormat: Text.PlainText
                            color: "#d8dde8"
                            font.pixelSize: 12
                        }

                        Controls.MySelector {
                            id: resolutionSelector
                            anchors.right: parent.right
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            width: 170
                            model: App.Backend.settings.resolutionNames
                            current: App.Backend.settings.resolutionName
                            displayText: function (value) {
                                return String(value).replace("x", " x ");
                            }
                            onSelected: value => App.Backend.onResolutionChanged(value)
                        }
                    }

                    SectionBlock {
                        title: "NOTIFICATIONS"
                    }

                    SettingsRow {
                        height: notifyGrid.implicitHeight + 20

                        GridLayout {
                            id: notifyGrid
                            anchors.fill: parent
                            anchors.margins: 10
                            columns: 3
                            columnSpacing: 18
                            rowSpacing: 12

                            Controls.MyCheckbox {
                                id: bossBox
                                text: "Bosses"
                                checked: App.Backend.settings.notifyBoss
                                onClicked: App.Backend.settings.notifyBoss = !checked
                            }
                            Controls.MyCheckbox {
                                id: eventBox
                                text: "Event"
                                checked: App.Backend.settings.notifyEvent
                                onClicked: App.Backend.settings.notifyEvent = !checked
                            }
                            Controls.MyCheckbox {
                                id: otherBox
                                text: "Other"
                                checked: App.Backend.settings.notifyOther
                                onClicked: App.Backend.settings.notifyOther = !checked
                            }
                        }
                    }
                }
            }

            Rectangle {
                id: footer
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 72
                color: "transparent"
                border.width: 1
                border.color: "#24232d"

                Controls.TextButton {
                    id: saveButton
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: "SAVE"
                    onClicked: {
                        App.Backend.saveSettings();
                        root.close();
                    }
                }
            }
        }
    }
}
