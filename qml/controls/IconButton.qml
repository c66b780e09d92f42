import QtQuick

// An icon-only button: a white veil on hover and press, the icon shrinking a
// little while held.
Rectangle {
    id: root

    property url source
    // In place of the item's own flag: a disabled button still shows, dimmed,
    // but takes no pointer input.
    property bool enabled: true
    property real cornerRadius: 6
    property real hoverBgOpacity: 0.10
    property real pressBgOpacity: 0.16
    property real disabledOpacity: 0.35
    property int iconWidth: 32
    property int iconHeight: 32
    property color borderColor: "transparent"
    property int borderWidth: 0
    readonly property bool hovered: mouse.containsMouse
    readonly property bool pressed: mouse.pressed

    signal clicked

    implicitWidth: iconWidth
    implicitHeight: iconHeight
    color: "transparent"
    radius: cornerRadius
    border.color: borderColor
    border.width: borderWidth

    Rectangle {
        id: veil
        anchors.fill: parent
        radius: root.cornerRadius
        color: "#FFFFFF"
        opacity: !root.enabled ? 0 : root.pressed ? root.pressBgOpacity : root.hovered ? root.hoverBgOpacity : 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: 90
            }
        }
    }

    Item {
        id: iconBox
        width: root.iconWidth
        height: root.iconHeight
        scale: root.pressed ? 0.92 : 1.0
        opacity: root.enabled ? 1.0 : root.disabledOpacity

        Behavior on scale {
            NumberAnimation {
                duration: 70
            }
        }
        Behavior on opacity {
            NumberAnimation {
                duration: 120
            }
        }

        Image {
            id: icon
            anchors.fill: parent
            source: root.source
            fillMode: Image.Pad
            smooth: true
            mipmap: true
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: root.enabled
        hoverEnabled: true
        cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.clicked()
    }
}
