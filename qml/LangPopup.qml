import QtQuick
import QtQuick.Controls
import Launcher as Controls

// The nine languages the game knows. A click marks the row and emits apply;
// the popup stays open until Escape, a press outside or its close button.
// The opener places it.
Popup {
    id: root

    property string selectedCode: "EN"

    signal apply(string code)

    width: 310
    height: 250
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    // Qt forces the dimming item to opacity 1 when the popup opens, so the
    // dimming's strength lives in the colour's alpha.
    Overlay.modal: Rectangle {
        color: "#8C000000"
    }

    background: Rectangle {
        color: "#110d10"
        radius: 2
        border.width: 1
        border.color: "#24232d"
    }

    contentItem: Item {
        Rectangle {
            id: header
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 32
            color: "#110d10"

            Controls.IconButton {
                anchors.right: parent.right
                anchors.rightMargin: 9
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:/images/close.png"
                iconWidth: 26
                iconHeight: 26
                onClicked: root.close()
            }
        }

        Rectangle {
            id: listPanel
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: header.bottom
            anchors.bottom: footer.top
            color: "#0c0c0f"
            border.width: 1
            border.color: "#15151a"

            ListView {
                id: list
                anchors.fill: parent
                anchors.margins: 10
                clip: true
                spacing: 8
                currentIndex: -1

                model: ListModel {
                    ListElement {
                        code: "EN"
                        name: "English"
                        flag: "qrc:/images/flags/us.jpg"
                    }
                    ListElement {
                        code: "DE"
                        name: "Deutsch"
                        flag: "qrc:/images/flags/de.jpg"
                    }
                    ListElement {
                        code: "ES"
                        name: "Español"
                        flag: "qrc:/images/flags/es.jpg"
                    }
                    ListElement {
                        code: "FR"
                        name: "Français"
                        flag: "qrc:/images/flags/fr.jpg"
                    }
                    ListElement {
                        code: "PH"
                        name: "Philippines"
                        flag: "qrc:/images/flags/ph.jpg"
                    }
                    ListElement {
                        code: "PL"
                        name: "Polski"
                        flag: "qrc:/images/flags/pl.jpg"
                    }
                    ListElement {
                        code: "PT"
                        name: "Português"
                        flag: "qrc:/images/flags/pt.jpg"
                    }
                    ListElement {
                        code: "RU"
                        name: "Русский"
                        flag: "qrc:/images/flags/ru.jpg"
                    }
                    ListElement {
                        code: "TR"
                        name: "Türkçe"
                        flag: "qrc:/images/flags/tr.jpg"
                    }
                }

                delegate: Item {
                    id: row

                    required property int index
                    required property string code
                    required property string name
                    required property string flag
                    readonly property bool isHovered: mouse.containsMouse
                    readonly property bool isSelected: root.selectedCode === code

                    width: ListView.view.width
                    height: 30

                    Rectangle {
                        id: rowBox
                        anchors.fill: parent
                        anchors.leftMargin: 2
                        // The scroll bar runs in this margin.
                        anchors.rightMargin: 14
                        color: row.isHovered ? "#1b1c1e" : "#151318"
                        border.width: 1
                        border.color: row.index === list.currentIndex ? "#555c83" : "#151318"

                        Image {
                            anchors.left: parent.left
                            anchors.leftMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            source: row.flag
                            fillMode: Image.PreserveAspectFit
                            mipmap: true
                            smooth: true
                        }

                        Text {
                            anchors.centerIn: parent
                            text: row.name
                            textFormat: Text.PlainText
                            color: "#d7d7db"
                        }

                        Text {
                            anchors.right: parent.right
                            anchors.rightMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.isSelected ? "\u2713" : ""
                            textFormat: Text.PlainText
                            color: "#35d14a"
                            font.pixelSize: 18
                        }
                    }

                    MouseArea {
                        id: mouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            root.selectedCode = row.code;
                            list.currentIndex = row.index;
                            root.apply(root.selectedCode);
                        }
                    }
                }

                ScrollBar.vertical: ScrollBar {
                    id: sb
                    policy: ScrollBar.AlwaysOn
                    width: 10

                    background: Rectangle {
                        radius: 2
                        color: "#101116"
                        border.width: 1
                        border.color: "#1f2026"
                    }
                    contentItem: Rectangle {
                        radius: 2
                        color: sb.pressed ? "#3a3b44" : sb.hovered ? "#2f3038" : "#262730"
                    }
                }
            }
        }

        Item {
            id: footer
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 30
        }
    }
}
