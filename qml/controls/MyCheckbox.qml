import QtQuick

// A check box with a label. It never toggles itself: the owner binds checked
// to the back end and writes the inverse there on clicked.
Item {
    id: root

    property bool checked: false
    property string text: ""

    signal clicked

    implicitWidth: row.implicitWidth
    implicitHeight: 16

    Row {
        id: row
        spacing: 10

        Rectangle {
            id: box
            width: 16
            height: 16
            color: "#222431"
            radius: 2
            border.width: 1
            border.color: "#484d63"

            Rectangle {
                id: mark
                anchors.centerIn: parent
                width: 10
                height: 10
                radius: 2
                color: root.checked ? "#36d56f" : "transparent"
            }
        }

        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textFormat: Text.PlainText
            color: "#d8dde8"
            font.pixelSize: 12
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: row
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
