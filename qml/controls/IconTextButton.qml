import QtQuick

// An icon and a label in a row, with the veil of the icon button.
Rectangle {
    id: root

    property url source
    property string text: ""
    property color textColor: "white"
    property int fontSize: 13
    property int contentDirection: Qt.LeftToRight
    property int iconWidth: 32
    property int iconHeight: 32
    property int spacing: 6
    property int leftPadding: 0
    property int rightPadding: 0
    property int topPadding: 0
    property int bottomPadding: 0
    // In place of the item's own flag: a disabled button still shows, dimmed,
    // but takes no pointer input.
    property bool enabled: true
    property real cornerRadius: 6
    property real hoverBgOpacity: 0.10
    property real pressBgOpacity: 0.16
    property real disabledOpacity: 0.35
    property color borderColor: "transparent"
    property int borderWidth: 0
    readonly property bool hovered: mouse.containsMouse
    readonly property bool pressed: mouse.pressed

    signal clicked

    implicitWidth: contentRow.implicitWidth + 16
    implicitHeight: Math.max(contentRow.implicitHeight, 32)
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

    // A box of zero width or height takes no room: the row skips it, spacing
    // included.
    Row {
        id: contentRow
        anchors.centerIn: parent
        layoutDirection: root.contentDirection
        leftPadding: root.leftPadding
        rightPadding: root.rightPadding
        topPadding: root.topPadding
        bottomPadding: root.bottomPadding
        spacing: root.spacing

        Item {
            id: iconBox
            width: root.iconWidth
            height: root.iconHeight
            opacity: root.enabled ? 1.0 : root.disabledOpacity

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

        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
            color: root.textColor
            font.pixelSize: root.fontSize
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
