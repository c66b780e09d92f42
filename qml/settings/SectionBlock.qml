import QtQuick

// The heading bar of a settings section, marked red at its right end.
Item {
    id: root

    property string title: ""

    implicitWidth: 165
    implicitHeight: 34

    Rectangle {
        width: root.implicitWidth
        height: root.implicitHeight
        color: "#292d3d"
        radius: 0

        Rectangle {
            anchors.right: parent.right
            width: 2
            height: parent.height
            color: "#d40001"
        }
    }

    Text {
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        textFormat: Text.PlainText
        color: "#d8dde8"
        font.bold: true
        font.pixelSize: 12
    }
}
