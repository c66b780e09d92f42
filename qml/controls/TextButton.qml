import QtQuick

// A filled button with a bold label; the fill tells its state.
Rectangle {
    id: root

    property string text: ""
    property color fontColor: "white"
    property int fontSize: 14
    property color normalColor: "#a7310d"
    property color hoverColor: "#b5350f"
    property color pressedColor: "#8f2a0c"
    property color disabledColor: "#4a4a4a"
    // In place of the item's own flag: a disabled button still shows, greyed,
    // but takes no pointer input.
    property bool enabled: true

    signal clicked

    implicitWidth: 85
    implicitHeight: 30
    color: !enabled ? disabledColor : mouse.pressed ? pressedColor : mouse.containsMouse ? hoverColor : normalColor
    opacity: enabled ? 1.0 : 0.6

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        color: root.enabled ? root.fontColor : "#aaaaaa"
        font.bold: true
        font.pixelSize: root.fontSize
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: root.enabled
        hoverEnabled: true
        cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: {
            if (root.enabled)
                root.clicked();
        }
    }
}
