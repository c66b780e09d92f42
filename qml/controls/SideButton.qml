import QtQuick
import QtQuick.Controls

// The outlined square button of the side bar, with a tool tip.
Rectangle {
    id: root

    property string iconSource: ""
    property string tooltipText: ""
    property real hoverBgOpacity: 0.10
    property real pressBgOpacity: 0.16
    readonly property bool hovered: mouse.containsMouse
    readonly property bool pressed: mouse.pressed

    signal clicked

    implicitWidth: 26
    implicitHeight: 26
    color: "transparent"
    radius: 2
    border.width: 1
    border.color: pressed ? "#c66e52" : hovered ? "#da7555" : "#a5a9b1"

    ToolTip.text: tooltipText
    ToolTip.visible: hovered
    ToolTip.delay: 300

    Behavior on border.color {
        ColorAnimation {
            duration: 100
        }
    }

    Rectangle {
        id: veil
        anchors.fill: parent
        radius: root.radius
        color: "#FFFFFF"
        opacity: root.pressed ? root.pressBgOpacity : root.hovered ? root.hoverBgOpacity : 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: 90
            }
        }
    }

    Item {
        id: iconBox
        width: 26
        height: 26
        scale: root.pressed ? 0.92 : 1.0

        Behavior on scale {
            NumberAnimation {
                duration: 70
            }
        }

        Image {
            id: icon
            anchors.fill: parent
            source: root.iconSource
            fillMode: Image.Pad
            smooth: true
            mipmap: true
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
