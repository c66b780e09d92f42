import QtQuick

// A small outlined label that brightens a little under the pointer.
Rectangle {
    id: root

    property string text: ""

    width: txt.width + 20
    height: 24
    color: "#111119"
    radius: 1
    border.width: 1
    border.color: "#2f3240"

    Text {
        id: txt
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        color: "#868384"
    }

    Rectangle {
        id: veil
        anchors.fill: parent
        radius: 1
        antialiasing: true
        color: "#FFFFFF"
        opacity: mouse.containsMouse ? 0.08 : 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: 100
            }
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        hoverEnabled: true
    }
}
